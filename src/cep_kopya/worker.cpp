/*
 * Keeps a folder of phone-size clip copies in step with the catalogue. A pass reads the clip rows
 * and the scope under one catalogue lock, sweeps files that no row needs, then makes the missing
 * copies one after another. A copy goes from choosing a source (the clip or its converted preview)
 * through a scale and tone filter to an ffmpeg run into a partial file, which gets its final name
 * only after its length is checked. The stop and wake flags and the scope generation are shared
 * with other threads and looked at between clips, while runs_should_end is what ends an encoder
 * already at work.
 */
#include "cep_kopya/worker.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <unordered_set>

#include "app/app.h"
#include "cep_kopya/ilerleme.h"
#include "cep_kopya/worker_flags.h"
#include "derived_media_key/derived_media_key.h"
#include "kare/tone_mapping.h"
#include "makine/heavy_slots.h"
#include "platform/child_process.h"
#include "platform/volume_answers.h"
#include "platform/volume_call.h"
#include "runtime/files.h"
#include "runtime/fill.h"
#include "runtime/log.h"
#include "runtime/text.h"
#include "scan/ffprobe_helpers.h"
#include "scan/media_probe.h"
#include "surec/limited_run.h"
#include "surec/programs.h"
#include "uretim/copy_render.h"

