// iPhones and iPads through libimobiledevice: usbmuxd reports devices by
// UDID; a lockdown session tells a locked or untrusted device from a ready
// one; the media list and downloads go over AFC under /DCIM.
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>

#include <libimobiledevice/afc.h>
#include <libimobiledevice/libimobiledevice.h>
#include <libimobiledevice/lockdown.h>
#include <plist/plist.h>
#include <sys/stat.h>

#include "alinan_dosya.h"
#include "backends.h"
#include "first_frame.h"
#include "katalog.h"
#include "mvhd.h"
#include "threaded_device.h"

namespace corvak::tools::telefon {

namespace {

// The name under which this program introduces itself to lockdown.
constexpr const char* kLabel = "corvak-telefon";
// /DCIM itself is depth 0, and folders down to depth 16 are read.
constexpr int kMaxFolderDepth = 16;

// The states a user can resolve or has caused get a text of their own; the rest keep the library's
// wording.
std::string lockdown_text(lockdownd_error_t error) {
  switch (error) {
    case LOCKDOWN_E_PASSWORD_PROTECTED:
      return "cihaz parola ile kilitli: kilidi açın";
    case LOCKDOWN_E_PAIRING_DIALOG_RESPONSE_PENDING:
      return "eşleştirme bekliyor: cihazda bu bilgisayara güvenin";
    case LOCKDOWN_E_USER_DENIED_PAIRING:
      return "eşleştirme reddedildi";
    default:
      return lockdownd_strerror(error);
  }
}

// A missing node or one that is not a string gives an empty text. The library hands out an
// allocated copy, which is freed here.
std::string plist_text(plist_t node) {
  if (!node || plist_get_node_type(node) != PLIST_STRING) return "";
  char* value = nullptr;
  plist_get_string_val(node, &value);
  std::string text = value ? value : "";
  free(value);
  return text;
}

// What lockdown tells without pairing: the name and the device class.
DeviceInfo describe(const std::string& udid) {
  // Filled with what is known beforehand; each step that fails below leaves its field empty, so a
  // locked device is still announced under its UDID.
  DeviceInfo info{udid, "", "", kAppleVendorId, "USB", true};
  idevice_t device = nullptr;
  // Looks for the device on USB only, not on the network.
  if (idevice_new_with_options(&device, udid.c_str(), IDEVICE_LOOKUP_USBMUX) != IDEVICE_E_SUCCESS)
    return info;
  lockdownd_client_t client = nullptr;
  // A client without a handshake, so no pairing is needed; open_on_worker() uses the one with a
  // handshake.
  if (lockdownd_client_new(device, &client, kLabel) == LOCKDOWN_E_SUCCESS) {
    char* name = nullptr;
    if (lockdownd_get_device_name(client, &name) == LOCKDOWN_E_SUCCESS && name) info.name = name;
    free(name);
    plist_t kind = nullptr;
    if (lockdownd_get_value(client, nullptr, "DeviceClass", &kind) == LOCKDOWN_E_SUCCESS)
      info.product_kind = plist_text(kind);
    plist_free(kind);
    // The client runs over the device connection and is freed before it.
    lockdownd_client_free(client);
  }
  idevice_free(device);
  return info;
}

}  // namespace

// One iPhone or iPad. device_ and afc_ are opened and closed together; a null afc_ means there is
// no session, and listing, download and preview check it before they use the connection.
class ImobileDevice final : public ThreadedDevice {
 public:
  // `info` is copied to the base and not moved, because udid_ is read from it afterwards.
  ImobileDevice(Loop& loop, DeviceEvents& events, DeviceInfo info)
      : ThreadedDevice(loop, events, info, "telefon-iphone"), udid_(info.uuid) {}
  ~ImobileDevice() override {
    // As long as the worker runs it may be using afc_ and device_, so it is stopped before they
    // are freed.
    stop_worker();
    close_on_worker();
  }

 private:
  // Goes step by step: device, lockdown handshake, AFC service, AFC client. A failure at any step
  // releases what was opened before and returns a text; nothing returned means success.
  std::optional<std::string> open_on_worker() override {
    if (idevice_new_with_options(&device_, udid_.c_str(), IDEVICE_LOOKUP_USBMUX) !=
        IDEVICE_E_SUCCESS) {
      device_ = nullptr;
      return "cihaza bağlanılamadı";
    }
    lockdownd_client_t lockdown = nullptr;
    // The handshake needs a paired, unlocked device, so a missing passcode or trust usually shows
    // here, and lockdown_text() tells the user which.
    if (auto e = lockdownd_client_new_with_handshake(device_, &lockdown, kLabel);
        e != LOCKDOWN_E_SUCCESS) {
      close_on_worker();
      return lockdown_text(e);
    }
    lockdownd_service_descriptor_t service = nullptr;
    auto started = lockdownd_start_service(lockdown, AFC_SERVICE_NAME, &service);
    // Lockdown is needed only to start the service, so it is freed before the result is looked at,
    // on both paths.
    lockdownd_client_free(lockdown);
    if (started != LOCKDOWN_E_SUCCESS) {
      close_on_worker();
      return lockdown_text(started);
    }
    auto made = afc_client_new(device_, service, &afc_);
    // The descriptor only carries the port for the connection and is released whether or not the
    // client was made.
    lockdownd_service_descriptor_free(service);
    if (made != AFC_E_SUCCESS) {
      // Keeps close_on_worker() from freeing a client that was never made.
      afc_ = nullptr;
      close_on_worker();
      return "AFC açılamadı";
    }
    return std::nullopt;
  }

  // The AFC client goes before the device it talks through. Both pointers are cleared, so a second
  // call does nothing.
  void close_on_worker() override {
    if (afc_) afc_client_free(afc_);
    afc_ = nullptr;
    if (device_) idevice_free(device_);
    device_ = nullptr;
  }

  std::vector<MediaItem> list_on_worker() override {
    std::vector<MediaItem> out;
    // Item folders begin with "DCIM" itself, as the path does.
    if (afc_) list_folder("/DCIM", {"DCIM"}, out, 0);
    return out;
  }

  void list_folder(const std::string& path, const std::vector<std::string>& names,
                   std::vector<MediaItem>& out, int depth) {
    if (depth > kMaxFolderDepth) return;
    char** entries = nullptr;
    // A folder that cannot be read is left out with all that lies below it; the others are still
    // listed.
    if (afc_read_directory(afc_, path.c_str(), &entries) != AFC_E_SUCCESS || !entries) return;
    std::vector<std::string> children;
    for (char** e = entries; *e; ++e) {
      // AFC lists "." and ".." too. Followed, they would lead back into the same folders until the
      // depth limit.
      if (std::strcmp(*e, ".") != 0 && std::strcmp(*e, "..") != 0) children.emplace_back(*e);
    }
    afc_dictionary_free(entries);
    for (const auto& child : children) {
      auto child_path = path + "/" + child;
      auto info = file_info(child_path);
      // A missing key reads as an empty text and is added to this local map. When file_info()
      // failed, neither branch matches and the entry is skipped.
      if (info["st_ifmt"] == "S_IFDIR") {
        auto below = names;
        below.push_back(child);
        list_folder(child_path, below, out, depth + 1);
      } else if (info["st_ifmt"] == "S_IFREG") {
        MediaItem m;
        m.handle = child_path;
        m.folders = names;
        m.name = child;
        // An absent size becomes 0, as strtoull gives for an empty text.
        m.size = std::strtoull(info["st_size"].c_str(), nullptr, 10);
        // AFC gives times as nanoseconds since 1970, kept here as seconds: "1700000000500000000"
        // becomes 1700000000.5.
        if (!info["st_birthtime"].empty())
          m.file_date = std::strtod(info["st_birthtime"].c_str(), nullptr) / 1e9;
        if (!info["st_mtime"].empty())
          m.item_date = std::strtod(info["st_mtime"].c_str(), nullptr) / 1e9;
        // AFC knows no durations; without them every movie beside a photo
        // of the same name would look like a Live Photo half.
        // The list is read again every few seconds: a movie of the same
        // size keeps the duration read before.
        if (videoMu(m) && !gizliMi(m)) {
          // The size stands in for "unchanged": a movie still being recorded grows, so its
          // duration is read again.
          if (auto known = durations_.find(child_path);
              known != durations_.end() && known->second.first == m.size) {
            m.duration = known->second.second;
          } else if (auto seconds = read_duration(child_path, m.size)) {
            m.duration = *seconds;
            // Only a successful read is remembered; a movie that failed is tried again at the next
            // listing.
            durations_[child_path] = {m.size, *seconds};
          }
        }
        out.push_back(std::move(m));
      }
    }
  }

