#pragma once
// The duplicate-hash pass: fills, for catalogue files lacking them, the
// content identity `content_id` and the picture measures `dhash` and
// `sharpness` that the duplicate views and counts read. Workers compute, the
// pass alone writes. A picture that could not be measured is remembered with
// its path in `olcum_denemesi`, so that it is not tried again on every pass;
// a new cover or frame sheet (another path) is measured afresh.
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/channel.h"
#include "db/connection_access.h"
#include "db/sqlite.h"

namespace corvak::scan {

struct HashCandidate {
  std::int64_t id = 0;
  std::string path;
  std::optional<std::string> gorsel;  // the cover, else the frame sheet; none when tried
  // Only a file without a stored identity gets one: a file queued for its
  // picture measures keeps the identity its history and decisions hang on.
  bool needs_identity = true;
  bool operator==(const HashCandidate&) const = default;
};

struct HashResult {
  std::int64_t file_id = 0;
  std::optional<std::string> content_id;
  std::optional<std::uint64_t> dhash;
  std::optional<double> sharpness;
  // The picture whose measures did not come out.
  std::optional<std::string> picture_failed;
};

// Newest first (capture time, else modification time), like the grid.
db::SqlResult<std::vector<HashCandidate>> content_id_candidates(db::Connection& db);
// How many files the pass still waits for: the scope counts' "pending".
db::SqlResult<std::int64_t> count_content_id_candidates(db::Connection& db);
// The table of picture measures tried without a result, made on first use;
// once it is there the count above reads on a read-only connection too.
db::SqlResult<void> ensure_content_id_attempts(db::Connection& db);

// Live files that share their content identity with another live file.
db::SqlResult<std::int64_t> count_live_content_twins(db::Connection& db);

struct PictureMeasures {
  std::function<std::optional<std::uint64_t>(const std::string&)> dhash;
  std::function<std::optional<double>(const std::string&)> sharpness;
};
// ffmpeg's measures (video_dhashes, grab_gray_frame).
PictureMeasures ffmpeg_picture_measures();

// What the workers of one pass share.
struct DedupePassState {
  std::vector<HashCandidate> candidates;
  std::atomic<std::size_t> next{0};
  // Counted and reported under one lock, so the page never sees the count go back.
  std::mutex progress_mutex;
  std::size_t finished = 0;
  std::atomic<std::size_t> nothing_computed{0};
  std::optional<app::Channel<HashResult>::Sender> results;
  PictureMeasures measures;
};

// The body of one worker: takes candidates until none is left or a stop
// flag is raised; reports "dedup" progress every 8 finished and at the end.
void hash_files_for_dedupe(DedupePassState& pass);

// min(candidates, 2 x cores / 3 held to 2 ... 6); 2 when cores are unknown.
std::size_t dedupe_worker_count(std::size_t candidates, unsigned cores);

struct DedupeOutcome {
  std::size_t candidates = 0;
  std::size_t written = 0;
  std::size_t nothing_computed = 0;
  // Workers were left in reads that did not come back (a card that stopped
  // answering) or still running after a stop; their results are not written.
  bool left_behind = false;
};

// What the caller adds to the writing of each result.
struct DedupeWriteHooks {
  // Asked before each write; false drops the result (the catalogue it was
  // computed for has been replaced).
  std::function<bool()> may_write;
  // Runs after a result was written, under the same hold of the lock.
  std::function<void(db::Connection&, const HashResult&)> after_write;
};

// One pass of the maintenance run: candidates read under the lock, hashed
// off it by the workers, every result written with the stored value kept
// wherever the result holds none. Fails only when the candidates cannot be
// read; a result that cannot be written (broken lock, failing statement) is
// dropped and its file stays a candidate.
std::expected<DedupeOutcome, std::string> run_duplicate_hash_pass(
    const db::ConnectionAccess& access, PictureMeasures measures = ffmpeg_picture_measures(),
    std::optional<std::size_t> workers = std::nullopt, DedupeWriteHooks hooks = {});

}  // namespace corvak::scan
