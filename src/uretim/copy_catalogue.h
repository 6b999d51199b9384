#pragma once
// What the preview copies read from and write to the catalogue: the stream
// choice of a clip, its stored copy path, the heavy-clip candidates and the
// pixel format and colour transfer filled in before a copy is made.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "db/sqlite.h"
#include "runtime/guarded.h"
#include "uretim/copy_render.h"

namespace corvak::uretim {

using Catalogue = Guarded<db::Connection>;

// The catalogue's own choice when it holds a video stream index, else the
// file's streams as ffprobe lists them.
StreamChoice load_stream_choice(Catalogue& catalogue, std::int64_t file_id,
                                const std::filesystem::path& source);

// Failures are logged only.
void set_proxy_path(db::Connection& db, std::int64_t file_id, const std::filesystem::path& copy);

// The copies folder of the open catalogue.
std::filesystem::path catalogue_copies_folder(db::Connection& db);

struct CandidateRow {
  std::int64_t id = 0;
  std::string path;
  std::optional<std::string> pix_fmt;
  std::optional<std::int64_t> width, size, duration_ms;
  std::optional<std::string> color_transfer;
  std::optional<std::int64_t> height;
  std::optional<std::string> codec;
};

// Live clips without a copy, whose preview may still work and with fewer
// than three copy failures, in a codec the web view cannot play and not set
// aside on the channel "kopya"; by id.
db::SqlResult<std::vector<CandidateRow>> heavy_clip_candidates(db::Connection& db);

// The colour transfer to render with; probes and stores the pixel format
// and transfer when the row has no pixel format yet.
std::optional<std::string> fill_probe_columns(Catalogue& catalogue, const CandidateRow& row);

}  // namespace corvak::uretim