namespace corvak::cep_kopya {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kBound = 720;

// Rounds to the nearest even number, because yuv420p halves both sides for its colour planes: 405
// gives 202.5, then 203, then 406. The floor of 2 keeps a very thin picture from getting a side of
// zero.
std::int64_t even(double x) {
  const auto v = static_cast<std::int64_t>(std::llround(x / 2.0)) * 2;
  return std::max<std::int64_t>(v, 2);
}

// What a copy left behind on a source that stopped answering gives.
std::unexpected<std::string> source_not_answering() {
  return std::unexpected(std::string("kaynak yanıt vermiyor"));
}

// The error_code form does not throw, so a path that cannot be examined counts as absent.
bool file_there(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// Ties a heavy-work slot to a scope; the destructor gives back only a ticket that was granted.
// Keep it a plain local, since a copied object would release the same ticket twice.
struct HeavySlot {
  std::optional<std::uint64_t> ticket;
  HeavySlot()
      : ticket(makine::acquire_heavy_slot(makine::HeavyKind::Kopya, [] { return false; })) {}
  ~HeavySlot() {
    if (ticket) makine::release_heavy_slot(*ticket);
  }
};

}  // namespace

std::string last_line(const std::string& text) {
  // Line ends at the tail go first, or the search for the last newline would yield an empty line:
  // "a\nb\r\n" gives "b".
  std::string_view t = text;
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.remove_suffix(1);
  const auto nl = t.rfind('\n');
  return utf8_lossy(nl == std::string_view::npos ? t : t.substr(nl + 1));
}

// Success needs a readable exit status of 0 and an output file larger than zero bytes. The
// arguments must name `output` themselves; here the path serves only for measuring and removing.
std::expected<std::uintmax_t, std::string> run_encoder_into(std::vector<std::string> args,
                                                            const fs::path& output) {
  Command command = ffmpeg_command();
  for (auto& a : args) command.args.push_back(std::move(a));
  // With no standard input the encoder cannot sit waiting for an answer, and only its error output
  // is piped back.
  SpawnOptions options{Stdio::Null, Stdio::Null, Stdio::Pipe};
  // The group of its own lets kill_group reach the encoder and its children without touching this
  // process.
  options.own_process_group = true;
  auto child = ChildProcess::spawn(command, options);
  if (!child) return std::unexpected(child.error());
  // The encoder reads the clip, maybe from a card that stops answering: its
  // error output is read in slices, so that a run to be ended (the copy left
  // behind on that card) kills it instead of waiting for it.
  std::string errors;
  for (;;) {
    if (runs_should_end()) {
      // Killed and reaped before the remove, so that no encoder is still writing the file when it
      // goes.
      child->kill_group();
      (void)kill_and_reap(*child);
      std::error_code gone;
      fs::remove(output, gone);
      return source_not_answering();
    }
    pollfd ready{child->stderr_fd(), POLLIN, 0};
    // The 50 ms limit bounds how long a silent encoder can hold off the check above; a timeout
    // just goes round again.
    const int n = ::poll(&ready, 1, 50);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) continue;
    char buffer[4096];
    const ssize_t got = n < 0 ? -1 : ::read(child->stderr_fd(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    // Zero bytes means the encoder closed its error output, normally by exiting. A failed poll or
    // read also leaves the loop, and the wait below settles the outcome.
    if (got <= 0) break;
    // The last line is what is reported: the tail is kept.
    errors.append(buffer, static_cast<std::size_t>(got));
    // Caps the text at 64 KiB: 65,000 bytes held plus 4,096 read make 69,096, so the oldest 3,560
    // are dropped.
    if (errors.size() > 64 * 1024) errors.erase(0, errors.size() - 64 * 1024);
  }
  auto status = child->wait();
  std::error_code ec;
  const auto size = fs::file_size(output, ec);
  if (ec || size == 0 || !status || status->code() != 0) {
    fs::remove(output, ec);
    return std::unexpected(last_line(errors));
  }
  return size;
}

bool needs_preview_first(const std::optional<std::string>& transfer) {
  // An unknown transfer is treated as needing no conversion; known ones must match exactly, letter
  // case included.
  if (!transfer) return false;
  for (std::string_view t : {"smpte2084", "arib-std-b67", "apple-log", "s-log3", "s-log3-sgamut3"})
    if (*transfer == t) return true;
  return false;
}

// The short side is cut to the bound or left alone and the long side follows in proportion. At
// bound 720, 3840x2160 gives 1280:720, the same clip with rotation 90 gives 720:1280, and 640x480
// stays 640:480.
std::string fit_scale_for(std::int64_t width, std::int64_t height, int rotation,
                          std::int64_t bound) {
  // Without a size the bound goes on the height, and -2 lets ffmpeg work out an even width.
  if (width < 1 || height < 1)
    return fill_in("scale=-2:{}:force_original_aspect_ratio=decrease", bound);
  // The angle must arrive non-negative: -90 would be taken as upright.
  const bool turned = rotation == 90 || rotation == 270;
  const double a = static_cast<double>(turned ? height : width);
  const double b = static_cast<double>(turned ? width : height);
  const double limit = static_cast<double>(bound);
  std::int64_t w = 0, h = 0;
  if (a <= b) {
    w = even(std::min(limit, a));
    h = even(b * std::min(limit, a) / a);
  } else {
    h = even(std::min(limit, b));
    w = even(a * std::min(limit, b) / b);
  }
  return fill_in("scale={}:{}", w, h);
}

// A failed probe or one without a size passes zeros on, which selects the sizeless scale, so a
// filter comes out either way.
std::string fit_scale_filter(const fs::path& source, std::int64_t bound,
                             const std::optional<std::string>& transfer) {
  const auto probe = uretim::probe_copy_source(source, std::nullopt);
  std::string scale = probe && probe->depth != uretim::CopyDepth::NoSize
                          ? fit_scale_for(probe->width, probe->height, probe->rotation, bound)
                          : fit_scale_for(0, 0, 0, bound);
  return kare::tonemap_filter_for(scale, transfer);
}

// The allowed shortfall is 2 % of the clip but at least one second: a 10 s clip needs 9,000 ms, a
// 100 s clip 98,000 ms. With no usable duration, anything longer than zero passes.
bool copy_long_enough(std::optional<std::int64_t> duration_ms, std::int64_t made_ms) {
  if (!duration_ms || *duration_ms <= 0) return made_ms > 0;
  const std::int64_t tolerance = *duration_ms / 50 > 1000 ? *duration_ms / 50 : 1000;
  return made_ms >= *duration_ms - tolerance;
}

// ffmpeg turns the picture upright while decoding, so the rotation tag must be cleared or players
// would turn it again. "-y" overwrites a partial file left by an earlier run.
std::vector<std::string> hevc_copy_head(const fs::path& source, const std::string& filter) {
  // libx265 stands in for the hardware HEVC encoder.
  return {"-v",      "error",           "-y",       "-i",   source.string(), "-vf",
          filter,    "-metadata:s:v:0", "rotate=0", "-c:v", "libx265",       "-preset",
          "veryfast"};
}

std::vector<std::string> phone_copy_args(const fs::path& source, const std::string& filter,
                                         const fs::path& partial) {
  // "hvc1" keeps the file playable by the phone's own player.
  auto args = hevc_copy_head(source, filter);
  // "-f mp4" is needed because the partial file's ".yarim" ending tells ffmpeg no format. libx265
  // logs on its own, hence the separate log level. "+faststart" puts the index at the front, so
  // playback can begin before the whole file has arrived. The output path has to stay last.
  args.insert(args.end(), {"-x265-params",
                           "log-level=error",
                           "-b:v",
                           "2200k",
                           "-tag:v",
                           "hvc1",
                           "-pix_fmt",
                           "yuv420p",
                           "-g",
                           "30",
                           "-fpsmax",
                           "30",
                           "-c:a",
                           "aac",
                           "-b:a",
                           "64k",
                           "-movflags",
                           "+faststart",
                           "-f",
                           "mp4",
                           partial.string()});
  return args;
}

// A copy gets its final name only after the length check, which is why make_phone_copy can take an
// existing target as finished.
std::expected<void, std::string> run_copy_ffmpeg(const fs::path& source, const fs::path& copy,
                                                 const std::optional<std::string>& transfer,
                                                 std::optional<std::int64_t> duration_ms) {
  fs::path partial = copy;
  // Appends to the whole name, so "x.mp4" becomes "x.mp4.yarim" in the same folder: the rename
  // stays on one file system and the sweep knows the ending.
  partial += ".yarim";
  // An encoder can fail without printing anything; the word "ffmpeg" then serves as the reason.
  if (auto made = run_encoder_into(
          phone_copy_args(source, fit_scale_filter(source, kBound, transfer), partial), partial);
      !made)
    return std::unexpected(made.error().empty() ? std::string("ffmpeg") : made.error());
  std::error_code ec;
  // A partial file whose duration cannot be read counts as 0 ms, which fails the check for clips
  // longer than a second or of unknown length.
  const std::int64_t made_ms = scan::probe_media(partial).duration_ms.value_or(0);
  if (!copy_long_enough(duration_ms, made_ms)) {
    fs::remove(partial, ec);
    return std::unexpected(fill_in("kopya eksik: {} ms", made_ms));
  }
  // A copy left behind on a card that stopped answering places nothing: the
  // worker's next pass makes it anew.
  if (runs_should_end()) {
    fs::remove(partial, ec);
    return source_not_answering();
  }
  fs::rename(partial, copy, ec);
  if (ec) return std::unexpected(ec.message());
  return {};
}

// Whole path strings are compared, so `wanted` must be built from the same spelling of `folder`;
// otherwise nothing matches and every copy is deleted.
std::size_t sweep_phone_copies(const fs::path& folder, const std::vector<fs::path>& wanted) {
  std::unordered_set<std::string> keep;
  for (const auto& w : wanted) keep.insert(w.string());
  std::size_t swept = 0;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  // A folder that does not exist yet, as before the first copy, simply means nothing to sweep.
  if (ec) return 0;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string name = utf8_lossy(it->path().filename().native());
    if (!name.ends_with(".mp4") && !name.ends_with(".yarim")) continue;
    if (keep.contains(it->path().string())) continue;
    std::error_code rm;
    if (fs::remove(it->path(), rm) && !rm) ++swept;
  }
  return swept;
}

namespace {

// The file a clip's phone copy reads: its preview copy where one is made
// (on the data disk), else the clip itself.
fs::path phone_copy_reads(const CompanionFileRow& row) {
  // A blank proxy path counts as none. The "-v3" test accepts the names make_phone_copy gives its
  // previews; any other proxy is passed over for the clip itself.
  const std::string proxy =
      row.proxy_path ? std::string(trim_white(*row.proxy_path)) : std::string();
  if (!proxy.empty() && proxy.find("-v3") != std::string::npos && file_there(proxy)) return proxy;
  return row.path;
}

}  // namespace

std::expected<void, std::string> make_phone_copy(const std::shared_ptr<app::App>& app,
                                                 const CompanionFileRow& row,
                                                 const fs::path& folder) {
  const fs::path target = phone_copy_path(row, folder);
  if (file_there(target)) return {};
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(ec.message());

  fs::path source = phone_copy_reads(row);
  std::optional<std::string> transfer;
  // The transfer is filled in only when the clip itself is read, because a preview copy is already
  // converted.
  const bool preview_source = source != fs::path(row.path);
  if (!preview_source) {
    if (!file_there(row.path)) return std::unexpected(std::string("kaynak yok"));
    transfer = row.color_transfer;
  }

  // LOG and HDR clips are copied from their converted preview copy.
  if (!preview_source && needs_preview_first(transfer)) {
    // The "-v3" ending lets phone_copy_reads pick this file directly once its path is stored.
    const fs::path preview =
        app_support_dir() / "proxies" / (derived_media_key::derived_media_key(source) + "-v3.mp4");
    bool have = file_there(preview);
    if (!have) {
      // The render writes beside its target and makes no folder itself.
      fs::create_directories(preview.parent_path(), ec);
      const auto [video, audio] = scan::probe_stream_list(source);
      have =
          uretim::render_proxy_copy(source, preview, transfer, uretim::StreamChoice{video, audio});
    }
    if (!have) return std::unexpected(std::string("önizleme kopyası üretilemedi"));
    // Left behind, the copy writes nothing to the catalogue once it comes back.
    if (runs_should_end()) return source_not_answering();
    // The catalogue is locked just for this update, not during the render. If it cannot be had the
    // copy still goes on, and the next attempt finds the preview by its file name.
    if (auto state = app ? app->try_state() : nullptr) {
      if (auto db = state->catalogue.lock())
        (void)(**db).execute("UPDATE files SET proxy_path = ?2 WHERE id = ?1", row.id,
                             preview.string());
    }
    source = preview;
    // Keeping the transfer would tone-map the converted picture a second time.
    transfer.reset();
  }

  // Taken only now, so that it covers the phone encode and not the preview render above; it is
  // given back on return.
  HeavySlot slot;
  return run_copy_ffmpeg(source, target, transfer, row.duration_ms);
}

namespace {

// The copy as a watched call on the volume it reads: a card that stops
// answering fails this clip (its encoder ended) and the worker goes on with
// the others; a stop leaves it at once.
std::expected<void, std::string> make_phone_copy_watched(const std::shared_ptr<app::App>& app,
                                                         const CompanionFileRow& row,
                                                         const fs::path& folder) {
  // The result is shared and the lambda captures by value, because the call may still be running
  // after this function has returned.
  auto made = std::make_shared<std::expected<void, std::string>>();
  // Same choice as in make_phone_copy, so that the volume being watched is the one being read.
  const fs::path on = phone_copy_reads(row);
  const bool answered = ask_volume_ending_runs(
      on, [app, row, folder, made] { *made = make_phone_copy(app, row, folder); },
      [] { return phone_copy_stop.load(std::memory_order_acquire); });
  // Read only after an answer; otherwise the call may still be writing it.
  if (answered) return *made;
  if (phone_copy_stop.load(std::memory_order_acquire))
    return std::unexpected(std::string("durduruldu"));
  return std::unexpected(volume_not_answering_error(volume_of_call(on)));
}

}  // namespace

// Leaves on a stop, when no phone is paired or when the catalogue cannot be read. A failed clip
// does not end it: its file is still missing, so the next pass tries again.
void run_phone_copy_worker(const std::shared_ptr<app::App>& app, const CompanionSide& companion) {
  const fs::path folder = phone_copies_dir();
  // Clears the running flag on each return path, the early ones included, so that a later start
  // can claim it.
  struct ClearRunning {
    ~ClearRunning() { phone_copy_running.store(false, std::memory_order_release); }
  } clear_running;
  auto report = [&companion] {
    if (companion.report_progress) companion.report_progress();
  };
  if (phone_copy_stop.load(std::memory_order_acquire)) return;
  for (;;) {
    if (!companion.has_phones || !companion.has_phones()) return;
    // Taken before the scope is read: a change that lands during the read then shows as a moved
    // number, and the pass is redone.
    const std::uint64_t generation = scope_generation.load(std::memory_order_acquire);
    std::vector<CompanionFileRow> rows;
    std::unordered_set<std::int64_t> in_scope;
    // A failed read ends the thread; the next start call makes a new one.
    auto stopped = [](std::string_view why) {
      write_log_line(kLogWarning, fill_in("cep kopyası durdu: {}", why));
    };
    {
      // The catalogue lock ends with this block. It must not last through the encoding, as
      // make_phone_copy takes the same lock to store a preview path.
      auto state = app ? app->try_state() : nullptr;
      if (!state) return stopped("uygulama durumu yok");
      auto db = state->catalogue.lock();
      if (!db) return stopped(db.error());
      auto listed = list_companion_files(**db);
      if (!listed) return stopped(listed.error().message);
      auto ids = select_scope_file_ids(**db, read_companion_scope(**db));
      if (!ids) return stopped(ids.error().message);
      rows = std::move(*listed);
      in_scope.insert(ids->begin(), ids->end());
    }
    // Built from all rows, not just those in scope, so narrowing the scope keeps copies already
    // made.
    std::vector<fs::path> wanted;
    for (const auto& row : rows) wanted.push_back(phone_copy_path(row, folder));
    if (const auto swept = sweep_phone_copies(folder, wanted); swept > 0)
      write_log_line(kLogInfo, fill_in("cep kopyası: {} eski kopya süpürüldü", swept));

    // These point into `rows`, which must stay unchanged until the pass is over.
    std::vector<const CompanionFileRow*> work, missing;
    for (const auto& row : rows) {
      if (!in_scope.contains(row.id)) continue;
      work.push_back(&row);
      if (!file_there(phone_copy_path(row, folder))) missing.push_back(&row);
    }
    // Copies already there count as ready: with 10 clips in scope and 3 missing, progress starts
    // at 7 of 10.
    progress_begin_pass(work.size() - missing.size(), work.size(), !missing.empty());
    report();
    const auto began = std::chrono::steady_clock::now();
    std::uint64_t failures = 0;
    for (const CompanionFileRow* row : missing) {
      if (phone_copy_stop.load(std::memory_order_acquire) ||
          scope_generation.load(std::memory_order_acquire) != generation)
        break;
      if (auto made = make_phone_copy_watched(app, *row, folder)) {
        progress_clip_ready();
      } else {
        progress_clip_failed(++failures);
        write_log_line(kLogWarning,
                       fill_in("cep kopyası üretilemedi (klip {}): {}", row->id, made.error()));
      }
      report();
    }
    if (!missing.empty()) {
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
      char took[32];
      std::snprintf(took, sizeof took, "%.1f", seconds);
      write_log_line(kLogInfo, fill_in("cep kopyası: {} klip {} sn ({} üretilemedi)",
                                       missing.size(), took, failures));
    }
    progress_end_pass();
    report();

    // If the scope moved during the pass, the rest is skipped and a new pass starts at once.
    if (scope_generation.load(std::memory_order_acquire) == generation) {
      phone_copy_wake.store(false, std::memory_order_release);
      // Rests up to two minutes in two-second steps, so a stop or wake is noticed within about two
      // seconds. Without a wake the next pass still comes and picks up new clips.
      for (int waited = 0; waited < 120; waited += 2) {
        if (phone_copy_stop.load(std::memory_order_acquire)) return;
        if (phone_copy_wake.exchange(false, std::memory_order_acq_rel)) break;
        std::this_thread::sleep_for(std::chrono::seconds(2));
      }
    }
    if (phone_copy_stop.load(std::memory_order_acquire)) return;
  }
}

}  // namespace corvak::cep_kopya
