// PTP/MTP cameras and phones through libgphoto2. One detection thread polls
// the USB bus; each device gets a worker thread that owns its Camera.
// iPhones and iPads answer PTP too, but they are served by the
// libimobiledevice backend, so Apple's vendor id is skipped here.
#include <dirent.h>
#include <atomic>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>

#include <gphoto2/gphoto2.h>
#include <libudev.h>

#include "alinan_dosya.h"
#include "backends.h"
#include "jpeg.h"
#include "katalog.h"
#include "mvhd.h"
#include "threaded_device.h"

namespace corvak::tools::telefon {

namespace {

// Counted from the end of one pass to the start of the next, so the time detect() itself takes
// comes on top.
constexpr auto kDetectInterval = std::chrono::seconds(2);
// The pause is slept in slices so a stop is seen soon. In milliseconds: whole
// seconds divided by 20 are zero, and detection ran without a pause (a
// core's worth of work for as long as the helper ran).
constexpr auto kDetectSlice = std::chrono::milliseconds(kDetectInterval) / 20;
// Guards against a slice that rounds: 2000 ms / 20 is 100 ms, and 20 × 100 is 2000 again. The 20
// also stands in the sleep loop of GphotoLayer::start(), so the two must change together.
static_assert(kDetectSlice.count() > 0 && kDetectSlice * 20 == kDetectInterval);
// The root is depth 0 and depth 16 is still read, so a path may lie 16 folders below "/". The
// bound ends the recursion on a device that reports folders without end.
constexpr int kMaxFolderDepth = 16;

std::string gp_text(int code) { return gp_result_as_string(code); }

// The defaults mean "not found": a vendor id of 0 and empty texts.
struct UsbIdentity {
  int vendor_id = 0;
  std::string serial, product;
};

// "usb:001,005" -> the USB device's vendor id, serial number and product name.
UsbIdentity usb_identity(const std::string& port) {
  UsbIdentity id;
  int bus = 0, dev = 0;
  // %d reads the digits as decimal despite the leading zeros, so "usb:001,010" gives bus 1, device
  // 10. A port of another form returns the empty identity.
  if (std::sscanf(port.c_str(), "usb:%d,%d", &bus, &dev) != 2) return id;
  udev* u = udev_new();
  if (!u) return id;
  udev_enumerate* e = udev_enumerate_new(u);
  udev_enumerate_add_match_subsystem(e, "usb");
  udev_enumerate_add_match_property(e, "DEVTYPE", "usb_device");
  udev_enumerate_scan_devices(e);
  udev_list_entry* entry = nullptr;
  udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(e)) {
    udev_device* d = udev_device_new_from_syspath(u, udev_list_entry_get_name(entry));
    if (!d) continue;
    // A missing sysfs attribute comes back as null, and building a std::string from null is
    // undefined, so it is turned into an empty text here.
    auto attr = [d](const char* name) {
      const char* v = udev_device_get_sysattr_value(d, name);
      return std::string(v ? v : "");
    };
    // Compared as numbers, because the port pads with zeros and sysfs does not: "005" and "5" are
    // the same device.
    if (std::atoi(attr("busnum").c_str()) == bus && std::atoi(attr("devnum").c_str()) == dev) {
      // sysfs writes idVendor as hexadecimal digits without a prefix, hence base 16: "0012" is 18,
      // not 12.
      id.vendor_id = static_cast<int>(std::strtol(attr("idVendor").c_str(), nullptr, 16));
      id.serial = attr("serial");
      id.product = attr("product");
    }
    // Each device made from a syspath is a reference of its own and is released in every round,
    // matched or not.
    udev_device_unref(d);
  }
  udev_enumerate_unref(e);
  udev_unref(u);
  return id;
}

// The desktop's gvfs mounts cameras itself and holds the USB interface.
bool gvfs_holds_cameras() {
  DIR* proc = ::opendir("/proc");
  if (!proc) return false;
  bool found = false;
  while (dirent* entry = ::readdir(proc)) {
    // Only the folders named by a process number matter. The cast is needed because isdigit is
    // undefined for negative char values.
    if (!std::isdigit(static_cast<unsigned char>(entry->d_name[0]))) continue;
    // A process may end between readdir and this open. The read then fails, the name stays empty
    // and matches nothing.
    std::ifstream comm(std::string("/proc/") + entry->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    // The kernel cuts comm to 15 characters, so the volume monitors appear shortened:
    // "gvfs-gphoto2-volume-monitor" reads as "gvfs-gphoto2-vo". Writing the full names here would
    // never match.
    if (name == "gvfsd-gphoto2" || name == "gvfsd-mtp" || name == "gvfs-gphoto2-vo" ||
        name == "gvfs-mtp-volume") {
      found = true;
      break;
    }
  }
  ::closedir(proc);
  return found;
}

// "unknown" means the driver gave no type at all, "other" that it gave one that is neither video
// nor image. The bits in fields tell which members of the struct were filled in.
MediaType type_of(const CameraFileInfo& info) {
  if (!(info.file.fields & GP_FILE_INFO_TYPE)) return MediaType::unknown;
  std::string mime = info.file.type;
  if (mime.starts_with("video/")) return MediaType::movie;
  if (mime.starts_with("image/")) return MediaType::image;
  return MediaType::other;
}

}  // namespace

// One camera session. The *_on_worker overrides and what they call use camera_ without a lock,
// which holds because they run on the worker thread, or in the destructor once that thread has
// stopped. A null camera_ means the session is closed.
class GphotoDevice final : public ThreadedDevice {
 public:
  GphotoDevice(Loop& loop, DeviceEvents& events, std::string model, std::string port,
               DeviceInfo info)
      : ThreadedDevice(loop, events, std::move(info), "telefon-gphoto"),
        model_(std::move(model)),
        port_(std::move(port)),
        context_(gp_context_new()) {}
  // The order matters: the worker must have stopped before another thread touches camera_, and
  // closing the camera still needs context_. This has to happen here and not in the base
  // destructor, where the override of close_on_worker() is no longer reachable and the members are
  // gone.
  ~GphotoDevice() override {
    stop_worker();
    close_on_worker();
    gp_context_unref(context_);
  }