  // Returns the file's attributes by name, or an empty map when AFC gives none.
  std::map<std::string, std::string> file_info(const std::string& path) {
    std::map<std::string, std::string> info;
    char** pairs = nullptr;
    if (afc_get_file_info(afc_, path.c_str(), &pairs) != AFC_E_SUCCESS || !pairs) return info;
    // Keys and values alternate up to a null: "st_size", "2048", "st_ifmt", "S_IFREG", null gives
    // two entries. Checking both pointers stops before a key without a value.
    for (char** p = pairs; p[0] && p[1]; p += 2) info[p[0]] = p[1];
    afc_dictionary_free(pairs);
    return info;
  }

  std::expected<double, std::string> read_duration(const std::string& path, std::uint64_t size) {
    // Starts as an error, since with_ranges() does not call the lambda when the file does not
    // open.
    std::expected<double, std::string> seconds = std::unexpected("açılamadı");
    with_ranges(path, [&](const ReadAt& read) { seconds = movie_duration(read, size); });
    return seconds;
  }

  // Runs `use` with random access to the file over AFC; not when it does not open.
  void with_ranges(const std::string& path, const std::function<void(const ReadAt&)>& use) {
    std::uint64_t handle = 0;
    if (afc_file_open(afc_, path.c_str(), AFC_FOPEN_RDONLY, &handle) != AFC_E_SUCCESS) return;
    // Usable only while `use` runs: it refers to the open handle, which is closed right
    // afterwards.
    ReadAt read = [&](std::uint64_t offset,
                      std::size_t length) -> std::expected<std::vector<std::uint8_t>, std::string> {
      std::vector<std::uint8_t> buffer(length);
      // Each read seeks first, because the movie header may lie anywhere and the offsets come in
      // no fixed order.
      if (afc_file_seek(afc_, handle, static_cast<std::int64_t>(offset), SEEK_SET) != AFC_E_SUCCESS)
        return std::unexpected("konumlanamadı");
      std::uint32_t got = 0;
      if (afc_file_read(afc_, handle, reinterpret_cast<char*>(buffer.data()), std::uint32_t(length),
                        &got) != AFC_E_SUCCESS)
        return std::unexpected("okunamadı");
      // Near the end of the file fewer bytes may come than were asked for; the rest of the buffer
      // is cut off.
      buffer.resize(got);
      return buffer;
    };
    use(read);
    afc_file_close(afc_, handle);
  }

  DownloadResult download_on_worker(const MediaItem& item, const DownloadRequest& request,
                                    ThreadJob& job) override {
    if (!afc_ || gone_) return std::unexpected("cihaz bağlantısı koptu");
    std::uint64_t handle = 0;
    if (afc_file_open(afc_, item.handle.c_str(), AFC_FOPEN_RDONLY, &handle) != AFC_E_SUCCESS)
      return std::unexpected("dosya cihazda açılamadı");
    // The copying is a function of its own so that one close here covers each of its returns.
    auto result = copy(handle, item.size, request, job);
    afc_file_close(afc_, handle);
    return result;
  }

