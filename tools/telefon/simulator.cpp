/*
 * Plays a JSON scenario as if real devices were attached. load_scenario and parse_scenario turn
 * the text into setups and events; SimLayer::start builds one SimDevice per setup and puts each
 * appearance and event on the loop, where act() applies it to the device with that key. Sessions,
 * catalogue notices, thumbnails and downloads are loop timers too, and their results reach the
 * listener through DeviceEvents or the download's done callback. Since time can pass between
 * request and answer, the timer callbacks check again that the device or job is still there and in
 * the right state.
 */
#include "simulator.h"

#include "first_frame.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "alinan_dosya.h"
#include "jpeg.h"

namespace corvak::tools::telefon {

namespace {

// Empty parts are dropped, so leading, trailing and doubled slashes don't matter: "/DCIM//A.MOV"
// gives "DCIM" and "A.MOV".
std::vector<std::string> split_path(const std::string& path) {
  std::vector<std::string> parts;
  std::stringstream in(path);
  for (std::string part; std::getline(in, part, '/');) {
    if (!part.empty()) parts.push_back(part);
  }
  return parts;
}

std::string resolve(const std::string& base_dir, const std::string& path) {
  if (path.empty() || path.front() == '/' || base_dir.empty()) return path;
  return base_dir + "/" + path;
}

// Red grows from left to right and green from top to bottom, so a flipped or rotated picture can
// be told from an upright one. At width 16, x = 0 gives red 0 and x = 15 gives 255. The max(1,
// ...) keeps a one-pixel side from dividing by zero.
Image made_up_image(int width, int height) {
  Image image{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 3)};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      auto* px = &image.rgb[(std::size_t(y) * width + x) * 3];
      px[0] = std::uint8_t(x * 255 / std::max(1, width - 1));
      px[1] = std::uint8_t(y * 255 / std::max(1, height - 1));
      px[2] = 128;
    }
  }
  return image;
}

// Reports bad input by throwing; parse_scenario catches it and turns it into an error string.
// "DCIM/100APPLE/IMG_1.MOV" becomes the folders DCIM and 100APPLE and the name IMG_1.MOV.
SimFile parse_file(const nlohmann::json& j, const std::string& base_dir) {
  SimFile f;
  auto parts = split_path(j.at("path").get<std::string>());
  if (parts.empty()) throw std::invalid_argument("file path is empty");
  // The handle is the path exactly as written, not the split form. find() and remove_item()
  // compare it as a string, so an event must spell the path the same way.
  f.item.handle = j.at("path").get<std::string>();
  f.item.name = parts.back();
  parts.pop_back();
  f.item.folders = parts;
  auto type = j.value("type", std::string());
  f.item.type = type == "movie"   ? MediaType::movie
                : type == "image" ? MediaType::image
                : type == "other" ? MediaType::other
                                  : MediaType::unknown;
  if (j.contains("source")) f.source = resolve(base_dir, j.at("source").get<std::string>());
  if (j.contains("size")) {
    // Checked as signed first, because converting a negative number straight to uint64_t would
    // give a huge size. A fraction such as 2.5 is refused as well.
    if (!j.at("size").is_number_integer() || j.at("size").get<std::int64_t>() < 0)
      throw std::invalid_argument("size must be a whole number");
    // An explicit size wins over the fixture's real one in the media list. A download still uses
    // the fixture's length, see SimContent::length().
    f.item.size = j.at("size").get<std::uint64_t>();
  } else if (!f.source.empty()) {
    std::ifstream in(f.source, std::ios::binary | std::ios::ate);
    if (!in) throw std::invalid_argument("fixture missing: " + f.source);
    f.item.size = static_cast<std::uint64_t>(in.tellg());
  }
  f.item.duration = j.value("duration", 0.0);
  if (j.contains("date")) f.item.file_date = j.at("date").get<double>();
  if (j.contains("item_date")) f.item.item_date = j.at("item_date").get<double>();
  f.item.orientation = j.value("orientation", 1);
  auto thumb = j.find("thumbnail");
  // No "thumbnail" key gives a made-up 16x12 picture. Only an explicit false leaves all three
  // thumbnail fields unset, which makes request_thumbnail() never answer; true is refused below.
  if (thumb == j.end() || thumb->is_object()) {
    int w = thumb == j.end() ? 16 : thumb->value("width", 16);
    int h = thumb == j.end() ? 12 : thumb->value("height", 12);
    if (w <= 0 || h <= 0 || w > 4096 || h > 4096)
      throw std::invalid_argument("thumbnail size out of range");
    f.thumbnail_image = made_up_image(w, h);
  } else if (thumb->is_string() && thumb->get<std::string>() == "from_bytes") {
    f.thumbnail_from_bytes = true;
  } else if (thumb->is_string()) {
    f.thumbnail_jpeg = resolve(base_dir, thumb->get<std::string>());
  } else if (!thumb->is_boolean() || thumb->get<bool>()) {
    throw std::invalid_argument("thumbnail must be an object, a file or false");
  }
  f.thumbnail_loaded = j.value("thumbnail_loaded", false);
  f.thumbnail_delay = j.value("thumbnail_delay", 0.2);
  if (j.contains("fail_at")) f.fail_at = j.at("fail_at").get<double>();
  f.fail_message = j.value("fail_message", f.fail_message);
  f.refuse = j.value("refuse", false);
  return f;
}

