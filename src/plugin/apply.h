#pragma once
// Writing the proposals a user chose from a plugin run into the catalogue, in
// one savepoint, with every real change recorded against a run row so that
// the run can be taken back later without undoing the user's own edits.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/sqlite.h"
#include "plugin/outcome.h"

namespace corvak::app {
struct AppState;
}

namespace corvak::plugin {

// The indices of the proposals to apply: every tag, collection and finding,
// and only the last note, title and rating of each clip.
std::vector<std::size_t> plan_proposal_order(const std::vector<PluginOneri>& proposals);

// "7" → 5, "-2" → 0, anything that is not a whole number → 0.
std::int64_t parse_rating_value(std::string_view value);
// "1500|door opens" → (1500, "door opens"); no bar → (0, the whole value).
std::pair<std::int64_t, std::string> split_finding_value(std::string_view value);

std::expected<EklentiSonucu, std::string> apply_plugin_proposals(
    app::AppState& state, const std::string& plugin_id, const std::vector<PluginOneri>& proposals);

// The 50 newest runs, newest first, undone ones included.
std::expected<nlohmann::ordered_json, std::string> plugin_history(db::Connection& db);
// Reverts what still shows the run's writes, newest first; the number reverted.
std::expected<std::int64_t, std::string> plugin_undo(db::Connection& db, std::int64_t run_id);

}  // namespace corvak::plugin
