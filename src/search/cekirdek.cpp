#include "search/cekirdek.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <unordered_set>

#include "db/search_rows.h"
#include "dil_kaydi/normalize.h"
#include "dil_kaydi/unicode.h"
#include "runtime/fill.h"
#include "runtime/log.h"
#include "runtime/try.h"
#include "search/arama.h"
#include "search/channel_thread.h"
#include "search/fts.h"
#include "search/govde.h"
#include "search/norm.h"
#include "search/rank_fusion.h"
#include "visual.h"

namespace corvak::search {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::int64_t kTextCap = 800;
constexpr std::size_t kVisualCap = 400;
constexpr float kVisualBase = 0.065f;
constexpr float kVisualShare = 0.72f;

constexpr std::string_view kWholeLibrarySql =
    "SELECT id FROM files WHERE deleted_at IS NULL\n         ORDER BY COALESCE(captured_at, mtime) "
    "DESC";

// The precomposed letters a combining mark may merge into, found by the
// pair (base letter, mark) they decompose to.
constexpr std::u32string_view kMergedLetters =
    U"àáâãāăäåą"
    U"ćĉċčç"
    U"ď"
    U"èéêēĕėëěę"
    U"ĝğġģ"
    U"ĥ"
    U"ìíîĩīĭïį"
    U"ĵ"
    U"ķ"
    U"ĺľļ"
    U"ñńňņ"
    U"òóôõōŏöő"
    U"ŕřŗ"
    U"śŝšșş"
    U"ťțţ"
    U"ùúûũūŭüůűų"
    U"ŵ"
    U"ýŷÿ"
    U"źżž";

std::uint64_t pair_key(char32_t base, char32_t mark) {
  return (std::uint64_t(base) << 32) | std::uint64_t(mark);
}

const std::unordered_map<std::uint64_t, char32_t>& merged_pairs() {
  static const auto table = [] {
    std::unordered_map<std::uint64_t, char32_t> pairs;
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    for (const char32_t letter : kMergedLetters) {
      icu::UnicodeString parts;
      if (U_FAILURE(status) || !nfd->getDecomposition(static_cast<UChar32>(letter), parts) ||
          parts.countChar32() != 2)
        continue;
      pairs.emplace(pair_key(parts.char32At(0), parts.char32At(parts.moveIndex32(0, 1))), letter);
    }
    return pairs;
  }();
  return table;
}

bool accent_kept_as_letter(char32_t c, bool turkish) {
  static constexpr std::u32string_view kOwnLetters = U"ßæðøþıĳœſ";
  static constexpr std::u32string_view kTurkishLetters = U"çğöşü";
  return kOwnLetters.find(c) != std::u32string_view::npos ||
         (turkish && kTurkishLetters.find(c) != std::u32string_view::npos);
}

bool is_accented(std::string_view word, bool turkish) {
  for (std::size_t at = 0; at < word.size();) {
    const char32_t c = dil_kaydi::unicode::next_scalar(word, at);
    if (fold_ligatures(c) && !accent_kept_as_letter(c, turkish)) return true;
  }
  return false;
}

double elapsed_ms(Clock::time_point since) {
  const auto now = Clock::now();
  if (now < since) return 0;
  return std::chrono::duration<double, std::milli>(now - since).count();
}

std::size_t word_count(std::string_view text) { return search::white_pieces(text).size(); }

std::string decimals(double value, int places) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", places, value);
  return buffer;
}

db::SqlResult<Ids> whole_library(db::Connection& db) {
  auto stmt = db.prepare(kWholeLibrarySql);
  if (!stmt) return std::unexpected(std::move(stmt).error());
  return statement_ids(*stmt);
}

bool filtered_search(const search::SearchQuery& query, const std::vector<std::string>& keys,
                     const std::optional<Kapsam>& scope) {
  return (scope && !scope->plain()) || has_field_conditions(query) || !keys.empty();
}

