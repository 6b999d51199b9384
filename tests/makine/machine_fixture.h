#pragma once
// A fresh machine for each test: empty tables, cleared pause bits, a wall
// clock and a monotonic clock moved by hand, an application whose events are
// recorded, and a catalogue in memory.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "db/migration.h"
#include "db/settings.h"
#include "db/sqlite.h"
#include "makine/channel_state.h"
#include "makine/gates.h"
#include "makine/job_table.h"
#include "makine/machine_clock.h"
#include "makine/pause_bits.h"
#include "makine/progress.h"
#include "makine/snapshot.h"
#include "platform/manual_clock.h"
#include "support/temp_home.h"

namespace corvak::makine::testing {

struct RecordedEvent {
  std::string name;
  nlohmann::json payload;
};

class MachineTest : public corvak::testing::HomeTest {
 protected:
  void SetUp() override {
    disable_pulse_for_tests();
    wall_ = std::make_shared<std::atomic<std::uint64_t>>(1'700'000'000'000ULL);
    auto wall = wall_;
    set_wall_clock([wall] { return wall->load(); });
    mono_ = std::make_shared<ManualClock>();
    set_mono_clock(mono_);
    reset_job_table();
    reset_pause_bits();
    reset_progress_routing();
    reset_snapshot_state();
    reset_channel_states();
    reset_gates();
    if (auto r = published_machine_record().lock()) **r = PublishedMachineRecord{};
    if (auto m = memory_record().lock()) **m = MemoryRecord{};

    auto events = events_;
    auto mutex = mutex_;
    app_ = std::make_shared<app::App>(
        [events, mutex](const std::string& name, const nlohmann::json& payload) {
          std::lock_guard l(*mutex);
          events->push_back({name, payload});
        });
    auto db = db::Connection::open_in_memory();
    ASSERT_TRUE(db.has_value());
    ASSERT_TRUE(db::migrate_catalogue(*db, db::PreMigrationBackup::NotWanted).has_value());
    auto [tx, rx] = app::IncomingMediaChannel::make();
    // The sense plugins switched on, as for a user who has their models:
    // without a row they follow the model files, which these tests lack.
    for (const char* plugin : {"speech", "visual", "text"})
      ASSERT_TRUE(db::write_setting(*db, std::string("plugin.") + plugin + ".enabled", "1"));
    state_ = std::make_shared<app::AppState>(std::move(tx), "/nonexistent/thumbs", std::move(*db));
    app_->manage(state_);
    store_machine_app(app_);
  }
  void TearDown() override { reset_clocks(); }

  void advance_ms(std::uint64_t ms) {
    *wall_ += ms;
    mono_->advance(std::chrono::milliseconds(ms));
  }
  std::uint64_t now_ms() const { return wall_->load(); }

  std::vector<RecordedEvent> events(const std::string& name) const {
    std::lock_guard l(*mutex_);
    std::vector<RecordedEvent> out;
    for (const auto& e : *events_) {
      if (e.name == name) out.push_back(e);
    }
    return out;
  }

  // Runs `fn` on the open catalogue.
  template <class F>
  auto with_db(F fn) {
    auto db = state_->catalogue.lock();
    EXPECT_TRUE(db.has_value());
    return fn(**db);
  }

  std::shared_ptr<std::atomic<std::uint64_t>> wall_;
  std::shared_ptr<ManualClock> mono_;
  std::shared_ptr<std::vector<RecordedEvent>> events_ =
      std::make_shared<std::vector<RecordedEvent>>();
  std::shared_ptr<std::mutex> mutex_ = std::make_shared<std::mutex>();
  std::shared_ptr<app::App> app_;
  std::shared_ptr<app::AppState> state_;
};

// Registers a transfer-kind row and lets it run (not queued).
inline std::uint64_t start_transfer(JobKind kind, std::string title, std::uint64_t now,
                                    bool running = true) {
  auto state = machine_state().lock();
  const auto id = register_job(**state, kind, std::move(title), now);
  if (running)
    (*state)->running_transfer = id;
  else
    (*state)->jobs.back().queued = true;
  return id;
}

inline JobRow* find_row(MachineState& st, JobKind kind) {
  for (auto& r : st.jobs) {
    if (r.tur == kind) return &r;
  }
  return nullptr;
}

}  // namespace corvak::makine::testing