SimDeviceSetup parse_device(const nlohmann::json& j, const std::string& base_dir) {
  SimDeviceSetup d;
  d.info.uuid = j.value("uuid", std::string());
  d.info.name = j.value("name", std::string());
  d.info.product_kind = j.value("kind", std::string());
  d.info.vendor_id = j.value("vendor", 0);
  d.info.transport = j.value("transport", std::string("USB"));
  d.info.camera = j.value("camera", true);
  // Events name a device by this key. Without one it is the uuid, or the name when the uuid is
  // empty too.
  d.key = j.value("key", d.info.uuid.empty() ? d.info.name : d.info.uuid);
  d.appear = j.value("appear", 0.0);
  auto access = j.value("access", std::string("open"));
  if (access == "open") {
    d.access = SimAccess::open;
  } else if (access == "passcode") {
    d.access = SimAccess::passcode;
  } else if (access == "untrusted") {
    d.access = SimAccess::untrusted;
  } else {
    throw std::invalid_argument("unknown access: " + access);
  }
  d.session_error = j.value("session_error", std::string());
  d.rate = j.value("rate", 1e9);
  // Written as a negation so that NaN would fail too. The rate is a divisor in request_download().
  if (!(d.rate > 0)) throw std::invalid_argument("rate must be positive");
  d.session_delay = j.value("session_delay", 0.05);
  d.ready_delay = j.value("ready_delay", 0.1);
  d.change_notices = j.value("change_notices", true);
  for (const auto& file : j.value("files", nlohmann::json::array()))
    d.files.push_back(parse_file(file, base_dir));
  return d;
}

}  // namespace

std::expected<Scenario, std::string> parse_scenario(const nlohmann::json& j,
                                                    const std::string& base_dir) {
  static const std::vector<std::string> actions{"appear", "remove",   "lock",       "unlock",
                                                "ptp",    "add_item", "remove_item"};
  // The parse functions and the JSON library's at(), get() and value() throw on missing keys or
  // wrong types. The catch below makes one error string of them, so those failures don't leave
  // this function as exceptions.
  try {
    if (!j.is_object()) return std::unexpected("scenario is not an object");
    Scenario s;
    for (const auto& device : j.value("devices", nlohmann::json::array()))
      s.devices.push_back(parse_device(device, base_dir));
    for (const auto& e : j.value("events", nlohmann::json::array())) {
      SimEvent event;
      event.at = e.at("at").get<double>();
      event.device = e.at("device").get<std::string>();
      event.action = e.at("do").get<std::string>();
      // Names are checked here because act() silently ignores an action it doesn't know, and a
      // misspelt one would just seem not to happen.
      if (std::ranges::find(actions, event.action) == actions.end())
        return std::unexpected("unknown event: " + event.action);
      event.code = e.value("code", 0);
      if (e.contains("file")) event.file = parse_file(e.at("file"), base_dir);
      event.path = e.value("path", std::string());
      s.events.push_back(std::move(event));
    }
    return s;
  } catch (const std::exception& e) {
    return std::unexpected(std::string("scenario: ") + e.what());
  }
}

