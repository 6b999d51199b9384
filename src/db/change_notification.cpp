/*
 * Carries two kinds of change news out of the catalogue. For tables, the row hook collects names
 * in a set owned by one connection's hooks, the commit hook moves them into the notifier's waiting
 * set, and a detached thread passes them to the listener in batches; a rollback empties the first
 * set. For files, writers append ids to a process-wide log under a rising generation number, and a
 * reader asks for what came after the generation it last saw. When the log can't answer in full,
 * the reader gets no list and must rebuild.
 */
#include "db/change_notification.h"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <thread>
#include <utility>

#include "runtime/guarded.h"

namespace corvak::db {

// The prefixes also cover derived names, so "search_fts_data" is unlisted, and "embeddings" counts
// anywhere in the name. The names in the array must match whole: "settings" is unlisted,
// "settings_old" is not.
bool is_unlisted_table(std::string_view table) {
  static constexpr std::array<std::string_view, 7> kExact = {
      "settings",      "yazi_cozumu",   "ham_desifre",    "gorsel_cozumu",
      "yuz_olcumleri", "arama_gercegi", "yenileme_istegi"};
  return table.starts_with("sqlite_") || table.starts_with("search_fts") ||
         table.find("embeddings") != std::string_view::npos || table.starts_with("bildirim") ||
         std::ranges::find(kExact, table) != kExact.end();
}

// ---- the notifier ----

struct TableChangeNotifier::State {
  TableChangeListener listener;
  std::chrono::milliseconds gather_delay;
  std::chrono::milliseconds quiet_period;
  NotifierSleep sleep;
  // The names and the flag share one lock, because whether a new thread is needed depends on both
  // at the same moment.
  struct Waiting {
    std::set<std::string> tables;
    bool running = false;
  };
  Guarded<Waiting> waiting;
};

namespace {

// The reference binds to the shared pointer that std::thread copied for itself, so the state lives
// until this function returns.
void run_change_notifier(const std::shared_ptr<TableChangeNotifier::State>& state) {
  // The kernel keeps 15 bytes of a thread name; this one fits whole.
  pthread_setname_np(pthread_self(), "katalog-degisim");
  // With a gather delay of 300 ms and a quiet period of 2000 ms, a commit at 0 is delivered at
  // about 300. One at 500 waits out the quiet period and goes at about 2300, with no second gather
  // delay.
  state->sleep(state->gather_delay);  // the commits of one burst arrive together
  for (;;) {
    std::vector<std::string> tables;
    {
      auto waiting = state->waiting.lock();
      if (!waiting) return;  // a broken lock leaves "running" set: no more deliveries this run
      tables.assign((*waiting)->tables.begin(), (*waiting)->tables.end());
      (*waiting)->tables.clear();
    }
    // Called with the lock released, so commits can go on adding names while the listener works.
    // The listener runs on this thread and must not throw: an exception leaving a thread's
    // function ends the process.
    if (!tables.empty()) state->listener(tables);
    if (state->quiet_period.count() != 0) state->sleep(state->quiet_period);
    auto waiting = state->waiting.lock();
    if (!waiting) return;
    // Deciding to end and clearing "running" under one hold: a commit that
    // comes after sees "not running" and starts a new thread.
    if ((*waiting)->tables.empty()) {
      (*waiting)->running = false;
      return;
    }
  }
}

}  // namespace

TableChangeNotifier::TableChangeNotifier(TableChangeListener listener,
                                         std::chrono::milliseconds gather_delay,
                                         std::chrono::milliseconds quiet_period,
                                         NotifierSleep sleep)
    : state_(std::make_shared<State>()) {
  state_->listener = std::move(listener);
  state_->gather_delay = gather_delay;
  state_->quiet_period = quiet_period;
  state_->sleep =
      sleep ? std::move(sleep)
            : NotifierSleep([](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); });
}

// A running delivery thread keeps the state alive on its own.
TableChangeNotifier::~TableChangeNotifier() = default;

// Called from the commit hook, so it does no more than merge names and perhaps start a thread; the
// listener never runs on the committing thread.
void TableChangeNotifier::publish(const std::set<std::string>& tables) {
  if (tables.empty() || !state_->listener) return;
  {
    auto waiting = state_->waiting.lock();
    if (!waiting) return;
    (*waiting)->tables.insert(tables.begin(), tables.end());
    // The exchange sets the flag and reads its old value in one step under the lock, so of two
    // commits at once just one goes on to start a thread.
    if (std::exchange((*waiting)->running, true)) return;  // the running thread takes them
  }
  try {
    std::thread(run_change_notifier, state_).detach();
  } catch (const std::system_error&) {
    // Were the flag left set, later commits would wait for a thread that doesn't exist.
    if (auto waiting = state_->waiting.lock()) (*waiting)->running = false;
  }
}

