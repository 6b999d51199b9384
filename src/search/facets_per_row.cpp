/*
 * Counts a list of filter keys over the clips of a context while stepping one statement once. Each
 * key gets either a C++ test over the values of a Row or a 0/1 column of the statement; the active
 * keys become further columns, gathered per clip into a bit mask that says which keys the clip may
 * be counted for. The C++ tests restate the SQL that filter_clause_sql gives for the same keys, so
 * the two must change together. Hour and speech tests depend on expressions cut out of those
 * clauses, and step aside when the clauses have another shape. A value the tests cannot judge as
 * SQLite would ends the pass without counts.
 */
#include "search/facets_per_row.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <string>

#include "search/filter_keys.h"

namespace corvak::search {
namespace {

using namespace std::string_view_literals;

// The clip's own columns, in the statement's order: numbers, then texts,
// then whether the capture time is missing, the capture hour and the two
// speech moment tests.
enum NumberColumn : int {
  // Each value is both the index in Row::number and the column index in the statement, so this
  // order and the start of kClipColumns must stay the same. A new number goes before
  // kNumberColumns.
  kWidth,
  kHeight,
  kFps,
  kDuration,
  kSharpness,
  kAudioDb,
  kDarkness,
  kPreviewable,
  kCatalogable,
  kLat,
  kLon,
  kNumberColumns
};
// Counts from 0 again: read_row adds kNumberColumns to reach the statement's column. That it is a
// type of its own is what lets Row's operator[] choose between numbers and texts.
enum TextColumn : int {
  kCodec,
  kPixFmt,
  kTransfer,
  kFileName,
  kCamera,
  kCatalogReason,
  kNote,
  kTitle,
  kTextColumns
};
// With 11 numbers and 8 texts this is column 19; the hour is 20, the speech tests are 21 and 22,
// and the first key column is 23. Adding an enum value moves them all together.
constexpr int kUntimedColumn = int{kNumberColumns} + int{kTextColumns};
constexpr int kHourColumn = kUntimedColumn + 1;
constexpr int kSpeechMomentColumn = kHourColumn + 1;
constexpr int kSpeechFoundColumn = kSpeechMomentColumn + 1;
constexpr int kFirstKeyColumn = kSpeechFoundColumn + 1;

// Ends in a comma because the hour expression, or NULL in its place, is put right behind it.
constexpr std::string_view kClipColumns =
    "f.width, f.height, f.fps, f.duration_ms, f.sharpness, f.audio_db, f.karanlik_oran, "
    "f.yetenek_onizleme, f.yetenek_katalog, f.lat, f.lon, f.codec, f.pix_fmt, f.color_transfer, "
    "f.file_name, f.camera_raw, f.yetenek_katalog_neden, f.note, f.title, f.captured_at IS NULL, ";

// A value of a number column as SQLite compares it: integers up to 2^53
// are exact as doubles, so every comparison below can use the double.
struct Number {
  // False for NULL. The comparison helpers test it first, so a missing value meets no limit, just
  // as a NULL comparison does not hold in SQL.
  bool present = false;
  // True only for a value stored as an integer; `integer` is then its exact value, and 0
  // otherwise.
  bool whole = false;
  std::int64_t integer = 0;
  double value = 0;
};

// One Row is refilled for each clip. The views in `text` point into memory of the statement and
// end with its next step, so nothing may keep them past the clip; the three strings are copies.
struct Row {
  std::array<Number, kNumberColumns> number;
  std::array<std::optional<std::string_view>, kTextColumns> text;
  // lower() lowers ASCII only, and LIKE ignores ASCII case only.
  std::string codec, pix_fmt, file_name;
  // Selected for every clip, unlike the hour and the speech tests, which hold placeholders unless
  // some key needs them.
  bool untimed = false;
  // Empty when the statement gives NULL, which must not be mistaken for hour 0.
  std::optional<std::int64_t> hour;
  bool speech_moment = false, speech_found = false;
  const Number& operator[](NumberColumn c) const { return number[c]; }
  const std::optional<std::string_view>& operator[](TextColumn c) const { return text[c]; }
};

// A negated helper is true for NULL. "unanalyzed" relies on that: !at_most(audio, -32) also takes
// clips without a measured level, as "IS NULL OR > -32.0" does.
bool below(const Number& n, double limit) { return n.present && n.value < limit; }
bool at_least(const Number& n, double limit) { return n.present && n.value >= limit; }
bool at_most(const Number& n, double limit) { return n.present && n.value <= limit; }
bool equals(const Number& n, double value) { return n.present && n.value == value; }
// The upper limit is left out, so neighbouring ranges share no value: 40 fps is in 40 to 90 and
// not in 26 to 40.
bool between(const Number& n, double from, double below_this) {
  return at_least(n, from) && below(n, below_this);
}

// Both present.
int compare(const Number& a, const Number& b) {
  // Two integers are compared as integers; a mixed pair, such as 1920 and 1080.5, is compared by
  // its doubles.
  if (a.whole && b.whole) return a.integer < b.integer ? -1 : a.integer > b.integer ? 1 : 0;
  return a.value < b.value ? -1 : a.value > b.value ? 1 : 0;
}
bool dims(const Row& r) { return r[kWidth].present && r[kHeight].present; }

// trim() takes spaces only.
bool has_words(const std::optional<std::string_view>& text) {
  return text && text->find_first_not_of(' ') != std::string_view::npos;
}
// Compares exactly. Codecs are passed in as their lowercase copy, while colour transfers are
// passed as stored, because their clause has no lower().
bool is_one_of(std::string_view text, std::span<const std::string_view> values) {
  return std::ranges::find(values, text) != values.end();
}
bool ends_with_one_of(std::string_view text, std::span<const std::string_view> suffixes) {
  return std::ranges::any_of(suffixes, [&](std::string_view s) { return text.ends_with(s); });
}

// A resolution tier as the filter keys state it: neither side reaches the
// step above n and one of them reaches step n.
constexpr std::array kLongSteps = {1200, 1800, 2400, 3400, 7000};
constexpr std::array kShortSteps = {700, 1000, 1500, 2100, 4000};
// Tier 0 has no lower step and tier 5 no upper one. For 2560 x 1080 the long side reaches 2400 but
// not 3400 and the short side stays below 2100, so it is tier 3, although 1080 alone would only
// give tier 2.
bool sides_at_tier(const Number& l, const Number& s, std::size_t n) {
  if (n < 5 && !(below(l, kLongSteps[n]) && below(s, kShortSteps[n]))) return false;
  if (n > 0 && !(at_least(l, kLongSteps[n - 1]) || at_least(s, kShortSteps[n - 1]))) return false;
  return true;
}
// The tier is a template argument so that tier<4> is a plain function that fits RowTest. The
// longer side goes first, which puts 1080 x 1920 in the same tier as 1920 x 1080.
template <std::size_t N>
bool tier(const Row& r) {
  if (!dims(r)) return false;
  return compare(r[kWidth], r[kHeight]) >= 0 ? sides_at_tier(r[kWidth], r[kHeight], N)
                                             : sides_at_tier(r[kHeight], r[kWidth], N);
}

// These lists are the IN lists and LIKE endings of the clauses. Entries compared with a lowercase
// copy must be lowercase themselves or they match nothing.
constexpr std::array<std::string_view, 3> kH264 = {"h264", "avc1", "avc"};
constexpr std::array<std::string_view, 4> kHevc = {"hevc", "h265", "hvc1", "hev1"};
constexpr std::array<std::string_view, 2> kHdr = {"arib-std-b67", "smpte2084"};
constexpr std::array<std::string_view, 3> kLog = {"apple-log", "s-log3", "s-log3-sgamut3"};
constexpr std::array<std::string_view, 2> kMp4 = {".mp4", ".m4v"};
constexpr std::array<std::string_view, 2> kRaw = {".braw", ".r3d"};
// Holds every extension that has a format key. One that is added to such a key but not here would
// be counted under "bicim_diger" too.
constexpr std::array<std::string_view, 7> kKnownFormats = {".mp4",  ".m4v",  ".mov", ".mxf",
                                                           ".insv", ".braw", ".r3d"};

bool prores(const Row& r) { return r[kCodec] && r.codec.starts_with("prores"); }
// Only both coordinates at 0 mean no place; latitude 0 with longitude 30 is still a place.
bool placed(const Row& r) {
  return r[kLat].present && r[kLon].present && !(equals(r[kLat], 0) && equals(r[kLon], 0));
}
// Both ends count, as with BETWEEN. A missing hour gives false, so "night_shot", which negates
// this, has to ask for r.hour itself or untimed clips would become night shots.
bool hour_between(const Row& r, std::int64_t from, std::int64_t to) {
  return r.hour && *r.hour >= from && *r.hour <= to;
}

using RowTest = bool (*)(const Row&);
// The two flags mark tests that read columns filled only on request. Without the flag a test would
// see an empty hour or two false speech values for every clip.
struct OwnColumnKey {
  std::string_view key;
  RowTest test;
  bool by_hour = false, by_speech = false;
};

// The keys decided from the clip's own columns; every other counted key is
// a column of the statement.
const std::array<OwnColumnKey, 51>& own_column_keys() {
  // A test must agree with its clause for NULL and empty text too, since the same key may be
  // counted by SQL instead. Hence the checks of the optional: the lowercase copies are empty both
  // for NULL and for ''. A clip with a NULL file name is not "bicim_diger", because NOT LIKE on
  // NULL does not hold. The array size has to follow the number of entries.
  static const std::array<OwnColumnKey, 51> keys = {{
      {"vertical", [](const Row& r) { return dims(r) && compare(r[kHeight], r[kWidth]) > 0; }},
      {"horizontal", [](const Row& r) { return dims(r) && compare(r[kWidth], r[kHeight]) > 0; }},
      {"square", [](const Row& r) { return dims(r) && compare(r[kWidth], r[kHeight]) == 0; }},
      {"noted", [](const Row& r) { return has_words(r[kNote]); }},
      {"titled", [](const Row& r) { return has_words(r[kTitle]); }},
      {"blurry", [](const Row& r) { return below(r[kSharpness], 50); }},
      {"broken",
       [](const Row& r) {
         // An absent reason compares unequal to the literal, so the first half needs both the 0
         // and the reason. The second half takes clips with no catalogue verdict, duration or
         // width at all.
         return (equals(r[kCatalogable], 0) && r[kCatalogReason] == "dosya_bozuk") ||
                (!r[kCatalogable].present && !r[kDuration].present && !r[kWidth].present);
       }},
      {"onizlenemiyor", [](const Row& r) { return equals(r[kPreviewable], 0); }},
      {"karanlik", [](const Row& r) { return at_least(r[kDarkness], 0.6); }},
      {"short", [](const Row& r) { return below(r[kDuration], 2000); }},
      {"nocamera", [](const Row& r) { return !r[kCamera] || r[kCamera]->empty(); }},
      {"no_audio", [](const Row& r) { return at_most(r[kAudioDb], -98.0); }},
      {"res_8k", tier<5>},
      {"uhd", tier<4>},
      {"res_2k", tier<3>},
      {"fhd", tier<2>},
      {"res_hd", tier<1>},
      {"lowres", tier<0>},
      {"fps_cine", [](const Row& r) { return below(r[kFps], 26); }},
      {"fps_standard", [](const Row& r) { return between(r[kFps], 26, 40); }},
      {"fps_smooth", [](const Row& r) { return between(r[kFps], 40, 90); }},
      {"fps_slowmo", [](const Row& r) { return at_least(r[kFps], 90); }},
      {"codec_h264", [](const Row& r) { return r[kCodec] && is_one_of(r.codec, kH264); }},
      {"codec_hevc", [](const Row& r) { return r[kCodec] && is_one_of(r.codec, kHevc); }},
      {"codec_prores", prores},
      {"codec_other",
       [](const Row& r) {
         // An empty codec is no codec here, so such a clip is in none of the four codec keys.
         return r[kCodec] && !r[kCodec]->empty() && !is_one_of(r.codec, kH264) &&
                !is_one_of(r.codec, kHevc) && !prores(r);
       }},
      {"bit10",
       [](const Row& r) {
         // "p010" and "p016" are listed besides "p10" and "p16" because neither contains the
         // shorter text. LIKE ignores ASCII case, so the lowercase copy is searched.
         return r[kPixFmt] &&
                std::ranges::any_of(
                    std::array{"p10"sv, "p12"sv, "p14"sv, "p16"sv, "p010"sv, "p016"sv},
                    [&](std::string_view part) {
                      return r.pix_fmt.find(part) != std::string::npos;
                    });
       }},
      {"hdr", [](const Row& r) { return r[kTransfer] && is_one_of(*r[kTransfer], kHdr); }},
      {"log", [](const Row& r) { return r[kTransfer] && is_one_of(*r[kTransfer], kLog); }},
      {"sdr",
       [](const Row& r) {
         return r[kTransfer] && !r[kTransfer]->empty() && !is_one_of(*r[kTransfer], kHdr) &&
                !is_one_of(*r[kTransfer], kLog);
       }},
      {"mp4", [](const Row& r) { return r[kFileName] && ends_with_one_of(r.file_name, kMp4); }},
      {"mov", [](const Row& r) { return r[kFileName] && r.file_name.ends_with(".mov"); }},
      {"mxf", [](const Row& r) { return r[kFileName] && r.file_name.ends_with(".mxf"); }},
      {"insv", [](const Row& r) { return r[kFileName] && r.file_name.ends_with(".insv"); }},
      {"raw_format",
       [](const Row& r) { return r[kFileName] && ends_with_one_of(r.file_name, kRaw); }},
      {"bicim_diger",
       [](const Row& r) { return r[kFileName] && !ends_with_one_of(r.file_name, kKnownFormats); }},
      {"dur_broll", [](const Row& r) { return between(r[kDuration], 2000, 15000); }},
      {"dur_scene", [](const Row& r) { return between(r[kDuration], 15000, 60000); }},
      {"dur_take", [](const Row& r) { return between(r[kDuration], 60000, 120000); }},
      {"long", [](const Row& r) { return at_least(r[kDuration], 120000); }},
      {"zamansiz", [](const Row& r) { return r.untimed; }},
      {"konumlu", placed},
      {"konumsuz", [](const Row& r) { return !placed(r); }},
      {"morning", [](const Row& r) { return hour_between(r, 6, 11); }, true},
      {"noon", [](const Row& r) { return hour_between(r, 12, 16); }, true},
      {"evening", [](const Row& r) { return hour_between(r, 17, 20); }, true},
      {"night_shot", [](const Row& r) { return r.hour && !hour_between(r, 6, 20); }, true},
      {"voiced", [](const Row& r) { return r.speech_found; }, false, true},
      {"silent", [](const Row& r) { return r.speech_moment && !r.speech_found; }, false, true},
      {"analyzed", [](const Row& r) { return r.speech_moment || at_most(r[kAudioDb], -32.0); },
       false, true},
      {"unanalyzed", [](const Row& r) { return !r.speech_moment && !at_most(r[kAudioDb], -32.0); },
       false, true},
  }};
  return keys;
}

// The capture hour the hour keys compare, taken from their own clauses; none
// when they are not all comparisons of one expression, and then they are
// columns of the statement like the other keys.
const std::optional<std::string>& capture_hour_sql() {
  // Worked out at the first call and kept, as the clauses compared here do not change while the
  // program runs.
  static const std::optional<std::string> hour = []() -> std::optional<std::string> {
    // The clause has the form "AND <hour> BETWEEN 6 AND 11"; cutting off both ends leaves the hour
    // expression.
    const std::string morning = filter_clause_sql("morning");
    constexpr std::string_view kStart = "AND ", kEnd = " BETWEEN 6 AND 11";
    if (!morning.starts_with(kStart) || !morning.ends_with(kEnd)) return std::nullopt;
    std::string hour = morning.substr(kStart.size(), morning.size() - kStart.size() - kEnd.size());
    // The other three are rebuilt around the same expression and must match to the character,
    // bounds included, because hour_between has those bounds written in. One difference sends all
    // four keys back to SQL.
    if (filter_clause_sql("noon") != "AND " + hour + " BETWEEN 12 AND 16" ||
        filter_clause_sql("evening") != "AND " + hour + " BETWEEN 17 AND 20" ||
        filter_clause_sql("night_shot") != "AND " + hour + " NOT BETWEEN 6 AND 20")
      return std::nullopt;
    return hour;
  }();
  return hour;
}

// Keys read from a column that another key or a shared part gives:
// "untagged" is the other side of "tagged", and the four speech keys are
// made of two moment tests. Each is taken from the keys' own clauses and
// used only while the clauses have exactly this shape.
struct SharedParts {
  // "tagged" → "untagged", "collected" → "uncollected".
  std::vector<std::pair<std::string_view, std::string_view>> opposites;
  // Any speech moment, and a moment with speech in it.
  std::optional<std::string> speech_moment, speech_found;
};

// The size check keeps start and end from sharing characters. "AND (x)" between "AND (" and ")"
// gives "x"; an empty end matches and leaves everything after the start.
std::optional<std::string> between_texts(const std::string& text, std::string_view start,
                                         std::string_view end) {
  if (text.size() < start.size() + end.size() || !text.starts_with(start) || !text.ends_with(end))
    return std::nullopt;
  return text.substr(start.size(), text.size() - start.size() - end.size());
}

const SharedParts& shared_parts() {
  static const SharedParts parts = [] {
    SharedParts p;
    // The plain clause is "AND (X)" and its opposite "AND NOT X" with the same X. Only then is the
    // opposite simply the other value of one column.
    for (const auto& [with, without] :
         {std::pair{"tagged"sv, "untagged"sv}, std::pair{"collected"sv, "uncollected"sv}}) {
      const auto inner = between_texts(filter_clause_sql(with), "AND (", ")");
      if (inner && filter_clause_sql(without) == "AND NOT " + *inner)
        p.opposites.emplace_back(with, without);
    }
    // "voiced" gives the found test F; with it known, "silent" as "AND (M AND NOT F)" gives the
    // moment test M.
    const auto found = between_texts(filter_clause_sql("voiced"), "AND ", "");
    const auto moment =
        found ? between_texts(filter_clause_sql("silent"), "AND (", " AND NOT " + *found + ")")
              : std::nullopt;
    // The remaining two clauses are compared whole, since their C++ tests repeat the -32.0 limit.
    // The two parts are set together or not at all, so testing one of them is enough elsewhere.
    if (moment &&
        filter_clause_sql("analyzed") ==
            "AND (" + *moment + " OR (f.audio_db IS NOT NULL AND f.audio_db <= -32.0))" &&
        filter_clause_sql("unanalyzed") ==
            "AND (NOT " + *moment + " AND (f.audio_db IS NULL OR f.audio_db > -32.0))") {
      p.speech_moment = moment;
      p.speech_found = found;
    }
    return p;
  }();
  return parts;
}

// Null means that the key needs a column of the statement: it is not in the table, or the shared
// expression its test reads could not be taken from the clauses.
RowTest own_column_test(std::string_view key) {
  for (const OwnColumnKey& k : own_column_keys()) {
    if (k.key != key) continue;
    if (k.by_hour && !capture_hour_sql()) return nullptr;
    if (k.by_speech && !shared_parts().speech_moment) return nullptr;
    return k.test;
  }
  return nullptr;
}

// Above this, neighbouring integers fall on the same double: 2^53 + 1 becomes 2^53, and a
// comparison could turn out differently from SQLite's.
constexpr std::int64_t kExactDoubles = std::int64_t{1} << 53;

// False for text and blobs, which SQLite orders by other rules than numbers, and for integers too
// large for an exact double.
bool read_number(sqlite3_stmt* stmt, int column, Number& out) {
  switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_NULL:
      // Clears what the clip before left in the reused Row.
      out = {};
      return true;
    case SQLITE_INTEGER: {
      const std::int64_t v = sqlite3_column_int64(stmt, column);
      if (v > kExactDoubles || v < -kExactDoubles) return false;
      out = {true, true, v, static_cast<double>(v)};
      return true;
    }
    case SQLITE_FLOAT:
      out = {true, false, 0, sqlite3_column_double(stmt, column)};
      return true;
    default:
      return false;
  }
}

bool read_text(sqlite3_stmt* stmt, int column, std::optional<std::string_view>& out) {
  // The type is asked for before the text is fetched, because fetching can convert the value and
  // leave the type undefined.
  const int type = sqlite3_column_type(stmt, column);
  if (type == SQLITE_NULL) {
    out.reset();
    return true;
  }
  if (type != SQLITE_TEXT) return false;
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
  // Asked after the text, so that it is the length of the UTF-8 form just fetched.
  const auto bytes = static_cast<std::size_t>(sqlite3_column_bytes(stmt, column));
  // LIKE stops at a NUL byte where the tests here would not.
  if (bytes > 0 && std::memchr(text, '\0', bytes) != nullptr) return false;
  out = std::string_view(text, bytes);
  return true;
}

// NULL leaves an empty string, which clears the copy of the clip before; the optional alone tells
// NULL from ''.
void ascii_lower(const std::optional<std::string_view>& text, std::string& out) {
  out.clear();
  if (!text) return;
  out.assign(*text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

// On false the Row is partly filled and must not be tested.
bool read_row(sqlite3_stmt* stmt, Row& row) {
  for (int c = 0; c < kNumberColumns; ++c)
    if (!read_number(stmt, c, row.number[c])) return false;
  for (int c = 0; c < kTextColumns; ++c)
    if (!read_text(stmt, kNumberColumns + c, row.text[c])) return false;
  ascii_lower(row[kCodec], row.codec);
  ascii_lower(row[kPixFmt], row.pix_fmt);
  ascii_lower(row[kFileName], row.file_name);
  row.untimed = sqlite3_column_int64(stmt, kUntimedColumn) != 0;
  // sqlite3_column_int64 gives 0 for NULL, which would pass for the hour after midnight.
  if (sqlite3_column_type(stmt, kHourColumn) == SQLITE_NULL)
    row.hour.reset();
  else
    row.hour = sqlite3_column_int64(stmt, kHourColumn);
  row.speech_moment = sqlite3_column_int64(stmt, kSpeechMomentColumn) != 0;
  row.speech_found = sqlite3_column_int64(stmt, kSpeechFoundColumn) != 0;
  return true;
}

// The leading 1 lets a clause start with its own AND and makes an empty clause true. CASE turns a
// NULL outcome into 0, so a clip with an unknown value is not counted.
std::string as_column(std::string_view clause) {
  return "CASE WHEN (1 " + std::string(clause) + ") THEN 1 ELSE 0 END";
}

}  // namespace

// Counts come back in the order of `keys`. That order also matters for the work done: an opposite
// such as "untagged" shares a column only when "tagged" stands before it.
db::SqlResult<std::optional<std::vector<std::int64_t>>> count_keys_per_row(
    db::Connection& db, const FacetContext& context, std::span<const std::string_view> keys) {
  using Counts = std::optional<std::vector<std::int64_t>>;
  const std::vector<std::string>& active = context.active_keys;
  // Each active key takes one bit of a 64-bit mask.
  if (active.size() > 64) return Counts{};
  // Per key: its own test, or its column (read the other way round for
  // the opposite of a key before it).
  std::vector<RowTest> tests(keys.size(), nullptr);
  // -1 stays for keys decided by a test; the others get an index before the statement runs.
  std::vector<int> columns(keys.size(), -1);
  std::vector<bool> negated(keys.size(), false);
  bool by_hour = false, by_speech = false;
  std::string key_columns;
  int next = kFirstKeyColumn;
  for (std::size_t k = 0; k < keys.size(); ++k) {
    tests[k] = own_column_test(keys[k]);
    if (tests[k] != nullptr) {
      // Cannot miss, because own_column_test found its answer in the same table.
      const auto own = std::ranges::find(own_column_keys(), keys[k], &OwnColumnKey::key);
      by_hour = by_hour || own->by_hour;
      by_speech = by_speech || own->by_speech;
      continue;
    }
    // Only keys already passed are searched, since the column to share must have its index by now.
    // When the counterpart is absent or comes later, the key gets a column below.
    for (const auto& [with, without] : shared_parts().opposites) {
      if (without != keys[k]) continue;
      const auto before = std::ranges::find(keys.first(k), with);
      if (before == keys.first(k).end()) continue;
      columns[k] = columns[static_cast<std::size_t>(before - keys.begin())];
      negated[k] = true;
    }
    if (columns[k] >= 0) continue;
    // The appended text and `next` have to advance together, or the later keys would read their
    // neighbours' columns.
    key_columns += ", " + as_column(filter_clause_sql(keys[k]));
    columns[k] = next++;
  }
  const SharedParts& parts = shared_parts();
  // Without an hour or speech key, constants stand in, which keeps the later column numbers fixed
  // and spares the work per clip. The optionals are read only when a test was accepted, and that
  // required them to be set.
  std::string sql = "SELECT " + std::string(kClipColumns) +
                    (by_hour ? *capture_hour_sql() : std::string("NULL")) + ", " +
                    (by_speech ? "CASE WHEN " + *parts.speech_moment + " THEN 1 ELSE 0 END, " +
                                     "CASE WHEN " + *parts.speech_found + " THEN 1 ELSE 0 END"
                               : std::string("0, 0")) +
                    key_columns;
  // The active keys' columns start where the key columns end.
  const int first_active = next;
  // These stay columns instead of going into WHERE because each counted key leaves out a different
  // part of them. An active key without a clause becomes "AND 0=1" and holds for no clip.
  for (const std::string& key : active) sql += ", " + as_column(filter_clause_or_nothing(key));
  sql += " FROM files f WHERE f.deleted_at IS NULL " + context.base_clause;

  // Which active keys each key's count must meet: all but its own group's.
  std::vector<std::uint64_t> needed(keys.size(), 0);
  // With "fhd" and "hdr" active, "uhd" needs only "hdr", since it shares a group with "fhd", while
  // "blurry" has no group and needs both.
  for (std::size_t k = 0; k < keys.size(); ++k) {
    const auto group = filter_group(keys[k]);
    for (std::size_t a = 0; a < active.size(); ++a)
      if (!group || filter_group(active[a]) != group) needed[k] |= std::uint64_t{1} << a;
  }

  auto stmt = db.prepare_kept(sql);
  if (!stmt) return std::unexpected(stmt.error());
  sqlite3_stmt* raw = stmt->handle();
  std::vector<std::int64_t> counts(keys.size(), 0);
  Row row;
  for (;;) {
    auto more = stmt->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    // Counts gathered so far are dropped, so a total over part of the clips is never returned.
    if (!read_row(raw, row)) return Counts{};
    std::uint64_t met = 0;
    for (std::size_t a = 0; a < active.size(); ++a)
      if (sqlite3_column_int64(raw, first_active + static_cast<int>(a)) != 0)
        met |= std::uint64_t{1} << a;
    for (std::size_t k = 0; k < keys.size(); ++k) {
      // Every needed bit must be set; a key that needs none takes every clip.
      if ((met & needed[k]) != needed[k]) continue;
      // Comparing with `negated` flips the shared column for an opposite: 0 for "tagged" counts as
      // true for "untagged".
      const bool holds = tests[k] != nullptr
                             ? tests[k](row)
                             : (sqlite3_column_int64(raw, columns[k]) != 0) != negated[k];
      if (holds) ++counts[k];
    }
  }
  return Counts{std::move(counts)};
}

}  // namespace corvak::search