std::expected<Scenario, std::string> load_scenario(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::unexpected("scenario: cannot open " + path);
  // With exceptions turned off, broken JSON comes back as a discarded value, which must be tested
  // before use.
  auto j = nlohmann::json::parse(in, nullptr, false);
  if (j.is_discarded()) return std::unexpected("scenario: not JSON: " + path);
  auto slash = path.rfind('/');
  // Fixture paths are relative to the scenario's own folder: "t/a.json" gives "t", and a bare
  // "a.json" gives ".".
  return parse_scenario(j, slash == std::string::npos ? std::string(".") : path.substr(0, slash));
}

// A simulated file's bytes, streamed in pieces and never held whole: on a
// loaded machine every fresh 100 MiB of memory costs a second in page faults.
struct SimContent {
  std::string source;  // empty: the made-up pattern of `size` bytes
  std::uint64_t size = 0;

  // A source that can't be measured counts as 0 bytes, so its download ends at once with an empty
  // file instead of an error.
  std::uint64_t length() const {
    if (source.empty()) return size;
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(source, ec);
    return ec ? 0 : bytes;
  }

  // The first `count` bytes; a source that ends early gives what it has.
  std::expected<void, std::string> write_to(ReceivedFile& out, std::uint64_t count) const {
    // One reused buffer of 1 MiB; the last piece is cut to what is left of `count`.
    std::vector<char> piece(std::size_t{1} << 20);
    std::ifstream in;
    if (!source.empty()) in.open(source, std::ios::binary);
    for (std::uint64_t at = 0; at < count;) {
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), count - at));
      if (!source.empty()) {
        in.read(piece.data(), static_cast<std::streamsize>(n));
        n = static_cast<std::size_t>(std::max<std::streamsize>(0, in.gcount()));
        // Without this, a source shorter than `count` would loop for ever, since `at` would stop
        // growing.
        if (n == 0) break;
      } else {
        // Each byte depends only on its position in the file, not on the piece it falls in, so a
        // partial download is a true prefix of the full one. Position 0 gives 7, position 1 gives
        // 38, and position 9 gives 286 & 0xFF = 30.
        for (std::size_t i = 0; i < n; ++i) piece[i] = char(((at + i) * 31 + 7) & 0xFF);
      }
      if (auto written = out.write(piece.data(), n); !written) return written;
      at += n;
    }
    return {};
  }
};

// One download on the simulated link: bytes arrive at the device's rate on
// the loop's clock and land in a ReceivedFile when the last one is in.
class SimDownload final : public DownloadJob {
 public:
  SimDownload(Loop& loop, std::uint64_t length, double rate)
      : loop_(loop), start_(loop.now()), length_(length), rate_(rate) {}

  // Worked out from the clock on each call; no bytes are counted. At rate 1e6, a file of 4,000,000
  // bytes is at 0.25 after one second. An empty file counts as done, which also avoids dividing by
  // zero. After the end the value frozen by `finish` is returned, so it stops growing.
  double fraction_done() const override {
    if (finished_) return done_fraction_;
    if (length_ == 0) return 1.0;
    double elapsed = Seconds(loop_.now() - start_).count();
    return std::min(1.0, elapsed * rate_ / double(length_));
  }
  void cancel() override {
    // on_cancel is set by request_download(), which must happen before the job is handed out:
    // calling an empty std::function throws.
    if (!finished_) on_cancel();
  }

  std::function<void()> on_cancel;
  bool finished_ = false;
  double done_fraction_ = 0;

 private:
  Loop& loop_;
  TimePoint start_;
  std::uint64_t length_;
  double rate_;
};

// Must be owned by a shared_ptr, because shared_from_this() is used for events and timers. Timers
// hold only a weak_ptr, so a pending one doesn't keep the device alive.
class SimDevice final : public Device, public std::enable_shared_from_this<SimDevice> {
 public:
  SimDevice(Loop& loop, DeviceEvents& events, SimDeviceSetup setup)
      : loop_(loop), events_(events), setup_(std::move(setup)) {}

  DeviceInfo info() const override { return setup_.info; }

  void request_session() override {
    // Counts every request, including those that will fail or find the device gone;
    // SimLayer::session_requests() reports it.
    ++session_requests_;
    std::weak_ptr<SimDevice> weak = shared_from_this();
    loop_.after(Seconds(setup_.session_delay), [weak] {
      if (auto self = weak.lock()) self->finish_session();
    });
  }
  void request_close_session() override { open_ = false; }
  bool has_open_session() const override { return open_; }

