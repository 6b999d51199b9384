// The closing summary over 100,000 clips with decisions, folders, shot-list
// slots and 20 source folders of which 5 are on unplugged disks, against the
// same count and picture queries run directly on SQLite (target: at most 1.5
// times as long).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "db/migration.h"
#include "db/sqlite.h"
#include "katalog/kapanis.h"
#include "katalog/scopes.h"

namespace corvak {
namespace {

constexpr int kClips = 100000;
constexpr int kSources = 20;

// Clip paths, source rows and the unreachable list are all built from this, so their prefixes
// match exactly.
std::string root_of(int s) { return "/media/u/Disk " + std::to_string(s) + "/src"; }

db::Connection& catalogue() {
  // Built once and shared by both benchmarks, so they query identical data through the same
  // connection. Any failure on the way aborts, because a half-filled catalogue would give
  // meaningless times.
  static db::Connection db = [] {
    auto opened = db::Connection::open_in_memory();
    if (!opened || !db::migrate_catalogue(*opened, db::PreMigrationBackup::NotWanted)) std::abort();
    std::string sql = "BEGIN;";
    for (int s = 0; s < kSources; ++s)
      sql += "INSERT INTO sources (path, last_scan_at) VALUES ('" + root_of(s) + "', 1);";
    sql +=
        "INSERT INTO collections (id, name, created_at) VALUES (1, 'A', 1), (2, 'B', 1);"
        "INSERT INTO cekim_listeleri (id, ad, created_at) VALUES (1, 'L', 1);";
    sql += "COMMIT;";
    if (!opened->exec(sql)) std::abort();
    auto file = opened->prepare(
        "INSERT INTO files (id, path, file_name, size, created_at, thumb_path) VALUES (?1, ?2, "
        "'c.mov', 1, 1, ?3)");
    auto decision = opened->prepare(
        "INSERT INTO decisions (file_id, kind, value, created_at) VALUES (?1, 'state', ?2, 1)");
    auto folder =
        opened->prepare("INSERT INTO collection_items (collection_id, file_id) VALUES (?1, ?2)");
    auto slot = opened->prepare(
        "INSERT INTO cekim_kutucuklari (liste_id, sira, ad, file_id) VALUES (1, ?1, 'k', ?1)");
    // One transaction around the whole fill spares a commit for each of the several hundred
    // thousand inserts.
    if (!file || !decision || !folder || !slot || !opened->exec("BEGIN")) std::abort();
    // Indexed by i % 4, which gives 25,000 clips for each state and 25,000 with no decision row at
    // all.
    static const char* states[] = {"keep", "reject", "maybe", nullptr};
    // The reset after each run is what lets the same prepared statement be bound again for the
    // next clip.
    const auto once = [](db::Statement& stmt, const auto&... args) {
      if (!stmt.bind_all(args...) || !stmt.run()) std::abort();
      stmt.reset();
    };
    for (std::int64_t i = 1; i <= kClips; ++i) {
      // i % 20 spreads the clips evenly, 5,000 to a source, so the five unplugged sources hold
      // 25,000 of them.
      const std::string path =
          root_of(static_cast<int>(i % kSources)) + "/c" + std::to_string(i) + ".mov";
      const std::string thumb = "/t/" + std::to_string(i) + ".jpg";
      once(*file, i, path, thumb);
      if (const char* st = states[i % 4]) once(*decision, i, std::string(st));
      // Every third clip goes into a folder, 33,333 in all. Clip 3 lands in folder 2 and clip 6 in
      // folder 1.
      if (i % 3 == 0) once(*folder, std::int64_t{1 + i % 2}, i);
      // Fills 2,000 slots. ?1 is both the position and the clip id, so clip 50 sits at position
      // 50.
      if (i % 50 == 0) once(*slot, i);
    }
    // ANALYZE gives SQLite's query planner statistics about the filled tables, and must come after
    // the inserts to reflect them.
    if (!opened->exec("COMMIT") || !opened->exec("ANALYZE")) std::abort();
    return std::move(*opened);
  }();
  return db;
}

// Sources 0 to 4. BM_BareQueries builds its own prefixes for the same five, so the two have to be
// changed together.
std::vector<std::string> unreachable() {
  std::vector<std::string> roots;
  for (int s = 0; s < 5; ++s) roots.push_back(root_of(s));
  return roots;
}

void BM_ClosingSummary(benchmark::State& state) {
  auto& db = catalogue();
  const auto roots = unreachable();
  for (auto _ : state) {
    auto summary = katalog::summarise_closing(db, roots);
    if (!summary) state.SkipWithError("query failed");
    benchmark::DoNotOptimize(summary);
  }
}
BENCHMARK(BM_ClosingSummary)->Unit(benchmark::kMillisecond);

// Adds up column 0 of every row. For a COUNT query that is the count; for the picture queries it
// is a sum of ids, which has no meaning but makes sure each row is fetched. binds[0] goes to ?1,
// since SQLite numbers parameters from 1.
std::int64_t bare_count(sqlite3* db, const std::string& sql,
                        const std::vector<std::string>& binds) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) std::abort();
  for (std::size_t i = 0; i < binds.size(); ++i)
    sqlite3_bind_text(stmt, static_cast<int>(i + 1), binds[i].c_str(), -1, SQLITE_TRANSIENT);
  std::int64_t n = 0;
  while (sqlite3_step(stmt) == SQLITE_ROW) n += sqlite3_column_int64(stmt, 0);
  sqlite3_finalize(stmt);
  return n;
}

