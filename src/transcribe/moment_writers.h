#pragma once
// The catalogue writers every analysis stores its time-coded findings with:
// the user's own moments ("kullanici") are never replaced, a pass that found
// nothing leaves an empty marker so the clip is not picked again, and results
// reach every content twin of the clip. The caller holds the catalogue lock;
// each writer is one savepoint of its own.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"

namespace corvak::transcribe {

inline constexpr std::string_view kUserSource = "kullanici";
inline constexpr std::string_view kVadModel = "silero-vad-v5.1.2";
inline constexpr std::string_view kSpeechChannel = "konusma";

struct MomentInput {
  std::int64_t start_ms = 0;
  std::optional<std::int64_t> end_ms{};
  std::optional<std::string> text{};
  std::optional<std::vector<std::byte>> vec{};
};

// Replaces the clip's machine moments of `kind` with one empty marker.
db::SqlResult<void> write_empty_result_marker(db::Connection& db, std::int64_t file_id,
                                              std::string_view kind, std::string_view model);

// Replaces the clip's machine moments of `kind` with `inputs`, dropping those
// that overlap a user moment; answers the rows inserted.
db::SqlResult<std::int64_t> replace_channel_moments(db::Connection& db, std::int64_t file_id,
                                                    std::string_view kind, std::string_view model,
                                                    std::span<const MomentInput> inputs);

// Copies the clip's machine moments of `kind` (and, for transcripts, its raw
// segments) to each content twin; answers the number of twins.
db::SqlResult<std::int64_t> copy_results_to_content_twins(db::Connection& db, std::int64_t file_id,
                                                          std::string_view kind);

// The live files with the same content identity, the file itself excluded.
db::SqlResult<std::vector<std::int64_t>> content_twins(db::Connection& db, std::int64_t file_id);

// Opens no savepoint: callers run it inside theirs.
db::SqlResult<void> clear_refresh_request(db::Connection& db,
                                          std::span<const std::int64_t> file_ids,
                                          std::string_view kanal);

// "{context}: sonuç yazılamadı (klip {id}): {error}" at "uyarı" for a failure.
template <typename T>
void log_warning_with_error(std::string_view context, std::int64_t file_id,
                            const db::SqlResult<T>& outcome);
void log_store_failure(std::string_view context, std::int64_t file_id,
                       const db::SqliteError& error);

template <typename T>
void log_warning_with_error(std::string_view context, std::int64_t file_id,
                            const db::SqlResult<T>& outcome) {
  if (!outcome) log_store_failure(context, file_id, outcome.error());
}

}  // namespace corvak::transcribe
