// Downloads and thumbnails.
#include <fcntl.h>
#include <sys/stat.h>
#include <cmath>

#include "alinan_dosya.h"
#include "jpeg.h"
#include "katalog.h"
#include "telefon.h"

namespace corvak::tools::telefon {

namespace {
constexpr Seconds kProgressInterval{0.3};
constexpr int kJpegQuality = 80;

const std::string* text_member(const nlohmann::json& command, const char* name) {
  auto found = command.find(name);
  if (found == command.end() || !found->is_string()) return nullptr;
  return &found->get_ref<const std::string&>();
}

long job_number(const nlohmann::json& command) {
  auto found = command.find("is");
  if (found == command.end() || !found->is_number_integer()) return 0;
  return found->get<long>();
}

std::string thumbnail_key(const std::string& id, const MediaItem& item) {
  return id + '\x1f' + item.handle;
}

// Linux keeps no settable creation time: the device's date becomes the
// modification time, which is what file managers and scanners read.
void stamp(const std::string& path, double date) {
  timespec times[2];
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(std::floor(date));
  times[1].tv_nsec = static_cast<long>((date - std::floor(date)) * 1e9);
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}
}  // namespace

void Telefon::hata(const std::string& mesaj, long is) {
  gonder({{"olay", "hata"}, {"is", is}, {"mesaj", mesaj}});
}

void Telefon::indir(const nlohmann::json& command) {
  long is = job_number(command);
  auto* id = text_member(command, "id");
  auto* klasor = text_member(command, "klasor");
  auto* ad = text_member(command, "ad");
  auto* hedef_klasor = text_member(command, "hedef_klasor");
  auto* gecici_ad = text_member(command, "gecici_ad");
  if (!id || !klasor || !ad || !hedef_klasor || !gecici_ad) return hata("eksik komut", is);
  auto device = cihaz(*id);
  if (!device) return hata("cihaz yok", is);
  sonIndirme = loop.now();
  auto table = dosyalar.find(*id);
  if (table == dosyalar.end()) return hata("dosya telefonda yok", is);
  auto file = table->second.find(anahtar(*klasor, *ad));
  if (file == table->second.end()) return hata("dosya telefonda yok", is);
  const MediaItem& item = file->second;
  std::uint64_t beklenen = item.size;
  std::optional<double> tarih = item.file_date ? item.file_date : item.item_date;
  auto job = device->request_download(
      item, {*hedef_klasor, *gecici_ad},
      [this, is, folder = *hedef_klasor, name = *gecici_ad, tarih,
       beklenen](DownloadResult result) {
        loop.post([=, this] { indirmeBitti(is, folder, name, tarih, beklenen, result); });
      });
  if (!job) return hata("indirme başlatılamadı", is);
  surenler[is] = std::move(job);
  yokla(is, beklenen);
}

void Telefon::yokla(long is, std::uint64_t toplam) {
  loop.after(kProgressInterval, [this, is, toplam] {
    auto job = surenler.find(is);
    if (job == surenler.end()) return;
    double fraction = std::clamp(job->second->fraction_done(), 0.0, 1.0);
    auto bayt = static_cast<std::uint64_t>(fraction * double(toplam));
    gonder({{"olay", "ilerleme"}, {"is", is}, {"bayt", bayt}, {"toplam", toplam}});
    yokla(is, toplam);
  });
}

void Telefon::indirmeBitti(long is, const std::string& hedef_klasor, const std::string& gecici_ad,
                           std::optional<double> tarih, std::uint64_t beklenen,
                           const DownloadResult& result) {
  surenler.erase(is);
  sonIndirme = loop.now();
  if (!result) return hata(result.error(), is);
  auto yol = received_path(hedef_klasor, result->empty() ? gecici_ad : *result);
  if (tarih) stamp(yol, *tarih);
  struct stat st {};
  long long boyut = ::stat(yol.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
  gonder({{"olay", "indi"}, {"is", is}, {"yol", yol}, {"boyut", boyut}, {"beklenen", beklenen}});
}

void Telefon::iptal(const nlohmann::json& command) {
  auto found = command.find("is");
  if (found == command.end() || !found->is_number_integer()) return;
  auto job = surenler.find(found->get<long>());
  if (job != surenler.end()) job->second->cancel();
}

void Telefon::kare(const nlohmann::json& command) {
  auto* id = text_member(command, "id");
  auto* klasor = text_member(command, "klasor");
  auto* ad = text_member(command, "ad");
  auto* hedef = text_member(command, "hedef");
  if (!id || !klasor || !ad || !hedef) return;
  PendingThumbnail request{*id, *klasor, *ad, *hedef};
  auto table = dosyalar.find(*id);
  auto device = cihaz(*id);
  const MediaItem* item = nullptr;
  if (table != dosyalar.end() && device) {
    auto file = table->second.find(anahtar(*klasor, *ad));
    if (file != table->second.end()) item = &file->second;
  }
  if (!item) return kareYaz(std::nullopt, MediaItem{}, request);
  if (auto loaded = device->loaded_thumbnail(*item)) return kareYaz(loaded, *item, request);
  bekleyenKare[thumbnail_key(*id, *item)] = request;
  device->request_thumbnail(*item);
}

void Telefon::thumbnail_received(const DeviceRef& device, const MediaItem& item,
                                 const std::optional<Image>& image) {
  auto key = thumbnail_key(kimlik(device->info()), item);
  auto pending = bekleyenKare.find(key);
  if (pending == bekleyenKare.end()) return;
  auto request = pending->second;
  bekleyenKare.erase(pending);
  kareYaz(image ? image : device->loaded_thumbnail(item), item, request);
}

void Telefon::kareYaz(const std::optional<Image>& image, const MediaItem& item,
                      const PendingThumbnail& request) {
  nlohmann::json yol = nullptr;
  if (image && write_jpeg(request.hedef, *image, kJpegQuality, item.orientation))
    yol = request.hedef;
  gonder({{"olay", "kare"},
          {"id", request.id},
          {"klasor", request.klasor},
          {"ad", request.ad},
          {"yol", yol}});
}

}  // namespace corvak::tools::telefon
