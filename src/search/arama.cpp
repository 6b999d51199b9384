#include "search/arama.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <future>
#include <limits>
#include <optional>
#include <unordered_set>

#include "search/suzgec.h"
#include "dil_kaydi/normalize.h"
#include "dil_kaydi/unicode.h"
#include "search/channel_thread.h"
#include "search/fts.h"
#include "search/govde.h"
#include "search/norm.h"
#include "search/query_plan.h"

namespace corvak::db {
namespace {

using search::QueryToken;

using IdSet = std::unordered_set<std::int64_t>;

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (const std::string& part : parts) {
    if (!out.empty()) out.append(separator);
    out.append(part);
  }
  return out;
}

std::string star_for(std::string_view word) {
  return dil_unicode::scalar_count(word) >= 2 ? "*" : "";
}

// Appends the ids of `more` not yet in `list`, keeping both orders.
void append_new(Ids& list, IdSet& seen, const Ids& more) {
  for (const std::int64_t id : more) {
    if (seen.insert(id).second) list.push_back(id);
  }
}

std::string phrase_clause(std::string_view column, const std::vector<std::string>& variant) {
  return std::string(column) + ":\"" + join(variant, " ") + "\"" + star_for(variant.back());
}

std::string near_clause(std::string_view column, const std::vector<std::string>& variant) {
  std::vector<std::string> parts;
  for (const std::string& word : variant) parts.push_back("\"" + word + "\"" + star_for(word));
  return std::string(column) + ":NEAR(" + join(parts, " ") + ", 3)";
}

bool has_whitespace(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    if (dil_unicode::is_white(dil_unicode::next_scalar(text, at))) return true;
  }
  return false;
}

bool prefix_term(std::string_view term) {
  if (search::looks_like_camera_file_name(term)) return true;
  const bool digit =
      std::any_of(term.begin(), term.end(), [](char c) { return c >= '0' && c <= '9'; });
  return !has_whitespace(term) && term.find('_') != std::string_view::npos && digit;
}

// "w"* -> w and true; "w" -> w and false.
std::pair<std::string, bool> bare_form(std::string_view form) {
  const bool star = form.ends_with('*');
  if (star) form.remove_suffix(1);
  if (form.size() >= 2 && form.front() == '"' && form.back() == '"')
    form = form.substr(1, form.size() - 2);
  return {std::string(form), star};
}

std::string term_group(std::string_view term, const FtsColumns& columns, LanguageSet languages) {
  const std::vector<std::string> words = search::query_words(term);
  if (words.empty()) return {};
  const bool prefix = prefix_term(term);
  std::vector<std::string> clauses;
  if (words.size() == 1) {
    const std::vector<std::string> forms = search::term_match_forms(prefix, languages, words[0]);
    for (std::string_view column : columns) {
      for (const std::string& form : forms) clauses.push_back(std::string(column) + ":" + form);
    }
  } else {
    for (const auto& variant : search::spoken_form_variants(words, languages)) {
      std::vector<std::string> head(variant.begin(), variant.end() - 1);
      const std::string joined = join(head, " ");
      for (const std::string& form : search::term_match_forms(prefix, languages, variant.back())) {
        const auto [bare, star] = bare_form(form);
        const std::string phrase =
            "\"" + (head.empty() ? bare : joined + " " + bare) + "\"" + (star ? "*" : "");
        for (std::string_view column : columns)
          clauses.push_back(std::string(column) + ":" + phrase);
      }
    }
  }
  return "(" + join(clauses, " OR ") + ")";
}

// The statement threads beside the catalogue's: one per reader, kept for
// the process, as starting threads for every search would cost more than
// some of the statements.
search::ChannelThread& statement_lane(std::size_t lane) {
  static search::ChannelThread lanes[kFtsReadersBeside] = {
      search::ChannelThread("arama-fts-1"), search::ChannelThread("arama-fts-2"),
      search::ChannelThread("arama-fts-3"), search::ChannelThread("arama-fts-4")};
  return lanes[lane];
}

