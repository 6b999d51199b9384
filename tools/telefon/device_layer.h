#pragma once
// What the tool needs of a phone or camera stack: devices that come and go,
// sessions, the media list, downloads and thumbnails. Three backends fill it:
// libimobiledevice (iPhone, iPad), libgphoto2 (PTP/MTP cameras and phones)
// and a scripted simulator for tests.
//
// Threads: every DeviceEvents callback is delivered on the main loop. Device
// methods are called on the main loop and must not block; their results come
// back as events (sessions, thumbnails) or through the download completion,
// which may be called on any thread.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvak::tools::telefon {

inline constexpr int kAppleVendorId = 1452;

struct DeviceInfo {
  std::string uuid;          // empty when the device has none
  std::string name;          // empty when the device has none
  std::string product_kind;  // sent as `tur`
  int vendor_id = 0;         // USB vendor id, 0 when unknown
  std::string transport;     // "USB", "MassStorage", ...
  bool camera = true;        // scanners and the like are not
};

// What the device says the item's type is, when it says anything.
enum class MediaType { unknown, movie, image, other };

struct MediaItem {
  std::string handle;                // backend's identity of the item on its device
  std::vector<std::string> folders;  // folders above the item, top first
  std::string name;
  MediaType type = MediaType::unknown;
  std::uint64_t size = 0;
  std::optional<double> file_date;  // seconds since 1970
  std::optional<double> item_date;
  double duration = 0;  // seconds; 0 for stills
  int orientation = 1;  // EXIF orientation value
};

// Decoded RGB pixels, 3 bytes a pixel, rows top first.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
};

class DownloadJob {
 public:
  virtual ~DownloadJob() = default;
  virtual double fraction_done() const = 0;  // 0..1
  virtual void cancel() = 0;                 // completion follows with an error
};

struct DownloadRequest {
  std::string folder;     // received into this folder...
  std::string file_name;  // ...under this name, replacing a file there
};

// The saved file name, or the failure's description.
using DownloadResult = std::expected<std::string, std::string>;
using DownloadDone = std::function<void(DownloadResult)>;

class Device {
 public:
  virtual ~Device() = default;
  virtual DeviceInfo info() const = 0;
  virtual void request_session() = 0;  // answered by DeviceEvents::session_opened
  virtual void request_close_session() = 0;
  virtual bool has_open_session() const = 0;
  // Camera files in the device's own order; empty until the session is open.
  virtual std::vector<MediaItem> media_files() const = 0;
  // nullptr when the request is refused; otherwise `done` is called exactly once.
  virtual std::shared_ptr<DownloadJob> request_download(const MediaItem& item,
                                                        const DownloadRequest& request,
                                                        DownloadDone done) = 0;
  virtual std::optional<Image> loaded_thumbnail(const MediaItem& item) const = 0;
  // Answered by DeviceEvents::thumbnail_received, or never.
  virtual void request_thumbnail(const MediaItem& item) = 0;
  // Reads the media list again and reports items_changed when it differs:
  // for stacks that send no change notices (an iPhone over AFC).
  virtual void request_relist() {}
};

using DeviceRef = std::shared_ptr<Device>;

class DeviceEvents {
 public:
  virtual ~DeviceEvents() = default;
  virtual void device_added(const DeviceRef& device) = 0;
  virtual void device_removed(const DeviceRef& device) = 0;
  virtual void session_opened(const DeviceRef& device, const std::optional<std::string>& error) = 0;
  virtual void catalogue_ready(const DeviceRef& device) = 0;
  virtual void access_restricted(const DeviceRef& device) = 0;
  virtual void access_unrestricted(const DeviceRef& device) = 0;
  virtual void items_changed(const DeviceRef& device) = 0;
  virtual void ptp_event(const DeviceRef& device, const std::vector<std::uint8_t>& container) = 0;
  virtual void thumbnail_received(const DeviceRef& device, const MediaItem& item,
                                  const std::optional<Image>& image) = 0;
};

class DeviceLayer {
 public:
  virtual ~DeviceLayer() = default;
  // Begins browsing; devices already attached are reported as added.
  virtual std::expected<void, std::string> start(DeviceEvents& events) = 0;
};

}  // namespace corvak::tools::telefon
