/*
 * Reads and writes texts in the settings table, with two uses built on top: the window theme and
 * the camera-clock offsets. Theme words pass through parse_tema on the way in and on the way out,
 * so set_tema writes only a known word and get_tema turns an unknown stored one into Koyu. Clock
 * offsets are first narrowed by prefix in SQL, then checked row by row in C++.
 */
#include "db/settings.h"

#include "db/concat.h"
#include "runtime/try.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

namespace corvak::db {

std::optional<std::string> read_setting(Connection& db, std::string_view key) {
  auto stmt = db.prepare("SELECT value FROM settings WHERE key = ?1");
  if (!stmt || !stmt->bind(1, key)) return std::nullopt;
  auto row = stmt->step();
  // The type is checked before the value is read, because column_text would turn a number into
  // text: a stored INTEGER 5 reads as none here, not as "5".
  if (!row || !*row || stmt->column_type(0) != SQLITE_TEXT) return std::nullopt;
  return stmt->column_text(0);
}

SqlResult<void> write_setting(Connection& db, std::string_view key, std::string_view value) {
  return db.execute(
      "INSERT INTO settings (key, value) VALUES (?1, ?2) "
      "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
      key, value);
}

SqlResult<std::optional<std::string>> load_setting(Connection& db, std::string_view key) {
  return db.query_optional_text("SELECT value FROM settings WHERE key = ?1", key);
}

SqlResult<void> delete_setting(Connection& db, std::string_view key) {
  return db.execute("DELETE FROM settings WHERE key = ?1", key);
}

SqlResult<std::int64_t> delete_settings_with_prefix(Connection& db, std::string_view prefix) {
  CORVAK_TRY(db.execute("DELETE FROM settings WHERE instr(key, ?1) = 1", prefix));
  // Must directly follow the DELETE: the count belongs to the connection, and the next write on it
  // replaces the number.
  return db.changes();
}

// With the key "plugin.link.saat.A1", the values "90", "+90" and "-90" all give "A1"; "0", "-0",
// "+", "+-5" and " 90" give none.
std::optional<std::string> read_link_clock_setting(std::string_view key, std::string_view value) {
  if (!key.starts_with(kLinkClockPrefix) || key.size() == kLinkClockPrefix.size()) {
    return std::nullopt;
  }
  // A whole number: an optional sign, then decimal digits only, within 64 bits.
  std::string_view digits = value;
  if (digits.starts_with('+') || digits.starts_with('-')) digits.remove_prefix(1);
  if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  // from_chars takes a leading "-" but not a "+".
  const std::string_view number = value.starts_with('-') ? value : digits;
  std::int64_t offset = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), offset);
  // A number beyond 64 bits sets ec although all its characters are digits. "-0" parses to 0 and
  // is refused with it.
  if (ec != std::errc{} || end != number.data() + number.size() || offset == 0) return std::nullopt;
  return std::string(key.substr(kLinkClockPrefix.size()));
}

SqlResult<std::vector<std::string>> settings_with_prefix(Connection& db) {
  // LIKE ignores the case of ASCII letters, so this only narrows the rows; read_link_clock_setting
  // compares the prefix byte for byte and drops the others.
  auto stmt = db.prepare("SELECT key, value FROM settings WHERE key LIKE ?1 || '%' ORDER BY key");
  if (!stmt) return std::unexpected(std::move(stmt).error());
  CORVAK_TRY(stmt->bind(1, kLinkClockPrefix));
  std::vector<std::string> cameras;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(std::move(row).error());
    if (!*row) return cameras;
    if (auto camera = read_link_clock_setting(stmt->column_text(0), stmt->column_text(1))) {
      cameras.push_back(std::move(*camera));
    }
  }
}

std::string_view tema_word(Tema tema) {
  switch (tema) {
    case Tema::Acik:
      return "acik";
    case Tema::Sistem:
      return "sistem";
    case Tema::Koyu:
      break;
  }
  return "koyu";
}

namespace {
// The reverse of tema_word, matching case exactly. A word added to one must be added to the other,
// or the stored theme reads back as Koyu.
std::optional<Tema> parse_tema(std::string_view word) {
  if (word == "koyu") return Tema::Koyu;
  if (word == "acik") return Tema::Acik;
  if (word == "sistem") return Tema::Sistem;
  return std::nullopt;
}
}  // namespace

std::string get_tema(Connection& db) {
  const auto stored = read_setting(db, "ui.tema");
  const auto tema = stored ? parse_tema(*stored) : std::nullopt;
  return std::string(tema_word(tema.value_or(Tema::Koyu)));
}

std::expected<Tema, std::string> set_tema(Connection& db, std::string_view tema) {
  const auto parsed = parse_tema(tema);
  if (!parsed) return std::unexpected(concat("bilinmeyen tema: ", tema));
  if (auto written = write_setting(db, "ui.tema", tema_word(*parsed)); !written) {
    return std::unexpected(written.error().message);
  }
  return *parsed;
}

}  // namespace corvak::db
