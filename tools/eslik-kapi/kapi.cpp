#include "kapi.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace corvak::tools::eslik_kapi {

Kapi::Kapi(Baglam baglam) : b_(std::move(baglam)) {}

Kapi::~Kapi() {
  tanisma_.reset();
  sifreli_.reset();
  hatlar_.clear();
}

void Kapi::isle(const std::string& komut, const nlohmann::json& nesne) {
  if (komut == "basla") {
    basla(nesne);
  } else if (komut == "anahtarlar") {
    anahtarlar(nesne);
  } else if (komut == "cik") {
    if (b_.cik) b_.cik();
  } else {
    not_("bilinmeyen komut: " + komut);
  }
}

void Kapi::basla(const nlohmann::json& nesne) {
  // Stored whether or not the command is accepted.
  icAna_ = portOku(nesne, "ic_ana");
  icTanisma_ = portOku(nesne, "ic_eslesme");
  mac_ = metinOku(nesne, "mac", "");
  ad_ = metinOku(nesne, "ad", "Corvak");
  if (icAna_ == 0 || icTanisma_ == 0 || mac_.empty()) {
    gonder({{"olay", "hata"}, {"m", "basla: iç kapılar ya da Mac kimliği eksik"}});
    return;
  }
  tanisma_.reset();
  tanisma_ = dinleyici("_corvak-tanis._tcp", icTanisma_, "tanisma", nullptr);
  sifreliyiKur();
}

void Kapi::anahtarlar(const nlohmann::json& nesne) {
  std::vector<TelefonAnahtari> kabul;
  auto it = nesne.find("telefonlar");
  bool hepsi_nesne =
      it != nesne.end() && it->is_array() &&
      std::all_of(it->begin(), it->end(), [](const nlohmann::json& e) { return e.is_object(); });
  if (hepsi_nesne) {
    for (const auto& e : *it) {
      auto id = e.find("id");
      auto psk = e.find("psk");
      if (id == e.end() || !id->is_string() || psk == e.end() || !psk->is_string()) continue;
      auto key = hexCoz(psk->get_ref<const std::string&>());
      if (!key || key->size() != 32) {
        if (key) std::fill(key->begin(), key->end(), 0);
        continue;
      }
      kabul.emplace_back(id->get<std::string>(), key->data());
      std::fill(key->begin(), key->end(), 0);
    }
  }
  telefonlar_ = std::move(kabul);
  not_("anahtar listesi: " + std::to_string(telefonlar_.size()) + " telefon");
  sifreliyiKur();
}

void Kapi::sifreliyiKur() {
  sifreli_.reset();
  if (telefonlar_.empty() || icAna_ == 0) return;
  auto tls = TlsSunucu::create(telefonlar_);
  if (!tls) {
    gonder({{"olay", "hata"}, {"m", "tls dinleyicisi açılamadı: " + tls.error()}});
    return;
  }
  sifreli_ = dinleyici("_corvak._tcp", icAna_, "tls", std::move(*tls));
}

std::unique_ptr<Dinleyici> Kapi::dinleyici(const std::string& tur, std::uint16_t icPort,
                                           const std::string& etiket,
                                           std::shared_ptr<const TlsSunucu> tls) {
  Dinleyici::Baglam baglam{b_.loop, b_.ilanci, [this](const nlohmann::json& olay) { gonder(olay); },
                           [this](int fd, const Dinleyici::Ayar& ayar) { aktar(fd, ayar); }};
  Dinleyici::Ayar ayar{tur, etiket, icPort, ad_, mac_, std::move(tls)};
  auto d = Dinleyici::create(std::move(baglam), std::move(ayar));
  if (!d) {
    gonder({{"olay", "hata"}, {"m", etiket + " dinleyicisi açılamadı: " + d.error()}});
    return nullptr;
  }
  return std::move(*d);
}

