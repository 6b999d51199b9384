/*
 * Rations heavy work across the process with one table of tickets behind a mutex. A request takes
 * a slot when one is free, otherwise tries to close idle engines of other kinds, otherwise joins
 * the waiting list and sleeps for one step before it starts over. Releasing a ticket or waking the
 * waiters cuts that sleep short. Logging, state announcements and engine closing happen outside
 * the table's mutex.
 */
#include "makine/heavy_slots.h"

#include <sys/sysinfo.h>

#include <algorithm>
#include <utility>

#include "makine/engines.h"
#include "makine/snapshot.h"
#include "runtime/fill.h"
#include "runtime/log.h"

namespace corvak::makine {
namespace {
thread_local bool t_heavy_request_mark = false;

// Takes out a single entry: the list holds a kind once for each waiter, so with two waiting text
// jobs the other one's entry must stay.
void remove_first_waiting(std::vector<HeavyKind>& waiting, HeavyKind kind) {
  if (auto it = std::ranges::find(waiting, kind); it != waiting.end()) waiting.erase(it);
}
}  // namespace

// The enum's number is the index, so the words follow the order of HeavyKind, and a new kind needs
// an entry here and in heavy_kind_name.
std::string_view heavy_kind_key(HeavyKind kind) {
  static constexpr std::string_view kKeys[] = {"konusma", "gorsel", "metin", "yazi", "kopya"};
  return kKeys[static_cast<std::size_t>(kind)];
}

std::string_view heavy_kind_name(HeavyKind kind) {
  static constexpr std::string_view kNames[] = {"konuşma çözümü", "görüntü motoru", "metin motoru",
                                                "yazı okuyucu", "video kopyası"};
  return kNames[static_cast<std::size_t>(kind)];
}

// Decimal limits with a strict comparison: 17'179'869'184 bytes give 2, while exactly
// 10'000'000'000 still give 1.
std::uint64_t heavy_slot_capacity(std::uint64_t memory_bytes) {
  if (memory_bytes > 20'000'000'000ULL) return 3;
  if (memory_bytes > 10'000'000'000ULL) return 2;
  return 1;
}

std::uint64_t installed_memory_bytes() {
  struct sysinfo info {};
  if (::sysinfo(&info) != 0) return 0;
  // totalram counts units of mem_unit bytes, and widening it first keeps the product in 64 bits.
  return static_cast<std::uint64_t>(info.totalram) * info.mem_unit;
}

ForegroundScope::ForegroundScope() : previous_(std::exchange(t_heavy_request_mark, true)) {}
ForegroundScope::~ForegroundScope() { t_heavy_request_mark = previous_; }
bool heavy_request_mark() { return t_heavy_request_mark; }

std::optional<std::uint64_t> HeavySlotTable::acquire(HeavyKind kind, const StopTest& stop) {
  const bool foreground = t_heavy_request_mark;
  bool queued = false;
  for (;;) {
    if (stop && stop()) {
      if (queued) {
        {
          std::lock_guard l(mutex_);
          remove_first_waiting(waiting_, kind);
        }
        write_log_line(kLogInfo,
                       fill_in("ağır yuva: {} beklerken iptal edildi", heavy_kind_name(kind)));
        emit_machine_state(false);
      }
      return std::nullopt;
    }
    std::vector<HeavyKind> closable;
    {
      std::unique_lock l(mutex_);
      const bool any_foreground =
          std::ranges::any_of(holders_, [](const Holder& h) { return h.foreground; });
      // With capacity 2 and two background holders, a marked request becomes the third. A second
      // marked request then waits, because a foreground holder exists and the count is no longer
      // equal to the capacity.
      const bool grant = holders_.size() < capacity_ ||
                         (!any_foreground && holders_.size() == capacity_ && foreground);
      if (grant) {
        const std::uint64_t ticket = ++ticket_counter_;
        holders_.push_back(Holder{ticket, kind, foreground});
        if (queued) remove_first_waiting(waiting_, kind);
        l.unlock();
        if (queued)
          write_log_line(kLogInfo, fill_in("ağır yuva: {} sırası geldi", heavy_kind_name(kind)));
        emit_machine_state(false);
        return ticket;
      }
      // Kinds are only collected here and closed after the lock is gone, because an engine that
      // ends gives its ticket back through release, which takes the same mutex.
      for (const auto& h : holders_) {
        if (is_engine_kind(h.kind) && h.kind != kind &&
            (closable.empty() || closable.back() != h.kind)) {
          closable.push_back(h.kind);
        }
      }
    }
    bool closed = false;
    for (auto k : closable) {
      const bool done = closer_ ? closer_(k, 5) : close_idle_engine_of_kind(k, 5);
      closed = closed || done;
    }
    // Room may have been made, so the grant test runs again at once, without queueing or sleeping.
    if (closed) continue;
    // Runs on the first fruitless pass only, so one wait leaves one list entry and one log line.
    if (!queued) {
      std::string names;
      {
        std::lock_guard l(mutex_);
        waiting_.push_back(kind);
        for (const auto& h : holders_) {
          if (!names.empty()) names += ", ";
          names += heavy_kind_name(h.kind);
        }
      }
      write_log_line(kLogInfo, fill_in("ağır yuva dolu: {} bekliyor ({} bitince)",
                                       heavy_kind_name(kind), names));
      emit_machine_state(true);
    }
    {
      std::unique_lock l(mutex_);
      // The bounded sleep lets the stop test be asked again even when nobody notifies.
      cv_.wait_for(l, wait_step_);
    }
    queued = true;
  }
}

void HeavySlotTable::release(std::uint64_t ticket) {
  {
    std::lock_guard l(mutex_);
    std::erase_if(holders_, [&](const Holder& h) { return h.ticket == ticket; });
  }
  // All are woken because waiters differ: a single wake-up could reach a background request that
  // may not use the slot a marked one could.
  cv_.notify_all();
  emit_machine_state(false);
}

void HeavySlotTable::wake_waiters() {
  { std::lock_guard l(mutex_); }  // a waiter between its test and its wait sees the call
  cv_.notify_all();
}

HeavySlotsView HeavySlotTable::view() {
  std::lock_guard l(mutex_);
  HeavySlotsView v;
  v.kapasite = capacity_;
  for (const auto& h : holders_) v.calisan.emplace_back(heavy_kind_key(h.kind));
  for (auto k : waiting_) v.bekleyen.emplace_back(heavy_kind_key(k));
  return v;
}

HeavySlotTable& heavy_slots() {
  static HeavySlotTable table = [] {
    const std::uint64_t memory = installed_memory_bytes();
    const std::uint64_t capacity = heavy_slot_capacity(memory);
    write_log_line(kLogInfo, fill_in("ağır yuva: {} GB bellek → aynı anda {} ağır iş",
                                     memory / 1'000'000'000ULL, capacity));
    return HeavySlotTable(capacity);
  }();
  return table;
}

std::optional<std::uint64_t> acquire_heavy_slot(HeavyKind kind, const StopTest& stop) {
  return heavy_slots().acquire(kind, stop);
}

void release_heavy_slot(std::uint64_t ticket) { heavy_slots().release(ticket); }
void wake_heavy_slot_waiters() { heavy_slots().wake_waiters(); }

}  // namespace corvak::makine