// Moves the primary hits whose own texts hold every accented query word
// ahead of the other primary hits; answers the new primary count.
db::SqlResult<std::uint64_t> promote_accented_hits(db::Connection& db,
                                                   const search::SearchQuery& query,
                                                   const SearchChannels& channels, Ids& hits,
                                                   std::uint64_t primary_count) {
  const std::vector<std::string> accented = accented_query_words(query.query_text, query.languages);
  const std::size_t examined = std::min<std::size_t>(primary_count, hits.size());
  if (accented.empty() || examined == 0) return primary_count;
  auto texts = db::collect_search_texts(db, std::span<const std::int64_t>(hits.data(), examined));
  if (!texts) return std::unexpected(std::move(texts).error());
  std::unordered_map<std::int64_t, const db::SearchTexts*> by_id;
  for (const db::SearchTexts& t : *texts) by_id.emplace(t.file_id, &t);
  const auto passes = [&](std::int64_t id) {
    const auto found = by_id.find(id);
    if (found == by_id.end()) return false;
    std::string text = found->second->core;
    if (channels.speech_searchable) text += " " + found->second->speech;
    if (channels.screen_text_searchable) text += " " + found->second->ocr;
    const std::vector<std::string> words = search::query_words(fold_for_matching(text));
    return std::ranges::all_of(accented, [&](const std::string& wanted) {
      return std::ranges::any_of(words,
                                 [&](const std::string& w) { return w.starts_with(wanted); });
    });
  };
  Ids passing, failing;
  for (std::size_t i = 0; i < examined; ++i)
    (passes(hits[i]) ? passing : failing).push_back(hits[i]);
  const std::uint64_t promoted = passing.size();
  passing.insert(passing.end(), failing.begin(), failing.end());
  std::copy(passing.begin(), passing.end(), hits.begin());
  return promoted;
}

struct VisualChannel {
  std::vector<makine::ScoreRow> hits;
  std::uint64_t clear = 0;
  std::uint8_t skip = kVisualNoSkip;
  bool used = false;
  std::uint64_t count = 0;
  bool warm = false;
};

using SearchToken = std::optional<makine::SupersedeToken>;

bool superseded(const SearchToken& generation) { return generation && generation->superseded(); }

// The vector channels' own threads.
search::ChannelThread& visual_thread() {
  static search::ChannelThread thread("arama-gorsel");
  return thread;
}
search::ChannelThread& text_vector_thread() {
  static search::ChannelThread thread("arama-metin-vektor");
  return thread;
}

// The frame-vector channel: the cache is brought up to date and locked on
// the catalogue's thread, the frames are scored on a thread of their own,
// and the outcome is read where the search would have run the channel.
class VisualRun {
 public:
  VisualRun(db::Connection& db, std::span<const float> query, bool filtered,
            const SearchToken& generation) {
    auto guard = visual::lock_frame_vector_cache(db);
    if (!guard) {
      channel_.skip = guard.error();
      return;
    }
    channel_.warm = guard->warm();
    channel_.count = guard->count();
    if (guard->count() == 0) {
      channel_.skip = kVisualIndeksBos;
      return;
    }
    guard_.emplace(std::move(*guard));
    const std::span<const makine::FrameRow> rows = guard_->rows();
    scoring_ = visual_thread().run([query, rows, filtered, generation] {
      std::optional<makine::ScoreCut> cut;
      if (auto scored = makine::score_rows_against_vector(query, rows,
                                                          [&] { return superseded(generation); })) {
        cut = makine::cut_unsorted_scores(
            std::move(*scored), filtered ? makine::kNoCap : kVisualCap, kVisualBase, kVisualShare);
      }
      return std::pair{std::move(cut), Clock::now()};
    });
  }
  VisualRun(const VisualRun&) = delete;
  VisualRun& operator=(const VisualRun&) = delete;
  ~VisualRun() { release(); }

  // Waits for the scoring and lets the cache go, outside any unwinding, so
  // that a failure elsewhere in the search does not mark the cache as
  // broken.
  void release() noexcept {
    if (scoring_.valid()) scoring_.wait();
    guard_.reset();
  }

