#pragma once
// A value behind a mutex that remembers when a holder failed inside: a guard
// released while an exception unwinds poisons it, and every later lock()
// reports "poisoned lock: another task failed inside" instead of handing out
// a value that may be half-changed.
#include <exception>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "runtime/volume_call_guard.h"

namespace corvak::db {
class Connection;
}  // namespace corvak::db

namespace corvak {
inline namespace runtime {

// A lock whose holder makes no call that can wait on a volume: every command
// needing it would wait behind a card that hangs. Names the lock for the
// report of the test builds; none for other locks.
template <typename T>
inline constexpr const char* kHolderMakesNoVolumeCalls = nullptr;
template <>
inline constexpr const char* kHolderMakesNoVolumeCalls<db::Connection> = "the catalogue lock";

inline constexpr const char* kPoisonedLock = "poisoned lock: another task failed inside";

template <typename T>
class Guarded {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          exceptions_(other.exceptions_),
          marked_(std::exchange(other.marked_, false)) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (owner_ && lock_.owns_lock() && std::uncaught_exceptions() > exceptions_)
        owner_->poisoned_ = true;
      if (marked_) volume_calls_lock_released();
    }
    T& operator*() { return owner_->value_; }
    T* operator->() { return &owner_->value_; }

   private:
    friend class Guarded;
    explicit Guard(Guarded* owner)
        : owner_(owner), lock_(owner->mutex_), exceptions_(std::uncaught_exceptions()) {
      mark();
    }
    Guard(Guarded* owner, std::try_to_lock_t)
        : owner_(owner),
          lock_(owner->mutex_, std::try_to_lock),
          exceptions_(std::uncaught_exceptions()) {
      mark();
    }
    void mark() {
      if constexpr (kHolderMakesNoVolumeCalls<T> != nullptr) {
        if (lock_.owns_lock()) {
          volume_calls_lock_taken(kHolderMakesNoVolumeCalls<T>);
          marked_ = true;
        }
      }
    }
    Guarded* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
    bool marked_ = false;
  };

  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}

  std::expected<Guard, std::string> lock() {
    Guard guard(this);
    if (poisoned_) return std::unexpected(std::string(kPoisonedLock));
    return guard;
  }
  // Without waiting, for code that may run after a failure (the exit, the
  // panic hook): nothing when another holder has it or it is poisoned.
  std::optional<Guard> try_lock() {
    Guard guard(this, std::try_to_lock);
    if (!guard.lock_.owns_lock() || poisoned_) return std::nullopt;
    return guard;
  }
  bool poisoned() {
    std::lock_guard l(mutex_);
    return poisoned_;
  }
  // For tests and the rare caller that must mark a failure it caught itself.
  void poison() {
    std::lock_guard l(mutex_);
    poisoned_ = true;
  }

 private:
  std::mutex mutex_;
  T value_{};
  bool poisoned_ = false;
};

}  // namespace runtime
}  // namespace corvak
