/*
 * Turns the stored speech settings into the language choice for a round, keeps the tally of
 * languages heard outside the list, and finds clips whose results were made for another choice.
 * The comma-joined code list is the common form: it is what gets stored and what screen text
 * results are compared with. The clip queries only return ids and change nothing.
 * load_speech_languages takes the catalogue lock itself, so code already holding a connection uses
 * read_speech_language_choice.
 */
#include "transcribe/languages.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "app/app_state.h"
#include "db/each_row.h"
#include "db/settings.h"
#include "dil_kaydi/language_table.h"
#include "dil_kaydi/speech_languages.h"
#include "dil_kaydi/ui_language.h"
#include "dil_kaydi/unicode.h"
#include "runtime/fill.h"
#include "runtime/log.h"
#include "runtime/try.h"

namespace corvak::transcribe {
namespace {

// The view borrows from `text`, which must outlive it. A temporary argument lasts until the end of
// the full expression, long enough for a nested call.
std::optional<std::string_view> as_view(const std::optional<std::string>& text) {
  return text ? std::optional<std::string_view>(*text) : std::nullopt;
}

SpeechLanguageChoice choice_of(std::string_view ui_code, const std::vector<std::string>& stored,
                               bool auto_detect) {
  LanguagePreferences p = parse_language_preferences(ui_code, stored, auto_detect);
  return {std::move(p.codes), p.flag};
}

// from_chars accepts a minus sign but no plus sign, hence the strip: "+3" gives 3. "0", "-2",
// "3x", empty text and a number too large for 64 bits all give none.
std::optional<std::int64_t> positive_count(std::string_view text) {
  text = dil_kaydi::unicode::trim_white(text);
  if (text.starts_with('+')) text.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value <= 0) return std::nullopt;
  return value;
}

db::SqlResult<std::vector<std::int64_t>> id_column(db::Connection& db, std::string_view sql,
                                                   std::optional<std::string_view> bound = {}) {
  auto stmt = db.prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  if (bound) {
    CORVAK_TRY(stmt->bind(1, *bound));
  }
  return db::first_column_int64s(*stmt);
}

}  // namespace

std::string interface_speech_code() { return std::string(ui_language_code(current_ui_language())); }

std::string join_codes(const std::vector<std::string>& codes) {
  std::string joined;
  for (const std::string& code : codes) joined += (joined.empty() ? "" : ",") + code;
  return joined;
}

std::vector<std::string> stored_speech_languages(db::Connection& db, std::string_view ui_code) {
  const db::ConnectionSettingReader reader(db);
  return parse_language_list(as_view(chosen_speech_language(reader)), ui_code);
}

// Detection is on unless the trimmed value is exactly "0", so a missing setting or any other text
// leaves it on.
bool read_auto_detect(db::Connection& db) {
  const auto value = db::read_setting(db, kAutoDetectKey);
  return !value || dil_kaydi::unicode::trim_white(*value) != "0";
}

SpeechLanguageChoice read_speech_language_choice(db::Connection& db, std::string_view ui_code) {
  return choice_of(ui_code, stored_speech_languages(db, ui_code), read_auto_detect(db));
}

SpeechLanguageChoice load_speech_languages(app::AppState& state) {
  const std::string ui_code = interface_speech_code();
  auto guard = state.catalogue.lock();
  // Without the catalogue the round can still go on, with the interface language alone and
  // detection switched on.
  if (!guard) return {{ui_code}, true};
  db::Connection& db = **guard;
  const std::vector<std::string> stored = stored_speech_languages(db, ui_code);
  const std::string joined = join_codes(stored);
  const db::ConnectionSettingReader reader(db);
  const auto chosen = chosen_speech_language(reader);
  // Only a missing or differing value is written back, so an already normal setting costs no
  // write. Blanks around the stored text don't count as a difference. The choice below comes from
  // the list already parsed, so a failed write doesn't alter it.
  if (!chosen || dil_kaydi::unicode::trim_white(*chosen) != joined) {
    if (auto written = db::write_setting(db, kSpeechLanguageKey, joined); !written)
      write_log_line(kLogWarning,
                     fill_in("konuşma dili ayarı yazılamadı: {}", written.error().message));
  }
  return choice_of(ui_code, stored, read_auto_detect(db));
}

std::vector<HeardLanguage> parse_heard_languages(std::string_view text) {
  std::vector<HeardLanguage> entries;
  std::size_t from = 0;
  // The bound is inclusive because `from` moves one past the comma: after the last piece it is
  // size + 1 and the loop ends. Empty text makes one pass with an empty piece, which has no colon
  // and is skipped.
  while (from <= text.size()) {
    std::size_t comma = text.find(',', from);
    if (comma == std::string_view::npos) comma = text.size();
    const std::string_view piece = text.substr(from, comma - from);
    from = comma + 1;
    const std::size_t colon = piece.find(':');
    if (colon == std::string_view::npos) continue;
    const auto index = parse_language_code(piece.substr(0, colon));
    const auto count = positive_count(piece.substr(colon + 1));
    if (!index || !count) continue;
    // The code is taken from the registry rather than from the text, so entries carry its
    // spelling. Repeated codes stay separate entries; counts aren't added up.
    entries.emplace_back(language_registry()[*index].kod, *count);
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const HeardLanguage& a, const HeardLanguage& b) {
                     // The higher count comes first and ties go by code: fr 2, de 2, en 7 is
                     // ordered en, de, fr.
                     return a.second != b.second ? a.second > b.second : a.first < b.first;
                   });
  return entries;
}

