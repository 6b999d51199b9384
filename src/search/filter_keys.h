#pragma once
// Filter keys: short texts that each narrow the catalogue to the clips with
// one property ("vertical", "fps_slowmo", "cam:" + a camera ...). Each key
// becomes one SQL condition over `files f` that begins with "AND ", so every
// listing and count can append it after its own WHERE clause. Only fixed
// texts, parsed numbers and names with their apostrophes doubled reach the
// SQL text.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvak::search {

// Empty when the key is not a filter key or its value does not parse.
std::string filter_clause_sql(std::string_view key);
// As filter_clause_sql, but an unrecognised non-blank key logs a warning and
// matches nothing ("AND 0=1"); a blank key gives the empty condition.
std::string filter_clause_or_nothing(std::string_view key);

// The 67 keys the facet counts count, in their order.
std::span<const std::string_view> counted_filter_keys();

// The decision-state scope over an id column and a state column; no leading
// "AND". For "maybe" and "reject" the caller binds the keyword as `parameter`.
std::string state_filter_clause(std::string_view keyword, std::string_view id_column,
                                std::string_view state_column, std::string_view parameter);

// The chip group a key shares with its alternatives (kamera, sure,
// cozunurluk ...); none for keys that stand alone.
std::optional<std::string_view> filter_group(std::string_view key);

// The FTS5 query of the spoken retake phrases, apostrophes doubled.
const std::string& retake_phrase_query();

// A clip that is in no collection or shot-list slot, was never delivered and
// is not rejected (the inbox), as a condition over f.
std::string inbox_condition();

// The day of a capture in the clip's own zone: the argument list of
// strftime that follows its format.
inline constexpr std::string_view kCaptureDayArguments =
    "COALESCE(f.captured_at, f.mtime), 'unixepoch', CASE WHEN f.cekim_saat_dilimi IS NULL THEN "
    "'localtime' ELSE printf('%+d seconds', f.cekim_saat_dilimi) END";

// "AND strftime('%Y-%m-%d', ...) = '<day>'" with apostrophes and NUL bytes
// taken out of the day, so it cannot leave its literal.
std::string capture_day_condition(std::string_view day);

}  // namespace corvak::search
