// The plan builder over real files: placements per collection, names made
// unique in each folder and against the target, physical duplicates and
// unreachable cards left out, and the clips read from the catalogue.
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>

#include "disa_aktarma/plan.h"
#include "komut/katalog/katalog_fixture.h"
#include "support/temp_dir.h"

namespace corvak::disa_aktarma {
namespace {

namespace fs = std::filesystem;

// Shared ground for the plan tests: the cards and the target are two separate temporary folders,
// so the planner meets real files and real inodes. Both are new for each test, and so is the id
// counter, which makes the first row of every test id 1.
class ExportPlanTest : public ::testing::Test {
 protected:
  // Puts a file under `kart` and returns the catalogue row that describes it. The row's size is
  // taken from the argument, not from the disk, and a file that is already there is left as it is,
  // which lets a test place a hard link first and then describe it.
  ExportRow file(const std::string& name, std::size_t bytes, std::int64_t captured = 100,
                 std::vector<std::string> folders = {}) {
    fs::create_directories(cards_.path() / "kart");
    const fs::path path = cards_.path() / "kart" / name;
    if (!fs::exists(path)) std::ofstream(path) << std::string(bytes, 'v');
    ExportRow row;
    row.id = ++next_id_;
    row.path = path.string();
    row.file_name = name;
    row.size = static_cast<std::int64_t>(bytes);
    row.captured = captured;
    row.capture_zone = 0;
    row.folders = std::move(folders);
    return row;
  }
  // By default there is one folder per collection, names stay as they are and the project folder
  // is "Teslim". Passing an empty token list puts everything directly in the project folder.
  Rules rules(std::vector<std::string> tokens = {"{collection}"},
              std::string name_template = "{original_name}") {
    return Rules{std::move(tokens), std::move(name_template), "Teslim", "copy", {}, false, false};
  }
  // Flattens each item to one string so that order, folder, name and flags are compared together:
  // "Trip/C0001.MP4 ek" is an extra copy in Trip, and a final " n" marks a name that had to be
  // numbered.
  std::vector<std::string> names(const Plan& plan) {
    std::vector<std::string> out;
    for (const auto& item : plan.items)
      out.push_back((item.dir.empty() ? "" : item.dir + "/") + item.new_name +
                    (item.ek ? " ek" : "") + (item.numaralandi ? " n" : ""));
    return out;
  }

