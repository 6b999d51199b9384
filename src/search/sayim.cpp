#include "search/sayim.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "makine/coverage.h"
#include "makine/gates.h"
#include "runtime/try.h"
#include "search/filter_keys.h"
#include "search/suzgec.h"

namespace corvak::search {
namespace {

constexpr std::string_view kContextTable = "sayim_baglam";
constexpr std::string_view kUntaggedTable = "sayim_baglam_etiketsiz";
constexpr std::string_view kInContext = " AND f.id IN (SELECT id FROM temp.sayim_baglam)";
constexpr std::string_view kInUntagged =
    " AND f.id IN (SELECT id FROM temp.sayim_baglam_etiketsiz)";

std::string display(const db::SqliteError& error) { return error.message; }

// A statement built from clauses must not ask for values: only the builders'
// quoted clauses may be in it.
std::expected<db::Statement, std::string> prepare_unbound(db::Connection& db,
                                                          const std::string& sql) {
  auto stmt = db.prepare_kept(sql);
  if (!stmt) return std::unexpected(display(stmt.error()));
  if (sqlite3_bind_parameter_count(stmt->handle()) != 0)
    return std::unexpected(std::string("bad parameter or other API misuse: ") +
                           "the count statement must take no parameters");
  return std::move(*stmt);
}

std::expected<void, std::string> append(std::vector<CountRow>& rows,
                                        db::SqlResult<std::vector<CountRow>> more) {
  if (!more) return std::unexpected(display(more.error()));
  rows.insert(rows.end(), std::make_move_iterator(more->begin()),
              std::make_move_iterator(more->end()));
  return {};
}

std::expected<void, std::string> append_tag_counts(db::Connection& db,
                                                   const std::vector<std::string>& keys,
                                                   std::vector<CountRow>& rows) {
  std::string clauses;
  for (const std::string& key : keys) {
    const std::string clause = search::filter_clause_or_nothing(key);
    if (clause.empty()) continue;
    if (!clauses.empty()) clauses += ' ';
    clauses += clause;
  }
  auto stmt = prepare_unbound(
      db,
      "SELECT t.name, COUNT(DISTINCT f.id) FROM files f JOIN file_tags ft ON ft.file_id = f.id "
      "JOIN tags t ON t.id = ft.tag_id WHERE f.deleted_at IS NULL" +
          std::string(kInUntagged) + " " + clauses + " GROUP BY t.name");
  if (!stmt) return std::unexpected(stmt.error());
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(display(row.error()));
    if (!*row) break;
    rows.push_back({0, "etiket:" + stmt->column_text(0), "", stmt->column_int64(1), {}, {}});
  }
  return {};
}

std::expected<void, std::string> append_camera_markers(db::Connection& db,
                                                       std::vector<CountRow>& rows) {
  auto stmt =
      prepare_unbound(db, "SELECT COUNT(*) FROM files f WHERE f.deleted_at IS NULL " +
                              search::filter_clause_sql("link_isaretli") + std::string(kInContext));
  if (!stmt) return std::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(display(row.error()));
  rows.push_back({0, "link_isaretli", "", *row ? stmt->column_int64(0) : 0, {}, {}});
  return {};
}

// The library-wide chips are the same for every context and keyword until
// the catalogue changes, and counting them reads every clip: they are kept
// for the connection that counted them. What tells a change: the
// connection's own changes (less the counting's), the commits of other
// connections (data_version), schema changes, and the local zone the days
// are written in. A connection reopened at the same address has no
// families' counting table yet, which tells it apart.
struct LibraryKey {
  const db::Connection* connection = nullptr;
  std::uint64_t changes = 0;
  std::int64_t data_version = 0, schema_version = 0;
  std::string keyword, zone;
  bool operator==(const LibraryKey&) const = default;
};

// One entry per counting connection: the live one and each read connection
// beside it count in turn, and would otherwise push each other out.
constexpr std::size_t kKeptConnections = 8;

struct KeptChips {
  LibraryKey key;
  search::LibraryChips chips;
};

struct KeptLibraryChips {
  std::mutex lock;
  std::vector<KeptChips> entries;  // the latest last
};

KeptLibraryChips& kept_library_chips() {
  static KeptLibraryChips kept;
  return kept;
}

// Only a counting of the families makes the table without the tag limit:
// a connection that counted filter keys alone has kept no chips.
bool has_families_table(db::Connection& db) {
  return sqlite3_table_column_metadata(db.handle(), "temp", std::string(kUntaggedTable).c_str(),
                                       nullptr, nullptr, nullptr, nullptr, nullptr,
                                       nullptr) == SQLITE_OK;
}

std::optional<LibraryKey> library_key(db::Connection& db, std::string_view keyword) {
  auto data_version = db.query_int64("PRAGMA data_version");
  auto schema_version = db.query_int64("PRAGMA schema_version");
  if (!data_version || !schema_version) return std::nullopt;
  LibraryKey key{
      &db, makine::catalogue_change_count(db), *data_version, *schema_version, std::string(keyword),
      ""};
  if (const char* zone = std::getenv("TZ")) key.zone = zone;
  return key;
}

// `known`: the connection had its families' counting table before this call.
std::expected<search::LibraryChips, std::string> library_chips(db::Connection& db,
                                                               std::string_view keyword,
                                                               bool known) {
  auto& kept = kept_library_chips();
  // Inside a transaction the rows may still be rolled back.
  const bool settled = sqlite3_get_autocommit(db.handle()) != 0;
  const std::optional<LibraryKey> key = settled ? library_key(db, keyword) : std::nullopt;
  auto mine = [&](const KeptChips& e) { return e.key.connection == &db; };
  if (known && key) {
    std::lock_guard held(kept.lock);
    const auto found = std::ranges::find_if(kept.entries, mine);
    if (found != kept.entries.end() && found->key == *key) return found->chips;
  }
  auto counted = search::count_library_chips(db, keyword);
  if (!counted) return std::unexpected(display(counted.error()));
  std::lock_guard held(kept.lock);
  std::erase_if(kept.entries, mine);
  if (key) {
    if (kept.entries.size() >= kKeptConnections) kept.entries.erase(kept.entries.begin());
    kept.entries.push_back({*key, *counted});
  }
  return std::move(*counted);
}

std::expected<void, std::string> copy_context_table(db::Connection& db) {
  const std::string into(kUntaggedTable), from(kContextTable);
  if (auto made = db.exec("CREATE TEMP TABLE IF NOT EXISTS " + into + " (id INTEGER PRIMARY KEY);" +
                          "DELETE FROM temp." + into + ";INSERT INTO temp." + into +
                          " (id) SELECT id FROM temp." + from + ";");
      !made)
    return std::unexpected(display(made.error()));
  return {};
}

}  // namespace