  // The channel as the search reports it; writes its log line.
  VisualChannel finish(const SearchToken& generation, Clock::time_point& done) {
    if (channel_.skip == kVisualIndeksBos) write_log_line(kLogInfo, "görsel arama: indeks boş");
    if (!scoring_.valid()) return std::move(channel_);
    auto [cut, finished] = scoring_.get();
    done = std::max(done, finished);
    release();
    if (superseded(generation)) {
      channel_.skip = kVisualMesgul;
      return std::move(channel_);
    }
    if (!cut) cut.emplace();
    write_log_line(kLogInfo,
                   fill_in("görsel arama: {} gömü, {} vuruş ({} kesin), en iyi {}, taban {}",
                           channel_.count, cut->rows.size(), cut->clear_count,
                           decimals(cut->rows.empty() ? 0.0 : cut->rows.front().score, 4),
                           decimals(kVisualBase, 3)));
    channel_.clear = cut->no_cliff ? 0 : cut->clear_count;
    channel_.hits = std::move(cut->rows);
    channel_.used = true;
    return std::move(channel_);
  }

 private:
  VisualChannel channel_;
  std::optional<visual::FrameVectorGuard> guard_;
  // Last: waited for before the guard goes.
  std::future<std::pair<std::optional<makine::ScoreCut>, Clock::time_point>> scoring_;
};

// Cancelled when the search was superseded.
runtime::Error superseded_search() {
  return runtime::Error::cancelled(std::string(makine::kSuperseded));
}

using TextHits = runtime::Expected<std::vector<metin_vektor::TextVectorHit>>;

// The text-vector channel: its checks and the cache on the catalogue's
// thread, the search over the cache on a thread of its own. Without a cache
// the catalogue is scanned, on the catalogue's thread, when the outcome is
// asked for.
class TextVectorRun {
 public:
  TextVectorRun(db::Connection& db, std::span<const float> vector, const SearchChannels& channels,
                const SearchToken& generation)
      : vector_(vector), wants_{channels.speech_searchable, channels.screen_text_searchable} {
    if (superseded(generation)) {
      early_ = std::unexpected(superseded_search());
      return;
    }
    if (!channels.speech_searchable && !channels.screen_text_searchable) {
      early_ = std::vector<metin_vektor::TextVectorHit>{};
      return;
    }
    if (auto problem = metin_vektor::stored_vector_problem(vector)) {
      early_ = std::unexpected(*problem);
      return;
    }
    auto cache = metin_vektor::current_text_vector_cache(db, generation);
    if (!cache) {
      early_ = std::unexpected(std::move(cache).error());
      return;
    }
    if (!*cache) return;
    search_ =
        text_vector_thread().run([cache = std::move(*cache), vector, wants = wants_, generation] {
          TextHits hits = metin_vektor::text_vector_search(
              *cache, vector, metin_vektor::vector_norm(vector), wants, generation);
          return std::pair{std::move(hits), Clock::now()};
        });
  }

  TextVectorRun(const TextVectorRun&) = delete;
  TextVectorRun& operator=(const TextVectorRun&) = delete;
  // The search reads the query's vector: it ends before the vector may go.
  ~TextVectorRun() {
    if (search_.valid()) search_.wait();
  }

  TextHits finish(db::Connection& db, const SearchToken& generation, Clock::time_point& done) {
    if (early_) return std::move(*early_);
    TextHits hits;
    if (search_.valid()) {
      auto [found, finished] = search_.get();
      done = std::max(done, finished);
      hits = std::move(found);
    } else {
      hits = metin_vektor::scan_text_vectors(db, vector_, metin_vektor::vector_norm(vector_),
                                             wants_, generation);
      done = std::max(done, Clock::now());
    }
    // Superseded before the channel would have ended: its search is over.
    if (hits && superseded(generation)) return std::unexpected(superseded_search());
    return hits;
  }

 private:
  std::span<const float> vector_;
  metin_vektor::TextWants wants_;
  std::optional<TextHits> early_;
  std::future<std::pair<TextHits, Clock::time_point>> search_;
};

