#pragma once
// What earlier passes left for a clip before its text is read: the paths of
// its model-frame folder and detection cache, the folder's coverage record,
// a partial text reading worth completing, and the visual pass record.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/sqlite.h"
#include "yogun/key_frames.h"

namespace corvak::ocr {

using MsRanges = std::vector<std::pair<std::int64_t, std::int64_t>>;

struct ClipFramePaths {
  std::filesystem::path model_folder;     // atlas/model/<key>
  std::filesystem::path detection_cache;  // atlas/yogun/<key>.json
};
ClipFramePaths clip_frame_paths(const std::filesystem::path& atlas_folder,
                                const std::filesystem::path& clip);

// kapsam.json as an object or an array; the last three members may be absent.
std::optional<yogun::ModelKapsami> parse_model_coverage(std::string_view text);
std::optional<yogun::ModelKapsami> read_model_coverage(const std::filesystem::path& model_folder);

// The missing ranges of a record with tam 0, deneme at most 2 and yeniden 0.
db::SqlResult<std::optional<MsRanges>> read_partial_ocr_record(db::Connection& db,
                                                               std::int64_t file_id);

struct VisualPassRecord {
  std::int64_t surum = 0;
  std::string yontem;
  std::int64_t istenen_kare = 0, kodlanan_kare = 0, benzer_kare = 0, hatali_kare = 0;
};
db::SqlResult<std::optional<VisualPassRecord>> read_visual_pass_record(db::Connection& db,
                                                                       std::int64_t file_id);

}  // namespace corvak::ocr
