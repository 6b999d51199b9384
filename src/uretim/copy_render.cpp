/*
 * Renders a small upright H.264 preview copy of a clip with ffmpeg, trying up to three ways from
 * the fastest to the most tolerant. render_proxy_copy_outcome waits for a heavy slot, renders into
 * a temporary file beside the target, renames it into place and then may trigger the folder's size
 * cap. The chain below it probes the source, builds the arguments for each attempt and hands them
 * to run_ffmpeg_copy, which watches the process for cancellation and stalls. Cancellation is
 * tracked under the final path, not the temporary one, and is checked again between steps.
 */
#include "uretim/copy_render.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <deque>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "derived_media_key/derived_media_key.h"
#include "kare/tone_mapping.h"
#include "makine/heavy_slots.h"
#include "makine/stage_counters.h"
#include "runtime/clock.h"
#include "runtime/fill.h"
#include "runtime/log.h"
#include "runtime/text.h"
#include "scan/ffprobe_helpers.h"
#include "scan/media_probe.h"
#include "surec/limited_run.h"
#include "surec/programs.h"
#include "uretim/copy_cap.h"
#include "uretim/render_bookkeeping.h"

namespace corvak::uretim {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kTemporarySuffix = ".yarim";
constexpr std::uint64_t kSourceProbeSeconds = 30;
constexpr std::size_t kTailLines = 12;

// Guards the two settings below. Readers take a copy under the lock, so a running watch keeps the
// limits it started with.
std::mutex settings_mutex;
CopyWatchLimits watch_limits;
std::optional<Command> ffmpeg_override;

CopyWatchLimits current_limits() {
  std::lock_guard lock(settings_mutex);
  return watch_limits;
}

Command copy_ffmpeg_base() {
  {
    std::lock_guard lock(settings_mutex);
    if (ffmpeg_override) return *ffmpeg_override;
  }
  return ffmpeg_command();
}

std::string shown(const fs::path& path) { return short_display_path(utf8_lossy(path.native())); }

// Rounds x/2 half away from zero and doubles it; 2 at the least.
std::int64_t even(double x) {
  // An odd 719 gives 359.5, rounded to 360 and doubled to 720, so the result can be one pixel
  // larger than the input. The yuv420p output needs even sides.
  const std::int64_t v = static_cast<std::int64_t>(std::llround(x / 2.0)) * 2;
  return v <= 2 ? 2 : v;
}

// The upright size with the short side held to the limit, never enlarged.
std::pair<std::int64_t, std::int64_t> limited_size(std::int64_t w, std::int64_t h,
                                                   std::int64_t limit) {
  // With a limit of 1080, 3840x2160 becomes 1920x1080 and an upright 2160x3840 becomes 1080x1920.
  // A short side already under the limit is kept, apart from the rounding to even.
  if (w <= h) {
    const std::int64_t short_side = std::min(w, limit);
    return {
        even(static_cast<double>(short_side)),
        even(static_cast<double>(h) * static_cast<double>(short_side) / static_cast<double>(w))};
  }
  const std::int64_t short_side = std::min(h, limit);
  return {even(static_cast<double>(w) * static_cast<double>(short_side) / static_cast<double>(h)),
          even(static_cast<double>(short_side))};
}

std::pair<std::int64_t, std::int64_t> display_size(const CopySourceProbe& p) {
  if (p.rotation == 90 || p.rotation == 270) return {p.height, p.width};
  return {p.width, p.height};
}

bool is_hdr(const std::optional<std::string>& transfer) {
  // The two transfers are PQ and HLG, under the names ffmpeg uses for them.
  return transfer && (*transfer == "smpte2084" || *transfer == "arib-std-b67");
}

bool is_high_depth(std::string_view pix_fmt) {
  // The marks are searched anywhere in the name, so yuv420p10le matches through "p10" while
  // yuv420p matches none and counts as 8-bit.
  for (std::string_view mark : {"p10", "p12", "p14", "p16", "p010", "p016"})
    if (pix_fmt.find(mark) != std::string_view::npos) return true;
  return false;
}

void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

bool metadata_readable(const fs::path& path) {
  std::error_code ec;
  (void)fs::status(path, ec);
  return !ec && fs::exists(path, ec);
}

std::uint64_t file_size_or_zero(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  // A file ffmpeg has not created yet reads as size 0, which the watch below treats as no progress
  // rather than as an error.
  return ec ? 0 : size;
}

// Wall-clock second of the last cap pass, shared by all renders in the process.
std::atomic<std::uint64_t> cap_pass_clock{0};

void maybe_run_cap_pass(const fs::path& target) {
  const std::uint64_t now = static_cast<std::uint64_t>(wall_seconds());
  std::uint64_t last = cap_pass_clock.load();
  // Passes start at least ten seconds apart: after one at second 100, a copy finished at 109 skips
  // its pass and one at 110 may run it.
  if (now <= last + 9) return;
  // When several renders finish together, just the one that swaps in its time runs the pass; the
  // others return.
  if (!cap_pass_clock.compare_exchange_strong(last, now)) return;
  (void)enforce_proxy_cap(target.parent_path(), target);
}

}  // namespace

