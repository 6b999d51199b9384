/*
 * Runs one search from its terms to the finished answer and turns that answer into JSON.
 * run_search reads capabilities and languages under a short catalogue lock, releases it while the
 * query's vectors are prepared, then takes it again for the catalogue search, the evidence, the
 * counts and the clip rows, and joins these per clip once the lock is gone. With enough read
 * connections the evidence, counts and rows are spread over side threads and put together in a
 * fixed order. The generation is compared with the current one between stages, so a superseded
 * search stops early.
 */
#include "search/run_search.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include "app/app_state.h"
#include "db/catalogue_open.h"
#include "db/file_rows.h"
#include "db/settings.h"
#include "dil_kaydi/speech_languages.h"
#include "dil_kaydi/unicode.h"
#include "makine/candidates.h"
#include "makine/generations.h"
#include "makine/thread_stop.h"
#include "runtime/clock.h"
#include "runtime/fill.h"
#include "runtime/json_fields.h"
#include "runtime/log.h"
#include "search/channel_thread.h"
#include "search/clip_listing.h"
#include "search/gorsel_sira.h"
#include "search/govde.h"
#include "search/istek.h"
#include "search/kanit.h"
#include "search/state_reader.h"
#include "search/telemetri.h"
#include "visual.h"

namespace corvak::search {
namespace {

using Clock = std::chrono::steady_clock;
using ojson = nlohmann::ordered_json;

// JSON has no NaN or infinity, so such a value is sent as null.
ojson finite_or_null(double value) { return std::isfinite(value) ? ojson(value) : ojson(); }

// Any difference counts, not only a larger value: the generation this search was given must still
// be the current one.
bool moved_on(std::uint64_t generation) { return makine::search_generation().load() != generation; }

std::unexpected<std::string> superseded() { return std::unexpected(std::string(kSupersededText)); }

// A superseded search answers the command's own word for it.
std::string search_error(const runtime::Error& error) {
  return error.is(runtime::ErrorKind::Cancelled) ? std::string(kSupersededText) : error.message();
}

ojson evidence_json(const Evidence& e) {
  return ojson{{"source", e.source},
               {"timestamp_ms", e.timestamp_ms},
               {"snippet", e.snippet},
               {"source_rank", e.source_rank},
               {"score", e.score && std::isfinite(*e.score) ? ojson(*e.score) : ojson()}};
}

ojson channel_json(const makine::ChannelCapability& c) {
  return ojson{{"enabled", c.enabled},
               {"available", c.available},
               {"searchable", c.searchable},
               {"analyzed", c.analyzed},
               {"total", c.total}};
}

// The frame-vector cache refilled on a connection of its own, so that
// loading every frame vector never holds the shared connection.
void refresh_frame_vectors_beside() {
  auto second = db::open_catalogue_connection();
  if (!second) return;  // the catalogue search then refreshes on its own
  (void)visual::lock_frame_vector_cache(*second);
}

// What runs beside the first half of the evidence, each on a read
// connection of its own and a long-lived thread of its own: the filter
// keys' counts, the families' counts, the two halves of the clip rows, and
// the second half of the evidence. The filter keys are counted in shares
// of the context's clips, which each of these connections and the live one
// take in turn once its own step is done.
constexpr std::size_t kSideReads = 5;
constexpr std::size_t kKeyShares = 4;

using Counted = std::expected<std::vector<CountRow>, std::string>;
using Gathered = db::SqlResult<std::vector<search::EvidenceItem>>;

// Clip rows with the source rows read beside them. `sources` stays empty when it was not asked for
// or could not be read; only a failure of the clip rows is an error for the search.
struct Listed {
  db::SqlResult<std::vector<search::VideoRow>> rows;
  std::vector<db::SourceRow> sources;
};

// The array is static: its threads are created on the first call, which C++ runs once even when
// several callers arrive together, and every later search uses them again. The index must stay
// below kSideReads.
search::ChannelThread& side_thread(std::size_t i) {
  static search::ChannelThread threads[kSideReads] = {
      search::ChannelThread("arama-sayim-1"), search::ChannelThread("arama-sayim-2"),
      search::ChannelThread("arama-liste-1"), search::ChannelThread("arama-liste-2"),
      search::ChannelThread("arama-kanit")};
  return threads[i];
}

// The filter keys' shares, each counted once by whichever connection takes
// it first. Each share's rows have a place of their own, so their sum does
// not depend on who counted which.
class KeyShares {
 public:
  explicit KeyShares(std::vector<search::ListingView> views)
      : views_(std::move(views)), counted_(views_.size()) {}
  // The side steps share one object by reference; a copy would hand out the same shares a second
  // time.
  KeyShares(const KeyShares&) = delete;
  KeyShares& operator=(const KeyShares&) = delete;