 private:
  std::optional<std::string> open_on_worker() override { return init_camera(); }
  // Starts the chain of event polls; each round queues the next one itself.
  void after_open_on_worker() override { poll_events(); }
  std::vector<MediaItem> list_on_worker() override { return list(); }
  DownloadResult download_on_worker(const MediaItem& item, const DownloadRequest& request,
                                    ThreadJob& job) override {
    return download(item, request, job);
  }
  std::optional<Image> preview_on_worker(const MediaItem& item) override { return preview(item); }

  // Opens the camera and returns nothing on success, otherwise the error text. The model and port
  // are looked up again in lists loaded here, so the device does not depend on the lists of the
  // detection thread.
  std::optional<std::string> init_camera() {
    CameraAbilitiesList* abilities_list = nullptr;
    GPPortInfoList* ports = nullptr;
    gp_abilities_list_new(&abilities_list);
    gp_abilities_list_load(abilities_list, context_);
    gp_port_info_list_new(&ports);
    gp_port_info_list_load(ports);
    gp_camera_new(&camera_);
    int result = GP_OK;
    int model_at = gp_abilities_list_lookup_model(abilities_list, model_.c_str());
    int port_at = gp_port_info_list_lookup_path(ports, port_.c_str());
    // The lookups return an index, or a negative error code that can serve as the result directly.
    // When both fail, the model's error is reported.
    if (model_at < 0 || port_at < 0) {
      result = model_at < 0 ? model_at : port_at;
    } else {
      CameraAbilities abilities;
      GPPortInfo port_info;
      gp_abilities_list_get_abilities(abilities_list, model_at, &abilities);
      // Driver and port must be set before gp_camera_init, which otherwise goes looking for a
      // camera by itself and could open a different one than this port's.
      gp_camera_set_abilities(camera_, abilities);
      gp_port_info_list_get_info(ports, port_at, &port_info);
      gp_camera_set_port_info(camera_, port_info);
      result = gp_camera_init(camera_, context_);
    }
    gp_abilities_list_free(abilities_list);
    gp_port_info_list_free(ports);
    if (result == GP_OK) return std::nullopt;
    gp_camera_unref(camera_);
    // Back to the closed state, so that close_on_worker(), download() and preview() see a null
    // pointer and not a released camera.
    camera_ = nullptr;
    std::string text = gp_text(result);
    // Only these two errors suggest that someone else holds the device, so the walk through /proc
    // is made for them alone. The hint is added when a gvfs process is really running.
    if ((result == GP_ERROR_IO_USB_CLAIM || result == GP_ERROR_IO_LOCK) && gvfs_holds_cameras())
      text += " (masaüstünün gvfs hizmeti aygıtı tutuyor; dosya yöneticisinde aygıtı ayırın)";
    return text;
  }

