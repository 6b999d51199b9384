#include "kapi.h"

#include <unistd.h>

namespace corvak::eslik_kapi {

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
  bool hepsi_nesne = it != nesne.end() && it->is_array() &&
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

std::unique_ptr<Dinleyici> Kapi::dinleyici(const std::string& tur, std::uint16_t icPort, const std::string& etiket,
                                           std::shared_ptr<const TlsSunucu> tls) {
  Dinleyici::Baglam baglam{
      b_.loop, b_.ilanci, [this](const nlohmann::json& olay) { gonder(olay); },
      [this](int fd, const Dinleyici::Ayar& ayar) { aktar(fd, ayar); }};
  Dinleyici::Ayar ayar{tur, etiket, icPort, ad_, mac_, std::move(tls)};
  auto d = Dinleyici::create(std::move(baglam), std::move(ayar));
  if (!d) {
    gonder({{"olay", "hata"}, {"m", etiket + " dinleyicisi açılamadı: " + d.error()}});
    return nullptr;
  }
  return std::move(*d);
}

void Kapi::aktar(int fd, const Dinleyici::Ayar& ayar) {
  if (ayar.icPort == 0 || hatlar_.size() >= b_.en_fazla_hat) {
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
                     }};
  auto hat = std::make_unique<Hat>(std::move(baglam), fd, ayar.tls, ayar.icPort, ayar.etiket);
  Hat* h = hat.get();
  hatlar_.emplace(id, std::move(hat));
  h->baslat();
}

}  // namespace corvak::eslik_kapi
