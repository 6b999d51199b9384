/*
 * Answers four commands directly: a haptic tick, an estimate from rejected clips, copying files to
 * the clipboard, and forgetting decode failures so that they are tried again. Each takes a
 * CommandCall and returns either a JSON answer or an error text, and the table at the end hands
 * them out by name. Database work runs inside with_catalogue, while looks at files go through
 * watched volume calls made without that lock. In the retry command the order matters: the stored
 * failures go first and the workers are woken last.
 */
#include "komut/kabuk_internal.h"

#include <sys/stat.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/command_args.h"
#include "db/savepoint.h"
#include "db/settings.h"
#include "makine/bookkeeping.h"
#include "makine/failures.h"
#include "makine/gates.h"
#include "platform/desk_feedback.h"
#include "platform/desktop.h"
#include "platform/volume_answers.h"
#include "platform/volume_call.h"
#include "recall/ani.h"
#include "runtime/error_text.h"

namespace corvak::komut {
namespace {

// Strips ASCII blanks at both ends only. For " a b\n" first is 1 and the last non-blank is 3, so 3
// - 1 + 1 = 3 characters remain, "a b". An all-blank text returns early, which keeps the
// subtraction away from npos.
std::string trimmed(std::string_view text) {
  constexpr std::string_view kBlank = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(kBlank) - first + 1));
}

// ---- hedef_tiki ----

app::CommandResult cmd_hedef_tiki(const app::CommandCall& call) {
  if (!call.window) return std::unexpected(std::string("the command was not called from a window"));
  // A machine without haptic feedback is no error: the tick is skipped and the command still
  // answers null.
  if (auto haptics = haptic_feedback()) haptics->alignment_tick();
  return nullptr;
}

// ---- recall_ani_tahmini ----

app::CommandResult cmd_recall_ani_tahmini(const app::CommandCall& call) {
  return app::with_catalogue(call, [](db::Connection& db) -> app::CommandResult {
    // Checked under the same lock as the count, so a disabled plugin answers its own error before
    // the clips are read.
    if (!makine::plugin_enabled(db, "recall"))
      return std::unexpected(error_key_message("error.plugin.disabled"));
    auto rejected = corvak::recall::count_rejected_clips(db);
    if (!rejected) return sql_error(rejected.error());
    const std::int64_t adet = rejected->count;
    // Whole seconds, with the remainder dropped before multiplying: 90500 ms counts as 90, which
    // gives a k540 of 90 * 112000 = 10080000. Less than one second in total gives zero for all
    // three sizes.
    const std::int64_t seconds = rejected->duration_ms / 1000;
    return nlohmann::ordered_json{{"adet", adet},
                                  {"k540", seconds * 112000},
                                  {"k720", seconds * 187000},
                                  {"k1080", seconds * 387000}};
  });
}

// ---- dosyalari_panoya_kopyala ----

// The path's components without the empty ones, so "/a//b/" and "/a/b" match.
std::vector<std::string_view> path_components(std::string_view path) {
  // The parts are views into the argument, so the text behind path must outlive them.
  std::vector<std::string_view> parts;
  for (std::size_t start = 0; start <= path.size();) {
    const auto slash = path.find('/', start);
    const auto end = slash == std::string_view::npos ? path.size() : slash;
    if (end > start) parts.push_back(path.substr(start, end - start));
    // Stepping past the slash also ends the loop: without a further slash, end is the size and
    // start becomes size + 1. For "/a//b/" the empty pieces fail end > start and only "a" and "b"
    // are kept.
    start = end + 1;
  }
  return parts;
}

app::CommandResult cmd_dosyalari_panoya_kopyala(const app::CommandCall& call) {
  CORVAK_ARG(paths, app::read_arg<std::vector<std::string>>(call, "paths"));
  std::int64_t missing = 0;
  std::vector<std::string> accepted;
  // Holds views into the strings of paths, which is not changed while this list is in use.
  std::vector<std::vector<std::string_view>> accepted_parts;
  for (const auto& path : paths) {
    // Looked up without trailing separators: "/a/b/" names the file /a/b, as
    // the repeat rule below reads it.
    std::string lookup = path;
    while (lookup.size() > 1 && lookup.back() == '/') lookup.pop_back();
    // The blank test comes first, so front() is not reached for an empty string. Blank and
    // relative paths count as missing and do not stop the rest.
    if (trimmed(path).empty() || path.front() != '/') {
      ++missing;
      continue;
    }
    // The file may lie on a card that stopped answering: a volume with a
    // call still stuck is not asked again, and a stat that gets no answer
    // ends the command naming it.
    const std::filesystem::path volume = volume_of_call(lookup);
    if (volume_has_call_left(volume)) return std::unexpected(volume_not_answering_error(volume));
    // lookup is captured by value because a call that gets no answer may still be running after
    // this command has returned.
    auto found = call_on_volume(lookup, [lookup] {
      struct stat st {};
      return ::stat(lookup.c_str(), &st) == 0;
    });
    if (!found.answered()) return std::unexpected(volume_not_answering_error(found.volume));
    if (!*found.value) {
      ++missing;
      continue;
    }
    auto parts = path_components(path);
    // A repeat is dropped without counting as copied or missing. With /a/b present, the list
    // "/a/b", "/a//b", "x" answers kopyalanan 1 and eksik 1. Dot components and links are not
    // resolved, so "/a/./b" counts as another path.
    if (std::ranges::find(accepted_parts, parts) != accepted_parts.end()) continue;
    accepted_parts.push_back(std::move(parts));
    accepted.push_back(path);
  }
  // Some missing files still let the others through; only a list with nothing left is an error.
  if (accepted.empty()) return std::unexpected(error_key_message("error.backend.file_missing"));
  std::vector<std::string> uris;
  uris.reserve(accepted.size());
  for (const auto& path : accepted) uris.push_back(file_uri(path));
  auto clipboard = file_clipboard();
  if (!clipboard || !clipboard->put_files(uris))
    return std::unexpected(error_key_message("error.unknown"));
  return nlohmann::ordered_json{{"kopyalanan", static_cast<std::int64_t>(accepted.size())},
                                {"eksik", missing}};
}

// ---- cozulemeyenleri_yeniden_dene ----

app::CommandResult cmd_cozulemeyenleri_yeniden_dene(const app::CommandCall& call) {
  auto deleted = app::with_catalogue(call, [](db::Connection& db) -> app::CommandResult {
    auto forgotten = makine::forget_decode_failures(db);
    if (!forgotten) return sql_error(forgotten.error());
    return *forgotten;
  });
  // When the stored failures could not be deleted, the rest marks and the unreachable clips are
  // left untouched.
  if (!deleted) return deleted;
  // Outside the catalogue lock: the channels rest no more, the unreachable
  // clips are asked again, and forgetting them wakes the workers.
  makine::clear_channel_rest_marks();
  // Runs last because it wakes the workers: by then the stored failures and the rest marks are
  // already gone.
  makine::forget_unreachable_clips();
  return deleted;
}

constexpr auto kInternal = std::to_array<BuiltCommand>({
    {"hedef_tiki", &cmd_hedef_tiki},
    {"recall_ani_tahmini", &cmd_recall_ani_tahmini},
    {"dosyalari_panoya_kopyala", &cmd_dosyalari_panoya_kopyala},
    {"cozulemeyenleri_yeniden_dene", &cmd_cozulemeyenleri_yeniden_dene},
});

}  // namespace

// The span views a constant table with static storage, so callers may keep it.
std::span<const BuiltCommand> dispatcher_internal_commands() { return kInternal; }

}  // namespace corvak::komut
