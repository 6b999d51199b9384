#include "search/kanit.h"

#include <algorithm>
#include <array>
#include <unordered_map>

#include "db/search_rows.h"
#include "dil_kaydi/normalize.h"
#include "dil_kaydi/unicode.h"
#include "runtime/fill.h"
#include "runtime/try.h"
#include "search/filter_keys.h"
#include "search/query_word_matcher.h"

namespace corvak::search {
namespace {

constexpr std::size_t kItemsPerSource = 4;
constexpr std::size_t kWholeText = 180;
constexpr std::size_t kWindow = 178;
constexpr std::size_t kLeadIn = 60;

// The sources in the statement's order: a tie of file and time keeps it.
enum Source : int {
  kFilename,
  kTitle,
  kNote,
  kTag,
  kFolder,
  kCamera,
  kDate,
  kScene,
  kPlugin,
  kSpeech,
  kOcr,
  kSources
};
constexpr std::string_view kSourceWords[kSources] = {"filename", "title",  "note", "tag",
                                                     "folder",   "camera", "date", "scene",
                                                     "plugin",   "speech", "ocr"};

// The clip's own texts (file name, title, note, camera, day) come in one
// row of the first part, read once per clip; every other part gives one
// text per row and pads the own columns. `ids` is the row source of the
// clip ids every part is limited to.
std::string evidence_sql(const std::string& ids, bool speech, bool ocr) {
  constexpr std::string_view kNoOwnTexts = ", NULL, NULL, NULL, NULL";
  std::vector<std::string> parts = {
      fill_in("SELECT f.id, {}, NULL, f.file_name, f.title, f.note, (SELECT c.display_name FROM "
              "cameras c WHERE c.raw_key = f.camera_raw), strftime('%Y-%m-%d', {}) FROM files f "
              "WHERE f.id IN ",
              int{kFilename}, search::kCaptureDayArguments) +
          "({})",
      fill_in("SELECT ft.file_id, {}, NULL, t.name{} FROM file_tags ft JOIN tags t ON t.id = "
              "ft.tag_id WHERE ft.file_id IN ",
              int{kTag}, kNoOwnTexts) +
          "({})",
      fill_in("SELECT ci.file_id, {}, NULL, c.name{} FROM collection_items ci JOIN collections c "
              "ON c.id = ci.collection_id WHERE ci.file_id IN ",
              int{kFolder}, kNoOwnTexts) +
          "({})",
      fill_in("SELECT cl.file_id, {}, cl.start_ms, COALESCE(cl.title, '') || ' ' || "
              "COALESCE(cl.note, ''){} FROM clips cl WHERE cl.file_id IN ",
              int{kScene}, kNoOwnTexts) +
          "({}) AND cl.is_whole_file = 0 AND (cl.title IS NOT NULL OR cl.note IS NOT NULL)"};
  auto moments = [&](Source source, std::string_view kind_test) {
    parts.push_back(fill_in("SELECT m.file_id, {}, m.start_ms, m.text{} FROM moments m WHERE "
                            "m.file_id IN ",
                            int{source}, kNoOwnTexts) +
                    "({}) AND " + std::string(kind_test) + " AND m.text IS NOT NULL");
  };
  moments(kPlugin, "m.kind LIKE 'plugin:%'");
  if (speech) moments(kSpeech, "m.kind = 'transcript'");
  if (ocr) moments(kOcr, "m.kind = 'ocr'");
  std::string sql;
  for (const std::string& part : parts) {
    if (!sql.empty()) sql += " UNION ALL ";
    sql += fill_in(part, ids);
  }
  return sql + " ORDER BY 1, 3";
}

bool has_date_condition(const search::SearchQuery& q) {
  return q.day || q.month || q.year || q.relative_day;
}

std::optional<search::QueryWords> words_of(const std::optional<std::string>& condition,
                                           LanguageSet languages) {
  if (!condition) return std::nullopt;
  return search::QueryWords(*condition, languages);
}

// The query's free words and the named conditions' words, prepared once for
// every row of a gathering.
struct RowTest {
  search::QueryWords free;
  std::optional<search::QueryWords> folder, camera, tag;
  bool dated;

  explicit RowTest(const search::SearchQuery& q)
      : free(q.free_text, q.languages),
        folder(words_of(q.folder, q.languages)),
        camera(words_of(q.camera, q.languages)),
        tag(words_of(q.tag, q.languages)),
        dated(has_date_condition(q)) {}

  // The condition's words that test a row of this source, when the query names one.
  const std::optional<search::QueryWords>& named(std::string_view source) const {
    static const std::optional<search::QueryWords> none;
    if (source == "folder") return folder;
    if (source == "camera") return camera;
    if (source == "tag") return tag;
    return none;
  }

  bool taken(std::string_view source, std::string_view text) const {
    if (source == "date" && dated) return true;
    if (const auto& condition = named(source); condition && condition->found_in(text)) return true;
    return free.found_in(text);
  }
};

// Tag, folder, camera and day texts are shared by many clips: each is
// decided, and its snippet cut, once per gathering.
bool shared_text(Source source) {
  return source == kTag || source == kFolder || source == kCamera || source == kDate;
}

// Takes the rows of one gathering, which come grouped by clip.
class Gatherer {
 public:
  explicit Gatherer(const search::SearchQuery& query) : test_(query) {}

