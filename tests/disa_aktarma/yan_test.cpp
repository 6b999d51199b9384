// Companion files chosen beside real clips in both ways, and the settlement
// of clip groups after a delivery run against a context of the test's own.
#include <gtest/gtest.h>

#include <fstream>

#include "disa_aktarma/yan.h"
#include "komut/katalog/katalog_fixture.h"
#include "support/temp_dir.h"

namespace corvak::disa_aktarma {
namespace {

namespace fs = std::filesystem;

// Lays out real files in a temporary folder and builds plans by hand, so that collect_sidecars can
// be checked on the items it adds, their order and their names.
class SidecarTest : public ::testing::Test {
 protected:
  // Creates missing parent folders first, since opening an output stream doesn't. The default
  // content is one byte, which the byte totals below count on.
  fs::path put(const std::string& relative, const std::string& content = "x") {
    const fs::path p = dir_.path() / relative;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << content;
    return p;
  }
  // The size is read from disk, so the source must have been written with put beforehand;
  // file_size throws on a missing file.
  PlanItem clip(std::int64_t id, const fs::path& source, const std::string& new_name,
                std::string dir = "Trip") {
    return PlanItem{id,
                    source.string(),
                    std::move(dir),
                    new_name,
                    static_cast<std::int64_t>(fs::file_size(source)),
                    false,
                    false,
                    std::nullopt,
                    false};
  }
  Plan plan_of(std::vector<PlanItem> items) {
    Plan plan;
    plan.items = std::move(items);
    plan.mode = "copy";
    // Folders are listed once, in the order the items first name them, and an empty folder name is
    // skipped.
    for (const auto& i : plan.items)
      if (!i.dir.empty() && std::ranges::find(plan.dirs, i.dir) == plan.dirs.end())
        plan.dirs.push_back(i.dir);
    return plan;
  }
  // The mode and the two switches are what the tests vary. With no bucket names given, folders for
  // companions and photos would take their defaults.
  static Rules rules(std::string mode = "copy", bool previews = false, bool full = false) {
    return Rules{{"{collection}"}, "{original_name}", "P", std::move(mode), {}, previews, full};
  }
  // "dir/new_name <- source name", companions marked with "+".
  static std::vector<std::string> listed(const Plan& plan) {
    // Puts a whole plan into comparable lines, so one expectation covers order, folder, new name,
    // source, the companion mark and the copy-only flag.
    std::vector<std::string> out;
    for (const auto& i : plan.items)
      out.push_back((i.yan_dosya ? "+" : "") + i.dir + "/" + i.new_name + " <- " +
                    fs::path(i.old_path).filename().string() +
                    (i.yalniz_kopya ? " copy-only" : ""));
    return out;
  }

