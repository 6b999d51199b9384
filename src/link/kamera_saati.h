#pragma once
// Camera clock offsets: seconds added to the capture times a camera wrote,
// stored per raw camera key with the time they were set, and applied to the
// camera's clips with a record of each clip's uncorrected time, so that a new
// offset starts from the uncorrected time and 0 restores it. A camera is a
// display name compared ASCII case-insensitively; it may have several keys.
// Every function works on a connection the caller holds; writers run inside
// the caller's savepoint.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/camera_clocks.h"
#include "db/sqlite.h"

namespace corvak::link {

inline constexpr std::string_view kClockOffsetPrefix = "plugin.link.saat.";
inline constexpr std::string_view kClockStampPrefix = "plugin.link.saat_an.";
inline constexpr std::string_view kClockRecordPrefix = "plugin.link.saat_kayit.";
// 20 years of 365 days.
inline constexpr std::int64_t kMaxClockOffset = 630'720'000;

// A trimmed decimal with an optional sign; nothing for any other text.
std::optional<std::int64_t> parse_clock_number(std::string_view text);

// 0 when absent or unreadable.
std::int64_t read_clock_offset(db::Connection& db, std::string_view key);
std::int64_t read_clock_stamp(db::Connection& db, std::string_view key);
// An offset of 0 deletes both settings of the key.
db::SqlResult<void> write_clock_offset(db::Connection& db, std::string_view key,
                                       std::int64_t offset, std::int64_t stamp);

// The raw keys of one camera: the clocked ones first, then those of the
// camera table and of unnamed clips; blank keys and repeats (ASCII case
// aside) dropped.
db::SqlResult<std::vector<std::string>> camera_keys_for_name(db::Connection& db,
                                                             std::string_view name);

struct ClockOffset {
  std::int64_t offset = 0;
  std::int64_t stamp = 0;
  bool operator==(const ClockOffset&) const = default;
};
// The offset set last among the keys; (0, 0) when none has one.
ClockOffset latest_clock_offset(db::Connection& db, const std::vector<std::string>& keys);

// The offset in force for the camera of a raw key.
db::SqlResult<std::int64_t> camera_clock_offset_by_key(db::Connection& db, std::string_view key);

// One clip's uncorrected time and the offset put on it.
struct ClockRecord {
  std::int64_t id = 0;
  std::int64_t base = 0;
  std::int64_t offset = 0;
  bool operator==(const ClockRecord&) const = default;
};
// Nothing unless the text is an array of integer triples.
std::optional<std::vector<ClockRecord>> read_clock_records(std::string_view text);
std::string clock_records_text(const std::vector<ClockRecord>& records);

// Brings every key of the camera to the offset set last and its clips'
// capture times to their uncorrected time plus that offset.
db::SqlResult<db::CameraClockApplied> apply_camera_clock(db::Connection& db,
                                                         const std::string& name);

class LinkCameraClock final : public db::CameraClock {
 public:
  db::SqlResult<db::CameraClockApplied> apply_camera_clock(db::Connection& db,
                                                           const std::string& camera) override;
  db::SqlResult<std::int64_t> camera_clock_offset_by_name(db::Connection& db,
                                                          const std::string& camera_raw) override;
};
// The one instance start-up installs.
LinkCameraClock& link_camera_clock();

}  // namespace corvak::link