void set_copy_watch_limits(CopyWatchLimits limits) {
  std::lock_guard lock(settings_mutex);
  watch_limits = limits;
}

void set_copy_ffmpeg_for_tests(std::optional<Command> base) {
  std::lock_guard lock(settings_mutex);
  ffmpeg_override = std::move(base);
}

fs::path copies_folder(const fs::path& catalogue_file) {
  const fs::path parent = catalogue_file.parent_path();
  return (parent.empty() ? catalogue_file : parent) / "proxies";
}

fs::path copy_path_for(const fs::path& folder, const fs::path& source) {
  return folder /
         (derived_media_key::derived_media_key(source) + std::string(kCopyVersion) + ".mp4");
}

fs::path copy_path_for(const fs::path& folder, const fs::path& source,
                       std::optional<std::uint64_t> size) {
  return folder /
         (derived_media_key::derived_media_key(source, size) + std::string(kCopyVersion) + ".mp4");
}

std::optional<fs::path> temporary_path(const fs::path& target) {
  const fs::path name = target.filename();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  // The suffix goes after the whole name, so "a.mp4" becomes "a.mp4.yarim". That name no longer
  // ends in ".mp4", which keeps an unfinished render out of the cap pass.
  fs::path tmp = target;
  tmp += kTemporarySuffix;
  return tmp;
}

fs::path final_path_of(const fs::path& output) {
  const std::string name = output.filename().native();
  // Undoes temporary_path: "a.mp4.yarim" gives "a.mp4" again, the key under which cancels and
  // running renders are recorded. A name that is nothing but the suffix, or lacks it, comes back
  // unchanged.
  if (name.size() >= kTemporarySuffix.size() + 1 && is_valid_utf8(name) &&
      name.ends_with(kTemporarySuffix))
    return output.parent_path() / name.substr(0, name.size() - kTemporarySuffix.size());
  return output;
}

fs::path intermediate_hdr_path(const fs::path& temporary) {
  fs::path p = temporary;
  p.replace_extension("avc.mp4");
  return p;
}

