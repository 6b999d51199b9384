#pragma once
// Preview copies the player asks for: a stored or finished copy at once,
// else a 10-second head copy first while the full copy renders in the
// background and is announced by `proxy-ready` (or `proxy-failed`); and the
// cancel that stops every render of a clip's copy when the user moves on.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/app_forward.h"
#include "app/command_call.h"
#include "db/sqlite.h"
#include "uretim/copy_render.h"

namespace corvak::komut::uretim {

struct ProxyPaths {
  std::string path;
  std::optional<std::string> proxy_path;
};
// The clip's source and stored copy path; no row is an error.
std::expected<ProxyPaths, std::string> proxy_paths_for_file(db::Connection& db,
                                                            std::int64_t file_id);

// A path inside a folder: the folder's components first, no "..".
bool path_inside_folder(const std::filesystem::path& path, const std::filesystem::path& folder);

// The answer is the path to play, or the error text for the page.
std::expected<std::string, std::string> ensure_proxy(const app::CommandCall& call,
                                                     std::int64_t file_id, bool yenile);
bool cancel_proxy(app::AppState& state, std::optional<std::int64_t> file_id);

bool render_head_copy(const std::filesystem::path& source, const std::filesystem::path& head,
                      const std::optional<std::string>& transfer,
                      const corvak::uretim::StreamChoice& streams);
// Moves the file's modification time to now, so the cap sees it as used.
void touch_copy(const std::filesystem::path& path);

}  // namespace corvak::komut::uretim
