// Transfer roots, the source approval and selection readers, the presence
// classification and the offload source walk, on real folders.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "runtime/text.h"
#include "support/temp_dir.h"
#include "transfer/offload_walk.h"
#include "transfer/source_files.h"

namespace corvak::transfer {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::TempDir;

// Writes the file, making its folders first.
void write_file(const fs::path& p, const std::string& bytes) {
  // The call below needs its qualifier: without it this function would call itself.
  fs::create_directories(p.parent_path());
  testing::write_file(p, bytes);
}

// Keeps the order of the rows and drops the folders, so expected lists hold no temporary path; two
// files with the same name in different folders look alike here.
std::vector<std::string> reasons(const std::vector<DetailRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(fs::path(r.yol).filename().string() + ":" + r.neden);
  return out;
}

// Works on the text of the paths alone, so a symlink in a returned path would show up in the
// result instead of being resolved away.
std::vector<std::string> names(const std::vector<std::string>& files, const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(fs::path(f).lexically_relative(root).string());
  return out;
}

TEST(TransferRoots, ReadsBothFormsAndRefusesOtherShapes) {
  // An object may leave out "only", which reads like null: no selection. The pair form is
  // positional and needs exactly two items, so ["/a"] and ["/a",null,1] are both refused below.
  auto roots = read_transfer_roots(
      json::parse(R"([{"path":"/a"},{"path":"/b","only":["/b/x"]},["/c",null],["/d",["/d/y"]]])"));
  ASSERT_TRUE(roots) << roots.error();
  ASSERT_EQ(roots->size(), 4u);
  EXPECT_FALSE((*roots)[0].only);
  EXPECT_EQ((*roots)[1].only, std::vector<std::string>{"/b/x"});
  EXPECT_FALSE((*roots)[2].only);
  EXPECT_EQ((*roots)[3].path, "/d");
  EXPECT_TRUE(read_transfer_roots(json::array()));
  for (const char* bad : {"null", R"({"path":"/a"})", R"([["/a"]])", R"([["/a",null,1]])",
                          R"([{"only":null}])", R"([3])", R"([{"path":1}])"}) {
    EXPECT_FALSE(read_transfer_roots(json::parse(bad))) << bad;
  }
  EXPECT_EQ(read_transfer_roots(json::parse(R"([{"only":null}])")).error(), "missing field `path`");
}

TEST(SourceApproval, NullIsNoneAndObjectNeedsBothFields) {
  // Two layers: the outer result says whether reading worked, the inner optional whether there is
  // an approval. Null reads without error and gives an empty inner value.
  EXPECT_FALSE(*read_source_approval(nullptr));
  // The array form is positional too: the left-out paths first, the move approval second.
  auto arr = read_source_approval(json::parse(R"([["/x"],[]])"));
  ASSERT_TRUE(arr && *arr);
  EXPECT_EQ((*arr)->atlanan_yollar, std::vector<std::string>{"/x"});
  EXPECT_EQ(read_source_approval(json::parse(R"({"atlanan_yollar":[]})")).error(),
            "missing field `tasima_onayi`");
}

TEST(SourceSelection, ReadsTheThreeVariantsAndNamesWhatIsWrong) {
  auto off = read_source_selection(json::parse(R"({"tur":"offload","kokler":[["/c",null]]})"));
  ASSERT_TRUE(off) << off.error();
  EXPECT_EQ(off->kokler.size(), 1u);
  auto exp = read_source_selection(json::parse(R"({"tur":"export","ids":[3,4],"tasima":true})"));
  ASSERT_TRUE(exp) << exp.error();
  EXPECT_TRUE(exp->tasima);
  EXPECT_EQ(exp->ids, (std::vector<std::int64_t>{3, 4}));
  // Each text lacks one thing, which fixes the message: without "tur" the other fields do not
  // matter, and an empty "ids" is accepted, so the third case fails on "tasima" alone.
  const std::vector<std::pair<const char*, std::string>> bad = {
      {R"({"kokler":[]})", "missing field `tur`"},
      {R"({"tur":"hizli"})", "missing field `kaynaklar`"},
      {R"({"tur":"export","ids":[]})", "missing field `tasima`"},
      {R"({"tur":"telefon"})",
       "unknown variant `telefon`, expected one of `offload`, `hizli`, `export`"},
  };
  for (const auto& [text, error] : bad) {
    auto read = read_source_selection(json::parse(text));
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error(), error);
  }
}

class CloudHome : public ::testing::Test {
 protected:
  TempDir home_;
  // Must stay below home_: members are built in order of declaration, and this one reads the
  // folder's path. It is also undone first, while the folder still exists.
  testing::ScopedEnv env_{"HOME", home_.path().string()};
};