namespace {

CopySourceProbe probe_of_stream(const nlohmann::json& s) {
  CopySourceProbe probe;
  if (!s.is_object()) return probe;
  const std::string pix_fmt = s.value("pix_fmt", nlohmann::json("")).is_string()
                                  ? s.value("pix_fmt", std::string())
                                  : std::string();
  double turn = 0;
  bool found = false;
  if (auto sd = s.find("side_data_list"); sd != s.end() && sd->is_array()) {
    for (const auto& entry : *sd) {
      if (entry.is_object() && entry.contains("rotation") && entry["rotation"].is_number()) {
        // The display matrix angle counts anticlockwise, while the rest of this code wants the
        // clockwise turn that makes the picture upright. A side data value of -90 therefore
        // becomes 90, and 90 ends up as 270.
        turn = -entry["rotation"].get<double>();
        found = true;
        break;
      }
    }
  }
  // The older "rotate" tag is already clockwise and is used as it is, but just when the side data
  // gave no angle. Text that is not a number counts as no turn.
  if (!found) {
    if (auto tags = s.find("tags");
        tags != s.end() && tags->is_object() && tags->contains("rotate")) {
      const auto& r = (*tags)["rotate"];
      if (r.is_number()) {
        turn = r.get<double>();
      } else if (r.is_string()) {
        try {
          turn = std::stod(r.get<std::string>());
        } catch (...) {
          turn = 0;
        }
      }
    }
  }
  // Folds the angle into 0 to 359: -450 leaves -90 after the remainder and becomes 270. The
  // filters compare against exactly 90, 180 and 270.
  std::int64_t rotation = static_cast<std::int64_t>(std::llround(turn)) % 360;
  if (rotation < 0) rotation += 360;
  probe.rotation = static_cast<int>(rotation);
  const auto w = s.find("width"), h = s.find("height");
  const auto is_int = [](const nlohmann::json& v) {
    return v.is_number_integer() &&
           (v.is_number_unsigned() ? v.get<std::uint64_t>() <= INT64_MAX : true);
  };
  // Without both sizes the width, height and depth keep their defaults, though the rotation found
  // above is still returned.
  if (w == s.end() || h == s.end() || !is_int(*w) || !is_int(*h)) return probe;
  probe.width = w->get<std::int64_t>();
  probe.height = h->get<std::int64_t>();
  probe.depth = is_high_depth(pix_fmt) ? CopyDepth::High : CopyDepth::EightBit;
  return probe;
}

// The "streams" array of ffprobe's JSON answer, or none.
std::optional<nlohmann::json> streams_of(std::string_view output) {
  // Parsing runs with exceptions off, so empty or broken output from a failed ffprobe becomes "no
  // streams" instead of a throw.
  auto doc = nlohmann::json::parse(output, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  const auto streams = doc.find("streams");
  if (streams == doc.end() || !streams->is_array()) return std::nullopt;
  return std::move(*streams);
}

std::optional<std::int64_t> integer_member(const nlohmann::json& s, const char* name) {
  const auto v = s.find(name);
  if (v == s.end() || !v->is_number_integer()) return std::nullopt;
  if (v->is_number_unsigned() && v->get<std::uint64_t>() > INT64_MAX) return std::nullopt;
  return v->get<std::int64_t>();
}

// The stream that ffprobe's "-select_streams" would give: the numbered one,
// or for "V:0" the first video stream that is not an attached picture.
const nlohmann::json* selected_video(const nlohmann::json& streams,
                                     std::optional<std::uint32_t> video_akisi) {
  for (const auto& s : streams) {
    if (!s.is_object()) continue;
    if (video_akisi) {
      // Compares the stream's own index field, not its position in the array. A stream without a
      // usable index matches nothing.
      if (integer_member(s, "index") == std::int64_t{*video_akisi}) return &s;
      continue;
    }
    if (!s.contains("codec_type") || s["codec_type"] != "video") continue;
    const auto d = s.find("disposition");
    if (d != s.end() && d->is_object() && integer_member(*d, "attached_pic").value_or(0) != 0)
      continue;
    return &s;
  }
  return nullptr;
}

// ffprobe's output for a copy's probes: none when it cannot run at all, and
// an empty text, which reads as no usable answer, when it failed.
std::optional<std::string> copy_ffprobe_output(std::vector<std::string> args,
                                               const fs::path& source) {
  Command command = low_priority_command(resolve_helper_program("ffprobe"), false);
  command.args.insert(command.args.end(), args.begin(), args.end());
  command.arg(source.string());
  auto run = run_tool_capture("kopya ffprobe", command, kSourceProbeSeconds);
  if (!run) {
    if (run.error() == RunFailure::NotStarted) return std::nullopt;
    return std::string();
  }
  return run->success ? std::move(run->out) : std::string();
}

}  // namespace

CopySourceProbe copy_source_from_json(std::string_view output) {
  const auto streams = streams_of(output);
  if (!streams || streams->empty()) return {};
  // The query behind this output selected a single stream, so the first entry is the wanted one.
  return probe_of_stream((*streams)[0]);
}

CopySourceFacts copy_source_facts_from_json(std::string_view output,
                                            std::optional<std::uint32_t> video_akisi) {
  CopySourceFacts facts;
  const auto streams = streams_of(output);
  if (!streams) return facts;
  if (const nlohmann::json* video = selected_video(*streams, video_akisi))
    facts.video = probe_of_stream(*video);
  // A transport stream may list a stream again under its program: an index counts once.
  std::set<std::int64_t> audio;
  // Streams listed as 1, 2, 1, 2 give two audio streams, not four. A wrong count would mislead the
  // audio arguments built from it.
  for (const auto& s : *streams)
    if (s.is_object() && s.contains("codec_type") && s["codec_type"] == "audio")
      if (const auto index = integer_member(s, "index")) audio.insert(*index);
  facts.audio_streams = static_cast<std::uint32_t>(audio.size());
  return facts;
}

std::optional<CopySourceFacts> probe_copy_source_facts(const fs::path& source,
                                                       std::optional<std::uint32_t> video_akisi) {
  // One ffprobe run asks for every stream, because the audio count is needed along with the video
  // facts. The video stream is then chosen from the JSON by selected_video.
  const auto out = copy_ffprobe_output(
      {"-v", "error", "-show_entries",
       "stream=index,codec_type,width,height,pix_fmt:stream_disposition=attached_pic:"
       "stream_side_data=rotation:stream_tags=rotate",
       "-of", "json"},
      source);
  if (!out) return std::nullopt;
  return copy_source_facts_from_json(*out, video_akisi);
}

std::optional<CopySourceProbe> probe_copy_source(const fs::path& source,
                                                 std::optional<std::uint32_t> video_akisi) {
  const auto out = copy_ffprobe_output(
      {"-v", "error", "-select_streams",
       video_akisi ? std::to_string(*video_akisi) : std::string("V:0"), "-show_entries",
       "stream=width,height,pix_fmt:stream_side_data=rotation:stream_tags=rotate", "-of", "json"},
      source);
  if (!out) return std::nullopt;
  return copy_source_from_json(*out);
}

std::string copy_scale(const std::optional<CopySourceProbe>& probe, std::int64_t limit) {
  if (!probe || probe->width < 1 || probe->height < 1)
    return "scale=-2:1080:force_original_aspect_ratio=decrease";
  // The size after rotation is used because ffmpeg turns the frames itself on this path, before
  // they reach the scale filter.
  const auto [w, h] = display_size(*probe);
  const auto [ow, oh] = limited_size(w, h, limit);
  return fill_in("scale={}:{}", ow, oh);
}

// Builds the filter chain for frames that stay in VideoToolbox memory: scale there, download,
// apply a log LUT if the transfer needs one, then turn. No chain is returned without VideoToolbox,
// without a known size or when the LUT cannot be written, and the caller then goes on to the CPU
// path.
std::optional<std::string> copy_filter_args(const CopySourceProbe& probe,
                                            const std::optional<std::string>& transfer,
                                            std::int64_t limit) {
  if (!kare::videotoolbox_available() || probe.width <= 0 || probe.height <= 0) return std::nullopt;
  const auto [w, h] = display_size(probe);
  // A 3840x2160 source turned by 90 is shown as 2160x3840 and limited to 1080x1920. The scaler
  // sees it lying down, so the pair is swapped back to 1920x1080 and the transpose at the end
  // makes it upright.
  auto [ow, oh] = limited_size(w, h, limit);
  // The hardware scaler works before the turn.
  if (probe.rotation == 90 || probe.rotation == 270) std::swap(ow, oh);
  // For HDR sources these options make the hardware scaler convert to BT.709 while it resizes;
  // other sources get a plain resize.
  const std::string tags =
      is_hdr(transfer) ? ":color_matrix=bt709:color_primaries=bt709:color_transfer=bt709" : "";
  // The download format has to fit the surface the decoder produced, which is p010 for high depth
  // and nv12 for 8-bit. Both end as nv12 after the LUT.
  const std::string download = probe.depth == CopyDepth::High ? "p010le" : "nv12";
  std::string lut;
  if (transfer) {
    if (auto profile = kare::log_profile_of(*transfer)) {
      auto filter = kare::write_log_to_rec709_lut(*profile);
      if (!filter) return std::nullopt;
      lut = "," + *filter;
    }
  }
  std::string turn;
  if (probe.rotation == 90) turn = ",transpose=clock";
  if (probe.rotation == 180) turn = ",hflip,vflip";
  if (probe.rotation == 270) turn = ",transpose=cclock";
  return fill_in("scale_vt=w={}:h={}{},hwdownload,format={}{},format=nv12{}", ow, oh, tags,
                 download, lut, turn);
}

// Builds the arguments in the order ffmpeg needs: decoder options before "-i", then mapping,
// filters and encoder settings, and the output path last. The flag reports whether a hardware
// decoder was requested, which decides how strictly the caller reads stderr.
std::vector<std::string> ffmpeg_copy_args(const CopyRequest& r, bool& hardware_decoding) {
  std::vector<std::string> a{"-v", "error", "-y"};
  hardware_decoding = false;
  if (!r.software) {
    if (r.chain) {
      // The output format keeps decoded frames on the GPU, where scale_vt needs them. Automatic
      // rotation is turned off because the chain does the turn itself; with both active the
      // picture would be turned twice.
      a.insert(a.end(), {"-hwaccel", "videotoolbox", "-hwaccel_output_format", "videotoolbox_vld",
                         "-noautorotate", "-display_rotation:v", "0"});
      hardware_decoding = true;
    } else if (kare::videotoolbox_available()) {
      a.insert(a.end(), {"-hwaccel", "videotoolbox"});
      hardware_decoding = true;
    }
  }
  a.insert(a.end(), {"-i", r.source.string()});
  scan::AudioInputArgs audio =
      scan::audio_input_args(r.audio_streams, r.streams.ses_akisi, {""}, 1);
  a.insert(a.end(), audio.global.begin(), audio.global.end());
  // The trailing "?" added below makes a stream mapping optional in ffmpeg. It has to land on the
  // last argument of the audio output, which is the mapped stream.
  std::vector<std::string> out_audio =
      audio.outputs.empty() ? std::vector<std::string>{} : audio.outputs.back();
  // A clip without sound is no error.
  if (audio.global.empty() && !out_audio.empty()) out_audio.back() += "?";
  // The capital V skips attached pictures such as cover art, the same rule selected_video applies
  // when no index is stored.
  a.insert(a.end(),
           {"-map", r.streams.video_akisi ? fill_in("0:{}", *r.streams.video_akisi) : "0:V:0"});
  a.insert(a.end(), out_audio.begin(), out_audio.end());
  a.insert(a.end(),
           {"-vf", r.chain ? *r.chain : kare::tonemap_filter_for(copy_scale(r.probe), r.transfer)});
  // The frames are upright by now, so a rotation tag carried over from the source would make
  // players turn them again.
  a.insert(a.end(), {"-metadata:s:v:0", "rotate=0"});
  // libx264 stands in for the hardware encoder, with its bit rate and GOP.
  a.insert(a.end(), {"-c:v", "libx264", "-preset", "veryfast", "-b:v", "4500k", "-profile:v",
                     "main", "-pix_fmt", "yuv420p", "-g", "30", "-bf", "0"});
  // The container is named outright because ffmpeg cannot infer it from the temporary suffix.
  // Faststart moves the index to the front so that playback can begin before the whole file is
  // read.
  a.insert(a.end(), {"-fpsmax", "30", "-c:a", "aac", "-b:a", "128k", "-movflags", "+faststart",
                     "-f", "mp4"});
  if (r.head) a.insert(a.end(), {"-t", "10"});
  a.push_back(r.output.string());
  return a;
}

// Drains the pipe until it closes but keeps just the last lines: of 30 lines written, 19 to 30
// come back, joined by newlines. Empty lines count too.
std::string read_stderr_tail(int fd) {
  std::deque<std::string> lines;
  std::string pending;
  char buffer[8192];
  const auto keep = [&](std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!is_valid_utf8(line)) return false;
    lines.push_back(std::move(line));
    if (lines.size() > kTailLines) lines.pop_front();
    return true;
  };
  bool going = true;
  while (going) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A signal that interrupts the read is not the end of the stream, so the read is repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    // A read may end in the middle of a line, so the unfinished rest stays in pending until its
    // newline arrives or the stream ends.
    for (std::size_t nl; going && (nl = pending.find('\n')) != std::string::npos;) {
      going = keep(pending.substr(0, nl));
      pending.erase(0, nl + 1);
    }
  }
  if (going && !pending.empty()) keep(pending);
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) joined += '\n';
    joined += lines[i];
  }
  return joined;
}

