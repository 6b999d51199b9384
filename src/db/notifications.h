#pragma once
// In-app notices kept in the catalogue (`bildirimler`), and which source and
// signature each stands for (`bildirim_kaynaklari`), so that a condition that
// was shown, or cleared by the user, is not announced again. At most the 500
// newest notices and the 2000 newest orphaned pairs stay.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/sqlite.h"

namespace corvak::db {

inline constexpr std::int64_t kNotificationsKept = 500;
inline constexpr std::int64_t kOrphanPairsKept = 2000;

struct NotificationInput {
  std::string seviye;
  std::string anahtar;
  std::optional<std::string> veri;  // JSON values already serialised
  std::optional<std::string> eylem;
  std::optional<std::string> kaynak;
  std::optional<std::string> imza;
  bool yeni_olay = false;   // a new event: insert even for a known pair
  bool tekrar_say = false;  // count repeats of a known pair; never merge a new one
};

struct NotificationOutcome {
  std::optional<std::int64_t> id;  // the notice that now stands for the call
  bool yeni = false;               // a row was inserted
  bool operator==(const NotificationOutcome&) const = default;
};

struct NotificationRow {
  std::int64_t id = 0;
  std::int64_t an = 0;
  std::string seviye;
  std::string anahtar;
  std::optional<std::string> veri;
  std::optional<std::string> eylem;
  std::int64_t okundu = 0;
  std::int64_t tekrar = 1;
  bool operator==(const NotificationRow&) const = default;
};

SqlResult<NotificationOutcome> record_notification(Connection& db, const NotificationInput& input);

// The body of the command `notify`, for a caller that holds the connection's
// lock: a state notice (durum) rewrites its source's newest notice in place.
SqlResult<NotificationOutcome> upsert_source_notification(Connection& db,
                                                          const NotificationInput& input,
                                                          bool durum);

// Newest first.
SqlResult<std::vector<NotificationRow>> notifications(Connection& db);
// No list: every unread notice. Gives how many changed from unread to read.
SqlResult<std::int64_t> notifications_mark_read(
    Connection& db, const std::optional<std::vector<std::int64_t>>& ids);
// Gives how many notices were deleted; their pairs stay as orphans.
SqlResult<std::int64_t> notifications_clear(Connection& db);

// {"id","an","seviye","anahtar","veri","eylem","okundu","tekrar"}
nlohmann::ordered_json to_json(const NotificationRow& row);
// {"id": integer or null, "yeni": bool}
nlohmann::ordered_json to_json(const NotificationOutcome& outcome);

}  // namespace corvak::db
