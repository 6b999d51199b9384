#pragma once
// The clips that belong with an anchor clip, for the similar-clips views of
// the video list and the chips beside them:
//   "retake"   near-identical takes by difference hash, byte copies left out;
//   "semantic" the anchor, its retakes (by hash, or by mean frame vector and
//              capture time), then the clips the visual model finds alike;
//   "similar"  a looser difference-hash neighbourhood.
// The caller holds the catalogue connection for the whole call.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"

namespace corvak::search {

inline constexpr unsigned kRetakeHashDistance = 6;
inline constexpr unsigned kSimilarHashDistance = 12;

// Nothing: not a similar listing (an unknown mode, or anchor 0). Otherwise
// the ids, or an error text.
using SimilarAnswer = std::expected<std::optional<std::vector<std::int64_t>>, std::string>;

// The mode is compared byte for byte: no case folding, no trimming.
SimilarAnswer similar_clips(db::Connection& db, std::string_view mode, std::int64_t anchor);

// The live clips whose hash is within the distance of the anchor's (the
// anchor too, when it is live and hashed), in catalogue order. Every
// failure gives the empty list.
std::vector<std::int64_t> find_similar_dhash_clips(db::Connection& db, std::int64_t anchor,
                                                   unsigned max_distance);

// The near-identical takes of the anchor, without its byte-identical copies.
std::expected<std::vector<std::int64_t>, std::string> find_retake_clips(db::Connection& db,
                                                                        std::int64_t anchor);

}  // namespace corvak::search