search::ChannelThread& sieve_thread() {
  static search::ChannelThread thread("arama-suzgec");
  return thread;
}

// A short list is sieved on the catalogue's connection rather than waited
// for when the library is large: looking one id up there costs about as
// much as scanning this many rows on the reader. A small library is scanned
// in a few milliseconds and always waited for.
constexpr std::int64_t kScannedRowsPerLookup = 4;
constexpr std::int64_t kSmallLibraryRows = 20000;
constexpr int kStepsPerCancelCheck = 1000;

// The sieves over the whole library, worked out on the search's reader
// while this thread runs the full-text statements; the fused list is then
// sieved in memory.
class LibrarySieveRun {
 public:
  using Sieve = std::shared_ptr<const LibrarySieve>;

  // The statement is written here, and a kept sieve that answers it taken
  // at once; only the scan itself goes to the sieve's thread.
  LibrarySieveRun(SearchReader& beside, const search::SearchQuery& query,
                  const std::vector<std::string>& keys, const std::optional<Kapsam>& scope) {
    auto statement = library_statement(beside.connection(), query, keys, scope);
    if (!statement) return;
    ready_ = kept_answer(beside.kept_sieve(), *statement);
    if (ready_) return;
    auto top = beside.connection().query_int64("SELECT COALESCE(MAX(id), 0) FROM files");
    if (!top) return;
    library_rows_ = *top;
    work_ = sieve_thread().run([&beside, statement = std::move(*statement),
                                cancelled = &cancelled_]() mutable -> db::SqlResult<Sieve> {
      db::Connection& reader = beside.connection();
      // Asked while the scan steps, and heard even when the cut came before
      // the scan began (an interrupt would then be lost).
      sqlite3_progress_handler(reader.handle(), kStepsPerCancelCheck, &cancel_requested, cancelled);
      auto sieved = run_library_statement(reader, std::move(statement), &beside.kept_sieve());
      sqlite3_progress_handler(reader.handle(), 0, nullptr, nullptr);
      return sieved;
    });
  }
  LibrarySieveRun(const LibrarySieveRun&) = delete;
  LibrarySieveRun& operator=(const LibrarySieveRun&) = delete;
  // The work reads this run and the reader: it ends first, cut short when it
  // is still running.
  ~LibrarySieveRun() {
    if (!work_.valid()) return;
    cancelled_.store(true, std::memory_order_relaxed);
    work_.wait();
  }

  // The library's sieve for a list of `list_size` ids; null when it
  // failed, or when it is still running over a large library and the list
  // is short enough to be sieved sooner on the catalogue's connection (the
  // work is then cut short).
  Sieve take(std::size_t list_size) {
    using namespace std::chrono_literals;
    if (ready_ || !work_.valid()) return ready_;
    if (work_.wait_for(0s) != std::future_status::ready && library_rows_ >= kSmallLibraryRows &&
        static_cast<std::int64_t>(list_size) * kScannedRowsPerLookup < library_rows_)
      cancelled_.store(true, std::memory_order_relaxed);
    auto sieved = work_.get();
    if (!sieved) return nullptr;
    return std::move(*sieved);
  }

 private:
  static int cancel_requested(void* cancelled) {
    return static_cast<const std::atomic<bool>*>(cancelled)->load(std::memory_order_relaxed) ? 1
                                                                                             : 0;
  }

  std::int64_t library_rows_ = 0;  // the highest file id
  std::atomic<bool> cancelled_{false};
  Sieve ready_;  // a kept sieve that answered
  std::future<db::SqlResult<Sieve>> work_;
};

// The ids seen so far: a table by id while the ids are small enough for
// one (at most a few bits per id), a hash set beyond.
class SeenIds {
 public:
  SeenIds(std::int64_t largest, std::size_t count) {
    if (largest >= 0 && largest < 64 * static_cast<std::int64_t>(count) + 65536)
      table_.assign(static_cast<std::size_t>(largest) + 1, false);
  }
  // True when the id was not seen before.
  bool insert(std::int64_t id) {
    if (id >= 0 && static_cast<std::uint64_t>(id) < table_.size()) {
      if (table_[static_cast<std::size_t>(id)]) return false;
      table_[static_cast<std::size_t>(id)] = true;
      return true;
    }
    return others_.insert(id).second;
  }