  std::vector<MediaItem> media_files() const override {
    // Like the platform's, the list outlives a closed session.
    if (listed_) return *listed_;
    std::vector<MediaItem> items;
    for (const auto& f : setup_.files) items.push_back(f.item);
    return items;
  }

  void request_relist() override {
    ++relists_;
    // With change notices on, add_item() and remove_item() have already told the listener, so
    // there is nothing to add here.
    if (setup_.change_notices || !open_) return;
    // Order matters: `before` must be taken while listed_ still holds the old snapshot, and `now`
    // after the reset has exposed the current files. If nothing changed in between, the two are
    // equal and no event is sent.
    auto before = media_files();
    listed_.reset();
    auto now = media_files();
    const auto same = [](const MediaItem& a, const MediaItem& b) {
      return a.handle == b.handle && a.size == b.size;
    };
    if (!std::ranges::equal(before, now, same)) events_.items_changed(shared_from_this());
  }

  std::shared_ptr<DownloadJob> request_download(const MediaItem& item,
                                                const DownloadRequest& request,
                                                DownloadDone done) override {
    auto* file = find(item.handle);
    // A null result is the refusal itself; `done` is not called for it.
    if (!attached_ || !open_ || !file || file->refuse) return nullptr;
    SimContent content{file->source, file->item.size};
    const std::uint64_t length = content.length();
    auto job = std::make_shared<SimDownload>(loop_, length, setup_.rate);
    auto target = ReceivedFile::create(request.folder, request.file_name);
    // Shared because `finish` and `deliver` both need the file, and because std::function requires
    // captures that can be copied. It stays empty when create() failed; the job then still runs
    // its time and `deliver` reports the error.
    auto shared_target = std::make_shared<std::optional<ReceivedFile>>();
    if (target) shared_target->emplace(std::move(*target));
    // Every way a job ends comes through here once; a failed job's temporary
    // file goes with it.
    std::weak_ptr<SimDownload> weak = job;
    // Holds the job weakly: the job owns on_cancel, which owns a copy of this lambda, so a strong
    // pointer would form a cycle and never be freed. The finished_ test lets just the first of
    // delivery, cancel and unplugging reach `done`.
    auto finish = [this, weak, done, shared_target](DownloadResult result) {
      auto job = weak.lock();
      if (!job || job->finished_) return;
      // Must come before finished_ is set, because fraction_done() returns the stored value from
      // then on.
      job->done_fraction_ = job->fraction_done();
      job->finished_ = true;
      // Before `done`, so the listener no longer finds a failed job's temporary file. On success
      // commit() has already run, as it makes the argument.
      shared_target->reset();
      breakers_.erase(job.get());
      done(std::move(result));
    };
    double seconds = double(length) / setup_.rate;
    std::optional<double> fail_at = file->fail_at;
    std::string fail_message = file->fail_message;
    job->on_cancel = [this, finish] {
      // Goes through the loop so that `done` is not called from inside the caller's own cancel().
      loop_.after(Seconds(0), [finish] { finish(std::unexpected("indirme iptal edildi")); });
    };
    breakers_[job.get()] = [finish] { finish(std::unexpected("cihaz bağlantısı koptu")); };
    auto deliver = [weak, finish, shared_target, content = std::move(content), length, fail_at,
                    fail_message, error = target ? std::string() : target.error()] {
      // A job that was cancelled, cut off or dropped by its owner before its time is up writes
      // nothing.
      auto live = weak.lock();
      if (!live || live->finished_) return;
      if (!shared_target->has_value()) return finish(std::unexpected(error));
      auto& out = **shared_target;
      if (fail_at) {
        // Part of the bytes land on disk before the link breaks, as on a real cable pull.
        (void)content.write_to(out, std::uint64_t(double(length) * *fail_at));
        return finish(std::unexpected(fail_message));
      }
      if (auto written = content.write_to(out, length); !written)
        return finish(std::unexpected(written.error()));
      finish(out.commit());
    };
    // A failing job ends early by the same fraction as its bytes. With 1,000,000 bytes at rate 1e6
    // and fail_at 0.5, it breaks after 0.5 seconds with 500,000 bytes written.
    loop_.after(Seconds(fail_at ? seconds * *fail_at : seconds), deliver);
    return job;
  }

