/*
 * Lets a test start the companion service against in-memory collaborators and then inspect what
 * the service asked of them. ServiceFixture shares the host, registry, clock and log with the
 * service through shared pointers, so both sides see the same objects. A test scripts answers
 * through public fields such as the builder, the file table and the error strings, and reads the
 * recorded calls afterwards. Each fake guards its containers with a public mutex, which a test
 * should hold when it touches them while the service is running.
 */
#pragma once
// The application's side of the companion link for tests: a host that
// records every call and a registry of paired phones in memory, with a
// clock the test sets by hand.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "eslik/src/sunucu.h"
#include "support/temp_dir.h"

namespace corvak::eslik::test {

class RecordingHost final : public CompanionHost {
 public:
  std::string mac_display_name() override { return "Deneme Mac"; }
  // A package build as the test sets it: the content and the data files it
  // writes into `veri`; without one the build fails.
  std::expected<PaketIcerigi, std::string> build_package(
      const PaketIstegi& request, const std::filesystem::path& veri) override {
    std::function<std::expected<PaketIcerigi, std::string>(const PaketIstegi&,
                                                           const std::filesystem::path&)>
        b;
    {
      // The request is recorded even if the build then fails. The builder is copied out and run
      // unlocked, so it may block or take the mutex itself while other host calls proceed.
      std::lock_guard l(mutex);
      requests.push_back(request);
      b = builder;
    }
    if (!b) return std::unexpected(std::string("yok"));
    return b(request, veri);
  }
  // Files by (clip, picture); a clip without an entry has none yet.
  std::optional<LocatedFile> locate_clip_file(std::int64_t id, ClipFile which, Kalite) override {
    std::lock_guard l(mutex);
    // The key's flag is true for the picture and false for any other kind. The quality is ignored,
    // so all qualities find the same entry.
    auto it = files.find({id, which == ClipFile::Resim});
    if (it == files.end()) return std::nullopt;
    return it->second;
  }
  std::expected<Makbuz, std::string> apply_phone_receipt(const std::vector<YeniKlasor>& yeni,
                                                         const std::vector<KlipSonucu>& klipler,
                                                         std::int64_t acilis) override {
    std::lock_guard l(mutex);
    // Recorded before the error check, so a refused receipt appears in `applied` as well.
    applied.push_back({yeni, klipler, acilis});
    if (!apply_error.empty()) return std::unexpected(apply_error);
    Makbuz m;
    // Counts every clip passed in, whatever gone_clips holds.
    m.uygulanan = static_cast<std::uint32_t>(klipler.size());
    // Gives each temporary folder id a predictable permanent one: 3 becomes 97. Different
    // temporary ids never collide.
    for (const auto& k : yeni) m.klasor_eslesme.emplace_back(k.gecici, 100 - k.gecici);
    // Every scripted id is reported, whether or not the receipt mentioned it.
    for (std::int64_t gone : gone_clips) m.gecersizler.push_back({gone, "klip_yok"});
    return m;
  }
  void queue_phone_copies(const std::vector<std::int64_t>& ids) override {
    std::lock_guard l(mutex);
    queued.push_back(ids);
  }
  // The counter is atomic, so this needs no lock.
  void note_phone_activity() override { ++activity; }
  void pairing_event(const PairingEvent& e) override {
    std::lock_guard l(mutex);
    events.push_back(e);
  }
  void phone_paired(const std::string& ad) override {
    std::lock_guard l(mutex);
    paired.push_back(ad);
  }
  void receipt_applied(const Makbuz& m) override {
    std::lock_guard l(mutex);
    announced.push_back(m);
  }
  std::expected<void, std::string> problem_report(const std::string& phone,
                                                  const GeriBildirim& r) override {
    // Called before the lock is taken, so the hook may block or use the mutex. It is read
    // unlocked, so set it before reports can arrive.
    if (on_report) on_report();
    std::lock_guard l(mutex);
    // Kept even when report_error makes the call fail.
    reports.emplace_back(phone, r);
    if (!report_error.empty()) return std::unexpected(report_error);
    return {};
  }

  // Guards the containers and scripted fields below, except the atomic counter and on_report. It
  // is not recursive: release it before calling a host method that locks.
  std::mutex mutex;
  std::vector<std::vector<std::int64_t>> queued;
  std::atomic<int> activity{0};
  std::vector<PairingEvent> events;
  std::vector<std::string> paired;
  std::vector<std::pair<std::string, GeriBildirim>> reports;
  std::string report_error;
  std::function<void()> on_report;  // runs first, on the worker's thread
  std::function<std::expected<PaketIcerigi, std::string>(const PaketIstegi&,
                                                         const std::filesystem::path&)>
      builder;
  std::vector<PaketIstegi> requests;
  std::map<std::pair<std::int64_t, bool>, LocatedFile> files;
  struct Applied {
    std::vector<YeniKlasor> yeni;
    std::vector<KlipSonucu> klipler;
    std::int64_t acilis = 0;
  };
  std::vector<Applied> applied;
  std::vector<std::int64_t> gone_clips;
  std::string apply_error;
  std::vector<Makbuz> announced;
};

// Keeps at most one entry per phone id, in the order of the latest save.
class MemoryRegistry final : public PhoneRegistry {
 public:
  std::expected<void, std::string> save_phone(const PairedPhone& p) override {
    std::lock_guard l(mutex);
    // Checked before anything changes, so a failed save leaves an earlier pairing intact.
    if (!save_error.empty()) return std::unexpected(save_error);
    // Saving a known id replaces its entry and moves it to the end of the list.
    std::erase_if(phones, [&](const PairedPhone& q) { return q.id == p.id; });
    phones.push_back(p);
    return {};
  }
  std::optional<PairedPhone> find_phone(const std::string& id) override {
    std::lock_guard l(mutex);
    // Returns a copy, which stays valid after the lock is released and the vector changes.
    for (const auto& p : phones)
      if (p.id == id) return p;
    return std::nullopt;
  }
  std::expected<void, std::string> forget_phone(const std::string& id) override {
    std::lock_guard l(mutex);
    // Forgetting an unknown id removes nothing and still succeeds.
    std::erase_if(phones, [&](const PairedPhone& q) { return q.id == id; });
    return {};
  }
  std::vector<PairedPhone> list_phones() override {
    std::lock_guard l(mutex);
    return phones;
  }

  std::mutex mutex;
  std::vector<PairedPhone> phones;
  std::string save_error;
};

// A started service over a temporary companion folder.
struct ServiceFixture {
  corvak::testing::TempDir dir;
  std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>();
  std::shared_ptr<MemoryRegistry> registry = std::make_shared<MemoryRegistry>();
  // Stands still until a test stores a new value; atomic because the service may read it from
  // another thread.
  std::shared_ptr<std::atomic<std::uint64_t>> now =
      std::make_shared<std::atomic<std::uint64_t>>(1'800'000'000);
  std::shared_ptr<std::mutex> log_mutex = std::make_shared<std::mutex>();
  std::shared_ptr<std::vector<std::string>> log = std::make_shared<std::vector<std::string>>();

  std::filesystem::path folder() const { return dir.path() / "eslik"; }

  CompanionConfig config(SocketAddress main = {"127.0.0.1", 0}) const {
    // The callbacks capture copies of the shared pointers, not `this`, so the clock and log stay
    // valid for as long as the service keeps its configuration.
    auto n = now;
    auto lines = log;
    auto m = log_mutex;
    return {folder(), std::move(main), [n] { return n->load(); },
            std::make_shared<std::function<void(const std::string&)>>(
                [lines, m](const std::string& line) {
                  std::lock_guard l(*m);
                  lines->push_back(line);
                })};
  }
  std::expected<std::unique_ptr<CompanionService>, ApiError> start(SocketAddress main = {
                                                                       "127.0.0.1", 0}) {
    // Each call reuses the same folder, host and registry, so a second start finds the phones
    // saved during the first, as after a restart.
    return start_companion_service(config(std::move(main)), host, registry);
  }
  std::vector<std::string> log_lines() {
    std::lock_guard l(*log_mutex);
    return *log;
  }
};

// Opens the pairing window as the bridge does.
inline void open_window(CompanionContext& context, std::uint32_t code, std::uint64_t now,
                        std::uint8_t attempts = 5) {
  // The state stays locked until the function returns, so the service sees either the old window
  // or the complete new one, which replaces it.
  auto state = lock_companion_state(context);
  PairingWindow w;
  w.code = code;
  // Pass the fixture's clock value as `now`: 1'800'000'000 gives an expiry of 1'800'000'300, and a
  // test lets the window run out by moving that clock, without waiting.
  w.expiry = now + 300;
  w.attempts_left = attempts;
  (*state)->pairing = std::move(w);
}

}  // namespace corvak::eslik::test
