#pragma once
// An unbounded many-senders, one-receiver queue: the request channels of the
// long-lived workers. Senders never block; a send after the receiver is gone
// is refused so the sender learns the worker has ended.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace corvak::app {

template <typename T>
class Channel {
  struct Shared {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> items;
    bool receiver_alive = true;
    int senders = 0;
    // The front item, taken; the caller holds the lock.
    std::optional<T> take_front() {
      if (items.empty()) return std::nullopt;
      T item = std::move(items.front());
      items.pop_front();
      return item;
    }
  };

 public:
  class Sender {
   public:
    explicit Sender(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {
      std::lock_guard l(shared_->mutex);
      ++shared_->senders;
    }
    Sender(const Sender& other) : Sender(other.shared_) {}
    // A moved-from sender holds nothing, so it no longer keeps the channel open.
    Sender(Sender&& other) noexcept : shared_(std::move(other.shared_)) {}
    Sender& operator=(const Sender&) = delete;
    ~Sender() {
      if (!shared_) return;
      std::lock_guard l(shared_->mutex);
      --shared_->senders;
      shared_->ready.notify_all();
    }
    // false when the receiver has been dropped.
    bool send(T item) {
      if (!shared_) return false;
      std::lock_guard l(shared_->mutex);
      if (!shared_->receiver_alive) return false;
      shared_->items.push_back(std::move(item));
      shared_->ready.notify_one();
      return true;
    }

   private:
    std::shared_ptr<Shared> shared_;
  };

  class Receiver {
   public:
    explicit Receiver(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    Receiver(Receiver&&) = default;
    ~Receiver() {
      if (!shared_) return;
      std::lock_guard l(shared_->mutex);
      shared_->receiver_alive = false;
    }
    // Waits for the next item; nothing once every sender is gone and the queue is empty.
    std::optional<T> recv() {
      std::unique_lock l(shared_->mutex);
      shared_->ready.wait(l, [&] { return !shared_->items.empty() || shared_->senders == 0; });
      return shared_->take_front();
    }
    // Waits for the next item until the deadline; `closed` tells a closed,
    // emptied channel apart from a wait that ran out.
    std::optional<T> recv_until(std::chrono::steady_clock::time_point deadline, bool& closed) {
      std::unique_lock l(shared_->mutex);
      shared_->ready.wait_until(l, deadline,
                                [&] { return !shared_->items.empty() || shared_->senders == 0; });
      closed = shared_->items.empty() && shared_->senders == 0;
      return shared_->take_front();
    }
    std::optional<T> try_recv() {
      std::lock_guard l(shared_->mutex);
      return shared_->take_front();
    }

   private:
    std::shared_ptr<Shared> shared_;
  };

  static std::pair<Sender, Receiver> make() {
    auto shared = std::make_shared<Shared>();
    return {Sender(shared), Receiver(shared)};
  }
};

}  // namespace corvak::app
