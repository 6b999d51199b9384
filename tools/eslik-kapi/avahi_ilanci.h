#pragma once
// Ilanci over avahi-daemon (through libavahi-client on the system D-Bus).
// One entry group per service, so each listener has its own state. With no
// daemon the services wait and are published once it appears.
#include <memory>
#include <string>
#include <vector>

#include "avahi_poll.h"
#include "ilanci.h"

typedef struct AvahiClient AvahiClient;

namespace corvak::tools::eslik_kapi {

class AvahiIlan;

class AvahiIlanci final : public Ilanci {
 public:
  explicit AvahiIlanci(EventLoop& loop);
  ~AvahiIlanci() override;

  std::expected<std::unique_ptr<Ilan>, std::string> yayinla(HizmetTanimi hizmet,
                                                            Dinleyici dinleyici) override;

 private:
  friend class AvahiIlan;
  void istemci_kur();
  void istemci_durumu(AvahiClient* client, int state);
  void cikar(AvahiIlan* ilan);

  AvahiDongusu dongu_;
  AvahiClient* client_ = nullptr;
  std::string client_hatasi_;
  std::vector<AvahiIlan*> ilanlar_;
};

}  // namespace corvak::tools::eslik_kapi
