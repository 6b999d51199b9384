#include "search/arama.h"

#include <algorithm>
#include <future>
#include <limits>
#include <optional>
#include <unordered_set>

#include "runtime/try.h"
#include "search/channel_thread.h"
#include "search/fts.h"
#include "search/query_plan.h"
#include "search/suzgec.h"

namespace corvak::search {
namespace {

using IdSet = std::unordered_set<std::int64_t>;

// Appends the ids of `more` not yet in `list`, keeping both orders.
void append_new(Ids& list, IdSet& seen, const Ids& more) {
  for (const std::int64_t id : more) {
    if (seen.insert(id).second) list.push_back(id);
  }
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
  MatchStatements(db::Connection& db, FtsReaders beside, const FtsTrace& trace, std::int64_t limit)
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

  db::SqlResult<Ids> take(std::size_t at) {
    Pending& pending = pending_[at];
    if (!pending.hits.valid()) return run_here(pending.expression, limit_);
    auto hits = pending.hits.get();
    if (trace_) trace_(pending.expression, limit_);
    return hits;
  }

  // A statement that depends on the others' hits: on the catalogue's
  // connection, now.
  db::SqlResult<Ids> run_here(const std::string& expression, std::int64_t limit) {
    if (trace_) trace_(expression, limit);
    return fts_candidates(db_, expression, limit);
  }

 private:
  struct Pending {
    std::string expression;
    std::future<db::SqlResult<Ids>> hits;  // not valid: runs on the catalogue's connection
  };

  db::Connection& db_;
  FtsReaders beside_;
  const FtsTrace& trace_;
  std::int64_t limit_;
  std::vector<Pending> pending_;
};

struct PhraseHits {
  Ids merged;
  IdSet phrase;
};

// The phrase and NEAR statements of a query of several words.
struct PhraseStatements {
  std::optional<std::size_t> phrase, near;
};

db::SqlResult<PhraseHits> phrase_and_word_hits(MatchStatements& statements,
                                               const PhraseStatements& added,
                                               const Ids& word_hits) {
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

db::SqlResult<FtsResult> corrected_search(db::Connection& db, MatchStatements& statements,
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
  auto ids = statements.run_here(search::any_word_expression(corrected, columns, languages), limit);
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

db::SqlResult<std::vector<std::int64_t>> fts_candidates(db::Connection& db,
                                                        std::string_view expression,
                                                        std::int64_t limit) {
  auto stmt = db.prepare(search::fts_ranked_live_files_sql());
  if (!stmt) return std::unexpected(std::move(stmt).error());
  CORVAK_TRY(stmt->bind_all(expression, limit));
  return statement_ids(*stmt);
}

std::vector<std::string> required_words(std::string_view text, LanguageSet languages) {
  return search::plan_query(text, {}, languages).required;
}

db::SqlResult<FtsResult> build_fts_query(db::Connection& db, std::string_view text,
                                         const std::vector<std::string>& terms, std::int64_t limit,
                                         bool speech, bool ocr, LanguageSet languages,
                                         const FtsTrace& trace, FtsReaders beside) {
  return build_fts_query(db, search::plan_query(text, terms, languages), limit, speech, ocr, trace,
                         beside);
}

db::SqlResult<FtsResult> build_fts_query(db::Connection& db, const search::QueryPlan& plan,
                                         std::int64_t limit, bool speech, bool ocr,
                                         const FtsTrace& trace, FtsReaders beside) {
  const FtsColumns columns = fts_columns(speech, ocr);
  const std::optional<search::FtsExpressions> expressions = search::fts_expressions(plan, columns);
  if (!expressions) return FtsResult{};
  const bool limited = limit >= 0;
  const std::int64_t probe =
      !limited ? -1 : (limit == std::numeric_limits<std::int64_t>::max() ? limit : limit + 1);
  MatchStatements statements(db, beside, trace, probe);

  // Every statement is known before the first one's hits: with readers,
  // they all run at once. The broadening one is taken only when the others
  // left room under the limit.
  const std::size_t word_statement = statements.add(expressions->words);
  PhraseStatements phrase_statements;
  if (expressions->phrase) phrase_statements.phrase = statements.add(*expressions->phrase);
  if (expressions->near) phrase_statements.near = statements.add(*expressions->near);
  std::optional<std::size_t> term_statement;
  if (expressions->terms) term_statement = statements.add(*expressions->terms);
  std::optional<std::size_t> broad_statement;
  if (expressions->broad) broad_statement = statements.add(*expressions->broad);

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

db::SqlResult<std::vector<std::string>> vocabulary_terms(db::Connection& db, bool speech,
                                                         bool ocr) {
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

}  // namespace corvak::search
