// The volume watcher's rounds over real mounts under a test media root, with
// a notifier that records instead of showing.
#include <gtest/gtest.h>

#include <sys/mount.h>

#include <fstream>

#include "app/app.h"
#include "iceaktar/volume_watcher.h"
#include "makine/job_table.h"
#include "platform/volumes.h"
#include "runtime/files.h"
#include "support/catalogue_state.h"
#include "support/mounts.h"
#include "transfer/cleanup.h"
#include "transfer/registry.h"

namespace corvak {
namespace {
namespace fs = std::filesystem;

// Plays volumes coming and going by mounting and pulling them under a temporary media root,
// calling the watcher's round() after each change and then reading notices, log, events, catalogue
// and job rows. The injected services read the fixture's members at call time, so a test changes
// focus, setting or clock between rounds without building a new watcher. The transfer registry and
// the job table outlive a test, which is why TearDown empties them. The clean-up queue test needs
// no watcher and calls its function directly.
class VolumeWatcherTest : public testing::CatalogueStateTest {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting volumes needs root";
    CatalogueStateTest::SetUp();
    set_test_media_root(media_.path());
    // The fixture's clock starts from the same value in each test, so a notice time left by an
    // earlier one could silence a volume of the same name here.
    iceaktar::volume_watcher_detail::reset_notice_times();
    services_.read_setting = [this](std::string_view key) -> std::optional<std::string> {
      // An empty setting_ stands for a setting that was never stored, which leaves notices on.
      return key == "disk.bildirim" ? setting_ : std::nullopt;
    };
    services_.window_focused = [this] { return focused_; };
    services_.show = [this](const std::string& text) {
      shown_.push_back(text);
      return true;
    };
    services_.now_ms = [this] { return now_ms_; };
    // Fixed, because the tests compare the notices word for word.
    services_.language = [] { return UiLanguage::En; };
  }
  void TearDown() override {
    set_test_media_root({});
    if (auto r = transfer::transfer_registry().lock()) (*r)->jobs.clear();
    makine::reset_job_table();
  }
  // Empties the list as it returns it, so each check sees only what was shown since the previous
  // one.
  std::vector<std::string> take_shown() { return std::exchange(shown_, {}); }
  std::vector<nlohmann::json> events_named(const std::string& name) {
    std::vector<nlohmann::json> out;
    for (const auto& [n, payload] : events())
      if (n == name) out.push_back(payload);
    return out;
  }

