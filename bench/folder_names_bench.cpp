// Folder-name suggestions for 20 clips on 100,000 clips with subject chips,
// transcripts and coordinates, against the same statements stepped with bare
// sqlite3 over the same catalogue (aim: at most 1.5 times as long).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <set>

#include "dil_kaydi/normalize.h"
#include "katalog/folder_names.h"
#include "scan/place_names.h"
#include "search_catalogue.h"
#include "sense/tagger_version.h"

namespace corvak {
namespace {

// Computed once and shared by the seeding loop and the bare queries, so the surum those queries
// bind equals the one stored with the seeded clips.
const std::string& version() {
  static const std::string v = sense::sense_tagger_version();
  return v;
}

// Built on the first call and then shared by all runs in the process. Callers fetch it before
// their timing loop, so the seeding stays out of the figures.
db::Connection& catalogue() {
  static db::Connection db = [] {
    db::Connection db = bench::make_search_catalogue();
    // The fixed seed keeps the rows the same from run to run. Every pick draws from this one
    // sequence, so adding, removing or moving a draw changes all rows after it.
    std::mt19937_64 random(7);
    // Gives 0 to n - 1; n must be above zero, as it is the divisor.
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<std::uint64_t>(n)); };
    static const char* const kWords[] = {"kapadokya", "gezisi", "sahil", "plaj", "festival",
                                         "konser",    "balon",  "vadi",  "kale", "pazar"};
    const auto& concepts = sense::scene_concepts();
    // One transaction around all the inserts; otherwise each statement would commit by itself.
    bench::must(db.exec("BEGIN"));
    bench::must(
        db.execute("INSERT OR REPLACE INTO settings (key, value) VALUES "
                   "('plugin.visual.enabled', '1'), ('plugin.speech.enabled', '1'), "
                   "('plugin.text.enabled', '1')"));
    auto tagged = db.prepare("INSERT INTO sense_etiketlenen (file_id, surum) VALUES (?1, ?2)");
    // A clip may draw the same concept twice; OR IGNORE skips a row that breaks a uniqueness rule
    // instead of raising an error.
    auto chip = db.prepare("INSERT OR IGNORE INTO sense_etiket (file_id, anahtar) VALUES (?1, ?2)");
    auto moment = db.prepare(
        "INSERT INTO moments (file_id, start_ms, kind, text, source) VALUES (?1, ?2, ?3, ?4, "
        "'ai')");
    // Relies on file rows with ids 1 to kCatalogueFiles being there already: an UPDATE that
    // matches no row changes nothing and reports no error.
    auto place = db.prepare("UPDATE files SET lat = ?1, lon = ?2 WHERE id = ?3");
    for (int id = 1; id <= bench::kCatalogueFiles; ++id) {
      tagged->reset();
      bench::must(tagged->bind_all(id, version()));
      bench::must(tagged->run());
      // One or two draws per clip.
      for (int c = 1 + pick(2); c > 0; --c) {
        chip->reset();
        // pick(40) indexes 0 to 39, so the concept list must hold at least 40 entries. The prefix
        // here must match the one the bare chip queries bind.
        bench::must(chip->bind_all(id, "sense_konu_" + concepts[pick(40)].kimlik));
        bench::must(chip->run());
      }
      for (int m = 0; m < 2; ++m) {
        moment->reset();
        bench::must(moment->bind_all(id, m * 1000, m == 0 ? "transcript" : "ocr",
                                     std::string(kWords[pick(10)]) + " " + kWords[pick(10)]));
        bench::must(moment->run());
      }
      // About half the clips get new coordinates; the others keep what they had.
      if (pick(2) == 0) {
        place->reset();
        // Steps of 0.01 degree: latitude 36.00 to 40.99 (36 + 499 / 100) and longitude 27.00 to
        // 41.99 (27 + 1499 / 100).
        bench::must(place->bind_all(36.0 + pick(500) / 100.0, 27.0 + pick(1500) / 100.0, id));
        bench::must(place->run());
      }
    }
    // ANALYZE runs after the rows are in, so the query planner's statistics describe the seeded
    // tables.
    bench::must(db.exec("COMMIT; ANALYZE"));
    return db;
  }();
  return db;
}