 private:
  std::vector<bool> table_;
  std::unordered_set<std::int64_t> others_;
};

// The hit marks' own thread.
search::ChannelThread& marks_thread() {
  static search::ChannelThread thread("arama-isaret");
  return thread;
}

// A job that reads the search's own lists, waited for however the search
// leaves.
class AwaitedAtExit {
 public:
  explicit AwaitedAtExit(std::future<void>& job) : job_(job) {}
  AwaitedAtExit(const AwaitedAtExit&) = delete;
  AwaitedAtExit& operator=(const AwaitedAtExit&) = delete;
  ~AwaitedAtExit() {
    if (job_.valid()) job_.wait();
  }

 private:
  std::future<void>& job_;
};

// Hit marks: a clip is a plain hit only while every list agrees, unless its
// texts outside speech hold a query word (`plain_again`).
void mark_hits(SearchOutcome& outcome, const Ids& candidates, const Ids& plain_again) {
  outcome.hit_marks.reserve(candidates.size() + outcome.visual_hits.size() +
                            outcome.text_hits.size());
  for (std::size_t i = 0; i < candidates.size(); ++i)
    merge_flag(outcome.hit_marks, candidates[i], i >= outcome.primary_count);
  for (const makine::ScoreRow& row : outcome.visual_hits)
    merge_flag(outcome.hit_marks, row.file_id, true);
  for (const metin_vektor::TextVectorHit& hit : outcome.text_hits)
    merge_flag(outcome.hit_marks, hit.moment.file_id, true);
  for (const std::int64_t id : plain_again) outcome.hit_marks[id] = true;
}

// The text candidates, then the text-vector hits' clips not among them.
void list_text_ids(SearchOutcome& outcome, const Ids& candidates) {
  outcome.text_ids = candidates;
  std::int64_t largest = -1;
  for (const std::int64_t id : candidates) largest = std::max(largest, id);
  for (const metin_vektor::TextVectorHit& hit : outcome.text_hits)
    largest = std::max(largest, hit.moment.file_id);
  SeenIds listed(largest, candidates.size() + outcome.text_hits.size());
  for (const std::int64_t id : candidates) listed.insert(id);
  for (const metin_vektor::TextVectorHit& hit : outcome.text_hits) {
    if (listed.insert(hit.moment.file_id)) outcome.text_ids.push_back(hit.moment.file_id);
  }
}

// The primary candidates whose speech-free texts hold a query word: they
// are marked as plain hits again.
db::SqlResult<Ids> primary_hits_outside_speech(db::Connection& db, const search::QueryPlan& plan,
                                               std::span<const std::int64_t> examined) {
  const std::string expression = search::any_word_outside_speech_expression(plan.words);
  if (expression.empty() || examined.empty()) return Ids{};
  auto stmt = db.prepare(search::fts_files_among_sql(db::id_list(examined)));
  if (!stmt) return std::unexpected(std::move(stmt).error());
  CORVAK_TRY(stmt->bind(1, expression));
  return statement_ids(*stmt);
}

// The clips that hold every required word of the free text whole: one
// statement of exact words, not a reading of the candidates' texts. It is
// not narrowed to the candidates in the statement: a list of thousands of
// ids costs more to write and parse than the few clips that hold every word
// cost to step over, and the caller keeps only its candidates.
db::SqlResult<Ids> whole_word_hits(db::Connection& db, const search::QueryPlan& plan,
                                   const SearchChannels& channels) {
  const std::string expression = whole_words_expression(
      plan.required, fts_columns(channels.speech_searchable, channels.screen_text_searchable));
  if (expression.empty()) return Ids{};
  auto stmt = db.prepare(search::fts_matching_files_sql());
  if (!stmt) return std::unexpected(std::move(stmt).error());
  CORVAK_TRY(stmt->bind(1, expression));
  return statement_ids(*stmt);
}

