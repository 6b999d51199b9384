/*
 * Moves what was measured in memory into the catalogue tables and reads it back as the summary to
 * send. persist_usage_measurements takes the collected data out of memory with or without consent
 * but writes it only with consent; build_measurement_summary reads the tables without changing
 * them; mark_summary_sent removes what that summary carried. The event writes, the counter writes
 * and the marking each run in a savepoint of their own. The summary object links building and
 * marking, as it also holds the days and event keys that are not sent.
 */
#include "olcum/usage_store.h"

#include <charconv>
#include <limits>
#include <mutex>

#include "app/outcome_counts.h"
#include "app/panic_hook.h"
#include "db/savepoint.h"
#include "db/settings.h"
#include "karma/karma.h"
#include "makine/machine_clock.h"
#include "runtime/fill.h"
#include "runtime/usage_counts.h"
#include "search/search_measurement.h"

namespace corvak::olcum {
namespace {

constexpr std::int64_t kMaxStored = std::numeric_limits<std::int64_t>::max();

std::int64_t clamp_signed(std::uint64_t n) {
  return n > static_cast<std::uint64_t>(kMaxStored) ? kMaxStored : static_cast<std::int64_t>(n);
}

// Runs the writes inside the savepoint; a failure undoes them all.
std::expected<void, std::string> in_savepoint(db::Connection& db,
                                              const std::function<db::SqlResult<void>()>& writes) {
  if (auto opened = db::open_savepoint(db); !opened) return std::unexpected(opened.error().message);
  if (auto done = writes(); !done) {
    db::rollback_savepoint(db);
    return std::unexpected(done.error().message);
  }
  if (auto released = db::release_savepoint(db); !released)
    return std::unexpected(released.error().message);
  return {};
}

std::expected<void, std::string> persist_events(db::Connection& db, bool enabled) {
  std::expected<void, std::string> result;
  // The queue's lock stays held until the rows are written.
  app::with_pending_outcome_events([&](app::PendingOutcomeEvents& queue) {
    // Taken out before the consent check, so that without consent the events are dropped rather
    // than kept for later.
    app::PendingOutcomeEvents taken = std::exchange(queue, {});
    if (!enabled || taken.empty()) return;
    result = in_savepoint(db, [&]() -> db::SqlResult<void> {
      for (const auto& [key, json] : taken) {
        if (auto done = db.execute(
                "INSERT OR IGNORE INTO alfa_olay (anahtar, json) VALUES (?1, ?2)", key, json);
            !done)
          return done;
      }
      return db.execute(
          "DELETE FROM alfa_olay WHERE rowid NOT IN "
          "(SELECT rowid FROM alfa_olay ORDER BY rowid DESC LIMIT ?1)",
          static_cast<std::int64_t>(kStoredEventLimit));
    });
  });
  return result;
}

std::string milestone_bucket(std::int64_t elapsed) {
  if (elapsed < 600) return "lt10";
  if (elapsed < 3600) return "lt60";
  if (elapsed < 86400) return "lt1440";
  if (elapsed < 604800) return "lt10080";
  return "ge10080";
}

// Counts a milestone only when no setting under "alpha.huni." marks it yet. The key tells how long
// after the stored alpha.ilk_acilis time it was reached: 7200 seconds gives "lt1440".
void persist_milestones(db::Connection& db, bool enabled) {
  const std::vector<std::string> reached = take_usage_milestones();
  if (!enabled || reached.empty()) return;
  const std::int64_t now = std::max<std::int64_t>(app::measurement_readings().unix_seconds(), 0);
  // With no readable reference time this moment becomes the reference, so the milestones of this
  // pass fall in "lt10".
  std::int64_t reference = now;
  if (auto first = parse_signed_setting(db::read_setting(db, "alpha.ilk_acilis"))) {
    reference = *first;
  } else {
    (void)db::write_setting(db, "alpha.ilk_acilis", std::to_string(now));
  }
  std::vector<std::string> keys;
  for (const std::string& name : reached) {
    const std::string setting = "alpha.huni." + name;
    if (db::read_setting(db, setting)) continue;
    // A milestone that cannot be marked is not counted, since an unmarked one could be counted
    // twice.
    if (!db::write_setting(db, setting, std::to_string(now))) continue;
    keys.push_back(fill_in("huni.{}.{}", name, milestone_bucket(now - reference)));
  }
  for (const std::string& key : keys) add_usage_count(key, 1);
}

bool older_than(const std::optional<search::MeasureInstant>& at, std::int64_t seconds) {
  return at && std::chrono::duration_cast<std::chrono::seconds>(makine::mono_now() - *at).count() >
                   seconds;
}

void settle_pending_searches(bool enabled) {
  // The flags carry the result out of the timing lock, so the counters' mutex is not taken while
  // that lock is held.
  bool gave_up = false, untouched = false;
  if (auto timing = search::decision_timing().lock()) {
    if (older_than((*timing)->last_empty_search, 60)) {
      (*timing)->last_empty_search.reset();
      gave_up = true;
    }
    if (older_than((*timing)->last_search, 60)) {
      (*timing)->last_search.reset();
      untouched = true;
    }
  }
  if (!enabled) return;
  if (gave_up) add_usage_count("arama.bos_sonrasi.vazgecti", 1);
  if (untouched) add_usage_count("arama.dokunulmadi", 1);
}

std::expected<void, std::string> persist_counters(db::Connection& db, bool enabled,
                                                  std::int64_t day) {
  // Counting waits while the counts are written, so none is lost in between.
  std::lock_guard lock(usage_mutex());
  auto& records = search::usage_records_locked();
  // A pending search at least two seconds old is settled before the counters are taken, and reset
  // so that it is not counted again.
  if (records.pending_search && older_than(records.pending_search->at, 1)) {
    search::count_search_metrics(*records.pending_search);
    records.pending_search.reset();
  }
  const auto taken = take_usage_counts_locked();
  if (!enabled || taken.empty()) return {};
  return in_savepoint(db, [&]() -> db::SqlResult<void> {
    for (const auto& [key, count] : taken) {
      // Adds to an existing row, so amounts from earlier passes that are not yet sent are kept.
      if (auto done =
              db.execute("INSERT INTO alfa_olcum (anahtar, deger) VALUES (?1, ?2) "
                         "ON CONFLICT(anahtar) DO UPDATE SET deger = deger + excluded.deger",
                         key, clamp_signed(count));
          !done)
        return done;
    }
    // Reached only when something was counted, so a pass without counts adds no day to those that
    // `gun` later numbers.
    return db.execute("INSERT OR IGNORE INTO alfa_olcum_gun (gun) VALUES (?1)", day);
  });
}

// Calls `row` for the results in turn until it returns false, which ends the reading early but is
// not an error. A limit is bound to the first parameter, so only a statement with ?1 may be given
// one.
template <typename Row>
db::SqlResult<void> each_row(db::Connection& db, std::string_view sql, const Row& row,
                             std::optional<std::int64_t> limit = std::nullopt) {
  auto statement = db.prepare(sql);
  if (!statement) return std::unexpected(statement.error());
  if (limit) {
    if (auto bound = statement->bind(1, *limit); !bound) return bound;
  }
  for (;;) {
    auto more = statement->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) return {};
    if (!row(*statement)) return {};
  }
}

}  // namespace

std::string catalogue_size_class(std::int64_t live_files) {
  if (live_files < 100) return "0-99";
  if (live_files < 1000) return "100-999";
  if (live_files < 10000) return "1000-9999";
  return "10000+";
}

// Reads the digits as an unsigned magnitude and applies the sign afterwards, so that the full
// signed range fits. "+5" gives 5, while "5a", " 5" and "+-5" give nothing.
std::optional<std::int64_t> parse_signed_setting(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  std::string_view digits = *text;
  bool negative = false;
  if (digits.front() == '+' || digits.front() == '-') {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty() || digits.front() == '+' || digits.front() == '-') return std::nullopt;
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  // The negative side reaches one further than the positive: 9223372036854775808 is accepted only
  // with a minus sign.
  const auto limit = static_cast<std::uint64_t>(kMaxStored) + (negative ? 1 : 0);
  if (magnitude > limit) return std::nullopt;
  if (!negative) return static_cast<std::int64_t>(magnitude);
  return magnitude == limit ? std::numeric_limits<std::int64_t>::min()
                            : -static_cast<std::int64_t>(magnitude);
}

std::expected<void, std::string> persist_usage_measurements(db::Connection& db, bool enabled,
                                                            std::int64_t day) {
  // The order matters: milestones and pending searches add counters, which persist_counters then
  // takes in the same pass. When the events cannot be written, the later steps do not run and
  // their data stays in memory.
  if (auto events = persist_events(db, enabled); !events) return events;
  persist_milestones(db, enabled);
  settle_pending_searches(enabled);
  return persist_counters(db, enabled, day);
}

nlohmann::ordered_json summary_json(const MeasurementSummary& s) {
  nlohmann::ordered_json counters = nlohmann::ordered_json::object();
  for (const auto& [key, value] : s.sayaclar) counters[key] = value;
  nlohmann::ordered_json doc{{"kimlik", s.kimlik},   {"surum", s.surum}, {"donanim", s.donanim},
                             {"katalog", s.katalog}, {"gun", s.gun},     {"gonderim", s.gonderim},
                             {"sayaclar", counters}};
  if (!s.olaylar.empty()) doc["olaylar"] = s.olaylar;
  return doc;
}

std::expected<MeasurementSummary, std::string> build_measurement_summary(
    db::Connection& db, const std::string& hardware) {
  MeasurementSummary s;
  auto counters = each_row(
      db, "SELECT anahtar, deger FROM alfa_olcum ORDER BY anahtar", [&](db::Statement& row) {
        // Rows of another type, with an invalid key or without a positive value are passed over.
        // Reading stops at 1000 accepted counters; the rest stay stored, since marking subtracts
        // only from the keys listed here.
        if (row.column_type(0) != SQLITE_TEXT || row.column_type(1) != SQLITE_INTEGER) return true;
        std::string key = row.column_text(0);
        const std::int64_t value = row.column_int64(1);
        if (is_usage_key(key) && value > 0) s.sayaclar.emplace_back(std::move(key), value);
        return s.sayaclar.size() < kSummaryCounterLimit;
      });
  if (!counters) return std::unexpected(counters.error().message);
  auto days = each_row(db, "SELECT gun FROM alfa_olcum_gun ORDER BY gun", [&](db::Statement& row) {
    s.days.push_back(row.column_int64(0));
    return true;
  });
  if (!days) return std::unexpected(days.error().message);
  s.gun = static_cast<std::int64_t>(s.days.size());
  auto live = db.query_int64("SELECT COUNT(*) FROM files WHERE deleted_at IS NULL");
  if (!live) return std::unexpected(live.error().message);
  s.katalog = catalogue_size_class(*live);
  s.kimlik = db::read_setting(db, "alpha.measurement_id").value_or("");
  const std::string sent_at = db::read_setting(db, "alpha.measurement_sent_at").value_or("");
  // The value depends only on the measurement id and the last send time, so a repeated attempt
  // carries the same one until mark_summary_sent moves that time.
  s.gonderim = hex16(xxh64_of(s.kimlik + ":" + sent_at));
  auto events = each_row(
      db, "SELECT anahtar, json FROM alfa_olay ORDER BY rowid LIMIT ?1",
      [&](db::Statement& row) {
        auto parsed = nlohmann::ordered_json::parse(row.column_text(1), nullptr, false);
        if (!parsed.is_discarded()) {
          s.event_keys.push_back(row.column_text(0));
          s.olaylar.push_back(std::move(parsed));
        }
        return true;
      },
      static_cast<std::int64_t>(kSummaryEventLimit));
  if (!events) return std::unexpected(events.error().message);
  s.surum = std::string(app::kAppVersion);
  s.donanim = hardware;
  return s;
}

std::expected<void, std::string> mark_summary_sent(db::Connection& db,
                                                   const MeasurementSummary& sent,
                                                   std::int64_t now) {
  return in_savepoint(db, [&]() -> db::SqlResult<void> {
    for (const auto& [key, value] : sent.sayaclar) {
      // Subtracts instead of deleting, since the counter may have grown while the summary was on
      // its way: 10 sent from a stored 13 leaves 3.
      if (auto done =
              db.execute("UPDATE alfa_olcum SET deger = deger - ?2 WHERE anahtar = ?1", key, value);
          !done)
        return done;
    }
    if (auto done = db.execute("DELETE FROM alfa_olcum WHERE deger <= 0"); !done) return done;
    for (std::int64_t day : sent.days) {
      if (auto done = db.execute("DELETE FROM alfa_olcum_gun WHERE gun = ?1", day); !done)
        return done;
    }
    for (const std::string& key : sent.event_keys) {
      if (auto done = db.execute("DELETE FROM alfa_olay WHERE anahtar = ?1", key); !done)
        return done;
    }
    // Written in the same savepoint, so the send time does not advance without the removal of what
    // was sent.
    return db::write_setting(db, "alpha.measurement_sent_at", std::to_string(now));
  });
}

}  // namespace corvak::olcum

namespace corvak::olcum {

// The days go with the counters, because a later summary takes `gun` from the number of stored
// days.
db::SqlResult<void> clear_stored_counters(db::Connection& db) {
  return db.exec("DELETE FROM alfa_olcum; DELETE FROM alfa_olcum_gun;");
}

db::SqlResult<void> clear_stored_events(db::Connection& db) {
  return db.exec("DELETE FROM alfa_olay;");
}

}  // namespace corvak::olcum
