#pragma once
// The picture field of an in-clip search: the query through the visual
// model's text side, a coarse pass of one frame every 3 s, a fine pass of one
// every 0.3 s around the three best, each frame scored by cosine similarity.
// Frame vectors are kept in the catalogue (kind 'visual', source
// 'clip_search') so that a later search of the clip grabs nothing it has seen.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/sqlite.h"
#include "klipte_ara/marks.h"

namespace corvak::klipte_ara {

inline constexpr float kPictureMatchThreshold = 0.065F;

std::vector<double> coarse_frame_times(std::optional<std::int64_t> duration_ms);
std::vector<double> fine_frame_times(const std::vector<double>& anchors,
                                     std::optional<std::int64_t> duration_ms);
// Whole milliseconds, halves away from zero.
std::int64_t frame_ms(double seconds);

std::optional<std::filesystem::path> grab_clip_frame(double t, const std::filesystem::path& clip,
                                                     const std::filesystem::path& work,
                                                     std::string_view prefix);

// The fine mark within 1500 ms of the coarse one with the highest score (the
// later on a tie), or none.
std::optional<InClipMark> best_fine_mark(const std::vector<InClipMark>& fine,
                                         const InClipMark& coarse);

db::SqlResult<void> drop_foreign_clip_search_vectors(db::Connection& db, std::int64_t clip_id,
                                                     std::string_view model);
db::SqlResult<std::vector<std::pair<std::int64_t, std::vector<float>>>> load_clip_search_vectors(
    db::Connection& db, std::int64_t clip_id, std::string_view model);
// The vector is checked as every stored frame vector is; the error is a text.
std::expected<void, std::string> store_clip_search_vector(db::Connection& db, std::int64_t clip_id,
                                                          std::int64_t ms, std::string_view model,
                                                          const std::vector<float>& vector);

FieldMarks search_in_clip_picture(const InClipRequest& request);

}  // namespace corvak::klipte_ara
