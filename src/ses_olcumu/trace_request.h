#pragma once
// The page's access to stored traces: one clip's trace as the player reads
// it, and a trace built at once for one clip on request.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "db/sqlite.h"

namespace corvak::app {
class App;
}

namespace corvak::ses_olcumu {

// The envelope's step as the page reads it.
inline constexpr std::int64_t kEnvelopeStepMs = 40;

// The stored trace (whatever its version) in the page's member order, or
// none when the clip has no row.
db::SqlResult<std::optional<nlohmann::ordered_json>> read_sound_trace(db::Connection& db,
                                                                      std::int64_t file_id);

// Set while a requested build runs; at most one runs in the process.
std::atomic<bool>& sound_trace_request_busy();

// Starts a build for the clip on the blocking pool when it may have one:
// writers not stopped, ffmpeg there, the clip live, not silent, without a
// current trace, its file present and no other request running. The look at
// the file is a watched call: a card that does not answer is the error
// volume_not_answering_error gives.
std::expected<bool, std::string> request_sound_trace(const std::shared_ptr<app::App>& app,
                                                     std::int64_t file_id);

// The build itself (run on a blocking thread): measures, stores, and emits
// "ses-izi-hazir" after a stored trace. Clears the busy flag when done.
void build_sound_trace_job(const std::shared_ptr<app::App>& app, std::int64_t file_id,
                           const std::string& clip, const std::filesystem::path& folder);

}  // namespace corvak::ses_olcumu
