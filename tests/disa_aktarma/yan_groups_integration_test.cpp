// A wholly delivered clip with its companion, moved: both sources go to the
// volume's trash together and the catalogue follows the clip.
#include <gtest/gtest.h>

#include <fstream>

#include "disa_aktarma/yan.h"
#include "support/mounts.h"

namespace corvak::disa_aktarma {
namespace {

namespace fs = std::filesystem;

TEST(SidecarGroupsOnAVolume, ACompleteGroupGoesToTheTrashTogether) {
  testing::TmpfsMount volume("8M");
  if (!volume.mounted()) GTEST_SKIP() << "mounting tmpfs needs root";
  // The desktop refuses to trash on a mount of this kind, so the files go
  // into the user's own trash folder: on this volume, as it is here.
  testing::TempDir state;
  // A rename works within one file system, so the trash has to lie on the volume that holds the
  // sources.
  testing::ScopedEnv data_home("XDG_DATA_HOME", (volume / "data").string());
  testing::ScopedEnv state_home("XDG_STATE_HOME", state.path().string());
  fs::create_directories(volume / "kart");
  fs::create_directories(volume / "hedef" / "Trip");
  AktarmaSayaci tally;
  std::vector<PlanItem> items;
  for (const char* ext : {".MP4", ".XML"}) {
    // Clip and companion share the stem C0001 and the id 4, and differ in extension and in
    // yan_dosya.
    const fs::path from = volume / "kart" / (std::string("C0001") + ext);
    std::ofstream(from) << "content" << ext;
    const std::string name = std::string("Trip_001") + ext;
    fs::copy_file(from, volume / "hedef" / "Trip" / name);
    // The size 11 is "content" (7 bytes) plus the extension (4 bytes), matching what was just
    // written.
    PlanItem item{4, from.string(), "Trip", name, 11, false, false, std::nullopt, false};
    // yan_dosya carries the clip's source path. That ties the companion to its group, and the code
    // below uses it to pick the manifest the delivery is recorded in.
    if (std::string(ext) == ".XML") item.yan_dosya = (volume / "kart" / "C0001.MP4").string();
    (item.yan_dosya ? tally.yan_manifest : tally.manifest)
        .push_back({4, from.string(), (volume / "hedef" / "Trip" / name).string(), false});
    items.push_back(std::move(item));
  }
  std::vector<std::string> updated;
  DeliveryContext context;
  context.mode = "move";
  context.is_move = true;
  context.target_root = volume / "hedef";
  context.stop_requested = [] { return false; };
  // Records each call as one string and returns an empty optional, which stands for an update
  // without error.
  context.update_catalogue_path = [&](std::int64_t id, const std::string& path,
                                      const std::string& name) {
    updated.push_back(std::to_string(id) + " " + path + " " + name);
    return std::optional<std::string>();
  };
  // The deliveries are already in place and listed in the tally, so this call has just the sources
  // and the catalogue left to settle.
  finish_sidecar_groups(items, context, tally);
  EXPECT_FALSE(tally.yan_dosya_hatasi)
      << (tally.hatali_dosyalar.empty() ? "" : tally.hatali_dosyalar[0].ad);
  EXPECT_EQ(tally.failed, 0u);
  EXPECT_FALSE(fs::exists(items[0].old_path));
  EXPECT_FALSE(fs::exists(items[1].old_path));
  EXPECT_TRUE(fs::exists(volume / "data" / "Trash" / "files" / "C0001.XML"));
  EXPECT_TRUE(fs::exists(volume / "data" / "Trash" / "files" / "C0001.MP4"));
  // One update for two files: the companion has the same id but no catalogue path of its own. The
  // new path is the delivered copy, not the trash.
  EXPECT_EQ(updated,
            (std::vector<std::string>{"4 " + (volume / "hedef" / "Trip" / "Trip_001.MP4").string() +
                                      " Trip_001.MP4"}));
}

// The companion is trashed first; when the clip then cannot follow (its
// volume's files cannot reach that trash), the companion is put back.
TEST(SidecarGroupsOnAVolume, AFailedMoveBringsBackWhatWentBefore) {
  // Two mounts are two file systems, and a rename between them fails. That is the failure this
  // test relies on.
  testing::TmpfsMount volume("8M"), other("8M");
  if (!volume.mounted() || !other.mounted()) GTEST_SKIP() << "mounting tmpfs needs root";
  testing::TempDir state;
  // The trash shares a volume with the companion but not with the clip, so the first move succeeds
  // and the second can't.
  testing::ScopedEnv data_home("XDG_DATA_HOME", (volume / "data").string());
  testing::ScopedEnv state_home("XDG_STATE_HOME", state.path().string());
  fs::create_directories(volume / "hedef" / "Trip");
  // The pair is split over the two volumes here, although their copies are delivered to the same
  // folder.
  const fs::path clip = other / "C0001.MP4", companion = volume / "C0001.XML";
  std::ofstream(clip) << "video";
  std::ofstream(companion) << "xml";
  fs::copy_file(clip, volume / "hedef" / "Trip" / "T.MP4");
  fs::copy_file(companion, volume / "hedef" / "Trip" / "T.XML");
  const std::vector<PlanItem> items = {
      {4, clip.string(), "Trip", "T.MP4", 5, false, false, std::nullopt, false},
      {4, companion.string(), "Trip", "T.XML", 3, false, false, clip.string(), false}};
  AktarmaSayaci tally;
  tally.manifest = {{4, clip.string(), (volume / "hedef" / "Trip" / "T.MP4").string(), false}};
  tally.yan_manifest = {
      {4, companion.string(), (volume / "hedef" / "Trip" / "T.XML").string(), false}};
  DeliveryContext context;
  context.is_move = true;
  context.target_root = volume / "hedef";
  // Stays false unless the callback runs. The catalogue must keep pointing at the old path while
  // the clip's source is still there.
  bool updated = false;
  context.update_catalogue_path = [&](std::int64_t, const std::string&, const std::string&) {
    updated = true;
    return std::optional<std::string>();
  };
  finish_sidecar_groups(items, context, tally);
  EXPECT_TRUE(fs::exists(clip));
  EXPECT_TRUE(fs::exists(companion));
  EXPECT_FALSE(fs::exists(volume / "data" / "Trash" / "files" / "C0001.XML"));
  // A trashed file also has an info record. Putting the file back without removing that record
  // would leave a trash entry for a file that isn't there.
  EXPECT_FALSE(fs::exists(volume / "data" / "Trash" / "info" / "C0001.XML.trashinfo"));
  EXPECT_FALSE(updated);
  // A group counts as one failure however many files it has, and it is reported under the
  // companion's delivered name, even though the clip was the one that couldn't move.
  EXPECT_EQ(tally.failed, 1u);
  EXPECT_EQ(tally.hatali_dosyalar, (std::vector<HataliDosya>{{"T.XML", "sidecar"}}));
  EXPECT_EQ(tally.yan_dosya_hatasi, "export.sidecar_failed");
}

}  // namespace
}  // namespace corvak::disa_aktarma