// Polls until the process ends by itself, a cancel has outlasted its grace period, or the output
// file has stopped changing for the stall limit. The returned flag is true just when a stall, not
// a cancel, led to the kill.
CopyWatch wait_copy_process(ChildProcess& child, const fs::path& progress_file,
                            const fs::path& final_path) {
  const CopyWatchLimits limits = current_limits();
  const auto start = std::chrono::steady_clock::now();
  std::uint64_t last_size = 0;
  auto last_progress = start;
  auto nap = std::chrono::milliseconds(10);
  bool first = true;
  for (;;) {
    auto ended = child.try_wait();
    if (!ended) return {std::unexpected(ended.error()), false};
    if (*ended) return {**ended, false};
    // The naps run 10, 20, 40, 80, 160 and then 200 ms, so short renders are noticed quickly and
    // long ones cost few wakeups.
    if (!first) nap = std::min(nap * 2, std::chrono::milliseconds(200));
    first = false;
    // Wakes as soon as ffmpeg ends, so the copy is not left waiting for the nap.
    if (auto ended_now = child.has_ended_within(nap); ended_now && *ended_now) continue;
    const auto now = std::chrono::steady_clock::now();
    // A change of size in either direction counts as progress and restarts the stall clock.
    if (const std::uint64_t size = file_size_or_zero(progress_file); size != last_size) {
      last_size = size;
      last_progress = now;
    }
    // The mark holds the time a cancel was requested. Until the grace period is over the process
    // may still end by itself, and its own status is then returned.
    const auto mark = render_cancel_mark(final_path);
    const bool cancelled_long_enough = mark && now - *mark >= limits.cancel_grace;
    // A source whose volume stopped answering makes no progress either.
    const bool stalled = now - last_progress >= limits.stall || runs_should_end();
    if (!cancelled_long_enough && !stalled) continue;
    // A copy the kernel keeps after its kill (its last close on a card that
    // stopped answering) goes to the watchdog instead of holding the pass.
    const auto status = kill_and_reap(child);
    if (!status) return {std::unexpected(ETIMEDOUT), stalled && !cancelled_long_enough};
    // When both reasons apply, the cancel wins and the stall flag stays false, so the caller does
    // not report a user's cancel as a failure.
    return {*status, stalled && !cancelled_long_enough};
  }
}