// The MATCH statements of one query, taken in the order the query reads
// their hits. Alone, each runs on the catalogue's connection when taken, so
// a statement after a failure never runs; with readers beside it, every
// statement after the first starts on them when added, the first runs on the
// catalogue's connection when taken, and the others are waited for in turn.
class MatchStatements {
 public:
  MatchStatements(Connection& db, FtsReaders beside, const FtsTrace& trace, std::int64_t limit)
      : db_(db),
        beside_(beside.first(std::min(beside.size(), kFtsReadersBeside))),
        trace_(trace),
        limit_(limit) {}
  MatchStatements(const MatchStatements&) = delete;
  MatchStatements& operator=(const MatchStatements&) = delete;
  // The statements read the readers: they end before the readers may go.
  ~MatchStatements() {
    for (Pending& pending : pending_)
      if (pending.hits.valid()) pending.hits.wait();
  }

  std::size_t add(std::string expression) {
    Pending& pending = pending_.emplace_back();
    pending.expression = std::move(expression);
    const std::size_t at = pending_.size() - 1;
    if (at > 0 && !beside_.empty()) {
      const std::size_t lane = (at - 1) % beside_.size();
      pending.hits = statement_lane(lane).run(
          [reader = beside_[lane], expression = pending.expression, limit = limit_] {
            return fts_candidates(*reader, expression, limit);
          });
    }
    return at;
  }

  SqlResult<Ids> take(std::size_t at) {
    Pending& pending = pending_[at];
    if (!pending.hits.valid()) return run_here(pending.expression, limit_);
    auto hits = pending.hits.get();
    if (trace_) trace_(pending.expression, limit_);
    return hits;
  }

  // A statement that depends on the others' hits: on the catalogue's
  // connection, now.
  SqlResult<Ids> run_here(const std::string& expression, std::int64_t limit) {
    if (trace_) trace_(expression, limit);
    return fts_candidates(db_, expression, limit);
  }

 private:
  struct Pending {
    std::string expression;
    std::future<SqlResult<Ids>> hits;  // not valid: runs on the catalogue's connection
  };

  Connection& db_;
  FtsReaders beside_;
  const FtsTrace& trace_;
  std::int64_t limit_;
  std::vector<Pending> pending_;
};

bool has_unspaced_word(const std::vector<std::string>& words) {
  return std::any_of(words.begin(), words.end(), [](const std::string& w) {
    return is_unspaced_script_char(search::first_character(w));
  });
}

struct PhraseHits {
  Ids merged;
  IdSet phrase;
};

// The phrase and NEAR statements of a query of several words.
struct PhraseStatements {
  std::optional<std::size_t> phrase, near;
};

PhraseStatements add_phrase_statements(MatchStatements& statements,
                                       const search::QueryPlan& plan,
                                       const FtsColumns& columns) {
  PhraseStatements added;
  if (plan.words.size() < 2) return added;
  std::vector<std::string> phrases;
  std::vector<std::string> nears;
  for (const auto& variant : plan.spoken) {
    for (std::string_view column : columns) {
      phrases.push_back(phrase_clause(column, variant));
      if (variant.size() >= 2) nears.push_back(near_clause(column, variant));
    }
  }
  added.phrase = statements.add(join(phrases, " OR "));
  if (!has_unspaced_word(plan.words) && !nears.empty())
    added.near = statements.add(join(nears, " OR "));
  return added;
}

SqlResult<PhraseHits> phrase_and_word_hits(MatchStatements& statements,
                                           const PhraseStatements& added, const Ids& word_hits) {
  PhraseHits hits;
  if (!added.phrase) {
    hits.merged = word_hits;
    return hits;
  }
  auto phrase_hits = statements.take(*added.phrase);
  if (!phrase_hits) return std::unexpected(std::move(phrase_hits).error());
  Ids list;
  append_new(list, hits.phrase, *phrase_hits);
  if (added.near) {
    auto near_hits = statements.take(*added.near);
    if (!near_hits) return std::unexpected(std::move(near_hits).error());
    append_new(list, hits.phrase, *near_hits);
  }
  IdSet seen = hits.phrase;
  append_new(list, seen, word_hits);
  hits.merged = std::move(list);
  return hits;
}

