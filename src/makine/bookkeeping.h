#pragma once
// What every analysis worker shares about troublesome clips: the failure
// counter per file and channel (`cozum_hatasi`; three failures take a clip out
// of the channel's candidates), the clips set aside for now because their file
// could not be reached (`UnreachableClipSet`, emptied 900 s after its first
// entry), and the reachability test itself.
//
// Order of use when a clip fails: note_unreachable_clip, then
// clip_file_unreachable(path), and only for a reachable file
// count_analysis_failure; a pulled card never brings a clip nearer the limit.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"

namespace corvak::makine {

inline constexpr std::int64_t kFailureLimit = 3;
inline constexpr std::chrono::seconds kUnreachableExpiry{900};

// The channel words and table aliases that may appear in candidate SQL; the
// clause is pasted into statement text, so nothing else is accepted.
bool is_known_channel_word(std::string_view word);
bool is_known_table_alias(std::string_view alias);

// The SQL condition that keeps out files with three failures on the channel
// and files whose preview capability was lost for a lasting reason. Fails for
// a word or alias outside the allow-lists.
std::expected<std::string, std::string> failure_limit_clause(std::string_view channel,
                                                             std::string_view alias);
// The capability part alone, with the alias and a dot ("f." or "f3.").
std::expected<std::string, std::string> capability_clause(std::string_view alias);

// Counts one failure; the new count, or the database error.
db::SqlResult<std::int64_t> count_analysis_failure(db::Connection& db, std::int64_t file_id,
                                                   std::string_view channel,
                                                   std::string_view reason);

// True when the clip's file cannot be reached now: not a regular file, cannot
// be opened, lies under a removable-media root that is not mounted, or its
// volume does not answer (within the stall limit, or at once while a read
// of it is stuck).
bool clip_file_unreachable(const std::filesystem::path& path);

// is_unreachable_noted; a clip on a volume with a read of ours stuck in the
// kernel (a card or share that stopped answering) is noted too, so that no
// program of the channel is started on it until the set empties.
bool set_aside_for_now(std::string_view channel, std::int64_t file_id,
                       const std::filesystem::path& path);
// set_aside_for_now, and also for a clip that clip_file_unreachable finds out
// of reach now (a card or share that stopped answering since the round's list
// was made): noted too, so that a pass's own looks at the file never wait on it.
bool set_aside_unless_reachable(std::string_view channel, std::int64_t file_id,
                                const std::filesystem::path& path);

void note_unreachable_clip(std::string_view channel, std::int64_t file_id);
// Takes one pair out of the set (a clip that can be tried again now).
void forget_unreachable_clip(std::string_view channel, std::int64_t file_id);
bool is_unreachable_noted(std::string_view channel, std::int64_t file_id);
void expire_unreachable_clips();
// Empties the set now and wakes the workers (volumes changed, reset commands).
void forget_unreachable_clips();
// Sorted ascending, after the expiry ran.
std::vector<std::int64_t> unreachable_file_ids(std::string_view channel);

}  // namespace corvak::makine
