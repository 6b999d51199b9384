#pragma once
// Preferences and small pieces of state as key/value texts in the catalogue's
// `settings` table, so they travel with the catalogue. A missing row means
// the owner's default; nothing writes defaults. No function here opens a
// savepoint: inside a caller's unit they read and write within it.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"
#include "dil_kaydi/setting_reader.h"

namespace corvak::db {

// Never fails: a missing row, a failing statement or a value that is not
// text all read as none.
std::optional<std::string> read_setting(Connection& db, std::string_view key);
// Creates the row or replaces its value.
SqlResult<void> write_setting(Connection& db, std::string_view key, std::string_view value);
// Unlike read_setting, a failed read is an error, not an absent value.
SqlResult<std::optional<std::string>> load_setting(Connection& db, std::string_view key);
SqlResult<void> delete_setting(Connection& db, std::string_view key);
// Removes every key that starts with `prefix`, compared literally (no LIKE
// wildcards); answers how many went.
SqlResult<std::int64_t> delete_settings_with_prefix(Connection& db, std::string_view prefix);

inline constexpr std::string_view kLinkClockPrefix = "plugin.link.saat.";
// The camera key of a stored camera-clock offset: the key must start, byte for
// byte, with the prefix and one more character, and the value be a whole
// number other than 0.
std::optional<std::string> read_link_clock_setting(std::string_view key, std::string_view value);
// The camera keys with a stored clock offset, in key order.
SqlResult<std::vector<std::string>> settings_with_prefix(Connection& db);

// The language code reads settings through this.
class ConnectionSettingReader final : public SettingReader {
 public:
  explicit ConnectionSettingReader(Connection& db) : db_(db) {}
  std::optional<std::string> read_setting(std::string_view key) const override {
    return db::read_setting(db_, key);
  }

 private:
  Connection& db_;
};

// The window theme under "ui.tema".
enum class Tema { Koyu, Acik, Sistem };
std::string_view tema_word(Tema tema);
// "koyu", "acik" or "sistem"; a missing row or any other text gives "koyu".
std::string get_tema(Connection& db);
// Only the three words exactly; anything else fails with
// "bilinmeyen tema: {tema}" before the catalogue is touched. On success the
// caller applies the returned theme to the windows, after releasing its lock.
std::expected<Tema, std::string> set_tema(Connection& db, std::string_view tema);

}  // namespace corvak::db
