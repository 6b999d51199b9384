#pragma once
// Which items of a device's media list are listed as videos, and what the
// catalogue event and its summary note say.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "device_layer.h"

namespace corvak::tools::telefon {

inline const std::set<std::string> VIDEO_UZANTILARI{"mov", "mp4", "m4v",  "3gp",  "3g2", "mkv",
                                                    "avi", "mts", "m2ts", "webm", "insv"};
inline const std::set<std::string> FOTO_UZANTILARI{"heic", "heif", "jpg", "jpeg", "png", "dng"};
inline constexpr double CANLI_FOTO_EN_UZUN = 4.0;
inline constexpr std::uint64_t PTP_BOYUT_TAVANI = 4294967295ULL;

bool videoMu(const MediaItem& item);
bool fotoMu(const MediaItem& item);
bool gizliMi(const MediaItem& item);
std::string adKoku(const std::string& name);
std::string klasorAdi(const MediaItem& item);
std::string anahtar(const std::string& klasor, const std::string& ad);
bool canliFotoParcasi(const MediaItem& item, const std::set<std::string>& photo_keys);

struct KatalogSonucu {
  std::map<std::string, MediaItem> tablo;  // anahtar -> item, the files that can be requested
  nlohmann::json dosyalar;                 // entry objects in device order
  std::size_t videolar = 0;
  std::string not_metni;
};

KatalogSonucu katalogKur(const std::vector<MediaItem>& all, bool apple);

}  // namespace corvak::tools::telefon