  std::optional<Image> loaded_thumbnail(const MediaItem& item) const override {
    // find() is not const because other callers change the file it returns; here it is only read.
    auto* file = const_cast<SimDevice*>(this)->find(item.handle);
    if (!file || !file->thumbnail_loaded) return std::nullopt;
    return thumbnail_of(*file);
  }

  void request_thumbnail(const MediaItem& item) override {
    auto* file = find(item.handle);
    if (!file || (!file->thumbnail_image && !file->thumbnail_jpeg && !file->thumbnail_from_bytes))
      return;  // this device never answers
    std::weak_ptr<SimDevice> weak = shared_from_this();
    // Captures the handle and not `file`: add_item() and remove_item() can move the vector's
    // elements during the delay, which would leave the pointer dangling.
    loop_.after(Seconds(file->thumbnail_delay), [weak, handle = item.handle] {
      auto self = weak.lock();
      if (!self || !self->attached_) return;
      auto* f = self->find(handle);
      if (!f) return;
      // Set before the event, so a listener that calls loaded_thumbnail() from its handler already
      // gets the picture.
      f->thumbnail_loaded = true;
      self->events_.thumbnail_received(self, f->item, thumbnail_of(*f));
    });
  }

  // Timeline actions.
  void appear() {
    attached_ = true;
    events_.device_added(shared_from_this());
  }
  void remove() {
    attached_ = false;
    open_ = false;
    // Moved out first, because every breaker runs `finish`, which erases its own entry from
    // breakers_. Looping over the member itself would invalidate the iterator and destroy the
    // function while it runs. Downloads thus end before the removal is announced.
    auto breakers = std::move(breakers_);
    for (auto& [job, brk] : breakers) brk();
    auto self = shared_from_this();
    // The browser and the device both say so, as the platform does.
    events_.device_removed(self);
    events_.device_removed(self);
  }
  void lock() {
    locked_ = true;
    events_.access_restricted(shared_from_this());
  }
  void unlock() {
    locked_ = false;
    events_.access_unrestricted(shared_from_this());
    // Locking leaves the session open, so after unlocking only the catalogue notice has to come
    // again.
    if (open_) schedule_ready();
  }
  void ptp(int code) {
    // A 12-byte little-endian container: its length, a type, the event code and four zero bytes.
    // Only the low 16 bits of the code fit; 16386 becomes the bytes 2 and 64.
    std::vector<std::uint8_t> container{
        12, 0, 0, 0, 4, 0, std::uint8_t(code & 0xFF), std::uint8_t(code >> 8), 0, 0, 0, 0};
    events_.ptp_event(shared_from_this(), container);
  }
  void add_item(SimFile file) {
    // Must run before the files change, or the snapshot would already contain the new item.
    hold_listed();
    setup_.files.push_back(std::move(file));
    if (open_ && setup_.change_notices) events_.items_changed(shared_from_this());
  }
  void remove_item(const std::string& path) {
    hold_listed();
    std::erase_if(setup_.files, [&](const SimFile& f) { return f.item.handle == path; });
    if (open_ && setup_.change_notices) events_.items_changed(shared_from_this());
  }
  // Without change notices the list stays as last read until it is read again.
  void hold_listed() {
    // An existing snapshot is kept, so after several changes the list still shows the state of the
    // last reading.
    if (!setup_.change_notices && !listed_) listed_ = media_files();
  }

 private:
  SimFile* find(const std::string& handle) {
    auto found =
        std::ranges::find(setup_.files, handle, [](const SimFile& f) { return f.item.handle; });
    return found == setup_.files.end() ? nullptr : &*found;
  }

