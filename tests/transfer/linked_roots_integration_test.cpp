// Folders reached another way than by their volume's own path (a symbolic
// link to it, a bind mount of a folder of it, a nested btrfs subvolume with
// its own device number and no mount of its own), each beside a plain folder
// of the volume as the control, through corvak-driver: an import in place, an
// export and an offload answer as they do through the plain folder, a source
// file removed during an offload fails alone, and a job cut by taking the
// volume away goes on through the same path once the volume is back.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/driver_session.h"
#include "support/export_args.h"
#include "support/fuse_view.h"
#include "support/lavfi.h"
#include "support/mounts.h"
#include "support/offload_tree.h"
#include "support/temp_dir.h"
#include "transfer/hung_volume_checks.h"

namespace corvak {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::DriverSession;
using testing::final_files;
using testing::TempDir;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::size_t kCardFiles = 16;
constexpr std::size_t kCardFileBytes = 16 << 20;

// A bind mount of a folder, which the test can take away and put back.
class BindMount {
 public:
  BindMount(const fs::path& from, const fs::path& at) : from_(from), at_(at) {
    fs::create_directories(at_);
    put_back();
  }
  ~BindMount() { take_away(); }
  BindMount(const BindMount&) = delete;
  BindMount& operator=(const BindMount&) = delete;

  bool mounted() const { return mounted_; }
  void take_away() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    mounted_ = false;
  }
  bool put_back() {
    if (!mounted_) mounted_ = ::mount(from_.c_str(), at_.c_str(), nullptr, MS_BIND, nullptr) == 0;
    return mounted_;
  }

 private:
  fs::path from_, at_;
  bool mounted_ = false;
};

// A tmpfs at `at` that the test can take away and put back with its files,
// as a disk unplugged and plugged in again: the file system lives on in a
// mount of its own outside the test's paths meanwhile, and `at` is a bind
// mount of that one.
class RemovableTmpfs {
 public:
  RemovableTmpfs(const fs::path& at, const std::string& size)
      : kept_(size), at_(kept_.path(), at) {}
  bool mounted() const { return kept_.mounted() && at_.mounted(); }
  void take_away() { at_.take_away(); }
  bool put_back() { return at_.put_back(); }

 private:
  testing::TmpfsMount kept_;
  BindMount at_;
};

enum class Way { PlainFolder, SymbolicLink, BindMountOfAFolder, NestedSubvolume };

struct Road {
  const char* name;
  Way way;
};

std::string road_name(const ::testing::TestParamInfo<Road>& info) { return info.param.name; }

json video_args() {
  return {{"sort", "file_name"}, {"dir", "asc"},    {"query", ""},    {"filter", "all"},
          {"tag", ""},           {"collection", 0}, {"scope", "all"}, {"anchor", 0}};
}