  testing::TempDir media_;
  iceaktar::DiskNoticeServices services_;
  std::optional<std::string> setting_;
  bool focused_ = false;
  // Moves only when a test adds to it, so time limits are tested without waiting.
  std::uint64_t now_ms_ = 1'000'000;
  std::vector<std::string> shown_;
};

TEST_F(VolumeWatcherTest, InsertedVolumesAreToldLoggedAndRecorded) {
  // Another card was known at CARD's path: its clip is set aside when this one comes.
  must(
      db().execute("INSERT INTO birimler (yol, ad, uuid, tur, son_gorulme) VALUES (?1, 'CARD', "
                   "'0ld0ld00-1111', 'kart', 1)",
                   (media_.path() / "CARD").string()));
  add_file((media_.path() / "CARD/DCIM/old.mov").string(), 100);

  iceaktar::VolumeWatcher watcher(app_, services_);
  // Started before anything is mounted, so the first round finds both volumes new.
  watcher.start();
  testing::ImageMount card("ext4", "-q", media_.path() / "CARD");
  ASSERT_TRUE(card.mounted()) << card.why_not();
  fs::create_directory(card.path() / "DCIM");
  const fs::path disk = media_.path() / "DISK";
  fs::create_directory(disk);
  ASSERT_EQ(::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=1m"), 0);
  watcher.round();

  // CARD holds a DCIM folder and gets the longer text; DISK, an empty tmpfs, gets the short one.
  EXPECT_EQ(take_shown(),
            (std::vector<std::string>{"CARD inserted — ready to import", "DISK inserted"}));
  EXPECT_NE(log_text().find("birim takıldı: CARD, DISK — okunamayan klipler yeniden sırada"),
            std::string::npos);
  EXPECT_EQ(events_named("katalog-akti"), std::vector<nlohmann::json>{1});
  // The image is made without a fixed uuid, so the test can only check that the old one was
  // replaced.
  EXPECT_EQ(count("SELECT COUNT(*) FROM birimler WHERE yol = '" + card.path().string() +
                  "' AND uuid <> '0ld0ld00-1111'"),
            1);

  // Nothing new: nothing told. Out and in again within 10 s: told once.
  watcher.round();
  card.pull();
  // This round has to see the card gone; without it the next one would find no change and the time
  // limit would go untested.
  watcher.round();
  ASSERT_TRUE(card.insert());
  // 4000 ms is inside the 10 s limit, so the return stays silent.
  now_ms_ += 4000;
  watcher.round();
  EXPECT_EQ(take_shown(), std::vector<std::string>{});
  ::umount2(disk.c_str(), MNT_DETACH);
}

TEST_F(VolumeWatcherTest, NoNoticeWhileFocusedOrSwitchedOff) {
  iceaktar::VolumeWatcher watcher(app_, services_);
  watcher.start();
  const struct {
    bool focused;
    std::optional<std::string> setting;
    // Each case has one reason for silence: A is focused with the setting absent, B is unfocused
    // with the setting at "0".
    const char* name;
  } cases[] = {{true, std::nullopt, "A"}, {false, "0", "B"}};
  for (const auto& c : cases) {
    focused_ = c.focused;
    setting_ = c.setting;
    const fs::path point = media_.path() / c.name;
    fs::create_directory(point);
    ASSERT_EQ(::mount("tmpfs", point.c_str(), "tmpfs", 0, "size=1m"), 0);
    watcher.round();
    ::umount2(point.c_str(), MNT_DETACH);
    // A second round after the unmount checks that the removal is silent too.
    watcher.round();
    EXPECT_EQ(take_shown(), std::vector<std::string>{}) << c.name;
  }
}

TEST_F(VolumeWatcherTest, PullingARunningOffloadsSourceMarksItsJobRow) {
  testing::ImageMount card("ext4", "-q", media_.path() / "CARD");
  ASSERT_TRUE(card.mounted()) << card.why_not();
  std::uint64_t row = 0;
  if (auto m = makine::machine_state().lock()) {
    row = makine::register_job(**m, makine::JobKind::IceAktarma, "CARD", 0);
    (*m)->running_transfer = row;
  }
  if (auto r = transfer::transfer_registry().lock()) {
    auto job =
        transfer::new_transfer_job("job-1", "offload_apply", nlohmann::json::object(), "/t", 0);
    // The card's mount path ties the job to the volume that is about to vanish.
    job.volumes.push_back({card.path().string(), std::nullopt, "CARD", false});
    (*r)->jobs.push_back(std::move(job));
  }
  // Takes the lock anew on each call and lets it go on return. A lost row gives "<no row>", so it
  // can't pass for a row without a mark.
  const auto kopan = [&] {
    auto m = makine::machine_state().lock();
    for (const auto& j : (*m)->jobs)
      if (j.id == row) return j.kopan_birim;
    return std::optional<std::string>("<no row>");
  };
  iceaktar::VolumeWatcher watcher(app_, services_);
  // Here the card is mounted before the start, so the first round has nothing to report and leaves
  // the row unmarked.
  watcher.start();
  watcher.round();
  EXPECT_EQ(kopan(), std::nullopt);

  card.pull();
  watcher.round();
  EXPECT_EQ(kopan(), "CARD");
  EXPECT_EQ(take_shown(),
            std::vector<std::string>{
                "CARD was removed — it picks up where it left off when you reconnect it"});
  ASSERT_TRUE(card.insert());
  watcher.round();
  // The mark is cleared by the card's return alone; the test doesn't touch the row.
  EXPECT_EQ(kopan(), std::nullopt);
}

TEST_F(VolumeWatcherTest, CleanUpQueueKeepsOnlyWhatWaitsForAVolume) {
  testing::ImageMount card("ext4", "-q", media_.path() / "CARD");
  ASSERT_TRUE(card.mounted()) << card.why_not();
  ASSERT_TRUE(ensure_app_support_dir());
  const fs::path file = app_support_dir() / "temizlenecek.json";
  const auto now = static_cast<std::int64_t>(std::time(nullptr));
  const std::string gone = (media_.path() / "GONE/x").string();
  const std::string mounted = (card.path() / "x").string();
  fs::create_directory(mounted);
  // Three entries with three reasons: the first is 31 days old and is dropped although its volume
  // is absent, the second is one day old and waits for GONE, the third lies on the mounted CARD
  // and is dealt with now.
  testing::write_file(file,
                      transfer::serialize_cleanup_queue({{"/media/nobody/OLD/x", now - 31 * 86400},
                                                         {gone, now - 86400},
                                                         {mounted, now - 86400}}));
  iceaktar::process_cleanup_queue();
  auto queue = transfer::parse_cleanup_queue(testing::read_file(file));
  ASSERT_TRUE(queue);
  EXPECT_EQ(*queue, (std::vector<transfer::Temizlenecek>{{gone, now - 86400}}));

  // The last one's volume comes: the file goes.
  testing::ImageMount back("ext4", "-q", media_.path() / "GONE");
  ASSERT_TRUE(back.mounted());
  iceaktar::process_cleanup_queue();
  EXPECT_FALSE(fs::exists(file));
}

}  // namespace
}  // namespace corvak
