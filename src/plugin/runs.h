#pragma once
// One run of an installed plugin over chosen clips (or the archive): the
// checks, the clip reads, a private work folder, batches of at most 200 clips
// through the sandboxed runner, the answers folded into proposals, and the
// files the plugin left moved to the output folder. Writes nothing into the
// catalogue: the user applies what they choose later.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/error.h"

#include "plugin/calistirma/request.h"
#include "plugin/calistirma/response.h"
#include "plugin/calistirma/runner.h"
#include "plugin/manifest.h"
#include "plugin/outcome.h"
#include "plugin/run_clips.h"

namespace corvak::app {
class App;
struct AppState;
}  // namespace corvak::app

namespace corvak::plugin {

inline constexpr std::size_t kBatchClips = 200;
inline constexpr std::size_t kMostOutputFiles = 64;
inline constexpr std::uintmax_t kMostOutputBytes = 134'217'728;

struct RunScope {
  std::optional<std::vector<std::int64_t>> ids;  // each once, first place kept
  std::string scope;                             // "clip", "selected" or "archive"
  plugin::Ihtiyaclar needs;
};
std::expected<RunScope, std::string> check_run_scope(
    const std::vector<std::string>& scopes, const std::vector<std::string>& needs,
    const std::optional<std::vector<std::int64_t>>& ids);

// None stays none; each kind once, in the order given.
std::expected<std::optional<std::vector<std::string>>, std::string> parse_proposal_kinds(
    const std::optional<std::vector<std::string>>& kinds);

// "work/<id>-<pid>-<seq>" in the data folder, 0700; `root` replaces "work" in tests.
std::expected<std::filesystem::path, std::string> make_plugin_work_folder(
    std::string_view plugin_id, const std::optional<std::filesystem::path>& root = std::nullopt);
void remove_plugin_work_folder(const std::filesystem::path& folder);

struct BatchInputs {
  std::vector<nlohmann::ordered_json> clips;
  std::vector<std::string> frame_files;
};
std::expected<BatchInputs, std::string> build_batch_inputs(
    std::span<const RunClip> clips, const plugin::calistirma::PluginClipContext& context);

// Looks the plugin up again and runs its program in the sandbox; a Cancelled
// error when the user stopped it. Never starts the program any other way.
runtime::Expected<std::string> run_plugin_program(
    std::string_view plugin_id, std::string request, std::uint64_t timeout_s,
    const plugin::calistirma::PluginProgressContext& progress);

// The value → evidence map of one clip's proposals (a later entry for the same text wins).
void add_proposal_evidence(const plugin::calistirma::ProposedText& proposed,
                           std::map<std::string, std::string>& evidence);

// The top-level files the plugin left, moved to "eklenti-ciktilari/<id>-<secs>"
// (a folder of its own: "-2", "-3" … when another run took the name); none
// when nothing was moved or the files pass the limits.
std::optional<std::filesystem::path> move_plugin_outputs(const std::filesystem::path& work,
                                                         std::string_view plugin_id,
                                                         std::uint64_t secs,
                                                         const std::filesystem::path& output_root);

struct RunIssueText {
  std::int64_t clip = 0;
  std::string message;
};
EklentiSonucu build_run_result(
    const std::vector<RunClip>& clips,
    const std::map<std::int64_t, plugin::calistirma::ClipProposals>& proposals,
    const std::vector<RunIssueText>& issues, std::vector<RunIssue> missing,
    std::optional<std::string> message, std::optional<std::string> output_folder, bool cancelled);

std::expected<EklentiSonucu, std::string> run_plugin_worker(
    app::AppState& state, app::App* app, const std::string& plugin_id,
    const std::optional<std::vector<std::int64_t>>& ids,
    const std::optional<std::vector<std::string>>& proposal_kinds);

}  // namespace corvak::plugin
