/*
 * Counts how much of the library the analysis channels have covered and keeps the answers in two
 * caches. library_coverage counts stored results and reuses them while a key of connection, change
 * count, model and table figures stays equal; CountTurn keeps callers with equal keys from
 * counting side by side. library_block instead derives waiting, skipped and understood clips from
 * the candidate queries and keeps its answer for three seconds per generation. The rest reports
 * installed parts and channel activity, and selects clips for the defect and sound trace passes.
 * Most failed counts degrade to zero rather than stop the report.
 */
#include "makine/coverage.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>

#include "makine/bookkeeping.h"
#include "makine/candidates.h"
#include "makine/channel_state.h"
#include "makine/failures.h"
#include "makine/gates.h"
#include "makine/machine_clock.h"
#include "makine/models.h"
#include "platform/volumes.h"
#include "runtime/fill.h"
#include "runtime/guarded.h"
#include "runtime/try.h"
#include "surec/programs.h"

namespace corvak::makine {
namespace fs = std::filesystem;
namespace {

std::uint64_t non_negative(std::int64_t v) { return v < 0 ? 0 : static_cast<std::uint64_t>(v); }

// A failed key query: no count can reach it.
constexpr std::int64_t kKeyQueryFailed = std::numeric_limits<std::int64_t>::min();

// Stands for one state of the catalogue. SQLite's change counter covers only writes made through
// its own connection, so the file count and the highest ids are there to notice rows added through
// another one.
struct CoverageKey {
  const db::Connection* connection = nullptr;
  std::uint64_t changes = 0;
  std::string model;
  std::int64_t files = 0, max_moment = 0, max_embedding = 0;
  bool operator==(const CoverageKey&) const = default;
};
struct CoverageCache {
  std::optional<LibraryCoverageCounts> coverage;
  CoverageKey key;
  MonotonicClock::time_point at{};
};
Guarded<CoverageCache>& coverage_cache() {
  static Guarded<CoverageCache> c;
  return c;
}

// The key being counted now, if any: a second caller with that key waits
// for the first one's answer instead of counting every clip again beside it.
struct CountsInFlight {
  std::mutex mutex;
  std::condition_variable done;
  std::optional<CoverageKey> key;
};
CountsInFlight& counts_in_flight() {
  static CountsInFlight f;
  return f;
}
// Waits while the same key is counted elsewhere, then takes the turn when no
// count runs; given back however the count ends. A count of another key
// meanwhile runs without a turn.
class CountTurn {
 public:
  explicit CountTurn(const CoverageKey& key) {
    CountsInFlight& f = counts_in_flight();
    std::unique_lock held(f.mutex);
    // The wait ends when nothing is being counted or when the running count has another key, since
    // that answer would be of no use here. The mutex is held only inside the constructor, not
    // during the count.
    f.done.wait(held, [&] { return !f.key || !(*f.key == key); });
    if (!f.key) {
      f.key = key;
      mine_ = true;
    }
  }
  CountTurn(const CountTurn&) = delete;
  CountTurn& operator=(const CountTurn&) = delete;
  ~CountTurn() {
    // Without a turn, the key in place belongs to another count, and clearing it would let that
    // count's waiters go too early.
    if (!mine_) return;
    CountsInFlight& f = counts_in_flight();
    {
      std::lock_guard held(f.mutex);
      f.key.reset();
    }
    // All waiters are woken, because several callers may be waiting for the same answer; each
    // checks the condition again.
    f.done.notify_all();
  }

 private:
  bool mine_ = false;
};

// discount is the number of changes to leave out for this connection. total_at is the raw counter
// when the entry was last updated; a lower reading later shows that a new connection has taken the
// same address.
struct Discount {
  const db::Connection* connection = nullptr;
  std::uint64_t discount = 0, total_at = 0;
};
Guarded<std::vector<Discount>>& discounts() {
  static Guarded<std::vector<Discount>> d;
  return d;
}
constexpr std::size_t kMaxDiscounts = 256;

std::int64_t key_count(db::Connection& db, std::string_view sql) {
  auto v = query_single_count(db, sql);
  return v ? *v : kKeyQueryFailed;
}

// The generation comes from the caller; a different number makes the block stale at once, whatever
// its age.
struct BlockCache {
  std::optional<LibraryCoverage> block;
  MonotonicClock::time_point at{};
  std::uint64_t generation = 0;
};
Guarded<BlockCache>& block_cache() {
  static Guarded<BlockCache> c;
  return c;
}

std::uint64_t count_or_zero(db::Connection& db, const std::string& sql) {
  auto v = query_single_count(db, sql);
  return v ? non_negative(*v) : 0;
}

// A failed query gives an empty list, so the channel then shows nothing waiting instead of the
// whole block failing.
std::vector<std::int64_t> ids_of(db::SqlResult<std::vector<CandidateRow>> rows) {
  std::vector<std::int64_t> out;
  if (rows)
    for (const auto& r : *rows) out.push_back(r.id);
  return out;
}

// Stops at zero, as unsigned subtraction would wrap: minus(3, 5) is 0.
std::uint64_t minus(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// Clips that are deleted or fail the preview condition are left out, so old failure rows do not
// inflate the counts. An error while stepping ends the list early and keeps the ids read so far.
std::vector<std::int64_t> failed_ids(db::Connection& db, std::string_view channel,
                                     std::int64_t at_least) {
  std::vector<std::int64_t> out;
  auto stmt = db.prepare(
      "SELECT h.file_id FROM cozum_hatasi h JOIN files f ON f.id = h.file_id\n"
      "              WHERE h.kanal = ?1 AND h.sayi >= ?2 AND f.deleted_at IS NULL AND " +
      preview_condition("f."));
  if (!stmt || !stmt->bind_all(channel, at_least)) return out;
  for (;;) {
    auto more = stmt->step();
    if (!more || !*more) break;
    out.push_back(stmt->column_int64(0));
  }
  return out;
}

}  // namespace

// A clip not examined yet passes, and so does one refused for either of the two listed reasons.
// The prefix carries its own dot, "f." or nothing, and the outer brackets let callers put AND or
// NOT in front.
std::string preview_condition(std::string_view prefix) {
  return fill_in(
      "({}yetenek_onizleme IS NULL\n      OR {}yetenek_onizleme <> 0\n      OR "
      "{}yetenek_onizleme_neden IN ('arac_yok', 'atlas_dusdu'))",
      prefix, prefix, prefix);
}

db::SqlResult<std::int64_t> query_single_count(db::Connection& db, std::string_view sql) {
  auto stmt = db.prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  // An unbound parameter counts as NULL in SQLite and would quietly give a wrong number, so such a
  // query is refused before it runs.
  if (sqlite3_bind_parameter_count(stmt->handle()) != 0)
    return std::unexpected(db::SqliteError::generic("sayım sorgusu parametre almaz"));
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(db::SqliteError::generic("sayım sorgusu satır döndürmedi"));
  return stmt->column_int64(0);
}

// IS NOT TRUE also catches a NULL result, which a refusal without a reason gives. The plus sign in
// front of deleted_at keeps SQLite from choosing an index on that column.
db::SqlResult<std::uint64_t> eligible_file_count(db::Connection& db) {
  // Nearly every clip can get a preview: the live clips less the few whose
  // preview was refused, which the partial index on a refused preview holds.
  // One statement, so both counts read one state of the catalogue.
  auto n = query_single_count(
      db,
      "SELECT (SELECT COUNT(*) FROM files WHERE deleted_at IS NULL) - (SELECT COUNT(*) FROM files "
      "WHERE yetenek_onizleme = 0 AND +deleted_at IS NULL AND (" +
          preview_condition("") + ") IS NOT TRUE)");
  if (!n) return std::unexpected(n.error());
  return non_negative(*n);
}

db::SqlResult<std::uint64_t> files_with_moments(db::Connection& db, std::string_view kind) {
  // A library not analysed yet has no moments to look for.
  auto any = query_single_count(db, "SELECT EXISTS (SELECT 1 FROM moments)");
  if (!any) return std::unexpected(any.error());
  if (*any == 0) return 0;
  // One look-up per live clip rather than a visit of every moment: a
  // transcript has dozens.
  auto n = db.query_int64(
      "SELECT COUNT(*) FROM files f WHERE f.deleted_at IS NULL AND EXISTS (SELECT 1 FROM moments "
      "m WHERE m.file_id = f.id AND m.kind = ?1)",
      kind);
  if (!n) return std::unexpected(n.error());
  return non_negative(*n);
}

// DISTINCT is needed because a clip can have many vectors: one with twelve still counts once.
db::SqlResult<std::uint64_t> files_with_embeddings(db::Connection& db, std::string_view model_id) {
  auto n = db.query_int64(
      "SELECT COUNT(DISTINCT e.file_id) FROM embeddings e\n"
      "           JOIN files f ON f.id = e.file_id\n"
      "          WHERE e.model = ?1 AND f.deleted_at IS NULL",
      model_id);
  if (!n) return std::unexpected(n.error());
  return non_negative(*n);
}

// The four counts are independent: a query that fails leaves its own field unset and the others
// are still filled.
LibraryCoverageCounts count_library_coverage(db::Connection& db, std::string_view model_id) {
  LibraryCoverageCounts counts;
  if (auto n = eligible_file_count(db)) counts.eligible_files = *n;
  if (auto n = files_with_moments(db, "transcript")) counts.transcript_files = *n;
  if (auto n = files_with_moments(db, "ocr")) counts.ocr_files = *n;
  if (auto n = files_with_embeddings(db, model_id)) counts.visual_files = *n;
  return counts;
}

// The raw counter less the changes reported as irrelevant: a total of 500 with a discount of 120
// recorded at 480 gives 380. A total below total_at belongs to another connection, so the discount
// is ignored.
std::uint64_t catalogue_change_count(db::Connection& db) {
  const auto total = static_cast<std::uint64_t>(sqlite3_total_changes64(db.handle()));
  auto list = discounts().lock();
  if (!list) return total;
  for (const auto& d : **list) {
    if (d.connection != &db) continue;
    if (total < d.total_at) return total;
    return total > d.discount ? total - d.discount : 0;
  }
  return total;
}

// To be called after the writes it describes, since it stores the counter as it stands now. If the
// total goes from 100 to 105 and 5 are discounted, the count stays at 100 and the cached coverage
// remains valid.
void discount_catalogue_changes(db::Connection& db, std::uint64_t changes) {
  const auto total = static_cast<std::uint64_t>(sqlite3_total_changes64(db.handle()));
  auto list = discounts().lock();
  if (!list) return;
  auto& v = **list;
  auto it = std::ranges::find_if(v, [&](const Discount& d) { return d.connection == &db; });
  if (it == v.end()) {
    // Dropping the oldest entry costs at most a recount: that connection falls back to its raw
    // total, which no longer matches the cached key.
    if (v.size() >= kMaxDiscounts) v.erase(v.begin());
    v.push_back(Discount{&db, changes, total});
    return;
  }
  // A count that went backwards belongs to another connection at the same address.
  const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - it->discount;
  // room caps the sum at the largest 64-bit value. After a counter that went backwards, the
  // discount starts over from changes alone.
  it->discount = total < it->total_at ? changes : it->discount + std::min(changes, room);
  it->total_at = total;
}

CatalogueMark catalogue_mark(db::Connection& live) { return {&live, catalogue_change_count(live)}; }

LibraryCoverageCounts library_coverage(db::Connection& db, bool fast) {
  return library_coverage(db, fast, catalogue_mark(db));
}

// The queries run on db while the key names the live connection in mark, so the two may differ.
// The mark has to be taken before counting: a later one would file an older count under a newer
// change number.
LibraryCoverageCounts library_coverage(db::Connection& db, bool fast, const CatalogueMark& mark) {
  const std::string& model = visual_model_id();
  // Accepts an answer under two seconds old for the same connection and model without comparing
  // change counts, which saves the three key queries below.
  if (fast) {
    if (auto c = coverage_cache().lock()) {
      const auto& cache = **c;
      if (cache.coverage && cache.key.connection == mark.live && cache.key.model == model &&
          mono_now() - cache.at < std::chrono::seconds(2))
        return *cache.coverage;
    }
  }
  CoverageKey key{mark.live,
                  mark.changes,
                  model,
                  key_count(db, "SELECT COUNT(*) FROM files"),
                  key_count(db, "SELECT COALESCE(MAX(id), 0) FROM moments"),
                  key_count(db, "SELECT COALESCE(MAX(id), 0) FROM embeddings")};
  // A match also renews the time stamp, so fast callers can use the answer for another two
  // seconds.
  auto kept = [&]() -> std::optional<LibraryCoverageCounts> {
    auto c = coverage_cache().lock();
    if (!c || !(*c)->coverage || !((*c)->key == key)) return std::nullopt;
    (*c)->at = mono_now();
    return (*c)->coverage;
  };
  if (auto counted = kept()) return *counted;
  // The same count already running beside the lock (the analysis status at
  // start-up) is waited for rather than run twice.
  const CountTurn turn(key);
  // Asked again because the count waited for may have stored its answer in the meantime; without
  // this, each waiter would count the library once more.
  if (auto counted = kept()) return *counted;
  const LibraryCoverageCounts counts = count_library_coverage(db, model);
  // Stored while turn is still alive. It is given back only when the function returns, so a woken
  // waiter finds the answer already in the cache.
  if (auto c = coverage_cache().lock()) **c = CoverageCache{counts, std::move(key), mono_now()};
  return counts;
}

// whisper-cli wins when both are present. With the error code overload, a path that cannot be
// examined counts as absent instead of throwing.
std::optional<fs::path> find_whisper_program() {
  for (const char* name : {"whisper-cli", "whisper-cpp"}) {
    const fs::path p = resolve_helper_program(name);
    std::error_code ec;
    if (!p.empty() && fs::is_regular_file(p, ec)) return p;
  }
  return std::nullopt;
}

InstalledParts read_installed_parts() {
  InstalledParts parts;
  parts.whisper_program = find_whisper_program();
  std::error_code ec;
  parts.ocr_program = fs::exists(resolve_helper_program("corvak-ocr"), ec);
  parts.embedder_program = embedder_program_path().has_value();
  parts.visual_model = visual_model_ready();
  parts.speech_model = speech_model_ready();
  parts.vad_model = fs::exists(vad_model_path(), ec);
  return parts;
}

CapabilityReport installed_capabilities(db::Connection& db, const LibraryCoverageCounts& coverage,
                                        const InstalledParts& parts) {
  const bool speech_on = plugin_enabled(db, "speech");
  const bool text_on = plugin_enabled(db, "text");
  const bool visual_on = plugin_enabled(db, "visual");
  // The vad model is not asked for: speech counts as available without it.
  const bool speech_available = speech_on && parts.whisper_program && parts.speech_model;
  const bool text_available = text_on && parts.ocr_program;
  const bool visual_available = visual_on && parts.embedder_program && parts.visual_model;
  const auto total = coverage.eligible_files;
  CapabilityReport r;
  r.core_text = {total, total, true, true, true};
  // The last field stays true while transcripts exist, even if the program is gone: 40 transcripts
  // and no model file give available false but this one true. OCR follows the same rule, whereas
  // visual needs its program and model in place however many vectors are stored.
  r.speech = {coverage.transcript_files, total, speech_on, speech_available,
              speech_on && (coverage.transcript_files > 0 || speech_available)};
  r.ocr = {coverage.ocr_files, total, text_on, text_available,
           text_on && (coverage.ocr_files > 0 || text_available)};
  r.visual = {coverage.visual_files, total, visual_on, visual_available, visual_available};
  return r;
}

// Returns waiting and blocked, which add up to the candidates. One failure is enough to block a
// clip here, and a resting channel blocks them all.
std::pair<std::uint64_t, std::uint64_t> split_channel_backlog(
    db::Connection& db, std::set<std::int64_t>& unreachable, std::string_view channel, bool on,
    const std::vector<std::int64_t>& candidates) {
  const auto failed_list = failed_ids(db, channel, 1);
  const std::set<std::int64_t> failed(failed_list.begin(), failed_list.end());
  const bool resting = channel_resting(channel);
  std::uint64_t blocked = 0;
  std::vector<std::int64_t> noted;
  for (const auto id : candidates) {
    const bool set_aside = is_unreachable_noted(channel, id);
    if (set_aside) noted.push_back(id);
    // One test per id, so a clip with two reasons counts once: of 10 candidates, with 3 and 7
    // failed and 7 and 9 noted, 3 are blocked and 7 wait.
    if (resting || set_aside || failed.contains(id)) ++blocked;
  }
  // A channel that is switched off does not add to the unreachable clips. The set is shared by the
  // channels, so a clip noted by two of them is looked at once.
  if (on) unreachable.insert(noted.begin(), noted.end());
  return {candidates.size() - blocked, blocked};
}

std::uint64_t count_given_up_clips(db::Connection& db, std::string_view channel) {
  return failed_ids(db, channel, kFailureLimit).size();
}

LibraryCoverage library_block(db::Connection& db, std::uint64_t generation) {
  if (auto c = block_cache().lock()) {
    const auto& cache = **c;
    // The block is reused only within one generation and for under three seconds, as building it
    // runs all three candidate queries.
    if (cache.block && cache.generation == generation &&
        mono_now() - cache.at < std::chrono::seconds(3))
      return *cache.block;
  }
  const std::string previewable = preview_condition("");
  const auto total = count_or_zero(db, "SELECT COUNT(*) FROM files WHERE deleted_at IS NULL");
  const auto not_previewable = count_or_zero(
      db, "SELECT COUNT(*) FROM files WHERE deleted_at IS NULL AND NOT " + previewable);
  const auto rejected = count_or_zero(
      db,
      "SELECT COUNT(*) FROM files f WHERE f.deleted_at IS NULL AND COALESCE((SELECT d.value FROM "
      "decisions d WHERE d.file_id = f.id AND d.kind = 'state' ORDER BY d.id DESC LIMIT 1), '') = "
      "'reject'");
  const bool visual_on = plugin_enabled(db, "visual");
  const bool speech_on = plugin_enabled(db, "speech");
  const bool text_on = plugin_enabled(db, "text");

  std::set<std::int64_t> unreachable;
  LibraryCoverage block;
  // Understood is what remains, not a count of stored results. With 100 clips, 10 not offered, 3
  // given up, 2 blocked and 25 waiting, uygun is 90, atlanan 5 and anlasilan 60.
  auto fill = [&](CoverageChannel& c, std::string_view channel, bool on,
                  const std::vector<std::int64_t>& candidates, std::uint64_t not_offered) {
    const auto [waiting, blocked] = split_channel_backlog(db, unreachable, channel, on, candidates);
    c.atlanan = count_given_up_clips(db, channel) + blocked;
    c.uygun = minus(total, not_offered);
    c.bekleyen = waiting;
    c.anlasilan = minus(c.uygun, c.atlanan + c.bekleyen);
    c.acik = on;
  };
  fill(block.gorsel, "gorsel", visual_on, ids_of(visual_candidate_sql(db, visual_model_id())),
       rejected + not_previewable);
  // The exact opposite of the speech query's level test, built from the same literal, so a silent
  // clip leaves the speech total instead of appearing as understood. A clip with no measured level
  // is not counted as silent.
  const auto quiet = count_or_zero(
      db,
      "SELECT COUNT(*) FROM files WHERE deleted_at IS NULL AND audio_db IS NOT NULL AND "
      "audio_db <= " +
          silence_threshold_sql() + " AND " + previewable);
  fill(block.konusma, "konusma", speech_on, ids_of(speech_candidate_sql(db)),
       quiet + rejected + not_previewable);
  fill(block.ocr, "ocr", text_on, ids_of(ocr_candidate_sql(db)), rejected + not_previewable);

  if (auto stmt = db.prepare("SELECT path FROM files WHERE id = ?1")) {
    for (const auto id : unreachable) {
      // SQLite refuses to bind to a statement that has been stepped and not reset, so this comes
      // first in each round.
      stmt->reset();
      if (!stmt->bind(1, id)) continue;
      auto row = stmt->step();
      if (!row || !*row) continue;
      struct stat st {};
      // A note can be out of date, so the path is tried again now; a clip whose volume is back is
      // not counted.
      if (::stat(stmt->column_text(0).c_str(), &st) != 0) ++block.ulasilamayan;
    }
  }
  // Takes the largest figure rather than the sum, because one clip may wait for several channels.
  // With 25, 40 and 10 waiting out of 100 clips, the library shows 40 waiting and 60 understood.
  for (const auto* c : {&block.gorsel, &block.konusma, &block.ocr}) {
    if (!c->acik) continue;
    block.bekleyen = std::max(block.bekleyen, c->bekleyen);
    block.atlanan = std::max(block.atlanan, c->atlanan);
  }
  block.toplam = total;
  block.anlasilan = minus(total, block.bekleyen);
  // Stamped after the counting, so a slow count does not use up its own three seconds.
  if (auto c = block_cache().lock()) **c = BlockCache{block, mono_now(), generation};
  return block;
}

void reset_library_block_cache() {
  if (auto c = block_cache().lock()) **c = BlockCache{};
}

// Reads the stored state without the pause overlay, so a paused channel counts as active until its
// worker writes another state.
bool channel_is_active(std::string_view channel) {
  auto table = channel_state_table().lock();
  if (!table) return false;
  auto it = (*table)->find(channel);
  return it != (*table)->end() && (it->second.hal == "calisiyor" || it->second.hal == "aciliyor");
}

// A record appears with the first write for the channel and goes away when its state is reset.
bool channel_state_known(std::string_view channel) {
  auto table = channel_state_table().lock();
  return table && (*table)->contains(channel);
}

std::vector<std::string> unreachable_volume_roots(const std::vector<db::SourceRow>& sources) {
  std::vector<std::string> paths;
  paths.reserve(sources.size());
  for (const auto& s : sources) paths.push_back(s.path);
  // The corvak:: prefix is needed: inside this namespace the plain name finds the overload for
  // source rows and hides the outer one.
  return corvak::unreachable_volume_roots(paths);
}

// Gives only a condition on the alias f; the caller binds the version to ?1 and the longest
// duration to ?2. The NULL test is separate because NULL <> ?1 is not true and would leave out
// clips that were never examined.
std::expected<std::string, std::string> defect_candidates_query(
    const std::vector<std::string>& unreachable_roots, const std::vector<std::int64_t>& ids) {
  auto failures = failure_limit_clause("defo", "f");
  if (!failures) return failures;
  return "f.deleted_at IS NULL\nAND f.width > 0 AND f.height > 0\nAND f.duration_ms > 0 AND "
         "f.duration_ms <= ?2\nAND (f.defo_surumu IS NULL OR f.defo_surumu <> ?1)\nAND " +
         *failures + exclusion_clause(unreachable_roots, ids);
}

// The level limit is far below the silence threshold: a clip at -50 dB is passed over for speech
// but still gets a trace, while one with no measured level does not. The version must match
// exactly, so changing it in either direction brings clips back.
db::SqlResult<std::vector<std::pair<std::int64_t, std::string>>> sound_trace_candidates(
    db::Connection& db) {
  auto stmt = db.prepare(
      "SELECT f.id, f.path FROM files f WHERE f.deleted_at IS NULL AND f.audio_db IS NOT NULL "
      "AND f.audio_db > -98.0 AND " +
      preview_condition("f.") +
      " AND NOT EXISTS (SELECT 1 FROM ses_izi s WHERE s.file_id = f.id AND s.surum = ?1) "
      "ORDER BY COALESCE(f.captured_at, f.mtime) ASC, f.id ASC");
  if (!stmt) return std::unexpected(stmt.error());
  CORVAK_TRY(stmt->bind(1, kSoundTraceVersion));
  std::vector<std::pair<std::int64_t, std::string>> rows;
  for (;;) {
    auto more = stmt->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    rows.emplace_back(stmt->column_int64(0), stmt->column_text(1));
  }
  return rows;
}

}  // namespace corvak::makine