  testing::TempDir dir_;
};

TEST_F(SidecarTest, LightWayKeepsCompanionsBesideTheClipByMode) {
  const auto mp4 = put("kart/C0001.MP4", "video");
  // The last two names are near misses: C00011 merely starts with the clip's stem, and C0002 is
  // another clip's. The two names that begin with a dot must be left out as well.
  for (const char* name : {"C0001.XML", "C0001M01.XML", "C0001.THM", "C0001.jpg", "._C0001.MP4",
                           ".C0001.xml", "C0001.MP4.json", "C00011.XML", "C0002.XML"})
    put(std::string("kart/") + name);
  struct Case {
    Rules rules;
    std::vector<std::string> expected;
  };
  // What the light way takes in each mode tested here. The rest of the source name after the stem
  // is kept, so C0001M01.XML becomes Trip_001M01.XML.
  const std::vector<std::string> always = {
      "Trip/Trip_001.MP4 <- C0001.MP4", "+Trip/Trip_001.MP4.json <- C0001.MP4.json",
      "+Trip/Trip_001.XML <- C0001.XML", "+Trip/Trip_001M01.XML <- C0001M01.XML"};
  auto with = [&](std::vector<std::string> extra) {
    auto out = always;
    out.insert(out.end(), extra.begin(), extra.end());
    // The clip stays first and the companions sort by source name, the part from " <- " on. By
    // bytes, C0001.THM falls between C0001.MP4.json and C0001.XML.
    std::ranges::sort(out.begin() + 1, out.end(), [](const std::string& a, const std::string& b) {
      return a.substr(a.find(" <- ")) < b.substr(b.find(" <- "));
    });
    return out;
  };
  // Copying leaves out the camera's THM unless previews are wanted, and leaves out the jpg even
  // then. Moving takes both, with previews off.
  const Case cases[] = {
      {rules("copy"), always},
      {rules("copy", true), with({"+Trip/Trip_001.THM <- C0001.THM"})},
      {rules("move"), with({"+Trip/Trip_001.THM <- C0001.THM", "+Trip/Trip_001.jpg <- C0001.jpg"})},
  };
  for (const auto& c : cases) {
    Plan plan = plan_of({clip(1, mp4, "Trip_001.MP4")});
    ASSERT_TRUE(collect_sidecars(plan, c.rules, std::nullopt));
    EXPECT_EQ(listed(plan), c.expected) << c.rules.mode << c.rules.kamera_onizlemeleri;
    // The clip has 5 bytes and each companion 1, so a total of 8 belongs to a plan of four items.
    EXPECT_EQ(plan.total_bytes, 5 + static_cast<std::int64_t>(plan.items.size() - 1));
  }
}

TEST_F(SidecarTest, LightWayNumbersTheClipWithItsCompanionsAndRefusesAFolder) {
  const auto mp4 = put("kart/C0001.MP4", "video");
  const auto mov = put("kart/C0001.MOV", "video");
  put("kart/C0001.XML");
  // This clip's planned name is the very one that C0001.XML would get as companion of
  // Trip_001.MP4, which sets up the clash.
  const auto other = put("diger/Trip_001.XML");
  // The third clip keeps Trip_001.XML although it comes later in the plan. The first clip gives
  // way and takes its companion along, because a group that numbered only the companion would no
  // longer share a stem.
  Plan plan = plan_of(
      {clip(1, mp4, "Trip_001.MP4"), clip(2, mov, "Trip_002.MOV"), clip(3, other, "Trip_001.XML")});
  ASSERT_TRUE(collect_sidecars(plan, rules(), std::nullopt));
  // C0001.MOV is planned itself, so it is nobody's companion.
  EXPECT_EQ(listed(plan),
            (std::vector<std::string>{
                "Trip/Trip_001 2.MP4 <- C0001.MP4", "+Trip/Trip_001 2.XML <- C0001.XML",
                "Trip/Trip_002.MOV <- C0001.MOV", "+Trip/Trip_002.XML <- C0001.XML",
                "Trip/Trip_001.XML <- Trip_001.XML"}));
  // Both members carry the mark, the clip too, although its own name was free.
  EXPECT_TRUE(plan.items[0].numaralandi);
  EXPECT_TRUE(plan.items[1].numaralandi);

  const auto lone = put("kart2/C0001.MP4", "video");
  // A folder with a companion's name can't be delivered as a file, and it is refused with an error
  // instead of being skipped.
  fs::create_directory(dir_.path() / "kart2" / "C0001.XML");
  Plan refused = plan_of({clip(1, lone, "Trip_001.MP4")});
  const Plan before = refused;
  const auto failed = collect_sidecars(refused, rules(), std::nullopt);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(),
            "yan dosya normal dosya değil: " + (dir_.path() / "kart2" / "C0001.XML").string());
  // A refusal leaves the plan exactly as it was, with no companions half added.
  EXPECT_EQ(refused, before);
}

TEST_F(SidecarTest, LightWayChecksTheTargetFolderOnDisk) {
  const auto mp4 = put("kart/C0001.MP4", "video");
  put("kart/C0001.XML");
  // Its 8 bytes differ from the companion's single byte, so it can't pass for an earlier delivery
  // of the same file.
  put("hedef/Trip/Trip_001.XML", "anything");
  Plan plan = plan_of({clip(1, mp4, "Trip_001.MP4")});
  // Passing the target root turns on the look at the disk; the other tests pass none and compare
  // names within the plan. The clip's own name is free there, yet it is numbered with its
  // companion.
  ASSERT_TRUE(collect_sidecars(plan, rules(), dir_.path() / "hedef"));
  EXPECT_EQ(listed(plan), (std::vector<std::string>{"Trip/Trip_001 2.MP4 <- C0001.MP4",
                                                    "+Trip/Trip_001 2.XML <- C0001.XML"}));
}

TEST_F(SidecarTest, FullWaySortsProxiesSidecarsAndPhotos) {
  // Proxy names may differ from the clip's by a letter pair: GL010123 goes with GX010123. GX010124
  // has another number and stays out.
  const auto gopro = put("a/GX010123.MP4", "video");
  for (const char* name : {"GL010123.LRV", "GL010123.THM", "GX010123.LRV", "GX010124.THM",
                           "IMG_0001.JPG", ".IMG.JPG", "notes.txt"})
    put(std::string("a/") + name);
  // Here the prefix and the middle number differ, VID with 00 and LRV with 01. The closing 001 has
  // to agree, so the proxy ending in 002 is left behind.
  const auto insv = put("b/VID_20230101_123456_00_001.insv", "video");
  put("b/LRV_20230101_123456_01_001.lrv");
  put("b/LRV_20230101_123456_01_002.lrv");
  put("b/IMG_0001.JPG");
  const auto dji = put("b/DJI_0001.MP4", "video");
  put("b/DJI_0001.LRF");
  put("b/dji_0001.srt");
  put("b/DJI_0001M01.XML");
  Rules full = rules("copy", false, true);
  // The second name trims to "/" and is cleaned to "_", so that a bucket name can't add a folder
  // level. Photos have no entry and go to "Photos".
  full.kova_adlari = {{"proxy", "Vorschau"}, {"yan_dosyalar", " / "}};
  Plan plan = plan_of({clip(1, gopro, "Trip_001.MP4"), clip(2, insv, "Trip_002.insv"),
                       clip(3, dji, "Trip_003.MP4")});
  PlanItem extra = plan.items[0];
  extra.dir = "Other";
  // Marks a further delivery of the same clip to another folder. It gets no companions of its own;
  // otherwise they would be delivered twice.
  extra.ek = true;
  plan.items.push_back(extra);
  ASSERT_TRUE(collect_sidecars(plan, full, std::nullopt));
  // Both GL010123.LRV and GX010123.LRV want Trip_001.LRV, so the second is numbered alone and the
  // clip keeps its name, unlike in the light way. The photos come last, under their own names, and
  // the two IMG_0001.JPG are told apart by a number.
  EXPECT_EQ(listed(plan), (std::vector<std::string>{
                              "Trip/Trip_001.MP4 <- GX010123.MP4",
                              "+Vorschau/Trip_001.LRV <- GL010123.LRV",
                              "+_/Trip_001.THM <- GL010123.THM",
                              "+Vorschau/Trip_001 2.LRV <- GX010123.LRV",
                              "Trip/Trip_002.insv <- VID_20230101_123456_00_001.insv",
                              "+Vorschau/Trip_002.lrv <- LRV_20230101_123456_01_001.lrv",
                              "Trip/Trip_003.MP4 <- DJI_0001.MP4",
                              "+Vorschau/Trip_003.LRF <- DJI_0001.LRF",
                              "+_/Trip_003M01.XML <- DJI_0001M01.XML",
                              "+_/Trip_003.srt <- dji_0001.srt",
                              "Other/Trip_001.MP4 <- GX010123.MP4",
                              "+Photos/IMG_0001.JPG <- IMG_0001.JPG copy-only",
                              "+Photos/IMG_0001 2.JPG <- IMG_0001.JPG copy-only",
                          }));
  // The folder list is rebuilt in byte order, which puts "_" after the capital letters.
  EXPECT_EQ(plan.dirs, (std::vector<std::string>{"Other", "Photos", "Trip", "Vorschau", "_"}));
  // Each folder's photos travel with the clip that first opened it.
  EXPECT_EQ(plan.items[11].yan_dosya, gopro.string());
  // Two clips come from folder b, and its photo is tied to the one planned first.
  EXPECT_EQ(plan.items[12].yan_dosya, insv.string());

  // No companion at all: the plan comes back as it was.
  const auto lone = put("c/A.MP4", "video");
  Plan alone = plan_of({clip(9, lone, "A.MP4")});
  const Plan before = alone;
  ASSERT_TRUE(collect_sidecars(alone, full, std::nullopt));
  // Without companions even the folder list stays untouched.
  EXPECT_EQ(alone, before);
}

TEST(SidecarNames, BelongToTheClip) {
  // The stem is passed in lower case and the file name is folded to match. What may follow it is
  // nothing, a dot or M01.
  for (const char* name :
       {"GX010123.THM", "gx010123.lrv", "GX010123.MP4.json", "GX010123M01.XML", "gx010123"})
    EXPECT_TRUE(sidecar_belongs_to_clip("gx010123", name)) << name;
  // The GL name is refused here, so this test by name alone doesn't cover the proxy pairing seen
  // in the full way. A further digit after the stem means another clip.
  for (const char* name : {"GL010123.LRV", "GX010124.THM", "GX0101234.THM", "GX010123M02.XML"})
    EXPECT_FALSE(sidecar_belongs_to_clip("gx010123", name)) << name;
  // An empty stem would be the beginning of any name, so it has to match none.
  EXPECT_FALSE(sidecar_belongs_to_clip("", ".THM"));
}

// ---- the settlement --------------------------------------------------------

class SidecarGroupsTest : public katalog::testing::KatalogTest {
 protected:
  // The catalogue fixture is set up first, then the folders. The settlement writes its errors to a
  // log, which log_lines reads back.
  void SetUp() override {
    KatalogTest::SetUp();
    source_ = dir_.path() / "kaynak";
    target_ = dir_.path() / "hedef";
    fs::create_directories(source_);
    fs::create_directories(target_ / "Trip");
  }
  // A clip and one companion, both delivered byte for byte.
  std::vector<PlanItem> delivered_pair(std::int64_t id, const std::string& stem,
                                       AktarmaSayaci& tally) {
    std::vector<PlanItem> items;
    for (const char* ext : {".MP4", ".XML"}) {
      const fs::path from = source_ / (stem + ext);
      std::ofstream(from) << stem << ext;
      const std::string new_name = "T_" + stem + ext;
      fs::copy_file(from, target_ / "Trip" / new_name);
      PlanItem item{id, from.string(), "Trip", new_name, 8, false, false, std::nullopt, false};
      // The companion names its clip by source path, the same string as the clip item's old_path,
      // so the group can be put together from the plan.
      if (std::string(ext) == ".XML") item.yan_dosya = (source_ / (stem + ".MP4")).string();
      // A delivery goes into one of two lists, clips in manifest and companions in yan_manifest. A
      // test can then take a delivery back by emptying a list.
      const TeslimKalemi kalem{id, from.string(), (target_ / "Trip" / new_name).string(), false};
      (item.yan_dosya ? tally.yan_manifest : tally.manifest).push_back(kalem);
      items.push_back(std::move(item));
    }
    return items;
  }
  DeliveryContext context(bool move) {
    DeliveryContext c;
    c.mode = move ? "move" : "copy";
    c.is_move = move;
    c.target_root = target_;
    // Reads stop_ at the time of the call, so a test may set it before or after building the
    // context. The callbacks hold this and must not outlive the fixture.
    c.stop_requested = [this] { return stop_; };
    c.update_catalogue_path = [this](std::int64_t id, const std::string& path, const std::string&) {
      updated_.push_back(std::to_string(id) + " " + path);
      return std::optional<std::string>();
    };
    return c;
  }

