#pragma once
// Advertising a service on the local network (DNS-SD). The gateway talks to
// this interface only: Avahi in the program, a scripted fake in tests.
// Every call and every state callback happens on the loop thread.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace corvak::tools::eslik_kapi {

struct HizmetTanimi {
  std::string ad;   // service name
  std::string tur;  // service type, e.g. "_corvak._tcp"
  std::uint16_t port = 0;
  std::vector<std::uint8_t> txt;  // DNS-SD TXT record bytes, maybe empty
};

struct IlanOlayi {
  enum class Tur { Hazir, Bekliyor, Dustu, AdDegisti };
  Tur tur;
  std::string metin;      // error text (Bekliyor, Dustu) or the new name (AdDegisti)
  bool izin_yok = false;  // the system refused this program the right to publish
};

// Destroying it withdraws the service.
class Ilan {
 public:
  virtual ~Ilan() = default;
};

class Ilanci {
 public:
  using Dinleyici = std::function<void(const IlanOlayi&)>;
  virtual ~Ilanci() = default;
  // The callback may run during the call and for every later state change
  // until the Ilan is destroyed.
  virtual std::expected<std::unique_ptr<Ilan>, std::string> yayinla(HizmetTanimi hizmet,
                                                                    Dinleyici dinleyici) = 0;
};

}  // namespace corvak::tools::eslik_kapi