// Three sets of 20 clips: every 37th from 4001 (their places lie in three
// countries and at sea, so no place is offered and the catalogue's
// coordinates are not needed), 20 clips inside Turkey (the catalogue's clips
// of that country are counted) and 20 around one town (those of the town).
enum class Clips { Mixed, OneCountry, OneTown };

std::vector<std::int64_t> twenty(Clips which) {
  std::vector<std::int64_t> ids;
  if (which == Clips::Mixed) {
    // Runs from 4001, 4038 and so on to 4001 + 19 * 37 = 4704.
    for (int i = 0; i < 20; ++i) ids.push_back(4001 + i * 37);
    return ids;
  }
  const std::string box = which == Clips::OneCountry
                              ? "lat BETWEEN 38.5 AND 40.0 AND lon BETWEEN 31.0 AND 36.0"
                              : "lat BETWEEN 39.88 AND 39.95 AND lon BETWEEN 32.8 AND 32.9";
  // ORDER BY makes the choice repeatable: the lowest matching ids, 20 at most. A failed prepare or
  // step ends the loop with the ids read so far.
  auto stmt = catalogue().prepare("SELECT id FROM files WHERE " + box + " ORDER BY id LIMIT 20");
  while (stmt && stmt->step().value_or(false)) ids.push_back(stmt->column_int64(0));
  return ids;
}

// Gives text such as "4001,4038" to paste into IN (...). The ids are integers, so they need no
// quoting. An empty list gives IN (), which SQLite accepts and which matches no row.
std::string id_list(Clips which) {
  std::string out;
  for (auto id : twenty(which)) out += (out.empty() ? "" : ",") + std::to_string(id);
  return out;
}

void BM_SuggestFolderNames(benchmark::State& state, Clips which) {
  auto& db = catalogue();
  const auto ids = twenty(which);
  for (auto _ : state) benchmark::DoNotOptimize(katalog::suggest_folder_names(db, ids, "tr"));
}
BENCHMARK_CAPTURE(BM_SuggestFolderNames, mixed, Clips::Mixed)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SuggestFolderNames, one_country, Clips::OneCountry)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SuggestFolderNames, one_town, Clips::OneTown)->Unit(benchmark::kMillisecond);

// Steps a statement to its end reading every column.
std::int64_t drain(sqlite3* db, const std::string& sql, const std::vector<std::string>& texts = {},
                   int number_at = 0, std::int64_t number = 0) {
  // Stays null if the prepare fails; stepping then returns no row, finalizing does nothing and the
  // result is 0.
  sqlite3_stmt* stmt = nullptr;
  // Prepared afresh on each call, so the bare time includes preparing as well as stepping.
  sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr);
  // Texts fill ?1 onwards, or ?2 onwards when the number takes ?1. The chip queries pass number_at
  // 1, so 11 goes to ?1, the version to ?2 and the prefix to ?3.
  for (std::size_t i = 0; i < texts.size(); ++i)
    sqlite3_bind_text(stmt, static_cast<int>(i) + (number_at == 1 ? 2 : 1), texts[i].c_str(),
                      static_cast<int>(texts[i].size()), SQLITE_TRANSIENT);
  // SQLite numbers parameters from 1, which leaves 0 free to mean that there is no number to bind.
  if (number_at) sqlite3_bind_int64(stmt, number_at == 1 ? 1 : number_at, number);
  std::int64_t sum = 0;
  while (sqlite3_step(stmt) == SQLITE_ROW)
    for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
      // The type is asked before the value is read, because reading can convert the value and
      // leave its type undefined. The sum makes the reads count: text adds its byte length plus
      // one, NULL adds 0 and a coordinate adds its whole part.
      if (sqlite3_column_type(stmt, c) == SQLITE_TEXT)
        sum += sqlite3_column_bytes(stmt, c) + (sqlite3_column_text(stmt, c) != nullptr);
      else
        sum += sqlite3_column_int64(stmt, c);
    }
  sqlite3_finalize(stmt);
  return sum;
}

