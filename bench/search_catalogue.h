/*
 * Builds an in-memory SQLite database, migrates it and fills it with made-up rows, then hands the
 * open connection to the caller. The lookup rows (cameras, tags, collections) go in first, and one
 * loop over the file ids then adds the rows that refer to them through five prepared statements.
 * One random generator feeds every choice, so adding, removing or moving a draw changes the values
 * that follow it. A failed step throws, so no half-filled catalogue is returned.
 */
#pragma once
// A fixed-seed catalogue for the search benchmarks: 100,000 live files with
// their search rows, decisions, tags and collections, 10,000 of them copies
// of one content. The same seed gives the same catalogue on every run.
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>

#include "db/migration.h"
#include "db/sqlite.h"

namespace corvak::bench {

inline constexpr int kCatalogueFiles = 100000;
inline constexpr int kSharedContentFiles = 10000;

inline void must(const db::SqlResult<void>& done) {
  if (!done) throw std::runtime_error(done.error().message);
}

inline db::Connection make_search_catalogue(std::uint64_t seed = 43) {
  auto opened = db::Connection::open_in_memory();
  if (!opened) throw std::runtime_error(opened.error().message);
  db::Connection db = std::move(*opened);
  if (!db::migrate_catalogue(db, db::PreMigrationBackup::NotWanted))
    throw std::runtime_error("migration failed");
  std::mt19937_64 random(seed);
  // Gives 0 to n - 1, so n must be above zero. The literal passed for a table has to match that
  // table's length: pick(5) for kSizes, pick(6) for kRates.
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<std::uint64_t>(n)); };
  static const char* const kCodecs[] = {"h264", "hevc", "prores", "mpeg4"};
  static const int kSizes[][2] = {
      {1920, 1080}, {3840, 2160}, {1280, 720}, {1080, 1920}, {640, 360}};
  static const double kRates[] = {23.976, 25, 29.97, 50, 59.94, 120};
  static const char* const kStates[] = {"keep", "maybe", "reject"};
  static const char* const kWords[] = {"beach", "sunset", "interview", "drone",
                                       "city",  "forest", "crowd",     "studio"};
  // One transaction holds all the inserts; without it each row would commit on its own.
  must(db.exec("BEGIN"));
  must(
      db.exec("INSERT INTO cameras (raw_key, display_name) VALUES ('a7', 'Sony A7 IV'), "
              "('gp', 'GoPro'), ('r5', 'Canon R5')"));
  // Ids are set by hand to 1..40 because the file loop draws tag ids as 1 + pick(40); the
  // collections below pair with 1 + pick(20) in the same way.
  for (int t = 1; t <= 40; ++t)
    must(db.execute("INSERT INTO tags (id, name) VALUES (?1, ?2)", t, "tag" + std::to_string(t)));
  for (int c = 1; c <= 20; ++c)
    must(db.execute("INSERT INTO collections (id, name, created_at) VALUES (?1, ?2, 0)", c,
                    "collection" + std::to_string(c)));
  auto file = db.prepare(
      "INSERT INTO files (id, path, file_name, size, mtime, duration_ms, width, height, codec, "
      "fps, camera_raw, captured_at, content_id, pix_fmt, created_at) VALUES (?1, ?2, ?3, ?4, ?5, "
      "?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, 'yuv420p', 0)");
  auto fts =
      db.prepare("INSERT INTO search_fts (core, speech, ocr, file_id) VALUES (?1, ?2, '', ?3)");
  auto decision =
      db.prepare("INSERT INTO decisions (file_id, kind, value, created_at) VALUES (?1, ?2, ?3, 0)");
  auto tag = db.prepare("INSERT OR IGNORE INTO file_tags (file_id, tag_id) VALUES (?1, ?2)");
  auto item = db.prepare(
      "INSERT OR IGNORE INTO collection_items (collection_id, file_id, sort_order) VALUES (?1, ?2, "
      "0)");
  if (!file || !fts || !decision || !tag || !item) throw std::runtime_error("prepare failed");
  // The same keys as the raw_key values inserted into cameras above.
  static const char* const kCameras[] = {"a7", "gp", "r5"};
  for (int id = 1; id <= kCatalogueFiles; ++id) {
    const auto& size = kSizes[pick(5)];
    const std::string name = "C" + std::to_string(id) + ".MP4";
    // Id 10000 still gets "shared" while id 10001 gets "c10001", which makes 90,001 distinct
    // contents.
    const std::string content =
        id <= kSharedContentFiles ? std::string("shared") : "c" + std::to_string(id);
    // A statement that has been stepped must be reset before SQLite accepts new bindings.
    file->reset();
    // Times rise by 37 s per id, from 1700000037 to 1703700000, which still fits a 32-bit int. The
    // id in the name keeps each path unique across the seven CARD folders.
    must(file->bind_all(id, "/media/u/CARD" + std::to_string(id % 7) + "/DCIM/" + name, name,
                        1000000 + pick(500000000), 1700000000 + id * 37, 1000 + pick(600000),
                        size[0], size[1], kCodecs[pick(4)], kRates[pick(6)], kCameras[pick(3)],
                        1700000000 + id * 37, content));
    must(file->run());
    fts->reset();
    must(fts->bind_all(name + " " + kWords[pick(8)],
                       std::string(kWords[pick(8)]) + " " + kWords[pick(8)], id));
    must(fts->run());
    // About a third of the files get a state and, drawn separately, a quarter get a rating from 1
    // to 5 stored as text; the others have no such row.
    if (pick(3) == 0) {
      decision->reset();
      must(decision->bind_all(id, "state", kStates[pick(3)]));
      must(decision->run());
    }
    if (pick(4) == 0) {
      decision->reset();
      must(decision->bind_all(id, "rating", std::to_string(1 + pick(5))));
      must(decision->run());
    }
    // Drawn once per file, giving zero, one or two tags. Both draws may name the same tag, which
    // is where OR IGNORE matters.
    for (int t = pick(3); t > 0; --t) {
      tag->reset();
      must(tag->bind_all(id, 1 + pick(40)));
      must(tag->run());
    }
    if (pick(5) == 0) {
      item->reset();
      must(item->bind_all(1 + pick(20), id));
      must(item->run());
    }
  }
  // ANALYZE comes after the rows are in, so the planner's statistics describe the full tables.
  must(db.exec("COMMIT; ANALYZE"));
  return db;
}

}  // namespace corvak::bench
