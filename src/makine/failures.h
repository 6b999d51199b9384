#pragma once
// A worker's side of failing clips: success clears the clip's counter, a
// failure sets the clip aside, counts it (unless its file was unreachable or
// the failure is excused), and five failures in a row on one channel are
// taken as a broken engine: the counts go back and the channel rests (it is
// let try once more 600 s later).
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"

namespace corvak::app {
struct AppState;
}

namespace corvak::makine {

struct FailureStreak {
  std::string kanal;
  std::vector<std::int64_t> failed_ids;
};

// Caller holds the catalogue lock.
void clear_analysis_failure(db::Connection& db, FailureStreak& streak, std::int64_t file_id);
// Takes the catalogue lock itself; true when this failure made the channel rest.
bool record_analysis_failure(app::AppState& state, FailureStreak& streak, std::int64_t file_id,
                             const std::filesystem::path& path, std::string_view reason);

// The text reader leaves this when it had to kill corvak-ocr.
enum class OcrTimeout : std::uint8_t { None = 0, Plain = 1, Excused = 2 };
void set_ocr_timeout_mark(OcrTimeout mark);
// Reads the mark and leaves None behind.
OcrTimeout take_ocr_timeout_mark();

// The rest marks of "gorsel", "konusma" and "ocr". A resting channel is let
// try once more 600 s after its rest began: from then it reads as not
// resting until the retried pass ends (end_channel_retry).
bool channel_resting(std::string_view channel);
void end_channel_retry(std::string_view channel);
// `cozulemeyenleri_yeniden_dene`: every rest and retry mark cleared.
void clear_channel_rest_marks();
// One channel's rest and retry marks cleared: switched on again, it starts at once.
void clear_channel_rest_mark(std::string_view channel);

// Caller holds the catalogue lock. 0 without a savepoint for an empty list.
db::SqlResult<std::int64_t> request_reanalysis(db::Connection& db,
                                               const std::vector<std::int64_t>& file_ids,
                                               std::string_view kanal, std::string_view neden);

// " AND substr(path, 1, n) <> 'prefix/'" per folder (quotes doubled, length in
// characters) and " AND id NOT IN (…)" for the ids.
std::string exclusion_clause(const std::vector<std::string>& folder_prefixes,
                             const std::vector<std::int64_t>& ids);

// "Try the undecodable again": forgets the decode failures of every clip that
// can still be previewed (or failed only for a reason that passes); answers
// how many were forgotten.
db::SqlResult<std::int64_t> forget_decode_failures(db::Connection& db);

// The live clips waiting on the channel for another analysis.
db::SqlResult<std::int64_t> count_reanalysis_requests(db::Connection& db, std::string_view channel);

}  // namespace corvak::makine