// None of these folders is created, so the answer comes from the path alone. "Mobile Documents
// Old" begins with the right text but is another component, hence none.
TEST_F(CloudHome, CloudFoldersAreWholeComponents) {
  const fs::path lib = home_.path() / "Library";
  EXPECT_EQ(is_cloud_storage_path(lib / "Mobile Documents"), CloudFolderKind::icloud);
  EXPECT_EQ(is_cloud_storage_path(lib / "Mobile Documents/x/a.mov"), CloudFolderKind::icloud);
  EXPECT_EQ(is_cloud_storage_path(lib / "CloudStorage/Drive/a.mov"), CloudFolderKind::other);
  EXPECT_EQ(is_cloud_storage_path(lib / "Mobile Documents Old/a.mov"), CloudFolderKind::none);
  EXPECT_EQ(is_cloud_storage_path("/media/card/a.mov"), CloudFolderKind::none);
}

TEST_F(CloudHome, ClassificationDeduplicatesAndListsCloudFoldersOnlyForAMove) {
  const fs::path drive = home_.path() / "Library/CloudStorage/Drive";
  const fs::path icloud = home_.path() / "Library/Mobile Documents/docs";
  write_file(drive / "a.mov", "a");
  write_file(icloud / "b.mov", "b");
  write_file(home_ / "c.mov", "c");
  // Six entries for three files: a.mov is given twice, c.mov a second time with "//", and
  // missing.mov does not exist. That gives the local_count of 3 in both scans, cloud files
  // included.
  const std::vector<std::string> paths = {
      (home_ / "c.mov").string(),        (icloud / "b.mov").string(),
      (drive / "a.mov").string(),        (drive / "a.mov").string(),
      home_.path().string() + "//c.mov", (home_ / "missing.mov").string()};
  const SourceScan copy = classify_source_files(paths, false);
  EXPECT_EQ(copy.local_count, 3u);
  EXPECT_TRUE(copy.in_cloud_folders.empty());
  EXPECT_TRUE(copy.cloud_kinds.empty());
  const SourceScan move = classify_source_files(paths, true);
  EXPECT_EQ(move.local_count, 3u);
  // Sorted by path: "Library/CloudStorage" before "Library/Mobile Documents".
  EXPECT_EQ(move.in_cloud_folders,
            (std::vector<std::string>{(drive / "a.mov").string(), (icloud / "b.mov").string()}));
  // Runs parallel to in_cloud_folders: the kind at an index belongs to the path at the same index.
  EXPECT_EQ(move.cloud_kinds,
            (std::vector<CloudFolderKind>{CloudFolderKind::other, CloudFolderKind::icloud}));
  // No deduplication here: six entries less the one exact match leave five, the repeated a.mov and
  // the missing file among them.
  auto kept = find_cloud_only_sources(paths, {{(home_ / "c.mov").string()}, {}});
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->size(), 5u);  // the left-out text exactly; its "//" twin stays
}

class OffloadWalk : public ::testing::Test {
 protected:
  fs::path card() const { return dir_.path(); }
  TempDir dir_;
};

TEST_F(OffloadWalk, WholeCardLeavesOutSystemEntriesAndListsTheHashListFirst) {
  write_file(card() / ".Spotlight-V100/Store/db", "x");
  write_file(card() / ".fseventsd/log", "x");
  write_file(card() / "DCIM/100GOPRO/GX010001.MP4", "v");
  write_file(card() / "DCIM/100GOPRO/._GX010001.MP4", "x");
  write_file(card() / ".DS_Store", "x");
  write_file(card() / "DCIM/old.mov.corvak-gecici", "x");
  write_file(card() / "DCIM/.corvak-parca", "x");
  write_file(card() / "AscMhl/0001_card.mhl", "m");
  // Following this link would list the clip a second time under another path; it is skipped with a
  // row instead.
  fs::create_symlink(card() / "DCIM", card() / "link-to-dcim");
  // A pipe is neither listed nor reported, like the system entries and the "._" file; only
  // temporary files and symlinks get rows.
  ASSERT_EQ(::mkfifo((card() / "pipe").c_str(), 0600), 0);
  std::vector<DetailRow> rows;
  const auto files = walk_offload_source({card().string(), std::nullopt}, rows);
  EXPECT_EQ(names(files, card()),
            (std::vector<std::string>{"AscMhl/0001_card.mhl", "DCIM/100GOPRO/GX010001.MP4"}));
  auto got = reasons(rows);
  // Rows come in the order the folders are read, which the file system chooses, so they are sorted
  // before comparing. The file list above is compared as returned, since its order is part of the
  // result.
  std::ranges::sort(got);
  EXPECT_EQ(got,
            (std::vector<std::string>{".corvak-parca:import.detail.temp_file_skipped",
                                      "link-to-dcim:import.detail.symlink_skipped",
                                      "old.mov.corvak-gecici:import.detail.temp_file_skipped"}));
  EXPECT_EQ(detail_row_json(rows[0]).dump().find("degerler"), std::string::npos);
}

TEST_F(OffloadWalk, UnreadableRootAndFolderBecomeRows) {
  std::vector<DetailRow> rows;
  // A root that does not exist gives an empty list and one row, not an exception; "os error 2" is
  // ENOENT.
  EXPECT_TRUE(walk_offload_source({(card() / "gone").string(), std::nullopt}, rows).empty());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].neden, "import.detail.unreadable");
  EXPECT_TRUE(rows[0].ek && rows[0].ek->find("os error 2") != std::string::npos) << *rows[0].ek;
}