std::vector<search::ListingView> count_context_shares(const search::ListingView& context,
                                                      std::size_t shares) {
  if (!context.ids || shares < 2) return {context};
  // Each id once, so that no clip counts in two shares; ascending, so that
  // each share reads its clips in the table's order.
  std::vector<std::int64_t> ids = *context.ids;
  std::ranges::sort(ids);
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  std::vector<search::ListingView> views;
  std::size_t from = 0;
  for (std::size_t i = 0; i < shares; ++i) {
    const std::size_t to = ids.size() * (i + 1) / shares;
    views.push_back({context.scope, context.filters,
                     std::vector<std::int64_t>(ids.begin() + static_cast<std::ptrdiff_t>(from),
                                               ids.begin() + static_cast<std::ptrdiff_t>(to))});
    from = to;
  }
  return views;
}

std::expected<std::vector<CountRow>, std::string> add_filter_key_counts(
    std::expected<std::vector<CountRow>, std::string> into,
    std::expected<std::vector<CountRow>, std::string> more) {
  if (!into) return into;
  if (!more) return more;
  if (into->size() != more->size())
    return std::unexpected(std::string("the shares of a counting gave different keys"));
  for (std::size_t i = 0; i < into->size(); ++i) {
    if ((*into)[i].name != (*more)[i].name)
      return std::unexpected(std::string("the shares of a counting gave different keys"));
    (*into)[i].count += (*more)[i].count;
  }
  return into;
}

