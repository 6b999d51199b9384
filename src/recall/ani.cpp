/*
 * Writes small encoded copies of a list of clips into one folder, and counts the clips now marked
 * as rejected. A run reads its clip rows under the catalogue lock, lets go of it, and then handles
 * the clips one after another. A copy is encoded under a hidden half name, its length is compared
 * with the clip's, and only then does it get its final name. File work goes through on_volumes, so
 * a volume that stops answering ends the run with an error, while a clip that merely fails is
 * listed in `haric` and the run goes on.
 */
#include "recall/ani.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "app/app_state.h"
#include "app/volume_silent.h"
#include "cep_kopya/worker.h"
#include "db/notifications.h"
#include "makine/gate_readings.h"
#include "makine/gates.h"
#include "makine/heavy_slots.h"
#include "makine/progress.h"
#include "makine/stage_counters.h"
#include "platform/child_process.h"
#include "platform/volume_answers.h"
#include "platform/volume_call.h"
#include "runtime/clock.h"
#include "runtime/error_text.h"
#include "runtime/files.h"
#include "runtime/fill.h"
#include "runtime/log.h"
#include "runtime/text.h"
#include "scan/media_probe.h"
#include "surec/limited_run.h"
#include "surec/programs.h"
#include "transfer/run.h"
#include "uretim/copy_render.h"

namespace corvak::recall {

// Only the newest "state" decision counts, so a clip rejected and later given another state is
// left out. SUM skips an unknown duration: such a clip raises the count but adds no length. With
// no rows COALESCE turns the NULL sum into 0.
db::SqlResult<RejectedClips> count_rejected_clips(db::Connection& db) {
  auto read = db.prepare(
      "SELECT COUNT(*), COALESCE(SUM(f.duration_ms), 0)\n"
      "           FROM files f\n"
      "          WHERE f.deleted_at IS NULL\n"
      "            AND (SELECT d.value FROM decisions d WHERE d.file_id = f.id AND d.kind = "
      "'state' ORDER BY "
      "d.id DESC LIMIT 1) = 'reject'");
  if (!read) return std::unexpected(std::move(read).error());
  auto row = read->step();
  if (!row) return std::unexpected(std::move(row).error());
  if (!*row) return RejectedClips{};
  return RejectedClips{read->column_int64(0), read->column_int64(1)};
}
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kStaleHalfSeconds = 1800;
constexpr std::string_view kHalfSuffix = ".corvak-yarim";

// Only one run at a time in the process.
std::atomic<bool>& memory_run_flag() {
  static std::atomic<bool> flag{false};
  return flag;
}

// Follows links, and a stat that fails for whatever reason counts as absent.
bool entry_exists(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

struct ClipRow {
  std::int64_t id = 0;
  std::string path;
  std::string file_name;
  std::optional<std::int64_t> date_seconds;
  std::optional<std::string> color_transfer;
  std::optional<std::string> content_id;
};

// The rows come back by date and then id, not in the order of `ids`. An id that is unknown or
// deleted is left out without an error, and one given twice yields a single row, so the result can
// be shorter than the request.
std::expected<std::vector<ClipRow>, std::string> read_clips(db::Connection& db,
                                                            const std::vector<std::int64_t>& ids) {
  std::vector<ClipRow> rows;
  if (ids.empty()) return rows;
  std::string marks;
  // Three ids give "?,?,?". The ids are bound, not written into the text, and parameter numbers
  // start at 1.
  for (std::size_t i = 0; i < ids.size(); ++i) marks += i == 0 ? "?" : ",?";
  auto stmt = db.prepare(
      "SELECT id, path, file_name, COALESCE(captured_at, mtime), color_transfer, content_id FROM "
      "files "
      "WHERE id IN (" +
      marks + ") AND deleted_at IS NULL ORDER BY COALESCE(captured_at, mtime), id");
  if (!stmt) return std::unexpected(stmt.error().message);
  for (std::size_t i = 0; i < ids.size(); ++i)
    if (auto bound = stmt->bind(static_cast<int>(i + 1), ids[i]); !bound)
      return std::unexpected(bound.error().message);
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error().message);
    if (!*row) break;
    ClipRow clip{.id = stmt->column_int64(0), .path = stmt->column_text(1)};
    const auto name = stmt->column_optional_text(2);
    // A row without a stored name takes the last part of its path.
    clip.file_name = name ? *name : utf8_lossy(fs::path(clip.path).filename().native());
    clip.date_seconds = stmt->column_optional_int64(3);
    clip.color_transfer = stmt->column_optional_text(4);
    clip.content_id = stmt->column_optional_text(5);
    rows.push_back(std::move(clip));
  }
  return rows;
}

// Every way out of a run that got past its start lowers the write count once.
class CatalogueWrite {
 public:
  CatalogueWrite() { transfer::begin_catalogue_write(); }
  ~CatalogueWrite() { transfer::finish_catalogue_write(); }
  CatalogueWrite(const CatalogueWrite&) = delete;
  CatalogueWrite& operator=(const CatalogueWrite&) = delete;
};

// Holds the process-wide flag for the length of a scope. An object that did not get the flag must
// not clear it on destruction, since it then belongs to another run; held_ keeps the two cases
// apart.
class RunFlag {
 public:
  RunFlag() : held_(take()) {}
  ~RunFlag() {
    if (held_) memory_run_flag().store(false, std::memory_order_release);
  }
  RunFlag(const RunFlag&) = delete;
  RunFlag& operator=(const RunFlag&) = delete;
  explicit operator bool() const { return held_; }

 private:
  static bool take() {
    bool expected = false;
    return memory_run_flag().compare_exchange_strong(expected, true, std::memory_order_acq_rel);
  }
  bool held_;
};

std::optional<std::int64_t> probed_duration(const fs::path& path) {
  auto& stage = makine::performance_stage("probe");
  const auto started = std::chrono::steady_clock::now();
  auto probe = scan::probe_media(path);
  makine::count_stage_run(stage, started);
  return probe.duration_ms;
}

// `fn` on the volumes of `places` (the clip's card, the memories' folder),
// waited for while they answer; the programs it runs (ffprobe, ffmpeg) end
// as soon as it is left behind, so none keeps reading a card that hangs. The
// volume that did not answer, else fn's value. A volume with a call of ours
// still stuck is not asked again: each clip would leave one more thread there.
// Its own type, so that no clip's error text is ever taken for a volume.
struct SilentVolume {
  fs::path volume;
};

template <typename F>
auto on_volumes(const std::vector<fs::path>& places, F fn)
    -> std::expected<std::invoke_result_t<F&>, SilentVolume> {
  if (auto waiting = app::volume_left_waiting(places))
    return std::unexpected(SilentVolume{*waiting});
  // Shared and not a plain local, because a call that was left behind can still be running after
  // this function has returned. For the same reason the functions passed in must capture by value:
  // a reference to the caller's variables could outlive them.
  auto left = std::make_shared<std::atomic<bool>>(false);
  auto asked = call_on_volumes_while_they_answer(places, [left, fn = std::move(fn)]() mutable {
    const EndRunsWhen ending([left] { return left->load(); });
    return fn();
  });
  if (!asked.answered()) {
    // Read by the EndRunsWhen condition in the call left behind, which is how its running program
    // gets told to end.
    left->store(true);
    return std::unexpected(SilentVolume{asked.volume});
  }
  return std::move(*asked.value);
}

// The encoder writing `half`, watched as a render is: killed once its output
// stops growing or its call is left behind. Its size, or the last line of its
// error output with `half` removed.
std::expected<std::uintmax_t, std::string> encode(std::vector<std::string> args,
                                                  const fs::path& half, const fs::path& target) {
  Command command = ffmpeg_command();
  for (auto& a : args) command.args.push_back(std::move(a));
  auto child = ChildProcess::spawn(command, SpawnOptions{Stdio::Null, Stdio::Null, Stdio::Pipe});
  if (!child) return std::unexpected(child.error());
  const int err_fd = child->release_stderr();
  std::string tail;
  // Standard error is read on its own thread while this one watches the process; an encoder that
  // fills an unread pipe would block and look like one whose output has stopped growing.
  std::thread reader([&tail, err_fd] {
    tail = uretim::read_stderr_tail(err_fd);
    ::close(err_fd);
  });
  const uretim::CopyWatch watch = uretim::wait_copy_process(*child, half, target);
  // `tail` belongs to the reader thread until this join, so it must come before last_line reads
  // it.
  reader.join();
  std::error_code ec;
  const auto size = fs::file_size(half, ec);
  // An exit code of 0 is not enough: the file must also exist and hold bytes. A missing exit
  // status counts as a failure, and what was written is removed.
  if (ec || size == 0 || !watch.status || watch.status->code() != 0) {
    fs::remove(half, ec);
    return std::unexpected(cep_kopya::last_line(tail));
  }
  return size;
}

