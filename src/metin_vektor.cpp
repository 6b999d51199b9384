/*
 * Stores text vectors in SQLite and ranks moments against a query vector by cosine, with one hit
 * per file. A write checks, scales and upserts a batch inside a savepoint, then raises the search
 * data generation, which makes the cached copy stale. A lookup takes the shared cache if its stamp
 * equals that generation, rebuilds it from the rows if not, and scans the rows directly when there
 * is no cache to use. Cache build and scan walk the same statement, and both searches divide in
 * the same order and end in the same cut and sort, so a change to one search's arithmetic or tie
 * rule must be made in the other too.
 */
#include "metin_vektor.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "db/savepoint.h"
#include "makine/blocks_ahead.h"
#include "makine/machine_clock.h"
#include "makine/models.h"
#include "makine/score_cut.h"
#include "runtime/fill.h"
#include "runtime/log.h"
#include "runtime/text.h"
#include "runtime/try.h"

namespace corvak::metin_vektor {
namespace {

// Exclusive lower bound for a usable norm, equal to the float epsilon; a vector at or below it is
// reported as "sıfır norm".
constexpr double kLeastNorm = 1.1920928955078125e-7;  // 2^-23

// The SELECT matches nothing when the moment was edited or removed, or its file deleted, since it
// was read, so a stale vector writes zero rows instead of failing. `IS ?7` is needed because
// end_ms may be NULL, and `=` is not true for NULL. The conflict clause keeps one vector per
// moment, a newer one replacing the old.
constexpr std::string_view kInsert =
    "INSERT INTO metin_embeddings (moment_id, model, dim, vec) "
    "SELECT m.id, ?2, ?3, ?4 FROM moments m JOIN files f ON f.id = m.file_id "
    "WHERE m.id = ?1 AND m.file_id = ?5 AND m.start_ms = ?6 "
    "AND m.end_ms IS ?7 AND m.kind = ?8 AND m.text = ?9 "
    "AND m.kind IN ('transcript', 'ocr') AND f.deleted_at IS NULL "
    "ON CONFLICT(moment_id) DO UPDATE SET "
    "model = excluded.model, dim = excluded.dim, vec = excluded.vec";

// Columns 0 to 5 must stay in the order read_moment expects, with the blob at column 6. Filtering
// on model and dim leaves out vectors made by another model, which cannot be compared with this
// query. ?3 and ?4 are 0 or 1 and switch a kind on.
constexpr std::string_view kCacheRows =
    "SELECT m.id, m.file_id, m.start_ms, m.end_ms, m.kind, m.text, e.vec "
    "FROM metin_embeddings e JOIN moments m ON m.id = e.moment_id "
    "JOIN files f ON f.id = m.file_id "
    "WHERE e.model = ?1 AND e.dim = ?2 AND f.deleted_at IS NULL "
    "AND ((?3 AND m.kind = 'transcript') OR (?4 AND m.kind = 'ocr')) "
    // e.moment_id is m.id; ordered by the vector table's own key, the rows
    // come in index order instead of passing through a sorter with every
    // vector blob in it.
    "ORDER BY e.moment_id";

// The process-wide cache behind a read-write lock that, like Guarded,
// remembers a writer that failed inside. Searches share the cache they
// started with, so a rebuild never waits for them nor pulls it away.
struct CacheCell {
  std::shared_mutex mutex;
  // Set by WriteHold and cleared by drop_text_vector_cache. While it is set, the held cache is not
  // handed out and a new one is not stored.
  bool poisoned = false;
  std::shared_ptr<const TextVectorCache> cache;
};
// The local static is built on the first call, and the language makes that thread-safe.
CacheCell& cache_cell() {
  static CacheCell cell;
  return cell;
}

// Exclusive access to the cell that marks it poisoned when the scope is left by an exception. The
// destructor body runs before the members are destroyed, so the flag is written while the lock is
// still held.
class WriteHold {
 public:
  // The count at entry is kept because a hold may be opened while another exception is already
  // unwinding: 1 at entry and 1 at exit is a normal end, 0 then 1 is a failure inside.
  explicit WriteHold(CacheCell& cell)
      : cell_(cell), lock_(cell.mutex), exceptions_(std::uncaught_exceptions()) {}
  ~WriteHold() {
    if (std::uncaught_exceptions() > exceptions_) cell_.poisoned = true;
  }

