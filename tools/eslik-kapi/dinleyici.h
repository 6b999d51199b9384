#pragma once
// One advertised TCP listener: the pairing listener (plain) or the TLS
// listener (pre-shared keys). Destroying it stops accepting and advertising;
// relay lines it accepted live on, owned by the gateway.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "event_loop.h"
#include "ilanci.h"
#include "tls.h"

namespace corvak::tools::eslik_kapi {

class Dinleyici {
 public:
  struct Ayar {
    std::string tur;     // Bonjour service type
    std::string etiket;  // "tanisma" or "tls"
    std::uint16_t icPort = 0;
    std::string ad;                        // service name
    std::string mac;                       // TXT "mac"
    std::shared_ptr<const TlsSunucu> tls;  // null: plain TCP
  };
  struct Baglam {
    EventLoop& loop;
    Ilanci& ilanci;
    std::function<void(const nlohmann::json&)> gonder;
    // An accepted, non-blocking socket, handed over with the listener's settings.
    std::function<void(int fd, const Ayar& ayar)> kabul;
  };

  static std::expected<std::unique_ptr<Dinleyici>, std::string> create(Baglam baglam, Ayar ayar);
  ~Dinleyici();
  Dinleyici(const Dinleyici&) = delete;
  Dinleyici& operator=(const Dinleyici&) = delete;

  std::uint16_t port() const { return port_; }

 private:
  Dinleyici(Baglam baglam, Ayar ayar) : b_(std::move(baglam)), ayar_(std::move(ayar)) {}
  void kabul_et();
  void ilan_durumu(const IlanOlayi& olay);

  Baglam b_;
  Ayar ayar_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  EventLoop::Id izi_ = 0;
  EventLoop::Id ara_zamani_ = 0;
  std::unique_ptr<Ilan> ilan_;
};

}  // namespace corvak::tools::eslik_kapi
