/*
 * Checks proposal kinds against the fixed list and writes a run's result as JSON. The ordered JSON
 * type keeps the keys in the order they are inserted here, so moving a line changes the output.
 */
#include "plugin/outcome.h"

#include <algorithm>

#include "runtime/json_fields.h"

namespace corvak::plugin {

bool is_proposal_kind(std::string_view kind) {
  return std::ranges::find(kProposalKinds, kind) != std::end(kProposalKinds);
}

nlohmann::ordered_json write_plugin_result(const EklentiSonucu& r) {
  nlohmann::ordered_json proposals = nlohmann::ordered_json::array();
  for (const PluginOneri& p : r.proposals) {
    // The optional keys are left out when they have no value, so a reader must test for their
    // presence and not for null.
    nlohmann::ordered_json one{
        {"clip", p.clip}, {"name", p.name}, {"kind", p.kind}, {"value", p.value}};
    if (p.previous) one["previous"] = *p.previous;
    if (p.kanit) one["kanit"] = *p.kanit;
    proposals.push_back(std::move(one));
  }
  nlohmann::ordered_json issues = nlohmann::ordered_json::array();
  for (const RunIssue& i : r.issues)
    issues.push_back({{"clip", i.clip}, {"name", i.name}, {"message", i.message}});
  // In contrast to the optional proposal keys, run_id stays in the output as an explicit null when
  // the result has no id.
  return {
      {"message", r.message},
      {"clips", r.clips},
      {"tags", r.tags},
      {"collections", r.collections},
      {"notes", r.notes},
      {"ratings", r.ratings},
      {"titles", r.titles},
      {"findings", r.findings},
      {"run_id", r.run_id ? nlohmann::ordered_json(*r.run_id) : nlohmann::ordered_json(nullptr)},
      {"proposals", std::move(proposals)},
      {"issues", std::move(issues)},
      {"cancelled", r.cancelled},
      {"cikti_dizini", r.cikti_dizini}};
}

}  // namespace corvak::plugin
