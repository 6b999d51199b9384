/*
 * Lets Avahi run on the EventLoop by filling an AvahiPoll table with functions that translate its
 * watches and timeouts into loop watches and timers. Avahi holds the AvahiWatch and AvahiTimeout
 * objects as opaque handles, created by the new functions and deleted by the free functions. Each
 * finds its loop through owner, taken from the table's userdata.
 */
#include "avahi_poll.h"

#include <sys/time.h>

#include <chrono>

// Avahi declares these types opaque and leaves their layout to the loop.
struct AvahiWatch {
  corvak::tools::eslik_kapi::AvahiDongusu* owner;
  corvak::tools::eslik_kapi::EventLoop::Id id;
  int fd;
  AvahiWatchEvent events;
  AvahiWatchEvent happened;
  AvahiWatchCallback callback;
  void* userdata;
};

struct AvahiTimeout {
  corvak::tools::eslik_kapi::AvahiDongusu* owner;
  corvak::tools::eslik_kapi::EventLoop::Id id;
  AvahiTimeoutCallback callback;
  void* userdata;
};

namespace corvak::tools::eslik_kapi {

namespace {

AvahiDongusu* owner_of(const AvahiPoll* api) { return static_cast<AvahiDongusu*>(api->userdata); }

// AvahiWatchEvent values are the poll(2) bits, which equal the epoll ones.
AvahiWatch* watch_new(const AvahiPoll* api, int fd, AvahiWatchEvent events,
                      AvahiWatchCallback callback, void* userdata) {
  auto* w = new AvahiWatch{owner_of(api), 0,       fd, events, static_cast<AvahiWatchEvent>(0),
                           callback,      userdata};
  // The callback holds the raw handle, which stays valid because watch_free removes the loop watch
  // before deleting it.
  w->id = w->owner->loop().add_watch(fd, static_cast<std::uint32_t>(events),
                                     [w](std::uint32_t revents) {
                                       w->happened = static_cast<AvahiWatchEvent>(revents);
                                       w->callback(w, w->fd, w->happened, w->userdata);
                                     });
  return w;
}

void watch_update(AvahiWatch* w, AvahiWatchEvent events) {
  w->events = events;
  w->owner->loop().update_watch(w->id, static_cast<std::uint32_t>(events));
}

// Returns the events last delivered, not the ones asked for.
AvahiWatchEvent watch_get_events(AvahiWatch* w) { return w->happened; }

// The loop copies a watch's callback before calling it, so freeing the
// watch from inside its own callback is safe.
void watch_free(AvahiWatch* w) {
  w->owner->loop().remove_watch(w->id);
  delete w;
}

// Avahi gives absolute wall-clock times; the loop counts delays.
std::chrono::milliseconds delay_until(const struct timeval* tv) {
  struct timeval now;
  gettimeofday(&now, nullptr);
  // At 10.9 s with a target of 12.1 s this gives 2 * 1000 + (100000 - 900000) / 1000 = 1200 ms. A
  // time already past becomes 0, so the timer is due at once.
  long long ms =
      (static_cast<long long>(tv->tv_sec) - now.tv_sec) * 1000 + (tv->tv_usec - now.tv_usec) / 1000;
  return std::chrono::milliseconds(ms > 0 ? ms : 0);
}

// Replaces any pending timer, so a timeout has at most one. A null time leaves it disarmed but
// still usable by a later update.
void arm(AvahiTimeout* t, const struct timeval* tv) {
  EventLoop& loop = t->owner->loop();
  if (t->id != 0) loop.cancel_timer(t->id);
  t->id = 0;
  if (tv == nullptr) return;
  t->id = loop.add_timer(delay_until(tv), [t] {
    // Cleared before the call because the loop timer is already spent and the callback may re-arm
    // or free t; nothing touches t afterwards.
    t->id = 0;
    t->callback(t, t->userdata);
  });
}

AvahiTimeout* timeout_new(const AvahiPoll* api, const struct timeval* tv,
                          AvahiTimeoutCallback callback, void* userdata) {
  auto* t = new AvahiTimeout{owner_of(api), 0, callback, userdata};
  arm(t, tv);
  return t;
}

void timeout_update(AvahiTimeout* t, const struct timeval* tv) { arm(t, tv); }

void timeout_free(AvahiTimeout* t) {
  if (t->id != 0) t->owner->loop().cancel_timer(t->id);
  delete t;
}

}  // namespace

// The table points back to this object, so it must stay at one address for as long as Avahi uses
// the table.
AvahiDongusu::AvahiDongusu(EventLoop& loop) : loop_(loop) {
  api_.userdata = this;
  api_.watch_new = watch_new;
  api_.watch_update = watch_update;
  api_.watch_get_events = watch_get_events;
  api_.watch_free = watch_free;
  api_.timeout_new = timeout_new;
  api_.timeout_update = timeout_update;
  api_.timeout_free = timeout_free;
}

AvahiDongusu::~AvahiDongusu() = default;

}  // namespace corvak::tools::eslik_kapi