  testing::TempDir dir_;
  fs::path source_, target_;
  bool stop_ = false;
  std::vector<std::string> updated_;
};

TEST_F(SidecarGroupsTest, CopyModeReportsAGroupWhoseCompanionFailed) {
  AktarmaSayaci tally;
  auto items = delivered_pair(4, "C0001", tally);
  // The plan still names the companion while the tally no longer lists it as delivered, which is
  // how a failed companion looks to the settlement.
  tally.yan_manifest.clear();
  finish_sidecar_groups(items, context(false), tally);
  EXPECT_EQ(tally.yan_dosya_hatasi, "export.sidecar_failed");
  // In copy mode the group is reported by its clip's id, and the settlement adds nothing to
  // failed. The sources stay where they are.
  EXPECT_EQ(tally.eksik_klipler, (std::vector<std::int64_t>{4}));
  EXPECT_EQ(tally.failed, 0u);
  EXPECT_TRUE(fs::exists(items[0].old_path));
}

TEST_F(SidecarGroupsTest, MoveModeKeepsEverySourceOfAnEditedGroup) {
  AktarmaSayaci tally;
  auto items = delivered_pair(4, "C0001", tally);
  // Appending makes the source longer than its delivered copy. Trashing it now would lose the
  // edit, so the source has to be compared again just before the move.
  std::ofstream(items[1].old_path, std::ios::app) << " edited";
  finish_sidecar_groups(items, context(true), tally);
  // The clip was not edited, but it stays as well: a group moves whole or not at all.
  for (const auto& item : items) EXPECT_TRUE(fs::exists(item.old_path)) << item.old_path;
  EXPECT_EQ(tally.hatali_dosyalar, (std::vector<HataliDosya>{{"T_C0001.XML", "sidecar"}}));
  EXPECT_EQ(tally.failed, 1u);
  // Two sources remain, yet the count goes up by one, since it is kept per group like failed.
  EXPECT_EQ(tally.kaynak_kaldi, 1u);
  EXPECT_EQ(tally.yan_dosya_hatasi, "export.sidecar_failed");
  EXPECT_EQ(tally.eksik_klipler, (std::vector<std::int64_t>{4}));
  EXPECT_TRUE(updated_.empty());
  // One line for the whole group, with the reason after the colon.
  const auto lines = log_lines("hata");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines.front().find("yan dosya grubu tamamlanamadı: kaynak doğrulamadan sonra değişti"),
            std::string::npos)
      << lines.front();
}

TEST_F(SidecarGroupsTest, AStopRequestEndsThePassBeforeAnyMove) {
  AktarmaSayaci tally;
  auto items = delivered_pair(4, "C0001", tally);
  // Set after the deliveries are in place, so the group is complete and would otherwise be moved.
  stop_ = true;
  finish_sidecar_groups(items, context(true), tally);
  // Stopping is a state of its own and not a failure: durduruldu is set, while the companion error
  // stays empty and the catalogue isn't called.
  EXPECT_TRUE(tally.durduruldu);
  EXPECT_TRUE(fs::exists(items[0].old_path));
  EXPECT_TRUE(fs::exists(items[1].old_path));
  EXPECT_FALSE(tally.yan_dosya_hatasi);
  EXPECT_TRUE(updated_.empty());
}

}  // namespace
}  // namespace corvak::disa_aktarma
