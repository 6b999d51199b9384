#include "transfer/offload_pipeline.h"

#include <pthread.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "app/outcome_counts.h"
#include "karma/karma.h"
#include "makine/progress.h"
#include "platform/path_queries.h"
#include "platform/volume_answers.h"
#include "platform/volumes.h"
#include "runtime/files.h"
#include "runtime/log.h"
#include "runtime/text.h"
#include "runtime/usage_counts.h"
#include "scan/read_ahead.h"
#include "scan/video_selection.h"
#include "transfer/environment.h"
#include "transfer/target_work.h"
#include "transfer/verified_records.h"

namespace corvak::transfer {
namespace fs = std::filesystem;
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::string_view kMismatch = "kopya kaynakla aynı değil";
constexpr std::string_view kSourceChanged = "kaynak ikinci okumada farklı";
constexpr std::string_view kVerifierCrashed = "doğrulama iş parçacığı çöktü";

std::string lower_ascii(std::string text) {
  std::ranges::transform(text, text.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  return text;
}

// The path below the root; a path elsewhere keeps its components but can
// never climb out of the sub-folder it is joined to.
fs::path relative_to_root(const fs::path& file, const fs::path& root) {
  if (lies_under(file, root)) return file.lexically_relative(root);
  return file.relative_path();
}

std::string seconds_text(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// What the cataloguing step receives from the verification threads. The loop
// closes it when its root ends: a thread left behind in a target that hangs
// must not hold the copy's channel open, nor send after that.
class FinalPathSink {
 public:
  explicit FinalPathSink(const std::optional<scan::PathChannel::Sender>& sender) {
    if (sender) sender_.emplace(*sender);
  }
  bool open() {
    std::lock_guard lock(mutex_);
    return sender_.has_value();
  }
  void send(std::string path) {
    std::lock_guard lock(mutex_);
    if (sender_) (void)sender_->send(std::move(path));
  }
  void close() {
    std::lock_guard lock(mutex_);
    sender_.reset();
  }

 private:
  std::mutex mutex_;
  std::optional<scan::PathChannel::Sender> sender_;
};

// A verified copy as its thread leaves it: the commit's outcome and, when
// it was named, its hash-list record.
struct VerifiedFile {
  CopyResult result;
  std::optional<mhl::MhlRecord> record;
};

struct PendingVerification {
  std::thread thread;
  std::shared_ptr<WorkCell<VerifiedFile>> cell;
  std::shared_ptr<std::atomic<bool>> stop;
  Clock::time_point started;
  std::optional<std::uint64_t> size;
  fs::path source, target;
  bool video = false;
};

void name_this_thread() {
  // The kernel keeps 15 bytes of "offload-dogrulama".
  ::pthread_setname_np(::pthread_self(), "offload-dogrula");
}

// How far a file's copy got, as the job's thread shows it meanwhile.
struct CopyShown {
  std::atomic<std::int64_t> size{-1};  // the source's, once known
  std::atomic<std::uint64_t> bytes{0};
};

// A file's one piece of work on the target: what the target held, and for a
// file not there yet the source's status and the copy (one hand-over to the
// target's thread per file: a card of many small files pays for each).
struct FileStep {
  std::error_code folder;  // the file's folder could not be made
  TargetOutcome outcome = TargetOutcome::Absent;
  std::optional<std::uint64_t> size;  // the source's, when it could be looked at
  std::optional<runtime::Expected<PendingCopy>> copy;
};

FileStep check_and_copy(const fs::path& f, const fs::path& dst, bool history,
                        const std::shared_ptr<CopyShown>& shown, const CancelTest& cancel) {
  FileStep step;
  {
    TargetWork::Call call;
    fs::create_directories(dst.parent_path(), step.folder);
  }
  if (step.folder) return step;
  // The card's attributes are long out of the kernel's cache here: a call on
  // the card, which the job's thread watches as it watches the target's.
  struct stat st {};
  int looked;
  {
    TargetWork::Call call(f);
    looked = ::stat(f.c_str(), &st);
  }
  if (looked == 0) step.size = static_cast<std::uint64_t>(st.st_size);
  if (history) return step;
  step.outcome = target_has_verified_copy(f, dst).first;
  if (step.outcome != TargetOutcome::Absent) return step;
  if (step.size) shown->size.store(static_cast<std::int64_t>(*step.size));
  step.copy = copy_file_to_temp(
      f, dst, [shown](std::uint64_t done) { shown->bytes.store(done); }, cancel);
  return step;
}

// How a file of the card's own hash history went over.
struct HistoryCarried {
  enum class Kind { Copied, Failed, AlreadyThere, Conflict } kind = Kind::Copied;
  std::string error;
};

std::filesystem::path target_root_of(const OffloadRootContext& root) {
  if (!root.target_root.empty()) return root.target_root;
  return root.volume_roots.empty() ? fs::path("/") : root.volume_roots.back();
}

class RootLoop {
 public:
  RootLoop(const OffloadRootContext& root, const std::map<std::string, std::string>& known,
           const TransferControl& control, const std::optional<scan::PathChannel::Sender>& sender,
           const std::shared_ptr<std::atomic<bool>>& copy_running, RootOutputs out)
      : root_(root),
        known_(known),
        control_(control),
        copy_running_(copy_running),
        out_(out),
        target_root_(target_root_of(root)),
        work_(std::make_shared<TargetWork>(root.sub_folder)),
        watcher_(work_, target_root_, control.stop_requested, control.paused),
        sink_(std::make_shared<FinalPathSink>(sender)) {}

  ~RootLoop() {
    sink_->close();
    // Only an exception leaves a thread here; its outcome is lost with the loop.
    if (pending_ && pending_->thread.joinable()) {
      pending_->stop->store(true);
      try {
        if (!watcher_.wait(*pending_->cell)) {
          pending_->thread.detach();
          return;
        }
      } catch (...) {
        // The thread is done; its failure is lost with the loop.
      }
      pending_->thread.join();
    }
  }

  RootEnd run(const std::vector<std::string>& files) {
    for (const auto& text : files) {
      const fs::path f(text);
      if (pending_ && pending_->cell->done()) {
        if (auto end = join_verification()) return finish(std::move(*end));
      }
      if (wait_unless_cancelled(stop_test(), pause_test())) {
        out_.result.durduruldu = true;
        return finish({RootEnd::Kind::Stopped, {}});
      }
      const fs::path rel = relative_to_root(f, root_.source_root);
      const fs::path dst = root_.sub_folder / rel;
      const bool history = is_in_mhl_history(rel);
      const auto started = Clock::now();
      const std::string name = path_file_name(f);
      // The copy's size watch reports there; this thread shows what it saw.
      auto shown = std::make_shared<CopyShown>();
      std::optional<std::uint64_t> bytes_shown;
      const auto show = [&] {
        const std::uint64_t now = shown->bytes.load();
        const std::int64_t size = shown->size.load();
        if (size < 0 || bytes_shown == now) return;
        bytes_shown = now;
        report_copy_step(name, static_cast<std::uint64_t>(size), now);
      };
      copy_running_->store(true);
      auto step = watcher_.run(
          [f, dst, history, shown, cancel = work_->cancel_test()] {
            return check_and_copy(f, dst, history, shown, cancel);
          },
          show);
      copy_running_->store(false);
      if (!step) return finish(target_end());
      if (step->folder) {
        if (auto end = record_copy_failure(f, os_error_text(step->folder.value())))
          return finish(std::move(*end));
        count_finished_file(std::nullopt);
        continue;
      }
      if (history) {
        if (!carry_history_file(f, rel, dst)) return finish(target_end());
        count_finished_file(step->size);
        continue;
      }
      if (step->outcome == TargetOutcome::Identical) {
        if (!skip_file_in_place(f, dst, step->size)) return finish(target_end());
        continue;
      }
      if (step->outcome == TargetOutcome::Different) {
        out_.result.basarisiz.push_back({text_of(f), "import.detail.name_taken", {}, std::nullopt});
        ++out_.counters.root_failures;
        count_finished_file(step->size);
        continue;
      }
      show();
      if (auto end = verify_copy(f, dst, std::move(*step), started)) return finish(std::move(*end));
    }
    return finish({RootEnd::Kind::AllHandled, {}});
  }

 private:
  CancelTest stop_test() const {
    return [this] { return control_.stop_requested && control_.stop_requested(); };
  }
  PauseTest pause_test() const {
    return [this] { return control_.paused && control_.paused(); };
  }

  // A lost volume or a full target, once seen, is the root's ending whatever
  // the last verification says; otherwise that verification can still end it so.
  RootEnd finish(RootEnd end) {
    if (pending_) {
      auto joined = join_verification();
      if (joined && (end.kind == RootEnd::Kind::AllHandled || end.kind == RootEnd::Kind::Stopped)) {
        const bool left_by_stop = end.left_by_stop;
        end = std::move(*joined);
        end.left_by_stop = end.left_by_stop || left_by_stop;
      }
    }
    sink_->close();
    // A stop is the user's, whatever the card or the target does meanwhile:
    // nothing is looked at to blame one.
    return end;
  }

  // The ending once the work was left behind: the user's stop, else the
  // volume that stopped answering, the target or the card (the job waits for
  // it as for a pulled card).
  RootEnd target_end() {
    if (watcher_.stop_seen()) out_.result.durduruldu = true;
    if (watcher_.verdict() == TargetVerdict::Stopped)
      return {RootEnd::Kind::Stopped, {}, false, false, true};
    if (pending_) {
      pending_->thread.detach();
      pending_.reset();
    }
    const fs::path& silent = watcher_.silent_volume();
    const bool at_target = silent.empty() || silent == target_root_;
    add_usage_count("veri.disk_ayrildi", 1);
    const std::string name = display_file_name(at_target ? target_root_ : silent);
    write_log_line(kLogError, "offload durduruldu: " + name + " birimi yanıt vermiyor (" +
                                  std::to_string(out_.counters.run_files) + " dosya işlenmişti)");
    return RootEnd{RootEnd::Kind::VolumeGone, name, true, at_target};
  }

  // The card's own hash history goes over as it is, without a record of its
  // own: the new manifest generation of the sub-folder continues it. False
  // when the target stopped answering meanwhile.
  bool carry_history_file(const fs::path& f, const fs::path& rel, const fs::path& dst) {
    const bool chain = lower_ascii(rel.filename().string()) == "ascmhl_chain.xml";
    auto carried =
        watcher_.run([f, dst, chain, cancel = work_->cancel_test(), pause = work_->pause_test()] {
          using Kind = HistoryCarried::Kind;
          struct stat st {};
          int looked;
          {
            TargetWork::Call call;
            looked = ::stat(dst.c_str(), &st);
          }
          if (looked != 0) {
            auto done = copy_history_file(f, dst, cancel, pause);
            return done ? HistoryCarried{Kind::Copied, {}}
                        : HistoryCarried{Kind::Failed, done.error().message()};
          }
          if (chain || compare_file_contents(f, dst)) return HistoryCarried{Kind::AlreadyThere, {}};
          return HistoryCarried{Kind::Conflict, {}};
        });
    if (!carried) return false;
    switch (carried->kind) {
      case HistoryCarried::Kind::Copied:
        ++out_.result.kopyalandi;
        break;
      case HistoryCarried::Kind::Failed:
        out_.result.basarisiz.push_back(
            {text_of(f), "import.detail.copy_failed", {}, carried->error});
        ++out_.counters.root_failures;
        break;
      case HistoryCarried::Kind::AlreadyThere:
        ++out_.result.atlandi;
        break;
      case HistoryCarried::Kind::Conflict:
        out_.result.eksik.push_back(
            {text_of(f), "import.detail.mhl_history_conflict", {}, std::nullopt});
        break;
    }
    return true;
  }

  static CopyResult copy_history_file(const fs::path& f, const fs::path& dst,
                                      const CancelTest& cancel, const PauseTest& pause) {
    auto temp = temp_name_beside(dst);
    if (!temp) return std::unexpected("kopyalanamadı: " + temp.error().message());
    auto copied = stream_copy_to_temp(f, *temp, dst, !same_volume(f, dst), cancel, pause);
    if (!copied) return copied;
    return commit_verified_copy(f, dst, *temp, *copied, true, {}, cancel, pause);
  }

  // False when the target stopped answering meanwhile.
  bool skip_file_in_place(const fs::path& f, const fs::path& dst,
                          std::optional<std::uint64_t> size) {
    const std::string relative = dst.lexically_relative(root_.sub_folder).generic_string();
    std::optional<mhl::MhlRecord> record;
    if (!known_.contains(relative)) {
      auto made = watcher_.run(
          [sub = root_.sub_folder, dst] { return mhl_record_for_file(sub, dst, std::nullopt); });
      if (!made) return false;
      record = std::move(*made);
    }
    write_log_line(kLogInfo, "offload: " + short_display_path(text_of(dst)) +
                                 " zaten hedefte, doğrulandı — atlandı");
    ++out_.result.atlandi;
    if (scan::is_importable_video(f)) {
      ++out_.result.video;
      sink_->send(text_of(dst));
    }
    if (record) out_.records.push_back(std::move(*record));
    count_finished_file(size);
    return true;
  }

  // Hands f's copy beside dst to a verification thread, once the one before
  // is done. An ending of the root comes back; none means the next file follows.
  std::optional<RootEnd> verify_copy(const fs::path& f, const fs::path& dst, FileStep step,
                                     Clock::time_point started) {
    const auto size = step.size;
    const bool video = scan::is_importable_video(f);
    const std::string name = path_file_name(f);
    auto& copy = step.copy;
    if (pending_) {
      if (auto end = join_verification()) {
        // Dropping the copy removes its temporary file, on a target that
        // may not answer (or that the stop left hung).
        if (end->at_target || end->left_by_stop || work_->left_behind())
          drop_on_own_thread(std::move(*copy));
        return end;
      }
    }
    if (!*copy) {
      if (copy->error().is(runtime::ErrorKind::Cancelled)) {
        out_.result.durduruldu = true;
        return RootEnd{RootEnd::Kind::Stopped, {}};
      }
      if (auto end = record_copy_failure(f, copy->error().message(), size)) return end;
      count_finished_file(size);
      return std::nullopt;
    }

    auto cell = std::make_shared<WorkCell<VerifiedFile>>();
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto job = std::make_shared<VerificationJob>(VerificationJob{
        .size = size,
        .copy = std::move(**copy),
        .root = root_.progress,
        .counters = counters_snapshot(),
        .display_name = name,
        .final_text = text_of(dst),
        .copy_in_progress = copy_running_,
        .cancel = stop,
        .stop_requested = work_->cancel_test(),
        .send_final_path = {},
        .is_video = video,
    });
    if (video && sink_->open()) {
      job->send_final_path = [sink = sink_](std::string path) { sink->send(std::move(path)); };
    }
    std::thread thread;
    try {
      thread = std::thread([job, cell, work = work_, sub = root_.sub_folder, dst] {
        name_this_thread();
        TargetWork::Scope scope(work);
        VerifiedFile verified;
        try {
          verified.result = run_verification_job(std::move(*job));
          if (verified.result) verified.record = mhl_record_for_file(sub, dst, *verified.result);
        } catch (...) {
          verified.result = std::unexpected(std::string(kVerifierCrashed));
        }
        cell->put(std::move(verified));
      });
    } catch (const std::system_error& e) {
      job.reset();  // removes the temporary copy
      if (auto end =
              record_copy_failure(f, std::string("doğrulama başlatılamadı: ") + e.what(), size))
        return end;
      count_finished_file(size);
      return std::nullopt;
    }
    pending_.emplace(
        PendingVerification{std::move(thread), cell, stop, started, size, f, dst, video});
    return std::nullopt;
  }

  std::shared_ptr<TransferRunCounters> counters_snapshot() const {
    auto c = std::make_shared<TransferRunCounters>();
    c->done = out_.counters.root_files;
    c->failed = out_.counters.root_failures;
    c->source_bytes_before = out_.counters.root_bytes;
    return c;
  }

  std::optional<RootEnd> join_verification() {
    PendingVerification p = std::move(*pending_);
    pending_.reset();
    auto verified = watcher_.wait(*p.cell);
    if (!verified) {
      // Left behind in the target: it owns what it touches and stops at its
      // next look at the work.
      p.thread.detach();
      return target_end();
    }
    p.thread.join();
    CopyResult& result = verified->result;
    if (result) {
      book_verified_file(p, std::move(verified->record));
      return std::nullopt;
    }
    if (result.error().is(runtime::ErrorKind::Cancelled)) {
      out_.result.durduruldu = true;
      return std::nullopt;
    }
    auto end = record_copy_failure(p.source, result.error().message(), p.size);
    if (!end) count_finished_file(p.size);
    return end;
  }

  void book_verified_file(const PendingVerification& p, std::optional<mhl::MhlRecord> record) {
    if (record) out_.records.push_back(std::move(*record));
    const double seconds =
        std::max(0.001, std::chrono::duration<double>(Clock::now() - p.started).count());
    const double megabytes = p.size ? static_cast<double>(*p.size) / 1e6 : 0.0;
    write_log_line(kLogInfo, "offload: " + short_display_path(text_of(p.target)) +
                                 " kopyalandı ve doğrulandı (" +
                                 seconds_text("%.0f MB", megabytes) + ", " +
                                 seconds_text("%.1f sn", seconds) + ", " +
                                 seconds_text("%.0f MB/sn", megabytes / seconds) + ")");
    ++out_.result.kopyalandi;
    if (p.video) ++out_.result.video;
    out_.counters.run_verified_bytes += p.size.value_or(0);
    const app::MediaDescriptor media = app::describe_file_for_event(p.source);
    app::count_stage_media(app::OutcomeStage::Kopya, media);
    app::record_slow_job_measurement(
        app::OutcomeStage::Kopya, media,
        {static_cast<std::uint64_t>(seconds * 1000.0), p.size.value_or(0), 0});
    count_finished_file(p.size);
  }

  // `known_size`: the size seen on the target's work before the copy; the
  // card is not asked again here, on the job's thread. Whether a volume of
  // the run went away is asked before the file is booked: a file whose
  // volume stopped answering is no failed copy (the job waits for the volume
  // and copies it then), a pulled disk's file is booked with its reason.
  std::optional<RootEnd> record_copy_failure(
      const fs::path& f, const std::string& text,
      std::optional<std::uint64_t> known_size = std::nullopt) {
    const bool said_not_answering = text.find(scan::kNotAnswering) != std::string::npos;
    // After the user's stop nothing is looked at to blame a volume (such a
    // look could wait the stall limit): the stop ends the root.
    if (stopped_meanwhile()) {
      out_.result.durduruldu = true;
      if (said_not_answering) {
        write_log_line(kLogWarning, "offload: " + short_display_path(text_of(f)) +
                                        " durdurulunca yarım kaldı: " + text);
      } else {
        book_copy_failure(f, text, known_size);
      }
      return RootEnd{RootEnd::Kind::Stopped, {}};
    }
    const std::string processed = std::to_string(out_.counters.run_files);
    for (const auto& volume : root_.volume_roots) {
      // A reader that died with the card in it leaves the mount point
      // looking mounted: the card is asked afresh whether it still answers,
      // and the mount table whether it is still mounted (a stat of the
      // root of a card that hangs would wait without bound).
      const bool answers = volume_answers(volume);
      if (answers && is_mount_point_by_table(volume)) continue;
      // Mounted, but a read or the look is left stuck in it: it stopped
      // answering. Gone from the table or answering "gone": it was pulled.
      const bool not_answering =
          is_mount_point_by_table(volume) && (said_not_answering || on_stuck_volume(volume));
      const std::string name = display_file_name(volume);
      if (not_answering) {
        write_log_line(kLogWarning, "offload: " + short_display_path(text_of(f)) +
                                        " kopyalanamadı: " + name + " birimi yanıt vermiyor");
      } else {
        book_copy_failure(f, text, known_size);
      }
      add_usage_count("veri.disk_ayrildi", 1);
      write_log_line(kLogError,
                     "offload durduruldu: " + name +
                         (not_answering ? " birimi yanıt vermiyor (" : " birimi çıkarıldı (") +
                         processed + " dosya işlenmişti)");
      return RootEnd{RootEnd::Kind::VolumeGone, name, not_answering, volume == target_root_};
    }
    book_copy_failure(f, text, known_size);
    const std::uint64_t needed = std::max<std::uint64_t>(known_size.value_or(0), 1);
    const auto space = watcher_.run([sub = root_.sub_folder] {
      TargetWork::Call call;
      return free_space_at(sub);
    });
    if (!space) return target_end();
    if (*space && **space < needed) {
      const std::string name = display_file_name(target_root_);
      write_log_line(kLogError,
                     "offload durduruldu: " + name + " doldu (" + processed + " dosya işlenmişti)");
      return RootEnd{RootEnd::Kind::TargetFull, name};
    }
    return std::nullopt;
  }

  bool stopped_meanwhile() const {
    return work_->cancelled() || (control_.stop_requested && control_.stop_requested());
  }

  // A failed copy, in the result and the outcome counts.
  void book_copy_failure(const fs::path& f, const std::string& text,
                         std::optional<std::uint64_t> known_size) {
    write_log_line(kLogWarning,
                   "offload: kopyalanamadı (" + short_display_path(text_of(f)) + "): " + text);
    const std::uint64_t size = known_size.value_or(0);
    const bool mismatch = text.find(kMismatch) != std::string::npos;
    const app::MediaDescriptor media = app::describe_file_for_event(f);
    const app::OutcomeStage stage =
        mismatch ? app::OutcomeStage::Dogrulama : app::OutcomeStage::Kopya;
    add_usage_count(app::outcome_measure_key(stage, false, media), 1);
    app::record_outcome_event(stage, false, mismatch ? "bilinmiyor" : copy_error_class(text), media,
                              {0, size, 0});
    if (mismatch) {
      add_usage_count("veri.dogrulama_uyusmazligi", 1);
    } else if (text.find(kSourceChanged) != std::string::npos) {
      add_usage_count("veri.kaynak_degisti", 1);
    }
    out_.result.basarisiz.push_back({text_of(f), "import.detail.copy_failed", {}, text});
    ++out_.counters.root_failures;
  }

  // `known_size`: as seen on the target's work; the job's thread never
  // looks at the card itself.
  void count_finished_file(std::optional<std::uint64_t> known_size) {
    ++out_.counters.run_files;
    ++out_.counters.root_files;
    out_.counters.root_bytes += known_size.value_or(0);
    emit_transfer_progress(*root_.progress, out_.counters.root_files, out_.counters.root_failures,
                           out_.counters.root_bytes, std::nullopt);
    makine::report_progress(makine::ProgressRecord{.current = root_.target_display,
                                                   .kind = "offload",
                                                   .done = out_.counters.run_files,
                                                   .total = root_.run_total});
  }

  // What the copy's size watch saw, shown while this thread waits for the copy.
  void report_copy_step(const std::string& name, std::uint64_t size, std::uint64_t bytes) {
    report_transfer_stage(name, kStageCopy, std::min(bytes, size), size);
    emit_transfer_progress(*root_.progress, out_.counters.root_files, out_.counters.root_failures,
                           out_.counters.root_bytes,
                           CurrentFile{name, std::string(kStageCopy), bytes, size, bytes});
  }

  const OffloadRootContext& root_;
  const std::map<std::string, std::string>& known_;
  const TransferControl& control_;
  std::shared_ptr<std::atomic<bool>> copy_running_;
  RootOutputs out_;
  const fs::path target_root_;
  std::shared_ptr<TargetWork> work_;
  TargetWatcher watcher_;
  std::shared_ptr<FinalPathSink> sink_;
  std::optional<PendingVerification> pending_;
};

}  // namespace

RootEnd run_root_files(const OffloadRootContext& root, const std::vector<std::string>& files,
                       const std::map<std::string, std::string>& known_hashes,
                       const TransferControl& control,
                       const std::optional<scan::PathChannel::Sender>& sender,
                       const std::shared_ptr<std::atomic<bool>>& copy_running, RootOutputs out) {
  RootLoop loop(root, known_hashes, control, sender, copy_running, out);
  return loop.run(files);
}

bool is_in_mhl_history(const fs::path& relative) {
  if (relative.empty()) return false;
  return lower_ascii(relative.begin()->string()) == "ascmhl";
}

std::optional<mhl::MhlRecord> mhl_record_for_file(const fs::path& sub_folder, const fs::path& file,
                                                  std::optional<std::uint64_t> hash) {
  struct stat st {};
  int looked;
  {
    TargetWork::Call call;
    looked = ::stat(file.c_str(), &st);
  }
  if (looked != 0) return std::nullopt;
  if (!hash) hash = hash_file_reporting(file, true);
  if (!hash) return std::nullopt;
  mhl::MhlRecord record;
  record.path = lies_under(file, sub_folder)
                    ? utf8_lossy(file.lexically_relative(sub_folder).generic_string())
                    : text_of(file);
  record.hash = hex16(*hash);
  record.size = static_cast<std::uint64_t>(st.st_size);
  record.modification_time = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  return record;
}

std::string copy_error_class(std::string_view text) {
  constexpr std::string_view marker = "(os error ";
  const auto at = text.find(marker);
  if (at == std::string_view::npos) return "bilinmiyor";
  const char* begin = text.data() + at + marker.size();
  int number = 0;
  const auto [end, ec] = std::from_chars(begin, text.data() + text.size(), number);
  if (ec != std::errc() || end == begin) return "bilinmiyor";
  switch (number) {
    case ENOENT:
      return "io.enoent";
    case EIO:
      return "io.eio";
    case ENXIO:
      return "io.enxio";
    case EACCES:
    case EPERM:
      return "io.eacces";
    case EEXIST:
      return "io.eexist";
    case ENODEV:
      return "io.enodev";
    case EMFILE:
      return "io.emfile";
    case ENOSPC:
      return "io.enospc";
    case EROFS:
      return "io.erofs";
    case EOPNOTSUPP:
      return "io.enotsup";
    case ETIMEDOUT:
      return "io.etimedout";
    default:
      return "io.diger";
  }
}

}  // namespace corvak::transfer