// The statements the suggestion runs for these clips: the three switches, the
// shooting places of the clips (and of the catalogue when the clips' places
// can name them), the live count, the texts, one full-text count per term in
// two or more of the clips, and the subject chips of the clips and of the catalogue.
void BM_BareStatements(benchmark::State& state, Clips which) {
  auto& db = catalogue();
  const std::string in = id_list(which);
  const bool whole_catalogue = which != Clips::Mixed;
  std::vector<std::string> expressions;
  {
    // A set of file ids per word key, so a word repeated within one clip counts once. This runs
    // before the timing loop: splitting texts into words is not part of the bare time.
    std::map<std::string, std::set<std::int64_t>> clips_of;
    auto stmt = db.prepare("SELECT file_id, text FROM moments WHERE file_id IN (" + in + ")");
    while (stmt && stmt->step().value_or(false)) {
      std::size_t at = 0;
      const std::string text = stmt->column_text(1);
      while (auto word = katalog::next_candidate_word(text, at))
        clips_of[word->key].insert(stmt->column_int64(0));
    }
    // A word found in clips 4001 and 4038 gets an expression; one found twice in 4001 alone does
    // not.
    for (const auto& [key, files] : clips_of)
      if (files.size() >= 2) expressions.push_back(katalog::term_match_expression(key, true, true));
  }
  // ?1 is the prefix length, ?2 the tagger version and ?3 the prefix; "sense_konu_" has 11
  // characters, hence the 11 passed below. The trailing space lets a further AND be appended.
  const std::string chips =
      "SELECT se.file_id, se.anahtar FROM sense_etiket se "
      "JOIN sense_etiketlenen sl ON sl.file_id = se.file_id AND sl.surum = ?2 "
      "JOIN files f ON f.id = se.file_id "
      "WHERE f.deleted_at IS NULL AND substr(se.anahtar, 1, ?1) = ?3 ";
  for (auto _ : state) {
    std::int64_t sum = 0;
    for (const char* plugin : {"visual", "speech", "text"})
      sum += drain(db.handle(), "SELECT value FROM settings WHERE key = ?1",
                   {std::string("plugin.") + plugin + ".enabled"});
    sum += drain(db.handle(),
                 "SELECT id, lat, lon FROM files WHERE deleted_at IS NULL AND id IN (" + in + ")");
    if (whole_catalogue)
      sum +=
          drain(db.handle(),
                "SELECT id, lat, lon FROM files WHERE deleted_at IS NULL AND lat IS NOT NULL AND "
                "lon IS NOT NULL");
    sum += drain(db.handle(), "SELECT COUNT(*) FROM files WHERE deleted_at IS NULL");
    sum += drain(
        db.handle(),
        "SELECT m.file_id, m.kind, m.text FROM moments m JOIN files f ON f.id = m.file_id "
        "WHERE f.deleted_at IS NULL AND m.file_id IN (" +
            in +
            ") AND m.kind IN "
            "('transcript','ocr') AND m.text IS NOT NULL ORDER BY m.file_id, m.start_ms, m.id");
    // DISTINCT counts a clip once even when several of its rows match the term.
    for (const auto& e : expressions)
      sum += drain(db.handle(),
                   "SELECT COUNT(DISTINCT s.file_id) FROM search_fts s JOIN files f ON f.id = "
                   "s.file_id WHERE f.deleted_at IS NULL AND search_fts MATCH ?1",
                   {e});
    sum += drain(db.handle(), chips + "AND se.file_id IN (" + in + ")", {version(), "sense_konu_"},
                 1, 11);
    // The same text without the id filter, so it covers the whole catalogue.
    sum += drain(db.handle(), chips, {version(), "sense_konu_"}, 1, 11);
    sum += drain(db.handle(),
                 "SELECT COUNT(*) FROM sense_etiketlenen sl JOIN files f ON f.id = sl.file_id "
                 "WHERE sl.surum = ?1 AND f.deleted_at IS NULL",
                 {version()});
    // Uses the sum, so the compiler cannot drop the work that produced it.
    benchmark::DoNotOptimize(sum);
  }
}
// The capture names match those of BM_SuggestFolderNames, so each pair of results can be compared
// for the same clips.
BENCHMARK_CAPTURE(BM_BareStatements, mixed, Clips::Mixed)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BareStatements, one_country, Clips::OneCountry)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BareStatements, one_town, Clips::OneTown)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvak
