/*
 * Walks a folder or a selection for videos and brings the catalogue in line with them, one file at
 * a time in list order. For each file it takes the status, skips rows that still match, rechecks
 * changed content, probes with ffprobe and writes the row. Calls that may hang on the card go
 * through CardReads, which runs them on detached threads and gives up when the user stops or the
 * volume falls silent. The source row is written as unfinished before the first file and marked
 * complete only at the end, so a scan that ends early stays visible as such. Problems with single
 * files are counted and logged, while a broken catalogue lock or a failed row write ends the scan
 * with an error.
 */
#include "scan/folder_scan.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "app/outcome_counts.h"
#include "db/content_identity.h"
#include "db/file_rows.h"
#include "db/file_upsert.h"
#include "makine/stage_counters.h"
#include "platform/mount_of.h"
#include "platform/path_queries.h"
#include "platform/volume_answers.h"
#include "platform/volume_call.h"
#include "platform/volumes.h"
#include "runtime/error_text.h"
#include "runtime/fill.h"
#include "runtime/guarded.h"
#include "runtime/log.h"
#include "runtime/text.h"
#include "runtime/usage_counts.h"
#include "scan/catalogue_bridge.h"
#include "scan/media_record.h"
#include "scan/moved_file.h"
#include "scan/scan_environment.h"
#include "scan/video_selection.h"
#include "surec/limited_run.h"
#include "surec/programs.h"

namespace corvak::scan {
namespace {

// The scan stage's usage measures: a probed clip counts its media class and
// the import milestone, an unreadable one a failed outcome.
void count_scan_outcome(const MediaProbe& probe, const std::filesystem::path& path) {
  // Only a good probe or a bad clip says something about the media. A missing tool or a probe that
  // could not run now is left out of the measures.
  if (probe.failure != ProbeFailure::None && probe.failure != ProbeFailure::BadMedia) return;
  app::MediaEventInput in;
  in.width = probe.width;
  in.height = probe.height;
  in.fps = probe.fps;
  in.codec = probe.codec;
  in.pixel_format = probe.pix_fmt;
  in.color_transfer = probe.color_transfer;
  in.camera = probe.camera_raw;
  in.file_name = path.filename().string();
  in.vfr = probe.kare_hizi_degisken == FrameRateKind::Variable;
  const app::MediaDescriptor media = app::classify_media_codec(in);
  if (probe.failure == ProbeFailure::None) {
    record_usage_milestone("ice_aktarma");
    app::count_stage_media(app::OutcomeStage::Tarama, media);
  } else {
    add_usage_count(app::outcome_measure_key(app::OutcomeStage::Tarama, false, media), 1);
    app::record_outcome_event(app::OutcomeStage::Tarama, false, "bilinmiyor", media, {});
  }
}

namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr std::size_t kProbeWorkers = 4;

// The path is made valid UTF-8 first, so names with broken bytes can still be logged. The result
// is for display and may not open the file.
std::string short_path(const fs::path& p) { return short_display_path(utf8_lossy(p.string())); }

// None when the clock stands at or before 1970. The source row then gets a null scan time, and the
// file rows get 0.
std::optional<std::int64_t> now_seconds() {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
  return secs > 0 ? std::optional<std::int64_t>(secs) : std::nullopt;
}

// One row per path: a later scan replaces the time, counts and done flag instead of adding to
// them. A failed write reaches the caller only through `error`; without it the failure is dropped.
void write_source_row(db::Connection& db, std::string_view path, std::optional<std::int64_t> start,
                      std::uint64_t last_count, std::uint64_t total, bool done,
                      std::string* error = nullptr) {
  auto written = db.execute(
      "INSERT INTO sources (path, last_scan_at, last_count, total_count, tamamlandi)\n         "
      "VALUES (?1, ?2, ?3, "
      "?4, ?5)\n         ON CONFLICT(path) DO UPDATE SET\n             last_scan_at = "
      "excluded.last_scan_at,\n     "
      "        last_count   = excluded.last_count,\n             total_count  = "
      "excluded.total_count,\n          "
      "   tamamlandi   = excluded.tamamlandi",
      path, start, static_cast<std::int64_t>(last_count), static_cast<std::int64_t>(total),
      done ? 1 : 0);
  if (!written && error) *error = written.error().message;
}

// Runs the body under the lock; false when the lock is broken.
bool locked(const db::ConnectionAccess& access, const std::function<void(db::Connection&)>& body) {
  // True means only that the body ran. A failed statement inside it does not show here, so the
  // body has to carry its own errors out through captured variables.
  return access(body).has_value();
}

// Wraps a probe so that its duration goes to the "probe" stage counter, whether it runs ahead in a
// chunk or alone. A steady clock is used, so a change of the system time cannot distort the
// figure.
struct Timed {
  MediaProbe operator()(const std::function<MediaProbe(const fs::path&)>& probe,
                        const fs::path& p) const {
    const auto started = std::chrono::steady_clock::now();
    MediaProbe result = probe(p);
    makine::count_stage_run(makine::performance_stage("probe"), started);
    return result;
  }
};

// Reads of the scanned volume's files (their status, probes, content checks)
// run on threads of their own: a card whose reader hangs leaves them waiting
// in the kernel, and the scan ends as for a pulled card instead of waiting
// with them. Threads left behind own what they touch (the shared states
// below, copies of paths and the probe), and reach the catalogue only
// through access(), which refuses them once they are left.
class CardReads {
 public:
  // Stopped is the user's wish, NotAnswering a silent volume. After either, the object is used up:
  // no later read is started.
  enum class End { Done, Stopped, NotAnswering };

  // The gate is shared rather than a plain member because detached threads may outlive this object
  // and still need its mutex and flag.
  CardReads(fs::path mount_point, db::ConnectionAccess access)
      : mount_point_(std::move(mount_point)), gate_(std::make_shared<Gate>()) {
    gate_->access = std::move(access);
  }
  CardReads(const CardReads&) = delete;
  CardReads& operator=(const CardReads&) = delete;

  db::ConnectionAccess access() const {
    // The closure holds the gate, not `this`, so a thread left behind can still call it and gets
    // an error. The gate's mutex is held for the whole body, so a body must not call this access
    // again: the mutex is not recursive.
    return
        [gate = gate_](
            const std::function<void(db::Connection&)>& body) -> std::expected<void, std::string> {
          std::lock_guard lock(gate->catalogue);
          if (gate->left) return std::unexpected(std::string("okuma bırakıldı"));
          return gate->access(body);
        };
  }

  // Runs the jobs, `width` at a time, until all are done, the user stops, or
  // none has come back for the stall limit while the volume does not answer
  // a fresh look either (a slow probe of a volume that answers is waited for).
  End run(std::vector<std::function<void()>> jobs, std::size_t width = 1) {
    end_ = wait_for(std::move(jobs), width);
    return end_;
  }

  // One read; none when the scan must end (end() says why).
  template <class T>
  std::optional<T> one(std::function<T()> read) {
    // The result lives on the heap, shared with the job, because a read that was given up on may
    // still finish and write to it. It is taken only after Done, when the job has returned and
    // nothing writes to it any more.
    auto out = std::make_shared<std::optional<T>>();
    if (run({[out, read = std::move(read)] { *out = read(); }}) != End::Done) return std::nullopt;
    return std::move(*out);
  }

  // How the last run ended; once reads were left, every later run ends so.
  End end() const { return end_; }

 private:
  End wait_for(std::vector<std::function<void()>> jobs, std::size_t width) {
    // After an earlier run was left, no new thread is sent to the card and the old reason is
    // returned again, so callers can go on asking and get the same answer.
    if (gate_->left) return end_;
    if (jobs.empty()) return End::Done;
    auto round = std::make_shared<Round>();
    round->jobs = std::move(jobs);
    const std::size_t total = round->jobs.size();
    // Never more threads than jobs: two jobs with a width of 4 start two threads. The width must
    // be at least 1, otherwise nothing would take the jobs.
    for (std::size_t w = 0; w < std::min(width, total); ++w) {
      try {
        // Detached because a join would wait for a thread stuck in the kernel, which is the very
        // wait this class avoids. The captured shared pointers keep the round and the gate alive
        // for it.
        std::thread([round, gate = gate_] { work(*round, *gate); }).detach();
      } catch (const std::system_error&) {
        // Later failures need no fallback, since the threads already started take the remaining
        // jobs. Reads made here are finished before the watch loop begins, so the stall limit does
        // not cover them.
        if (w == 0) work(*round, *gate_);  // without a thread the reads are made here
        break;
      }
    }
    std::unique_lock lock(round->mutex);
    auto last = std::chrono::steady_clock::now();
    std::size_t seen = round->finished;
    const std::vector<fs::path> on{mount_point_}, none;
    VolumeWatch watch;
    while (round->finished < total) {
      // Wakes at each finished job, or after 100 ms at the latest, so that a stop or a silent
      // volume is noticed even when no job comes back.
      round->done.wait_for(lock, std::chrono::milliseconds(100));
      const auto now = std::chrono::steady_clock::now();
      // A single finished job restarts the stall clock. A long list of slow reads is therefore not
      // taken for a hang as long as reads keep coming back.
      if (round->finished != seen) {
        seen = round->finished;
        last = now;
        continue;
      }
      if (scan::stop_requested()) {
        // Unlocked before leaving, because leave() may wait for a running catalogue body, and
        // workers need the round's mutex meanwhile to report their jobs.
        lock.unlock();
        leave(false);
        // The user's stop, whatever the card does: no look taken now blames it.
        return End::Stopped;
      }
      lock.unlock();
      // The look is made without the round's mutex, so workers can finish during it. Until the
      // last progress is as old as the stall limit, the watch gets an empty list instead of the
      // mount point.
      const bool silent =
          watch.silent(on, now - last >= reader_stall_limit() ? on : none).has_value();
      lock.lock();
      // A job may have come back while the volume was being looked at. That counts as progress and
      // overrules the look.
      if (!silent || round->finished != seen) continue;
      lock.unlock();
      leave(true);
      return End::NotAnswering;
    }
    return End::Done;
  }

  // State that outlives the scan as long as a thread or an access closure holds it. `left` goes
  // from false to true once and never back; it is atomic because workers read it without the
  // catalogue mutex.
  struct Gate {
    std::mutex catalogue;
    std::atomic<bool> left = false;
    db::ConnectionAccess access;
    // While threads are left in reads, the volume does not answer; the last
    // of them to come back drops it.
    std::optional<StuckRead> stuck;
  };
  // One call of run(). The mutex guards `next`, the jobs handed out, and `finished`, the jobs that
  // returned; with ten jobs and four threads, `next` can be 4 while `finished` is still 0.
  struct Round {
    std::mutex mutex;
    std::condition_variable done;
    std::vector<std::function<void()>> jobs;
    std::size_t next = 0, finished = 0;
  };

  static void work(Round& round, Gate& gate) {
    ::pthread_setname_np(::pthread_self(), "kart-okuma");
    // A probe running when the scan leaves its card goes at once.
    const EndRunsWhen left([&gate] { return gate.left.load(); });
    for (;;) {
      std::function<void()> job;
      {
        std::lock_guard lock(round.mutex);
        // Once the scan has left, the jobs not yet handed out are dropped. They stay uncounted,
        // which is harmless because nobody waits for this round any more.
        if (gate.left || round.next >= round.jobs.size()) return;
        job = std::move(round.jobs[round.next++]);
      }
      job();
      // Destroys the job's captures before it is counted. When the waiter sees the count, this
      // thread holds no copy of the job's state.
      job = nullptr;
      {
        std::lock_guard lock(round.mutex);
        ++round.finished;
      }
      round.done.notify_all();
    }
  }

  // Ends the use of the card for good. The flag is set under the catalogue mutex, so when this
  // returns no body is running through the gate and later ones are refused. mark_stuck() takes the
  // same mutex again, so it must come after the inner block has released it.
  void leave(bool stuck) {
    {
      // Waits for a catalogue body already running; none starts after.
      std::lock_guard lock(gate_->catalogue);
      gate_->left = true;
    }
    if (stuck) mark_stuck();
  }
  void mark_stuck() {
    std::lock_guard lock(gate_->catalogue);
    if (!gate_->stuck) gate_->stuck.emplace(mount_point_);
  }

  fs::path mount_point_;
  std::shared_ptr<Gate> gate_;
  End end_ = End::Done;
};

}  // namespace

// The row must be live and agree in path, size and time. A missing mtime never matches, since in
// SQL a comparison with NULL is not true, so such a file goes through the full check.
bool is_catalogued_unchanged(db::Connection& db, std::string_view path, std::int64_t size,
                             std::optional<std::int64_t> mtime) {
  auto row = db.query_int64(
      "SELECT 1 FROM files\n          WHERE path = ?1 AND size = ?2 AND mtime = ?3 AND deleted_at "
      "IS NULL",
      path, size, mtime);
  return row.has_value();
}

// Finds live rows that lack values a probe can supply, although the file itself has not changed.
// File names are compared by their lowercased end: "A001.MOV" gives ".mov", while ".qt" needs its
// own test because it is one character shorter. A row is picked again at each scan for as long as
// one of the conditions holds.
bool row_needs_reprobe(db::Connection& db, std::string_view path) {
  auto row = db.query_int64(
      "SELECT 1 FROM files\n          WHERE path = ?1 AND deleted_at IS NULL\n            AND "
      "(duration_ms IS NULL OR "
      "rotation IS NULL\n                 OR (kare_hizi_degisken IS NULL AND fps IS NOT NULL)\n    "
      "             OR "
      "(odak_mm IS NOT NULL AND odak_esdeger IS NULL)\n                 OR "
      "(quicktime_tarihi_okundu = 0 AND (\n       "
      "              lower(substr(file_name, -4)) IN ('.mov', '.mp4', '.m4v', '.3gp', '.3g2')\n    "
      "                 OR "
      "lower(substr(file_name, -3)) = '.qt'))\n                 OR (diyafram IS NULL AND lens LIKE "
      "'% f/%' AND "
      "camera_raw IN ('iPhone', 'iPad')))",
      path);
  return row.has_value();
}

// A stop, a pulled card or a silent one is not an error: the outcome comes back with `kesildi` set
// and the counts so far. Errors are kept for an unusable folder or selection, a broken catalogue
// lock and a failed file row.
std::expected<ScanOutcome, std::string> scan_folder(const db::ConnectionAccess& access,
                                                    const ScanRequest& request) {
  // However the scan ends, the sources may have changed: the shared answer
  // of unreachable source folders is recomputed on its next call.
  struct StaleListingAfter {
    ~StaleListingAfter() { invalidate_listing_cache(); }
  } stale_listing_after;
  scan::WorkQueueScope queue;
  const fs::path& root = request.root;
  const std::string root_text = utf8_lossy(root.string());
  // The card may not answer from the start: its first look and the walk
  // are reads of it like the others, on the volume the mount table names.
  const fs::path held = mount_point_of(root);
  CardReads reads(held, access);
  // For scans that end before the file list exists. No source row has been written by then, so the
  // catalogue's record of this source stays as it was.
  auto left_before_the_files = [&] {
    ScanOutcome out;
    if (reads.end() == CardReads::End::NotAnswering) {
      out.kopan_birim = display_file_name(held);
      out.yanit_vermiyor = true;
      write_log_line("hata", fill_in("içe aktarma durdu: {} yanıt vermiyor (dosyalar sayılmadan)",
                                     *out.kopan_birim));
    }
    out.kesildi = true;
    return out;
  };
  struct FirstLook {
    bool directory = false;
    fs::path volume;
  };
  // Jobs take copies of the paths, here and below, because a reference to a local would dangle in
  // a thread left behind when the scan returns.
  const auto first = reads.one<FirstLook>([root] {
    std::error_code ec;
    FirstLook look;
    look.directory = fs::is_directory(root, ec);
    if (look.directory) look.volume = volume_root_of(root);
    return look;
  });
  if (!first) return left_before_the_files();
  if (!first->directory) {
    write_log_line("uyarı", fill_in("içe aktarma klasörü bulunamadı: {}", short_path(root)));
    return std::unexpected(error_key_message("error.backend.folder_missing"));
  }
  const fs::path mount_point = first->volume;
  scan::report_progress({"scanning", "", 0, 0});

  auto walked = reads.one<GatheredVideos>(
      [root, selection = request.selection] { return collect_scan_videos(root, selection); });
  if (!walked) return left_before_the_files();
  GatheredVideos gathered = std::move(*walked);
  // A selection without videos is an error in itself. A folder without videos is one only if
  // entries could not be read; an empty, readable folder goes on and is recorded as complete with
  // 0 files.
  if (request.selection && gathered.videos.empty())
    return std::unexpected(error_key_message("error.backend.selection_unreadable"));
  if (!request.selection && gathered.videos.empty() && gathered.walk_errors > 0) {
    write_log_line("uyarı", fill_in("kaynak okunamadı ({} giriş): {}", gathered.walk_errors,
                                    short_path(root)));
    return std::unexpected(error_key_message("error.backend.folder_unreadable"));
  }
  const auto& videos = gathered.videos;
  const std::uint64_t total = videos.size();
  const bool has_ffprobe = request.has_ffprobe ? *request.has_ffprobe : ffprobe_available();
  const auto probe_fn =
      request.probe ? request.probe : std::function<MediaProbe(const fs::path&)>(probe_media);
  const auto start = now_seconds();
  // Written as not done before any file is touched. If the program dies midway, the source is
  // still on record as unfinished.
  if (!locked(access,
              [&](db::Connection& db) { write_source_row(db, root_text, start, 0, total, false); }))
    return std::unexpected(std::string(kPoisonedLock));

  auto send_progress = [&](std::uint64_t done) {
    if (!request.progress || !request.emit_progress) return;
    json payload = json::object();
    payload["kaynak"] = root_text;
    payload["done"] = done;
    payload["total"] = total;
    payload["sira"] = request.progress->first;
    payload["adet"] = request.progress->second;
    payload["atlandi"] = false;
    request.emit_progress(payload);
  };
  send_progress(0);

  ScanOutcome out;
  out.skipped = gathered.skipped;
  out.onizleme = gathered.onizleme;
  // Starts from the walk's errors, which are not in `videos`. They keep the scan from counting as
  // complete and are taken out again when `found` is computed.
  out.okunamayan = gathered.walk_errors;
  // Probes made ahead, keyed by the index in `videos`. A file without an entry is probed when its
  // turn comes.
  std::map<std::size_t, MediaProbe> ahead;
  // The status each file had when its chunk was looked at.
  std::map<std::size_t, FilePresence> seen_ahead;
  bool stopped = false;
  std::size_t stop_at = 0;
  const db::ConnectionAccess reads_access = reads.access();
  // A reader that died with the card in it leaves the mount point looking
  // mounted: the card is asked afresh whether it still answers. Whether it is
  // still mounted is the mount table's answer, with no call on the card.
  auto volume_gone = [&]() -> std::optional<bool> {
    if (reads.end() != CardReads::End::Done) return std::nullopt;
    return !is_mount_point_by_table(mount_point) || !volume_answers(mount_point);
  };
  auto stop_here = [&](std::size_t i) {
    stopped = true;
    stop_at = i;
  };
  // The reads were left behind: a card that does not answer ends the scan as
  // a pulled one does, a stop as a stop.
  auto reads_left = [&](std::size_t i) {
    if (reads.end() == CardReads::End::NotAnswering) {
      out.kopan_birim = display_file_name(mount_point);
      out.yanit_vermiyor = true;
    }
    stop_here(i);
  };
  auto presence_of = [&](const fs::path& file) {
    return reads.one<FilePresence>([file] { return file_presence(file); });
  };
  // The clip counters name the file system; asked once here, not under the
  // catalogue's lock for each new clip.
  const auto fs_type = reads.one<std::optional<std::string>>(
      [mount_point] { return file_system_type_name(mount_point); });
  db::UpsertServices upsert_services = scan_upsert_services();
  // Taken out of the services so that the upsert does not call it while the catalogue is locked;
  // the loop calls it after the lock is released. It is nulled explicitly because a move does not
  // promise to leave the source empty.
  auto count_new_media = std::move(upsert_services.count_new_media);
  upsert_services.count_new_media = nullptr;

  for (std::size_t i = 0; i < videos.size(); ++i) {
    const fs::path& p = videos[i];
    const std::string path_text = utf8_lossy(p.string());
    if (scan::stop_requested()) {
      stop_here(i);
      break;
    }
    // Gives way to running exports between files. A stop ends this wait too, so the user need not
    // wait for an export.
    while (scan::still_exports_running() && !scan::stop_requested())
      std::this_thread::sleep_for(std::chrono::milliseconds(60));

    // Looks at the files in chunks: with `probe_ahead` 8 and 20 videos, chunks start at 0, 8 and
    // 16, and the last holds four. The test for zero must come before the remainder, which would
    // otherwise divide by zero.
    if (has_ffprobe && request.probe_ahead > 0 && i % request.probe_ahead == 0) {
      std::vector<std::pair<std::size_t, fs::path>> wanted;
      const std::size_t end = std::min(i + request.probe_ahead, videos.size());
      std::vector<std::tuple<std::size_t, std::string, FilePresent>> present;
      std::vector<fs::path> chunk;
      for (std::size_t j = i; j < end; ++j) chunk.push_back(videos[j]);
      // One read takes the status of the whole chunk, and result j - i belongs to video j. A name
      // that is not UTF-8 gets a placeholder so that the positions stay aligned.
      auto seen = reads.one<std::vector<FilePresence>>([chunk] {
        std::vector<FilePresence> all;
        for (const auto& file : chunk)
          all.push_back(is_valid_utf8(file.native()) ? file_presence(file) : FileMissing{});
        return all;
      });
      if (!seen) {
        reads_left(i);
        break;
      }
      seen_ahead.clear();
      for (std::size_t j = i; j < end; ++j) {
        if (!is_valid_utf8(videos[j].native())) continue;
        // `f` points into the chunk's results, so its value is copied into `present` before the
        // entry is moved away below.
        if (auto* f = std::get_if<FilePresent>(&(*seen)[j - i]))
          present.emplace_back(j, utf8_lossy(videos[j].string()), *f);
        seen_ahead.insert_or_assign(j, std::move((*seen)[j - i]));
      }
      // One hold of the lock covers the chunk. If the lock is broken nothing is probed ahead, and
      // the check further down reports the error.
      const bool looked = locked(access, [&](db::Connection& db) {
        for (const auto& [j, text, f] : present)
          if (!is_catalogued_unchanged(db, text, static_cast<std::int64_t>(f.size),
                                       static_cast<std::int64_t>(f.mtime)) ||
              row_needs_reprobe(db, text))
            wanted.emplace_back(j, videos[j]);
      });
      struct Probed {
        std::mutex mutex;
        std::map<std::size_t, MediaProbe> by_index;
      };
      // Shared with the probe jobs, so a probe that returns after the scan has left still has a
      // map to write to.
      auto next = std::make_shared<Probed>();
      if (looked && !wanted.empty()) {
        std::vector<std::function<void()>> jobs;
        for (const auto& [j, file] : wanted)
          jobs.emplace_back([next, probe_fn, j, file] {
            // The probe runs outside the mutex; only storing the result is serialized, so the four
            // workers really run side by side.
            MediaProbe probe = Timed{}(probe_fn, file);
            std::lock_guard lock(next->mutex);
            next->by_index.insert_or_assign(j, std::move(probe));
          });
        if (reads.run(std::move(jobs), kProbeWorkers) != CardReads::End::Done) {
          reads_left(i);
          break;
        }
      }
      // Reached only when no probe job is running, so the map needs no lock. It also drops probes
      // of the previous chunk that were not used, for instance because only the file's time had
      // changed.
      ahead = std::move(next->by_index);
    }

    // The catalogue keeps paths as text: a name that is not UTF-8 would be
    // kept under another name, one no file has.
    if (!is_valid_utf8(p.native())) {
      ++out.okunamayan;
      write_log_line("uyarı",
                     fill_in("dosya adı geçerli UTF-8 değil, alınmadı: {}", short_path(p)));
      continue;
    }
    std::optional<FilePresence> asked;
    if (auto it = seen_ahead.find(i); it != seen_ahead.end()) {
      asked = std::move(it->second);
      seen_ahead.erase(it);
    } else {
      asked = presence_of(p);
    }
    if (!asked) {
      reads_left(i);
      break;
    }
    const FilePresence& presence = *asked;
    if (std::holds_alternative<FileMissing>(presence) ||
        std::holds_alternative<FileUnreadable>(presence)) {
      // A file that cannot be seen may mean the card is gone. The volume is asked first, so a
      // pulled card stops the scan once instead of marking each remaining file unreadable.
      const auto gone = volume_gone();
      if (!gone) {
        reads_left(i);
        break;
      }
      if (*gone) {
        out.kopan_birim = display_file_name(mount_point);
        stop_here(i);
        break;
      }
      ++out.okunamayan;
      write_log_line("uyarı", fill_in("dosya okunamadı, atlandı: {}", short_path(p)));
      continue;
    }
    if (std::holds_alternative<FileCloudOnly>(presence)) {
      // A cloud-only file that already has a live row is not counted and does not keep the scan
      // from being complete. If the lock fails, it counts as unknown.
      bool known = false;
      (void)locked(access, [&](db::Connection& db) {
        known =
            db.query_int64("SELECT 1 FROM files WHERE path = ?1 AND deleted_at IS NULL", path_text)
                .has_value();
      });
      if (!known) ++out.icloudda;
      continue;
    }
    const auto& file = std::get<FilePresent>(presence);
    const auto size = static_cast<std::int64_t>(file.size);
    const auto mtime = static_cast<std::int64_t>(file.mtime);

    bool unchanged = false, reprobe = false;
    auto check = [&] {
      return locked(access, [&](db::Connection& db) {
        unchanged = is_catalogued_unchanged(db, path_text, size, mtime);
        reprobe = unchanged && row_needs_reprobe(db, path_text);
      });
    };
    if (!check()) return std::unexpected(std::string(kPoisonedLock));
    // Keeps the first answer, because the second check after the content recheck can change
    // `unchanged`. The `fresh` count goes by this one.
    const bool known_unchanged = unchanged;
    if (unchanged && !reprobe) {
      // Progress for skipped files is thinned out: of 60 files, indexes 0, 25, 50 and the last,
      // 59, report.
      if (i % 25 == 0 || i + 1 == total) {
        scan::report_progress({"scanning", "", i + 1, total});
        send_progress(i + 1);
      }
      continue;
    }
    if (!unchanged) {
      // Runs as a card read because it looks at the file's content, and uses the gated access so
      // that a thread left behind cannot touch the catalogue later.
      auto rechecked =
          reads.one<std::expected<db::ContentRecheck, std::string>>([reads_access, p, size, mtime] {
            return db::recheck_changed_file_content(reads_access, p, size, mtime);
          });
      if (!rechecked) {
        reads_left(i);
        break;
      }
      auto& recheck = *rechecked;
      if (!recheck) {
        write_log_line("hata",
                       fill_in("türetilmiş veri temizlenemedi, kart eski klibi gösterebilir: {}",
                               recheck.error()));
      } else {
        switch (recheck->kind) {
          case db::ContentRecheck::Kind::TimeOnly:
            // Asks the catalogue again after the recheck. If the row now matches and lacks
            // nothing, the probe is spared; the `continue` below goes to the next file, not just
            // out of the switch.
            if (!check()) return std::unexpected(std::string(kPoisonedLock));
            if (unchanged && !reprobe) {
              if (i % 25 == 0 || i + 1 == total) send_progress(i + 1);
              continue;
            }
            break;
          case db::ContentRecheck::Kind::Reset:
            write_log_line("uyarı", fill_in("kaynak dosya değişmiş: {}", short_path(p)));
            ++out.changed;
            break;
          case db::ContentRecheck::Kind::SetAside:
            write_log_line("uyarı", fill_in("çöpteki klibin yerinde başka video var, yeni klip: {}",
                                            short_path(p)));
            break;
          default:
            break;
        }
      }
    }
    // Runs before the probe and before this path's row is written. The `true` only lets `one` tell
    // a finished search from one that was left.
    if (!reads.one<bool>([reads_access, p, size, mtime] {
          find_moved_row(reads_access, p, size, mtime);
          return true;
        })) {
      reads_left(i);
      break;
    }

    MediaProbe probe;
    // Without ffprobe the file is still catalogued, from its path, size and time, with the failure
    // noted in the probe.
    if (!has_ffprobe) {
      probe.failure = ProbeFailure::ToolMissing;
    } else if (auto it = ahead.find(i); it != ahead.end()) {
      probe = std::move(it->second);
      ahead.erase(it);
    } else {
      auto probed = reads.one<MediaProbe>([probe_fn, p] { return Timed{}(probe_fn, p); });
      if (!probed) {
        reads_left(i);
        break;
      }
      probe = std::move(*probed);
    }
    count_scan_outcome(probe, p);
    if (probe.failure != ProbeFailure::None) {
      const auto gone = volume_gone();
      if (!gone) {
        reads_left(i);
        break;
      }
      if (*gone) {
        out.kopan_birim = display_file_name(mount_point);
        stop_here(i);
        break;
      }
      // Nothing is written for this file, so a new one is tried again at the next scan. A bad clip
      // or a missing tool goes on and does get a row.
      if (probe.failure == ProbeFailure::NotNow) {
        ++out.okunamayan;
        write_log_line("uyarı",
                       fill_in("künye okunamadı (izin ya da süre), atlandı: {}", short_path(p)));
        continue;
      }
    }

    const MediaRecord record = build_media_record(p, size, mtime, std::move(probe), request.batch);
    const db::MediaRecord row = to_catalogue_record(record);
    std::optional<std::string> upsert_error;
    bool new_row = false;
    // Existence is asked before the upsert and under the same lock; afterwards the row would
    // always be there. Deleted rows count as existing, so a clip that returns to such a row is not
    // counted as new media.
    if (!locked(access, [&](db::Connection& db) {
          new_row = !db.query_int64("SELECT 1 FROM files WHERE path = ?1", row.path).has_value();
          if (auto done = db::upsert_probed_file(db, row, start.value_or(0), upsert_services);
              !done)
            upsert_error = done.error().message;
        }))
      return std::unexpected(std::string(kPoisonedLock));
    if (upsert_error) return std::unexpected(*upsert_error);
    if (new_row && count_new_media)
      count_new_media(db::MediaEventProperties{row.codec, row.width, row.height, row.color_transfer,
                                               row.camera_raw, fs_type.value_or(std::nullopt)});
    if (!known_unchanged) ++out.fresh;
    // Also stores how far the scan got, at indexes 0, 5, 10 and so on and at the last file,
    // provided they reach this point. An interrupted scan thus leaves a recent count.
    if (i % 5 == 0 || i + 1 == total) {
      scan::report_progress({"scanning", record.file_name, i + 1, total});
      send_progress(i + 1);
      (void)locked(access, [&](db::Connection& db) {
        write_source_row(db, root_text, start, i + 1, total, false);
      });
    }
  }

  // `stop_at` is the index of the first file not dealt with, which equals the number before it: a
  // stop at index 7 means 7 files were reached.
  const std::uint64_t reached = stopped ? stop_at : total;
  const bool complete = !stopped && out.okunamayan == 0 && out.icloudda == 0;
  if (!locked(access, [&](db::Connection& db) {
        std::string error;
        write_source_row(db, root_text, start, reached, total, complete, &error);
        if (!error.empty()) write_log_line("uyarı", fill_in("kaynak kaydı yazılamadı: {}", error));
        if (!complete) return;
        // A complete scan below a volume root also marks the volume as seen whole.
        const auto volume = volumes_root_of_path(root);
        // If the root is the volume itself, the row above already says so, and a second write
        // would put its `last_count` back to 0.
        if (!volume || *volume == root.lexically_normal()) return;
        const std::string volume_text = utf8_lossy(volume->string());
        std::int64_t known = 0;
        if (auto rows = db::load_source_rows(db))
          for (const auto& row : *rows)
            if (row.path == volume_text) {
              known = row.total_count;
              break;
            }
        // Keeps the larger total, so a subfolder does not shrink the volume's figure: with 500
        // known and 40 found here, 500 stays. With no known row, this scan's total is used.
        write_source_row(db, volume_text, start, 0,
                         std::max<std::uint64_t>(static_cast<std::uint64_t>(known), total), true);
      }))
    write_log_line("uyarı", fill_in("kaynak kaydı yazılamadı: {}", kPoisonedLock));
  send_progress(reached);
  if (out.kopan_birim && out.yanit_vermiyor)
    write_log_line("hata",
                   fill_in("içe aktarma durdu: {} yanıt vermiyor ({} / {} dosya işlenmişti)",
                           *out.kopan_birim, reached, total));
  else if (out.kopan_birim)
    write_log_line("hata", fill_in("içe aktarma durdu: {} çıkarıldı ({} / {} dosya işlenmişti)",
                                   *out.kopan_birim, reached, total));
  if (out.okunamayan + out.icloudda > 0)
    write_log_line("uyarı", fill_in("içe aktarma eksik: {} okunamadı, {} iCloud'da ({})",
                                    out.okunamayan, out.icloudda, short_path(root)));
  // Walk errors were never part of `total`, so they are not subtracted from it. With 100 videos, 5
  // unreadable of which 2 from the walk, and 3 in iCloud, 6 are left out and 94 found.
  const std::uint64_t left_out = out.okunamayan - gathered.walk_errors + out.icloudda;
  // The counts are unsigned, so a plain subtraction below zero would wrap to a huge number.
  out.found = total > left_out ? total - left_out : 0;
  out.islenen = reached;
  out.kesildi = stopped;
  return out;
}

// Builds the report with its keys in the order they are set here, which the ordered JSON type
// preserves.
nlohmann::ordered_json serialize_scan_report(const ImportReport& r) {
  nlohmann::ordered_json j;
  j["found"] = r.found;
  j["fresh"] = r.fresh;
  j["thumbs"] = r.thumbs;
  j["hashed"] = r.hashed;
  j["elapsed_ms"] = r.elapsed_ms;
  j["has_ffmpeg"] = r.has_ffmpeg;
  j["unknown_cameras"] = r.unknown_cameras;
  // Set to an array first so that an empty list is written as [] and not as null. Each pair then
  // becomes a two-element array, such as ["txt", 3].
  j["skipped"] = nlohmann::ordered_json::array();
  for (const auto& [ext, n] : r.skipped) j["skipped"].push_back({ext, n});
  j["changed"] = r.changed;
  j["kaynaklar"] = nlohmann::ordered_json::array();
  for (const auto& s : r.kaynaklar) {
    nlohmann::ordered_json k;
    k["path"] = s.path;
    k["found"] = s.found;
    k["fresh"] = s.fresh;
    k["changed"] = s.changed;
    k["kesildi"] = s.kesildi;
    k["okunamadi"] = s.okunamadi;
    j["kaynaklar"].push_back(std::move(k));
  }
  j["iptal"] = r.iptal;
  j["onizleme"] = r.onizleme;
  j["yarim"] = r.yarim;
  // This key is present in each report, null when no volume was lost, whereas the one after it
  // appears only when it is true. Readers must take its absence as false.
  j["kopan_birim"] =
      r.kopan_birim ? nlohmann::ordered_json(*r.kopan_birim) : nlohmann::ordered_json(nullptr);
  if (r.yanit_vermiyor) j["yanit_vermiyor"] = true;
  j["islenen"] = r.islenen;
  j["okunamayan"] = r.okunamayan;
  j["icloudda"] = r.icloudda;
  return j;
}

}  // namespace corvak::scan