  // fetch_add gives each index to exactly one caller, so no two connections count the same share
  // or write the same place, and no lock is needed. With four views, indexes 0 to 3 are counted
  // and whoever draws 4 or more leaves at once. A caller keeps drawing until nothing is left, so a
  // slow connection does not hold up the shares it has not taken.
  template <class Count>
  void take(db::Connection& c, const Count& count) {
    for (std::size_t i = next_.fetch_add(1); i < views_.size(); i = next_.fetch_add(1))
      counted_[i] = count(c, views_[i]);
  }

  // Once every connection that takes shares is done: the rows of one
  // counting over all the shares' clips; a failure in the order of the
  // shares.
  Counted sum() {
    // Without shares the loop does not run and the sum is an empty success. Otherwise the first
    // share replaces this value and each later one is added to it. The counted places are moved
    // from, so the sum can be taken only once.
    Counted total = std::vector<CountRow>{};
    for (std::size_t i = 0; i < counted_.size(); ++i)
      total = i == 0 ? std::move(counted_[i])
                     : add_filter_key_counts(std::move(total), std::move(counted_[i]));
    return total;
  }

 private:
  std::vector<search::ListingView> views_;
  std::vector<Counted> counted_;
  std::atomic<std::size_t> next_{0};
};

// The side steps read the search's locals: whatever way the search ends,
// they have finished before those go.
struct SideReads {
  std::future<void> key_counts;
  std::future<Counted> family_counts;
  std::future<Listed> first_rows, second_rows;
  std::future<Gathered> second_evidence;
  SideReads() = default;
  SideReads(const SideReads&) = delete;
  SideReads& operator=(const SideReads&) = delete;
  // Uses wait and not get, since a destructor must not throw a step's exception. A future is not
  // valid when its step never started or its result was already taken, and waiting on such a
  // future is undefined behaviour, hence the tests.
  ~SideReads() {
    if (key_counts.valid()) key_counts.wait();
    if (family_counts.valid()) family_counts.wait();
    for (auto* f : {&first_rows, &second_rows})
      if (f->valid()) f->wait();
    if (second_evidence.valid()) second_evidence.wait();
  }
};

// The parts' rows as one call over all the ids gives them.
Counted joined(Counted first, Counted second) {
  // The first part's error wins when both failed, so the message does not depend on which
  // connection finished first.
  if (!first) return first;
  if (!second) return second;
  first->insert(first->end(), std::make_move_iterator(second->begin()),
                std::make_move_iterator(second->end()));
  return first;
}

// When both parts succeeded the second's rows go behind the first's; when only the second failed
// its error replaces the first's rows; when the first failed its own error stays. The second
// part's sources are dropped, so the caller must have them read with the first part.
Listed joined(Listed first, Listed second) {
  if (first.rows && second.rows)
    first.rows->insert(first.rows->end(), std::make_move_iterator(second.rows->begin()),
                       std::make_move_iterator(second.rows->end()));
  else if (first.rows)
    first.rows = std::move(second.rows);
  return first;
}

search::Kapsam core_scope(const sinav::AramaKapsamiGirdisi& k) {
  return search::Kapsam{k.filter, k.tag, k.filters, k.collection};
}

}  // namespace

ojson coverage_json(const makine::CapabilityReport& r) {
  return ojson{{"core_text", channel_json(r.core_text)},
               {"speech", channel_json(r.speech)},
               {"ocr", channel_json(r.ocr)},
               {"visual", channel_json(r.visual)}};
}

// The totals are the lengths of the id lists sent beside them, so the two cannot disagree. `total`
// counts the ids found, while `results` holds the clip rows the listing returned for them.
ojson search_answer_json(const SearchAnswer& a) {
  ojson results = ojson::array();
  for (const SearchResult& r : a.results) {
    ojson evidence = ojson::array();
    for (const Evidence& e : r.evidence) evidence.push_back(evidence_json(e));
    results.push_back(ojson{{"clip_id", r.clip_id},
                            {"rank", r.rank},
                            {"clip", search::serialize_clip_row(r.clip)},
                            {"evidence", std::move(evidence)},
                            {"band", r.band}});
  }
  ojson moments = ojson::array();
  for (const auto& [id, ms] : a.moments) moments.push_back(ojson::array({id, ms}));
  ojson conditions = ojson::array();
  for (const search::QueryCondition& c : a.kosullar) conditions.push_back(c);
  ojson counts = ojson::array();
  for (const CountRow& row : a.sayilar) counts.push_back(row);
  const Timings& t = a.sureler;
  return ojson{{"results", std::move(results)},
               {"ids", a.ids},
               {"total", a.ids.size()},
               {"from_text", a.text_ids.size()},
               {"text_ids", a.text_ids},
               {"from_visual", a.visual_ids.size()},
               {"visual_ids", a.visual_ids},
               {"visual_used", a.visual_used},
               {"visual_skip", a.visual_skip},
               {"sureler", ojson{{"kapsam_ms", finite_or_null(t.kapsam_ms)},
                                 {"vektor_ms", finite_or_null(t.vektor_ms)},
                                 {"fts_ms", finite_or_null(t.fts_ms)},
                                 {"kosinus_ms", finite_or_null(t.kosinus_ms)},
                                 {"kanit_ms", finite_or_null(t.kanit_ms)},
                                 {"gomu_sayisi", t.gomu_sayisi},
                                 {"sicak", t.sicak}}},
               {"moments", std::move(moments)},
               {"kosullar", std::move(conditions)},
               {"metinler", a.metinler},
               {"coverage", coverage_json(a.coverage)},
               {"sayilar", std::move(counts)},
               {"gorsel_belirgin", a.gorsel_belirgin},
               {"aday_siniri", a.aday_siniri}};
}

makine::CapabilityReport search_capabilities(db::Connection& db,
                                             const makine::InstalledParts& parts) {
  return makine::installed_capabilities(db, makine::library_coverage(db, false), parts);
}

LanguageSet search_languages(db::Connection& db, std::string_view dil) {
  return language_set_from_codes(db::ConnectionSettingReader(db), dil);
}

// Speech and screen text are judged by `searchable` but the visual channel by `available`, the
// same flags run_search goes by. The visual model's id is filled in only when that channel can be
// used.
sinav::AramaOrtami search_environment(db::Connection& db, std::string_view dil) {
  const makine::CapabilityReport caps = search_capabilities(db, makine::read_installed_parts());
  sinav::AramaOrtami ortam;
  ortam.diller = language_set_codes(search_languages(db, dil));
  ortam.konusma = caps.speech.searchable;
  ortam.yazi = caps.ocr.searchable;
  ortam.gorsel = caps.visual.available;
  if (ortam.gorsel) ortam.gorsel_model = makine::visual_model_id();
  ortam.sozluk_surumu = sinav::kSearchDictionaryVersion;
  return ortam;
}

// `n` counts places in the visual order, so the cut comes before the filter and hits outside the
// results use up places too. With hits 7, 4, 9, n = 2 and results 9, 4, the answer is 4 alone,
// because 9 stands third. The order is that of the visual hits, not of the results.
std::vector<std::int64_t> clear_visual_ids(const std::vector<makine::ScoreRow>& visual_hits,
                                           std::uint64_t n,
                                           const std::vector<std::int64_t>& result_ids) {
  std::vector<std::int64_t> out;
  if (n == 0 || result_ids.empty()) return out;
  const std::unordered_set<std::int64_t> results(result_ids.begin(), result_ids.end());
  for (std::size_t i = 0; i < visual_hits.size() && i < n; ++i)
    if (results.contains(visual_hits[i].file_id)) out.push_back(visual_hits[i].file_id);
  return out;
}

std::expected<std::pair<std::vector<std::int64_t>, std::uint64_t>, std::string> search_ids_by_band(
    db::Connection& db, const makine::CapabilityReport& capabilities,
    const std::vector<std::string>& filter_keys, search::SearchQuery request,
    const search::VisualQuery& visual_query) {
  const search::SearchChannels channels{capabilities.speech.searchable,
                                        capabilities.ocr.searchable};
  // No scope and no supersede token are passed, so this search covers the library without a scope
  // and has no token through which a newer search could cancel it.
  auto outcome = search::search_catalogue(db, channels, filter_keys, std::move(request),
                                          visual_query, std::nullopt, std::nullopt, false);
  if (!outcome) return std::unexpected(search_error(outcome.error()));
  return ids_by_band(*outcome);
}

// Ids in the Kesin band are listed in result order and the rest are only counted, an id without a
// band among them. With ids 5, 8, 2 and only 8 in Kesin, the pair is {8} and 2. The count is
// worked out first because the return moves `certain` away.
std::pair<std::vector<std::int64_t>, std::uint64_t> ids_by_band(
    const search::SearchOutcome& outcome) {
  std::vector<std::int64_t> certain;
  for (const std::int64_t id : outcome.ids) {
    const auto band = outcome.bands.find(id);
    if (band != outcome.bands.end() && band->second == search::Band::Kesin) certain.push_back(id);
  }
  const auto others = static_cast<std::uint64_t>(outcome.ids.size() - certain.size());
  return std::pair{std::move(certain), others};
}

std::optional<std::string> slow_search_line(const Timings& t) {
  const double total = t.kapsam_ms + t.vektor_ms + t.fts_ms + t.kosinus_ms + t.kanit_ms;
  // No comparison with NaN holds, so the negated test leaves out a NaN total as well; exactly 1000
  // gives no line either. `whole` prints a step that is not finite as 0, because llround has no
  // defined result for it.
  if (!(total > 1000)) return std::nullopt;
  const auto whole = [](double v) { return std::isfinite(v) ? std::llround(v) : 0LL; };
  return fill_in(
      "yavaş arama: {} ms — kapsam {} · metin kodlayıcı {} · metin dizini {} · görsel sıralama {} "
      "· kanıt {}",
      whole(total), whole(t.kapsam_ms), whole(t.vektor_ms), whole(t.fts_ms), whole(t.kosinus_ms),
      whole(t.kanit_ms));
}

std::expected<SearchAnswer, std::string> run_search(
    app::AppState& state, std::uint64_t generation, const std::vector<std::string>& terimler,
    const std::vector<std::string>& suzgecler,
    const std::optional<sinav::AramaKapsamiGirdisi>& kapsam, const std::string& dil) {
  SearchAnswer answer;
  Timings& t = answer.sureler;
  const Clock::time_point t0 = Clock::now();
  // Model checks wait for a download's model lock: read before the catalogue lock.
  const makine::InstalledParts parts = makine::read_installed_parts();
  LanguageSet languages;
  {
    // The lock covers just these two reads and ends with the block, so preparing the query's
    // vectors below does not keep others from the catalogue.
    auto db = state.catalogue.lock();
    if (!db) return std::unexpected(db.error());
    answer.coverage = search_capabilities(**db, parts);
    languages = search_languages(**db, dil);
  }
  t.kapsam_ms = fractional_ms_since(t0);
  const bool speech_usable = answer.coverage.speech.searchable;
  const bool text_usable = answer.coverage.ocr.searchable;
  const bool visual_usable = answer.coverage.visual.available;

  search::SearchQuery request = build_search_request(terimler, languages);
  if (moved_on(generation)) return superseded();

  const Clock::time_point t2 = Clock::now();
  VisualOrdering visual;
  const bool has_text = !dil_kaydi::unicode::trim_white(request.query_text).empty();
  // When the channel cannot be used, the text is blank or it looks like a camera file name,
  // `visual` keeps its defaults and the search below is still given its query.
  if (visual_usable && has_text && !search::looks_like_camera_file_name(request.query_text)) {
    // Lets the work on this thread ask whether the search was superseded. The scope ends with this
    // block, so it covers the visual ordering alone; later steps are given the generation or check
    // it themselves.
    const makine::ThreadStopScope stop([generation] { return moved_on(generation); });
    visual = visual_ordering(request.query_text, request.languages);
  }
  if (auto semantic = semantic_text_query(request, speech_usable, text_usable, generation);
      !semantic)
    return std::unexpected(semantic.error());
  t.vektor_ms = fractional_ms_since(t2);
  if (visual.vector) refresh_frame_vectors_beside();

  // These are filled under the lock and read after it: marking availability and assembling the
  // results need no connection.
  std::unordered_map<std::int64_t, std::vector<Evidence>> evidence;
  std::vector<search::VideoRow> rows;
  std::vector<db::SourceRow> sources;
  search::SearchOutcome outcome;
  Clock::time_point t4;
  {
    auto db = state.catalogue.lock();
    if (!db) return std::unexpected(db.error());
    // The wait for the lock may have been long enough for the generation to move, so it is checked
    // before the catalogue search starts.
    if (moved_on(generation)) return superseded();
    auto searched = search::search_catalogue(
        **db, search::SearchChannels{speech_usable, text_usable}, suzgecler, request,
        visual.query(), kapsam ? std::optional<search::Kapsam>(core_scope(*kapsam)) : std::nullopt,
        makine::SupersedeToken{&makine::search_generation(), generation}, false,
        search::state_reader_for(state, **db));
    if (!searched) return std::unexpected(search_error(searched.error()));
    outcome = std::move(*searched);
    answer.ids = outcome.ids;
    const std::unordered_set<std::int64_t> text_set(outcome.text_ids.begin(),
                                                    outcome.text_ids.end());
    std::unordered_set<std::int64_t> visual_set;
    for (const makine::ScoreRow& hit : outcome.visual_hits) visual_set.insert(hit.file_id);
    // Walking answer.ids gives both lists the answer's order and leaves out hits that did not make
    // it into the answer. An id found both ways goes into both lists, so their lengths can add up
    // to more than the total.
    for (const std::int64_t id : answer.ids) {
      if (text_set.contains(id)) answer.text_ids.push_back(id);
      if (visual_set.contains(id)) answer.visual_ids.push_back(id);
    }
    answer.gorsel_belirgin =
        clear_visual_ids(outcome.visual_hits, outcome.clear_visual_hits, answer.ids);
    if (moved_on(generation)) return superseded();

    t4 = Clock::now();
    // The corrected words are added so that clips found through them can show evidence for them.
    // This is a copy because the conditions and texts of outcome.query itself go into the answer
    // at the end.
    search::SearchQuery evidence_request = outcome.query;
    for (const std::string& word : outcome.corrected) evidence_request.query_text += " " + word;
    std::vector<std::string> count_keys = kapsam ? kapsam->filters : std::vector<std::string>{};
    count_keys.insert(count_keys.end(), suzgecler.begin(), suzgecler.end());
    // The counts run over outcome.context_ids, a list of its own beside the answer's ids that are
    // used for the evidence and the rows.
    const search::ListingView context{"arama", {}, outcome.context_ids};
    const std::string tag = kapsam ? kapsam->tag : std::string();
    const std::int64_t collection = kapsam ? kapsam->collection : 0;

    // Evidence, counts and the listing read the same ids independently: with
    // read connections beside the live one, they run side by side, the
    // evidence in two halves of the ids (its items are per clip). Failures
    // are reported in the order the steps have when they run one after
    // another.
    db::Connection& live = **db;
    auto readers = state.catalogue_readers.lease(
        live, state.catalogue_generation.load(std::memory_order_acquire), kSideReads);
    auto count = [&](db::Connection& c, CountShare share) {
      return count_filters_in_context(c, count_keys, dil, "all", tag, collection, context, share);
    };
    // This is a view, so answer.ids must not change while a side step may still read it.
    const std::span<const std::int64_t> ids(answer.ids);
    // Rows come in the order of the ids given: the halves' rows one after
    // the other are the rows of all the ids.
    auto list_rows = [&](db::Connection& c, std::span<const std::int64_t> part, bool sourced) {
      Listed listed{clip_listing().list_clips_by_ids(c, part), {}};
      if (sourced)
        if (auto read = db::load_source_rows(c)) listed.sources = std::move(*read);
      return listed;
    };
    auto gather = [&](db::Connection& c, std::span<const std::int64_t> part) {
      return search::gather_evidence(c, part, evidence_request, speech_usable, text_usable);
    };
    // It is all or nothing: with fewer leases than kSideReads no side step starts, `half` is the
    // whole list and everything runs in turn on the live connection. With all leases and 7 ids,
    // `half` is 3: the live connection gathers evidence for the first three and a side thread for
    // the last four.
    const bool beside = readers.size() == kSideReads;
    const std::size_t half = beside ? ids.size() / 2 : ids.size();
    KeyShares shares(beside ? count_context_shares(context, kKeyShares)
                            : std::vector<search::ListingView>{});
    auto count_share = [&](db::Connection& c, const search::ListingView& share) {
      return count_filters_in_context(c, count_keys, dil, "all", tag, collection, share,
                                      CountShare::FilterKeys);
    };
    // Locals are destroyed in reverse order, so this must stand below everything the steps
    // capture: its destructor then waits while the leases, the shares and the lambdas still exist,
    // on an early return too. A new local that a step reads belongs above this line.
    SideReads side;
    if (beside) {
      // This step has no work of its own and starts on the shares at once; the other connections
      // join in when their own step is done.
      side.key_counts = side_thread(0).run([&] { shares.take(*readers[0], count_share); });
      side.family_counts = side_thread(1).run([&] {
        Counted counted = count(*readers[1], CountShare::Families);
        shares.take(*readers[1], count_share);
        return counted;
      });
      side.first_rows = side_thread(2).run([&] {
        Listed listed = list_rows(*readers[2], ids.first(half), true);
        shares.take(*readers[2], count_share);
        return listed;
      });
      side.second_rows = side_thread(3).run([&] {
        Listed listed = list_rows(*readers[3], ids.subspan(half), false);
        shares.take(*readers[3], count_share);
        return listed;
      });
      side.second_evidence = side_thread(4).run([&] {
        Gathered gathered = gather(*readers[4], ids.subspan(half));
        shares.take(*readers[4], count_share);
        return gathered;
      });
    }
    Gathered items = gather(live, ids.first(half));
    // After a failure the search is about to return, so the live connection takes no shares; the
    // side steps still finish the ones that are left.
    if (items) shares.take(live, count_share);
    // The second half goes behind the first, as one gathering over all the ids would have it. If
    // the first half failed, its error stands and the second's result is not looked at.
    if (items && side.second_evidence.valid()) {
      Gathered more = side.second_evidence.get();
      if (more)
        items->insert(items->end(), std::make_move_iterator(more->begin()),
                      std::make_move_iterator(more->end()));
      else
        items = std::move(more);
    }
    if (!items) return std::unexpected(items.error().message);
    for (search::EvidenceItem& item : *items) {
      evidence[item.file_id].push_back(
          {std::move(item.source), item.timestamp_ms, std::move(item.snippet), {}, {}});
    }
    const std::unordered_set<std::int64_t> results(answer.ids.begin(), answer.ids.end());
    // The position counts every hit, those of clips outside the answer included, so the rank is
    // the place in the channel's whole list: if the first hit is filtered out, the second still
    // has rank 2.
    std::uint64_t position = 0;
    for (const metin_vektor::TextVectorHit& hit : outcome.text_hits) {
      ++position;
      if (!results.contains(hit.moment.file_id)) continue;
      std::string source = hit.moment.kind == "transcript" ? "speech" : "ocr";
      auto& list = evidence[hit.moment.file_id];
      // A moment already listed with the same source and start time is not repeated. The earlier
      // entry stays as it is, so one that came from the gathered evidence remains without a score.
      const bool listed = std::ranges::any_of(list, [&](const Evidence& e) {
        return e.source == source && e.timestamp_ms == hit.moment.start_ms;
      });
      if (listed) continue;
      list.push_back(
          {std::move(source), hit.moment.start_ms, hit.moment.text, position, hit.score});
    }
    position = 0;
    for (const makine::ScoreRow& hit : outcome.visual_hits) {
      ++position;
      if (!results.contains(hit.file_id)) continue;
      evidence[hit.file_id].push_back({"visual", hit.time, std::nullopt, position, hit.score});
    }
    if (moved_on(generation)) return superseded();

    Counted counts;
    if (beside) {
      // Every connection that takes shares is done with them first.
      side.key_counts.get();
      Counted families = side.family_counts.get();
      // Only waits here, because the rows are taken further down, after a failure of the counts
      // has been reported. Both steps may still be counting shares, so summing before they end
      // would read places that are being written.
      side.first_rows.wait();
      side.second_rows.wait();
      counts = joined(shares.sum(), std::move(families));
    } else {
      counts = count(live, CountShare::All);
    }
    if (!counts) return std::unexpected(counts.error());
    answer.sayilar = std::move(*counts);

    Listed listed =
        beside ? joined(side.first_rows.get(), side.second_rows.get()) : list_rows(live, ids, true);
    if (!listed.rows) return std::unexpected(listed.rows.error().message);
    rows = std::move(*listed.rows);
    sources = std::move(listed.sources);
  }
  search::mark_clip_availability(makine::unreachable_volume_roots(sources), rows);

  // Indexing the map creates a list for every id, so a clip without evidence still has an entry.
  // This has to come before the next loop, which moves the evidence into the results.
  std::map<std::int64_t, std::vector<std::optional<float>>> scores;
  for (const std::int64_t id : answer.ids) {
    auto& list = scores[id];
    if (const auto found = evidence.find(id); found != evidence.end())
      for (const Evidence& e : found->second) list.push_back(e.score);
  }
  answer.results.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // The id is copied first because the row is moved into the result below, where the rank is the
    // row's place counted from 1.
    const std::int64_t id = rows[i].id;
    auto found = evidence.find(id);
    // A clip the search gave no band is shown as Sinirda.
    const auto band = outcome.bands.find(id);
    SearchResult result{id,
                        i + 1,
                        std::move(rows[i]),
                        {},
                        std::string(search::band_word(
                            band == outcome.bands.end() ? search::Band::Sinirda : band->second))};
    if (found != evidence.end()) result.evidence = std::move(found->second);
    // The first evidence with a time gives the clip its moment. Each list holds gathered text
    // first, then text-vector hits, then visual hits, so a visual time is used only when nothing
    // before it has one. A clip without any time gets no moment.
    for (const Evidence& e : result.evidence) {
      if (e.timestamp_ms) {
        answer.moments.emplace_back(id, *e.timestamp_ms);
        break;
      }
    }
    answer.results.push_back(std::move(result));
  }
  t.kanit_ms = fractional_ms_since(t4);
  t.fts_ms = outcome.fts_ms;
  t.kosinus_ms = outcome.kosinus_ms;
  t.gomu_sayisi = outcome.gomu_sayisi;
  t.sicak = outcome.sicak;
  if (auto line = slow_search_line(t)) write_log_line(kLogInfo, *line);

  // This is the sum of the timed steps and not the time since t0: refilling the frame vectors and
  // waiting for the second lock fall between the steps and are not in it.
  const double total = t.kapsam_ms + t.vektor_ms + t.fts_ms + t.kosinus_ms + t.kanit_ms;
  // Only a search that reached its end gets here, so failed and superseded ones record nothing at
  // this point.
  record_search_telemetry(answer.ids, suzgecler, outcome.visual_used, total);
  store_result_deciles(answer.ids, scores);

  answer.visual_used = outcome.visual_used;
  if (const auto word = search::visual_skip_word(outcome.visual_skip))
    answer.visual_skip = std::string(*word);
  answer.kosullar = std::move(outcome.query.conditions);
  answer.metinler = std::move(outcome.query.texts);
  // The limit is reported only when the search was truncated; otherwise the field keeps its
  // default.
  if (outcome.truncated) answer.aday_siniri = kTextCandidateLimit;
  return answer;
}

}  // namespace corvak::search
