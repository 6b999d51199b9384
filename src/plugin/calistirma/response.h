#pragma once
// A plugin's answer read strictly and turned into proposals. The answer is
// one JSON object; a member named twice, an integer written with a fraction
// or nesting deeper than 128 levels makes it invalid. Anything the answer
// asks beyond proposals (deleting, moving, deciding) is refused by name.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvak::plugin::calistirma {

inline constexpr std::size_t kPluginResponseDepthLimit = 128;

struct Bulgu {
  std::int64_t start_ms = 0;
  std::optional<std::int64_t> end_ms;
  std::string text;
  bool operator==(const Bulgu&) const = default;
};

struct Eylem {
  std::int64_t clip = 0;
  std::optional<std::string> tag, collection, note, title;
  std::optional<std::int64_t> rating;
  std::optional<Bulgu> finding;
  std::optional<std::string> kanit;
  // Every other member, by name (so in byte order), to be refused.
  std::map<std::string, nlohmann::json> other;
};

struct KlipSorunu {
  std::int64_t clip = 0;
  std::string message;
};

struct EklentiYaniti {
  // Absent or null is success; "no_results" is read as "no_result".
  std::optional<std::string> status;
  std::optional<std::string> message;
  std::vector<Eylem> actions;
  std::vector<KlipSorunu> issues;
  // The older tag form {"id", "tag"}, each one an action with only a tag.
  std::vector<Eylem> tags;
  std::map<std::string, nlohmann::json> other;
};

// The standard output text, trimmed here, as one response object.
std::expected<EklentiYaniti, std::string> parse_plugin_response(std::string_view text);

// Status, members and clips checked in order; the message kept for the
// run's summary (cleaned, none when unusable) or the refusal.
std::expected<std::optional<std::string>, std::string> validate_plugin_response(
    const EklentiYaniti& response, const std::vector<std::int64_t>& clip_ids);

// Control characters become blanks, the ends are trimmed; none when empty
// or longer than `limit` characters (never shortened).
std::optional<std::string> clean_plugin_text(std::string_view text, std::size_t limit);

struct ProposedText {
  std::string text;
  std::optional<std::string> reason;  // the plugin's `kanit`
  bool operator==(const ProposedText&) const = default;
};

struct ClipProposals {
  std::vector<ProposedText> tags;
  std::vector<ProposedText> collections;
  std::optional<ProposedText> note;
  std::optional<std::string> title;
  std::optional<std::int64_t> rating;
  std::vector<Bulgu> findings;
  std::vector<std::string> issues;
  bool operator==(const ClipProposals&) const = default;
};

// The validated actions (actions, then the older tags) and issues, per clip;
// kinds outside `proposal_kinds` (when given) are ignored.
std::map<std::int64_t, ClipProposals> actions_to_proposals(
    const EklentiYaniti& response, const std::optional<std::vector<std::string>>& proposal_kinds);

}  // namespace corvak::plugin::calistirma
