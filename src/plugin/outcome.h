#pragma once
// The answer of a plugin run and of applying its proposals: counts per kind,
// the proposals offered (a run) and the problems met, in the page's order.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "plugin/run_clips.h"

namespace corvak::plugin {

inline constexpr std::string_view kProposalKinds[] = {"tag",    "note",    "title",
                                                      "rating", "finding", "collection"};
bool is_proposal_kind(std::string_view kind);

// One proposal as a run offers it and plugin_apply takes it back.
struct PluginOneri {
  std::int64_t clip = 0;
  std::string name;
  std::string kind;
  std::string value;
  std::optional<std::string> previous;
  std::optional<std::string> kanit;
  bool operator==(const PluginOneri&) const = default;
};

struct EklentiSonucu {
  std::optional<std::string> message;
  std::int64_t clips = 0, tags = 0, collections = 0, notes = 0, ratings = 0, titles = 0,
               findings = 0;
  std::optional<std::int64_t> run_id;
  std::vector<PluginOneri> proposals;
  std::vector<RunIssue> issues;
  bool cancelled = false;
  std::optional<std::string> cikti_dizini;
};

nlohmann::ordered_json write_plugin_result(const EklentiSonucu& result);

}  // namespace corvak::plugin