struct Written {
  fs::path path;
  std::uint64_t size = 0;
};

// One clip's copy: written, or why not. A volume that does not answer ends
// the run instead: the clips after it would wait on it too.
using ClipCopy = std::expected<Written, std::string>;

// The result has two levels. The outer error is a silent volume and stops the whole run; the inner
// one is this clip's own failure and lets the next clip go ahead.
std::expected<ClipCopy, SilentVolume> copy_one(const ClipRow& clip, const fs::path& folder,
                                               const MemoryQuality& quality) {
  const fs::path source = clip.path;
  auto target =
      on_volumes({folder}, [folder, name = clip.file_name, date = clip.date_seconds, id = clip.id] {
        return memory_copy_path(folder, name, date, id);
      });
  if (!target) return std::unexpected(target.error());
  auto there = on_volumes({source}, [source] { return entry_exists(source); });
  if (!there) return std::unexpected(there.error());
  if (!*there) return ClipCopy(std::unexpected("kaynak yok"));
  // The half file lies in the target's own folder, so the last step is a rename within one folder
  // and not a second copy.
  const fs::path half = memory_half_path(*target);
  auto filter =
      on_volumes({source}, [source, bound = quality.bound, transfer = clip.color_transfer] {
        return cep_kopya::fit_scale_filter(source, bound, transfer);
      });
  if (!filter) return std::unexpected(filter.error());
  // Both volumes are named because the encoder reads from one and writes to the other; either can
  // hang it.
  auto size = on_volumes({source, half}, [args = memory_copy_args(source, *filter, quality, half),
                                          half, target = *target]() mutable {
    return encode(std::move(args), half, target);
  });
  if (!size) return std::unexpected(size.error());
  if (!*size) return ClipCopy(std::unexpected(std::move(*size).error()));
  const auto copy_ms = on_volumes({half}, [half] { return probed_duration(half); });
  if (!copy_ms) return std::unexpected(copy_ms.error());
  const auto clip_ms = on_volumes({source}, [source] { return probed_duration(source); });
  if (!clip_ms) return std::unexpected(clip_ms.error());
  // An encoder can end with success and still leave a short file, for instance when its input
  // breaks off, so both lengths are probed before the copy may take its final name.
  if (!memory_copy_complete(*clip_ms, *copy_ms)) {
    auto removed = on_volumes({half}, [half] {
      std::error_code ec;
      return fs::remove(half, ec);
    });
    if (!removed) return std::unexpected(removed.error());
    return ClipCopy(std::unexpected(
        fill_in("kopya eksik: {} ms, asıl {} ms", copy_ms->value_or(0), clip_ms->value_or(0))));
  }
  // The target name was free when it was chosen, but encoding takes time and another entry may
  // have taken it since. The move refuses to replace one, and the clip then counts as failed.
  auto moved =
      on_volumes({half}, [half, target = *target] { return rename_no_replace(half, target); });
  if (!moved) return std::unexpected(moved.error());
  if (!*moved) return ClipCopy(std::unexpected(moved->error().message()));
  return Written{*target, static_cast<std::uint64_t>(**size)};
}

// One excluded clip is enough for the partial notice. The size is rounded up to whole MiB: 0 bytes
// give 0, 1 byte gives 1 and 1048577 bytes give 2. A notice that cannot be stored is only logged,
// as the copies are already in place.
void record_end_notice(db::Connection& db, const MemoryTotals& totals, const std::string& folder) {
  nlohmann::ordered_json values{
      {"done", totals.yazilan},
      {"folder", folder},
      {"mb", (totals.bayt + 1048575) / 1048576},
      {"skipped", totals.haric.size()},
  };
  const db::NotificationInput input{
      .seviye = totals.haric.empty() ? "bilgi" : "eksik",
      .anahtar = totals.haric.empty() ? "notify.recall_memories" : "notify.recall_memories_partial",
      .veri = values.dump(),
      .yeni_olay = true,
  };
  if (auto noted = db::record_notification(db, input); !noted)
    write_log_line(kLogWarning, "Bildirim kaydedilemedi: " + noted.error().message);
}

}  // namespace

MemoryQuality memory_quality(std::string_view kalite) {
  if (kalite == "540") return {540, "800k"};
  if (kalite == "1080") return {1080, "3000k"};
  return {720, "1400k"};
}

std::string memory_date_prefix(std::optional<std::int64_t> seconds) {
  if (!seconds || *seconds < 1) return {};
  // Rounds down to the start of the UTC day: 86399 gives "1970-01-01 " and 86400 gives "1970-01-02
  // ". The trailing space parts the date from the stem.
  const std::chrono::sys_days day = std::chrono::floor<std::chrono::days>(
      std::chrono::sys_seconds{std::chrono::seconds{*seconds}});
  const std::chrono::year_month_day ymd{day};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  return text;
}

fs::path memory_copy_path(const fs::path& folder, const std::string& file_name,
                          std::optional<std::int64_t> date_seconds, std::int64_t id) {
  // Only the last part of the name is used, so folders inside `file_name` cannot lead the copy
  // elsewhere. "a/GX01.MOV" dated 86400 becomes "1970-01-02 GX01.mp4", and if that exists,
  // "1970-01-02 GX01 (2).mp4".
  const fs::path name = fs::path(file_name).filename();
  const std::string stem =
      name.empty() ? "klip-" + std::to_string(id) : utf8_lossy(name.stem().native());
  const std::string base = memory_date_prefix(date_seconds) + stem;
  fs::path candidate = folder / (base + ".mp4");
  for (std::uint64_t k = 2; entry_exists(candidate); ++k)
    candidate = folder / fill_in("{} ({}).mp4", base, k);
  return candidate;
}

// "/x/a.mp4" gives "/x/.a.mp4.corvak-yarim". The leading dot and the suffix are what
// clear_stale_memory_halves looks for, so the two must change together.
fs::path memory_half_path(const fs::path& final_path) {
  const fs::path name = final_path.filename().empty() ? fs::path("ani.mp4") : final_path.filename();
  return final_path.parent_path() / ("." + name.string() + std::string(kHalfSuffix));
}

// Halves stay behind when a run is cut off, for instance by a volume that stopped answering. A
// folder that cannot be opened counts as nothing to clear.
std::size_t clear_stale_memory_halves(const fs::path& folder) {
  std::size_t removed = 0;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return 0;
  const std::int64_t now = wall_seconds();
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    // Two name forms count as halves: a leading dot with the current suffix, or a plain
    // ".mp4.yarim" ending. The sizes 13 and 10 are the lengths of those endings.
    const bool half = (name.size() >= 13 && name.starts_with('.') && name.ends_with(kHalfSuffix)) ||
                      (name.size() >= 10 && name.ends_with(".mp4.yarim"));
    if (!half) continue;
    struct stat st {};
    // lstat does not follow links, so a link with such a name is left alone, as are folders.
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // A half still being written has a fresh time and must survive. An age of exactly 1800 s is
    // kept and 1801 s is removed; a time in the future gives no usable age, so that file stays.
    if (st.st_mtime > now || now - st.st_mtime <= kStaleHalfSeconds) continue;
    // A separate error code, so that one failed removal is not taken for a failed step of the
    // directory walk.
    std::error_code rm;
    if (fs::remove(it->path(), rm) && !rm) ++removed;
  }
  if (removed > 0)
    write_log_line(kLogInfo, fill_in("anı klasöründe {} yarım kopya temizlendi", removed));
  return removed;
}

std::vector<std::string> memory_copy_args(const fs::path& source, const std::string& filter,
                                          const MemoryQuality& quality, const fs::path& half) {
  // "hvc1" keeps the file playable by the players that want that tag.
  auto args = cep_kopya::hevc_copy_head(source, filter);
  // The container is named with "-f mp4" because ffmpeg would otherwise pick it from the
  // extension, and the half name does not end in ".mp4". The output path stays last, since ffmpeg
  // applies options to the file that follows them.
  args.insert(args.end(), {"-b:v", quality.rate, "-tag:v", "hvc1", "-pix_fmt", "yuv420p",
                           "-x265-params", "log-level=error", "-fpsmax", "30", "-c:a", "aac",
                           "-b:a", "96k", "-movflags", "+faststart", "-f", "mp4", half.string()});
  return args;
}

bool memory_copy_complete(std::optional<std::int64_t> clip_ms,
                          std::optional<std::int64_t> copy_ms) {
  // An unknown copy length is judged as 0, while an unknown clip length is passed on as unknown.
  return cep_kopya::copy_long_enough(clip_ms, copy_ms.value_or(0));
}

