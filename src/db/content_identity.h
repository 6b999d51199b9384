#pragma once
// The content identity `content_id` (XXH64 over the size and the first and
// last mebibyte), and the re-check of a catalogued file whose modification
// time changed: the same content only moves the time; other content clears
// everything derived from the old one.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "db/connection_access.h"
#include "db/sqlite.h"

namespace corvak::db {

inline constexpr std::uint64_t kContentWindowBytes = 1048576;

// None for an empty, missing, unreadable, cloud-only or short file.
std::optional<std::string> compute_content_id(const std::filesystem::path& path, std::int64_t size);

struct ContentRecheck {
  enum class Kind {
    NoRow,      // no row holds the path
    Unchanged,  // size and time equal the row's
    TimeOnly,   // same content: only the row's mtime was updated
    Reset,      // other content: what was derived from the old one is gone
    SetAside,   // other content under a removed row: the row was set aside
    // The file could not be read to compare: nothing is known to have changed,
    // so the row and the user's work on it stay as they are.
    Unreadable,
  };
  Kind kind = Kind::NoRow;
  std::int64_t file_id = 0;  // for Reset and Unreadable
  bool operator==(const ContentRecheck&) const = default;
};

// Gives the file's current identity: a value computed earlier, or one
// computed when asked. An empty source computes it on demand.
using ContentIdSource = std::function<std::optional<std::string>()>;

// The re-check under a lock the caller holds.
SqlResult<ContentRecheck> reset_derived_data(Connection& db, const std::filesystem::path& path,
                                             std::int64_t size, std::int64_t mtime,
                                             const ContentIdSource& source = {});

// The re-check for a caller that holds no lock: the file is hashed between
// two holds of the lock, never under it.
std::expected<ContentRecheck, std::string> recheck_changed_file_content(
    const ConnectionAccess& access, const std::filesystem::path& path, std::int64_t size,
    std::int64_t mtime);

SqlResult<void> delete_sense_rows(Connection& db, std::int64_t file_id);

}  // namespace corvak::db
