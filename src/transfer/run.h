#pragma once
// The frame every transfer body runs in: its approval recorded in its
// arguments, a journalled job, the one-at-a-time queue, the start (or the
// take-over of a half-done job), the end as finished or interrupted.
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "makine/job_table.h"
#include "transfer/source_files.h"

namespace corvak::app {
class App;
}

namespace corvak::transfer {

// The queue's admission token (held while a transfer or hash-list job runs)
// and the stop flag of the running transfer.
std::atomic<bool>& transfer_running_flag();
std::atomic<bool>& transfer_stop_flag();

// Large catalogue writes hold transfers back until 5 s after the last ends.
void begin_catalogue_write();
void finish_catalogue_write();
std::uint64_t catalogue_writes_in_progress();

// Sets "kaynak_onayi" unless both lists are empty.
void source_approval_into_args(const KaynakOnayi& approval, nlohmann::json& args);

// A new queued job, or none when a job with the same command and arguments
// exists (the start takes that one over) or the registry is unusable.
std::optional<std::string> register_transfer_job(const std::string& komut,
                                                 const nlohmann::json& args,
                                                 const std::string& hedef,
                                                 const std::vector<std::string>& source_volumes,
                                                 const std::optional<std::string>& target);

// The turn in the queue. Ending it (or dropping it) removes the job-table
// row, lets the machine sleep again and clears the running flag, in that order.
class TransferTurn {
 public:
  TransferTurn(std::atomic<bool>* running, std::uint64_t row_id);
  TransferTurn(TransferTurn&& other) noexcept;
  TransferTurn& operator=(TransferTurn&&) = delete;
  ~TransferTurn() { end(); }
  std::uint64_t row_id() const { return row_id_; }
  void end();

 private:
  std::atomic<bool>* running_;
  std::uint64_t row_id_;
  bool held_ = true;
};

// Called once when the wait has to queue, with the kind of the transfer running now.
using QueuedCallback = std::function<void(std::optional<makine::JobKind>)>;

// Polls every 200 ms; fails with "error.backend.queue_cancelled" when the
// user gives the waiting row up.
std::expected<TransferTurn, std::string> wait_transfer_turn(std::atomic<bool>& running,
                                                            std::atomic<bool>& stop,
                                                            makine::JobKind kind,
                                                            const std::string& display_name,
                                                            std::uint64_t expected_count,
                                                            const QueuedCallback& on_queued = {});

// The running body's hold on its job; dropped unfinished, it finishes the job.
class TransferRun {
 public:
  TransferRun(const app::App* app, std::string id) : app_(app), id_(std::move(id)) {}
  TransferRun(TransferRun&& other) noexcept;
  TransferRun& operator=(TransferRun&&) = delete;
  ~TransferRun();
  const std::string& id() const { return id_; }
  const app::App* app() const { return app_; }
  bool finished() const { return finished_; }

 private:
  friend void finish_transfer_job(TransferRun&, const std::optional<std::string>&, std::uint64_t);
  friend void park_transfer_job(TransferRun&);
  const app::App* app_;
  std::string id_;
  bool finished_ = false;
};

// Takes over the half-done job with the same command and arguments when its
// volumes are still the same, else starts a fresh job. Never fails.
TransferRun begin_transfer_job(const app::App* app, const std::string& komut,
                               const nlohmann::json& args, const std::string& hedef);
void journal_job_volumes(std::string_view job_id, const std::vector<std::string>& paths);
// Without kopan the job is retired; with it, it stays half-done for the resume.
void finish_transfer_job(TransferRun& run, const std::optional<std::string>& kopan,
                         std::uint64_t biten);
// The application quits while the job runs: in memory it stops running and
// its hold counts as finished, while its journal keeps it half-done for the
// next start (no line is written).
void park_transfer_job(TransferRun& run);
// Retires a registered job that never began; the id is taken out.
void release_transfer_job(std::optional<std::string>& id);

}  // namespace corvak::transfer
