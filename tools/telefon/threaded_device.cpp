/*
 * Splits each device operation between the main loop and the device's worker thread. Requests
 * queue a job that holds a shared pointer to the device, so it outlives its last outside owner
 * until the job has run. The jobs call the backend's blocking steps and post session, list and
 * thumbnail events back to the loop. The mutex guards the file list and thumbnails, which both
 * threads touch, while atomic flags carry the open and gone states.
 */
#include "threaded_device.h"

#include <algorithm>

namespace corvak::tools::telefon {

ThreadedDevice::ThreadedDevice(Loop& loop, DeviceEvents& events, DeviceInfo info,
                               std::string thread_name)
    : loop_(loop),
      events_(events),
      info_(std::move(info)),
      worker_(std::make_unique<Worker>(std::move(thread_name))) {}

void ThreadedDevice::post_to_worker(std::function<void()> job) {
  if (worker_) worker_->post(std::move(job));
}

void ThreadedDevice::request_session() {
  post_to_worker([self = shared_from_this()] { self->open(); });
}

void ThreadedDevice::request_close_session() {
  // Dropped at once, so new downloads and relists are refused before the queued close gets its
  // turn.
  open_ = false;
  post_to_worker([self = shared_from_this()] { self->close_on_worker(); });
}

std::vector<MediaItem> ThreadedDevice::media_files() const {
  std::lock_guard lock(mutex_);
  return files_;
}

std::shared_ptr<DownloadJob> ThreadedDevice::request_download(const MediaItem& item,
                                                              const DownloadRequest& request,
                                                              DownloadDone done) {
  // A null result means nothing was queued and `done` will not be called. Otherwise `done` runs on
  // the worker thread.
  if (!open_ || gone_) return nullptr;
  auto job = std::make_shared<ThreadJob>();
  post_to_worker([self = shared_from_this(), item, request, job, done] {
    done(self->download_on_worker(item, request, *job));
  });
  return job;
}

std::optional<Image> ThreadedDevice::loaded_thumbnail(const MediaItem& item) const {
  std::lock_guard lock(mutex_);
  auto found = thumbnails_.find(item.handle);
  if (found == thumbnails_.end()) return std::nullopt;
  return found->second;
}

void ThreadedDevice::request_thumbnail(const MediaItem& item) {
  post_to_worker([self = shared_from_this(), item] {
    auto image = self->preview_on_worker(item);
    if (image) {
      std::lock_guard lock(self->mutex_);
      self->thumbnails_[item.handle] = *image;
    }
    // Posted after the image is stored, so a handler can already find it through loaded_thumbnail.
    // A failed preview is reported too, with no image.
    self->loop_.post([self, item, image] { self->events_.thumbnail_received(self, item, image); });
  });
}

std::expected<void, std::string> ThreadedDevice::receive(ReceivedFile& target, std::uint64_t size,
                                                         ThreadJob& job, const ReadChunk& read) {
  constexpr std::size_t kChunk = 1 << 20;
  std::vector<char> buffer(kChunk);
  for (std::uint64_t done = 0;;) {
    if (job.cancelled) return std::unexpected("indirme iptal edildi");
    if (gone_) return std::unexpected("cihaz bağlantısı koptu");
    auto got = read(buffer.data(), buffer.size(), done);
    if (!got) return std::unexpected(gone_ ? "cihaz bağlantısı koptu" : got.error());
    if (*got == 0) return {};
    if (auto written = target.write(buffer.data(), *got); !written) return written;
    done += *got;
    // With 4 MiB expected, three full chunks give 0.75. A size of 0 leaves the share untouched,
    // and the cap covers files longer than announced.
    if (size > 0) job.fraction = std::min(1.0, double(done) / double(size));
  }
}

void ThreadedDevice::request_relist() {
  // The exchange comes last: a closed or gone device must not leave the flag set with no job to
  // clear it.
  if (!open_ || gone_ || relisting_.exchange(true)) return;
  post_to_worker([self = shared_from_this()] {
    const auto before = self->media_files();
    if (self->open_ && !self->gone_) self->relist_on_worker();
    const auto now = self->media_files();
    self->relisting_ = false;
    const auto same = [](const MediaItem& a, const MediaItem& b) {
      return a.handle == b.handle && a.size == b.size;
    };
    if (!std::ranges::equal(before, now, same))
      self->loop_.post([self] { self->events_.items_changed(self); });
  });
}

void ThreadedDevice::relist_on_worker() {
  // Read before locking, so media_files on the main loop never waits for the slow listing.
  auto files = list_on_worker();
  std::lock_guard lock(mutex_);
  files_ = std::move(files);
}

void ThreadedDevice::open() {
  if (gone_) return;
  close_on_worker();
  if (auto error = open_on_worker()) {
    loop_.post([self = shared_from_this(), error] { self->events_.session_opened(self, error); });
    return;
  }
  relist_on_worker();
  open_ = true;
  // The whole list is read before the session is reported, so ready follows at once.
  loop_.post([self = shared_from_this()] {
    self->events_.session_opened(self, std::nullopt);
    // The session may have been closed while this event waited in the loop.
    if (self->open_) self->events_.catalogue_ready(self);
  });
  after_open_on_worker();
}

}  // namespace corvak::tools::telefon