// The same statements the summary runs, with nothing around them.
void BM_BareQueries(benchmark::State& state) {
  // The raw handle lets the statements run without the Connection wrapper, which is the overhead
  // being compared.
  sqlite3* db = catalogue().handle();
  const std::string st(katalog::current_state_sql);
  // A NULL state would make NOT IN yield NULL and drop the clip; COALESCE turns it into '' so that
  // undecided clips in folders are still counted.
  const std::string foldered = std::string(katalog::foldered_sql) + " AND COALESCE(" + st +
                               ", '') NOT IN ('reject', 'maybe')";
  const std::vector<std::string> groups{foldered, *katalog::scope_condition_sql("reject"),
                                        st + " = 'maybe'"};
  std::vector<std::string> under_binds;
  std::string under;
  for (std::size_t i = 0; i < 5; ++i) {
    const std::string n = std::to_string(i + 1);
    // Builds terms such as substr(f.path, 1, length(?1)) = ?1 joined with OR. Comparing a prefix
    // this way treats % and _ in a path as plain characters, which LIKE would not. Each number is
    // used twice but bound once.
    under += (i ? " OR " : "") + std::string("substr(f.path, 1, length(?") + n + ")) = ?" + n;
    // The closing slash keeps /media/u/Disk 1/src from also matching a sibling folder such as
    // /media/u/Disk 1/src2.
    under_binds.push_back(root_of(static_cast<int>(i)) + "/");
  }
  for (auto _ : state) {
    std::int64_t total = 0;
    for (const auto& g : groups) {
      // Two statements for each of the three groups, then two and six single counts below, make 14
      // statements per iteration.
      total += bare_count(
          db, "SELECT COUNT(*) FROM files f WHERE f.deleted_at IS NULL AND (" + g + ")", {});
      // Clips with the latest decision come first; those without one get 0 and sort last, with the
      // higher clip id breaking ties. At most eight rows come back.
      total += bare_count(
          db,
          "SELECT f.id FROM files f WHERE f.deleted_at IS NULL AND (" + g +
              ") AND (f.thumb_path IS NOT NULL OR f.atlas_path IS NOT NULL) ORDER BY "
              "COALESCE((SELECT "
              "MAX(d.id) FROM decisions d WHERE d.file_id = f.id), 0) DESC, f.id DESC LIMIT 8",
          {});
    }
    for (const char* scope : {"liste_sirada", "liste_maybe"})
      total += bare_count(db,
                          "SELECT COUNT(*) FROM files f WHERE f.deleted_at IS NULL AND (" +
                              *katalog::scope_condition_sql(scope) + ")",
                          {});
    // The same kind of count limited to clips under the five unplugged roots, so these are the
    // only calls that pass binds.
    for (const char* scope :
         {"folders", "reject", "maybe", "sirada", "liste_sirada", "liste_maybe"})
      total += bare_count(db,
                          "SELECT COUNT(*) FROM files f WHERE f.deleted_at IS NULL AND (" +
                              *katalog::scope_condition_sql(scope) + ") AND (" + under + ")",
                          under_binds);
    // Without a visible use, the compiler could treat the summing as dead work.
    benchmark::DoNotOptimize(total);
  }
}
BENCHMARK(BM_BareQueries)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvak
