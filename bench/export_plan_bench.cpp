// The export preview of 10,000 clips in 100 collections over 100 source
// folders, each clip with a metadata companion, against the bare catalogue
// statements of the same clips plus one listing per folder (target: at most
// three times as long).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "db/migration.h"
#include "db/sqlite.h"
#include "komut/disa_aktarma/onizleme.h"
#include "lib/app_state.h"

namespace corvak {
namespace {

namespace fs = std::filesystem;

constexpr int kFolders = 100;
constexpr int kPerFolder = 100;
constexpr std::int64_t kMtime = 1700000000;

struct Library {
  fs::path root;
  std::shared_ptr<lib::AppState> state;
  std::vector<std::int64_t> ids;

  Library() {
    std::string tmpl = (fs::temp_directory_path() / "corvak-export-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    root = tmpl;
    auto db = db::Connection::open_in_memory();
    if (!db || !db::migrate_catalogue(*db, db::PreMigrationBackup::NotWanted)) std::abort();
    std::string sql = "BEGIN;";
    for (int c = 1; c <= kFolders; ++c)
      sql += "INSERT INTO collections (id, name, created_at) VALUES (" + std::to_string(c) + ", 'Gün " +
             std::to_string(c) + "', 0);";
    const struct timespec times[2] = {{kMtime, 0}, {kMtime, 0}};
    for (int f = 0; f < kFolders; ++f) {
      const fs::path folder = root / ("kart" + std::to_string(f));
      fs::create_directories(folder);
      for (int i = 0; i < kPerFolder; ++i) {
        const int id = f * kPerFolder + i + 1;
        const std::string stem = "C" + std::to_string(10000 + id);
        const fs::path clip = folder / (stem + ".MP4");
        std::ofstream(clip) << 'v';
        std::ofstream(folder / (stem + ".XML")) << 'x';
        ::utimensat(AT_FDCWD, clip.c_str(), times, 0);
        sql += "INSERT INTO files (id, path, file_name, size, mtime, captured_at, created_at) VALUES (" +
               std::to_string(id) + ", '" + clip.string() + "', '" + stem + ".MP4', 1, " + std::to_string(kMtime) +
               ", " + std::to_string(kMtime + id) + ", 0);";
        sql += "INSERT INTO collection_items (collection_id, file_id) VALUES (" + std::to_string(id % kFolders + 1) +
               ", " + std::to_string(id) + ");";
        ids.push_back(id);
      }
    }
    sql += "COMMIT;";
    if (!db->exec(sql)) std::abort();
    auto [tx, rx] = lib::IncomingMediaChannel::make();
    state = std::make_shared<lib::AppState>(std::move(tx), root / "thumbs", std::move(*db));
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

disa_aktarma::Rules rules() {
  return {{"{collection}"}, "{collection}_{date}_{sequence}", "Teslim", "copy", {{"folders", "Klasorde"}}, false,
          false};
}

void BM_ExportPreview(benchmark::State& s) {
  Library& lib = library();
  for (auto _ : s) {
    auto plan = disa_aktarma::export_preview_task(*lib.state, lib.ids, rules(), std::nullopt);
    if (!plan || plan->items.size() != 2u * lib.ids.size()) std::abort();
    benchmark::DoNotOptimize(plan);
  }
}
BENCHMARK(BM_ExportPreview)->Unit(benchmark::kMillisecond);

// What any preview must at least do: read the clips, their collections and
// slots once, and list each source folder once.
void BM_BareStatementsAndListings(benchmark::State& s) {
  Library& lib = library();
  std::string in;
  for (const auto id : lib.ids) in += (in.empty() ? "" : ",") + std::to_string(id);
  const std::vector<std::string> statements = {
      "SELECT f.id, f.path, f.file_name, f.size, COALESCE(f.captured_at, f.mtime), f.title, f.width, f.height, "
      "f.cekim_saat_dilimi FROM files f WHERE f.id IN (" + in + ") AND f.deleted_at IS NULL",
      "SELECT ci.file_id, c.name FROM collection_items ci JOIN collections c ON c.id = ci.collection_id "
      "WHERE ci.file_id IN (" + in + ")",
      "SELECT k.file_id, l.ad FROM cekim_kutucuklari k JOIN cekim_listeleri l ON l.id = k.liste_id "
      "WHERE k.file_id IN (" + in + ")",
  };
  for (auto _ : s) {
    std::size_t seen = 0;
    {
      auto held = lib.state->catalogue.lock();
      if (!held) std::abort();
      for (const auto& sql : statements) {
        auto stmt = (**held).prepare(sql);
        if (!stmt) std::abort();
        while (stmt->step().value_or(false)) seen += stmt->column_text(1).size();
      }
    }
    for (int f = 0; f < kFolders; ++f)
      for (const auto& entry : fs::directory_iterator(lib.root / ("kart" + std::to_string(f))))
        seen += entry.path().native().size();
    benchmark::DoNotOptimize(seen);
  }
}
BENCHMARK(BM_BareStatementsAndListings)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvak
