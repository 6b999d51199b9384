#pragma once
// The incoming-media watch: the thread "gelen-medya" keeps the ledger, sees
// video files arrive below the watched folders and offers each as a candidate
// once its size and modification second have held still for 3 s. It never
// imports anything and never consults the catalogue.
//
// A watched folder may lie on a share or card that stops answering, and a
// look at it then waits in the kernel. So the thread that answers the
// commands never looks at a folder: it answers from the ledger as it stands,
// and hands what needs a look (an added folder, the file events, the
// stability passes) to a second thread, "gelen-medya-bak", whose every look
// is bounded and left behind when its volume does not answer.
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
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
inline constexpr const char* kLookingThreadName = "gelen-medya-bak";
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

// The watch's state and rules, driven by the threads' loops (and by tests
// with a clock they move by hand). The state is shared by the two threads
// under one mutex, which is never held while a folder is looked at.
class IncomingWatch {
 public:
  IncomingWatch(Defter defter, std::shared_ptr<RecursiveWatcher> watcher, CandidatesChanged notify,
                std::shared_ptr<const MonotonicClock> clock);

  // Watches and scans every stored folder that exists now; one whose volume
  // does not answer is tried again at each stability pass.
  void start();
  // Handles one request, looks and all; true when the ledger changed.
  bool handle(app::IncomingRequest request);
  // Answers at once a request that needs no look and hands back the ones
  // that do (a removal comes back too: its folder's watch is ended by a look).
  std::optional<app::IncomingRequest> answer_at_once(app::IncomingRequest request, bool& changed);
  // Promotes files that held still and looks again at what did not answer
  // before; true when the ledger changed.
  bool stability_pass();
  bool has_pending() const;
  Defter ledger() const;

 private:
  struct PendingFile {
    std::string kaynak;
    Imza imza;
    MonotonicClock::time_point since;
    std::uint64_t bulundu = 0;
  };
  std::expected<app::Kaynak, std::string> add_source(const std::string& path, bool& changed);
  // Under mutex_.
  void forget_source(const std::string& path);
  void unwatch(const std::string& path);
  bool start_source(const app::Kaynak& kaynak);
  bool file_event(const std::vector<std::filesystem::path>& paths);
  // Under mutex_: a video found with its signature.
  void observe_incoming_path(const std::filesystem::path& path, const Imza& imza);
  std::vector<app::Aday> candidates() const;

  mutable std::mutex mutex_;
  Defter defter_;
  std::shared_ptr<RecursiveWatcher> watcher_;
  CandidatesChanged notify_;
  std::shared_ptr<const MonotonicClock> clock_;
  std::unordered_map<std::string, PendingFile> pending_;
  // Looks that got no answer, tried again at the next stability pass: the
  // stored folders not yet started and the event paths not yet looked at.
  std::vector<app::Kaynak> unstarted_;
  std::set<std::filesystem::path> unlooked_;
};

// The thread body: loads the ledger, starts the looking thread, answers the
// commands and saves after each turn that changed the ledger; returns when
// every sending end of the channel is gone.
void run_incoming_media_watcher(IncomingChannel::Receiver receiver,
                                IncomingChannel::Sender event_sender,
                                std::filesystem::path ledger_path, CandidatesChanged notify,
                                std::shared_ptr<const MonotonicClock> clock);

}  // namespace corvak::gelen_medya
