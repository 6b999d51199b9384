#pragma once
// The incoming-media watch: the thread "gelen-medya" keeps the ledger, sees
// video files arrive below the watched folders and offers each as a candidate
// once its size and modification second have held still for 3 s. It never
// imports anything and never consults the catalogue.
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/channel.h"
#include "app/incoming_media.h"
#include "gelen_medya/ledger.h"
#include "platform/manual_clock.h"

namespace corvak {
inline namespace platform {
class RecursiveWatcher;
}  // namespace platform
}  // namespace corvak

namespace corvak::gelen_medya {

inline constexpr const char* kWatcherThreadName = "gelen-medya";
inline constexpr const char* kCandidatesChangedEvent = "gelen-medya-degisti";
inline constexpr std::chrono::seconds kStableFor{3};

using IncomingChannel = app::Channel<app::IncomingRequest>;
// Tells the page the candidate count after a change.
using CandidatesChanged = std::function<void(std::size_t count)>;

// The name test: one of 18 video extensions after the last dot, any case.
bool is_incoming_video_name(const std::filesystem::path& path);
// Every regular video file below the folder, following no link below it.
std::vector<std::filesystem::path> list_incoming_videos(const std::filesystem::path& folder);
// Size and modification second of a regular, non-empty file dated from 1970 on.
std::optional<Imza> incoming_file_signature(const std::filesystem::path& path);

// The watch's state and rules, driven by the thread's loop (and by tests
// with a clock they move by hand).
class IncomingWatch {
 public:
  IncomingWatch(Defter defter, RecursiveWatcher* watcher, CandidatesChanged notify,
                std::shared_ptr<const MonotonicClock> clock);

  // Watches and scans every stored folder that exists now.
  void start();
  // Handles one request; true when the ledger changed.
  bool handle(app::IncomingRequest request);
  // Promotes files that held still; true when the ledger changed.
  bool stability_pass();
  bool has_pending() const { return !pending_.empty(); }
  const Defter& ledger() const { return defter_; }

 private:
  struct PendingFile {
    std::string kaynak;
    Imza imza;
    MonotonicClock::time_point since;
    std::uint64_t bulundu = 0;
  };
  std::expected<app::Kaynak, std::string> add_source(const std::string& path, bool& changed);
  void remove_source(const std::string& path);
  bool file_event(const std::vector<std::filesystem::path>& paths);
  void observe_incoming_path(const std::filesystem::path& path);
  std::vector<app::Aday> candidates() const;

  Defter defter_;
  RecursiveWatcher* watcher_;
  CandidatesChanged notify_;
  std::shared_ptr<const MonotonicClock> clock_;
  std::unordered_map<std::string, PendingFile> pending_;
};

// The thread body: loads the ledger, watches, and saves after each turn that
// changed it; returns when every sending end of the channel is gone.
void run_incoming_media_watcher(IncomingChannel::Receiver receiver,
                                IncomingChannel::Sender event_sender,
                                std::filesystem::path ledger_path, CandidatesChanged notify,
                                std::shared_ptr<const MonotonicClock> clock);

}  // namespace corvak::gelen_medya