class LinkedRoot : public ::testing::TestWithParam<Road> {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "volumes are real mounts: needs root";
    card_ = std::make_unique<testing::TmpfsMount>("400m");
    ASSERT_TRUE(card_->mounted());
    for (std::size_t i = 0; i < kCardFiles; ++i) {
      fs::create_directories(card_file(i).parent_path());
      std::string bytes(kCardFileBytes, '\0');
      for (std::size_t k = 0; k < bytes.size(); k += 509) bytes[k] = static_cast<char>(k * 7 + i);
      testing::write_file(card_file(i), bytes);
    }
    const fs::path volume_at = work_.path() / "NAS";
    fs::create_directories(work_.path() / "home");
    switch (GetParam().way) {
      case Way::PlainFolder:
      case Way::SymbolicLink:
      case Way::BindMountOfAFolder:
        // Room for the copies and the margin the target's space check keeps.
        tmpfs_ = std::make_unique<RemovableTmpfs>(volume_at, "3g");
        ASSERT_TRUE(tmpfs_->mounted());
        fs::create_directories(volume_at / "area");
        break;
      case Way::NestedSubvolume:
        image_ = std::make_unique<testing::ImageMount>("btrfs", "-q", volume_at, "3G");
        if (!image_->mounted()) GTEST_SKIP() << image_->why_not();
        if (std::system(
                ("btrfs -q subvolume create '" + (volume_at / "area").string() + "' >/dev/null")
                    .c_str()) != 0)
          GTEST_SKIP() << "btrfs cannot make a subvolume here";
        break;
    }
    real_area_ = volume_at / "area";
    switch (GetParam().way) {
      case Way::PlainFolder:
      case Way::NestedSubvolume:
        area_ = real_area_;
        break;
      case Way::SymbolicLink:
        area_ = work_.path() / "home" / "Paylasim";
        fs::create_directory_symlink(real_area_, area_);
        break;
      case Way::BindMountOfAFolder:
        area_ = work_.path() / "home" / "BAGLI";
        bind_ = std::make_unique<BindMount>(real_area_, area_);
        ASSERT_TRUE(bind_->mounted());
        break;
    }
  }

  // Read through a view that answers slowly when there is one, so that the
  // offload has not read every file yet when the test removes one.
  fs::path card_tree() const { return (card_view_ ? card_view_->path() : card_->path()) / "Kart"; }
  fs::path card_file(std::size_t i) const {
    return card_->path() / "Kart" / "DCIM" / "100CARD" / ("F" + std::to_string(100 + i) + ".BIN");
  }

  void TearDown() override {
    // A driver reading the slow card goes on at full speed before it closes.
    if (card_view_) card_view_->resume();
  }
  // The name a job that lost the volume gives it: the mount's own.
  std::string volume_name() const {
    return GetParam().way == Way::BindMountOfAFolder ? "BAGLI" : "NAS";
  }

  DriverSession& start_driver() {
    driver_ = std::make_unique<DriverSession>(home_.path(), "CORVAK_TEST_READER_STALL_MS=5000");
    EXPECT_TRUE(driver_->started());
    return *driver_;
  }

  // Takes the volume under the path away, as an unplugged disk, and puts it back.
  void take_the_volume_away() {
    if (bind_)
      bind_->take_away();
    else if (tmpfs_)
      tmpfs_->take_away();
    else
      image_->pull();
  }
  void put_the_volume_back() {
    if (bind_)
      ASSERT_TRUE(bind_->put_back());
    else if (tmpfs_)
      ASSERT_TRUE(tmpfs_->put_back());
    else
      ASSERT_TRUE(image_->insert());
  }

  void send_offload(DriverSession& driver, int id, const fs::path& target) const {
    driver.send({{"id", id},
                 {"cmd", "offload_apply"},
                 {"args",
                  {{"kokler", json::array({json{{"path", card_tree().string()}}})},
                   {"hedef", target.string()}}}});
  }

  // A folder the driver named under the path, seen at the volume's own path.
  fs::path seen_directly(const fs::path& named) const {
    const fs::path rel = named.lexically_relative(area_);
    return rel.empty() || *rel.begin() == ".." ? named : real_area_ / rel;
  }

  // Waits until `count` files under `folder` have their final names.
  static bool wait_for_finals(const fs::path& folder, std::size_t count,
                              const DriverSession& driver, int answer_id) {
    for (const auto until = Clock::now() + 300s; Clock::now() < until;
         std::this_thread::sleep_for(2ms)) {
      if (final_files(folder).size() >= count) return true;
      if (!driver.answer(answer_id, 0ms).is_null()) return false;
    }
    return false;
  }

  TempDir home_, work_;
  std::unique_ptr<testing::TmpfsMount> card_;
  std::unique_ptr<testing::FuseView> card_view_;
  std::unique_ptr<RemovableTmpfs> tmpfs_;
  std::unique_ptr<testing::ImageMount> image_;
  std::unique_ptr<BindMount> bind_;
  fs::path real_area_, area_;
  std::unique_ptr<DriverSession> driver_;
};

// Three clips and a .mov that is no clip are imported in place through the
// path, and the three clips exported to a folder under it.
TEST_P(LinkedRoot, AnImportInPlaceAndAnExportAnswerAsThroughThePlainFolder) {
  const fs::path clips = real_area_ / "klipler";
  ASSERT_EQ(testing::make_exact_lavfi_clips(clips, 3).size(), 3u);
  testing::write_file(clips / "bozuk.mov", std::string(4096, 'x'));
  DriverSession& driver = start_driver();

  const json imported = driver.import_folder(1, area_ / "klipler");
  ASSERT_TRUE(imported.contains("ok")) << imported.dump() << driver.log();
  EXPECT_EQ(imported["ok"]["kopan_birim"], nullptr) << imported.dump();
  EXPECT_EQ(imported["ok"]["found"], 4) << imported.dump();
  EXPECT_EQ(imported["ok"]["fresh"], 4) << imported.dump();
  EXPECT_EQ(imported["ok"]["iptal"], false) << imported.dump();

  const json rows = driver.call(2, "list_videos", video_args());
  std::vector<std::int64_t> ids;
  for (const auto& row : rows.value("ok", json::array()))
    if (row["path"].get<std::string>().ends_with(".mp4")) ids.push_back(row["id"]);
  ASSERT_EQ(ids.size(), 3u) << rows.dump();
  const json started =
      driver.call(3, "export_apply", testing::export_apply_args(ids, area_ / "out"));
  ASSERT_TRUE(started.contains("ok")) << started.dump() << driver.log();
  const auto ended = driver.wait_for(
      [](const json& l) { return l.value("event", "") == "disa-aktarma-bitti"; }, 300s);
  ASSERT_TRUE(ended) << driver.log();
  EXPECT_EQ((*ended)["payload"]["durum"], "tamamlandi") << ended->dump();
  const auto delivered = final_files(real_area_ / "out" / "Teslim");
  EXPECT_EQ(delivered.size(), 3u) << ended->dump() << driver.log();
  for (const auto& [name, file] : delivered)
    EXPECT_EQ(testing::read_file(file), testing::read_file(clips / name)) << name;
  EXPECT_EQ(driver.call(4, "yarim_aktarimlar")["ok"], json::array());
  EXPECT_EQ(driver.close(), 0);
}