// Grades every result id from the evidence that found it.
db::SqlResult<void> grade_results(db::Connection& db, SearchOutcome& outcome,
                                  const search::QueryPlan& plan, const Ids& candidates) {
  outcome.bands.reserve(outcome.ids.size());
  if (plan.text.empty()) {
    for (const std::int64_t id : outcome.ids)
      outcome.bands.emplace(id, search::grade_hit({.conditions_only = true}));
    return {};
  }
  std::unordered_map<std::int64_t, search::HitEvidence> evidence;
  evidence.reserve(outcome.ids.size());
  for (const std::int64_t id : outcome.ids) evidence.emplace(id, search::HitEvidence{});
  bool any_full_text = false;
  for (const std::int64_t id : candidates) {
    const auto at = evidence.find(id);
    if (at == evidence.end()) continue;
    at->second.full_text = true;
    any_full_text = true;
  }
  for (std::size_t i = 0; i < outcome.visual_hits.size(); ++i) {
    const auto at = evidence.find(outcome.visual_hits[i].file_id);
    if (at == evidence.end()) continue;
    (i < outcome.clear_visual_hits ? at->second.clear_visual : at->second.weak_visual) = true;
  }
  // Every result comes from one of the fused lists, so a result that is
  // neither a text candidate nor a visual hit is a text-vector hit: the
  // (often long) list of those hits need not be walked.
  for (auto& [id, e] : evidence) e.text_vector = !e.full_text && !e.clear_visual && !e.weak_visual;
  if (any_full_text) {
    auto whole = whole_word_hits(db, plan, outcome.channels);
    if (!whole) return std::unexpected(std::move(whole).error());
    for (const std::int64_t id : *whole) {
      const auto at = evidence.find(id);
      if (at != evidence.end() && at->second.full_text) at->second.whole_words = true;
    }
  }
  for (const auto& [id, e] : evidence) outcome.bands.emplace(id, search::grade_hit(e));
  return {};
}

}  // namespace

std::optional<std::string_view> visual_skip_word(std::uint8_t code) {
  switch (code) {
    case kVisualKurulmadi:
      return "kurulmadi";
    case kVisualKodlanmadi:
      return "kodlanmadi";
    case kVisualIndeksBos:
      return "indeks_bos";
    case kVisualMesgul:
      return "mesgul";
    default:
      return std::nullopt;
  }
}

std::string fold_for_matching(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t last_start = std::string::npos;  // where the last written character begins
  char32_t last = 0;
  for (std::size_t at = 0; at < text.size();) {
    char32_t c = dil_kaydi::unicode::next_scalar(text, at);
    if (c >= 0x0300 && c <= 0x036F) {
      if (last_start == std::string::npos) continue;
      const auto merged = merged_pairs().find(pair_key(last, c));
      if (merged == merged_pairs().end()) continue;
      out.resize(last_start);
      c = merged->second;
    } else if (c == U'I' || c == 0x0130 || c == 0x0131) {
      c = U'i';
    } else if (c >= U'A' && c <= U'Z') {
      c = c - U'A' + U'a';
    } else if (c >= 0x00C0) {
      c = static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
    }
    last_start = out.size();
    last = c;
    dil_kaydi::unicode::append_utf8(out, c);
  }
  return out;
}

std::vector<std::string> accented_query_words(std::string_view query_text, LanguageSet languages) {
  const bool turkish = search::turkish_active(languages);
  std::vector<std::string> words;
  for (std::string& word : search::query_words(fold_for_matching(query_text))) {
    if (is_accented(word, turkish)) words.push_back(std::move(word));
  }
  return words;
}