std::expected<void, std::string> create_count_context_table(
    db::Connection& db, std::string_view table, std::string_view state_word, std::string_view tag,
    std::int64_t collection, const search::ListingView& context) {
  // Only the two fixed names ever reach the SQL text.
  if (table != kContextTable && table != kUntaggedTable)
    return std::unexpected("bilinmeyen sayım tablosu: " + std::string(table));
  const std::string name(table);
  if (auto made = db.exec("CREATE TEMP TABLE IF NOT EXISTS " + name +
                          " (id INTEGER PRIMARY KEY);DELETE FROM temp." + name + ";");
      !made)
    return std::unexpected(display(made.error()));
  // A computed set goes in as one bound array: written out, its ids cost
  // about as much to compile as the fill costs to run.
  const std::string context_clause =
      "f.deleted_at IS NULL " + search::listing_where_sql(context, collection, tag, "?5") +
      " AND (?3 = '' OR EXISTS (SELECT 1 FROM file_tags xt JOIN tags xn ON xn.id = xt.tag_id "
      "WHERE xt.file_id = f.id AND xn.name = ?3))"
      " AND (?4 = 0 OR EXISTS (SELECT 1 FROM collection_items xc WHERE xc.file_id = f.id AND "
      "xc.collection_id = ?4))";
  const std::string state_clause = search::state_filter_clause(state_word, "id", "state", "?2");
  auto fill =
      db.prepare_kept("INSERT INTO temp." + name + " (id)\nSELECT id FROM (SELECT f.id AS id, " +
                      std::string(search::kStateExpression) + " AS state FROM files f WHERE " +
                      context_clause + ")\nWHERE " + state_clause);
  if (!fill) return std::unexpected(display(fill.error()));
  // ?1 is unused; ?4 fixes the parameter count, so ?2 binds even when the
  // state clause does not ask for it. ?5 is there only for a computed set.
  if (auto bound = fill->bind_all(nullptr, state_word, tag, collection); !bound)
    return std::unexpected(display(bound.error()));
  if (sqlite3_bind_parameter_count(fill->handle()) >= 5)
    if (auto bound = fill->bind(5, search::listing_ids_json(context)); !bound)
      return std::unexpected(display(bound.error()));
  if (auto ran = fill->run(); !ran) return std::unexpected(display(ran.error()));
  return {};
}

std::expected<std::vector<CountRow>, std::string> count_filters_in_context(
    db::Connection& db, const std::vector<std::string>& count_keys, std::string_view language,
    std::string_view state_word, std::string_view tag, std::int64_t collection,
    const search::ListingView& context, CountShare share) {
  const bool known = has_families_table(db);
  const auto before = static_cast<std::uint64_t>(sqlite3_total_changes64(db.handle()));
  if (auto made =
          create_count_context_table(db, kContextTable, state_word, tag, collection, context);
      !made)
    return std::unexpected(made.error());
  // Only the families count without the tag limit.
  if (share != CountShare::FilterKeys) {
    // Without a tag both tables hold the same ids: a copy is cheaper than
    // choosing them again.
    auto made = tag.empty() ? copy_context_table(db)
                            : create_count_context_table(db, kUntaggedTable, state_word, "",
                                                         collection, context);
    if (!made) return std::unexpected(made.error());
  }
  const auto after = static_cast<std::uint64_t>(sqlite3_total_changes64(db.handle()));
  makine::discount_catalogue_changes(db, after > before ? after - before : 0);

  const search::FacetContext facets{count_keys, std::string(kInContext)};
  std::vector<CountRow> rows;
  if (share != CountShare::Families) {
    CORVAK_TRY(append(rows, search::count_clips_per_filter(db, facets)));
    if (!makine::plugin_enabled(db, "speech")) {
      std::erase_if(rows, [](const CountRow& row) {
        return row.name == "windy" || row.name == "voiced" || row.name == "silent";
      });
    }
    if (share == CountShare::FilterKeys) return rows;
  }
  auto library = library_chips(db, state_word, known);
  if (!library) return std::unexpected(library.error());
  if (auto done = append(rows, search::count_filter_facets(db, facets, state_word, &*library));
      !done)
    return std::unexpected(done.error());
  CORVAK_TRY(append_tag_counts(db, count_keys, rows));
  CORVAK_TRY(append(rows, search::count_clips_per_place(db, facets, language)));
  const bool visual_on = makine::plugin_enabled(db, "visual");
  const bool speech_on = makine::plugin_enabled(db, "speech");
  if (visual_on || speech_on) {
    if (auto done = append(
            rows, search::count_clips_per_sense_chip(db, facets, language, visual_on, speech_on));
        !done)
      return std::unexpected(done.error());
  }
  if (makine::plugin_enabled(db, "link")) {
    CORVAK_TRY(append_camera_markers(db, rows));
  }
  return rows;
}

}  // namespace corvak::search
