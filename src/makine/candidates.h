#pragma once
// Which catalogue files still need speech analysis, text recognition or frame
// vectors, in the order the workers take them (oldest capture first). The
// same queries feed the workers' passes and the pending counts, so what the
// page counts as waiting is exactly what the workers will take.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"

namespace corvak::app {
struct AppState;
}

namespace corvak::makine {

inline constexpr std::string_view kVisualModelName = "siglip2-base-p16-384";
inline constexpr int kVisualPreprocessVersion = 3;
inline constexpr std::int64_t kOcrVersion = 2;

// A clip whose mean level (`audio_db`) is at or below this is silent: the
// speech query passes it by, the level pass looks at more of a long clip
// before calling it so, and the speech worker marks it done instead.
inline constexpr double kSilenceThresholdDb = -32.0;
// The same threshold as an SQL literal ("-32.0").
std::string silence_threshold_sql();

struct CandidateRow {
  std::int64_t id = 0;
  std::string path;
  std::optional<std::int64_t> duration_ms;
  bool operator==(const CandidateRow&) const = default;
};

// "siglip2-base-p16-384@s3": frame vectors are stored under it.
const std::string& visual_model_id();

db::SqlResult<std::vector<CandidateRow>> speech_candidate_sql(db::Connection& db);
db::SqlResult<std::vector<CandidateRow>> unfinished_ocr_candidates(db::Connection& db);
db::SqlResult<std::vector<CandidateRow>> ocr_candidate_sql(db::Connection& db);
db::SqlResult<std::vector<CandidateRow>> visual_candidate_sql(db::Connection& db,
                                                              std::string_view model_id);
// Clips whose vectors of the model predate pass version `pass_version`.
db::SqlResult<std::vector<CandidateRow>> visual_recheck_sql(db::Connection& db,
                                                            std::string_view model_id,
                                                            std::int64_t pass_version);

// Whether "ocr", "gorsel" or "konusma" has a candidate not set aside for it.
// Takes the catalogue lock; any error counts as no backlog.
bool load_channel_backlog(app::AppState& state, std::string_view channel);
bool channel_backlog(db::Connection& db, std::string_view channel);

}  // namespace corvak::makine
