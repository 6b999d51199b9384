// Exports of clips imported in place from a card, to a target and a backup,
// one of which stops answering at a chosen moment: a FUSE view whose daemon
// is stopped, either once some clips have their final names or at the very
// moment a file takes a chosen name beside the view. The stall limit is 3 s.
// Each export ends within moments of the stall limit or of the user's stop,
// books the clip in flight as the silent volume's, and goes on to the target
// alone when only the backup went silent.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "karma/karma.h"
#include "komut/katalog/imported_clips.h"
#include "support/driver_session.h"
#include "support/export_args.h"
#include "support/fuse_view.h"
#include "support/lavfi.h"
#include "support/mounts.h"
#include "support/offload_tree.h"
#include "support/temp_dir.h"
#include "transfer/hung_volume_checks.h"

namespace corvak {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using katalog::testing::request;
using namespace std::chrono_literals;

constexpr int kClips = 8;
constexpr std::size_t kPadBytes = 24u << 20;
constexpr auto kStallLimit = 3s;
constexpr const char* kStallEnv = "CORVAK_TEST_READER_STALL_MS=3000";
// The stop is to take effect within 2 s; room for a loaded sanitizer build.
constexpr auto kStopAnswered = 3s;

// A tmpfs, seen through a FUSE view when it is to hang.
struct Volume {
  std::unique_ptr<testing::TmpfsMount> files;
  std::unique_ptr<testing::FuseView> view;
  // Where the application reaches it.
  fs::path path() const { return view ? view->path() : files->path(); }
  // The same files beside the view: the test's own looks never wait on it.
  fs::path behind() const { return files->path(); }
};

// Stops a view's daemon the moment a file that `wanted` accepts is made or
// renamed into place anywhere below the volume, as seen beside the view: the
// request that made it has been served, the next one waits. The watch runs
// on a thread of its own, joined before the test touches the view again.
class StopAtName {
 public:
  StopAtName(Volume& volume, std::uint32_t events, std::function<bool(const std::string&)> wanted)
      : volume_(volume), events_(events), wanted_(std::move(wanted)) {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) return;
    watch_tree(volume_.behind());
    thread_ = std::thread([this] { run(); });
  }
  ~StopAtName() {
    done_.store(true);
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  StopAtName(const StopAtName&) = delete;
  StopAtName& operator=(const StopAtName&) = delete;

  // When the daemon was stopped, once it was.
  std::optional<Clock::time_point> fired() const {
    if (!fired_.load()) return std::nullopt;
    return at_;
  }
  std::optional<Clock::time_point> wait(std::chrono::milliseconds limit) const {
    testing::holds_within(limit, [&] { return fired_.load(); });
    return fired();
  }
  const std::string& name() const { return name_; }

 private:
  void watch_tree(const fs::path& folder) {
    const int wd = ::inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_MOVED_TO | IN_ONLYDIR);
    if (wd < 0) return;
    folders_[wd] = folder;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
      if (entry.is_directory(ec)) watch_tree(entry.path());
  }

  void run() {
    alignas(inotify_event) char buffer[16384];
    while (!done_.load()) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        if (event->len == 0) continue;
        const std::string name(event->name);
        const auto folder = folders_.find(event->wd);
        if (folder == folders_.end()) continue;
        if ((event->mask & IN_ISDIR) != 0) {
          watch_tree(folder->second / name);
          continue;
        }
        if ((event->mask & events_) == 0 || !wanted_(name)) continue;
        return fire(name);
      }
    }
  }

  void fire(const std::string& name) {
    if (!volume_.view || !volume_.view->stop()) return;
    at_ = Clock::now();
    name_ = name;
    fired_.store(true);
  }

  Volume& volume_;
  const std::uint32_t events_;
  const std::function<bool(const std::string&)> wanted_;
  int fd_ = -1;
  std::map<int, fs::path> folders_;
  std::thread thread_;
  std::atomic<bool> done_{false}, fired_{false};
  Clock::time_point at_;
  std::string name_;
};

bool is_clip_name(const std::string& name) {
  return name.ends_with(".MP4") && !testing::is_temporary_copy(name);
}
// A temporary copy of a clip named so, not the start's probe of a folder: a
// temporary name carries the hash of its final name.
bool is_copy_of_a_clip(const std::string& name) {
  if (!testing::is_temporary_copy(name)) return false;
  for (int i = 0; i < kClips; ++i)
    if (name.starts_with(".corvak-" + hex16(xxh64_of("C10" + std::to_string(i) + ".MP4")) + "."))
      return true;
  return false;
}

class HungExportVolumes : public katalog::testing::ImportedClipsTest {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the card and the targets are real mounts: needs root";
    card_ = make_volume("400m", {}, "KART1");
    if (!card_.view || !card_.view->mounted())
      GTEST_SKIP() << (card_.view ? card_.view->why_not() : "no tmpfs for the card");
    const fs::path folder = card_.behind() / "DCIM";
    fs::create_directories(folder);
    for (int i = 0; i < kClips; ++i) {
      const fs::path clip = folder / ("C10" + std::to_string(i) + ".MP4");
      ASSERT_TRUE(testing::make_padded_clip(clip, i, kPadBytes));
    }
    const auto imported = home_.run(
        {request(1, "import_batch",
                 {{"kokler", json::array({{{"path", (card_.path() / "DCIM").string()}}})}})});
    ASSERT_TRUE(imported.answer(1).contains("ok")) << imported.answer(1).dump() << imported.log;
    for (const auto& row : rows("SELECT id FROM files ORDER BY path"))
      ids_.push_back(std::stoll(row));
    ASSERT_EQ(ids_.size(), static_cast<std::size_t>(kClips));
  }

  void TearDown() override {
    // A driver may wait in the kernel for a stopped daemon: each goes on first.
    for (Volume* v : {&card_, &target_, &backup_})
      if (v->view) v->view->resume();
    session_.reset();
  }

  // A tmpfs at `at` (under the test's folder when empty), seen through a view
  // named `view_name` when one is given.
  Volume make_volume(const char* size, const fs::path& at, const std::string& view_name,
                     const std::vector<std::string>& options = {}) {
    Volume v;
    v.files = at.empty() ? std::make_unique<testing::TmpfsMount>(size)
                         : std::make_unique<testing::TmpfsMount>(size, at);
    if (!v.files->mounted()) return v;
    if (!view_name.empty())
      v.view =
          std::make_unique<testing::FuseView>(v.files->path(), work_.path() / view_name, options);
    return v;
  }
  // The delivery target "NAS" or "asil", and the backup "YEDEK" or "yedek".
  void make_target(bool hangs, const std::vector<std::string>& options = {}) {
    target_ =
        make_volume("3g", hangs ? fs::path() : targets() / "asil", hangs ? "NAS" : "", options);
    ASSERT_TRUE(target_.files->mounted());
    if (target_.view) {
      ASSERT_TRUE(target_.view->mounted()) << target_.view->why_not();
    }
  }
  void make_backup(bool hangs) {
    backup_ = make_volume("3g", hangs ? fs::path() : targets() / "yedek", hangs ? "YEDEK" : "");
    ASSERT_TRUE(backup_.files->mounted());
    if (backup_.view) {
      ASSERT_TRUE(backup_.view->mounted()) << backup_.view->why_not();
    }
  }

  fs::path targets() const { return work_.path() / "hedefler"; }
  static fs::path delivered(const Volume& v) { return v.behind() / "teslim" / "Teslim"; }

  // Asks for the export of every clip (request 91), with the backup when made.
  void start_export(const std::string& mode = "copy") {
    session_ = std::make_unique<testing::DriverSession>(home_.path(), kStallEnv);
    ASSERT_TRUE(session_->started());
    const json dest2 = backup_.files ? json((backup_.path() / "teslim").string()) : json(nullptr);
    session_->send(request(91, "export_apply",
                           testing::export_apply_args(ids_, target_.path() / "teslim",
                                                      testing::export_rules(mode), dest2)));
  }

  // Stops the card's daemon once two clips have their final names at the target.
  void hang_the_card_after_two_clips() {
    ASSERT_TRUE(testing::holds_within(600s, [&] {
      return testing::final_files(delivered(target_)).size() >= 2 ||
             !session_->answer(91, 0ms).is_null();
    }));
    ASSERT_TRUE(session_->answer(91, 0ms).is_null())
        << "the export ended before the card could be stopped: "
        << session_->answer(91, 0ms).dump();
    ASSERT_TRUE(card_.view->stop());
    hung_ = Clock::now();
  }

  // The user's stop of the running export; when it was asked.
  Clock::time_point stop_the_export(int id) {
    const auto row = testing::job_row_id(*session_, "disa_aktarma");
    EXPECT_TRUE(row) << "no export row in the machine state";
    const auto asked = Clock::now();
    EXPECT_EQ(
        session_->call(id, "aktarma_birak", {{"id", row.value_or(json())}}).value("ok", json()),
        "uygulandi");
    return asked;
  }

  // The export's answer (request 91) within `limit` of `from`.
  json answer_within(Clock::time_point from, Clock::duration limit) {
    const json answer = session_->answer(91, 60s);
    const auto took = Clock::now() - from;
    EXPECT_TRUE(answer.contains("ok")) << answer.dump() << session_->log();
    EXPECT_LT(took, limit) << testing::ms_of(took) << " ms: " << answer.dump();
    return answer.is_object() ? answer.value("ok", json::object()) : json::object();
  }

  // The end event of the job that went on by itself.
  json wait_for_the_end(std::chrono::milliseconds limit = 300s) {
    const auto ended = session_->wait_for(
        [](const json& l) { return l.value("event", "") == "disa-aktarma-bitti"; }, limit);
    EXPECT_TRUE(ended) << session_->log();
    return ended ? (*ended)["payload"] : json::object();
  }

  // Every clip once in the folder, byte for byte its source, and once in the
  // folder's hash lists.
  void expect_every_clip_once(const fs::path& folder) {
    testing::expect_whole_copy(card_.behind() / "DCIM", folder, kClips);
  }

  testing::TempDir work_;
  Volume card_, target_, backup_;
  std::vector<std::int64_t> ids_;
  std::unique_ptr<testing::DriverSession> session_;
  Clock::time_point hung_;
};

// The card stops answering under the third clip's copy: that clip is the
// card's, not a failed copy, and once the card answers the job delivers it
// with the rest and ends with no failure.
TEST_F(HungExportVolumes, TheClipInFlightOnACardThatStopsAnsweringIsNoFailedCopy) {
  ASSERT_NO_FATAL_FAILURE(make_target(false));
  ASSERT_NO_FATAL_FAILURE(start_export());
  ASSERT_NO_FATAL_FAILURE(hang_the_card_after_two_clips());
  json result = answer_within(hung_, kStallLimit + 5s);
  EXPECT_EQ(result["kopan_birim"], "KART1") << result.dump();
  EXPECT_EQ(result["yanit_vermiyor"], true) << result.dump();
  for (const auto& failed : result.value("hatali_dosyalar", json::array()))
    EXPECT_EQ(failed["neden"], json("not_answering")) << result.dump();

  card_.view->resume();
  json end = wait_for_the_end();
  EXPECT_EQ(end["sonuc"]["failed"], 0) << end.dump();
  EXPECT_EQ(end["sonuc"]["hatali_dosyalar"], json::array()) << end.dump();
  EXPECT_EQ(session_->close(), 0) << session_->log();
  expect_every_clip_once(delivered(target_));
}

// A move whose card stops answering after two clips, stopped a second
// later: the stop ends it within moments although the end's look at the
// emptied card folders cannot be answered, and nothing more is moved once
// the card answers.
TEST_F(HungExportVolumes, AMoveWhoseCardHangsIsStoppedWithinMoments) {
  ASSERT_NO_FATAL_FAILURE(make_target(false));
  ASSERT_NO_FATAL_FAILURE(start_export("move"));
  ASSERT_NO_FATAL_FAILURE(hang_the_card_after_two_clips());
  std::this_thread::sleep_until(hung_ + 1s);
  const auto asked = stop_the_export(1);
  json result = answer_within(asked, kStopAnswered);
  testing::expect_stopped_for_good(*session_, result, "durduruldu", 2, delivered(target_),
                                   [&] { card_.view->resume(); });
  EXPECT_EQ(session_->close(), 0) << session_->log();
}

// The card already hangs as the export starts, and the user stops it while
// the start's first look at the card waits: the stop came first, so the
// export ends stopped, not waiting for the card, and nothing starts once the
// card answers.
TEST_F(HungExportVolumes, AStopWhileTheStartWaitsOnAHungCardIsAStop) {
  ASSERT_NO_FATAL_FAILURE(make_target(false));
  ASSERT_TRUE(card_.view->stop());
  ASSERT_NO_FATAL_FAILURE(start_export());
  ASSERT_TRUE(testing::holds_within(
      30s, [&] { return testing::job_row_id(*session_, "disa_aktarma").has_value(); }));
  std::this_thread::sleep_for(500ms);
  const auto asked = stop_the_export(1);
  json result = answer_within(asked, kStopAnswered);
  testing::expect_stopped_for_good(*session_, result, "durduruldu", 2, delivered(target_),
                                   [&] { card_.view->resume(); });
  EXPECT_EQ(session_->close(), 0) << session_->log();
}

enum class BackupHangs {
  BeforeTheStart,
  AtTheFirstWrite,
  // The first run ends half-done on the card, its backup copies are removed,
  // and the backup hangs at the resumed run's first backup write.
  AtTheResumedRunsFirstWrite,
};
struct BackupHang {
  const char* name;
  BackupHangs when;
};

class HungBackup : public HungExportVolumes, public ::testing::WithParamInterface<BackupHang> {
 protected:
  // Hangs the backup as the case says while the export runs; when it hung.
  std::optional<Clock::time_point> hang_the_backup() {
    switch (GetParam().when) {
      case BackupHangs::BeforeTheStart: {
        EXPECT_TRUE(backup_.view->stop());
        const auto hung = Clock::now();
        start_export();
        return hung;
      }
      case BackupHangs::AtTheFirstWrite: {
        StopAtName at_first_write(backup_, IN_CREATE, is_copy_of_a_clip);
        start_export();
        return at_first_write.wait(120s);
      }
      case BackupHangs::AtTheResumedRunsFirstWrite: {
        start_export();
        hang_the_card_after_two_clips();
        json first = answer_within(hung_, kStallLimit + 5s);
        EXPECT_EQ(first["kopan_birim"], "KART1") << first.dump();
        for (const auto& [name, file] : testing::final_files(delivered(backup_))) fs::remove(file);
        StopAtName at_first_write(backup_, IN_CREATE, is_copy_of_a_clip);
        card_.view->resume();
        return at_first_write.wait(120s);
      }
    }
    return std::nullopt;
  }
};

// Losing the backup never makes the export wait: whether it hangs before the
// start, at the first write or at the resumed run's first write, it is
// booked as gone and the clips go to the target alone. The job ends within
// moments of the stall limit with every clip on the target, and a backup
// copy left hanging places nothing once the backup answers.
TEST_P(HungBackup, TheExportGoesOnToTheTargetAlone) {
  ASSERT_NO_FATAL_FAILURE(make_target(false));
  ASSERT_NO_FATAL_FAILURE(make_backup(true));
  const auto hung = hang_the_backup();
  ASSERT_TRUE(hung) << "nothing was written to the backup: " << session_->log();
  json end = wait_for_the_end(120s);
  const auto took = Clock::now() - *hung;
  EXPECT_LT(took, kStallLimit + 5s) << testing::ms_of(took) << " ms after the backup stopped";
  json result = end["sonuc"];
  EXPECT_EQ(end["durum"], "tamamlandi") << end.dump();
  EXPECT_EQ(result["kopan_birim"], nullptr) << result.dump();
  EXPECT_EQ(result["failed"], 0) << result.dump();
  EXPECT_GE(result.value("yedek_basarisiz", 0), 1) << result.dump();
  EXPECT_EQ(result["yedek_hata"], json("YEDEK birimi yanıt vermiyor")) << result.dump();
  EXPECT_NE(session_->log().find(
                "yedek YEDEK birimi yanıt vermiyor: kalan dosyalar yalnız asıl hedefe yazılıyor"),
            std::string::npos)
      << session_->log();
  EXPECT_EQ(session_->call(2, "yarim_aktarimlar")["ok"], json::array());
  expect_every_clip_once(delivered(target_));

  const auto on_backup = testing::final_files(delivered(backup_));
  backup_.view->resume();
  std::this_thread::sleep_for(5s);
  EXPECT_EQ(testing::final_files(delivered(backup_)), on_backup);
  EXPECT_EQ(session_->close(), 0) << session_->log();
}

INSTANTIATE_TEST_SUITE_P(
    Ends, HungBackup,
    ::testing::Values(BackupHang{"BeforeTheStart", BackupHangs::BeforeTheStart},
                      BackupHang{"AtTheFirstWrite", BackupHangs::AtTheFirstWrite},
                      BackupHang{"AtTheResumedRunsFirstWrite",
                                 BackupHangs::AtTheResumedRunsFirstWrite}),
    [](const auto& info) { return std::string(info.param.name); });

struct FinalNameHang {
  const char* name;
  bool user_stops;  // aktarma_birak 1 s after the hang, else the stall limit
};

class HungAtFinalName : public HungExportVolumes,
                        public ::testing::WithParamInterface<FinalNameHang> {};

// The target stops answering the moment a clip takes its final name, while
// the copy that placed it is still being finished and noted: the stall
// limit ends the export half-done naming the target, the user's stop before
// that ends it as stopped, and nothing more is placed once it answers.
TEST_P(HungAtFinalName, TheExportEndsWithinMomentsOfTheStallLimitOrTheStop) {
  // Every look at a name reaches the daemon, none is answered from the kernel's cache.
  ASSERT_NO_FATAL_FAILURE(make_target(true, {"attr_timeout=0", "entry_timeout=0"}));
  std::optional<Clock::time_point> hung;
  {
    StopAtName at_final_name(target_, IN_CREATE | IN_MOVED_TO, is_clip_name);
    ASSERT_NO_FATAL_FAILURE(start_export());
    hung = at_final_name.wait(120s);
  }
  ASSERT_TRUE(hung) << session_->answer(91, 0ms).dump() << session_->log();
  if (GetParam().user_stops) {
    std::this_thread::sleep_until(*hung + 1s);
    const auto asked = stop_the_export(1);
    json result = answer_within(asked, kStopAnswered);
    testing::expect_stopped_for_good(*session_, result, "durduruldu", 2, delivered(target_),
                                     [&] { target_.view->resume(); });
    EXPECT_EQ(session_->close(), 0) << session_->log();
    return;
  }
  json result = answer_within(*hung, kStallLimit + 3s);
  EXPECT_EQ(result["kopan_birim"], "NAS") << result.dump();
  EXPECT_EQ(result["yanit_vermiyor"], true) << result.dump();
  target_.view->resume();
  wait_for_the_end();
  EXPECT_EQ(session_->close(), 0) << session_->log();
  expect_every_clip_once(delivered(target_));
}

INSTANTIATE_TEST_SUITE_P(Ends, HungAtFinalName,
                         ::testing::Values(FinalNameHang{"StallLimit", false},
                                           FinalNameHang{"UserStop", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvak
