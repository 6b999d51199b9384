/*
 * Runs one term as a search and returns the ids in the certain band with a count of the rest. The
 * catalogue is locked twice, first to read the coverage and languages and then for the search
 * itself, and the visual encoding runs between the two without the lock. A lock or search error
 * ends the run.
 */
#include "search/haric.h"

#include "app/app_state.h"
#include "dil_kaydi/ui_language.h"
#include "dil_kaydi/unicode.h"
#include "makine/coverage.h"
#include "search/gorsel_sira.h"
#include "search/govde.h"
#include "search/istek.h"
#include "search/run_search.h"

namespace corvak::search {

std::expected<ExclusionAnswer, std::string> run_search_exclude(
    app::AppState& state, const std::string& terim, const std::vector<std::string>& suzgecler) {
  // Model checks wait for a download's model lock: read before the catalogue lock.
  const makine::InstalledParts parts = makine::read_installed_parts();
  makine::CapabilityReport coverage;
  LanguageSet languages;
  {
    auto db = state.catalogue.lock();
    if (!db) return std::unexpected(db.error());
    coverage = makine::installed_capabilities(**db, makine::library_coverage(**db, true), parts);
    languages = search_languages(**db, ui_language_stored_form(current_ui_language()));
  }
  search::SearchQuery request = build_search_request({terim}, languages);

  // Left as it is, this holds no vector and the reason kVisualKurulmadi, which the search then
  // gets for a blank query, a camera file name or an unavailable visual channel.
  VisualOrdering visual;
  if (coverage.visual.available && !dil_kaydi::unicode::trim_white(request.query_text).empty() &&
      !search::looks_like_camera_file_name(request.query_text))
    visual = visual_ordering(request.query_text, request.languages);

  // Locked again only now, so that a slow encoding does not hold up other users of the catalogue.
  auto db = state.catalogue.lock();
  if (!db) return std::unexpected(db.error());
  auto split = search_ids_by_band(**db, coverage, suzgecler, std::move(request), visual.query());
  if (!split) return std::unexpected(split.error());
  return ExclusionAnswer{std::move(split->first), split->second};
}

nlohmann::ordered_json exclusion_json(const ExclusionAnswer& answer) {
  return nlohmann::ordered_json{{"kesin", answer.kesin}, {"tahmin", answer.tahmin}};
}

}  // namespace corvak::search
