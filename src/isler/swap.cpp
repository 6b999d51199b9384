/*
 * Keeps the one installed set of catalogue workers and brackets whole-catalogue operations with
 * it. stop_catalogue_writers raises the stop requests and waits for running passes; after a true
 * answer the caller has the catalogue to itself until it calls release_catalogue_writers.
 * refresh_after_catalogue_swap moves the generation number and drops what memory still holds of
 * the old catalogue, but it does not lower the stop requests.
 */
#include "isler/swap.h"

#include <mutex>
#include <thread>

#include "db/catalogue_open.h"
#include "makine/worker_gate.h"
#include "runtime/log.h"
#include "transfer/cleanup.h"
#include "transfer/registry.h"

namespace corvak::isler {
namespace {
// Guards the pointer below, not the calls made on the workers it points to.
std::mutex g_workers_mutex;
std::shared_ptr<CatalogueWorkers> g_workers;
}  // namespace

void set_catalogue_workers(std::shared_ptr<CatalogueWorkers> workers) {
  std::lock_guard lock(g_workers_mutex);
  g_workers = std::move(workers);
}

// The lock ends with the return, so the reference is good only as long as something still owns
// that set; installing another one must not overlap with its use. Before any set is installed,
// callers get `none`, whose base methods stand in and spare them a null test.
CatalogueWorkers& catalogue_workers() {
  static CatalogueWorkers none;
  std::lock_guard lock(g_workers_mutex);
  return g_workers ? *g_workers : none;
}

// The requests are lowered before the wake-up, so a worker that wakes at once does not find the
// old stop still standing and go back to waiting.
void release_catalogue_writers(app::AppState& state) {
  state.stop_passes.store(false, std::memory_order_release);
  state.stopping.store(false, std::memory_order_release);
  makine::set_catalogue_reset_running(false);
  catalogue_workers().wake_analysis_workers();
}

// On success all three requests stay raised, and the caller owes a release_catalogue_writers at
// the end of its work. On a timeout they are lowered here, so the caller must not go on with the
// operation.
bool stop_catalogue_writers(app::AppState& state, std::chrono::milliseconds limit) {
  state.stop_passes.store(true, std::memory_order_release);
  state.stopping.store(true, std::memory_order_release);
  makine::set_catalogue_reset_running(true);
  catalogue_workers().stop_catalogue_work(state);
  // The clock starts after stop_catalogue_work returns, so the time spent there is not charged to
  // the limit.
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    // The limit is tested before the counter, so a limit of zero gives false even when no pass is
    // running. With the default 4 s and 20 ms naps there are at most about 200 looks.
    if (std::chrono::steady_clock::now() - start >= limit) break;
    if (state.catalogue_passes_running.load(std::memory_order_acquire) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  write_log_line(
      kLogWarning,
      "kataloga yazan iş dört saniyede durmadı — sıfırlama yapılmadı, kullanıcıya bildirildi");
  release_catalogue_writers(state);
  return false;
}

// The generation moves whether or not the connection can be locked; only the path repairs and the
// window theme need the connection and are skipped without it.
void refresh_after_catalogue_swap(app::App& app, app::AppState& state,
                                  std::optional<Guarded<db::Connection>::Guard> held) {
  auto& workers = catalogue_workers();
  std::uint64_t generation = 0;
  if (!held) {
    auto taken = state.catalogue.lock();
    if (taken) held.emplace(std::move(*taken));
  }
  if (!held) {
    generation = state.catalogue_generation.fetch_add(1, std::memory_order_acq_rel) + 1;
  } else {
    // fetch_add gives the old value, so 1 is added to get the generation now in force: 6 in the
    // counter becomes 7 in both. With the lock held, nobody else can use the connection between
    // the move and the repairs.
    generation = state.catalogue_generation.fetch_add(1, std::memory_order_acq_rel) + 1;
    db::Connection& db = **held;
    const std::int64_t previews = workers.repair_derived_paths(db);
    const std::int64_t proxies = db::clear_missing_proxy_paths(db);
    if (previews + proxies > 0) {
      write_log_line(kLogInfo, std::to_string(previews) + " önizleme ve " +
                                   std::to_string(proxies) +
                                   " kopya yolu diskte yok, yeniden üretilecek");
    }
    workers.apply_saved_window_theme(db);
    // Has to come before the rest: the catalogue is locked again further down, and the steps
    // between take the transfer registry without holding the connection.
    held.reset();
  }
  write_log_line(kLogInfo, "katalog değişti (Katalog), nesil " + std::to_string(generation) +
                               " — önceki neslin sonuçları yazılmayacak");
  workers.reset_machine_for_new_catalogue();
  workers.reset_analysis_lists_for_new_catalogue();
  std::size_t retired = 0;
  if (auto registry = transfer::transfer_registry().lock()) {
    // The ids are copied out first, so that no loop over `jobs` is running while
    // retire_transfer_job works on the same registry.
    std::vector<std::string> half_done;
    for (const auto& job : (*registry)->jobs) {
      if (job.is_half_done()) half_done.push_back(job.id);
    }
    for (const auto& id : half_done) transfer::retire_transfer_job(**registry, id);
    retired = half_done.size();
  }
  // Started after the block above has let go of the registry lock and the half-done jobs are
  // retired.
  transfer::start_orphan_cleanup_thread();
  if (retired > 0) {
    write_log_line(kLogInfo, "katalog değişti: " + std::to_string(retired) +
                                 " yarım aktarım kapandı (klip kimlikleri eski kataloğa aitti)");
  }
  workers.emit_half_done_transfers(app);
  if (auto again = state.catalogue.lock()) workers.refresh_mounted_volume_identities(**again);
  workers.invalidate_listing_cache();
  // Sent last, so a page that reloads on this event meets the new generation and an already
  // dropped listing cache.
  app.emit("katalog-degisti", nlohmann::json{{"nesil", generation}, {"klipleri_koru", false}});
}

}  // namespace corvak::isler
