// Building and refreshing a device's video catalogue.
#include <algorithm>
#include <cctype>
#include <cstdint>

#include "katalog.h"
#include "telefon.h"

namespace corvak::tools::telefon {

namespace {
constexpr Seconds kRefreshDebounce{1.0};
constexpr Seconds kEmptyListRetry{5.0};
constexpr Seconds kPhotosOnlyRetry{30.0};
constexpr Seconds kRelistEvery{3.0};

std::string lower(std::string text) {
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

std::string uzanti(const std::string& name) {
  auto dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : lower(name.substr(dot + 1));
}
}  // namespace

bool videoMu(const MediaItem& item) {
  return item.type == MediaType::movie || VIDEO_UZANTILARI.contains(uzanti(item.name));
}

bool fotoMu(const MediaItem& item) {
  return item.type == MediaType::image || FOTO_UZANTILARI.contains(uzanti(item.name));
}

bool gizliMi(const MediaItem& item) {
  if (item.name.starts_with('.')) return true;
  return std::ranges::any_of(item.folders, [](const std::string& f) { return f.starts_with('.'); });
}

std::string adKoku(const std::string& name) {
  auto dot = name.rfind('.');
  return lower(dot == std::string::npos ? name : name.substr(0, dot));
}

std::string klasorAdi(const MediaItem& item) {
  return item.folders.empty() ? std::string() : item.folders.back();
}

std::string anahtar(const std::string& klasor, const std::string& ad) { return klasor + "/" + ad; }

bool canliFotoParcasi(const MediaItem& item, const std::set<std::string>& photo_keys) {
  return photo_keys.contains(anahtar(klasorAdi(item), adKoku(item.name))) &&
         item.duration <= CANLI_FOTO_EN_UZUN;
}

KatalogSonucu katalogKur(const std::vector<MediaItem>& all, bool apple) {
  KatalogSonucu out;
  std::vector<const MediaItem*> visible;
  for (const auto& item : all) {
    if (!gizliMi(item)) visible.push_back(&item);
  }
  std::set<std::string> photo_keys;
  for (const auto* item : visible) {
    if (fotoMu(*item)) photo_keys.insert(anahtar(klasorAdi(*item), adKoku(item->name)));
  }
  std::size_t live_halves = 0;
  out.dosyalar = nlohmann::json::array();
  for (const auto* item : visible) {
    if (!videoMu(*item) || item->name.empty()) continue;
    if (apple && canliFotoParcasi(*item, photo_keys)) {
      ++live_halves;
      continue;
    }
    auto klasor = klasorAdi(*item);
    out.tablo[anahtar(klasor, item->name)] = *item;
    double date = item->file_date.value_or(item->item_date.value_or(0.0));
    out.dosyalar.push_back({{"klasor", klasor},
                            {"ad", item->name},
                            {"boyut", item->size},
                            {"boyut_kesin", apple || item->size < PTP_BOYUT_TAVANI},
                            {"tarih", static_cast<std::int64_t>(date)},
                            {"sure", item->duration}});
  }
  out.videolar = out.dosyalar.size();

  // Folder summary over everything the device listed, in first-seen order
  // among equal counts.
  struct Count {
    std::string folder;
    std::size_t files = 0, videos = 0;
  };
  std::vector<Count> counts;
  for (const auto& item : all) {
    auto folder = klasorAdi(item);
    if (folder.empty()) folder = "?";
    auto found = std::ranges::find(counts, folder, &Count::folder);
    if (found == counts.end()) found = counts.insert(counts.end(), Count{folder});
    ++found->files;
    if (videoMu(item)) ++found->videos;
  }
  std::ranges::stable_sort(counts, std::greater{}, &Count::files);
  std::string summary;
  for (const auto& c : counts) {
    if (!summary.empty()) summary += ", ";
    summary += c.folder + " " + std::to_string(c.files) + "/" + std::to_string(c.videos);
  }
  out.not_metni = "katalog: " + std::to_string(all.size()) + " dosya, " +
                  std::to_string(out.videolar) + " video, " + std::to_string(live_halves) +
                  " Live Photo parçası, " + std::to_string(all.size() - visible.size()) +
                  " gizli dosya alınmadı · klasör dosya/video: " + summary;
  return out;
}

void Telefon::katalogOlayi(const DeviceRef& device) {
  auto info = device->info();
  auto id = kimlik(info);
  bool apple = appleMi(info);
  auto built = katalogKur(device->media_files(), apple);
  dosyalar[id] = std::move(built.tablo);
  notBirKez(id, built.not_metni);
  gonder({{"olay", "katalog"}, {"id", id}, {"dosyalar", std::move(built.dosyalar)}});
  if (apple || built.videolar > 0) {
    bosAndroid.erase(id);
  } else if (bosAndroid.insert(id).second) {
    bosKatalogAdimi(id, ++bosNesil[id]);
  }
}

void Telefon::katalogTazele(const DeviceRef& device) {
  auto id = kimlik(device->info());
  if (!hazir.contains(id) || !katalogBekleyen.insert(id).second) return;
  loop.after(kRefreshDebounce, [this, id] {
    katalogBekleyen.erase(id);
    if (auto current = cihaz(id)) katalogOlayi(current);
  });
}

void Telefon::listeyiYinele(const std::string& id) {
  if (yenidenListeleyen.insert(id).second) listeyiYineleAdimi(id);
}

void Telefon::listeyiYineleAdimi(const std::string& id) {
  loop.after(kRelistEvery, [this, id] {
    auto device = cihaz(id);
    if (!device || !hazir.contains(id)) {
      yenidenListeleyen.erase(id);
      return;
    }
    // A download has the link to itself.
    if (indirmeSakin()) device->request_relist();
    listeyiYineleAdimi(id);
  });
}

void Telefon::items_changed(const DeviceRef& device) {
  if (kept(device)) katalogTazele(device);
}

void Telefon::ptp_event(const DeviceRef& device, const std::vector<std::uint8_t>& container) {
  if (!kept(device) || container.size() < 8) return;
  unsigned code = container[6] | (unsigned(container[7]) << 8);
  if (code == 0x4002 || code == 0x4003) {
    katalogTazele(device);
  } else if (code == 0x4004 || code == 0x400C) {
    auto id = kimlik(device->info());
    if (bosAndroid.contains(id) && hazir.contains(id) && indirmeSakin())
      androidKatalogunuTazele(device);
  }
}

void Telefon::androidKatalogunuTazele(const DeviceRef& device) {
  auto id = kimlik(device->info());
  hazir.erase(id);
  oturumuTazele(device);
  oturumuYinele(id);
}

void Telefon::bosKatalogAdimi(const std::string& id, long nesil) {
  auto device = cihaz(id);
  Seconds delay = (!device || device->media_files().empty()) ? kEmptyListRetry : kPhotosOnlyRetry;
  loop.after(delay, [this, id, nesil] {
    auto found = bosNesil.find(id);
    if (found == bosNesil.end() || found->second != nesil) return;
    auto current = cihaz(id);
    if (current && bosAndroid.contains(id)) {
      if (hazir.contains(id) && indirmeSakin()) androidKatalogunuTazele(current);
      bosKatalogAdimi(id, nesil);
      return;
    }
    bosAndroid.erase(id);
  });
}

}  // namespace corvak::tools::telefon