// (col:word* OR … OR col:stem* …) on every column; the stem only when it
// differs from the word.
std::string word_group(const FtsColumns& columns, std::string_view word, std::string_view stem) {
  std::vector<std::string_view> forms{word};
  if (stem != word) forms.push_back(stem);
  const std::string star = star_for(word);
  std::vector<std::string> clauses;
  for (std::string_view form : forms) {
    for (std::string_view column : columns)
      clauses.push_back(std::string(column) + ":" + std::string(form) + star);
  }
  return "(" + join(clauses, " OR ") + ")";
}

// `stems` holds one stem per word.
std::string or_of_groups(const std::vector<std::string>& words,
                         const std::vector<std::string>& stems, const FtsColumns& columns,
                         std::string_view separator) {
  std::vector<std::string> groups;
  for (std::size_t i = 0; i < words.size(); ++i)
    groups.push_back(word_group(columns, words[i], stems[i]));
  return join(groups, separator);
}

SqlResult<FtsResult> corrected_search(Connection& db, MatchStatements& statements,
                                      const std::vector<std::string>& words,
                                      const FtsColumns& columns, bool speech, bool ocr,
                                      LanguageSet languages, std::int64_t limit) {
  auto vocabulary = vocabulary_terms(db, speech, ocr);
  if (!vocabulary) return std::unexpected(std::move(vocabulary).error());
  const std::vector<std::string> corrected = correct_query_words(words, *vocabulary);
  FtsResult result;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (corrected[i] != words[i]) result.corrected.push_back(corrected[i]);
  }
  if (result.corrected.empty()) return FtsResult{};
  std::vector<std::string> stems;
  for (const std::string& word : corrected)
    stems.push_back(search::strip_turkish_suffix(word, languages));
  auto ids = statements.run_here(or_of_groups(corrected, stems, columns, " OR "), limit);
  if (!ids) return std::unexpected(std::move(ids).error());
  result.ids = std::move(*ids);
  return result;
}

}  // namespace

FtsColumns fts_columns(bool speech, bool ocr) {
  FtsColumns columns{"core"};
  if (speech) columns.push_back("speech");
  if (ocr) columns.push_back("ocr");
  return columns;
}

SqlResult<std::vector<std::int64_t>> fts_candidates(Connection& db, std::string_view expression,
                                                    std::int64_t limit) {
  auto stmt = db.prepare(search::fts_ranked_live_files_sql());
  if (!stmt) return std::unexpected(std::move(stmt).error());
  if (auto bound = stmt->bind_all(expression, limit); !bound) return std::unexpected(bound.error());
  return statement_ids(*stmt);
}

std::string word_match_group(LanguageSet languages, const FtsColumns& columns,
                             std::string_view word) {
  return word_group(columns, word, search::strip_turkish_suffix(word, languages));
}

std::vector<std::string> expand_term_variants(const std::vector<std::string>& terms,
                                              const FtsColumns& columns, LanguageSet languages) {
  std::vector<std::string> groups;
  for (const std::string& term : terms) {
    std::string group = term_group(term, columns, languages);
    if (!group.empty()) groups.push_back(std::move(group));
  }
  return groups;
}

std::vector<std::string> required_words(std::string_view text, LanguageSet languages) {
  return search::plan_query(text, {}, languages).required;
}

std::string whole_words_expression(const std::vector<std::string>& words,
                                   const FtsColumns& columns) {
  std::vector<std::string> groups;
  for (const std::string& word : words) {
    std::vector<std::string> clauses;
    for (std::string_view column : columns)
      clauses.push_back(std::string(column) + ":\"" + word + "\"");
    groups.push_back("(" + join(clauses, " OR ") + ")");
  }
  return join(groups, " AND ");
}

