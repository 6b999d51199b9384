/*
 * Turns filter keys into SQL conditions on a row of `files` named f. filter_clause_sql looks a key
 * up in a fixed table first, then among two combined keys, then by prefix, where the rest of the
 * key is parsed or quoted into the text; an empty result means no condition was found.
 * filter_clause_or_nothing turns that into a condition no clip meets, and filter_group tells which
 * keys are alternatives of one another. The wording of the conditions matters beyond their
 * meaning: facets_per_row.cpp repeats many of them in C++ and compares some character by
 * character.
 */
#include "search/filter_keys.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <utility>

#include "db/library_sql.h"
#include "dil_kaydi/normalize.h"
#include "dil_kaydi/unicode.h"
#include "runtime/log.h"
#include "runtime/text.h"
#include "search/fts.h"
#include "sense/scene_sense.h"

namespace corvak::search {
namespace {

using namespace std::string_view_literals;

// For text inside a single-quoted SQL literal: it's becomes it''s. The surrounding quotes are left
// to the caller.
std::string doubled_apostrophes(std::string_view text) {
  std::string out;
  for (const char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out;
}

// The whole text has to be one number. Empty text, "12a", a leading space and a value outside 64
// bits all give none; a minus sign is accepted.
std::optional<std::int64_t> parse_int64(std::string_view text) {
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// A stored offset of 10800 becomes the modifier '+10800 seconds', and without one the machine's
// local time is used. The cast makes the text '07' the number 7. A missing capture time gives
// NULL, which meets neither BETWEEN nor NOT BETWEEN.
const std::string kHour =
    "CAST(strftime('%H', f.captured_at, 'unixepoch', CASE WHEN f.cekim_saat_dilimi IS NULL THEN "
    "'localtime' ELSE printf('%+d seconds', f.cekim_saat_dilimi) END) AS INTEGER)";

// Asks only whether such a moment exists, even one with no length or text; kSpeechFound asks for
// content. "silent" is the difference between the two.
const std::string kSpeechMoment =
    "EXISTS (SELECT 1 FROM moments sm WHERE sm.file_id = f.id AND sm.kind IN ('speech_activity', "
    "'transcript'))";
// A speech span must end after it starts, and a missing end counts as 0, so it does not pass for a
// start of 0 or later. A transcript must have text left after trimming spaces.
const std::string kSpeechFound =
    "EXISTS (SELECT 1 FROM moments sm WHERE sm.file_id = f.id AND ((sm.kind = 'speech_activity' "
    "AND COALESCE(sm.end_ms, 0) > sm.start_ms) OR (sm.kind = 'transcript' AND "
    "LENGTH(TRIM(COALESCE(sm.text, ''))) > 0)))";

// The sum of the spans of one kind of sound event of the file's trace; a
// trace whose events are not valid JSON counts as none.
std::string sound_event_total(std::string_view kind) {
  // Reads the row named s of the surrounding query. json_valid comes first because json_each fails
  // on malformed text and would stop the whole statement; a NULL also takes the '[]' branch.
  // COALESCE gives 0 when no event is of this kind. The kind goes into the literal as it is, so it
  // must be a fixed word without apostrophes.
  return "(SELECT COALESCE(SUM(json_extract(e.value, '$.son_ms') - json_extract(e.value, "
         "'$.bas_ms')), 0) FROM json_each(CASE WHEN json_valid(s.olaylar) THEN s.olaylar ELSE "
         "'[]' END) e WHERE json_extract(e.value, '$.tur') = '" +
         std::string(kind) + "')";
}

// The expression speaks of the measurement as y. A clip without a measurement of this version
// meets none of the three face keys, so those keys need not add up to all clips.
std::string face_measure(std::string_view expression) {
  return "EXISTS (SELECT 1 FROM yuz_olcumleri y WHERE y.file_id = f.id AND y.surum = '1' AND " +
         std::string(expression) + ")";
}

const std::string kDims = "f.width IS NOT NULL AND f.height IS NOT NULL";
// A clip's resolution tier (0 … 5) is the higher of its long side's and its
// short side's tier, each side on its own scale of steps.
constexpr int kLongSteps[] = {1200, 1800, 2400, 3400, 7000};
// Entry n pairs with entry n of the long steps; facets_per_row.cpp has the same two lists and must
// be changed with them.
constexpr int kShortSteps[] = {700, 1000, 1500, 2100, 4000};
// Tier n exactly, as plain comparisons of the long side `l` and the short
// side `s`: neither side reaches the step above n, and one of them reaches
// step n. Each key is tested for every clip of a count, so this avoids
// working out both sides' tiers in full.
std::string sides_at_tier(const std::string& l, const std::string& s, int n) {
  // For n = 2 the text is "l < 2400 AND s < 1500 AND (l >= 1800 OR s >= 1000)", which 1920 x 1080
  // meets. Tier 5 has no upper part and tier 0 no lower one.
  std::vector<std::string> parts;
  if (n < 5) {
    parts.push_back(l + " < " + std::to_string(kLongSteps[n]));
    parts.push_back(s + " < " + std::to_string(kShortSteps[n]));
  }
  // The OR needs its own parentheses because the parts are joined with AND, which binds tighter.
  if (n > 0) {
    parts.push_back("(" + l + " >= " + std::to_string(kLongSteps[n - 1]) + " OR " + s +
                    " >= " + std::to_string(kShortSteps[n - 1]) + ")");
  }
  std::string joined;
  for (const std::string& part : parts) joined += (joined.empty() ? "" : " AND ") + part;
  return joined;
}
// Which side is the long one is decided once. Only meaningful with both
// sides present (kDims comes first).
std::string tier(int n) {
  // A portrait clip takes the ELSE branch with its sides swapped, so turning a clip does not
  // change its tier.
  return kDims + " AND (CASE WHEN f.width >= f.height THEN " +
         sides_at_tier("f.width", "f.height", n) + " ELSE " +
         sides_at_tier("f.height", "f.width", n) + " END)";
}

// The parentheses let "konumsuz" put NOT in front of the whole. With a missing coordinate the IS
// NOT NULL makes this false rather than NULL, so the negation holds and the clip counts as
// unplaced.
const std::string kPlaced =
    "(f.lat IS NOT NULL AND f.lon IS NOT NULL AND NOT (f.lat = 0 AND f.lon = 0))";

// An empty file that already has one of the three decisions is left out. The outer parentheses
// allow it to be joined with OR in "temizlik".
std::string empty_file_condition() {
  return "(f.size = 0 AND " + db::state_sql("f") + " NOT IN ('reject', 'keep', 'maybe'))";
}

// `table` decides on the parentheses, and a condition with an OR at its top level needs them: for
// "mp4", "AND a OR b" would let every .m4v through whatever the other conditions say.
struct KeyCondition {
  std::string_view key;
  bool table;  // written "AND (" cond ")"
  std::string condition;
};

// The order is the order of the counts, and "tagged" and "collected" must stay before their
// opposites for the per-row count to share their columns.
std::vector<KeyCondition> build_counted_keys() {
  // The hour and speech entries and the tagged and collected pairs are matched as text by
  // facets_per_row.cpp; other wording or another `table` flag makes it ask SQL for each key
  // instead. The "windy" limit grows with the trace: a sure_ms of 60000 needs 12000 of wind, while
  // 10000 needs 3000, because a fifth of it would be only 2000.
  return {
      {"vertical", false, kDims + " AND f.height > f.width"},
      {"horizontal", false, kDims + " AND f.width > f.height"},
      {"square", false, kDims + " AND f.width = f.height"},
      {"voiced", false, kSpeechFound},
      {"silent", false, "(" + kSpeechMoment + " AND NOT " + kSpeechFound + ")"},
      {"noted", true, "f.note IS NOT NULL AND trim(f.note) <> ''"},
      {"titled", true, "f.title IS NOT NULL AND trim(f.title) <> ''"},
      {"tagged", true, "EXISTS (SELECT 1 FROM file_tags ft WHERE ft.file_id = f.id)"},
      {"has_scenes", true,
       "EXISTS (SELECT 1 FROM clips cl WHERE cl.file_id = f.id AND cl.is_whole_file = 0)"},
      {"collected", true, "EXISTS (SELECT 1 FROM collection_items ci WHERE ci.file_id = f.id)"},
      {"exported", true, "EXISTS (SELECT 1 FROM export_items ei WHERE ei.file_id = f.id)"},
      {"has_dupes", true,
       "(f.content_id IS NOT NULL AND (SELECT COUNT(*) FROM files f2 WHERE f2.content_id = "
       "f.content_id AND f2.deleted_at IS NULL) > 1)"},
      {"untagged", false, "NOT EXISTS (SELECT 1 FROM file_tags ft WHERE ft.file_id = f.id)"},
      {"uncollected", false,
       "NOT EXISTS (SELECT 1 FROM collection_items ci WHERE ci.file_id = f.id)"},
      {"blurry", false, "f.sharpness IS NOT NULL AND f.sharpness < 50"},
      {"clipped", false,
       "EXISTS (SELECT 1 FROM ses_izi s WHERE s.file_id = f.id AND " +
           sound_event_total("patlama") + " >= 250)"},
      {"windy", false,
       "EXISTS (SELECT 1 FROM ses_izi s WHERE s.file_id = f.id AND s.surum >= 2 AND " +
           sound_event_total("ruzgar") + " >= MAX(3000, s.sure_ms / 5))"},
      {"broken", false,
       "((f.yetenek_katalog = 0 AND f.yetenek_katalog_neden = 'dosya_bozuk') OR "
       "(f.yetenek_katalog IS NULL AND f.duration_ms IS NULL AND f.width IS NULL))"},
      {"onizlenemiyor", false, "f.yetenek_onizleme = 0"},
      {"karanlik", false, "f.karanlik_oran IS NOT NULL AND f.karanlik_oran >= 0.6"},
      {"sarsintili", false,
       "EXISTS (SELECT 1 FROM defolar df WHERE df.file_id = f.id AND df.tur = 'sarsinti' AND "
       "df.surum = '2')"},
      {"short", false, "f.duration_ms IS NOT NULL AND f.duration_ms < 2000"},
      {"nocamera", false, "(f.camera_raw IS NULL OR f.camera_raw = '')"},
      {"no_audio", false, "f.audio_db IS NOT NULL AND f.audio_db <= -98.0"},
      {"last_import", false, "f.parti_id = (SELECT MAX(p.id) FROM partiler p)"},
      {"extra_copy", false, db::clip_status_sql()},
      {"empty_file", false, empty_file_condition()},
      {"res_8k", true, tier(5)},
      {"uhd", true, tier(4)},
      {"res_2k", true, tier(3)},
      {"fhd", true, tier(2)},
      {"res_hd", true, tier(1)},
      {"lowres", true, tier(0)},
      {"fps_cine", true, "f.fps IS NOT NULL AND f.fps < 26"},
      {"fps_standard", true, "f.fps IS NOT NULL AND f.fps >= 26 AND f.fps < 40"},
      {"fps_smooth", true, "f.fps IS NOT NULL AND f.fps >= 40 AND f.fps < 90"},
      {"fps_slowmo", true, "f.fps IS NOT NULL AND f.fps >= 90"},
      {"codec_h264", true, "lower(f.codec) IN ('h264', 'avc1', 'avc')"},
      {"codec_hevc", true, "lower(f.codec) IN ('hevc', 'h265', 'hvc1', 'hev1')"},
      {"codec_prores", true, "lower(f.codec) LIKE 'prores%'"},
      {"codec_other", true,
       "f.codec IS NOT NULL AND f.codec <> '' AND lower(f.codec) NOT IN ('h264', 'avc1', 'avc', "
       "'hevc', 'h265', 'hvc1', 'hev1') AND lower(f.codec) NOT LIKE 'prores%'"},
      {"bit10", true,
       "f.pix_fmt IS NOT NULL AND (f.pix_fmt LIKE '%p10%' OR f.pix_fmt LIKE '%p12%' OR f.pix_fmt "
       "LIKE '%p14%' OR f.pix_fmt LIKE '%p16%' OR f.pix_fmt LIKE '%p010%' OR f.pix_fmt LIKE "
       "'%p016%')"},
      {"hdr", true, "f.color_transfer IN ('arib-std-b67', 'smpte2084')"},
      {"log", true, "f.color_transfer IN ('apple-log', 's-log3', 's-log3-sgamut3')"},
      {"sdr", true,
       "f.color_transfer IS NOT NULL AND f.color_transfer <> '' AND f.color_transfer NOT IN "
       "('arib-std-b67', 'smpte2084', 'apple-log', 's-log3', 's-log3-sgamut3')"},
      {"mp4", true, "lower(f.file_name) LIKE '%.mp4' OR lower(f.file_name) LIKE '%.m4v'"},
      {"mov", true, "lower(f.file_name) LIKE '%.mov'"},
      {"mxf", true, "lower(f.file_name) LIKE '%.mxf'"},
      {"insv", true, "lower(f.file_name) LIKE '%.insv'"},
      {"raw_format", true, "lower(f.file_name) LIKE '%.braw' OR lower(f.file_name) LIKE '%.r3d'"},
      {"bicim_diger", true,
       "lower(f.file_name) NOT LIKE '%.mp4' AND lower(f.file_name) NOT LIKE '%.m4v' AND "
       "lower(f.file_name) NOT LIKE '%.mov' AND lower(f.file_name) NOT LIKE '%.mxf' AND "
       "lower(f.file_name) NOT LIKE '%.insv' AND lower(f.file_name) NOT LIKE '%.braw' AND "
       "lower(f.file_name) NOT LIKE '%.r3d'"},
      {"dur_broll", true, "f.duration_ms >= 2000 AND f.duration_ms < 15000"},
      {"dur_scene", true, "f.duration_ms >= 15000 AND f.duration_ms < 60000"},
      {"dur_take", true, "f.duration_ms >= 60000 AND f.duration_ms < 120000"},
      {"long", true, "f.duration_ms IS NOT NULL AND f.duration_ms >= 120000"},
      {"analyzed", true, kSpeechMoment + " OR (f.audio_db IS NOT NULL AND f.audio_db <= -32.0)"},
      {"unanalyzed", true,
       "NOT " + kSpeechMoment + " AND (f.audio_db IS NULL OR f.audio_db > -32.0)"},
      {"morning", false, kHour + " BETWEEN 6 AND 11"},
      {"noon", false, kHour + " BETWEEN 12 AND 16"},
      {"evening", false, kHour + " BETWEEN 17 AND 20"},
      {"night_shot", false, kHour + " NOT BETWEEN 6 AND 20"},
      {"zamansiz", false, "f.captured_at IS NULL"},
      {"konumlu", false, kPlaced},
      {"konumsuz", false, "NOT " + kPlaced},
      {"yuz_yok", false, face_measure("y.max_faces = 0")},
      {"kisi_var", false, face_measure("y.max_faces > 0 AND y.max_face_ratio < 0.1")},
      {"yakin_plan", false, face_measure("y.max_faces > 0 AND y.max_face_ratio >= 0.1")},
  };
}

// Built at the first call and never changed afterwards, so views into its keys stay valid.
const std::vector<KeyCondition>& counted_keys() {
  static const std::vector<KeyCondition> keys = build_counted_keys();
  return keys;
}

// The names in table order, as one block of memory that counted_filter_keys can hand out as a
// span.
const std::vector<std::string_view>& counted_key_names() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> out;
    for (const auto& k : counted_keys()) out.push_back(k.key);
    return out;
  }();
  return names;
}

// An empty key passes as well; the caller decides whether the key is known.
bool plain_key_characters(std::string_view key) {
  return std::ranges::all_of(key, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// Gives an empty string for an unknown key. The key is written into the literal without doubling,
// which the character test before it allows.
std::string sense_condition(std::string_view key) {
  // Decided by a text search for the retake phrases and not by stored tags, so it has to be
  // handled before the tag check.
  if (key == "sense_yarim") return "AND " + fts_file_condition(retake_phrase_query());
  if (!sense::is_sense_chip_key(key) || !plain_key_characters(key)) return "";
  // The join asks that the clip was tagged by the current tagger version; tags of a clip recorded
  // under another version do not count.
  return "AND EXISTS (SELECT 1 FROM sense_etiket se JOIN sense_etiketlenen sl ON sl.file_id = "
         "se.file_id AND sl.surum = '" +
         doubled_apostrophes(sense::sense_tagger_version()) +
         "' WHERE se.file_id = f.id AND se.anahtar = '" + std::string(key) + "')";
}

// The value after the prefix comes from outside the fixed table, so every branch parses it as a
// number, doubles its apostrophes, restricts its characters or hands it to a function that cleans
// it. A value that does not fit gives an empty string, except for a session, whose bounds become
// 0.
std::string prefixed_condition(std::string_view key) {
  auto after = [&](std::string_view prefix) -> std::optional<std::string_view> {
    if (!key.starts_with(prefix)) return std::nullopt;
    return key.substr(prefix.size());
  };
  // "session:100-200" is the span from 100 to 200, both ends included. The text is split at the
  // first dash; without a dash, or where a side is no number, 0 is used.
  if (auto value = after("session:")) {
    std::int64_t from = 0, to = 0;
    if (const auto dash = value->find('-'); dash != std::string_view::npos) {
      from = parse_int64(value->substr(0, dash)).value_or(0);
      to = parse_int64(value->substr(dash + 1)).value_or(0);
    }
    // A clip without a capture time is placed by its modification time.
    return "AND COALESCE(f.captured_at, f.mtime) BETWEEN " + std::to_string(from) + " AND " +
           std::to_string(to);
  }
  if (auto value = after("date:")) return capture_day_condition(*value);
  // The name is looked up in `cameras`, so raw keys with the same display name are found together.
  // NOCASE ignores case for ASCII letters only.
  if (auto value = after("cam:"))
    return "AND EXISTS (SELECT 1 FROM cameras cm WHERE cm.raw_key = f.camera_raw AND "
           "cm.display_name = '" +
           doubled_apostrophes(*value) + "' COLLATE NOCASE)";
  // A value with a slash is one exact place. Two capital letters stand for everything below them:
  // "yer:TR" compares the first three characters with 'TR/'. Anything else, lowercase included, is
  // not accepted.
  if (auto value = after("yer:")) {
    if (value->find('/') != std::string_view::npos)
      return "AND f.yer = '" + doubled_apostrophes(*value) + "'";
    if (value->size() == 2 &&
        std::ranges::all_of(*value, [](char c) { return c >= 'A' && c <= 'Z'; }))
      return "AND substr(f.yer, 1, 3) = '" + std::string(*value) + "/'";
    return "";
  }
  // Matches the source's own path or one below it. The slash is part of the comparison so that a
  // source /m/a does not take in /m/ab. substr compares literally, where LIKE would read % and _
  // in a path as wildcards.
  if (auto value = after("kaynak:")) {
    const auto id = parse_int64(*value);
    if (!id) return "";
    return "AND EXISTS (SELECT 1 FROM sources so WHERE so.id = " + std::to_string(*id) +
           " AND (f.path = so.path OR substr(f.path, 1, length(so.path) + 1) = so.path || '/'))";
  }
  if (auto value = after("parti:")) {
    const auto id = parse_int64(*value);
    return id ? "AND f.parti_id = " + std::to_string(*id) : "";
  }
  // A whole key rather than a prefix; it must match exactly.
  if (key == "link_isaretli")
    return "AND EXISTS (SELECT 1 FROM link_kamera_isaretleri lk WHERE lk.file_id = f.id)";
  if (key.starts_with("sense_")) return sense_condition(key);
  return "";
}

// Canonical decomposition without combining marks. Hangul syllables stay
// whole: their decomposed vowels and finals are combining marks too, and
// dropping them would leave only the leading consonants.
std::string strip_diacritics(std::string_view text) {
  // When the normalizer cannot be had, `status` stays failed and the loop copies each character
  // unchanged without touching the pointer.
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    const char32_t c = dil_kaydi::unicode::next_scalar(text, at);
    if ((c >= 0xAC00 && c <= 0xD7A3) || U_FAILURE(status)) {
      dil_kaydi::unicode::append_utf8(out, c);
      continue;
    }
    // Each character is decomposed by itself: é becomes e and a combining acute, and only the e is
    // written.
    icu::UnicodeString decomposed;
    UErrorCode one = U_ZERO_ERROR;
    nfd->normalize(icu::UnicodeString(static_cast<UChar32>(c)), decomposed, one);
    if (U_FAILURE(one)) decomposed = icu::UnicodeString(static_cast<UChar32>(c));
    // The decomposed text is UTF-16, so the index advances by one or two units, depending on the
    // character.
    for (int32_t i = 0; i < decomposed.length();) {
      const UChar32 part = decomposed.char32At(i);
      i += U16_LENGTH(part);
      if (!is_combining_mark(static_cast<char32_t>(part)))
        dil_kaydi::unicode::append_utf8(out, static_cast<char32_t>(part));
    }
  }
  return out;
}

// Each entry is searched as a phrase, its words next to each other and in order. They are written
// here with their accents and folded when the query is built.
constexpr std::array kRetakePhrases = {
    // tr
    "baştan alıyorum"sv, "baştan alalım"sv, "baştan başlıyorum"sv, "baştan başlayalım"sv,
    "bir daha alalım"sv, "bir daha çekelim"sv, "bir daha çekiyorum"sv, "tekrar alalım"sv,
    "tekrar çekelim"sv, "tekrar çekiyorum"sv, "yeniden çekelim"sv, "olmadı olmadı"sv,
    "olmadı bir daha"sv,
    // en
    "let me redo"sv, "let me do that again"sv, "let me try again"sv, "let me start again"sv,
    "one more take"sv, "let's do that again"sv, "let's try that again"sv,
    // de
    "ich fange nochmal an"sv, "ich fang nochmal an"sv, "nochmal von vorne"sv,
    "noch mal von vorne"sv, "noch einmal von vorne"sv, "machen wir nochmal"sv,
    "wir fangen nochmal an"sv, "nochmal von vorn"sv, "noch ein take"sv, "neuer take"sv,
    // fr
    "je la refais"sv, "on la refait"sv, "on reprend depuis le début"sv,
    "je reprends depuis le début"sv, "on refait la prise"sv, "une autre prise"sv,
    "on reprend du début"sv, "on recommence depuis le début"sv, "encore une prise"sv,
    // es
    "otra toma"sv, "lo grabo otra vez"sv, "lo grabo de nuevo"sv, "lo vuelvo a grabar"sv,
    "lo volvemos a grabar"sv, "vamos de nuevo"sv, "una vez más"sv, "desde el principio"sv,
    // pt
    "vou gravar de novo"sv, "vamos gravar de novo"sv, "vou regravar"sv, "vamos regravar"sv,
    "do começo de novo"sv, "mais um take"sv, "outro take"sv, "vamos de novo"sv,
    "do início de novo"sv,
    // ja
    "撮り直し"sv, "やり直します"sv, "もう一回撮ります"sv, "最初からやり直し"sv,
    "もう一回いきます"sv, "もう一度いきます"sv, "最初からいきます"sv, "仕切り直し"sv,
    // ko
    "다시 찍을게요"sv, "다시 찍을게"sv, "다시 찍겠습니다"sv, "다시 찍자"sv,
    "처음부터 다시 할게요"sv, "한 번 더 갈게요"sv, "한 번 더 갈게"sv, "다시 갈게요"sv,
    "다시 갈게"sv, "처음부터 다시 갈게요"sv, "처음부터 다시 할게"sv,
    // it
    "la rifacciamo"sv, "la rifaccio"sv, "da capo"sv, "ricominciamo da capo"sv, "un altro ciak"sv,
    "rifacciamo da capo"sv};
// Has to be changed along with the list; it catches an entry lost or added by accident.
static_assert(kRetakePhrases.size() == 81);

// Joins the phrases with OR, each limited to the speech column. Characters other than letters and
// digits separate words, so "let's do that again" becomes speech : "let s do that again".
std::string build_retake_phrase_query() {
  std::string query;
  for (const std::string_view phrase : kRetakePhrases) {
    const std::string folded = strip_diacritics(fold_case_turkish(phrase));
    std::string words;
    std::string word;
    std::size_t at = 0;
    // Does nothing for an empty word, so several separators in a row still give a single space.
    auto flush = [&] {
      if (word.empty()) return;
      if (!words.empty()) words += ' ';
      words += word;
      word.clear();
    };
    while (at < folded.size()) {
      const char32_t c = dil_kaydi::unicode::next_scalar(folded, at);
      if (u_isalnum(static_cast<UChar32>(c))) {
        dil_kaydi::unicode::append_utf8(word, c);
      } else {
        flush();
      }
    }
    // A phrase usually ends in a letter, so its last word is still waiting here.
    flush();
    if (!query.empty()) query += " OR ";
    query += "speech : \"" + words + "\"";
  }
  return doubled_apostrophes(query);
}

}  // namespace

// The result starts with "AND" and can be appended to a WHERE, or is empty when the key is not
// known or its value does not fit.
std::string filter_clause_sql(std::string_view key) {
  // A NUL byte would end the statement text early inside a literal.
  if (key.find('\0') != std::string_view::npos) return "";
  for (const auto& k : counted_keys())
    if (k.key == key) return k.table ? "AND (" + k.condition + ")" : "AND " + k.condition;
  // "inbox" and "temizlik" are accepted as filters but are not in the table, so they get no count
  // from it.
  if (key == "inbox") return "AND " + inbox_condition();
  if (key == "temizlik")
    return "AND (" + db::clip_status_sql() + " OR " + empty_file_condition() + ")";
  return prefixed_condition(key);
}

// Tells two empty clauses apart: a blank key asks for no filter and stays empty, while an unknown
// key must not silently show the whole library.
std::string filter_clause_or_nothing(std::string_view key) {
  std::string clause = filter_clause_sql(key);
  if (!trim_white(clause).empty() || trim_white(key).empty()) return clause;
  write_log_line(kLogWarning, "tanınmayan süzgeç anahtarı: " + std::string(key));
  return "AND 0=1";
}

// The span points into a static list and stays valid for as long as the program runs.
std::span<const std::string_view> counted_filter_keys() { return counted_key_names(); }

// The column names and the parameter are pasted into the SQL as given, so they must be SQL text
// and not user input. An unknown keyword puts no limit on the state.
std::string state_filter_clause(std::string_view keyword, std::string_view id_column,
                                std::string_view state_column, std::string_view parameter) {
  const std::string i(id_column), s(state_column);
  // In the second SELECT NULLs are removed because a single NULL in the list would make the test
  // NULL instead of false for clips that are not in it, and its negation would then hold for none
  // of them.
  const std::string filed =
      "f.id IN (SELECT file_id FROM collection_items UNION SELECT file_id "
      "FROM cekim_kutucuklari WHERE file_id IS NOT NULL)";
  // Cuts the four characters "f.id" off the front and puts the caller's id column there, so the
  // condition also works in a query that names the clip differently.
  const std::string filed_here = i + filed.substr(4);
  const std::string exported =
      "EXISTS (SELECT 1 FROM export_items ei WHERE ei.file_id = " + i + ")";
  // A missing state counts as undecided; NOT IN alone would give NULL for it and drop the clip.
  const std::string undecided = "(" + s + " IS NULL OR " + s + " NOT IN ('maybe','reject'))";
  // Only these two keywords put the parameter into the text; for the others there is nothing to
  // bind.
  if (keyword == "maybe" || keyword == "reject") return s + " = " + std::string(parameter);
  // The three keywords from here on do not overlap: a clip both filed and exported belongs to
  // "klasorlenen", since "teslim" excludes filed clips and "sirada" excludes both.
  if (keyword == "sirada")
    return "NOT (" + filed_here + ") AND NOT " + exported + " AND " + undecided;
  if (keyword == "teslim") return exported + " AND NOT (" + filed_here + ") AND " + undecided;
  if (keyword == "klasorlenen") return "(" + filed_here + ") AND " + undecided;
  return "1 = 1";
}

// The counts leave out the active keys of the counted key's own group, so each chip shows what
// choosing it instead would give. A key without a group, such as "blurry", is held against every
// active key.
std::optional<std::string_view> filter_group(std::string_view key) {
  static const std::array<std::pair<std::string_view, std::vector<std::string_view>>, 15> kGroups =
      {{
          {"kamera", {"nocamera"}},
          {"parti", {}},
          {"konum", {"konumlu", "konumsuz"}},
          {"isik", {"noon", "morning", "evening", "night_shot", "zamansiz"}},
          {"sure", {"short", "long", "dur_broll", "dur_scene", "dur_take"}},
          {"cozunurluk", {"res_8k", "uhd", "res_2k", "fhd", "res_hd", "lowres"}},
          {"yuz", {"yuz_yok", "kisi_var", "yakin_plan"}},
          {"bicim", {"mp4", "mov", "mxf", "insv", "raw_format", "bicim_diger"}},
          {"yon", {"vertical", "horizontal", "square"}},
          {"kareHizi", {"fps_cine", "fps_standard", "fps_smooth", "fps_slowmo"}},
          {"kodek", {"codec_h264", "codec_hevc", "codec_prores", "codec_other"}},
          {"ses", {"voiced", "silent"}},
          {"renk", {"hdr", "log", "sdr"}},
          {"sense_kadraj", {"sense_yakin", "sense_genis"}},
          {"sense_mekan", {"sense_ic", "sense_dis"}},
      }};
  // Open-ended families are recognised by prefix and join the fixed keys of their group, so "cam:"
  // and "nocamera" are alternatives. "parti" has only such keys, hence its empty list.
  if (key.starts_with("cam:")) return "kamera"sv;
  if (key.starts_with("parti:")) return "parti"sv;
  if (key.starts_with("yer:")) return "konum"sv;
  for (const auto& [group, keys] : kGroups)
    if (std::ranges::find(keys, key) != keys.end()) return group;
  return std::nullopt;
}

// Built once, at the first call, because folding every phrase is work that need not be repeated
// for each statement.
const std::string& retake_phrase_query() {
  static const std::string query = build_retake_phrase_query();
  return query;
}

// Comes without a leading AND, which filter_clause_sql adds. A clip is in the inbox while it is
// neither filed nor exported nor rejected; "maybe" still belongs to it.
std::string inbox_condition() {
  return "NOT (f.id IN (SELECT file_id FROM collection_items UNION SELECT file_id FROM "
         "cekim_kutucuklari WHERE file_id IS NOT NULL)) AND NOT EXISTS (SELECT 1 FROM "
         "export_items ei WHERE ei.file_id = f.id) AND " +
         db::state_sql("f") + " <> 'reject'";
}

std::string capture_day_condition(std::string_view day) {
  std::string clean;
  // Apostrophes and NUL bytes are dropped instead of escaped, as no day in the form YYYY-MM-DD
  // contains them. A malformed day then simply equals no clip's day.
  for (const char c : day)
    if (c != '\'' && c != '\0') clean += c;
  return "AND strftime('%Y-%m-%d', " + std::string(kCaptureDayArguments) + ") = '" + clean + "'";
}

}  // namespace corvak::search