CopyResult run_ffmpeg_copy(const CopyRequest& request) {
  Command command = copy_ffmpeg_base();
  bool hardware_decoding = false;
  const auto args = ffmpeg_copy_args(request, hardware_decoding);
  command.args.insert(command.args.end(), args.begin(), args.end());
  auto child = ChildProcess::spawn(command, {Stdio::Null, Stdio::Null, Stdio::Pipe});
  if (!child) {
    write_log_line(kLogWarning, fill_in("ffmpeg başlatılamadı: {}", child.error()));
    return CopyResult::Failed;
  }
  const fs::path final_path = final_path_of(request.output);
  // Ownership of the descriptor leaves the child object here; the reader thread closes it.
  const int err_fd = child->release_stderr();
  std::string tail;
  // Standard error is drained on its own thread. Otherwise a talkative ffmpeg would fill the pipe
  // and block, and the watch would take that for a stall.
  std::thread reader([&tail, err_fd] {
    tail = read_stderr_tail(err_fd);
    ::close(err_fd);
  });
  CopyWatch watch{std::unexpected(0), false};
  {
    // The render is registered under its final path with its process id for just as long as it is
    // being waited on.
    RegisteredRender registered(final_path, child->pid());
    watch = wait_copy_process(*child, request.output, final_path);
  }
  // The thread writes tail, so it must be joined before any branch below reads it.
  reader.join();

  const std::string output = shown(request.output);
  const auto failed = [&](const std::string& with_tail) {
    write_log_line(kLogWarning, fill_in("ffmpeg kopya üretemedi: {}", output) + "\n" + with_tail);
    return CopyResult::Failed;
  };
  if (!watch.status) return failed(tail);
  // Stalls are handled before the exit status is read. A stalled process was killed, and its
  // signal would otherwise pass for a cancel further down.
  if (watch.stalled && runs_should_end()) {
    write_log_line(kLogWarning,
                   fill_in("ffmpeg kopya kesildi, kaynağın birimi yanıt vermiyor: {}", output));
    return CopyResult::Failed;
  }
  if (watch.stalled) {
    write_log_line(kLogWarning, fill_in("ffmpeg kopya {} sn ilerlemedi, kesildi: {}", 180, output) +
                                    "\n" + tail);
    return CopyResult::Failed;
  }
  const ExitStatus status = *watch.status;
  if (status.code() == 0) {
    const std::string lowered = ascii_lower(tail);
    // ffmpeg can exit with 0 although the hardware decoder lost frames, so the messages decide.
    // The damaged output is deleted and the result is Failed, which lets the chain try another
    // decoder.
    if (hardware_decoding && (lowered.find("hardware accelerator failed") != std::string::npos ||
                              lowered.find("failed to decode picture") != std::string::npos ||
                              lowered.find("error while decoding") != std::string::npos)) {
      write_log_line(
          kLogWarning,
          fill_in("donanım çözücü kare hatası bildirdi, kopya bozuk sayılıyor: {}", output) + "\n" +
              tail);
      remove_quietly(request.output);
      return failed("");
    }
    // An exit code of 0 is not enough; the output file has to exist as well.
    return metadata_readable(request.output) ? CopyResult::Done : CopyResult::Failed;
  }
  // Stall kills have already returned, so a process ended by a signal here counts as cancelled,
  // which stops the chain instead of starting the next attempt.
  if (status.signal()) {
    write_log_line(kLogInfo, fill_in("kopya iptal edildi: {}", output));
    return CopyResult::Cancelled;
  }
  return failed(tail);
}