namespace {

// The peer's address without its port; an IPv4 peer on the dual-stack
// socket counts as the same address as over IPv4.
std::string karsi_adres(int fd) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return {};
  char text[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&addr)->sin_addr, text, sizeof text);
  } else if (addr.ss_family == AF_INET6) {
    const in6_addr& a = reinterpret_cast<sockaddr_in6*>(&addr)->sin6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&a))
      inet_ntop(AF_INET, &a.s6_addr[12], text, sizeof text);
    else
      inet_ntop(AF_INET6, &a, text, sizeof text);
  }
  return text;
}

}  // namespace

// Whether a new unproven line from adres may start; pushes out an unproven
// line when that is what it takes: of the address holding the most, the one
// idle longest, so a phone's one handshake outlives a device's many and a
// line moving bytes outlives one that only holds its place. Closed lines
// whose removal is still queued hold no place.
bool Kapi::yer_ac(const std::string& adres) {
  struct Adres {
    std::size_t sayi = 0;
    std::uint64_t en_eski = 0;  // the oldest line's id
    std::uint64_t en_bos = 0;   // the line idle longest
    Clock::time_point en_bos_etkinlik{};
  };
  std::size_t toplam = 0, dogrulanmamis = 0;
  std::map<std::string, Adres> adresler;
  for (auto& [id, kayit] : hatlar_) {
    if (kayit.hat->kapandi_mi()) continue;
    ++toplam;
    if (kayit.dogrulandi) continue;
    ++dogrulanmamis;
    const auto etkinlik = kayit.hat->son_etkinlik();
    auto it = adresler.try_emplace(kayit.adres, Adres{0, id, id, etkinlik}).first;
    ++it->second.sayi;
    if (etkinlik < it->second.en_bos_etkinlik) {
      it->second.en_bos = id;
      it->second.en_bos_etkinlik = etkinlik;
    }
  }
  // The machine itself is not held to it: what runs there reaches the
  // application's listeners without the gateway anyway.
  const bool kendisi = adres == "127.0.0.1" || adres == "::1";
  if (auto it = adresler.find(adres);
      !kendisi && it != adresler.end() && it->second.sayi >= b_.adres_basina_dogrulanmamis)
    return false;
  const std::size_t sinir = std::min(b_.en_fazla_dogrulanmamis, b_.en_fazla_hat);
  if (dogrulanmamis < sinir && toplam < b_.en_fazla_hat) return true;
  if (adresler.empty()) return false;  // every place is a proven phone's
  auto kurban = adresler.begin();
  for (auto it = adresler.begin(); it != adresler.end(); ++it) {
    const Adres& a = it->second;
    if (a.sayi > kurban->second.sayi ||
        (a.sayi == kurban->second.sayi && a.en_eski < kurban->second.en_eski))
      kurban = it;
  }
  // Not on the line's own stack here: it can go at once.
  hatlar_.erase(kurban->second.en_bos);
  return true;
}

void Kapi::aktar(int fd, const Dinleyici::Ayar& ayar) {
  std::string adres = karsi_adres(fd);
  if (ayar.icPort == 0 || !yer_ac(adres)) {
    close(fd);
    return;
  }
  gonder({{"olay", "baglanti"}, {"tur", ayar.etiket}});
  std::uint64_t id = sonraki_hat_++;
  std::weak_ptr<Kapi*> zayif = kendi_;
  Hat::Baglam baglam{b_.loop, b_.sureler, [this](const std::string& m) { not_(m); },
                     [this, id, zayif](Hat&) {
                       // Not erased here: the line is still on the stack.
                       b_.loop.post([zayif, id] {
                         if (auto kapi = zayif.lock()) (*kapi)->hatlar_.erase(id);
                       });
                     },
                     [this, id] {
                       auto it = hatlar_.find(id);
                       if (it != hatlar_.end()) it->second.dogrulandi = true;
                     }};
  auto hat = std::make_unique<Hat>(std::move(baglam), fd, ayar.tls, ayar.icPort, ayar.etiket);
  Hat* h = hat.get();
  hatlar_.emplace(id, HatKaydi{std::move(hat), std::move(adres), false});
  h->baslat();
}

}  // namespace corvak::tools::eslik_kapi