// A card file removed while the offload copies the others fails alone: the
// target under the path is still there, so nothing else stops.
TEST_P(LinkedRoot, AnOffloadFailsOnlyTheSourceFileRemovedDuringIt) {
  card_view_ = std::make_unique<testing::FuseView>(card_->path(), work_.path() / "KART");
  if (!card_view_->mounted()) GTEST_SKIP() << card_view_->why_not();
  ASSERT_TRUE(card_view_->slow_down(100ms, 20ms));
  DriverSession& driver = start_driver();
  send_offload(driver, 1, area_ / "Yedek");
  ASSERT_TRUE(wait_for_finals(real_area_ / "Yedek", 1, driver, 1))
      << driver.answer(1, 0ms).dump() << driver.log();
  // The newest clips go first: the oldest is copied last.
  const fs::path removed = card_file(0);
  fs::remove(removed);
  const json done = driver.answer(1, 300s);
  ASSERT_TRUE(done.contains("ok")) << done.dump() << driver.log();
  const json& offload = done["ok"];
  EXPECT_EQ(offload["kopan_birim"], nullptr) << offload.dump();
  EXPECT_EQ(offload["kopyalandi"], kCardFiles - 1) << offload.dump();
  ASSERT_EQ(offload["basarisiz"].size(), 1u) << offload.dump();
  EXPECT_NE(offload["basarisiz"][0].dump().find(removed.filename().string()), std::string::npos)
      << offload.dump();
  ASSERT_EQ(offload["hedefler"].size(), 1u) << offload.dump();
  const fs::path sub = offload["hedefler"][0].get<std::string>();
  EXPECT_EQ(final_files(seen_directly(sub)).size(), kCardFiles - 1);
  EXPECT_EQ(driver.close(), 0);
}

// Taking the volume away mid-offload ends the job half-done for it; once it
// is back the job goes on by itself through the same path and copies all.
TEST_P(LinkedRoot, AJobCutByTakingTheVolumeAwayGoesOnOnceItIsBack) {
  DriverSession& driver = start_driver();
  send_offload(driver, 1, area_ / "Yedek");
  ASSERT_TRUE(wait_for_finals(real_area_ / "Yedek", 2, driver, 1))
      << driver.answer(1, 0ms).dump() << driver.log();
  take_the_volume_away();
  const json cut = driver.answer(1, 120s);
  ASSERT_TRUE(cut.contains("ok")) << cut.dump() << driver.log();
  EXPECT_EQ(cut["ok"]["kopan_birim"], volume_name()) << cut.dump();
  EXPECT_LT(cut["ok"]["kopyalandi"].get<std::size_t>(), kCardFiles) << cut.dump();
  const json waiting = driver.call(2, "yarim_aktarimlar");
  ASSERT_EQ(waiting["ok"].size(), 1u) << waiting.dump();

  put_the_volume_back();
  const auto finished = driver.wait_for(
      [](const json& l) { return l.value("event", "") == "aktarim-surdu-bitti"; }, 300s);
  ASSERT_TRUE(finished) << driver.log();
  const json& result = (*finished)["payload"]["sonuc"];
  EXPECT_EQ((*finished)["payload"]["hata"], nullptr) << finished->dump();
  EXPECT_EQ(result["basarisiz"], json::array()) << finished->dump();
  EXPECT_EQ(result["kopan_birim"], nullptr) << finished->dump();
  ASSERT_EQ(result["hedefler"].size(), 1u) << finished->dump();
  const fs::path sub = result["hedefler"][0].get<std::string>();
  testing::expect_whole_copy(card_tree(), seen_directly(sub), kCardFiles);
  EXPECT_EQ(driver.call(3, "yarim_aktarimlar")["ok"], json::array());
  EXPECT_EQ(driver.close(), 0);
}

INSTANTIATE_TEST_SUITE_P(Roots, LinkedRoot,
                         ::testing::Values(Road{"PlainFolder", Way::PlainFolder},
                                           Road{"SymbolicLink", Way::SymbolicLink},
                                           Road{"BindMountOfAFolder", Way::BindMountOfAFolder},
                                           Road{"NestedSubvolume", Way::NestedSubvolume}),
                         road_name);

}  // namespace
}  // namespace corvak