SqlResult<FtsResult> build_fts_query(Connection& db, std::string_view text,
                                     const std::vector<std::string>& terms, std::int64_t limit,
                                     bool speech, bool ocr, LanguageSet languages,
                                     const FtsTrace& trace, FtsReaders beside) {
  return build_fts_query(db, search::plan_query(text, terms, languages), limit, speech, ocr, trace,
                         beside);
}

SqlResult<FtsResult> build_fts_query(Connection& db, const search::QueryPlan& plan,
                                     std::int64_t limit, bool speech, bool ocr,
                                     const FtsTrace& trace, FtsReaders beside) {
  if (plan.words.empty()) return FtsResult{};
  const FtsColumns columns = fts_columns(speech, ocr);
  const std::vector<std::string>& chosen = plan.required;
  const bool limited = limit >= 0;
  const std::int64_t probe =
      !limited ? -1 : (limit == std::numeric_limits<std::int64_t>::max() ? limit : limit + 1);
  MatchStatements statements(db, beside, trace, probe);

  // Every statement is known before the first one's hits: with readers,
  // they all run at once. The broadening one is taken only when the others
  // left room under the limit.
  const std::size_t word_statement =
      statements.add(or_of_groups(chosen, plan.stems, columns, " AND "));
  const PhraseStatements phrase_statements = add_phrase_statements(statements, plan, columns);
  const std::string term_expression =
      join(expand_term_variants(plan.terms, columns, plan.languages), " AND ");
  std::optional<std::size_t> term_statement;
  if (!term_expression.empty()) term_statement = statements.add(term_expression);
  std::optional<std::size_t> broad_statement;
  if (chosen.size() >= 2)
    broad_statement = statements.add(or_of_groups(chosen, plan.stems, columns, " OR "));

  auto word_hits = statements.take(word_statement);
  if (!word_hits) return std::unexpected(std::move(word_hits).error());
  auto phrase = phrase_and_word_hits(statements, phrase_statements, *word_hits);
  if (!phrase) return std::unexpected(std::move(phrase).error());

  FtsResult result;
  IdSet seen;
  std::size_t term_count = 0;
  if (term_statement) {
    auto term_hits = statements.take(*term_statement);
    if (!term_hits) return std::unexpected(std::move(term_hits).error());
    std::stable_partition(term_hits->begin(), term_hits->end(),
                          [&](std::int64_t id) { return phrase->phrase.contains(id); });
    append_new(result.ids, seen, *term_hits);
    term_count = result.ids.size();
  }
  append_new(result.ids, seen, phrase->merged);

  if (limited && result.ids.size() > static_cast<std::uint64_t>(limit)) {
    result.ids.resize(static_cast<std::size_t>(limit));
    result.truncated = true;
  }
  result.primary_count = std::min(result.ids.size(), term_count);

  if (broad_statement && (!limited || result.ids.size() < static_cast<std::uint64_t>(limit))) {
    auto broad = statements.take(*broad_statement);
    if (!broad) return std::unexpected(std::move(broad).error());
    for (const std::int64_t id : *broad) {
      if (seen.contains(id)) continue;
      if (limited && result.ids.size() >= static_cast<std::uint64_t>(limit)) {
        result.truncated = true;
        break;
      }
      seen.insert(id);
      result.ids.push_back(id);
    }
  }
  if (!result.ids.empty()) return result;
  return corrected_search(db, statements, plan.words, columns, speech, ocr, plan.languages, limit);
}

SqlResult<std::vector<std::string>> vocabulary_terms(Connection& db, bool speech, bool ocr) {
  // The column names come from the fixed list, never from outside.
  std::string list;
  for (std::string_view column : fts_columns(speech, ocr)) {
    if (!list.empty()) list += ',';
    list.append("'").append(column).append("'");
  }
  auto stmt = db.prepare("SELECT DISTINCT term FROM search_fts_v WHERE col IN (" + list + ")");
  if (!stmt) return std::unexpected(std::move(stmt).error());
  std::vector<std::string> terms;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(std::move(row).error());
    if (!*row) return terms;
    terms.push_back(stmt->column_text(0));
  }
}

}  // namespace corvak::db