namespace {

std::mutex registration_mutex;
std::shared_ptr<TableChangeNotifier> registered_notifier;

// Hands out a shared copy, so the registration lock is free again before anything is published.
std::shared_ptr<TableChangeNotifier> process_notifier() {
  std::lock_guard lock(registration_mutex);
  return registered_notifier;
}

// The notifier is looked up at each commit and not kept from installation, so hooks installed
// before a listener is registered still reach it afterwards.
void install_hooks_with(Connection& db,
                        std::function<std::shared_ptr<TableChangeNotifier>()> notifier_of) {
  // The pending set lives as long as this connection's hooks.
  auto pending = std::make_shared<Guarded<std::set<std::string, std::less<>>>>();
  auto hooks = std::make_unique<ConnectionHooks>();
  hooks->on_row_change = [pending](std::string_view database, std::string_view table) {
    // Connection-local scratch tables (the filter counts') are nobody else's
    // change; a page reloading on them would search again in a loop.
    if (database == "temp" || is_unlisted_table(table)) return;
    if (auto names = pending->lock()) {
      // Look first: the same few names come for every row of a bulk write.
      if (!(*names)->contains(table)) (*names)->emplace(table);
    }
  };
  hooks->on_commit = [pending, notifier_of = std::move(notifier_of)] {
    std::set<std::string> taken;
    // The set is emptied before the notifier is looked up, so names from this transaction can't
    // leak into the next one, even when there is no notifier to take them.
    if (auto names = pending->lock()) {
      taken.insert(std::make_move_iterator((*names)->begin()),
                   std::make_move_iterator((*names)->end()));
      (*names)->clear();
    } else {
      return;
    }
    if (taken.empty()) return;
    if (auto notifier = notifier_of()) notifier->publish(taken);
  };
  hooks->on_rollback = [pending] {
    if (auto names = pending->lock()) (*names)->clear();
  };
  db.set_hooks(std::move(hooks));
}

}  // namespace

bool register_change_listener(TableChangeListener listener, std::chrono::milliseconds gather_delay,
                              std::chrono::milliseconds quiet_period, NotifierSleep sleep) {
  std::lock_guard lock(registration_mutex);
  if (registered_notifier) return false;
  registered_notifier = std::make_shared<TableChangeNotifier>(std::move(listener), gather_delay,
                                                              quiet_period, std::move(sleep));
  return true;
}

void install_change_hooks(Connection& db) { install_hooks_with(db, process_notifier); }

void install_change_hooks(Connection& db, std::shared_ptr<TableChangeNotifier> notifier) {
  install_hooks_with(db, [notifier = std::move(notifier)] { return notifier; });
}

// ---- the changed-files log ----

namespace {

// Entries stand in rising generation order. The floor is the oldest seen generation that can still
// be answered: everything recorded after it is in the entries.
struct ChangedFilesLog {
  std::vector<std::pair<std::uint64_t, std::int64_t>> entries;
  std::uint64_t floor = 0;
};

std::atomic<std::uint64_t> change_generation{0};

Guarded<ChangedFilesLog>& changed_files_log() {
  static Guarded<ChangedFilesLog> log;
  return log;
}

}  // namespace

void record_changed_file_ids(const std::vector<std::int64_t>& ids) {
  if (ids.empty()) return;
  auto log = changed_files_log().lock();
  if (!log) {
    change_generation.fetch_add(1);  // readers then fall back to a full reload
    return;
  }
  // Raised while the log is held, so a reader holding the log finds the entries complete for the
  // generation it reads. fetch_add returns the old value, hence the + 1.
  const std::uint64_t g = change_generation.fetch_add(1) + 1;
  // With 4090 entries, 6 more ids just fit the capacity of 4096, while 7 empty the log. A single
  // list longer than the capacity does the same.
  if ((*log)->entries.size() + ids.size() <= kChangedFilesCapacity) {
    for (const std::int64_t id : ids) (*log)->entries.emplace_back(g, id);
  } else {
    (*log)->entries.clear();
    (*log)->floor = g;
  }
}

void clear_changed_file_log() {
  auto log = changed_files_log().lock();
  if (!log) {
    change_generation.fetch_add(1);
    return;
  }
  const std::uint64_t g = change_generation.fetch_add(1) + 1;
  (*log)->entries.clear();
  (*log)->floor = g;
}

std::uint64_t changed_files_generation() { return change_generation.load(); }

// Say the floor is 5 and the entries are (6, 12), (7, 12), (7, 3). Seen 5 gives generation 7 with
// ids 3 and 12; seen 4 lies below the floor and seen 9 is ahead of the counter, so both give
// nothing.
std::optional<ChangedFiles> changed_file_ids_since(std::uint64_t seen) {
  // A reader that is up to date is answered without taking the lock.
  if (seen == change_generation.load()) return ChangedFiles{seen, {}};
  auto log = changed_files_log().lock();
  if (!log) return std::nullopt;
  // Read again under the lock, since a writer may have come in after the first look.
  const std::uint64_t current = change_generation.load();
  if (current < seen || seen < (*log)->floor) return std::nullopt;
  ChangedFiles answer{current, {}};
  for (const auto& [generation, id] : (*log)->entries) {
    if (generation > seen) answer.ids.push_back(id);
  }
  std::ranges::sort(answer.ids);
  answer.ids.erase(std::ranges::unique(answer.ids).begin(), answer.ids.end());
  return answer;
}

}  // namespace corvak::db