std::expected<MemoryTotals, std::string> copy_memories(app::AppState& state, app::App* app,
                                                       const MemoryRequest& request) {
  // A library clearing in the meantime makes the file ids stale; read before
  // the run shows as a catalogue write, so a clearing that sees it is caught.
  const std::uint64_t generation = state.catalogue_generation.load(std::memory_order_acquire);
  CatalogueWrite write;
  std::vector<ClipRow> clips;
  {
    // The lock is held for this block only; encoding takes long, and the catalogue must stay
    // usable meanwhile.
    auto db = state.catalogue.lock();
    if (!db) return std::unexpected(std::move(db).error());
    if (!makine::plugin_enabled(**db, "recall"))
      return std::unexpected(error_key_message("error.plugin.disabled"));
    auto read = read_clips(**db, request.ids);
    if (!read) return std::unexpected(std::move(read).error());
    clips = std::move(*read);
  }
  // Held until the function returns. A second run started meanwhile gets the busy error before it
  // touches the folder.
  RunFlag run;
  if (!run) return std::unexpected(error_key_message("error.backend.busy_mutation"));
  const fs::path folder = fs::path(request.kok) / request.klasor;
  auto made = on_volumes({folder}, [folder] {
    std::error_code ec;
    fs::create_directories(folder, ec);
    // Runs only once the folder is known to exist and this run holds the flag. Its result does not
    // decide anything: leftovers do not stop the run.
    if (!ec) clear_stale_memory_halves(folder);
    return ec;
  });
  if (!made) return std::unexpected(volume_not_answering_error(made.error().volume));
  if (*made) return std::unexpected(made->message());
  makine::ForegroundScope foreground;

  const MemoryQuality quality = memory_quality(request.kalite);
  MemoryTotals totals;
  std::optional<fs::path> silent;
  const std::uint64_t n = clips.size();
  for (std::uint64_t i = 0; i < n; ++i) {
    const ClipRow& clip = clips[i];
    // A reset of the catalogue is waited out before a heavy slot is asked for, so the wait does
    // not occupy one.
    while (makine::catalogue_reset_running())
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
    // The callback answers false each time, so this wait is not cancelled from here. The ticket
    // lives for one pass of the loop, so each clip asks anew.
    makine::HeavyTicket slot(
        makine::acquire_heavy_slot(makine::HeavyKind::Kopya, [] { return false; }).value_or(0));
    makine::report_progress(
        app, {.current = clip.file_name, .kind = "recall_ani", .done = i, .total = n});
    auto copied = copy_one(clip, folder, quality);
    if (!copied) {
      silent = copied.error().volume;
      break;
    }
    auto& written = *copied;
    if (!written) {
      totals.haric.push_back(clip.id);
      write_log_line(kLogWarning, fill_in("anı yazılamadı, çöpe gönderilmiyor ({}): {}",
                                          clip.file_name, written.error()));
      continue;
    }
    ++totals.yazilan;
    totals.bayt += written->size;
    // After a clearing the file ids no longer fit the catalogue, so no history row is written. The
    // copy itself is good and stays in the totals, and the remaining clips are still copied.
    if (state.catalogue_generation.load(std::memory_order_acquire) != generation) continue;
    // The history row is extra: if the lock or the insert fails, the copy still counts as written.
    if (auto db = state.catalogue.lock())
      (void)(*db)->execute(
          "INSERT INTO gecmis (content_id, file_id, tur, alt, deger, zaman) VALUES (?1, ?2, 'ani', "
          "NULL, ?3, ?4)",
          clip.content_id, clip.id, written->path.string(), wall_seconds());
  }
  // Sent for a run stopped by a silent volume as well, so the progress display reaches its end in
  // both cases. That is why the loop breaks and the error is returned only below.
  makine::report_progress(app, {.current = "", .kind = "recall_ani", .done = n, .total = n});
  // The caller keeps every clip out of the trash when the run fails.
  if (silent) return std::unexpected(volume_not_answering_error(*silent));
  if (auto db = state.catalogue.lock()) record_end_notice(**db, totals, request.klasor);
  return totals;
}

// `haric` becomes an array of file ids, empty when no clip failed.
nlohmann::ordered_json to_json(const MemoryTotals& totals) {
  return {{"yazilan", totals.yazilan}, {"bayt", totals.bayt}, {"haric", totals.haric}};
}

}  // namespace corvak::recall