  // Does nothing on a closed camera, so it may be called again, as the destructor does whatever
  // happened before.
  void close_on_worker() override {
    if (!camera_) return;
    gp_camera_exit(camera_, context_);
    gp_camera_unref(camera_);
    camera_ = nullptr;
  }

  std::vector<MediaItem> list() {
    std::vector<MediaItem> out;
    // The root contributes no name, so files directly under "/" get an empty folder list.
    list_folder("/", {}, out, 0);
    return out;
  }

  // Adds the files of one folder, then descends into its subfolders. `folder` is the path for
  // libgphoto2, `names` the same path as separate parts for the item. A folder whose files cannot
  // be listed adds none, but its subfolders are still tried.
  void list_folder(const std::string& folder, const std::vector<std::string>& names,
                   std::vector<MediaItem>& out, int depth) {
    if (depth > kMaxFolderDepth) return;
    CameraList* list = nullptr;
    gp_list_new(&list);
    if (gp_camera_folder_list_files(camera_, folder.c_str(), list, context_) == GP_OK) {
      for (int i = 0, n = gp_list_count(list); i < n; ++i) {
        const char* name = nullptr;
        gp_list_get_name(list, i, &name);
        if (name) out.push_back(item(folder, names, name));
      }
    }
    // The same list is used for the second query and must not carry the file names into the folder
    // names.
    gp_list_reset(list);
    if (gp_camera_folder_list_folders(camera_, folder.c_str(), list, context_) == GP_OK) {
      std::vector<std::string> subfolders;
      for (int i = 0, n = gp_list_count(list); i < n; ++i) {
        const char* name = nullptr;
        gp_list_get_name(list, i, &name);
        // Copied into strings, as the name pointer belongs to the list.
        if (name) subfolders.emplace_back(name);
      }
      for (const auto& sub : subfolders) {
        auto below = names;
        below.push_back(sub);
        // The root already ends in a slash: "/" and "a" give "/a", then "/a" and "b" give "/a/b".
        // Joined without this case the first would be "//a".
        list_folder(folder == "/" ? "/" + sub : folder + "/" + sub, below, out, depth + 1);
      }
    }
    gp_list_free(list);
  }

  MediaItem item(const std::string& folder, const std::vector<std::string>& names,
                 const std::string& name) {
    MediaItem m;
    // Folder and name go into one text with a line break between them, since libgphoto2 wants them
    // as two arguments later: "/a/b" and "x.jpg" are taken apart again by split_handle().
    m.handle = folder + '\n' + name;
    m.folders = names;
    m.name = name;
    CameraFileInfo info{};
    // Without file info the item is still listed, with its default size, date and type.
    if (gp_camera_file_get_info(camera_, folder.c_str(), name.c_str(), &info, context_) == GP_OK) {
      if (info.file.fields & GP_FILE_INFO_SIZE) m.size = info.file.size;
      if (info.file.fields & GP_FILE_INFO_MTIME) m.file_date = static_cast<double>(info.file.mtime);
      m.type = type_of(info);
    }
    if (videoMu(m) && !gizliMi(m)) {
      // Durations come from the movie header, read in place.
      ReadAt read =
          [&](std::uint64_t offset,
              std::size_t length) -> std::expected<std::vector<std::uint8_t>, std::string> {
        std::vector<std::uint8_t> buffer(length);
        // In and out: the room in the buffer before the call, the bytes delivered after it. The
        // buffer is then cut to that count, so a short read is not padded with zeros.
        uint64_t got = length;
        int r = gp_camera_file_read(camera_, folder.c_str(), name.c_str(), GP_FILE_TYPE_NORMAL,
                                    offset, reinterpret_cast<char*>(buffer.data()), &got, context_);
        if (r != GP_OK) return std::unexpected(gp_text(r));
        buffer.resize(got);
        return buffer;
      };
      // A movie whose header cannot be read stays in the list without a duration. `read` refers to
      // locals of this call and must not outlive it.
      if (auto seconds = movie_duration(read, m.size)) m.duration = *seconds;
    }
    return m;
  }

