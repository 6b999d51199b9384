// Migrating a large catalogue to the current layout: 100,000 files and
// 1,000,000 moments, starting from a few old versions, with the pre-migration
// backup taken as at start-up. Each run works on a fresh copy of a catalogue
// generated once per starting version.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "db/migration.h"
#include "db/migration_steps.h"

namespace {

namespace fs = std::filesystem;
using corvak::db::Connection;

// Builds one filled template catalogue per starting version, then times the migration of fresh
// copies of it. Templates are kept in a static map and in a work folder shared by all runs, so the
// two backup settings of a version start from the same file. Copying and opening happen with the
// timer paused. Errors go to the benchmark's state, so one failing version does not end the
// process.
constexpr int kFiles = 100'000;
constexpr int kMomentsPerFile = 10;

// Gives a fixed answer, so that looking up places adds next to nothing to the measured time. A
// missing latitude or longitude gives no place.
class EveryPlaceIsIstanbul : public corvak::db::PlaceNames {
 public:
  std::optional<std::string> place_for_coordinates(std::optional<double> lat,
                                                   std::optional<double> lon) const override {
    if (!lat || !lon) return std::nullopt;
    return "İstanbul, Türkiye";
  }
};

// Reports a failure but does not stop the caller, which goes on to its next statement.
void check(const corvak::db::SqlResult<void>& result, benchmark::State& state) {
  if (!result) state.SkipWithError(result.error().message.c_str());
}

// A private folder for the templates and runs, removed at exit.
struct WorkFolder {
  fs::path path;
  WorkFolder() {
    std::string pattern = (fs::temp_directory_path() / "corvak-migration-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    ::setenv("XDG_STATE_HOME", pattern.c_str(), 1);  // keep the log out of the user's
    path = pattern;
  }
  ~WorkFolder() {
    // The overload with an error code does not throw; an exception leaving a destructor would end
    // the program.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// Created on the first call. template_catalogue() asks for it before opening a database, so
// XDG_STATE_HOME is already set by then.
const fs::path& work_folder() {
  static const WorkFolder folder;
  return folder.path;
}

// The columns every version since 16 has; later ones are filled where they exist.
fs::path template_catalogue(std::int64_t version, benchmark::State& state) {
  static std::map<std::int64_t, fs::path> made;
  if (auto it = made.find(version); it != made.end()) return it->second;
  const fs::path path = work_folder() / ("template-v" + std::to_string(version) + ".db");
  auto db = Connection::open(path, corvak::db::OpenMode::ReadWriteCreate);
  if (!db) {
    state.SkipWithError(db.error().message.c_str());
    return path;
  }
  // The BEGIN stays open over the schema steps and all 1,100,000 inserts, which would otherwise
  // commit one by one.
  check(db->exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; BEGIN;"), state);
  check(corvak::db::run_schema_steps(*db, 1, version, {}), state);
  // ?5 appears twice, as mtime and as created_at, so twelve columns need eight bound values.
  auto files = db->prepare(
      "INSERT INTO files (id, path, file_name, size, mtime, duration_ms, width, height, codec, "
      "created_at, captured_at, content_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 3840, 2160, 'hevc', "
      "?5, ?7, ?8)");
  auto moments = db->prepare(
      "INSERT INTO moments (file_id, start_ms, end_ms, kind, text, source, model) "
      "VALUES (?1, ?2, ?3, ?4, ?5, 'ai', 'whisper-small')");
  if (!files || !moments) {
    state.SkipWithError("prepare failed");
    return path;
  }
  for (int id = 1; id <= kFiles; ++id) {
    char name_buffer[64];
    // Id 1234 becomes A235_20240311_142544.mov in CARD1. Paths stay unique: within one card, two
    // ids share the first number only when 999 apart, and then the last two digits differ.
    std::snprintf(name_buffer, sizeof name_buffer, "A%03d_2024031%d_1425%02d.mov", id % 999, id % 9,
                  10 + id % 50);
    const std::string name = name_buffer;
    files->reset();
    // The shift binds tighter than the |, and ids stay below 1 << 20, so the size is 1048576 + id.
    // Every third clip has no captured_at.
    check(files->bind_all(id, "/Volumes/CARD" + std::to_string(id / 1000) + "/" + name, name,
                          std::int64_t{1} << 20 | id, 1710000000 + id, 60000 + id % 5000,
                          id % 3 == 0 ? std::optional<std::int64_t>{} : 1710000000 + id,
                          "0123456789abcdef"),
          state);
    check(files->run(), state);
    // Each clip gets five transcript and five ocr moments, 3.5 s long and 4 s apart.
    for (int m = 0; m < kMomentsPerFile; ++m) {
      moments->reset();
      check(moments->bind_all(
                id, m * 4000, m * 4000 + 3500, m % 2 == 0 ? "transcript" : "ocr",
                "ve sonra kamerayı biraz sola çevirip ışığı bekledik " + std::to_string(m)),
            state);
      check(moments->run(), state);
    }
  }
  // Older layouts lack these columns, so of the registered versions just 89 gets coordinates, on
  // half of its files.
  if (version >= 52)
    check(db->exec("UPDATE files SET lat = 41.0, lon = 29.0 WHERE id % 2 = 0"), state);
  // The checkpoint moves everything from the WAL into the main file. The runs copy that one file,
  // so rows still in the WAL would be lost to them.
  check(db->exec("COMMIT; PRAGMA wal_checkpoint(TRUNCATE);"), state);
  // Recorded last, so a template given up by an early return above is not taken for a finished
  // one.
  made[version] = path;
  return path;
}

// Arguments: the starting version, and 1 to take the pre-migration backup as
// start-up does (0 shows what the steps alone cost).
void BM_MigrateLargeCatalogue(benchmark::State& state) {
  const std::int64_t version = state.range(0);
  const auto backup = state.range(1) != 0 ? corvak::db::PreMigrationBackup::Wanted
                                          : corvak::db::PreMigrationBackup::NotWanted;
  const fs::path source = template_catalogue(version, state);
  const fs::path folder = work_folder() / ("run-v" + std::to_string(version));
  const EveryPlaceIsIstanbul places;
  for (auto _ : state) {
    state.PauseTiming();
    // Removes the earlier copy with whatever lies beside it, such as its WAL or a backup. The
    // connection of that pass was closed at the end of the loop body.
    fs::remove_all(folder);
    fs::create_directories(folder);
    fs::copy_file(source, folder / "corvak.db");
    auto db = Connection::open(folder / "corvak.db", corvak::db::OpenMode::ReadWrite);
    if (!db) {
      state.SkipWithError(db.error().message.c_str());
      break;
    }
    check(db->exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; "
                   "PRAGMA foreign_keys = ON;"),
          state);
    state.ResumeTiming();

    auto result = corvak::db::migrate_catalogue(*db, backup, {&places});
    if (!result) {
      state.SkipWithError(corvak::db::migration_error_text(result.error()).c_str());
      break;
    }
  }
  state.counters["files"] = kFiles;
  state.counters["moments"] = kFiles * kMomentsPerFile;
  fs::remove_all(folder);
}

// Three versions with and without backup make six runs. The count of two passes is fixed because
// one pass is long.
BENCHMARK(BM_MigrateLargeCatalogue)
    ->ArgsProduct({{16, 45, 89}, {1, 0}})
    ->ArgNames({"from", "backup"})
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