namespace {

// The vector channels of one search, started before the full-text stage.
struct ChannelRuns {
  std::optional<LibrarySieveRun> sieve;
  std::optional<VisualRun> visual;
  std::optional<TextVectorRun> text;
  std::optional<std::uint8_t> visual_skip;  // the caller's skip code
  Clock::time_point started = Clock::now();
};

runtime::Expected<SearchOutcome> search_with_channels(
    db::Connection& db, const SearchChannels& channels, const std::vector<std::string>& filter_keys,
    search::SearchQuery& query, const std::optional<Kapsam>& scope,
    const std::optional<makine::SupersedeToken>& generation, bool uncapped, bool filtered,
    const search::QueryPlan& plan, ChannelRuns& runs, FtsReaders beside) {
  const std::string& free_text = plan.text;
  SearchOutcome outcome;
  outcome.channels = channels;

  // Text candidates.
  const Clock::time_point fts_started = Clock::now();
  Ids candidates;
  if (!free_text.empty()) {
    auto fts =
        build_fts_query(db, plan, filtered || uncapped ? -1 : kTextCap, channels.speech_searchable,
                        channels.screen_text_searchable, {}, beside);
    if (!fts) return std::unexpected(fts.error().message);
    candidates = std::move(fts->ids);
    outcome.truncated = fts->truncated;
    outcome.corrected = std::move(fts->corrected);
    auto promoted = promote_accented_hits(db, query, channels, candidates, fts->primary_count);
    if (!promoted) return std::unexpected(promoted.error().message);
    outcome.primary_count = *promoted;
  } else {
    auto all = whole_library(db);
    if (!all) return std::unexpected(all.error().message);
    candidates = std::move(*all);
    outcome.primary_count = candidates.size();
  }
  outcome.fts_ms = elapsed_ms(fts_started);

  // Read while the vector channels may still be scoring: it needs only the
  // text candidates. Its failure counts after the channels', as if it ran
  // after them.
  db::SqlResult<Ids> plain_again = Ids{};
  if (channels.speech_searchable && !free_text.empty() && outcome.primary_count != 0) {
    const std::size_t examined = std::min<std::size_t>(outcome.primary_count, candidates.size());
    plain_again = primary_hits_outside_speech(
        db, plan, std::span<const std::int64_t>(candidates.data(), examined));
  }

  std::vector<search::RankedList> lists;
  lists.push_back({candidates, word_count(query.query_text) >= 5 ? 0.125 : 0.5});
  Clock::time_point channels_done = runs.started;
  if (runs.visual_skip) outcome.visual_skip = *runs.visual_skip;
  if (runs.visual) {
    VisualChannel visual = runs.visual->finish(generation, channels_done);
    outcome.visual_skip = visual.skip;
    outcome.gomu_sayisi = visual.count;
    outcome.sicak = visual.warm;
    outcome.visual_used = visual.used;
    outcome.clear_visual_hits = visual.clear;
    outcome.visual_hits = std::move(visual.hits);
    if (!outcome.visual_hits.empty()) {
      Ids visual_ids;
      visual_ids.reserve(outcome.visual_hits.size());
      for (const makine::ScoreRow& row : outcome.visual_hits) visual_ids.push_back(row.file_id);
      lists.push_back({std::move(visual_ids), 1.0});
    }
  }
  if (runs.text) {
    auto hits = runs.text->finish(db, generation, channels_done);
    if (!hits) return std::unexpected(std::move(hits).error());
    outcome.text_hits = std::move(*hits);
    Ids hit_ids;
    hit_ids.reserve(outcome.text_hits.size());
    for (const metin_vektor::TextVectorHit& hit : outcome.text_hits)
      hit_ids.push_back(hit.moment.file_id);
    lists.push_back({std::move(hit_ids), 0.5});
  }

  if (!plain_again) return std::unexpected(plain_again.error().message);

  // The hit marks need only the lists: they are worked out on a thread of
  // their own while this one fuses, sieves and lists the text ids.
  std::future<void> marked =
      marks_thread().run([&] { mark_hits(outcome, candidates, *plain_again); });
  const AwaitedAtExit marks_awaited(marked);

  // Every list has a positive weight, so every id of every list is in the
  // fused list: nothing is left over to append.
  const Clock::time_point fusion_started = Clock::now();
  const Ids fused = search::fuse_ranked_lists(lists);
  outcome.kosinus_ms =
      std::chrono::duration<double, std::milli>(channels_done - runs.started).count() +
      elapsed_ms(fusion_started);

  // Conditions, filter keys, scope: last, so that the library's sieve on
  // the reader has had all the time there is.
  Ids kept;
  std::shared_ptr<const LibrarySieve> library;
  if (runs.sieve) library = runs.sieve->take(fused.size());
  if (library) {
    LibrarySieve::Kept sieved = library->sieve(query, fused);
    outcome.context_ids = std::move(sieved.conditioned);
    kept = std::move(sieved.kept);
  } else if (filtered) {
    auto sieved = apply_conditions_and_keys(db, query, fused, filter_keys);
    if (!sieved) return std::unexpected(sieved.error().message);
    outcome.context_ids = std::move(sieved->conditioned);
    kept = std::move(sieved->keyed);
  } else {
    outcome.context_ids = fused;
    auto keyed = filter_ids_by_keys(db, fused, filter_keys);
    if (!keyed) return std::unexpected(keyed.error().message);
    kept = std::move(*keyed);
  }
  if (scope && !library) {
    auto scoped = apply_scope(db, kept, *scope);
    if (!scoped) return std::unexpected(scoped.error().message);
    kept = std::move(*scoped);
  }
  outcome.ids = std::move(kept);
  list_text_ids(outcome, candidates);
  marked.get();
  // The grade's statement of whole words is full-text work: it counts there.
  const Clock::time_point graded_from = Clock::now();
  auto graded = grade_results(db, outcome, plan, candidates);
  if (!graded) return std::unexpected(graded.error().message);
  outcome.fts_ms += elapsed_ms(graded_from);
  return outcome;
}

}  // namespace