  static std::pair<std::string, std::string> split_handle(const std::string& handle) {
    // Cuts at the first line break, so the folder part must not contain one itself.
    auto nl = handle.find('\n');
    return {handle.substr(0, nl), handle.substr(nl + 1)};
  }

  // Reads the file in pieces into a ReceivedFile and commits it only when everything arrived. Each
  // failure on the way returns before commit().
  DownloadResult download(const MediaItem& item, const DownloadRequest& request, ThreadJob& job) {
    if (!camera_ || gone_) return std::unexpected("cihaz bağlantısı koptu");
    auto [folder, name] = split_handle(item.handle);
    auto target = ReceivedFile::create(request.folder, request.file_name);
    if (!target) return std::unexpected(target.error());
    bool whole = false;
    auto received =
        receive(*target, item.size, job,
                [&](char* buffer, std::size_t capacity,
                    std::uint64_t offset) -> std::expected<std::size_t, std::string> {
                  uint64_t got = capacity;
                  int r = gp_camera_file_read(camera_, folder.c_str(), name.c_str(),
                                              GP_FILE_TYPE_NORMAL, offset, buffer, &got, context_);
                  // Taken as "no partial reads" only at the start. Later in the file the same code
                  // is an ordinary error, because bytes have been written by then and starting
                  // over would append the file to its own beginning.
                  if (r == GP_ERROR_NOT_SUPPORTED && offset == 0) {
                    whole = true;
                    return 0;
                  }
                  if (r != GP_OK) return std::unexpected(gp_text(r));
                  return static_cast<std::size_t>(got);
                });
    if (!received) return std::unexpected(received.error());
    // Nothing has been written to the target in this case, so the same one is handed on.
    if (whole) return download_whole(folder, name, std::move(*target));
    return target->commit();
  }

  // Drivers without partial reads hand over the whole file at once.
  DownloadResult download_whole(const std::string& folder, const std::string& name,
                                ReceivedFile target) {
    CameraFile* file = nullptr;
    gp_file_new(&file);
    int r = gp_camera_file_get(camera_, folder.c_str(), name.c_str(), GP_FILE_TYPE_NORMAL, file,
                               context_);
    const char* data = nullptr;
    unsigned long size = 0;
    if (r == GP_OK) r = gp_file_get_data_and_size(file, &data, &size);
    std::expected<void, std::string> written;
    // The data belongs to `file`, so it must be written before gp_file_unref.
    if (r == GP_OK) written = target.write(data, size);
    gp_file_unref(file);
    // Checked before `written`, which is a success by default: after a failed fetch it would let
    // an empty file be committed.
    if (r != GP_OK) return std::unexpected(gp_text(r));
    if (!written) return std::unexpected(written.error());
    return target.commit();
  }

  std::optional<Image> preview(const MediaItem& item) {
    if (!camera_) return std::nullopt;
    auto [folder, name] = split_handle(item.handle);
    CameraFile* file = nullptr;
    gp_file_new(&file);
    std::optional<Image> image;
    const char* data = nullptr;
    unsigned long size = 0;
    // The second call runs only if the first succeeded, so data and size are filled in before they
    // are used. The bytes are copied for the decoder, and a preview that is not a readable JPEG
    // gives no image.
    if (gp_camera_file_get(camera_, folder.c_str(), name.c_str(), GP_FILE_TYPE_PREVIEW, file,
                           context_) == GP_OK &&
        gp_file_get_data_and_size(file, &data, &size) == GP_OK) {
      auto decoded = decode_jpeg(std::vector<std::uint8_t>(data, data + size));
      if (decoded) image = std::move(*decoded);
    }
    gp_file_unref(file);
    return image;
  }

