#pragma once
// The one object that keeps the connected devices, their sessions, their
// catalogues, running downloads and pending thumbnails, and turns commands
// from the application into events. It lives on the main loop: every method
// here runs there.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "device_layer.h"
#include "loop.h"

namespace corvak::tools::telefon {

using Sender = std::function<void(const nlohmann::json&)>;

struct PendingThumbnail {
  std::string id, klasor, ad, hedef;
};

class Telefon final : public DeviceEvents {
 public:
  Telefon(Loop& loop, Sender gonder);

  // One input line. Lines that are not a known command are ignored.
  void komut(const std::string& line);

  static std::string kimlik(const DeviceInfo& info);
  static bool appleMi(const DeviceInfo& info) { return info.vendor_id == kAppleVendorId; }

  // DeviceEvents
  void device_added(const DeviceRef& device) override;
  void device_removed(const DeviceRef& device) override;
  void session_opened(const DeviceRef& device, const std::optional<std::string>& error) override;
  void catalogue_ready(const DeviceRef& device) override;
  void access_restricted(const DeviceRef& device) override;
  void access_unrestricted(const DeviceRef& device) override;
  void items_changed(const DeviceRef& device) override;
  void ptp_event(const DeviceRef& device, const std::vector<std::uint8_t>& container) override;
  void thumbnail_received(const DeviceRef& device, const MediaItem& item,
                          const std::optional<Image>& image) override;

 private:
  // sessions
  void cihazOlayi(const DeviceRef& device);
  void cikarildi(const DeviceRef& device);
  void oturumuTazele(const DeviceRef& device);
  void oturumuYinele(const std::string& id);
  void oturumuYineleAdimi(const std::string& id);
  void not_(const std::string& m);
  void notBirKez(const std::string& id, const std::string& m);
  bool indirmeSakin() const;  // no download runs and the last one is over 10 s ago

  // catalogue
  void katalogOlayi(const DeviceRef& device);
  void katalogTazele(const DeviceRef& device);
  void bosKatalogAdimi(const std::string& id, long nesil);
  void androidKatalogunuTazele(const DeviceRef& device);
  // An iPhone sends no change notices: while it is ready its list is read
  // again every few seconds, so new shots appear.
  void listeyiYinele(const std::string& id);
  void listeyiYineleAdimi(const std::string& id);

  // downloads and thumbnails
  void indir(const nlohmann::json& command);
  void iptal(const nlohmann::json& command);
  void kare(const nlohmann::json& command);
  void yokla(long is, std::uint64_t toplam);
  void indirmeBitti(long is, const std::string& hedef_klasor, const std::string& gecici_ad,
                    std::optional<double> tarih, std::uint64_t beklenen,
                    const DownloadResult& result);
  void kareYaz(const std::optional<Image>& image, const MediaItem& item,
               const PendingThumbnail& request);
  void hata(const std::string& mesaj, long is);
  DeviceRef cihaz(const std::string& id) const;
  bool kept(const DeviceRef& device) const;

  Loop& loop;
  Sender gonder;

  std::map<std::string, DeviceRef> cihazlar;
  std::map<std::string, bool> kilitli;
  std::set<std::string> hazir;
  std::map<std::string, std::map<std::string, MediaItem>> dosyalar;
  std::map<long, std::shared_ptr<DownloadJob>> surenler;
  std::set<std::string> katalogBekleyen;
  std::map<std::string, std::set<std::string>> yazilanNot;
  std::optional<TimePoint> sonIndirme;  // none: the distant past
  std::map<std::string, PendingThumbnail> bekleyenKare;
  std::set<std::string> yineleyen;
  std::map<std::string, TimePoint> sonOturumIstegi;
  std::set<std::string> bosAndroid;
  std::map<std::string, long> bosNesil;
  std::set<std::string> yenidenListeleyen;
};

}  // namespace corvak::tools::telefon
