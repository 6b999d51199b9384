#pragma once
// The streaming catalogue: catalogues files while an offload is still
// copying them, so new clips reach the grid before the copy ends, and the
// import batch (`partiler` row) every import groups its files under.
//
// How an offload-and-import uses it:
//   std::optional<scan::PathChannel::Sender> paths;  // the copy's only sender
//   auto made = scan::PathChannel::make();
//   paths.emplace(std::move(made.first));  // every live Sender keeps it open
//   StreamingCatalogueInput input(std::move(made.second), access, job_id);
//   input.hooks = scan::machine_stream_hooks();      // job row, wake-up
//   input.hooks.emit_event = [app](const json& n) { app->emit("katalog-akti", n); };
//   input.hooks.attach_batch = [&](std::int64_t id) { /* extra "parti" */ };
//   std::thread stream([&] { result = run_streaming_catalogue(std::move(input)); });
//   ... paths->send(copied_path) after each verified copy ...
//   paths.reset();                         // dropping the last sender closes it
//   stream.join();                         // every pending path is flushed first
// The copy only sends; it never waits for the catalogue. The job that started
// the stream lowers the row's `streaming` flag when it is over.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/channel.h"
#include "db/connection_access.h"
#include "scan/folder_scan.h"

namespace corvak::scan {

using PathChannel = app::Channel<std::string>;

inline constexpr const char* kStreamEvent = "katalog-akti";
// A flush happens once more than this many paths wait.
inline constexpr std::size_t kStreamBatchPaths = 7;

// What the stream asks of the rest of the application. Every hook may be
// empty: that step is then left out (no job row, no covers, no event).
// `emit_event` and `set_stream_counts` are also called from the cover worker,
// possibly after the stream has ended: they must not refer to its caller's frame.
struct StreamHooks {
  // Sets the job row's stream counts (`akis`); `starting` also raises the
  // row's stream-running flag. False when no row has the id.
  std::function<bool(std::uint64_t job_id, std::uint64_t izgarada, std::uint64_t kapakli,
                     bool starting)>
      set_stream_counts;
  // Records the opened batch on the running transfer job (extra "parti").
  std::function<void(std::int64_t batch)> attach_batch;
  // Asks for the frame sheets and then, when `with_ffmpeg`, the ffmpeg covers
  // of the rows lacking them, and returns at once: they are made on a worker,
  // which calls `made` with their count when it is done, so neither the flush
  // nor the copy behind it waits for corvak-atlas or ffmpeg.
  using CoversMade = std::function<void(std::uint64_t made)>;
  std::function<void(bool with_ffmpeg, CoversMade made)> refresh_covers;
  std::function<bool()> ffmpeg_available;
  // Sends `katalog-akti` with the payload; a failed emission is ignored.
  std::function<void(const nlohmann::json&)> emit_event;
  std::function<void()> wake_analysis_workers;
  // True once the copy feeding the stream is being stopped: the paths that
  // wait are catalogued at once, beside the copy's own ending, instead of
  // after a quiet spell, so the stop's answer waits for as little as may be.
  std::function<bool()> stopping;
};

// The job table of the machine view and the analysis workers' wake-up.
StreamHooks machine_stream_hooks();

struct StreamingCatalogueInput {
  StreamingCatalogueInput(PathChannel::Receiver receiver, db::ConnectionAccess catalogue,
                          std::uint64_t job)
      : paths(std::move(receiver)), access(std::move(catalogue)), job_id(job) {}

  PathChannel::Receiver paths;
  db::ConnectionAccess access;
  std::uint64_t job_id = 0;
  // A batch already open (a resumed transfer); none: the stream opens one.
  std::optional<std::int64_t> batch;
  StreamHooks hooks;
  // The probe, ffprobe presence and look-ahead of every list scan; the root,
  // selection and batch are the stream's own.
  ScanRequest scan;
  // Partial batches wait until more than this many whole seconds passed.
  std::chrono::seconds quiet = std::chrono::seconds(3);
  std::chrono::milliseconds receive_wait = std::chrono::milliseconds(500);
};

struct StreamingCatalogueResult {
  std::uint64_t catalogued = 0;  // the sum of the scans' `fresh`
  std::optional<std::int64_t> batch;
  bool operator==(const StreamingCatalogueResult&) const = default;
};

// Inserts the `partiler` row for an import rooted at `root`: its id, or none
// (logged) when the catalogue cannot be reached or written.
std::optional<std::int64_t> open_import_batch(const db::ConnectionAccess& access,
                                              const std::filesystem::path& root);

// The body of the streaming thread; returns once the channel is closed and
// every path sent has been through a scan.
StreamingCatalogueResult run_streaming_catalogue(StreamingCatalogueInput input);

}  // namespace corvak::scan