  // The sources are tried in a fixed order: made-up pixels, the file's own bytes, then the JPEG. A
  // file that can't be opened or decoded gives no picture.
  static std::optional<Image> thumbnail_of(const SimFile& file) {
    if (file.thumbnail_image) return file.thumbnail_image;
    if (file.thumbnail_from_bytes) {
      std::ifstream in(file.source, std::ios::binary);
      ReadAt read =
          [&](std::uint64_t offset,
              std::size_t length) -> std::expected<std::vector<std::uint8_t>, std::string> {
        std::vector<std::uint8_t> buffer(length);
        // A read that hit the end of the file leaves the stream failed, and later seeks would do
        // nothing without this.
        in.clear();
        in.seekg(static_cast<std::streamoff>(offset));
        in.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(length));
        buffer.resize(static_cast<std::size_t>(in.gcount()));
        return buffer;
      };
      std::error_code ec;
      const auto work = std::filesystem::temp_directory_path(ec);
      return in && !ec ? picture_from_bytes(file.item, read, work.string()) : std::nullopt;
    }
    if (!file.thumbnail_jpeg) return std::nullopt;
    std::ifstream in(*file.thumbnail_jpeg, std::ios::binary);
    std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
    auto image = decode_jpeg(data);
    if (!image) return std::nullopt;
    return *image;
  }

  void finish_session() {
    // The device may have been removed during the delay; then the request gets no answer at all.
    if (!attached_) return;
    std::optional<std::string> error;
    // A scripted session_error comes before the lock state, and the lock before missing trust.
    if (!setup_.session_error.empty()) {
      error = setup_.session_error;
    } else if (locked_ || setup_.access == SimAccess::passcode) {
      error = "cihaz parola ile kilitli";
    } else if (setup_.access == SimAccess::untrusted) {
      error = "eşleştirme bekliyor: cihazda bu bilgisayara güvenilmeli";
    }
    open_ = !error;
    if (open_) listed_.reset();  // a new session reads the whole list
    events_.session_opened(shared_from_this(), error);
    if (open_) schedule_ready();
  }

  void schedule_ready() {
    if (setup_.ready_delay < 0) return;
    std::weak_ptr<SimDevice> weak = shared_from_this();
    loop_.after(Seconds(setup_.ready_delay), [weak] {
      auto self = weak.lock();
      // Checked again when the timer fires: a device that was removed, closed or locked in the
      // meantime must not report a catalogue. After a lock, unlock() schedules a new notice.
      if (self && self->attached_ && self->open_ && !self->locked_)
        self->events_.catalogue_ready(self);
    });
  }

  friend class SimLayer;
  Loop& loop_;
  DeviceEvents& events_;
  SimDeviceSetup setup_;
  bool attached_ = false, open_ = false, locked_ = false;
  int session_requests_ = 0;
  int relists_ = 0;
  std::optional<std::vector<MediaItem>> listed_;
  std::map<SimDownload*, std::function<void()>> breakers_;
};

SimLayer::SimLayer(Loop& loop, Scenario scenario) : loop_(loop), scenario_(std::move(scenario)) {}
SimLayer::~SimLayer() = default;

std::expected<void, std::string> SimLayer::start(DeviceEvents& events) {
  events_ = &events;
  for (const auto& setup : scenario_.devices) {
    auto device = std::make_shared<SimDevice>(loop_, events, setup);
    devices_[setup.key] = device;
    // A negative time means the device shows up only through an "appear" event.
    if (setup.appear >= 0) {
      // Goes by key through act(), so an "appear" event that came first makes this one do nothing.
      loop_.after(Seconds(setup.appear), [this, key = setup.key] {
        act({0, key, "appear", 0, std::nullopt, ""});
      });
    }
  }
  for (const auto& event : scenario_.events) {
    loop_.after(Seconds(event.at), [this, event] { act(event); });
  }
  return {};
}

int SimLayer::session_requests(const std::string& key) const {
  auto found = devices_.find(key);
  return found == devices_.end() ? 0 : found->second->session_requests_;
}

void SimLayer::act(const SimEvent& event) {
  // Removed devices stay in devices_, so a later "appear" brings back the same object with its
  // files and request count.
  auto found = devices_.find(event.device);
  if (found == devices_.end()) return;
  auto& device = *found->second;
  if (event.action == "appear") {
    if (!device.attached_) device.appear();
  } else if (!device.attached_) {
    return;
  } else if (event.action == "remove") {
    device.remove();
  } else if (event.action == "lock") {
    device.lock();
  } else if (event.action == "unlock") {
    device.unlock();
  } else if (event.action == "ptp") {
    device.ptp(event.code);
  } else if (event.action == "add_item" && event.file) {
    device.add_item(*event.file);
  } else if (event.action == "remove_item") {
    device.remove_item(event.path);
  }
}

}  // namespace corvak::tools::telefon