  DownloadResult copy(std::uint64_t handle, std::uint64_t size, const DownloadRequest& request,
                      ThreadJob& job) {
    auto target = ReceivedFile::create(request.folder, request.file_name);
    if (!target) return std::unexpected(target.error());
    // The file is read from front to back on a freshly opened handle, whose position moves on with
    // every read. That is why the offset is ignored and no seek is made, unlike in with_ranges().
    auto received = receive(
        *target, size, job,
        [&](char* buffer, std::size_t capacity,
            std::uint64_t) -> std::expected<std::size_t, std::string> {
          std::uint32_t got = 0;
          if (afc_file_read(afc_, handle, buffer, std::uint32_t(capacity), &got) != AFC_E_SUCCESS)
            return std::unexpected("cihazdan okunamadı");
          return got;
        });
    if (!received) return std::unexpected(received.error());
    // Reached only when receive() reported no error, so a broken transfer is never committed.
    return target->commit();
  }

  // AFC serves no thumbnails: the picture is made from the parts of the
  // file it needs (a movie's moov and first frame, a photo's EXIF block).
  std::optional<Image> preview_on_worker(const MediaItem& item) override {
    if (!afc_ || gone_) return std::nullopt;
    std::optional<Image> picture;
    std::error_code ec;
    const std::string work = std::filesystem::temp_directory_path(ec).string();
    if (ec) return std::nullopt;
    // `picture` stays empty when the file does not open or holds nothing that can be decoded.
    with_ranges(item.handle,
                [&](const ReadAt& read) { picture = picture_from_bytes(item, read, work); });
    return picture;
  }

  const std::string udid_;
  idevice_t device_ = nullptr;  // worker only
  afc_client_t afc_ = nullptr;
  std::map<std::string, std::pair<std::uint64_t, double>>
      durations_;  // worker only: path → size, seconds
};

namespace {

// Turns the library's plug events into devices. Events arrive on a thread of the library, so
// known_ is guarded by mutex_, and listeners are called through the loop.
class ImobileLayer final : public DeviceLayer {
 public:
  explicit ImobileLayer(Loop& loop) : loop_(loop) {}
  ~ImobileLayer() override {
    // Unsubscribes only what start() subscribed; after a failed or missing start there is nothing
    // to undo.
    if (subscribed_) idevice_event_unsubscribe();
  }

  std::expected<void, std::string> start(DeviceEvents& events) override {
    // Must be set before subscribing: devices already connected may be reported at once, on the
    // other thread.
    events_ = &events;
    // usbmuxd may start later; libusbmuxd keeps trying to reach it.
    if (idevice_event_subscribe(&ImobileLayer::on_event, this) != IDEVICE_E_SUCCESS)
      return std::unexpected("usbmuxd olaylarına abone olunamadı");
    subscribed_ = true;
    return {};
  }

 private:
  // The C callback carries the layer as a plain pointer. Network connections are dropped, so a
  // device reachable both ways appears once and its going from the network does not remove it.
  static void on_event(const idevice_event_t* event, void* self) {
    if (event && event->udid && event->conn_type == CONNECTION_USBMUXD)
      static_cast<ImobileLayer*>(self)->handle(event->event, event->udid);
  }

  // libusbmuxd's thread.
  void handle(idevice_event_type type, const std::string& udid) {
    std::lock_guard lock(mutex_);
    // A repeated report of a known device is ignored. describe() talks to the device while the
    // lock is held, so later events wait for it.
    if (type == IDEVICE_DEVICE_ADD && !known_.contains(udid)) {
      auto device = std::make_shared<ImobileDevice>(loop_, *events_, describe(udid));
      known_[udid] = device;
      loop_.post([events = events_, device] { events->device_added(device); });
    } else if (type == IDEVICE_DEVICE_REMOVE) {
      auto found = known_.find(udid);
      // The removal of a device that was never added, or is already gone, has no effect.
      if (found == known_.end()) return;
      auto device = found->second;
      known_.erase(found);
      // Marked gone before the listener is told, so downloads and previews that start from here on
      // are refused.
      device->mark_gone();
      loop_.post([events = events_, device] { events->device_removed(device); });
    }
  }

  Loop& loop_;
  DeviceEvents* events_ = nullptr;
  bool subscribed_ = false;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<ImobileDevice>> known_;
};

}  // namespace

// The layer stays silent until start() subscribes it.
std::unique_ptr<DeviceLayer> make_imobile_layer(Loop& loop) {
  return std::make_unique<ImobileLayer>(loop);
}

}  // namespace corvak::tools::telefon
