// The filmstrip worker with real ffmpeg while a card stops answering under
// it, at its look at a clip and in the middle of a build: the clip's job ends
// within the stall limit plus 3 s, a clip on another volume gets its strip
// meanwhile, the hung clip is neither failed nor set aside, and once the card
// answers again nothing half-made is left and the clip gets its strip in a
// later round.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "app/app_state.h"
#include "db/settings.h"
#include "makine/bookkeeping.h"
#include "scan/serit.h"
#include "scan/serit_worker.h"
#include "support/catalogue_state.h"
#include "support/hang_fs.h"
#include "support/lavfi.h"
#include "support/stall_limit.h"

namespace corvak::scan {
namespace {

namespace fs = std::filesystem;
using StripClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kStripStall{2000};

struct StripBuildRecord {
  std::int64_t id = 0;
  StripClock::duration took{};
  std::optional<FilmstripResult> result;
};

class HungCardStrips : public corvak::testing::CatalogueStateTest {
 protected:
  void SetUp() override {
    CatalogueStateTest::SetUp();
    makine::forget_unreachable_clips();
  }
  // After the card's release on every way out of the test.
  void TearDown() override {
    stop_worker();
    makine::forget_unreachable_clips();
  }

  // The worker with the product's build, its pauses shortened, until stop_worker().
  void start_worker() {
    FilmstripWorkerHooks hooks;
    hooks.pause = [this](milliseconds ms) {
      std::this_thread::sleep_for(std::min(ms, milliseconds(50)));
      return !done_.load();
    };
    hooks.build = [this](const FilmstripCandidate& c) {
      const auto began = StripClock::now();
      auto result = make_clip_filmstrip(c, strips(), state_->stop_passes, state_->stopping);
      std::lock_guard lock(mutex_);
      builds_.push_back({c.id, StripClock::now() - began, result});
      return result;
    };
    worker_ = std::thread([state = state_, hooks = std::move(hooks)]() mutable {
      run_filmstrip_worker(state, std::move(hooks));
    });
  }
  void stop_worker() {
    done_.store(true);
    if (worker_.joinable()) worker_.join();
  }

  fs::path strips() const { return filmstrip_folder(state_->thumbs_dir); }
  std::string stored(std::int64_t id) {
    auto text = db().query_optional_text("SELECT filmstrip_path FROM files WHERE id = ?1", id);
    return text && *text ? **text : "NULL";
  }
  bool wait_stored(std::int64_t id, milliseconds limit) {
    for (const auto until = StripClock::now() + limit; StripClock::now() < until;
         std::this_thread::sleep_for(milliseconds(20)))
      if (stored(id) != "NULL") return true;
    return false;
  }
  std::vector<StripBuildRecord> builds_of(std::int64_t id) {
    std::lock_guard lock(mutex_);
    std::vector<StripBuildRecord> out;
    for (const auto& b : builds_)
      if (b.id == id) out.push_back(b);
    return out;
  }
  std::vector<std::string> strip_folder_names() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(strips(), ec))
      names.push_back(entry.path().filename().string());
    std::ranges::sort(names);
    return names;
  }
  std::int64_t add_clip(const fs::path& source, const fs::path& clip, std::int64_t mtime) {
    must(db().execute("INSERT OR IGNORE INTO sources (path, last_scan_at) VALUES (?1, 1)",
                      source.string()));
    must(db().execute(
        "INSERT INTO files (path, file_name, size, mtime, duration_ms, created_at) VALUES (?1, "
        "?1, 1, ?2, 2000, 0)",
        clip.string(), mtime));
    return db().last_insert_rowid();
  }

  std::atomic<bool> done_{false};
  std::thread worker_;
  std::mutex mutex_;
  std::vector<StripBuildRecord> builds_;
};