  testing::TempDir cards_;
  testing::TempDir dest_;
  std::int64_t next_id_ = 0;
};

TEST_F(ExportPlanTest, ClipInTwoCollectionsGoesOutOncePerFolder) {
  // "Trip" and "trip" differ only in case and must end up as one folder, so four collections give
  // three placements.
  const auto row = file("C0001.MP4", 10, 100, {"a", "B", "Trip", "trip"});
  const Plan plan = build_export_plan({row}, rules(), std::nullopt, {});
  // The first placement is the delivery itself and the later ones carry `ek`. The order puts
  // capitals before small letters, hence B, Trip, a.
  EXPECT_EQ(names(plan),
            (std::vector<std::string>{"B/C0001.MP4", "Trip/C0001.MP4 ek", "a/C0001.MP4 ek"}));
  EXPECT_EQ(plan.dirs, (std::vector<std::string>{"B", "Trip", "a"}));
  // Three placements of a 10-byte clip still total 10, not 30: the extra copies add nothing to the
  // bytes, nor to the clip count below.
  EXPECT_EQ(plan.total_bytes, 10);
  EXPECT_EQ(plan.klip_sayisi, 1u);
  EXPECT_EQ(plan.proje_klasoru, "Teslim");
  // Without the collection token the clip lies once, under its first folder.
  const Plan single =
      build_export_plan({row}, rules({"{prefix}", "{collection}", "{camera}"}), std::nullopt, {});
  // `{prefix}` and `{camera}` add no folder level here; the row has no camera set, and the result
  // equals that of the collection token alone.
  EXPECT_EQ(names(single),
            (std::vector<std::string>{"B/C0001.MP4", "Trip/C0001.MP4 ek", "a/C0001.MP4 ek"}));
  // With no collection token the four collections no longer multiply the clip. Its folder is the
  // capture day: 100 seconds after the epoch in zone 0 is 19700101.
  const Plan flat = build_export_plan({row}, rules({"{date}"}), std::nullopt, {});
  EXPECT_EQ(names(flat), (std::vector<std::string>{"19700101/C0001.MP4"}));
}

TEST_F(ExportPlanTest, NamesAreNumberedByCaptureTimeInTheirFolder) {
  // file() creates only `kart`, so the subfolder has to exist before the second clip is written
  // into it.
  fs::create_directories(cards_.path() / "kart" / "y");
  const auto first = file("clip.mov", 3, 100, {"Day"});
  // The subfolder keeps two names that differ only in case apart even on a disk that ignores case.
  // file() also copies "y/" into the file name, so the next line sets the bare name again.
  auto second = file("y/Clip.mov", 4, 200, {"Day"});
  second.file_name = "Clip.mov";
  // The later clip is passed first on purpose: the capture times 100 and 200 decide who keeps the
  // plain name, not the order of the rows. "Clip.mov" collides with "clip.mov" despite the capital
  // and becomes "Clip 2.mov", keeping its own spelling.
  Plan plan = build_export_plan({second, first}, rules(), std::nullopt, {});
  EXPECT_EQ(names(plan), (std::vector<std::string>{"Day/clip.mov", "Day/Clip 2.mov n"}));
  EXPECT_EQ(plan.items[1].file_id, second.id);
  // The sequence counts placements in the folder.
  plan = build_export_plan({second, first}, rules({"{collection}"}, "{collection}_{sequence}"),
                           std::nullopt, {});
  // No " n" here: the sequence already makes the two names differ, so no number had to be added
  // afterwards.
  EXPECT_EQ(names(plan), (std::vector<std::string>{"Day/Day_001.mov", "Day/Day_002.mov"}));
}

TEST_F(ExportPlanTest, OnePhysicalFileCataloguedTwiceIsPlannedOnce) {
  const auto row = file("A.MP4", 5);
  // The link has to come before file() is called for B.MP4. That call then finds the name in place
  // and writes nothing; the other way round, creating the link would fail because the name is
  // taken.
  fs::create_hard_link(row.path, cards_.path() / "kart" / "B.MP4");
  const auto twin = file("B.MP4", 5);
  const Plan plan = build_export_plan({row, twin}, rules(), std::nullopt, {});
  EXPECT_EQ(names(plan), (std::vector<std::string>{"A.MP4"}));
  // The left-out twin is reported by file name rather than dropped silently.
  EXPECT_EQ(plan.duplicates, (std::vector<std::string>{"B.MP4"}));
}

TEST_F(ExportPlanTest, TheProjectFolderIsNewAndNamesAreFreeAgainstTheTarget) {
  const auto a = file("A_001.MP4", 10);
  const auto b = file("B_001.MP4", 10);
  fs::create_directories(dest_.path() / "Teslim");
  fs::create_directories(dest_.path() / "Teslim 2");
  // "Teslim" and "Teslim 2" are taken, so the project goes to "Teslim 3". Since that folder is
  // new, nothing in it can collide and both clips keep their names.
  const Plan plan = build_export_plan({a, b}, rules({}), dest_.path(), {});
  EXPECT_EQ(plan.proje_klasoru, "Teslim 3");
  EXPECT_EQ(names(plan), (std::vector<std::string>{"A_001.MP4", "B_001.MP4"}));

  // Against files already in a folder at the target: another size is another
  // file, the source's size is the same delivery.
  const fs::path root = dest_.path() / "Teslim";
  // Both taken A names hold 5 bytes while the source has 10, so A_001 and A_001 2 are passed over
  // and the clip becomes "A_001 3.MP4". B's file has the source's 10 bytes and counts as already
  // delivered, so its name stays.
  std::ofstream(root / "A_001.MP4") << "other";
  std::ofstream(root / "A_001 2.MP4") << "other";
  std::ofstream(root / "B_001.MP4") << std::string(10, 'v');
  // Items are first planned without any target and then renamed in place against the folder given.
  Plan existing = plan_clip_items({a, b}, rules({}));
  name_against_target(existing, root);
  EXPECT_EQ(names(existing), (std::vector<std::string>{"A_001 3.MP4 n", "B_001.MP4"}));

  Rules dated = rules({});
  // Spaces and dots alone leave no usable folder name, so today's local date takes its place.
  dated.prefix = " .. ";
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  char today[16];
  std::strftime(today, sizeof today, "%Y-%m-%d", &tm);
  fs::create_directories(dest_.path() / today);
  // Without a target there is nothing to compare with, and the date comes back plain although a
  // folder of that name exists. With the target given, it gets " 2".
  EXPECT_EQ(build_export_plan({a}, dated, std::nullopt, {}).proje_klasoru, today);
  EXPECT_EQ(build_export_plan({a}, dated, dest_.path(), {}).proje_klasoru,
            std::string(today) + " 2");
}

TEST_F(ExportPlanTest, ClipsOnAnUnreachableCardAreListedWithTheirVolumeOnce) {
  const auto here = file("here.MP4", 1);
  ExportRow gone1, gone2, gone3;
  gone1.id = 91, gone1.path = "/media/u/KART/DCIM/a.MP4", gone1.file_name = "a.MP4";
  gone2.id = 92, gone2.path = "/media/u/KART/DCIM/b.MP4", gone2.file_name = "b.MP4";
  gone3.id = 93, gone3.path = "/media/u/ARKA/c.MP4", gone3.file_name = "c.MP4";
  // KARTLAR begins with the same letters as the unreachable KART but is another volume, so paths
  // must be matched by whole folder names. This file does not exist either, and is still planned:
  // being absent from the disk is not what puts a clip on the unreachable list.
  ExportRow near_miss = gone1;
  near_miss.id = 94, near_miss.path = "/media/u/KARTLAR/d.MP4", near_miss.file_name = "d.MP4";
  const Plan plan = build_export_plan({gone1, here, gone2, gone3, near_miss}, rules(), std::nullopt,
                                      {"/media/u/KART", "/media/u/ARKA"});
  EXPECT_EQ(names(plan), (std::vector<std::string>{"d.MP4", "here.MP4"}));
  EXPECT_EQ(plan.ulasilamayan, (std::vector<std::string>{"a.MP4", "b.MP4", "c.MP4"}));
  // Two clips lie on KART, yet the volume is named once. The names are sorted, so ARKA comes first
  // although its clip was passed later.
  EXPECT_EQ(plan.ulasilamayan_birimler, (std::vector<std::string>{"ARKA", "KART"}));
}

TEST_F(ExportPlanTest, EmptyIdsGiveAnEmptyPlan) {
  const Plan plan = build_export_plan({}, rules(), std::nullopt, {});
  EXPECT_TRUE(plan.items.empty());
  EXPECT_TRUE(plan.dirs.empty());
  EXPECT_EQ(plan.total_bytes, 0);
  // Mode and project folder come from the rules and are filled in even when there is nothing to
  // deliver.
  EXPECT_EQ(plan.mode, "copy");
  EXPECT_EQ(plan.proje_klasoru, "Teslim");
}

TEST(ExportProjectFolder, FirstFreeNameInBothRoots) {
  testing::TempDir one, two;
  fs::create_directories(one.path() / "P");
  fs::create_directories(two.path() / "P 2");
  EXPECT_EQ(unique_project_folder(one.path(), two.path(), 1, "P"), "P 2");
  EXPECT_EQ(unique_project_folder(one.path(), two.path(), 2, "P"), "P 3");
  // A free name comes back without a number, and the second root may be left out.
  EXPECT_EQ(unique_project_folder(one.path(), std::nullopt, 1, "Q"), "Q");
  // Spans are given in milliseconds and cut to whole seconds: 75500 gives 1:15. The hour appears
  // only when there is one: 3725 seconds are 1 h 2 min 5 s, and the minutes are then padded to two
  // digits.
  EXPECT_EQ(format_span(75500), "1:15");
  EXPECT_EQ(format_span(3725000), "1:02:05");
}

class ExportRowsTest : public katalog::testing::KatalogTest {};

// Each clip stands for one source of folders: clip 1 has collections, clip 2 shot lists, clip 3
// earlier deliveries, clip 4 a delivery but a rejection, and clip 5 carries the plain columns.
// Clip 6 is deleted.
TEST_F(ExportRowsTest, FoldersComeFromCollectionsShotListsOrTheLastDelivery) {
  add_clips(6);
  sql("INSERT INTO collections (id, name, created_at) VALUES (1, 'b', 0), (2, 'A', 0), (3, 'c', 0);"
      "INSERT INTO collection_items (collection_id, file_id) VALUES (1, 1), (2, 1);"
      "INSERT INTO cekim_listeleri (id, ad, sira, created_at) VALUES (1, 'Liste2', 2, 0), (2, "
      "'Liste1', 1, 0);"
      "INSERT INTO cekim_kutucuklari (liste_id, sira, ad, file_id) VALUES (1, 0, 'k', 2), (2, 5, "
      "'k', 2);"
      "INSERT INTO exports (id, dest_root, mode, ran_at, count) VALUES (1, '/t', 'copy', 1, 1), "
      "(2, '/t', 'copy', 2, 1);"
      "INSERT INTO export_items (export_id, file_id, old_path, new_path, ek, klasorler) VALUES "
      "(1, 3, '/a', '/b', 0, 'eski'), (2, 3, '/a', '/b', 1, 'ek'), (2, 3, '/a', '/b', 0, ' Gun 1 "
      "\x1f\x1fGun 2\x1fGun 1'),"
      "(2, 4, '/a', '/b', 0, 'elenen');"
      "INSERT INTO decisions (file_id, kind, value, created_at) VALUES (4, 'state', 'reject', 0), "
      "(5, 'state', 'maybe', 0),"
      "(5, 'state', 'keep', 0);"
      "INSERT INTO cameras (raw_key, display_name) VALUES ('sony', 'Sony FX3');"
      "INSERT INTO tags (id, name) VALUES (1, 'zeta'), (2, 'Alfa');"
      "INSERT INTO file_tags (file_id, tag_id) VALUES (5, 1), (5, 2);"
      "UPDATE files SET camera_raw = 'sony', captured_at = 50, mtime = 60, width = 1920, height = "
      "1080, "
      "title = 'Baslik', cekim_saat_dilimi = 3600 WHERE id = 5;"
      "UPDATE files SET mtime = 70 WHERE id = 6;"
      "UPDATE files SET deleted_at = 1 WHERE id = 6;");
  // The repeated 1 counts once, while the deleted 6 and the unknown 99 are dropped without an
  // error. Five rows remain, and they come back as clips 1 to 5, not in the order asked for.
  auto rows = load_export_rows(db(), {5, 4, 3, 2, 1, 6, 1, 99});
  ASSERT_TRUE(rows) << rows.error().message;
  ASSERT_EQ(rows->size(), 5u);
  const auto& r = *rows;
  EXPECT_EQ(r[0].folders, (std::vector<std::string>{"A", "b"}));
  // The clip is in both lists, but only one gives the folder. Liste1 wins by the list's own `sira`
  // (1 before 2), although the clip's tile in Liste2 has the lower `sira`.
  EXPECT_EQ(r[1].folders, (std::vector<std::string>{"Liste1"}));
  // Taken from the newest export and its main row, not from the older "eski" or the extra copy's
  // "ek". The stored text is split at \x1f; blanks around names, empty parts and the second "Gun
  // 1" are removed.
  EXPECT_EQ(r[2].folders, (std::vector<std::string>{"Gun 1", "Gun 2"}));
  EXPECT_TRUE(r[2].exported);
  EXPECT_TRUE(r[3].folders.empty());  // rejected: the delivery's folders do not apply
  EXPECT_EQ(r[3].state, "reject");
  EXPECT_EQ(r[4].camera, "Sony FX3");
  // The tag is chosen by name, not by id: "zeta" has the lower id.
  EXPECT_EQ(r[4].tag, "Alfa");
  // Both decisions have the same time, so the one inserted last holds.
  EXPECT_EQ(r[4].state, "keep");
  // The capture time goes before the file's mtime of 60.
  EXPECT_EQ(r[4].captured, 50);
  EXPECT_EQ(r[4].capture_zone, 3600);
  EXPECT_EQ(r[4].title, "Baslik");
  EXPECT_FALSE(r[4].exported);
  EXPECT_TRUE(load_export_rows(db(), {})->empty());

  // The same folders joined with \x1f. Unlike the rows above, the deleted clip 6 keeps an entry,
  // with empty text. The literal for "A" and "b" is split because \x1f followed by b would be read
  // as one longer hex escape.
  const auto names = read_folder_names_by_id(db(), {1, 6, 3});
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, (FolderNamesById{{1,
                                      "A\x1f"
                                      "b"},
                                     {3, "Gun 1\x1fGun 2"},
                                     {6, ""}}));
}

}  // namespace
}  // namespace corvak::disa_aktarma
