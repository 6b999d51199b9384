#pragma once
// The sieves a search's fused ranking passes, always in this order: the
// field conditions read out of the query (camera, tag, folder, duration,
// date), the filter keys of the chips, and the scope (state, collection, tag
// and the scope's own keys). Each sieve is one statement over the surviving
// ids and keeps the ids it returns in the order they had; a sieve with
// nothing to test runs no statement.
//
// Only fixed pieces, decimal id lists and parsed integers make up the SQL
// text: condition names are matched in code (name_condition_ids), the
// scope's tag is bound, and the scope's state keyword reaches a statement
// only as the fixed 'maybe' or 'reject'.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "db/sqlite.h"
#include "search/sorgu.h"

namespace corvak::search {

// The newest state decision of a file.
inline constexpr std::string_view kStateExpression =
    "(SELECT d.value FROM decisions d WHERE d.file_id = f.id AND d.kind = 'state' ORDER BY d.id "
    "DESC LIMIT 1)";

// The scope of a search as the search command hands it on.
struct Kapsam {
  std::string filter;                // a state keyword; "" or "all" for every state
  std::string tag;                   // a tag name, exactly; "" for none
  std::vector<std::string> filters;  // filter keys
  std::int64_t collection = 0;       // below 1: none
  // The plain scope narrows nothing.
  bool plain() const {
    return (filter.empty() || filter == "all") && collection < 1 && tag.empty() && filters.empty();
  }
};

using Ids = std::vector<std::int64_t>;

// The integer in the first column of every row, in row order.
db::SqlResult<Ids> statement_ids(db::Statement& stmt);

// The ids of the rows of a two-column listing (id, name) whose
// fold_case_turkish name contains `condition`, joined by ","; "NULL" when
// none does. The statement must take no parameters.
db::SqlResult<std::string> name_condition_ids(db::Connection& db, std::string_view listing_sql,
                                              std::string_view condition);

// The ids that satisfy every filter key, in their order (repeats kept); the
// ids unchanged, with no statement, when there are no ids, no keys or only
// blank clauses. An unknown key keeps nothing.
db::SqlResult<Ids> filter_ids_by_keys(db::Connection& db, std::span<const std::int64_t> ids,
                                      std::span<const std::string> keys);

// An id keeps true only while every entry for it says true.
void merge_flag(std::unordered_map<std::int64_t, bool>& flags, std::int64_t id, bool flag);

// Whether a camera, tag, folder, duration or date condition is present.
bool has_field_conditions(const search::SearchQuery& query);

// The condition sieve (run only for a filtered search and a non-empty list);
// sets `bulunamadi` on each named condition whose name matched no row.
db::SqlResult<Ids> apply_conditions(db::Connection& db, search::SearchQuery& query,
                                    std::span<const std::int64_t> ids);

struct SievedIds {
  Ids conditioned;  // what apply_conditions keeps
  Ids keyed;        // of those, what filter_ids_by_keys keeps
};
// apply_conditions, then filter_ids_by_keys over what it kept, in one
// statement over the ids.
db::SqlResult<SievedIds> apply_conditions_and_keys(db::Connection& db, search::SearchQuery& query,
                                                   std::span<const std::int64_t> ids,
                                                   std::span<const std::string> keys);

// The scope sieve, then the scope's filter keys.
db::SqlResult<Ids> apply_scope(db::Connection& db, std::span<const std::int64_t> ids,
                               const Kapsam& scope);

// What the sieves of a filtered search keep of the whole library, worked
// out before the list they sieve is known.
struct LibrarySieve {
  Ids ids;                             // ascending: the live clips the conditions keep
  std::vector<std::uint8_t> marks;     // per id: 1 the filter keys keep it too, 2 the scope as well
  std::vector<std::string> not_found;  // the kinds of the named conditions that matched no row
  // Each mark plus one by id (0: not kept), when the ids are dense enough
  // for a table; empty otherwise.
  std::vector<std::uint8_t> by_id;

  struct Kept {
    Ids conditioned;  // what apply_conditions keeps
    Ids kept;         // of those, what the filter keys and the scope keep
  };
  // The list sieved as apply_conditions_and_keys and then apply_scope sieve
  // it over the same catalogue, flags included; no flag is set for an
  // empty list.
  Kept sieve(search::SearchQuery& query, std::span<const std::int64_t> list) const;
};
// The last library sieve worked out on a connection, for the next search
// with the same statement.
struct KeptLibrarySieve {
  std::string statement;  // with the tag it binds and the time zone it reads
  std::int64_t data_version = 0;
  std::shared_ptr<const LibrarySieve> sieve;
};

// The one statement of a library sieve over every live file, with what it
// read to be written: the names of the named conditions and the data
// version before them.
struct LibraryStatement {
  std::string sql;
  std::string tag;  // bound as ?1 when not empty
  std::vector<std::string> not_found;
  std::string kept_as;  // what a kept sieve must match; empty when it reads the clock or volumes
  std::int64_t data_version = 0;
};
db::SqlResult<LibraryStatement> library_statement(db::Connection& db,
                                                  const search::SearchQuery& query,
                                                  std::span<const std::string> keys,
                                                  const std::optional<Kapsam>& scope);
// The kept sieve when it answers the statement on a connection that never
// writes: the same statement, and nothing committed since; null otherwise.
std::shared_ptr<const LibrarySieve> kept_answer(const KeptLibrarySieve& kept,
                                                const LibraryStatement& statement);
// Runs it; `kept` then holds its outcome, or nothing when it may not be kept.
db::SqlResult<std::shared_ptr<const LibrarySieve>> run_library_statement(db::Connection& db,
                                                                         LibraryStatement statement,
                                                                         KeptLibrarySieve* kept);

}  // namespace corvak::search
