#pragma once
// One search from request to answer: languages and capabilities, the
// request, the two query vectors, the catalogue search, evidence, filter
// counts, clip rows, availability, ranks, timings, the slow-search line and
// the telemetry. The catalogue lock is held twice (the capabilities, then
// everything from the catalogue search to the clip rows) and never while an
// engine runs; a superseded search ends with "search.superseded".
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/sqlite.h"
#include "makine/coverage.h"
#include "search/cekirdek.h"
#include "search/clip_rows.h"
#include "search/sayim.h"
#include "search/sorgu.h"
#include "sinav/istek_kaydi.h"

namespace corvak::app {
struct AppState;
}

namespace corvak::search {

inline constexpr std::uint64_t kTextCandidateLimit = 800;

struct Evidence {
  std::string source;
  std::optional<std::int64_t> timestamp_ms;
  std::optional<std::string> snippet;
  std::optional<std::uint64_t> source_rank;
  std::optional<float> score;
};

struct SearchResult {
  std::int64_t clip_id = 0;
  std::uint64_t rank = 0;
  search::VideoRow clip;
  std::vector<Evidence> evidence;
  std::string band;
};

struct Timings {
  double kapsam_ms = 0, vektor_ms = 0, fts_ms = 0, kosinus_ms = 0, kanit_ms = 0;
  std::uint64_t gomu_sayisi = 0;
  bool sicak = false;
};

struct SearchAnswer {
  std::vector<SearchResult> results;
  std::vector<std::int64_t> ids;
  std::vector<std::int64_t> text_ids;
  std::vector<std::int64_t> visual_ids;
  bool visual_used = false;
  std::optional<std::string> visual_skip;
  Timings sureler;
  std::vector<std::pair<std::int64_t, std::int64_t>> moments;
  std::vector<search::QueryCondition> kosullar;
  std::vector<std::string> metinler;
  makine::CapabilityReport coverage;
  std::vector<CountRow> sayilar;
  std::vector<std::int64_t> gorsel_belirgin;
  std::optional<std::uint64_t> aday_siniri;
};

// The seventeen keys in the answer's order, `results` first.
nlohmann::ordered_json search_answer_json(const SearchAnswer& answer);
nlohmann::ordered_json coverage_json(const makine::CapabilityReport& report);

std::expected<SearchAnswer, std::string> run_search(
    app::AppState& state, std::uint64_t generation, const std::vector<std::string>& terimler,
    const std::vector<std::string>& suzgecler,
    const std::optional<sinav::AramaKapsamiGirdisi>& kapsam, const std::string& dil);

// The capabilities as the search uses them, read under the caller's lock.
makine::CapabilityReport search_capabilities(db::Connection& db,
                                             const makine::InstalledParts& parts);
LanguageSet search_languages(db::Connection& db, std::string_view dil);

sinav::AramaOrtami search_environment(db::Connection& db, std::string_view dil);

// The clip ids of the first n visual hits that are results, in visual order.
std::vector<std::int64_t> clear_visual_ids(const std::vector<makine::ScoreRow>& visual_hits,
                                           std::uint64_t n,
                                           const std::vector<std::int64_t>& result_ids);

// (ids graded kesin in result order, number of the others) of one outcome.
std::pair<std::vector<std::int64_t>, std::uint64_t> ids_by_band(
    const search::SearchOutcome& outcome);

// (ids graded kesin, number of the others); no scope, no generation.
std::expected<std::pair<std::vector<std::int64_t>, std::uint64_t>, std::string> search_ids_by_band(
    db::Connection& db, const makine::CapabilityReport& capabilities,
    const std::vector<std::string>& filter_keys, search::SearchQuery request,
    const search::VisualQuery& visual_query);

// The slow-search line for a total over 1000 ms; none otherwise.
std::optional<std::string> slow_search_line(const Timings& timings);

}  // namespace corvak::search
