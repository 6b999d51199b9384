/*
 * Carries a transfer from registration to its end. register_transfer_job can put a queued job into
 * the registry, wait_transfer_turn admits one transfer at a time, and begin_transfer_job marks the
 * job running or starts a new one. finish_transfer_job, park_transfer_job or release_transfer_job
 * then closes it. Jobs live in the locked registry, with journal lines that let a half-done job
 * outlive the process, while the queue itself is made of rows in the separately locked machine
 * state. Locks are let go before volumes are checked, so anything found earlier has to be looked
 * up again afterwards.
 */
#include "transfer/run.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "app/exit_flags.h"
#include "guc/keep_awake.h"
#include "makine/pause_bits.h"
#include "makine/snapshot.h"
#include "platform/path_queries.h"
#include "runtime/error_text.h"
#include "runtime/log.h"
#include "transfer/cleanup.h"
#include "transfer/registry.h"
#include "transfer/transfer_volumes.h"
#include "transfer/volume_identity.h"

namespace corvak::transfer {
namespace {

// A count rather than a flag, because writes may overlap: with two open, the first one to finish
// leaves 1 and transfers stay held back.
std::atomic<std::uint64_t> g_catalogue_writes{0};

// A clock set before 1970 gives a negative count, which the unsigned cast would turn into an
// enormous time, so it is clamped to 0.
std::uint64_t now_ms() {
  const auto t = std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
  return t < 0 ? 0 : static_cast<std::uint64_t>(t);
}

std::int64_t now_seconds() { return static_cast<std::int64_t>(now_ms() / 1000); }

// The arguments are compared as whole JSON values, so a job with a recorded source approval
// differs from one without. The pointer leads into the registry's job list: use it only under the
// lock and before that list changes.
TransferJob* same_job(TransferRegistry& registry, const std::string& komut,
                      const nlohmann::json& args) {
  for (auto& job : registry.jobs) {
    if (job.komut == komut && job.args == args) return &job;
  }
  return nullptr;
}

// Outside the registry lock: the list takes it itself and reads the disks.
void after_registry_change(const app::App* app) {
  start_orphan_cleanup_thread();
  emit_half_done_transfers(app, list_half_done_transfers());
}

}  // namespace

std::atomic<bool>& transfer_running_flag() {
  static std::atomic<bool> flag{false};
  return flag;
}
std::atomic<bool>& transfer_stop_flag() {
  static std::atomic<bool> flag{false};
  return flag;
}

// Each call needs a matching finish_catalogue_write, or the count stays above zero and
// wait_transfer_turn admits nobody.
void begin_catalogue_write() { g_catalogue_writes.fetch_add(1, std::memory_order_acq_rel); }
void finish_catalogue_write() {
  g_catalogue_writes.fetch_sub(1, std::memory_order_acq_rel);
  raise_quiet_until();
}
std::uint64_t catalogue_writes_in_progress() {
  return g_catalogue_writes.load(std::memory_order_acquire);
}

void source_approval_into_args(const KaynakOnayi& approval, nlohmann::json& args) {
  // An empty approval leaves the arguments untouched, so they still match a job that was
  // registered without one.
  if (approval.atlanan_yollar.empty() && approval.tasima_onayi.empty()) return;
  nlohmann::ordered_json onay;
  onay["atlanan_yollar"] = approval.atlanan_yollar;
  onay["tasima_onayi"] = approval.tasima_onayi;
  args["kaynak_onayi"] = nlohmann::json(onay);
}

std::optional<std::string> register_transfer_job(const std::string& komut,
                                                 const nlohmann::json& args,
                                                 const std::string& hedef,
                                                 const std::vector<std::string>& source_volumes,
                                                 const std::optional<std::string>& target) {
  // The volume records are gathered before the registry is locked, so other users of the registry
  // do not wait for these lookups.
  std::vector<Birim> volumes = volume_records_for_paths(source_volumes);
  if (target) {
    if (auto record = target_volume_record(*target)) volumes.push_back(*record);
  }
  auto registry = transfer_registry().lock();
  if (!registry) return std::nullopt;
  const std::int64_t start = now_seconds();
  // Checked under the same lock as the push_back below, so two callers with equal arguments cannot
  // both add a job.
  if (same_job(**registry, komut, args)) return std::nullopt;
  std::string id = next_job_id(**registry, start);
  // The opening line goes first, so the volume lines that follow in the journal refer to an id
  // already introduced there. The final true marks a job that is queued; begin_transfer_job writes
  // false for one that starts at once.
  append_journal_line((*registry)->journal_folder, id, satir::Bas{komut, args, hedef, start, true});
  TransferJob job = new_transfer_job(id, komut, args, hedef, start);
  job.hal = TransferState::Sirada;
  for (const auto& birim : volumes) {
    if (add_job_volume(job, birim))
      append_journal_line((*registry)->journal_folder, id, satir::BirimLine{birim});
  }
  (*registry)->jobs.push_back(std::move(job));
  return id;
}

// Expects the running flag to be taken already, as wait_transfer_turn does by its exchange. The
// keep-awake begun here is balanced by end().
TransferTurn::TransferTurn(std::atomic<bool>* running, std::uint64_t row_id)
    : running_(running), row_id_(row_id) {
  keep_awake_begin();
}

// The hold moves over without a second keep_awake_begin; the emptied source then does nothing in
// its destructor.
TransferTurn::TransferTurn(TransferTurn&& other) noexcept
    : running_(other.running_), row_id_(other.row_id_), held_(other.held_) {
  other.held_ = false;
}

// May be called repeatedly, since held_ lets the work through once. The flag is cleared last
// because a waiter may start the moment it drops, and by then this row must be gone.
void TransferTurn::end() {
  if (!held_) return;
  held_ = false;
  makine::remove_job_row(row_id_);
  keep_awake_end();
  running_->store(false, std::memory_order_release);
}

// Waiters are served by row id, lowest first, and rows being cancelled do not block the others.
// With 4, 5 and 7 queued and 4 cancelled, 5 is next and 7 keeps polling.
std::expected<TransferTurn, std::string> wait_transfer_turn(std::atomic<bool>& running,
                                                            std::atomic<bool>& stop,
                                                            makine::JobKind kind,
                                                            const std::string& display_name,
                                                            std::uint64_t expected_count,
                                                            const QueuedCallback& on_queued) {
  std::uint64_t own = 0;
  if (auto state = makine::machine_state().lock()) {
    own = makine::register_job(**state, kind, display_name, now_ms());
    for (auto& row : (*state)->jobs) {
      if (row.id != own) continue;
      row.queued = true;
      row.queue_count = expected_count;
      break;
    }
  }
  for (bool first_pass = true;; first_pass = false) {
    std::optional<std::uint64_t> lowest;
    bool given_up = false;
    if (auto state = makine::machine_state().lock()) {
      for (const auto& row : (*state)->jobs) {
        if (row.id == own && row.cancel_requested) given_up = true;
        if (row.queued && !row.cancel_requested && (!lowest || row.id < *lowest)) lowest = row.id;
      }
    } else {
      lowest = own;  // without a readable table only the gate and the token decide
    }
    // Looked at before the token is tried for, so a cancelled row leaves without ever holding it.
    if (given_up) {
      write_log_line(kLogInfo, "sıradaki iş kullanıcı isteğiyle bırakıldı");
      makine::remove_job_row(own);
      return std::unexpected(error_key_message("error.backend.queue_cancelled"));
    }
    // Must be reset on every pass: a failed exchange writes true into it, and the next attempt
    // would then swap true for true and win a token someone else holds.
    bool expected = false;
    // The exchange stands last because it has a side effect. Were it tried earlier and another
    // condition failed, the token would stay taken with nobody to return it.
    if (lowest == own && catalogue_writes_in_progress() == 0 && now_ms() >= quiet_until_ms() &&
        running.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) {
      break;
    }
    if (first_pass) {
      // Stays empty when the wait has another cause than a running transfer, such as a catalogue
      // write or the quiet time after it.
      std::optional<makine::JobKind> now_running;
      if (auto state = makine::machine_state().lock()) {
        if (const auto active = (*state)->running_transfer) {
          for (const auto& row : (*state)->jobs)
            if (row.id == *active) now_running = row.tur;
        }
      }
      if (on_queued) on_queued(now_running);
      write_log_line(kLogInfo, "aktarım sıraya alındı — önceki iş bitince başlayacak");
      makine::emit_machine_state(true);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  bool table_readable = false;
  if (auto state = makine::machine_state().lock()) {
    table_readable = true;
    for (auto& row : (*state)->jobs) {
      if (row.id != own) continue;
      row.queued = false;
      row.stopped = false;
      row.updated_ms = now_ms();
    }
    (*state)->running_transfer = own;
  }
  if (table_readable) {
    // A stop or pause aimed at the previous transfer must not reach this one.
    stop.store(false, std::memory_order_release);
    makine::clear_running_transfer_pause();
  }
  makine::emit_machine_state(true);
  return TransferTurn(&running, own);
}

TransferRun::TransferRun(TransferRun&& other) noexcept
    : app_(other.app_), id_(std::move(other.id_)), finished_(other.finished_) {
  other.finished_ = true;
}

// Dropping the run passes no kopan, which retires the job. A body that was interrupted must
// therefore call finish_transfer_job with a reason first if the job is to remain resumable.
TransferRun::~TransferRun() {
  if (!finished_) finish_transfer_job(*this, std::nullopt, 0);
}

TransferRun begin_transfer_job(const app::App* app, const std::string& komut,
                               const nlohmann::json& args, const std::string& hedef) {
  // A copy, since the volume checks below run without the lock. It ends up set only if the
  // matching job must give way to a fresh one.
  std::optional<TransferJob> replace;
  if (auto registry = transfer_registry().lock()) {
    if (const TransferJob* job = same_job(**registry, komut, args))
      replace = snapshot_transfer_job(*job);
  }
  // A volume that does not answer now is no other volume, as a missing one is
  // not. The job is registered: its stop ends the looks at once.
  const auto stopped = [] {
    return transfer_stop_flag().load(std::memory_order_acquire) ||
           app::quit_confirmed().load(std::memory_order_acquire);
  };
  // One volume that is neither the same nor silent is enough to replace the job. A job with no
  // recorded volumes passes and is taken over.
  if (replace && std::ranges::all_of(replace->volumes, [&](const Birim& b) {
        const IdentityCheck check = check_volume_identity(b, stopped);
        return check == IdentityCheck::Same || check == IdentityCheck::NotAnswering;
      })) {
    replace.reset();
  }
  // Stays empty if the registry cannot be locked; the transfer then runs without a registered job.
  std::string id;
  if (auto registry = transfer_registry().lock()) {
    TransferRegistry& reg = **registry;
    if (replace) {
      // Found again by id, because the registry was open to others during the checks. It is
      // retired only if it is still waiting and its volumes are the ones that were checked.
      const TransferJob* old = reg.find(replace->id);
      if (old &&
          (old->onay_bekliyor || old->hal == TransferState::Bekliyor ||
           old->hal == TransferState::Sirada) &&
          same_volume_list(old->volumes, replace->volumes)) {
        retire_transfer_job(reg, replace->id);
      }
    }
    if (TransferJob* job = same_job(reg, komut, args)) {
      job->hal = TransferState::Calisiyor;
      job->kopan.reset();
      job->engel.reset();
      job->onay_bekliyor = false;
      job->resume_started = false;
      // The earlier biten is written again, so taking a job over does not lose its progress.
      append_journal_line(reg.journal_folder, job->id,
                          satir::Hal{TransferState::Calisiyor, std::nullopt, job->biten});
      id = job->id;
    } else {
      const std::int64_t start = now_seconds();
      id = next_job_id(reg, start);
      append_journal_line(reg.journal_folder, id, satir::Bas{komut, args, hedef, start, false});
      reg.jobs.push_back(new_transfer_job(id, komut, args, hedef, start));
    }
  }
  after_registry_change(app);
  return TransferRun(app, std::move(id));
}

void journal_job_volumes(std::string_view job_id, const std::vector<std::string>& paths) {
  for (const Birim& birim : volume_records_for_paths(paths)) {
    // Locked anew for each volume, so the registry is free between journal writes.
    auto registry = transfer_registry().lock();
    if (!registry) return;
    journal_job_volume(**registry, job_id, birim);
  }
}

void finish_transfer_job(TransferRun& run, const std::optional<std::string>& kopan,
                         std::uint64_t biten) {
  // Set before anything else, so the destructor does not finish the job a second time.
  run.finished_ = true;
  if (auto registry = transfer_registry().lock()) {
    TransferRegistry& reg = **registry;
    if (!kopan) {
      retire_transfer_job(reg, run.id_);
    } else if (TransferJob* job = reg.find(run.id_)) {
      job->hal = TransferState::Bekliyor;
      job->kopan = kopan;
      // Progress does not go backwards: a job at 40 that breaks off reporting 25 stays at 40.
      job->biten = std::max(job->biten, biten);
      job->resume_started = false;
      append_journal_line(reg.journal_folder, job->id,
                          satir::Hal{TransferState::Bekliyor, kopan, job->biten});
    }
  }
  after_registry_change(run.app_);
}

void park_transfer_job(TransferRun& run) {
  run.finished_ = true;
  if (auto registry = transfer_registry().lock()) {
    if (TransferJob* job = (*registry)->find(run.id_)) {
      job->hal = TransferState::Bekliyor;
      // Not for this process's resume: it is on its way out.
      job->resume_started = true;
    }
  }
}

void release_transfer_job(std::optional<std::string>& id) {
  // The caller's id is emptied even if the registry cannot be locked, so a repeated call does
  // nothing.
  const std::optional<std::string> taken = std::exchange(id, std::nullopt);
  if (!taken) return;
  auto registry = transfer_registry().lock();
  if (!registry) return;
  // A job that begin_transfer_job has taken over is no longer Sirada and is left to its
  // TransferRun.
  if (const TransferJob* job = (*registry)->find(*taken); job && job->hal == TransferState::Sirada)
    retire_transfer_job(**registry, *taken);
}

}  // namespace corvak::transfer