runtime::Expected<SearchOutcome> search_catalogue(
    db::Connection& db, const SearchChannels& channels, const std::vector<std::string>& filter_keys,
    search::SearchQuery query, const VisualQuery& visual_query, const std::optional<Kapsam>& scope,
    const std::optional<makine::SupersedeToken>& generation, bool uncapped, SearchReader* reader) {
  const bool filtered = filtered_search(query, filter_keys, scope);
  // The one plan of the query's words that every channel and the grading read.
  const search::QueryPlan plan = search::plan_query(query.free_text, query.terms, query.languages);
  const std::string& free_text = plan.text;
  if (free_text.empty() && !filtered) {
    SearchOutcome outcome;
    outcome.channels = channels;
    outcome.query = std::move(query);
    return outcome;
  }

  // The vector channels score from memory on their own threads while this
  // thread runs the full-text statements; they read the catalogue only here,
  // to bring their caches up to date, as one connection serves one thread.
  ChannelRuns runs;
  if (filtered && reader) runs.sieve.emplace(*reader, query, filter_keys, scope);
  if (!free_text.empty() && !search::looks_like_camera_file_name(free_text)) {
    // The text run first: building its cache may throw, and the frame cache's
    // guard must not be let go by a failure that was not the cache's.
    if (query.text_vector) runs.text.emplace(db, *query.text_vector, channels, generation);
    if (const auto* skip = std::get_if<std::uint8_t>(&visual_query)) {
      runs.visual_skip = *skip;
    } else {
      runs.visual.emplace(db, std::get<std::vector<float>>(visual_query), filtered, generation);
    }
  }
  // Read connections for the full-text statements, given back when the
  // search ends.
  std::vector<db::ReadConnections::Lease> lent;
  std::vector<db::Connection*> beside;
  if (reader && !free_text.empty()) {
    lent = reader->lend(db, kFtsReadersBeside);
    for (db::ReadConnections::Lease& lease : lent) beside.push_back(&*lease);
  }
  runtime::Expected<SearchOutcome> outcome;
  try {
    outcome = search_with_channels(db, channels, filter_keys, query, scope, generation, uncapped,
                                   filtered, plan, runs, beside);
  } catch (...) {
    // Let the frame cache go as after a search that ended: the failure was
    // not the cache's.
    if (runs.visual) runs.visual->release();
    throw;
  }
  if (outcome) outcome->query = std::move(query);
  return outcome;
}

}  // namespace corvak::search
