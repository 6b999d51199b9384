#pragma once
// Heavy slots: how many heavy helper runs may work at once (1, 2 or 3 by the
// installed memory). Every heavy run takes a ticket first and gives it back
// exactly once when it ends:
//
//   auto ticket = acquire_heavy_slot(HeavyKind::Gorsel, [] { return thread_stop_check(); });
//   if (!ticket) return;            // asked to stop while waiting
//   HeavyTicket held(*ticket);      // released on every way out
//
// Work the user waits for marks its thread (`heavy_request_mark`, set for a
// scope by ForegroundScope) and may take one slot beyond the capacity while
// no other marked work holds one.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvak::makine {

enum class HeavyKind : std::uint8_t { Konusma = 0, Gorsel = 1, Metin = 2, Yazi = 3, Kopya = 4 };
std::string_view heavy_kind_key(HeavyKind kind);   // "konusma", "gorsel", ...
std::string_view heavy_kind_name(HeavyKind kind);  // "konuşma çözümü", ...
inline bool is_engine_kind(HeavyKind k) {
  return k == HeavyKind::Gorsel || k == HeavyKind::Metin || k == HeavyKind::Yazi;
}

// 3 above 20e9 bytes, 2 above 10e9, else 1 (also for an unknown 0).
std::uint64_t heavy_slot_capacity(std::uint64_t memory_bytes);
// The installed memory from sysinfo(2); 0 when it cannot be read.
std::uint64_t installed_memory_bytes();

using StopTest = std::function<bool()>;
// Closes one idle engine of the kind when idle at least `limit_s` seconds.
using EngineCloser = std::function<bool(HeavyKind kind, std::uint64_t limit_s)>;

struct HeavySlotsView {
  std::uint64_t kapasite = 0;
  std::vector<std::string> calisan, bekleyen;
};

class HeavySlotTable {
 public:
  explicit HeavySlotTable(std::uint64_t capacity) : capacity_(capacity) {}
  // A ticket, or none when the stop test said stop. 0 when the table is broken.
  std::optional<std::uint64_t> acquire(HeavyKind kind, const StopTest& stop);
  void release(std::uint64_t ticket);
  HeavySlotsView view();
  // Every waiter runs its stop test now (a dropped search gives up).
  void wake_waiters();
  std::uint64_t capacity() const { return capacity_; }
  // Engines asked to make room; the process table uses close_idle_engine_of_kind.
  void set_engine_closer(EngineCloser closer) { closer_ = std::move(closer); }
  // How long a waiter sleeps between checks (2 s; tests shorten it).
  void set_wait_step(std::chrono::milliseconds step) { wait_step_ = step; }

 private:
  struct Holder {
    std::uint64_t ticket;
    HeavyKind kind;
    bool foreground;
  };
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Holder> holders_;
  std::vector<HeavyKind> waiting_;
  const std::uint64_t capacity_;
  std::uint64_t ticket_counter_ = 0;
  EngineCloser closer_;
  std::chrono::milliseconds wait_step_{2000};
};

// The process-wide table, made on first use from the installed memory (logged).
HeavySlotTable& heavy_slots();
std::optional<std::uint64_t> acquire_heavy_slot(HeavyKind kind, const StopTest& stop);
void release_heavy_slot(std::uint64_t ticket);
void wake_heavy_slot_waiters();

// Gives a ticket back when dropped.
class HeavyTicket {
 public:
  explicit HeavyTicket(std::uint64_t ticket = 0) : ticket_(ticket) {}
  HeavyTicket(HeavyTicket&& o) noexcept : ticket_(std::exchange(o.ticket_, 0)) {}
  HeavyTicket& operator=(HeavyTicket&& o) noexcept {
    if (this != &o) {
      reset();
      ticket_ = std::exchange(o.ticket_, 0);
    }
    return *this;
  }
  ~HeavyTicket() { reset(); }
  void reset() {
    if (ticket_) release_heavy_slot(std::exchange(ticket_, 0));
  }
  std::uint64_t get() const { return ticket_; }

 private:
  std::uint64_t ticket_;
};

// Sets the current thread's heavy-request mark for its lifetime and puts the
// previous value back at its end, so scopes nest.
class ForegroundScope {
 public:
  ForegroundScope();
  ~ForegroundScope();
  ForegroundScope(const ForegroundScope&) = delete;
  ForegroundScope& operator=(const ForegroundScope&) = delete;

 private:
  bool previous_;
};
// The calling thread's mark, false by default; acquire reads it once, at its start.
bool heavy_request_mark();

}  // namespace corvak::makine
