// Failure counters, set-aside clips, candidate queries and the pass gates.
#include "machine_fixture.h"

#include <fstream>
#include <future>
#include <thread>

#include "app/app_state.h"
#include "makine/bookkeeping.h"
#include "makine/candidates.h"
#include "makine/models.h"
#include "makine/worker_gate.h"
#include "platform/volume_answers.h"
#include "platform/volumes.h"
#include "support/fuse_view.h"
#include "support/stall_limit.h"
#include "surec/helper_folder.h"

namespace corvak::makine {
namespace {
using testing::MachineTest;
namespace fs = std::filesystem;

// Tests here put rows straight into the catalogue and then ask the candidate queries and gates
// what they make of them. The paths need not exist on disk unless a test looks at the file itself.
class BookkeepingTest : public MachineTest {
 protected:
  // Loudness left out is stored as NULL, meaning not measured. Two rows given the same
  // `content_id` count as twins of one recording.
  std::int64_t add_file(const std::string& path, std::optional<double> audio_db = std::nullopt,
                        std::optional<std::string> content_id = std::nullopt,
                        std::int64_t mtime = 0) {
    return with_db([&](db::Connection& db) {
      EXPECT_TRUE(db.execute(
          "INSERT INTO files (path, file_name, size, mtime, created_at, audio_db, content_id) "
          "VALUES (?1, ?1, 1, ?2, 0, ?3, ?4)",
          path, mtime, audio_db, content_id));
      // The id is read back by path, so a test must use each path once.
      return db.query_int64("SELECT id FROM files WHERE path = ?1", path).value();
    });
  }
  std::vector<std::int64_t> ids(db::SqlResult<std::vector<CandidateRow>> rows) {
    // A failed query fails the test but yields an empty list, so the caller goes on without
    // touching a missing value.
    EXPECT_TRUE(rows.has_value()) << (rows ? "" : rows.error().message);
    std::vector<std::int64_t> out;
    if (rows) {
      for (const auto& r : *rows) out.push_back(r.id);
    }
    return out;
  }
  std::vector<std::int64_t> speech() {
    return with_db([&](db::Connection& db) { return ids(speech_candidate_sql(db)); });
  }
  std::vector<std::int64_t> ocr() {
    return with_db([&](db::Connection& db) { return ids(ocr_candidate_sql(db)); });
  }
  // The visual channel becomes available: a helper and the model's files.
  void install_visual_model() {
    // An empty helper and one-letter model files are enough for these tests: they ask whether the
    // channel is available and never run the model.
    fs::create_directories(root() / "bin");
    corvak::testing::write_file(root() / "bin" / "corvak-embedder", "");
    set_test_helper_folder(root() / "bin");
    fs::create_directories(visual_model_dir());
    for (const char* name : {"vision.onnx", "text.onnx", "tokenizer.json", "manifest.json"})
      corvak::testing::write_file(visual_model_dir() / name, "x");
  }
  void TearDown() override {
    // The helper folder is set outside the fixture object, so it must be cleared here or the next
    // test would find the visual channel already available.
    set_test_helper_folder({});
    MachineTest::TearDown();
  }
};

TEST_F(BookkeepingTest, ThreeFailuresTakeAClipOutOfThatChannelOnly) {
  const auto id = add_file("/m/a.mov");
  // The call returns the running count. After two failures the clip is still a candidate; the
  // third removes it.
  for (std::int64_t n = 1; n <= 2; ++n) {
    EXPECT_EQ(with_db([&](db::Connection& db) {
                return count_analysis_failure(db, id, "ocr", "düştü").value();
              }),
              n);
  }
  EXPECT_EQ(ocr(), (std::vector<std::int64_t>{id}));
  with_db([&](db::Connection& db) { return count_analysis_failure(db, id, "ocr", "yine düştü"); });
  EXPECT_TRUE(ocr().empty());
  EXPECT_EQ(speech(), (std::vector<std::int64_t>{id}));
  // The row keeps the latest reason, not the first.
  EXPECT_EQ(with_db([&](db::Connection& db) {
              return db.query_optional_text("SELECT neden FROM cozum_hatasi WHERE file_id = ?1", id)
                  .value();
            }),
            "yine düştü");
  // The catalogue connection enforces foreign keys: a removed file's count fails.
  EXPECT_FALSE(with_db([](db::Connection& db) {
    // SQLite leaves foreign keys off on a connection unless told otherwise. With them on, id 999,
    // which has no row in `files`, makes the insert fail.
    EXPECT_TRUE(db.exec("PRAGMA foreign_keys = ON"));
    return count_analysis_failure(db, 999, "ocr", "yok").has_value();
  }));
}

// The clause is pasted into statement text, so only fixed words pass.
TEST_F(BookkeepingTest, TheClauseAcceptsOnlyKnownChannelsAndAliases) {
  // An alias may have a digit after its letter, as the first check shows, but nothing that could
  // end the name and start new SQL.
  EXPECT_TRUE(failure_limit_clause("gorsel", "f3").has_value());
  EXPECT_FALSE(failure_limit_clause("ocr' OR 1=1 --", "f").has_value());
  EXPECT_FALSE(failure_limit_clause("ocr", "f; DROP TABLE files").has_value());
  EXPECT_NE(failure_limit_clause("ocr", "f")->find("h.kanal = 'ocr'"), std::string::npos);
}

TEST_F(BookkeepingTest, SpeechCandidatesFollowLoudnessTwinsAndCapability) {
  // The limit lies between these two: -32.0 is left out as too quiet and -31.9 is taken. A clip
  // whose loudness is unknown is taken as well.
  const auto quiet = add_file("/m/quiet.mov", -32.0);
  const auto loud = add_file("/m/loud.mov", -31.9);
  const auto unknown = add_file("/m/unknown.mov");
  // Twins share one place in the list, held by twin_a until it drops out.
  const auto twin_a = add_file("/m/twin_a.mov", std::nullopt, "c1", 5);
  const auto twin_b = add_file("/m/twin_b.mov", std::nullopt, "c1", 1);
  EXPECT_EQ(speech(), (std::vector<std::int64_t>{loud, unknown, twin_a}));
  (void)quiet;
  // Three failures bar twin_a only. The place then passes to twin_b, so the recording is still
  // tried through its other copy.
  for (int i = 0; i < 3; ++i) {
    with_db([&](db::Connection& db) { return count_analysis_failure(db, twin_a, "konusma", "x"); });
  }
  EXPECT_EQ(speech(), (std::vector<std::int64_t>{loud, unknown, twin_b}));
  // A clip marked as not previewable leaves the list even though its loudness passes.
  with_db([&](db::Connection& db) {
    return db.execute(
        "UPDATE files SET yetenek_onizleme = 0, yetenek_onizleme_neden = 'dosya_bozuk' WHERE id = "
        "?1",
        loud);
  });
  EXPECT_EQ(speech(), (std::vector<std::int64_t>{unknown, twin_b}));
}

TEST_F(BookkeepingTest, AnUnreachableNoteExpiresWithTheFirstOne) {
  // One clock, started by the first note, covers the whole set. The second clip is noted 600000 ms
  // later, yet it goes after another 300000 ms, when the first note is 900000 ms old. The ocr note
  // goes at the same moment, so channels do not have clocks of their own.
  note_unreachable_clip("gorsel", 1);
  advance_ms(600'000);
  note_unreachable_clip("gorsel", 2);
  note_unreachable_clip("ocr", 2);
  EXPECT_EQ(unreachable_file_ids("gorsel"), (std::vector<std::int64_t>{1, 2}));
  advance_ms(299'999);
  EXPECT_TRUE(is_unreachable_noted("gorsel", 2));
  advance_ms(1);
  EXPECT_FALSE(is_unreachable_noted("gorsel", 2));
  EXPECT_FALSE(is_unreachable_noted("ocr", 2));
}

TEST_F(BookkeepingTest, AChannelWhoseCandidatesAreAllSetAsideHasNoBacklog) {
  const auto id = add_file("/m/a.mov");
  EXPECT_TRUE(load_channel_backlog(*state_, "konusma"));
  // Setting a clip aside counts for the named channel only: speech loses its backlog while the
  // visual channel still has the same clip to do.
  note_unreachable_clip("konusma", id);
  EXPECT_FALSE(load_channel_backlog(*state_, "konusma"));
  EXPECT_TRUE(load_channel_backlog(*state_, "gorsel"));
  EXPECT_FALSE(load_channel_backlog(*state_, "yuz"));
  // Forgetting the notes brings the clip back at once, with no need to move the clock.
  forget_unreachable_clips();
  EXPECT_TRUE(load_channel_backlog(*state_, "konusma"));
}

TEST_F(BookkeepingTest, ReachabilityOfFilesFoldersAndUnmountedMediaRoots) {
  const auto file = write_file("clip.mov", "x");
  EXPECT_FALSE(clip_file_unreachable(file));
  // An existing folder counts as unreachable too, since a clip has to be a file.
  EXPECT_TRUE(clip_file_unreachable(root()));
  EXPECT_TRUE(clip_file_unreachable(root() / "missing.mov"));
  // A plain folder at a removable-media path is no mounted card.
  std::error_code ec;
  std::filesystem::create_directories("/mnt/corvak-test-kart", ec);
  if (ec) GTEST_SKIP() << "cannot create a folder under /mnt: " << ec.message();
  { std::ofstream("/mnt/corvak-test-kart/a.mov") << "x"; }
  // The file exists and could be read, but nothing is mounted at that folder, so it must not be
  // taken for a clip on a card.
  EXPECT_TRUE(clip_file_unreachable("/mnt/corvak-test-kart/a.mov"));
  std::filesystem::remove_all("/mnt/corvak-test-kart", ec);
}

// A card that stops answering (its FUSE daemon stopped): the source list's
// look needs no answer from it, a clip on it counts as unreachable within the
// stall limit instead of holding the worker that asks, and from then on its
// clips are set aside and its source listed as unreachable at once.
TEST_F(BookkeepingTest, AClipOnACardThatStopsAnsweringIsUnreachableWithoutAWait) {
  const fs::path media = root() / "media";
  fs::create_directories(root() / "kart");
  { std::ofstream(root() / "kart" / "a.mov") << "x"; }
  { std::ofstream(root() / "kart" / "b.mov") << "x"; }
  // The view shows the `kart` folder as a mounted card named CARDH, served by a daemon that the
  // test can stop and resume.
  corvak::testing::FuseView card(root() / "kart", media / "CARDH");
  if (!card.mounted()) GTEST_SKIP() << card.why_not();
  set_test_media_root(media);
  // The media root goes back however the test ends.
  struct Restore {
    ~Restore() { set_test_media_root({}); }
  } restore;
  const fs::path clip = media / "CARDH" / "a.mov";
  const std::vector<std::string> sources{(media / "CARDH").string()};
  // While the daemon answers, the clip is reachable, is not set aside and its source is not
  // listed. This is the state that the later checks must differ from.
  EXPECT_FALSE(clip_file_unreachable(clip));
  EXPECT_FALSE(set_aside_for_now("konusma", 7, clip));
  invalidate_listing_cache();
  EXPECT_EQ(unreachable_volume_roots(sources), std::vector<std::string>{});

  // Shortened so that the look gives up after one second, well inside the ten-second waits below.
  corvak::testing::ShortStallLimit stall(std::chrono::seconds(1));
  ASSERT_TRUE(card.stop());
  // Past the kernel's keeping of the root's attributes.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  invalidate_listing_cache();
  // Both looks run on threads of their own, so that one which hangs shows up as a timeout instead
  // of stopping the test.
  auto listed = std::async(std::launch::async, [&] { return unreachable_volume_roots(sources); });
  const bool list_answered = listed.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  // A file not looked up before: its look goes to the stopped daemon.
  auto looked = std::async(std::launch::async,
                           [&] { return clip_file_unreachable(media / "CARDH" / "b.mov"); });
  const bool look_answered = looked.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  bool set_aside = false, later_unreachable = false;
  std::vector<std::string> later_listed;
  // These calls run on the test's own thread. If the first look never came back they could hang as
  // well, so they are left out.
  if (look_answered) {
    const auto at = std::chrono::steady_clock::now();
    later_unreachable = clip_file_unreachable(clip);
    set_aside = set_aside_for_now("konusma", 7, clip);
    invalidate_listing_cache();
    later_listed = unreachable_volume_roots(sources);
    // 500 ms is half the stall limit, so passing means that no call waited for the card again.
    EXPECT_LT(std::chrono::steady_clock::now() - at, std::chrono::milliseconds(500));
  }
  // The card must answer again before the first ASSERT below. A failed ASSERT returns early, and
  // the destructor of a future from std::async waits for its task, which would hang on a stopped
  // daemon.
  card.resume();
  stall.restore();
  ASSERT_TRUE(list_answered) << "the source list looked at the card";
  // The first listing ran before any look had found the card stuck, so it names nothing; the later
  // one lists the source.
  EXPECT_EQ(listed.get(), std::vector<std::string>{});
  ASSERT_TRUE(look_answered) << "the reachability look waited on the card";
  EXPECT_TRUE(looked.get());
  EXPECT_TRUE(later_unreachable);
  EXPECT_TRUE(set_aside);
  EXPECT_TRUE(is_unreachable_noted("konusma", 7));
  EXPECT_EQ(later_listed, sources);
  // Waits up to ten seconds for the mount point to recover, so that its stuck state does not carry
  // over into other tests.
  for (int i = 0; i < 100 && !stuck_mount_points().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  forget_unreachable_clips();
  invalidate_listing_cache();
}

TEST_F(BookkeepingTest, TheBatteryGateActsBelowTwentyPercentOnBattery) {
  struct Case {
    bool on_battery;
    std::uint8_t percent;
    bool ends;
  };
  // Twenty percent itself still lets the pass go on, and a low charge does not matter on mains
  // power.
  for (const Case& c : {Case{true, 19, true}, Case{true, 20, false}, Case{false, 5, false}}) {
    reset_channel_states();
    // The reader stays installed after this round of the loop, so it captures the case by value.
    set_battery_reader([c] {
      BatteryState b;
      b.on_battery = c.on_battery;
      b.percent = c.percent;
      return b;
    });
    // The cast makes the percentage print as a number, since a std::uint8_t would be streamed as a
    // character.
    EXPECT_EQ(battery_gate("ocr"), c.ends) << int(c.percent);
    const auto st = channel_state_of("ocr");
    EXPECT_EQ(st.has_value(), c.ends);
    if (st) {
      EXPECT_EQ(st->hal, "bekliyor");
      EXPECT_EQ(st->neden, "pil");
    }
  }
  // One of the three cases ends the pass, so the line is logged once.
  EXPECT_EQ(count_of(log_text(), "ocr: pil eşiğin altına indi, tur bitiriliyor"), 1u);
}

TEST_F(BookkeepingTest, SpeechWaitsBehindVisualWorkWhileTheUserIsActive) {
  add_file("/m/a.mov");
  note_user_interaction();
  // Without the visual model its backlog can never shrink: nobody waits for it.
  EXPECT_TRUE(channel_may_run(*state_, "konusma"));
  EXPECT_TRUE(channel_may_run(*state_, "ocr"));
  install_visual_model();
  // Thirty seconds after the interaction the user still counts as active, so speech holds back and
  // its state names the channel it waits for. At 120 seconds it may run, although the visual
  // backlog is unchanged.
  advance_ms(30'000);
  EXPECT_FALSE(channel_may_run(*state_, "konusma"));
  EXPECT_EQ(channel_state_of("konusma")->neden_kanal, "gorsel");
  EXPECT_TRUE(channel_may_run(*state_, "gorsel"));
  advance_ms(90'000);
  EXPECT_TRUE(channel_may_run(*state_, "konusma"));
  // A pause bit stops the channel even though the user is no longer active.
  set_pause_bits(kPauseKonusma);
  EXPECT_FALSE(channel_may_run(*state_, "konusma"));
}

TEST_F(BookkeepingTest, BackgroundChannelsWaitWhileUserWorkRunsAndGoOnAfterwards) {
  add_file("/m/a.mov");
  struct Case {
    const char* name;
    // A pointer to member lets one loop raise either counter of the state.
    std::atomic<std::uint64_t> app::AppState::*counter;
    bool mutation;
    const char* reason;
  };
  // The last two cases raise the same counter. Only the mutation flag differs, and it changes the
  // reason from onizleme to tasima.
  const std::vector<Case> cases = {
      {"preview work alone (a still frame)", &app::AppState::foreground_requests, false,
       "onizleme"},
      {"foreground work (a transfer)", &app::AppState::user_jobs_running, false, "onizleme"},
      {"foreground work during a catalogue change", &app::AppState::user_jobs_running, true,
       "tasima"},
  };
  // The pass gate of speech and text recognition blocks until the work ends.
  for (const auto& c : cases) {
    // Clears the state left by the previous case, which the polling loop below would otherwise
    // take for the new one.
    reset_channel_states();
    state_->mutation_running.store(c.mutation);
    auto& counter = (*state_).*c.counter;
    counter.fetch_add(1);
    auto gate = std::async(std::launch::async, [&] { return channel_may_run(*state_, "konusma"); });
    std::optional<ChannelState> seen;
    // The condition itself reads the state on each turn and ends the loop once one appears, or
    // after ten seconds.
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         !(seen = channel_state_of("konusma")) && std::chrono::steady_clock::now() < until;)
      std::this_thread::yield();
    ASSERT_TRUE(seen) << c.name;
    EXPECT_EQ(seen->hal, "bekliyor") << c.name;
    EXPECT_EQ(seen->neden, c.reason) << c.name;
    EXPECT_EQ(gate.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
        << c.name << ": the gate waits while the work runs";
    // The counter has to drop before get(), which would otherwise wait for a gate that cannot
    // open.
    counter.fetch_sub(1);
    EXPECT_TRUE(gate.get()) << c.name << ": and goes on once it ended";
    state_->mutation_running.store(false);
  }

  // The worker gate refuses the pass with the same words and lets it run after.
  install_visual_model();
  for (const auto& c : cases) {
    reset_channel_states();
    state_->mutation_running.store(c.mutation);
    auto& counter = (*state_).*c.counter;
    counter.fetch_add(1);
    // This gate answers false at once instead of blocking, so it can be called without a second
    // thread.
    EXPECT_FALSE(worker_may_run(*state_, "gorsel")) << c.name;
    const auto held = channel_state_of("gorsel");
    ASSERT_TRUE(held) << c.name;
    EXPECT_EQ(held->hal, "bekliyor") << c.name;
    EXPECT_EQ(held->neden, c.reason) << c.name;
    counter.fetch_sub(1);
    state_->mutation_running.store(false);
    EXPECT_TRUE(worker_may_run(*state_, "gorsel")) << c.name;
  }
}

TEST_F(BookkeepingTest, ASwitchedOffPluginTurnsItsChannelOffWithinFiveSeconds) {
  // This first call reads the setting and starts the five seconds for which the answer is kept.
  // The write that follows goes unnoticed until they are over.
  EXPECT_TRUE(channel_enabled(*state_, "konusma"));
  with_db([](db::Connection& db) {
    return db.execute(
        "INSERT OR REPLACE INTO settings (key, value) VALUES ('plugin.speech.enabled', '0')");
  });
  EXPECT_TRUE(channel_enabled(*state_, "konusma")) << "cached";
  advance_ms(5'000);
  EXPECT_FALSE(channel_enabled(*state_, "konusma"));
  // This channel has no plugin switch, so it stays on.
  EXPECT_TRUE(channel_enabled(*state_, "yuz"));
}

// Holds the catalogue lock on another thread, as a long write at start-up does.
class CatalogueHolder {
 public:
  explicit CatalogueHolder(app::AppState& state)
      : thread_([this, &state] {
          auto db = state.catalogue.lock();
          held_.set_value();
          release_.get_future().wait();
        }) {
    // The constructor returns only when the other thread holds the lock, so a test can rely on the
    // catalogue being busy from the next line on.
    held_.get_future().wait();
  }
  ~CatalogueHolder() {
    // Release comes before join, since the thread waits for it. The lock goes when the thread's
    // function ends.
    release_.set_value();
    thread_.join();
  }

 private:
  std::promise<void> held_;
  std::promise<void> release_;
  // Declared last because members are built in this order: the thread uses both promises as soon
  // as it starts.
  std::thread thread_;
};

TEST_F(BookkeepingTest, ABusyCatalogueBeforeTheFirstReadingKeepsASenseOff) {
  with_db([](db::Connection& db) {
    return db.execute("UPDATE settings SET value = '0' WHERE key = 'plugin.speech.enabled'");
  });
  {
    CatalogueHolder busy(*state_);
    // With nothing read yet and the catalogue busy, the call answers off without waiting for the
    // lock.
    EXPECT_FALSE(channel_enabled(*state_, "konusma")) << "no reading yet";
    EXPECT_TRUE(channel_enabled(*state_, "yuz")) << "a channel without a switch";
  }
  // The holder is gone, so the setting can now be read, and it says 0.
  EXPECT_FALSE(channel_enabled(*state_, "konusma"));
  with_db([](db::Connection& db) {
    return db.execute("UPDATE settings SET value = '1' WHERE key = 'plugin.speech.enabled'");
  });
  advance_ms(5'000);
  EXPECT_TRUE(channel_enabled(*state_, "konusma"));
  // Once read, a busy catalogue keeps the last reading, however old.
  CatalogueHolder busy(*state_);
  // Far beyond the five seconds, so a new reading is due, but the lock is taken. The sense stays
  // on from the last reading instead of falling back to off.
  advance_ms(60'000);
  EXPECT_TRUE(channel_enabled(*state_, "konusma"));
}

}  // namespace
}  // namespace corvak::makine