std::vector<HeardLanguage> read_heard_languages(db::Connection& db) {
  return parse_heard_languages(db::read_setting(db, kHeardUnlistedKey).value_or(""));
}

// Writes the form parse_heard_languages reads, such as "de:3,fr:1". An empty list is stored as
// empty text, which reads back as no entries.
void write_heard_languages(db::Connection& db, const std::vector<HeardLanguage>& entries) {
  std::string text;
  for (const auto& [code, count] : entries)
    text += fill_in(text.empty() ? "{}:{}" : ",{}:{}", code, count);
  if (auto written = db::write_setting(db, kHeardUnlistedKey, text); !written)
    write_log_line(kLogWarning,
                   fill_in("duyulan dil kaydı yazılamadı: {}", written.error().message));
}

// Each clip gives one row, whose model is the greatest name in text order among its machine
// transcripts. Clips with a waiting speech refresh request are left out, since they are already
// due to be done again.
db::SqlResult<std::vector<std::int64_t>> language_mismatch_clips(
    db::Connection& db, const SpeechLanguageChoice& choice) {
  auto stmt = db.prepare(
      "SELECT m.file_id, MAX(COALESCE(m.model, '')) FROM moments m\n"
      "JOIN files f ON f.id = m.file_id\n"
      "WHERE m.kind = 'transcript' AND f.deleted_at IS NULL\n"
      "AND m.source <> 'kullanici'\n"
      "AND NOT EXISTS (SELECT 1 FROM yenileme_istegi y WHERE y.file_id = m.file_id AND y.kanal = "
      "'konusma')\n"
      "GROUP BY m.file_id");
  if (!stmt) return std::unexpected(stmt.error());
  const auto listed = [&](const std::string& code) {
    return std::find(choice.languages.begin(), choice.languages.end(), code) !=
           choice.languages.end();
  };
  std::vector<std::int64_t> ids;
  while (true) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return ids;
    const auto language = transcript_language_from_model(stmt->column_text(1));
    if (!language || language->mode != "zorla" || language->code.empty()) continue;
    // A forced transcript fits only if detection is off and its language is the single one chosen.
    // With detection off and only "tr" listed, a clip forced to "tr" stays and one forced to "de"
    // is returned; with "tr" and "en" listed, both are returned.
    const bool fits = !choice.auto_detect && choice.languages.size() == 1 && listed(language->code);
    if (!fits) ids.push_back(stmt->column_int64(0));
  }
}

db::SqlResult<std::vector<std::int64_t>> old_generation_transcript_clips(db::Connection& db) {
  // The statement looks at every live clip for its moments: a library not
  // transcribed yet has none to look for.
  auto any = db.query_int64("SELECT EXISTS (SELECT 1 FROM moments)");
  if (!any) return std::unexpected(any.error());
  if (*any == 0) return std::vector<std::int64_t>{};
  // A NULL vec marks the old generation. Rows with empty text count only for whisper-base models,
  // because empty-result markers of other models are written with a NULL vec too and would
  // otherwise be listed here.
  return id_column(
      db,
      "SELECT DISTINCT m.file_id FROM moments m\n"
      "JOIN files f ON f.id = m.file_id\n"
      "WHERE m.kind = 'transcript' AND m.vec IS NULL AND f.deleted_at IS NULL\n"
      "AND (trim(COALESCE(m.text, '')) <> '' OR m.model LIKE 'whisper-base%')\n"
      "AND NOT EXISTS (SELECT 1 FROM yenileme_istegi y WHERE y.file_id = m.file_id AND "
      "y.kanal = 'konusma')\n"
      "ORDER BY m.file_id");
}

// The lists are compared as plain text, so order matters: "tr,en" and "en,tr" count as different.
db::SqlResult<std::vector<std::int64_t>> ocr_language_mismatch_clips(
    db::Connection& db, std::string_view joined_codes) {
  return id_column(db,
                   "SELECT y.file_id FROM yazi_cozumu y JOIN files f ON f.id = y.file_id\n"
                   "WHERE y.istenen <> ?1 AND y.yeniden = 0 AND f.deleted_at IS NULL\n"
                   "ORDER BY y.file_id",
                   joined_codes);
}

// Matches the bare model name exactly, so rows that already carry a tag keep the one they have.
db::SqlResult<void> tag_transcript_model(db::Connection& db, std::string_view tagged) {
  return db.execute("UPDATE moments SET model = ?1 WHERE kind = 'transcript' AND model = ?2",
                    tagged, kTranscriptModelName);
}

}  // namespace corvak::transcribe
