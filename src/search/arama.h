#pragma once
// The full-text channel of a search: the query plan's fixed sequence of FTS5
// MATCH expressions over `search_fts` (words, phrases, NEAR, the term forms, a
// broadening OR; written by search/fts.cpp), each ranked by bm25, merged into
// one list under a limit; when nothing matches, misspelt words are corrected
// against the index vocabulary and tried once more. The expression and the
// limit are always bound parameters.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"
#include "dil_kaydi/language_table.h"
#include "search/fts.h"
#include "search/query_plan.h"

namespace corvak::search {

struct FtsResult {
  std::vector<std::int64_t> ids;       // best first
  std::vector<std::string> corrected;  // words the correction changed, in query order
  std::uint64_t primary_count = 0;     // leading ids that came from the term query
  bool truncated = false;              // more hits existed than the limit allowed
  bool operator==(const FtsResult&) const = default;
};

// Called with each MATCH expression whose hits the query takes, and its
// limit, in the order it takes them: just before the statement runs on the
// catalogue's connection, or once it ran beside it.
using FtsTrace = std::function<void(std::string_view expression, std::int64_t limit)>;

// Read-only connections on the catalogue's file, seeing what it sees (no
// transaction open on it), each used by one statement at a time.
using FtsReaders = std::span<db::Connection* const>;
// The most connections beside the catalogue's one query spreads its
// statements over: one for each statement after the first.
inline constexpr std::size_t kFtsReadersBeside = 4;

// limit < 0: no limit. With `beside`, the statements after the first start
// at once on those connections while the first runs on `db`; the result and
// the failure reported (the first in the order above) are the same as on
// `db` alone.
db::SqlResult<FtsResult> build_fts_query(db::Connection& db, const search::QueryPlan& plan,
                                         std::int64_t limit, bool speech, bool ocr,
                                         const FtsTrace& trace = {}, FtsReaders beside = {});
// The same over the plan of `text` and `terms`.
db::SqlResult<FtsResult> build_fts_query(db::Connection& db, std::string_view text,
                                         const std::vector<std::string>& terms, std::int64_t limit,
                                         bool speech, bool ocr, LanguageSet languages,
                                         const FtsTrace& trace = {}, FtsReaders beside = {});

// Live files matching the expression, best bm25 first.
db::SqlResult<std::vector<std::int64_t>> fts_candidates(db::Connection& db,
                                                        std::string_view expression,
                                                        std::int64_t limit);

using search::FtsColumns;
// "core", then "speech" and "ocr" as switched on.
FtsColumns fts_columns(bool speech, bool ocr);

// The expression builders the channel's callers use by these names.
using search::expand_term_variants;
using search::whole_words_expression;
using search::word_match_group;

// The words a search of `text` requires every hit to hold, in some form:
// its words, without the filler words (unless nothing else is left).
std::vector<std::string> required_words(std::string_view text, LanguageSet languages);

// The distinct index terms of the searched columns.
db::SqlResult<std::vector<std::string>> vocabulary_terms(db::Connection& db, bool speech, bool ocr);
// Each word, or the closest vocabulary term of its script within 1 or 2 edits.
std::vector<std::string> correct_query_words(const std::vector<std::string>& words,
                                             const std::vector<std::string>& vocabulary);

enum class ScriptClass { Latin, Hangul, Unspaced, Cyrillic, Greek, Arabic, Other };
struct WordScript {
  ScriptClass kind = ScriptClass::Other;
  char32_t block = 0;  // the 128-character block of an Other letter
  bool operator==(const WordScript&) const = default;
};
// Nothing when the word has no letter or letters of several classes.
std::optional<WordScript> word_script(std::string_view word);
// Levenshtein distance over characters with their combining marks.
std::size_t word_edit_distance(std::string_view a, std::string_view b);

}  // namespace corvak::search
