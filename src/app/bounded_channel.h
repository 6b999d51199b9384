#pragma once
// A one-sender, one-receiver queue that holds at most `capacity` items: a send
// waits while it is full, so a producer never runs further ahead of its
// consumer than that. Either side learns when the other has gone.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace corvak::app {

template <typename T>
class BoundedChannel {
  struct Shared {
    explicit Shared(std::size_t c) : capacity(c) {}
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<T> items;
    const std::size_t capacity;
    bool receiver_alive = true;
    bool sender_alive = true;
    // The front item, taken, and the sender told there is room; the caller
    // holds the lock.
    std::optional<T> take_front() {
      if (items.empty()) return std::nullopt;
      T item = std::move(items.front());
      items.pop_front();
      changed.notify_all();
      return item;
    }
  };

 public:
  class Sender {
   public:
    explicit Sender(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    Sender(Sender&& other) noexcept = default;
    Sender& operator=(Sender&& other) noexcept {
      close();
      shared_ = std::move(other.shared_);
      return *this;
    }
    ~Sender() { close(); }
    // Waits for room; false when the receiver has gone (before or while waiting).
    bool send(T item) {
      if (!shared_) return false;
      std::unique_lock l(shared_->mutex);
      shared_->changed.wait(
          l, [&] { return !shared_->receiver_alive || shared_->items.size() < shared_->capacity; });
      if (!shared_->receiver_alive) return false;
      shared_->items.push_back(std::move(item));
      shared_->changed.notify_all();
      return true;
    }
    // Never waits: false when the queue is full or the receiver has gone,
    // and the item is dropped.
    bool try_send(T item) {
      if (!shared_) return false;
      std::lock_guard l(shared_->mutex);
      if (!shared_->receiver_alive || shared_->items.size() >= shared_->capacity) return false;
      shared_->items.push_back(std::move(item));
      shared_->changed.notify_all();
      return true;
    }
    void close() {
      if (!shared_) return;
      {
        std::lock_guard l(shared_->mutex);
        shared_->sender_alive = false;
      }
      shared_->changed.notify_all();
      shared_.reset();
    }

   private:
    std::shared_ptr<Shared> shared_;
  };

  class Receiver {
   public:
    explicit Receiver(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    Receiver(Receiver&& other) noexcept = default;
    ~Receiver() {
      if (!shared_) return;
      {
        std::lock_guard l(shared_->mutex);
        shared_->receiver_alive = false;
      }
      shared_->changed.notify_all();
    }
    // The next item; none once the sender has gone and the queue is empty.
    std::optional<T> recv() {
      std::unique_lock l(shared_->mutex);
      shared_->changed.wait(l, [&] { return !shared_->items.empty() || !shared_->sender_alive; });
      return shared_->take_front();
    }
    // The next item when one is waiting, without waiting for it.
    std::optional<T> try_recv() {
      std::lock_guard l(shared_->mutex);
      return shared_->take_front();
    }
    std::size_t waiting() const {
      std::lock_guard l(shared_->mutex);
      return shared_->items.size();
    }
    // Waits up to `most` for an item; nothing when none came (see `closed`).
    std::optional<T> recv_for(std::chrono::milliseconds most) {
      std::unique_lock l(shared_->mutex);
      shared_->changed.wait_for(l, most,
                                [&] { return !shared_->items.empty() || !shared_->sender_alive; });
      return shared_->take_front();
    }
    // The sender has gone and nothing is left.
    bool closed() const {
      std::lock_guard l(shared_->mutex);
      return !shared_->sender_alive && shared_->items.empty();
    }

   private:
    std::shared_ptr<Shared> shared_;
  };

  static std::pair<Sender, Receiver> make(std::size_t capacity) {
    auto shared = std::make_shared<Shared>(capacity);
    return {Sender(shared), Receiver(shared)};
  }
};

}  // namespace corvak::app