 private:
  CacheCell& cell_;
  std::unique_lock<std::shared_mutex> lock_;
  int exceptions_;
};

// Reads the current row by position, so it depends on the column order of kCacheRows.
MomentRow read_moment(db::Statement& s) {
  return MomentRow{s.column_int64(0),          s.column_int64(1), s.column_int64(2),
                   s.column_optional_int64(3), s.column_text(4),  s.column_text(5)};
}

// The stored vector of column 6, decoded and checked; a refused one is logged.
std::optional<std::vector<float>> read_stored_vector(db::Statement& s, std::int64_t moment) {
  auto read = blob_to_vector(s, 6);
  if (!read) {
    write_log_line(kLogError,
                   corvak::fill_in("metin gömüsü atlandı (moment={}): geçersiz BLOB", moment));
    return std::nullopt;
  }
  std::vector<float> values = std::move(*read);
  if (auto problem = stored_vector_problem(values)) {
    write_log_line(kLogError,
                   corvak::fill_in("metin gömüsü atlandı (moment={}): {}", moment, *problem));
    return std::nullopt;
  }
  return values;
}

// Sums in 64-bit floats strictly in element order. dot64_groups relies on the same order to give
// equal products, so reordering the sum here would make scan and cache scores differ.
double dot64(const double* q, const float* v) {
  double d = 0;
  for (std::size_t k = 0; k < kTextDim; ++k) d += q[k] * v[k];
  return d;
}

// The products of the query with the moments of `groups` consecutive
// groups (see kTextLanes). Each moment's sum still runs in element order,
// so every product equals dot64's; the lanes of a group are independent
// sums the processor adds side by side. Where the processor has AVX2, a
// copy for it handles twice the lanes per instruction; it has no fused
// multiply-add, so each product and sum is rounded exactly as before.
[[gnu::target_clones("avx2", "default")]] void dot64_groups(const double* q, const float* v,
                                                            std::size_t groups, double* out) {
  for (std::size_t g = 0; g < groups; ++g) {
    // With 8 lanes and 384 elements, group 1 starts at float 3072. Its element 2 of lane 3 is at
    // 3072 + 2·8 + 3 = 3091, which belongs to moment 11, and that moment's product goes to
    // out[11].
    const float* group = v + g * kTextLanes * kTextDim;
    double d[kTextLanes] = {};
    for (std::size_t k = 0; k < kTextDim; ++k) {
      const double qk = q[k];
      const float* lane = group + k * kTextLanes;
      for (std::size_t j = 0; j < kTextLanes; ++j) d[j] += qk * lane[j];
    }
    for (std::size_t j = 0; j < kTextLanes; ++j) out[g * kTextLanes + j] = d[j];
  }
}

// Orders floats as IEEE 754's totalOrder does.
std::int32_t total_order_key(float f) {
  std::int32_t i = std::bit_cast<std::int32_t>(f);
  return i ^ ((i >> 31) & 0x7fffffff);
}

// One clip's best moment.
struct BestMoment {
  std::size_t moment;
  float score;
  std::int64_t file_id;
};

// Cut at the noise floor (base -1: nothing is cut below eight hits), best
// first, then by clip. Clips are distinct, so the order does not depend on
// the order of `best`.
template <typename RowOf>
std::vector<TextVectorHit> best_moment_hits(const std::vector<BestMoment>& best, RowOf row_of) {
  std::vector<makine::ScoreRow> scores;
  scores.reserve(best.size());
  for (const BestMoment& e : best) scores.push_back({e.file_id, e.score, 0});
  const float floor = makine::score_floor(scores, -1.0f);
  std::vector<BestMoment> kept;
  for (const BestMoment& e : best) {
    // A NaN score fails this test and is dropped; a zero query gives one, as 0 / 0.
    if (e.score >= floor) kept.push_back(e);
  }
  std::sort(kept.begin(), kept.end(), [](const BestMoment& a, const BestMoment& b) {
    const auto ka = total_order_key(a.score), kb = total_order_key(b.score);
    return ka != kb ? ka > kb : a.file_id < b.file_id;
  });
  std::vector<TextVectorHit> hits;
  hits.reserve(kept.size());
  for (const BestMoment& e : kept) hits.push_back({row_of(e.moment), e.score});
  return hits;
}

// The best moment per clip: the first with the highest score.
class BestPerClip {
 public:
  // Keeps the earlier moment on equal scores, because only a strictly greater score replaces it.
  // `index_` maps a file id to its position in `best_`; for a new file that position is the size
  // before the push.
  void offer(std::size_t moment, float score, std::int64_t file_id) {
    auto [it, fresh] = index_.try_emplace(file_id, best_.size());
    if (fresh) {
      best_.push_back({moment, score, file_id});
    } else if (score > best_[it->second].score) {
      best_[it->second].moment = moment;
      best_[it->second].score = score;
    }
  }
  template <typename RowOf>
  std::vector<TextVectorHit> finish(RowOf row_of) const {
    return best_moment_hits(best_, row_of);
  }

 private:
  std::vector<BestMoment> best_;
  std::unordered_map<std::int64_t, std::size_t> index_;
};

bool wanted(std::uint8_t kind, TextWants wants) {
  return kind == 1 ? wants.screen_texts : wants.transcripts;
}

// Kinds other than "ocr" become 0; kCacheRows lets only "transcript" and "ocr" through.
std::uint8_t kind_byte(std::string_view kind) { return kind == "ocr" ? 1 : 0; }

// Every usable stored vector of the wanted kinds, in moment order, with the
// supersede test before every row; refused vectors are logged and passed over.
template <typename OnRow>
runtime::Expected<void> walk_stored_vectors(db::Connection& db, TextWants wants, const Token& token,
                                            OnRow on_row) {
  auto stmt = db.prepare(kCacheRows);
  if (!stmt) return std::unexpected(stmt.error().message);
  if (auto bound = stmt->bind_all(text_model_id(), kTextDim, wants.transcripts ? 1 : 0,
                                  wants.screen_texts ? 1 : 0);
      !bound)
    return std::unexpected(bound.error().message);
  for (;;) {
    // Tested before stepping, so a superseded request stops between rows instead of reading the
    // table to its end.
    CORVAK_TRY(makine::supersede_test(token));
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error().message);
    if (!*row) return {};
    MomentRow moment = read_moment(*stmt);
    if (auto values = read_stored_vector(*stmt, moment.id))
      on_row(std::move(moment), std::move(*values));
  }
}

// A new cache from every current vector; none when no row is usable.
runtime::Expected<std::optional<TextVectorCache>> build_cache(db::Connection& db,
                                                              const Token& token) {
  TextVectorCache cache;
  // The stamp is read before the rows: a batch stored while they are read
  // then leaves the cache stale instead of missing from a cache taken as fresh.
  cache.stamp = makine::search_data_generation().load();
  std::unordered_map<std::int64_t, std::uint32_t> slots;
  auto walked =
      walk_stored_vectors(db, {true, true}, token, [&](MomentRow moment, std::vector<float> v) {
        // The row's index is taken before anything is appended, and `rows` grows last. The lane,
        // norm, kind and slot of a moment all rely on this shared index.
        const std::size_t at = cache.rows.size();
        // A whole group is added at every eighth row. resize fills it with zeros, which is the
        // padding left in the unused lanes of the last group.
        if (at % kTextLanes == 0)
          cache.vectors.resize(cache.vectors.size() + kTextLanes * kTextDim);
        // For row 11, 11 / 8 · 8 · 384 = 3072 is the start of group 1, and 11 % 8 = 3 is the lane,
        // so element k lands at 3072 + 8k + 3.
        float* group = cache.vectors.data() + at / kTextLanes * kTextLanes * kTextDim;
        for (std::size_t k = 0; k < kTextDim; ++k) group[k * kTextLanes + at % kTextLanes] = v[k];
        cache.norms.push_back(vector_norm(v));
        cache.kinds.push_back(kind_byte(moment.kind));
        // Files get numbers in the order they first appear: file ids 7, 9, 7 give slots 0, 1, 0.
        // try_emplace leaves the existing number alone for a repeated file.
        const auto slot = slots.try_emplace(moment.file_id, slots.size()).first->second;
        cache.clip_slots.push_back(slot);
        // Moved last, since kind and file_id are still read from `moment` above.
        cache.rows.push_back(std::move(moment));
      });
  if (!walked) return std::unexpected(walked.error());
  cache.clip_count = slots.size();
  if (cache.rows.empty()) return std::optional<TextVectorCache>{};
  return std::optional<TextVectorCache>(std::move(cache));
}

}  // namespace

// The result is both written with each vector and used to filter reads, so if it changes, rows
// stored under the old id no longer match a search or a cache build.
std::string text_model_id() {
  // The publisher account of the model's download address:
  // https://huggingface.co/<account>/<model>/...
  const std::string url = makine::text_model_sources(makine::text_model_dir()).front().url;
  // Drops the scheme, then the host, then keeps what precedes the next slash: "host/account/model"
  // becomes "account/model", then "account". The source list must not be empty, as its front is
  // read.
  std::string_view rest = std::string_view(url).substr(url.find("://") + 3);
  rest = rest.substr(rest.find('/') + 1);
  return std::string(rest.substr(0, rest.find('/'))) + "/" + std::string(makine::kTextModelDir) +
         "@1";
}

// The values are copied out, because SQLite's blob pointer is valid only until the statement moves
// on.
std::optional<std::vector<float>> blob_to_vector(db::Statement& row, int column) {
  const int bytes = sqlite3_column_bytes(row.handle(), column);
  if (row.column_type(column) != SQLITE_BLOB || bytes <= 0 || bytes % 4 != 0) return std::nullopt;
  const auto* data = static_cast<const unsigned char*>(sqlite3_column_blob(row.handle(), column));
  std::vector<float> values(static_cast<std::size_t>(bytes) / 4);
  for (std::size_t i = 0; i < values.size(); ++i) {
    const unsigned char* b = data + 4 * i;
    // Built by shifts, so the result does not depend on the host's byte order: bytes 00 00 80 3F
    // give 0x3F800000, which is 1.0.
    const std::uint32_t word = std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 |
                               std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
    values[i] = std::bit_cast<float>(word);
  }
  return values;
}

std::vector<std::byte> vector_to_blob(std::span<const float> values) {
  std::vector<std::byte> blob(values.size() * 4);
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::uint32_t word = std::bit_cast<std::uint32_t>(values[i]);
    for (std::size_t b = 0; b < 4; ++b) blob[4 * i + b] = std::byte((word >> (8 * b)) & 0xFF);
  }
  return blob;
}

// The finite test comes before the length test, so a short vector holding a NaN is reported as
// non-finite, not as the wrong size.
std::optional<std::string> stored_vector_problem(std::span<const float> values) {
  if (values.empty()) return "boş vektör";
  for (float x : values) {
    if (!std::isfinite(x)) return "sonlu olmayan eleman";
  }
  if (values.size() != kTextDim)
    return corvak::fill_in("boyut {}, beklenen {}", values.size(), kTextDim);
  const double norm = vector_norm(values);
  if (!std::isfinite(norm) || !(norm > kLeastNorm)) return "sıfır norm";
  return std::nullopt;
}

double vector_norm(std::span<const float> values) {
  double sum = 0;
  // Widened before multiplying: 1e20 squared overflows a 32-bit float but fits in 64 bits.
  for (float x : values) sum += static_cast<double>(x) * x;
  return std::sqrt(sum);
}

// Works as all or nothing on errors, while moments that are blank or changed since they were read
// are passed over and left out of the count.
std::expected<std::size_t, std::string> store_text_vectors(
    db::Connection& db, std::span<const std::pair<MomentRow, std::vector<float>>> pairs) {
  for (const auto& [moment, values] : pairs) {
    if (auto problem = stored_vector_problem(values)) return std::unexpected(*problem);
  }
  if (auto open = db::open_savepoint(db); !open) return std::unexpected(open.error().message);
  const std::string model = text_model_id();
  std::size_t count = 0;
  for (const auto& [moment, values] : pairs) {
    std::vector<float> v = values;
    // Dividing by the largest magnitude first keeps the 32-bit squares from overflowing or
    // vanishing. For 3e20 and 4e20 it gives 0.75 and 1, norm 1.25, and finally 0.6 and 0.8.
    // `largest` is above zero because the check at the top refused vectors with a near-zero norm.
    float largest = 0;
    for (float x : v) largest = std::max(largest, std::fabs(x));
    for (float& x : v) x /= largest;
    float sum = 0;
    for (float x : v) sum += x * x;
    const float norm = std::sqrt(sum);
    if (norm > static_cast<float>(kLeastNorm)) {
      for (float& x : v) x /= norm;
    }
    if (trim_white(moment.text).empty()) continue;
    // The lambda gathers the failure of any prepare, bind or run into one result, so there is a
    // single rollback point. Its statement is also destroyed before that rollback runs.
    auto done = [&]() -> db::SqlResult<void> {
      auto stmt = db.prepare(kInsert);
      if (!stmt) return std::unexpected(stmt.error());
      const std::vector<std::byte> blob = vector_to_blob(v);
      if (auto b = stmt->bind_all(moment.id, model, kTextDim); !b) return b;
      if (auto b = stmt->bind_blob(4, blob); !b) return b;
      if (auto b = stmt->bind(5, moment.file_id); !b) return b;
      if (auto b = stmt->bind(6, moment.start_ms); !b) return b;
      if (auto b = stmt->bind(7, moment.end_ms); !b) return b;
      if (auto b = stmt->bind(8, moment.kind); !b) return b;
      if (auto b = stmt->bind(9, moment.text); !b) return b;
      return stmt->run();
    }();
    // One failed row undoes the whole batch, including rows already written in this call.
    if (!done) {
      db::rollback_savepoint(db);
      return std::unexpected(done.error().message);
    }
    // Adds 1 for an insert or a replacement, and 0 when the WHERE clause found the moment changed
    // or gone.
    count += static_cast<std::size_t>(db.changes());
  }
  if (auto released = db::release_savepoint(db); !released)
    return std::unexpected(released.error().message);
  // Raised after the release, so that a cache built under the new generation can already read
  // these rows. Raising it earlier could stamp a cache as current without them.
  makine::raise_search_data_generation();
  return count;
}

std::expected<std::vector<float>, std::string> encode_query_text(
    std::string_view text, const metin_motoru::CancelTest& cancel) {
  auto& slot = metin_motoru::text_engine_slot();
  const std::uint64_t now = makine::wall_ms();
  // Stamped before the request, so that take_idle_text_engine's age test sees a recent use even
  // before the answer arrives.
  slot.last_use = now;
  slot.last_query = now;
  const std::string texts[] = {std::string(text)};
  auto vectors = metin_motoru::text_engine_request("query", texts, cancel);
  if (!vectors) return std::unexpected(vectors.error());
  if (vectors->empty()) return std::unexpected("metin motoru: sorgu vektörü eksik");
  return std::move(vectors->back());
}

// Scores the cached moments in blocks and keeps the best per clip slot. The query need not have
// unit length, since its norm is divided out; a query of the wrong length yields no hits.
runtime::Expected<std::vector<TextVectorHit>> text_vector_search(const TextVectorCache& cache,
                                                                 std::span<const float> query,
                                                                 double query_norm, TextWants wants,
                                                                 const Token& token) {
  if (query.size() != kTextDim) return std::vector<TextVectorHit>{};
  double q[kTextDim];
  for (std::size_t k = 0; k < kTextDim; ++k) q[k] = query[k];
  const std::size_t n = cache.size();
  const float* vectors = cache.vectors.data();
  // Per clip slot: its best moment so far (kNone: none yet) and that score.
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::vector<std::size_t> best_moment(cache.clip_count, kNone);
  std::vector<float> best_score(cache.clip_count);
  constexpr std::size_t kBlock = 2048;  // rows between two supersede tests, whole groups
  static_assert(kBlock % kTextLanes == 0);
  // Rounded up: 5001 rows make 7048 / 2048 = 3 blocks, and no rows make none.
  const std::size_t blocks = (n + kBlock - 1) / kBlock;
  // Sized in whole blocks, not n, because a group writes all eight lanes. With 5001 rows the last
  // block has 905 moments in 114 groups and writes up to index 5007.
  std::vector<double> dots(blocks * kBlock);
  // Helpers compute the products of blocks ahead of the loop below.
  makine::BlocksAhead ahead(blocks, [&](std::size_t b) {
    const std::size_t start = b * kBlock, count = std::min(kBlock, n - start);
    // `start` is a multiple of the lane count, so start · kTextDim falls exactly on the first
    // float of a group.
    dot64_groups(q, vectors + start * kTextDim, (count + kTextLanes - 1) / kTextLanes,
                 dots.data() + start);
  });
  for (std::size_t start = 0; start < n; start += kBlock) {
    CORVAK_TRY(makine::supersede_test(token));
    const std::size_t count = std::min(kBlock, n - start);
    // The products of this block may be read only after this wait.
    ahead.wait_for(start / kBlock);
    for (std::size_t j = 0; j < count; ++j) {
      const std::size_t i = start + j;
      // The cache holds both kinds, so one cache serves any choice of wants, and an unwanted
      // moment's product is simply ignored.
      if (!wanted(cache.kinds[i], wants)) continue;
      // Both divisions are done in 64 bits and narrowed once, in the same order as in
      // scan_text_vectors.
      const float score = static_cast<float>(dots[i] / query_norm / cache.norms[i]);
      const std::uint32_t slot = cache.clip_slots[i];
      // The kNone test is needed because best_score starts at 0 and a first score may be negative.
      // The strict comparison keeps the earlier moment on a tie, as BestPerClip does.
      if (best_moment[slot] == kNone || score > best_score[slot]) {
        best_moment[slot] = i;
        best_score[slot] = score;
      }
    }
  }
  CORVAK_TRY(makine::supersede_test(token));
  std::vector<BestMoment> best;
  best.reserve(cache.clip_count);
  for (std::size_t slot = 0; slot < cache.clip_count; ++slot) {
    const std::size_t i = best_moment[slot];
    // A slot stays at kNone when its clip has no moment of a wanted kind.
    if (i != kNone) best.push_back({i, best_score[slot], cache.rows[i].file_id});
  }
  // The lambda returns a copy of the row, so the hits stay valid after the cache is gone.
  return best_moment_hits(best, [&](std::size_t i) { return cache.rows[i]; });
}

