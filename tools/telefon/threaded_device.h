#pragma once
// The common half of the real backends' devices: a worker thread owns the
// library handles; the main loop sees a snapshot of the media list and the
// thumbnails already fetched. A backend supplies the blocking steps.
#include <atomic>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "alinan_dosya.h"
#include "device_layer.h"
#include "loop.h"
#include "worker.h"

namespace corvak::tools::telefon {

class ThreadedDevice : public Device, public std::enable_shared_from_this<ThreadedDevice> {
 public:
  DeviceInfo info() const override { return info_; }
  void request_session() override;
  void request_close_session() override;
  bool has_open_session() const override { return open_; }
  std::vector<MediaItem> media_files() const override;
  std::shared_ptr<DownloadJob> request_download(const MediaItem& item,
                                                const DownloadRequest& request,
                                                DownloadDone done) override;
  std::optional<Image> loaded_thumbnail(const MediaItem& item) const override;
  void request_thumbnail(const MediaItem& item) override;
  void request_relist() override;

  // The link is gone: running and later work fails fast.
  void mark_gone() { gone_ = true; }

 protected:
  ThreadedDevice(Loop& loop, DeviceEvents& events, DeviceInfo info, std::string thread_name);
  // Derived destructors call this first, then free their handles directly.
  void stop_worker() { worker_.reset(); }

  // Worker thread only.
  virtual std::optional<std::string> open_on_worker() = 0;  // the error text, if any
  virtual void close_on_worker() = 0;
  virtual std::vector<MediaItem> list_on_worker() = 0;
  virtual DownloadResult download_on_worker(const MediaItem& item, const DownloadRequest& request,
                                            ThreadJob& job) = 0;
  virtual std::optional<Image> preview_on_worker(const MediaItem& item) = 0;
  virtual void after_open_on_worker() {}

  void relist_on_worker();
  // Reads chunks at growing offsets into `target` until a read gives none,
  // keeping the job's share done and stopping on cancel or unplug.
  using ReadChunk = std::function<std::expected<std::size_t, std::string>(
      char* buffer, std::size_t capacity, std::uint64_t offset)>;
  std::expected<void, std::string> receive(ReceivedFile& target, std::uint64_t size, ThreadJob& job,
                                           const ReadChunk& read);
  void post_to_worker(std::function<void()> job);

  Loop& loop_;
  DeviceEvents& events_;
  std::atomic<bool> open_{false}, gone_{false};
  std::atomic<bool> relisting_{false};  // one list read waits on the worker at a time

 private:
  void open();

  const DeviceInfo info_;
  mutable std::mutex mutex_;
  std::vector<MediaItem> files_;
  std::map<std::string, Image> thumbnails_;
  std::unique_ptr<Worker> worker_;
};

}  // namespace corvak::tools::telefon
