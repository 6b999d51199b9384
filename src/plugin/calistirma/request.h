#pragma once
// The request a plugin program reads on standard input: one compact JSON
// object per batch of at most 200 clips, with each clip's catalogue facts and
// only the evidence the manifest's needs unlock.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvak::db {
class Statement;
}

namespace corvak::plugin::calistirma {

inline constexpr std::size_t kPluginEvidenceCharacters = 8000;
inline constexpr int kPluginFrameSide = 1280;

// One row of the plugin clip query, its 23 columns in this order: id, path,
// file name, title, capture-or-modification time, size, duration_ms, width,
// height, fps, codec, camera name, sharpness, audio_db, duplicate flag,
// state, rating, note, tag names, collection names (both comma-joined),
// exported flag, transcript text, on-screen text.
struct PluginClipRow {
  std::int64_t id = 0;
  std::string path;
  std::string name;
  std::optional<std::string> title;
  std::int64_t shot_at = 0;
  std::int64_t size = 0;
  std::optional<std::int64_t> duration_ms, width, height;
  std::optional<double> fps;
  std::optional<std::string> codec, camera;
  std::optional<double> sharpness, audio_db;
  bool duplicate = false;
  std::optional<std::string> state;
  std::optional<std::int64_t> rating;
  std::optional<std::string> note;
  std::vector<std::string> tags, collections;
  bool exported = false;
  std::optional<std::string> transcript, text;
};

PluginClipRow read_plugin_clip_row(const db::Statement& row);

// Split at every comma, each part trimmed, empty parts dropped.
std::vector<std::string> split_list_text(std::string_view text);

struct PluginNeeds {
  bool transcript = false, text = false, frames = false, visual = false;
};

struct SimilarClip {
  std::int64_t clip = 0;
  float similarity = 0;
};

// Each clip's summed visual vector and its count → the mean made unit length
// (left as it is when its length is not above 1.1920929e-7).
std::map<std::int64_t, std::vector<float>> unit_mean_vectors(
    const std::map<std::int64_t, std::pair<std::vector<float>, std::uint64_t>>& sums);

// The times in seconds of N frames over a clip (N from the manifest: 0 is 1,
// at most 24): the middle for one, else 6 % to 94 %. An unknown duration
// counts as 6 s, one below 0.3 s as 0.3 s.
std::vector<double> plugin_frame_times(std::optional<std::int64_t> duration_ms,
                                       std::uint64_t frames);

// Everything next_plugin_clip needs besides the row.
struct PluginClipContext {
  PluginNeeds needs;
  std::filesystem::path work_dir;
  std::string plugin_id;
  std::uint64_t frames = 6;
  const std::map<std::int64_t, double>* sharpness_ranks = nullptr;
  const std::map<std::int64_t, std::vector<SimilarClip>>* similarity = nullptr;
  // Clips that have a visual vector.
  const std::map<std::int64_t, bool>* has_visual = nullptr;
};

// The frame pictures of one clip in the work folder; refused when the
// manifest did not ask for frames.
std::expected<std::vector<std::string>, std::string> prepare_plugin_frames(
    const PluginClipRow& row, const PluginClipContext& context);

// The clip record (`GirdiKlibi`); the frames made are appended to
// `frame_files`, which the run clears with its work folder.
std::expected<nlohmann::ordered_json, std::string> next_plugin_clip(
    const PluginClipRow& row, const PluginClipContext& context,
    std::vector<std::string>& frame_files);

struct PluginRequest {
  std::string scope;  // "clip", "selected" or "archive"
  std::string plugin_dir;
  std::string work_dir;
  std::uint64_t batch_index = 0;
  std::uint64_t batch_count = 1;
  std::map<std::string, std::string> runtimes;
  std::optional<std::string> model_path;
  std::optional<std::vector<std::string>> proposal_kinds;
  std::vector<nlohmann::ordered_json> clips;
};

void write_request_runtimes(nlohmann::ordered_json& request,
                            const std::map<std::string, std::string>& runtimes);
void write_request_proposal_kinds(nlohmann::ordered_json& request,
                                  const std::optional<std::vector<std::string>>& kinds);
void write_request_clips(nlohmann::ordered_json& request,
                         const std::vector<nlohmann::ordered_json>& clips);

// The whole request as compact text, members in their fixed order.
std::expected<std::string, std::string> write_plugin_request(const PluginRequest& request);

}  // namespace corvak::plugin::calistirma
