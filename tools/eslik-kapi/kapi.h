#pragma once
// The gateway object: the line-protocol commands, the two listeners and the
// live relay lines. Lives on the loop thread; nothing here takes a lock.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "dinleyici.h"
#include "event_loop.h"
#include "hat.h"
#include "ilanci.h"
#include "protocol.h"
#include "tls.h"

namespace corvak::tools::eslik_kapi {

class Kapi {
 public:
  static constexpr std::size_t kEnFazlaHat = 128;
  // Lines whose phone has not proven a key: every pairing line, and a TLS
  // line until its handshake ends. A device on the local network can fill
  // these, never the rest of the pool, so paired phones always get in.
  static constexpr std::size_t kEnFazlaDogrulanmamis = 32;
  // Unproven lines one peer address may hold: one device alone cannot even
  // fill the unproven part, and a phone opens one or two at a time.
  static constexpr std::size_t kAdresBasinaDogrulanmamis = 8;
  struct Baglam {
    EventLoop& loop;
    OlayYazici& yazici;
    Ilanci& ilanci;
    std::function<void()> cik;  // "cik": end the process at once
    HatSureleri sureler{};
    // Relay lines beyond this are refused, so a flood of connections cannot
    // exhaust descriptors or memory (up to 512 KiB of buffers a line). A few
    // phones with a handful of connections each stay far below it.
    std::size_t en_fazla_hat = kEnFazlaHat;
    // When the unproven lines are full, the oldest of them makes room for a
    // new connection; a proven line is never pushed out.
    std::size_t en_fazla_dogrulanmamis = kEnFazlaDogrulanmamis;
    std::size_t adres_basina_dogrulanmamis = kAdresBasinaDogrulanmamis;
  };

  explicit Kapi(Baglam baglam);
  ~Kapi();
  Kapi(const Kapi&) = delete;
  Kapi& operator=(const Kapi&) = delete;

  void isle(const std::string& komut, const nlohmann::json& nesne);

  std::size_t hat_sayisi() const { return hatlar_.size(); }

 private:
  void basla(const nlohmann::json& nesne);
  void anahtarlar(const nlohmann::json& nesne);
  void gonder(const nlohmann::json& olay) { b_.yazici.gonder(olay); }
  void not_(const std::string& m) { gonder({{"olay", "not"}, {"m", m}}); }
  std::unique_ptr<Dinleyici> dinleyici(const std::string& tur, std::uint16_t icPort,
                                       const std::string& etiket,
                                       std::shared_ptr<const TlsSunucu> tls);
  void sifreliyiKur();
  void aktar(int fd, const Dinleyici::Ayar& ayar);
  bool yer_ac(const std::string& adres);

  struct HatKaydi {
    std::unique_ptr<Hat> hat;
    std::string adres;  // the peer's address, port left out
    bool dogrulandi = false;
  };

  Baglam b_;
  std::uint16_t icAna_ = 0;
  std::uint16_t icTanisma_ = 0;
  std::string mac_;
  std::string ad_ = "Corvak";
  std::unique_ptr<Dinleyici> tanisma_;
  std::unique_ptr<Dinleyici> sifreli_;
  std::vector<TelefonAnahtari> telefonlar_;
  std::uint64_t sonraki_hat_ = 1;
  std::map<std::uint64_t, HatKaydi> hatlar_;  // ids grow: oldest first
  // Posted work holds the gateway only weakly.
  std::shared_ptr<Kapi*> kendi_ = std::make_shared<Kapi*>(this);
};

}  // namespace corvak::tools::eslik_kapi
