#pragma once
// Key frames out of a dense scan with model frames: one sharp frame per
// stretch of similar-looking frames (the stretches cut where the clip's own
// hash distances jump), at most one per ten seconds of a stretch, plus frames
// that fill empty parts of the timeline. They replace the clip's model-frame
// folder whole, with a kapsam.json of version 2.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "yogun/dense_scan.h"

namespace corvak::yogun {

inline constexpr std::size_t kMaxKeyFrames = 240;

struct ModelKapsami {
  std::uint64_t istenen = 0, yazilan = 0, benzer = 0, hatali = 0;
  std::uint64_t surum = 0, taranan = 0, taranamayan = 0;
  bool operator==(const ModelKapsami&) const = default;
};
// Compact, the seven keys in order.
std::string kapsam_json(const ModelKapsami& k);

struct KeyCandidate {
  double t = 0;
  std::uint64_t dhash = 0;
  double netlik = 0;
};
// Positions into `candidates` (sorted by t already), ascending; none when at
// least half of the requested frames gave no candidate.
std::optional<std::vector<std::size_t>> select_key_frames(
    const std::vector<KeyCandidate>& candidates, std::size_t requested,
    std::optional<std::int64_t> duration_ms, double duration_s);
// "000-0000001500.jpg"
std::string key_frame_name(std::size_t position, double t);

std::optional<ModelKapsami> store_dense_results(const DenseScanResult& result,
                                                std::optional<std::int64_t> duration_ms,
                                                const std::filesystem::path& model_folder,
                                                double duration_s);

}  // namespace corvak::yogun