// Checks that the copy lies the same way as the source: 1920x1080 against 1080x1920 fails, and so
// does a copy that still carries a rotation. A square on either side passes because it has no
// direction to compare. Missing sizes fail, since nothing can be confirmed.
bool orientation_matches(const fs::path& source, const fs::path& rendered) {
  const auto timed = [](const fs::path& p) {
    const auto start = std::chrono::steady_clock::now();
    scan::MediaProbe probe = scan::probe_media(p);
    makine::count_stage_run(makine::performance_stage("probe"), start);
    return probe;
  };
  const scan::MediaProbe a = timed(source), b = timed(rendered);
  if (!a.width || !a.height || !b.width || !b.height) return false;
  if (b.rotation && *b.rotation != 0) return false;
  const auto square = [](const scan::MediaProbe& p) { return *p.width == *p.height; };
  const auto landscape = [](const scan::MediaProbe& p) { return *p.width > *p.height; };
  return square(a) || square(b) || landscape(a) == landscape(b);
}

// Runs up to three attempts: the GPU filter chain, CPU filters with hardware decoding where
// available, and CPU filters with software decoding. Failed moves on to the next attempt, while
// Done and Cancelled end the chain.
CopyResult render_copy_chain_outcome(const fs::path& source, const fs::path& output, bool head,
                                     const std::optional<std::string>& transfer,
                                     const StreamChoice& streams) {
  const fs::path final_path = final_path_of(output);
  // Cancels are recognised by a rise over this starting value, so one made for an earlier render
  // of the same copy does not stop this one.
  const std::uint64_t generation = cancel_generation(final_path);
  const auto risen = [&] { return cancel_generation(final_path) > generation; };
  const auto facts = probe_copy_source_facts(source, streams.video_akisi);
  if (!facts) return CopyResult::Failed;
  const std::optional<CopySourceProbe> probe = facts->video;
  CopyRequest request{
      source, output, head, transfer, std::nullopt, false, streams, facts->audio_streams, probe};
  const std::string src = shown(source);

  if (probe->depth != CopyDepth::NoSize) {
    if (auto chain = copy_filter_args(*probe, transfer, 1080)) {
      CopyRequest hardware = request;
      hardware.chain = chain;
      switch (run_ffmpeg_copy(hardware)) {
        case CopyResult::Done:
          // The GPU chain turns the picture by hand, so its result is checked before it is
          // accepted. A mismatch is deleted and the CPU path starts over.
          if (orientation_matches(source, output)) return CopyResult::Done;
          write_log_line(
              kLogWarning,
              fill_in("GPU kopyası yön denetiminden geçmedi, CPU yoluna düşülüyor: {}", src));
          remove_quietly(output);
          break;
        case CopyResult::Failed:
          write_log_line(kLogInfo,
                         fill_in("GPU kopya yolu başarısız, CPU yoluna düşülüyor: {}", src));
          break;
        case CopyResult::Cancelled:
          return CopyResult::Cancelled;
      }
    }
  }
  // Between two ffmpeg runs there is no process a cancel could stop, so the counter is read again
  // before the next step.
  if (risen()) return CopyResult::Cancelled;
  // No system HDR converter exists here: HDR goes through zscale or not at all.
  if (is_hdr(transfer) && !kare::zscale_tonemap_available()) {
    write_log_line(
        kLogWarning,
        fill_in("HDR kopya renk doğru üretilemedi (GPU ve avconvert tutmadı, ton eşleme yok) — "
                "kopya üretilmiyor: {}",
                src));
    return CopyResult::Failed;
  }
  if (risen()) return CopyResult::Cancelled;
  // A probe without a size is dropped, which makes copy_scale fall back to its expression without
  // a computed width.
  if (probe->depth == CopyDepth::NoSize) request.probe.reset();
  const CopyResult filtered = run_ffmpeg_copy(request);
  if (filtered != CopyResult::Failed) return filtered;
  // Without VideoToolbox the run above already decoded in software, and a retry would repeat the
  // same command.
  if (!kare::videotoolbox_available()) return CopyResult::Failed;
  if (risen()) return CopyResult::Cancelled;
  write_log_line(
      kLogInfo,
      fill_in("donanım çözücüyle kopya olmadı, yazılım çözücüyle yeniden deneniyor: {}", src));
  request.software = true;
  return run_ffmpeg_copy(request);
}