TEST_F(HungCardStrips, ACardThatHangsUnderTheWorkerKeepsNeitherItNorTheOtherClipsWaiting) {
  struct Site {
    const char* what;
    const char* kind;
    bool build_left;  // the build itself is left waiting on the card
  } sites[] = {
      {"the look at the clip", "getattr", false},
      {"the look's open of the clip", "open", false},
      {"ffmpeg's read in the middle of the build", "read", true},
  };
  for (const auto& site : sites) {
    SCOPED_TRACE(site.what);
    const fs::path files = root() / site.kind / "card", local = root() / site.kind / "local";
    fs::create_directories(files);
    fs::create_directories(local);
    ASSERT_TRUE(corvak::testing::make_lavfi_clip(files / "C0001.mp4", "testsrc2", 2));
    ASSERT_TRUE(corvak::testing::make_lavfi_clip(local / "L0001.mp4", "testsrc2", 2));
    corvak::testing::HangFs::Options options;
    options.exempt = -1;  // the worker runs in this process
    corvak::testing::HangFs card(files, root() / site.kind / "CARD", options);
    if (!card.mounted()) GTEST_SKIP() << card.why_not();
    const corvak::testing::ShortStallLimit stall(kStripStall);
    must(db().execute("DELETE FROM files"));
    must(db().execute("DELETE FROM sources"));
    must(db::write_setting(db(), kFilmstripBackgroundSetting, "on"));
    // The card's clip is the newest: the worker takes it first.
    const fs::path hung_clip = card / "C0001.mp4", local_clip = local / "L0001.mp4";
    const auto hung = add_clip(card.path(), hung_clip, 200);
    const auto healthy = add_clip(local, local_clip, 100);
    ASSERT_TRUE(card.hang_on(site.kind, "C0001.mp4"));
    done_.store(false);
    {
      builds_.clear();
      start_worker();

      ASSERT_TRUE(wait_stored(healthy, kStripStall + milliseconds(30'000)))
          << "the clip on the healthy volume gets its strip while the card hangs";
      EXPECT_EQ(stored(healthy), filmstrip_file(strips(), local_clip.string()).string());
      ASSERT_TRUE(card.holding()) << "the card was asked at " << site.kind;
      const auto left = builds_of(hung);
      ASSERT_FALSE(left.empty());
      EXPECT_LT(left.front().took, kStripStall + milliseconds(3000));
      EXPECT_EQ(left.front().result, std::nullopt);
      EXPECT_EQ(stored(hung), "NULL") << "not marked failed";
      EXPECT_FALSE(makine::is_unreachable_noted(kFilmstripChannel, hung)) << "not set aside";
      if (site.build_left) {
        // A request for the same strip (built from a copy on another disk)
        // is not kept waiting by the build left on the card.
        std::atomic<bool> ran{false};
        auto asked = std::async(std::launch::async, [&] {
          return build_strip_exclusively(
              filmstrip_file(strips(), hung_clip.string(), fs::file_size(files / "C0001.mp4")),
              [&] { return ran = true; });
        });
        const bool prompt = asked.wait_for(milliseconds(1000)) == std::future_status::ready;
        if (!prompt) card.release();  // so that the request ends
        EXPECT_TRUE(prompt);
        EXPECT_FALSE(asked.get());
        EXPECT_FALSE(ran.load());
      }

      ASSERT_TRUE(card.release());
      ASSERT_TRUE(wait_stored(hung, milliseconds(60'000)))
          << "the hung clip's strip is made in a later round";
      stop_worker();
    }
    // Named as the worker named it, from the card's path and the clip's size.
    const fs::path strip =
        filmstrip_file(strips(), hung_clip.string(), fs::file_size(files / "C0001.mp4"));
    EXPECT_EQ(stored(hung), strip.string());
    std::vector<std::string> expected = {
        strip.filename().string(),
        filmstrip_file(strips(), local_clip.string()).filename().string()};
    std::ranges::sort(expected);
    EXPECT_EQ(strip_folder_names(), expected) << "no tile and no half-joined file is left";
    fs::remove_all(strips());
  }
}

}  // namespace
}  // namespace corvak::scan
