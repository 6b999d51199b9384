/*
 * Searches the whole ground truth again and gathers ranks, recorded replays and tallies into one
 * report. Both kinds of replay go through replay_search, which prepares the visual and text
 * queries for the channels it is given: the plain one takes today's languages and channels, the
 * recorded one rebuilds them from the stored request. Exclusion chips are then searched on their
 * own. Nothing is kept between calls, and the first SQL or search error ends the run with its
 * message, so a report comes back whole or not at all.
 */
#include "search/karne.h"

#include <algorithm>
#include <unordered_set>

#include "db/catalogue_open.h"
#include "dil_kaydi/ui_language.h"
#include "dil_kaydi/unicode.h"
#include "runtime/try.h"
#include "search/gorsel_sira.h"
#include "search/govde.h"
#include "search/istek.h"
#include "search/run_search.h"
#include "sinav/gercek.h"

namespace corvak::search {
namespace {

struct Channels {
  bool speech = false, text = false, visual = false;
};

// Three cases give kVisualKurulmadi without calling visual_ordering: the channel is off, the text
// is blank, or it looks like a camera file name.
search::VisualQuery visual_query_for(const search::SearchQuery& request, bool visual) {
  if (!visual || dil_kaydi::unicode::trim_white(request.query_text).empty() ||
      search::looks_like_camera_file_name(request.query_text))
    return search::VisualQuery{search::kVisualKurulmadi};
  return visual_ordering(request.query_text, request.languages).query();
}

std::expected<search::SearchOutcome, std::string> replay_search(
    db::Connection& db, search::SearchQuery request, const Channels& on,
    const std::vector<std::string>& filter_keys, const std::optional<search::Kapsam>& scope) {
  // The visual query is worked out while request is still whole; search_catalogue below takes
  // request by move, so nothing may read it after that call.
  const search::VisualQuery visual = visual_query_for(request, on.visual);
  CORVAK_TRY(semantic_text_query(request, on.speech, on.text, std::nullopt));
  auto outcome =
      search::search_catalogue(db, search::SearchChannels{on.speech, on.text}, filter_keys,
                               std::move(request), visual, scope, std::nullopt, false);
  if (!outcome) return std::unexpected(outcome.error().message());
  return std::move(*outcome);
}

std::string sql_text(db::SqliteError error) { return std::move(error.message); }

}  // namespace

// One differing field is enough. The result only marks a replay: replay_recorded_request carries
// on either way, and of the recorded environment it puts back just the languages and the three
// channel switches, so a changed gorsel_model or sozluk_surumu is reported but not undone.
bool environment_differs(const sinav::AramaOrtami& recorded, const sinav::AramaOrtami& today) {
  return !(recorded.konusma == today.konusma && recorded.yazi == today.yazi &&
           recorded.gorsel == today.gorsel && recorded.sozluk_surumu == today.sozluk_surumu &&
           recorded.diller == today.diller && recorded.gorsel_model == today.gorsel_model);
}

std::expected<sinav::UretimTekrari, std::string> replay_recorded_request(
    db::Connection& db, const makine::CapabilityReport& today, const std::string& sorgu,
    const sinav::IstekKaydi& record, const std::vector<std::int64_t>& klipler) {
  const sinav::SinavIstegiGirdisi& girdi = record.girdi;
  const sinav::AramaOrtami& ortam = record.ortam;
  sinav::UretimTekrari row{.sorgu = sorgu, .dogrular = klipler};
  row.ortam_farki = environment_differs(ortam, search_environment(db, girdi.dil));

  // The recorded languages alone: today's settings play no part.
  LanguageSet languages;
  // A code that parse_language_code does not know is left out, so the replay may run with fewer
  // languages than were recorded.
  for (const std::string& code : ortam.diller)
    if (const auto index = parse_language_code(code)) languages.insert(*index);
  // A channel takes part only if it was on then and can be used today. Speech recorded as on is
  // switched off when today.speech.searchable is false, and a channel that was off stays off even
  // if today has it.
  const Channels on{ortam.konusma && today.speech.searchable, ortam.yazi && today.ocr.searchable,
                    ortam.gorsel && today.visual.available};

  const sinav::AramaKapsamiGirdisi& k = girdi.kapsam;
  auto outcome =
      replay_search(db, build_search_request(girdi.terimler, languages), on, girdi.suzgecler,
                    search::Kapsam{k.filter, k.tag, k.filters, k.collection});
  if (!outcome) return std::unexpected(outcome.error());
  // ham has to be filled first: clear_visual_ids and the set of results below both work from it.
  row.ham = outcome->ids;
  row.kesin = ids_by_band(*outcome).first;
  row.belirgin = clear_visual_ids(outcome->visual_hits, outcome->clear_visual_hits, row.ham);
  const std::unordered_set<std::int64_t> results(row.ham.begin(), row.ham.end());
  // Hits are moments, so one file can come up several times. With ham {3, 7}, belirgin {3} and
  // hits in files 7, 7, 3 and 9, only 7 is added, and once: 3 is there already and 9 is not among
  // the results.
  for (const metin_vektor::TextVectorHit& hit : outcome->text_hits) {
    const std::int64_t id = hit.moment.file_id;
    if (results.contains(id) && std::ranges::find(row.belirgin, id) == row.belirgin.end())
      row.belirgin.push_back(id);
  }

  const search::SearchChannels channels{on.speech, on.text};
  // Each chip is searched alone, with its own filter keys, no scope and no visual query, but with
  // the languages and channels of the main replay. Just the first band of its ids goes into haric.
  for (const sinav::HaricCipi& chip : girdi.haricler) {
    search::SearchQuery request = build_search_request({chip.terim}, languages);
    auto chip_outcome = search::search_catalogue(db, channels, chip.suzgecler, std::move(request),
                                                 search::VisualQuery{search::kVisualKurulmadi},
                                                 std::nullopt, std::nullopt, false);
    if (!chip_outcome) return std::unexpected(chip_outcome.error().message());
    const auto kesin = ids_by_band(*chip_outcome).first;
    row.haric.insert(row.haric.end(), kesin.begin(), kesin.end());
  }
  // Two chips can find the same clip. unique drops only neighbouring repeats, hence the sort: {5,
  // 2, 5} becomes {2, 5, 5} and then {2, 5}.
  std::ranges::sort(row.haric);
  row.haric.erase(std::ranges::unique(row.haric).begin(), row.haric.end());
  return row;
}

// The totals come last because they need the plain results and the count of unreadable records. A
// recorded request that cannot be read is counted and skipped, whereas a failing statement or
// search ends the exam.
std::expected<sinav::SinavKarnesi, std::string> run_search_exam(db::Connection& db) {
  auto groups = sinav::read_truth_list(db);
  if (!groups) return std::unexpected(sql_text(groups.error()));
  auto n_all = sinav::count_truth_queries(db);
  if (!n_all) return std::unexpected(sql_text(n_all.error()));
  auto n_live = sinav::count_live_truth_queries(db);
  if (!n_live) return std::unexpected(sql_text(n_live.error()));

  // Read once, so that every plain query runs with the same languages and channels.
  const makine::CapabilityReport today = search_capabilities(db, makine::read_installed_parts());
  const LanguageSet languages =
      search_languages(db, ui_language_stored_form(current_ui_language()));
  const Channels plain{today.speech.searchable, today.ocr.searchable, today.visual.available};

  sinav::SinavKarnesi karne;
  for (const sinav::TruthEntry& group : *groups) {
    auto outcome =
        replay_search(db, build_search_request({group.sorgu}, languages), plain, {}, std::nullopt);
    if (!outcome) return std::unexpected(outcome.error());
    // sira stays null when none of the group's clips is found; otherwise it is the place, counted
    // from 1, of the first one. Ids {9, 4, 7} with klipler {7, 4} stop at i = 1 and give 2, since
    // the order of klipler plays no part.
    sinav::SorguSirasi row{group.sorgu, std::nullopt, outcome->ids.size(), group.klipler.size()};
    for (std::size_t i = 0; i < outcome->ids.size() && !row.sira; ++i)
      if (std::ranges::find(group.klipler, outcome->ids[i]) != group.klipler.end())
        row.sira = i + 1;
    karne.sonuclar.push_back(std::move(row));
  }

  auto recorded = sinav::read_recorded_truths(db);
  if (!recorded) return std::unexpected(sql_text(recorded.error()));
  std::uint64_t unreadable = 0;
  for (const sinav::RecordedTruth& group : *recorded) {
    const auto record = sinav::read_request_record(group.istek);
    if (!record) {
      ++unreadable;
      continue;
    }
    auto row = replay_recorded_request(db, today, group.sorgu, *record, group.klipler);
    if (!row) return std::unexpected(row.error());
    karne.uretim.push_back(std::move(*row));
  }

  karne.ozet = sinav::summarise_exam_ranks(karne.sonuclar);
  // Adds the truth queries that are not live to the unreadable records: 10 in all, 8 live and 1
  // unreadable give 3. The difference is held at zero before the cast, because a negative one
  // would turn into a huge unsigned number.
  karne.gecersiz =
      unreadable + static_cast<std::uint64_t>(std::max<std::int64_t>(*n_all - *n_live, 0));
  auto legacy = sinav::count_legacy_truth_queries(db);
  if (!legacy) return std::unexpected(sql_text(legacy.error()));
  karne.eski = static_cast<std::uint64_t>(*legacy);
  return karne;
}

// The connection is a local of this call, so it lives for the whole run and is released on every
// way out.
std::expected<sinav::SinavKarnesi, std::string> run_search_exam() {
  auto db = db::open_catalogue_connection();
  if (!db) return std::unexpected(db.error());
  return run_search_exam(*db);
}

}  // namespace corvak::search