TEST_F(OffloadWalk, ChosenFilesTakeTheirCompanionsOnce) {
  const fs::path clip = card() / "PRIVATE/M4ROOT/CLIP";
  // A companion shares the stem and goes on with a dot: C0001.XML and C0001.MP4.bak qualify.
  // C0001M01.XML goes on with a letter, .C0001.tmp starts with a dot, and c0001.thm is chosen
  // itself, so it is not added again.
  for (const char* n : {"C0001.MP4", "C0001.XML", "c0001.thm", "C0001.MP4.bak", "C0001M01.XML",
                        ".C0001.tmp", "C0002.MP4"})
    write_file(clip / n, "x");
  // Its name fits the companion pattern, but it is a folder: it is not added as one, and choosing
  // it directly gives not_found.
  fs::create_directories(clip / "C0001.d");
  TempDir outside;
  write_file(outside / "o.mov", "o");
  // The path escape/o.mov begins with the card's own path and only leaves the card once the link
  // is resolved, so a comparison of text would let it through.
  fs::create_symlink(outside.path(), card() / "escape");
  const std::vector<std::string> only = {
      (clip / "C0001.MP4").string(), (clip / "c0001.thm").string(),
      (outside / "o.mov").string(),  (card() / "escape/o.mov").string(),
      (clip / "C0001.d").string(),   (clip / "C0009.MP4").string()};
  std::vector<DetailRow> rows;
  const auto files = walk_offload_source({card().string(), only}, rows);
  // Guards the begin() + 2 below. Chosen files come first in the order given; the companions
  // follow in folder order and are therefore sorted.
  ASSERT_GE(files.size(), 2u);
  EXPECT_EQ(files[0], only[0]);
  EXPECT_EQ(files[1], only[1]);
  std::vector<std::string> companions(files.begin() + 2, files.end());
  std::ranges::sort(companions);
  EXPECT_EQ(names(companions, clip), (std::vector<std::string>{"C0001.MP4.bak", "C0001.XML"}));
  // Compared unsorted: refused choices are reported in the order they were chosen.
  EXPECT_EQ(reasons(rows),
            (std::vector<std::string>{
                "o.mov:import.detail.outside_root", "o.mov:import.detail.outside_root",
                "C0001.d:import.detail.not_found", "C0009.MP4:import.detail.not_found"}));
}

// The hash list and the catalogue name files as text: a name, or a folder on
// its way, that is not UTF-8 is left on the card with its reason.
TEST_F(OffloadWalk, NamesThatAreNotUtf8AreLeftOutWithTheirReason) {
  write_file(card() / "DCIM/C0001.MP4", "v");
  write_file(card() / "DCIM/C0001.\xFF.XML", "x");
  write_file(card() / "DCIM/\xC7ek\xFDm.MP4", "v");
  // The file's own name is valid here; its folder's is not, and that alone keeps the file off the
  // list.
  write_file(card() / "K\xFDs/C0002.MP4", "v");
  std::vector<DetailRow> rows;
  const auto whole = walk_offload_source({card().string(), std::nullopt}, rows);
  EXPECT_EQ(names(whole, card()), (std::vector<std::string>{"DCIM/C0001.MP4"}));
  ASSERT_EQ(rows.size(), 3u);
  for (const auto& row : rows) {
    EXPECT_EQ(row.neden, "import.detail.name_not_utf8") << row.yol;
    // The path in the row must be valid text even though the name on disk is not, so it cannot be
    // the raw bytes.
    EXPECT_TRUE(is_valid_utf8(row.yol)) << "the row is shown as text";
  }

  rows.clear();
  const std::vector<std::string> only = {(card() / "DCIM/C0001.MP4").string()};
  const auto chosen = walk_offload_source({card().string(), only}, rows);
  EXPECT_EQ(chosen, only);
  // One row now, not three: only C0001.\xFF.XML is a companion of the chosen clip, and the other
  // two bad names have nothing to do with it.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].neden, "import.detail.name_not_utf8");
}

TEST(CanonicalizeLenient, ClimbsToTheNearestExistingAncestor) {
  TempDir dir;
  fs::create_directories(dir / "real");
  fs::create_symlink(dir / "real", dir / "link");
  // The temporary folder may itself lie behind a symlink, so the expected paths start from its
  // resolved form.
  const fs::path base = fs::canonical(dir.path());
  EXPECT_EQ(canonicalize_lenient(dir / "link"), base / "real");
  // The link is the nearest part that exists: it resolves to real, and the missing "not/yet" is
  // put back after it.
  EXPECT_EQ(canonicalize_lenient(dir / "link/not/yet"), base / "real/not/yet");
  // With no existing ancestor in the path it comes back unchanged, without the working directory
  // in front.
  EXPECT_EQ(canonicalize_lenient("relative-nowhere"), fs::path("relative-nowhere"));
}

}  // namespace
}  // namespace corvak::transfer
