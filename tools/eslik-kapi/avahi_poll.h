#pragma once
// Avahi's main-loop abstraction (AvahiPoll) on the gateway's own event loop,
// so that Avahi's D-Bus traffic runs on the same thread as everything else.
#include <avahi-common/watch.h>

#include "event_loop.h"

namespace corvak::tools::eslik_kapi {

class AvahiDongusu {
 public:
  explicit AvahiDongusu(EventLoop& loop);
  ~AvahiDongusu();
  AvahiDongusu(const AvahiDongusu&) = delete;
  AvahiDongusu& operator=(const AvahiDongusu&) = delete;

  const AvahiPoll* poll() const { return &api_; }
  EventLoop& loop() { return loop_; }

 private:
  EventLoop& loop_;
  AvahiPoll api_{};
};

}  // namespace corvak::tools::eslik_kapi
