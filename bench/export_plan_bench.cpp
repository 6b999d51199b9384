// The export preview of 10,000 clips in 100 collections over 100 source
// folders, each clip with a metadata companion, against the bare catalogue
// statements of the same clips plus one listing per folder (target: at most
// three times as long).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "db/migration.h"
#include "db/sqlite.h"
#include "disa_aktarma/onizleme.h"
#include "disa_aktarma/plan.h"

namespace corvak {
namespace {

namespace fs = std::filesystem;

// Also the number of collections, so changing it changes both. 100 folders of 100 clips give the
// 10,000 clips.
constexpr int kFolders = 100;
constexpr int kPerFolder = 100;
// Given to the files on disk and to their catalogue rows alike, so that the two agree.
constexpr std::int64_t kMtime = 1700000000;

// Real files on disk with an in-memory catalogue describing them, built once and shared by both
// benchmarks. Any setup failure aborts, since a partial library would give meaningless times.
struct Library {
  fs::path root;
  std::shared_ptr<app::AppState> state;
  std::vector<std::int64_t> ids;

  Library() {
    std::string tmpl = (fs::temp_directory_path() / "corvak-export-bench-XXXXXX").string();
    // mkdtemp writes the chosen name into the buffer it is given, so tmpl must be a writable
    // string and is read only afterwards.
    if (!::mkdtemp(tmpl.data())) std::abort();
    root = tmpl;
    auto db = db::Connection::open_in_memory();
    if (!db || !db::migrate_catalogue(*db, db::PreMigrationBackup::NotWanted)) std::abort();
    // All inserts are gathered into one script and one transaction: 100 collections plus two rows
    // for each of 10,000 clips are 20,100 statements, which would otherwise each commit alone.
    std::string sql = "BEGIN;";
    for (int c = 1; c <= kFolders; ++c)
      sql += "INSERT INTO collections (id, name, created_at) VALUES (" + std::to_string(c) +
             ", 'Gün " + std::to_string(c) + "', 0);";
    const struct timespec times[2] = {{kMtime, 0}, {kMtime, 0}};
    for (int f = 0; f < kFolders; ++f) {
      const fs::path folder = root / ("kart" + std::to_string(f));
      fs::create_directories(folder);
      for (int i = 0; i < kPerFolder; ++i) {
        // Ids run from 1 without gaps across the folders. Folder 2, i = 5 gives id 206, file
        // C10206.MP4 in kart2 and collection 206 % 100 + 1 = 7.
        const int id = f * kPerFolder + i + 1;
        const std::string stem = "C" + std::to_string(10000 + id);
        const fs::path clip = folder / (stem + ".MP4");
        // The temporary stream closes at the end of the statement, so the byte is on file before
        // utimensat sets the time; a later write would change it again. One byte matches the size
        // of 1 in the catalogue row.
        std::ofstream(clip) << 'v';
        std::ofstream(folder / (stem + ".XML")) << 'x';
        ::utimensat(AT_FDCWD, clip.c_str(), times, 0);
        // Adding the id gives every clip its own capture time, so sorting by it has no ties.
        sql +=
            "INSERT INTO files (id, path, file_name, size, mtime, captured_at, created_at) VALUES "
            "(" +
            std::to_string(id) + ", '" + clip.string() + "', '" + stem + ".MP4', 1, " +
            std::to_string(kMtime) + ", " + std::to_string(kMtime + id) + ", 0);";
        // Neighbouring ids fall into different collections, so the 100 clips of a collection come
        // from all 100 folders, one from each.
        sql += "INSERT INTO collection_items (collection_id, file_id) VALUES (" +
               std::to_string(id % kFolders + 1) + ", " + std::to_string(id) + ");";
        ids.push_back(id);
      }
    }
    sql += "COMMIT;";
    if (!db->exec(sql)) std::abort();
    auto [tx, rx] = app::IncomingMediaChannel::make();
    state = std::make_shared<app::AppState>(std::move(tx), root / "thumbs", std::move(*db));
  }
  ~Library() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

Library& library() {
  static Library lib;
  return lib;
}

// Filled by position, so the order must follow the fields of Rules.
disa_aktarma::Rules rules() {
  return {{"{collection}"},
          "{collection}_{date}_{sequence}",
          "Teslim",
          "copy",
          {{"folders", "Klasorde"}},
          false,
          false};
}

void BM_ExportPreview(benchmark::State& s) {
  Library& lib = library();
  for (auto _ : s) {
    auto plan = disa_aktarma::export_preview_task(*lib.state, lib.ids, rules(), std::nullopt);
    // Each clip brings its XML companion, so 10,000 ids must yield 20,000 items. Fewer would mean
    // that the companions were not found and the work not done.
    if (!plan || plan->items.size() != 2u * lib.ids.size()) std::abort();
    benchmark::DoNotOptimize(plan);
  }
}
BENCHMARK(BM_ExportPreview)->Unit(benchmark::kMillisecond);

// What any preview must at least do: run its statements (the clips' recorded
// sizes and times, the clips with their collections and slots, the import
// sources) and list each source folder once.
void BM_BareStatementsAndListings(benchmark::State& s) {
  Library& lib = library();
  // Builds "1,2,3,..." with a comma before all but the first id. This and the statement list are
  // made outside the timed loop.
  std::string in;
  for (const auto id : lib.ids) in += (in.empty() ? "" : ",") + std::to_string(id);
  std::vector<std::string> statements = {"SELECT id, path, size, mtime FROM files WHERE id IN (" +
                                         in + ") AND deleted_at IS NULL"};
  for (auto& sql : disa_aktarma::export_row_statements(lib.ids))
    statements.push_back(std::move(sql));
  statements.push_back(
      "SELECT id, path, last_scan_at, last_count, total_count FROM sources ORDER BY last_scan_at "
      "DESC");
  for (auto _ : s) {
    // Adding up every column and path forces the rows and names to be read in full and keeps the
    // compiler from removing the loops.
    std::size_t seen = 0;
    {
      // The inner block limits how long the catalogue is held: it is released before the folders
      // are listed.
      auto held = lib.state->catalogue.lock();
      if (!held) std::abort();
      for (const auto& sql : statements) {
        auto stmt = (**held).prepare(sql);
        if (!stmt) std::abort();
        // A failed step reads as false and ends the loop just as the last row does.
        while (stmt->step().value_or(false))
          for (int c = 0; c < stmt->column_count(); ++c)
            seen += stmt->column_type(c) == SQLITE_TEXT
                        ? stmt->column_text(c).size()
                        : static_cast<std::size_t>(stmt->column_int64(c));
      }
    }
    // Lists names only, without asking for the size or time of an entry. A folder holds 200 of
    // them, a clip and an XML for each of its 100 stems.
    for (int f = 0; f < kFolders; ++f)
      for (const auto& entry : fs::directory_iterator(lib.root / ("kart" + std::to_string(f))))
        seen += entry.path().native().size();
    benchmark::DoNotOptimize(seen);
  }
}
BENCHMARK(BM_BareStatementsAndListings)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvak
