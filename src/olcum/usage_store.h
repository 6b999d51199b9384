#pragma once
// The store of the opt-in usage measurement: what was counted in memory is
// written to the catalogue tables alfa_olcum, alfa_olcum_gun and alfa_olay
// (or thrown away without the user's consent), and the summary that is sent
// to the measurement service is read back from them.
#include <cstdint>
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/sqlite.h"

namespace corvak::olcum {

inline constexpr std::size_t kStoredEventLimit = 500;
inline constexpr std::size_t kSummaryCounterLimit = 1000;
inline constexpr std::size_t kSummaryEventLimit = 50;

// The caller holds the catalogue lock. Each in-memory collection is taken out
// under its own lock; without consent what is taken is discarded.
std::expected<void, std::string> persist_usage_measurements(db::Connection& db, bool enabled,
                                                            std::int64_t day);

struct MeasurementSummary {
  std::string kimlik;
  std::string surum;
  std::string donanim;
  std::string katalog;
  std::int64_t gun = 0;
  std::string gonderim;
  std::vector<std::pair<std::string, std::int64_t>> sayaclar;  // ascending keys
  std::vector<nlohmann::ordered_json> olaylar;
  // Not sent: what a confirmed send removes.
  std::vector<std::int64_t> days;
  std::vector<std::string> event_keys;
};
// The document's members in order; `olaylar` left out when empty.
nlohmann::ordered_json summary_json(const MeasurementSummary& summary);

std::expected<MeasurementSummary, std::string> build_measurement_summary(
    db::Connection& db, const std::string& hardware);

// After a confirmed send: subtracts exactly what was sent, removes the sent
// days and events and moves alpha.measurement_sent_at to `now`, all or nothing.
std::expected<void, std::string> mark_summary_sent(db::Connection& db,
                                                   const MeasurementSummary& sent,
                                                   std::int64_t now);

// "0-99", "100-999", "1000-9999", "10000+".
std::string catalogue_size_class(std::int64_t live_files);
// A signed decimal with an optional sign; none for anything else.
std::optional<std::int64_t> parse_signed_setting(const std::optional<std::string>& text);

}  // namespace corvak::olcum

namespace corvak::olcum {

// When the user switches the measurement off: the stored counters and days
// go, and separately the queued events.
db::SqlResult<void> clear_stored_counters(db::Connection& db);
db::SqlResult<void> clear_stored_events(db::Connection& db);

}  // namespace corvak::olcum