  void take(std::int64_t file_id, Source source, std::optional<std::int64_t> start_ms,
            const std::string& text) {
    if (file_id != file_) {
      file_ = file_id;
      counts_.fill(0);
    }
    std::optional<std::string> snippet;
    const std::string_view word = kSourceWords[source];
    if (shared_text(source)) {
      auto [at, fresh] = decided_[source].try_emplace(text);
      if (fresh && test_.taken(word, text)) at->second = evidence_snippet(text, test_.free);
      snippet = at->second;
    } else if (test_.taken(word, text)) {
      snippet = evidence_snippet(text, test_.free);
    }
    if (!snippet || counts_[source] == kItemsPerSource) return;
    ++counts_[source];
    items_.push_back({file_id, std::string(word), start_ms, std::move(*snippet)});
  }
  std::vector<EvidenceItem> items() && { return std::move(items_); }

 private:
  RowTest test_;
  // Per shared source and text: the snippet, or none when the text is not taken.
  std::array<std::unordered_map<std::string, std::optional<std::string>>, kSources> decided_;
  std::optional<std::int64_t> file_;
  std::array<std::size_t, kSources> counts_{};
  std::vector<EvidenceItem> items_;
};

}  // namespace

std::string evidence_snippet(std::string_view text, std::string_view free_text,
                             LanguageSet languages) {
  return evidence_snippet(text, search::QueryWords(free_text, languages));
}

std::string evidence_snippet(std::string_view text, const search::QueryWords& words) {
  // Byte offset of every character, and one past the end.
  std::vector<std::size_t> offsets;
  std::vector<char32_t> chars;
  for (std::size_t at = 0; at < text.size();) {
    offsets.push_back(at);
    chars.push_back(dil_kaydi::unicode::next_scalar(text, at));
  }
  const std::size_t n = chars.size();
  offsets.push_back(text.size());
  if (n <= kWholeText) return std::string(text);

  std::size_t k = 0;
  for (std::size_t start = 0; start < n;) {
    if (!is_word_character(chars[start])) {
      ++start;
      continue;
    }
    std::size_t end = start;
    while (end < n && is_word_character(chars[end])) ++end;
    if (words.found_in(text.substr(offsets[start], offsets[end] - offsets[start]))) {
      k = start;
      break;
    }
    start = end;
  }

  const std::size_t s0 = k < kLeadIn ? 0 : k - kLeadIn;
  const std::size_t e0 = s0 + kWindow;
  std::size_t s = e0 < n ? s0 : n - kWindow;
  std::size_t e = std::min(n, e0);
  if (s > 0) {
    for (std::size_t i = s; i < std::max(s, k); ++i) {
      if (chars[i] == U' ') {
        s = i + 1;
        break;
      }
    }
  }
  if (e0 < n) {
    const std::size_t floor = std::max(s, k);
    for (std::size_t i = e; i-- > floor;) {
      if (chars[i] == U' ') {
        e = i;
        break;
      }
    }
  }
  std::string snippet = s > 0 ? "…" : "";
  if (e > s) snippet.append(text.substr(offsets[s], offsets[e] - offsets[s]));
  if (e < n) snippet += "…";
  return snippet;
}

db::SqlResult<std::vector<EvidenceItem>> gather_evidence(db::Connection& db,
                                                         std::span<const std::int64_t> ids,
                                                         const search::SearchQuery& query,
                                                         bool speech_searchable,
                                                         bool screen_text_searchable) {
  if (ids.empty()) return std::vector<EvidenceItem>{};
  // The ids go in once as one bound JSON array: written out as a list in
  // every part of the union, they cost more to compile than to run.
  auto stmt = db.prepare_kept(
      evidence_sql("SELECT value FROM json_each(?1)", speech_searchable, screen_text_searchable));
  if (!stmt) return std::unexpected(std::move(stmt).error());
  CORVAK_TRY(stmt->bind(1, db::json_id_array(ids)));
  Gatherer gathered(query);
  // A clip's camera and day follow its tags and folders, as a part of
  // their own after those would give them.
  struct Later {
    std::int64_t file_id = 0;
    std::optional<std::string> camera;
    std::string day;
  };
  std::optional<Later> later;
  auto take_later = [&] {
    if (!later) return;
    if (later->camera) gathered.take(later->file_id, kCamera, std::nullopt, *later->camera);
    gathered.take(later->file_id, kDate, std::nullopt, later->day);
    later.reset();
  };
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(std::move(row).error());
    if (!*row) break;
    const std::int64_t file_id = stmt->column_int64(0);
    const auto source = static_cast<Source>(stmt->column_int64(1));
    if (later && !(later->file_id == file_id && (source == kTag || source == kFolder)))
      take_later();
    if (source != kFilename) {
      gathered.take(file_id, source, stmt->column_optional_int64(2), stmt->column_text(3));
      continue;
    }
    gathered.take(file_id, kFilename, std::nullopt, stmt->column_text(3));
    if (auto title = stmt->column_optional_text(4))
      gathered.take(file_id, kTitle, std::nullopt, *title);
    if (auto note = stmt->column_optional_text(5))
      gathered.take(file_id, kNote, std::nullopt, *note);
    later = Later{file_id, stmt->column_optional_text(6), stmt->column_text(7)};
  }
  take_later();
  return std::move(gathered).items();
}

}  // namespace corvak::search
