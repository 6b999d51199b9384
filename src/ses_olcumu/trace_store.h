#pragma once
// Where traces are kept: the ses_izi row of a clip and the folder of the
// listening copies.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "db/sqlite.h"
#include "ses_olcumu/sound_trace.h"

namespace corvak::ses_olcumu {

// <base>/proxies/ses; nothing is created.
std::filesystem::path audio_trace_folder(const std::filesystem::path& base);

// Replaces the clip's row with this trace at the current version.
db::SqlResult<void> write_sound_trace(db::Connection& db, std::int64_t file_id,
                                      const SoundTrace& trace,
                                      const std::optional<std::string>& listening);

// The stored name of the clip's listening copy, when it has one.
db::SqlResult<std::optional<std::string>> load_listening_copy(db::Connection& db,
                                                              std::int64_t file_id);

}  // namespace corvak::ses_olcumu