bool render_copy_chain(const fs::path& source, const fs::path& output, bool head,
                       const std::optional<std::string>& transfer, const StreamChoice& streams) {
  return render_copy_chain_outcome(source, output, head, transfer, streams) == CopyResult::Done;
}

CopyResult render_proxy_copy_outcome(const fs::path& source, const fs::path& target,
                                     const std::optional<std::string>& transfer,
                                     const StreamChoice& streams) {
  const std::uint64_t generation = cancel_generation(target);
  const auto risen = [&] { return cancel_generation(target) > generation; };
  // The cancel check is handed to the slot queue, so a render cancelled while it waits gives up
  // without starting ffmpeg.
  auto ticket = makine::acquire_heavy_slot(makine::HeavyKind::Kopya, risen);
  if (!ticket) return CopyResult::Cancelled;
  makine::HeavyTicket held(*ticket);
  // The slot may be granted just as a cancel arrives, so the check is made once more before any
  // file is touched.
  if (risen()) return CopyResult::Cancelled;
  const auto tmp = temporary_path(target);
  if (!tmp) return CopyResult::Failed;
  // Clears a leftover from an interrupted run, whose size and content would otherwise mix with
  // this render's.
  remove_quietly(*tmp);
  const auto started = std::chrono::steady_clock::now();
  const CopyResult made = render_copy_chain_outcome(source, *tmp, false, transfer, streams);
  makine::count_stage_run(makine::performance_stage("proxy"), started);
  if (made != CopyResult::Done) {
    remove_quietly(*tmp);
    return made;
  }
  std::error_code ec;
  // The temporary file lies in the target's own folder, so the rename replaces the target in one
  // step and a reader does not meet a half-written copy.
  fs::rename(*tmp, target, ec);
  if (ec) {
    remove_quietly(*tmp);
    return CopyResult::Failed;
  }
  // The slot is given back before the cap pass, so the next render need not wait for a folder
  // scan.
  held.reset();
  maybe_run_cap_pass(target);
  // Checked after the cap pass, so Done means the copy is still there at the end.
  return metadata_readable(target) ? CopyResult::Done : CopyResult::Failed;
}

bool render_proxy_copy(const fs::path& source, const fs::path& target,
                       const std::optional<std::string>& transfer, const StreamChoice& streams) {
  return render_proxy_copy_outcome(source, target, transfer, streams) == CopyResult::Done;
}

}  // namespace corvak::uretim