// Gives the same ranking without a cache, decoding each row and computing its norm on the way. It
// holds the text of every walked moment until the end, but not the vectors.
runtime::Expected<std::vector<TextVectorHit>> scan_text_vectors(db::Connection& db,
                                                                std::span<const float> query,
                                                                double query_norm, TextWants wants,
                                                                const Token& token) {
  if (!wants.transcripts && !wants.screen_texts) return std::vector<TextVectorHit>{};
  if (query.size() != kTextDim) return std::vector<TextVectorHit>{};
  double q[kTextDim];
  for (std::size_t k = 0; k < kTextDim; ++k) q[k] = query[k];
  std::vector<MomentRow> rows;
  BestPerClip best;
  auto walked = walk_stored_vectors(db, wants, token, [&](MomentRow moment, std::vector<float> v) {
    const double d = dot64(q, v.data());
    // rows.size() is the index this moment gets on the next line, so the offer must come before
    // the push.
    best.offer(rows.size(), static_cast<float>(d / query_norm / vector_norm(v)), moment.file_id);
    rows.push_back(std::move(moment));
  });
  if (!walked) return std::unexpected(walked.error());
  CORVAK_TRY(makine::supersede_test(token));
  return best.finish([&](std::size_t i) { return rows[i]; });
}

runtime::Expected<std::shared_ptr<const TextVectorCache>> current_text_vector_cache(
    db::Connection& db, const Token& token) {
  CacheCell& cell = cache_cell();
  // Without the model files the shared cache is dropped and null returned. Searches already
  // running keep their own reference to it.
  if (!makine::text_model_files_present()) {
    WriteHold hold(cell);
    if (!cell.poisoned) cell.cache.reset();
    return nullptr;
  }
  {
    std::shared_lock read(cell.mutex);
    if (!cell.poisoned && cell.cache &&
        cell.cache->stamp == makine::search_data_generation().load())
      return cell.cache;
  }
  // Built with no lock held, so other searches can go on meanwhile. Two threads may both build;
  // the later one replaces the cell's cache, and the stamp decides at the next call whether it is
  // still current.
  auto built = build_cache(db, token);
  if (!built) return std::unexpected(built.error());
  if (!*built) return nullptr;
  WriteHold hold(cell);
  if (cell.poisoned) return std::unexpected("metin önbelleği kilidi açılamadı");
  cell.cache = std::make_shared<const TextVectorCache>(std::move(**built));
  // The returned pointer is copied before `hold` releases the lock, so another writer cannot
  // change the cell in between.
  return cell.cache;
}

runtime::Expected<std::vector<TextVectorHit>> text_vector_lookup(db::Connection& db,
                                                                 std::span<const float> query,
                                                                 double query_norm, TextWants wants,
                                                                 const Token& token) {
  auto cache = current_text_vector_cache(db, token);
  if (!cache) return std::unexpected(std::move(cache).error());
  // Null means there is no cache to search, not a failure; an error, such as a superseded request,
  // is returned above without trying the scan.
  if (!*cache) return scan_text_vectors(db, query, query_norm, wants, token);
  return text_vector_search(**cache, query, query_norm, wants, token);
}

// Reports the held cache even if its stamp is already behind the current generation.
std::optional<std::pair<std::uint64_t, std::size_t>> text_vector_cache_state() {
  CacheCell& cell = cache_cell();
  std::shared_lock read(cell.mutex);
  if (!cell.cache) return std::nullopt;
  return std::pair{cell.cache->stamp, cell.cache->size()};
}

// Also clears the poisoned flag, so this is the way back to caching after a writer failed.
void drop_text_vector_cache() {
  CacheCell& cell = cache_cell();
  WriteHold hold(cell);
  cell.cache.reset();
  cell.poisoned = false;
}

}  // namespace corvak::metin_vektor