  // Camera events while the session is open; re-queued so other jobs interleave.
  void poll_events() {
    // Ends the chain: without this check a closed or unplugged camera would be polled, and the
    // next round queued, without end.
    if (!open_ || gone_ || !camera_) return;
    CameraEventType type;
    void* data = nullptr;
    // Blocks the worker for up to 200 ms when nothing happens, which is also about how long a
    // newly queued job may wait for its turn.
    if (gp_camera_wait_for_event(camera_, 200, &type, &data, context_) == GP_OK) {
      std::optional<int> ptp_code;
      if (type == GP_EVENT_FILE_ADDED || type == GP_EVENT_FOLDER_ADDED) {
        ptp_code = 0x4002;
      } else if (type == GP_EVENT_UNKNOWN && data) {
        std::string text = static_cast<char*>(data);
        // The codes are searched in lower case because "%04x" writes them so: an event text with
        // "0x400C" must match "0x400c".
        for (auto& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
        for (int code : {0x4003, 0x4004, 0x400c}) {
          // "0x4003" needs six characters and the closing zero, seven of the eight bytes.
          char hex[8];
          std::snprintf(hex, sizeof hex, "0x%04x", code);
          if (text.find(hex) != std::string::npos) ptp_code = code;
        }
      }
      // libgphoto2 allocates the event data and leaves it to the caller; freeing null is allowed.
      std::free(data);
      if (ptp_code) {
        relist_on_worker();
        // A PTP event container as it travels over USB, little-endian: four bytes of length (12,
        // the whole container), two of type (4, event), two of code and four of transaction id.
        // Code 0x4002 becomes the bytes 0x02, 0x40.
        std::vector<std::uint8_t> container{
            12, 0, 0, 0, 4, 0, std::uint8_t(*ptp_code & 0xFF), std::uint8_t(*ptp_code >> 8),
            0,  0, 0, 0};
        // Listeners are called on the loop, not on the worker; `self` keeps the device alive until
        // then.
        loop_.post(
            [this, self = shared_from_this(), container] { events_.ptp_event(self, container); });
      }
    }
    // Queued at the end and not looped, so jobs that came in meanwhile run first. This also
    // happens after a failed wait; the check at the top decides whether polling goes on.
    post_to_worker([self = std::static_pointer_cast<GphotoDevice>(shared_from_this())] {
      self->poll_events();
    });
  }

  const std::string model_, port_;
  Camera* camera_ = nullptr;  // worker only
  GPContext* context_ = nullptr;
};

namespace {

// Compares what is plugged in with what is known, pass after pass. known_ and skipped_ belong to
// the detection thread alone and need no lock; other threads learn of changes through the loop.
class GphotoLayer final : public DeviceLayer {
 public:
  explicit GphotoLayer(Loop& loop) : loop_(loop) {}
  ~GphotoLayer() override {
    // The thread sees the flag after at most one slice of sleep, or once a running detection ends;
    // only then may the members it uses go away.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

  std::expected<void, std::string> start(DeviceEvents& events) override {
    // Set before the thread starts, which reads it without a lock.
    events_ = &events;
    thread_ = std::thread([this] {
      ::pthread_setname_np(::pthread_self(), "telefon-ptp-ara");
      GPContext* context = gp_context_new();
      // The camera drivers are loaded once: loading them is most of what a
      // detection costs, and it runs every two seconds for as long as Corvak does.
      CameraAbilitiesList* abilities = load_camera_abilities(context);
      while (!stop_) {
        // If the drivers could not be loaded, the thread only sleeps until it is stopped.
        if (abilities) detect(context, abilities);
        for (int i = 0; i < 20 && !stop_; ++i) std::this_thread::sleep_for(kDetectSlice);
      }
      if (abilities) gp_abilities_list_free(abilities);
      gp_context_unref(context);
    });
    return {};
  }

 private:
  // Removals come before additions. A device plugged in again usually gets a new address, so
  // "usb:001,005" goes and "usb:001,006" comes as a new device within one pass.
  void detect(GPContext* context, CameraAbilitiesList* abilities) {
    const std::map<std::string, std::string> seen =
        detect_cameras(context, abilities);  // port -> model
    for (auto it = known_.begin(); it != known_.end();) {
      if (seen.contains(it->first)) {
        ++it;
        continue;
      }
      auto device = it->second;
      device->mark_gone();  // the worker's running read fails on the unplugged port anyway
      // The lambda holds the device, so erasing it from known_ does not destroy it before the
      // listener has heard of the removal.
      loop_.post([events = events_, device] { events->device_removed(device); });
      it = known_.erase(it);
    }
    for (const auto& [port, model] : seen) {
      if (known_.contains(port) || skipped_.contains(port)) continue;
      auto usb = usb_identity(port);
      if (usb.vendor_id == kAppleVendorId) {
        // Remembered so that the udev search is not repeated for it on every pass.
        skipped_.insert(port);
        continue;
      }
      DeviceInfo info{usb.serial, model, usb.product, usb.vendor_id, "USB", true};
      auto device = std::make_shared<GphotoDevice>(loop_, *events_, model, port, info);
      known_[port] = device;
      loop_.post([events = events_, device] { events->device_added(device); });
    }
    // A port that vanished is forgotten, so whatever appears under the same name later is checked
    // afresh.
    std::erase_if(skipped_, [&](const std::string& port) { return !seen.contains(port); });
  }

  Loop& loop_;
  DeviceEvents* events_ = nullptr;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::map<std::string, std::shared_ptr<GphotoDevice>> known_;
  std::set<std::string> skipped_;
};

}  // namespace

// The caller owns the list and frees it with gp_abilities_list_free; null means that loading
// failed.
CameraAbilitiesList* load_camera_abilities(GPContext* context) {
  CameraAbilitiesList* abilities = nullptr;
  if (gp_abilities_list_new(&abilities) < GP_OK) return nullptr;
  if (gp_abilities_list_load(abilities, context) < GP_OK) {
    gp_abilities_list_free(abilities);
    return nullptr;
  }
  return abilities;
}

std::map<std::string, std::string> detect_cameras(GPContext* context,
                                                  CameraAbilitiesList* abilities) {
  std::map<std::string, std::string> found;
  // The ports are read anew each time: that is where a newly plugged device shows.
  GPPortInfoList* ports = nullptr;
  if (gp_port_info_list_new(&ports) < GP_OK) return found;
  CameraList* list = nullptr;
  gp_list_new(&list);
  if (gp_port_info_list_load(ports) >= GP_OK &&
      gp_abilities_list_detect(abilities, ports, list, context) >= GP_OK) {
    for (int i = 0, n = gp_list_count(list); i < n; ++i) {
      // In a detection list the name is the model and the value is the port. The map is keyed by
      // port because two cameras of one model differ only there.
      const char *model = nullptr, *port = nullptr;
      gp_list_get_name(list, i, &model);
      gp_list_get_value(list, i, &port);
      // libgphoto2 offers every mounted folder with a DCIM folder as a
      // "Mass Storage Camera" on a disk: port. Cards are volumes, copied by
      // the application itself; as devices they would show twice and be
      // read behind a running offload.
      if (model && port && !std::string_view(port).starts_with("disk:")) found[port] = model;
    }
  }
  gp_list_free(list);
  gp_port_info_list_free(ports);
  return found;
}

// Nothing is detected until start() is called on the layer.
std::unique_ptr<DeviceLayer> make_gphoto_layer(Loop& loop) {
  return std::make_unique<GphotoLayer>(loop);
}

}  // namespace corvak::tools::telefon

namespace corvak::tools::telefon {

// Makes a device for a known model and port without the detection thread; the vendor check of
// detect() does not apply here.
std::shared_ptr<Device> make_gphoto_device(Loop& loop, DeviceEvents& events,
                                           const std::string& model, const std::string& port,
                                           const DeviceInfo& info) {
  return std::make_shared<GphotoDevice>(loop, events, model, port, info);
}

}  // namespace corvak::tools::telefon
