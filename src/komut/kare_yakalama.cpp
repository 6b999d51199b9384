/*
 * Saves the frame a viewer sees at a millisecond position as a PNG, proposes a name and folder for
 * it, and lists the frame times around a moment. Each command reads its arguments and runs its
 * work off the calling thread through on_state. Saving goes in a fixed order: read the clip's row,
 * judge the target, find the seek time from packet times, decode into a local temporary file, then
 * copy it beside the target and rename it into place. Looks at the clip or the target run as
 * watched volume calls that own their captures, since such a call may outlive the command that
 * made it.
 */
#include "komut/kare_yakalama.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <system_error>
#include <vector>

#include "app/app.h"
#include "app/app_state.h"
#include "app/command_args.h"
#include "app/on_blocking.h"
#include "db/settings.h"
#include "guc/power_state.h"
#include "kare/ffmpeg_runner.h"
#include "kare/tone_mapping.h"
#include "komut/command_groups.h"
#include "platform/path_queries.h"
#include "platform/volume_answers.h"
#include "platform/volume_call.h"
#include "runtime/error_text.h"
#include "runtime/files.h"
#include "runtime/fill.h"
#include "runtime/log.h"
#include "runtime/text.h"
#include "surec/limited_run.h"
#include "surec/programs.h"
#include "uretim/copy_catalogue.h"
#include "uretim/copy_render.h"

namespace corvak::komut {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kSourceMissing = "error.backend.kare_kaynak_yok";
constexpr std::uint64_t kPacketProbeSeconds = 20;
constexpr std::uint64_t kGrabSeconds = 90;

// Fixed notation with a set number of places, fit for tool arguments: decimals(1.5, 3) gives
// "1.500".
std::string decimals(double value, int places) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", places, value);
  return text;
}

// ffprobe writes times as JSON strings, so both numbers and numeric strings are accepted. The
// whole string has to be consumed: "12.5" gives 12.5, while "N/A", "1.5s" and "" give nothing.
std::optional<double> number_of(const nlohmann::json& v) {
  double d = 0;
  if (v.is_number()) {
    d = v.get<double>();
  } else if (v.is_string()) {
    const std::string s = v.get<std::string>();
    char* end = nullptr;
    d = std::strtod(s.c_str(), &end);
    if (s.empty() || end != s.c_str() + s.size()) return std::nullopt;
  } else {
    return std::nullopt;
  }
  // strtod also reads "inf" and "nan", which would spoil the sorting and the seek arithmetic later
  // on.
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

// The power state is read each time a command is built, so a probe follows the pressure at that
// moment.
Command ffprobe_command() {
  return low_priority_command(resolve_helper_program("ffprobe"), power_pressure().has_value());
}

// Without a chosen stream, "V:0" takes the first real video stream; the capital V leaves out
// attached pictures such as cover art. A chosen number is an index over all streams of the file.
std::string stream_selector(std::optional<std::uint32_t> stream) {
  return stream ? std::to_string(*stream) : std::string("V:0");
}

// stat follows links, so a link to a regular file passes and a dangling one does not.
bool regular_file(const fs::path& p) {
  struct ::stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// lstat looks at the name itself, so a dangling link still counts as something standing there.
bool exists_no_follow(const fs::path& p) {
  struct ::stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

bool is_link(const fs::path& p) {
  struct ::stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Compares device and inode, which finds the clip under a hard link or another spelling that a
// path comparison would miss. Without a recorded file identity the answer is false.
bool is_the_clip(const fs::path& p, const ClipIdentity& clip) {
  struct ::stat st {};
  return clip.file && ::stat(p.c_str(), &st) == 0 &&
         clip.file->first == static_cast<std::uint64_t>(st.st_dev) &&
         clip.file->second == static_cast<std::uint64_t>(st.st_ino);
}

// Resolves links and dots without throwing. A path that does not exist has no canonical form and
// gives nothing.
std::optional<fs::path> canonical_of(const fs::path& p) {
  std::error_code ec;
  auto c = fs::canonical(p, ec);
  if (ec) return std::nullopt;
  return c;
}

bool is_png_or_empty_file(const fs::path& p) {
  if (!regular_file(p)) return false;
  std::ifstream in(p, std::ios::binary);
  if (!in) return false;
  std::array<char, 8> head{};
  in.read(head.data(), head.size());
  // Nothing read together with end of file means an empty file; a read error without end of file
  // falls through and is turned down.
  if (in.gcount() == 0 && in.eof()) return true;
  static constexpr std::array<unsigned char, 8> kSignature = {0x89, 0x50, 0x4E, 0x47,
                                                              0x0D, 0x0A, 0x1A, 0x0A};
  // The count matters as much as the bytes: a file of one to seven bytes cannot hold the
  // signature.
  return in.gcount() == 8 && std::memcmp(head.data(), kSignature.data(), 8) == 0;
}

// Looks at the last dot only and folds ASCII case: "a.PNG" passes, "a.png.txt" does not. A name
// that is all extension, ".png", fails because its dot is at position 0.
bool has_png_extension(const std::string& name) {
  if (name == "..") return false;
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  const std::string ext = name.substr(dot + 1);
  if (ext.size() != 3) return false;
  std::string lower;
  for (char c : ext) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return lower == "png";
}

// Used on cleanup paths, where a file that is already gone or cannot be removed must not replace
// the error being reported.
void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

}  // namespace

// Gives a finite rate above zero, so callers can divide by it. Missing, zero, negative, infinite
// and NaN rates become 30; NaN drops out because NaN > 0 is false.
double usable_frame_rate(std::optional<double> fps) {
  return fps && *fps > 0 && std::isfinite(*fps) ? *fps : 30.0;
}

// A failed statement, a failed step and an unknown id all end in the same missing-source error, so
// the caller cannot tell them apart.
std::expected<FrameSource, std::string> fetch_frame_source(db::Connection& db,
                                                           std::int64_t file_id) {
  const auto missing = [] { return std::unexpected(error_key_message(kSourceMissing)); };
  auto stmt = db.prepare("SELECT path, file_name, fps, color_transfer FROM files WHERE id = ?1");
  if (!stmt || !stmt->bind_all(file_id)) return missing();
  auto row = stmt->step();
  if (!row || !*row) return missing();
  return FrameSource{stmt->column_text(0), stmt->column_text(1), stmt->column_optional_double(2),
                     stmt->column_optional_text(3)};
}

// Turns ffprobe's JSON into sorted, distinct packet times plus the container's start time. Text
// that is not a JSON object, or one without a usable time, gives nothing, so a returned result has
// at least one entry.
std::optional<PacketTimes> packet_times_from_json(std::string_view json_text) {
  const auto doc = nlohmann::json::parse(json_text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  std::vector<double> raw;
  if (auto packets = doc.find("packets"); packets != doc.end() && packets->is_array()) {
    for (const auto& packet : *packets) {
      if (!packet.is_object()) continue;
      // The D flag marks packets the decoder output discards. Keeping them would offer moments for
      // which no frame is shown.
      if (auto flags = packet.find("flags");
          flags != packet.end() && flags->is_string() &&
          flags->get<std::string>().find('D') != std::string::npos)
        continue;
      auto pts = packet.find("pts_time");
      if (pts == packet.end()) continue;
      if (auto t = number_of(*pts)) raw.push_back(*t);
    }
  }
  // Packets arrive in decode order, which differs from display order when the clip has B-frames.
  // The binary search in choose_frame_seek needs ascending times.
  std::sort(raw.begin(), raw.end());
  PacketTimes out;
  // Times within a microsecond of the last kept one merge: 0.04 and 0.0400005 become one entry, so
  // the spacing between neighbours is never zero.
  for (double t : raw)
    if (out.times.empty() || t - out.times.back() > 0.000001) out.times.push_back(t);
  if (out.times.empty()) return std::nullopt;
  if (auto format = doc.find("format"); format != doc.end() && format->is_object())
    if (auto start = format->find("start_time"); start != format->end())
      out.start = number_of(*start).value_or(0);
  return out;
}

std::optional<PacketTimes> read_packet_times(const fs::path& path,
                                             std::optional<std::uint32_t> video_stream, double from,
                                             double to) {
  // Written as negated comparisons so that NaN is caught too: it becomes 0 here, and a bad end
  // becomes the start on the next line.
  if (!(from >= 0)) from = 0;
  if (!(to >= from)) to = from;
  Command command = ffprobe_command();
  // The interval is given as two absolute positions on the container timeline: 8 and 12 become
  // "8.000%12.000". Only packet headers are asked for, so no frame is decoded.
  command.args.insert(
      command.args.end(),
      {"-v", "error", "-select_streams", stream_selector(video_stream), "-read_intervals",
       decimals(from, 3) + "%" + decimals(to, 3), "-show_entries",
       "packet=pts_time,flags:format=start_time", "-of", "json", path.string()});
  auto run = run_tool_capture("ffprobe", command, kPacketProbeSeconds);
  if (!run || !run->success) return std::nullopt;
  return packet_times_from_json(run->out);
}

// Every failure answers 0, the value for a container that starts at zero. Callers need this before
// read_packet_times, because the interval they ask for lies on the container timeline.
double read_container_start(const fs::path& path) {
  Command command = ffprobe_command();
  command.args.insert(command.args.end(), {"-v", "error", "-show_entries", "format=start_time",
                                           "-of", "json", path.string()});
  auto run = run_tool_capture("ffprobe", command, kPacketProbeSeconds);
  if (!run || !run->success) return 0;
  const auto doc = nlohmann::json::parse(run->out, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return 0;
  auto format = doc.find("format");
  if (format == doc.end() || !format->is_object()) return 0;
  auto start = format->find("start_time");
  return start == format->end() ? 0 : number_of(*start).value_or(0);
}

// These names go to the log. The return after the switch covers a value outside the enumerators.
std::string_view frame_target_problem_name(KareHedefSorunu problem) {
  switch (problem) {
    case KareHedefSorunu::Gecersiz:
      return "Gecersiz";
    case KareHedefSorunu::PngDegil:
      return "PngDegil";
    case KareHedefSorunu::Kaynak:
      return "Kaynak";
    case KareHedefSorunu::Kutuphane:
      return "Kutuphane";
    case KareHedefSorunu::DosyaDegil:
      return "DosyaDegil";
    case KareHedefSorunu::Var:
      return "Var";
    case KareHedefSorunu::Yazilamadi:
      return "Yazilamadi";
  }
  return "Gecersiz";
}

// Groups the problems by what the user is told: an invalid or unwritable target could not be
// saved, a standing picture has its own text, and the default covers targets that are protected or
// not a PNG.
std::string_view frame_target_problem_key(KareHedefSorunu problem) {
  switch (problem) {
    case KareHedefSorunu::Gecersiz:
    case KareHedefSorunu::Yazilamadi:
      return "error.backend.kare_kaydedilemedi";
    case KareHedefSorunu::Var:
      return "error.backend.kare_hedef_var";
    default:
      return "error.backend.kare_hedef_korunuyor";
  }
}

// Falls back to the path as given when it cannot be resolved. When stat fails the file identity
// stays empty, and only the path comparisons can then recognise the clip.
ClipIdentity clip_identity(const fs::path& clip) {
  ClipIdentity out{canonical_of(clip).value_or(clip), std::nullopt};
  struct ::stat st {};
  if (::stat(clip.c_str(), &st) == 0)
    out.file = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  return out;
}

// Answers true whenever the question cannot be settled: a failed lock, prepare, bind or step makes
// the target count as catalogued, so it is refused. NOCASE ignores ASCII case only, so "/A/x.png"
// matches a stored "/a/X.png".
bool is_catalogued_path(Guarded<db::Connection>& catalogue, const fs::path& path) {
  auto held = catalogue.lock();
  if (!held) return true;
  auto stmt = (*held)->prepare("SELECT EXISTS(SELECT 1 FROM files WHERE path = ?1 COLLATE NOCASE)");
  if (!stmt || !stmt->bind_all(text_of(path))) return true;
  auto row = stmt->step();
  if (!row || !*row) return true;
  return stmt->column_int64(0) != 0;
}

namespace {

// What checking a target reads of the folder the picture goes to, which may
// lie on a share: looked at in one go, so that the looks can be one watched
// call and the catalogue is asked afterwards, off the volume.
struct TargetLooks {
  std::optional<KareHedefSorunu> problem;   // found before the catalogue is asked
  fs::path folder;                          // canonical
  fs::path joined;                          // the folder + the name as typed
  fs::path resolved;                        // where a link at the name leads
  std::optional<KareHedefSorunu> standing;  // what stands at the name already
};

// Judges the text alone without touching a disk, so it can run before any volume is asked. "x.png"
// and "/a/" are Gecersiz, "/a/b.jpg" is PngDegil, and "/b.png" passes with the root as its folder.
std::optional<KareHedefSorunu> target_name_problem(const std::string& target) {
  using enum KareHedefSorunu;
  if (target.empty() || target.front() != '/') return Gecersiz;
  const fs::path typed(target);
  const std::string name = typed.filename().string();
  if (name.empty() || name == "." || name == ".." || !typed.has_parent_path() ||
      typed.parent_path() == typed)
    return Gecersiz;
  if (!has_png_extension(name)) return PngDegil;
  return std::nullopt;
}

TargetLooks look_at_frame_target(const ClipIdentity& clip, const std::string& target) {
  using enum KareHedefSorunu;
  TargetLooks out;
  const fs::path typed(target);
  // The folder has to exist already: it is resolved here and is not created.
  auto folder = canonical_of(typed.parent_path());
  if (!folder || !fs::is_directory(*folder)) {
    out.problem = Gecersiz;
    return out;
  }
  out.folder = *folder;
  out.joined = *folder / typed.filename();
  out.resolved = out.joined;
  // A link at the name is followed to learn what it leads to. One that cannot be resolved is
  // refused as DosyaDegil.
  if (is_link(out.joined)) {
    auto through = canonical_of(out.joined);
    if (!through) {
      out.problem = DosyaDegil;
      return out;
    }
    out.resolved = *through;
  }
  // The clip is recognised by either path or by file identity, so that neither a link nor another
  // spelling lets the picture land on its own source.
  if (out.resolved == clip.canonical || out.joined == clip.canonical ||
      is_the_clip(out.resolved, clip)) {
    out.problem = Kaynak;
    return out;
  }
  // Recorded as standing and not as a problem, so that judge_frame_target can ask the catalogue
  // first. Whatever stands at the name leads to a refusal; the contents only decide which one.
  if (exists_no_follow(out.joined))
    out.standing = is_png_or_empty_file(out.resolved) ? Var : DosyaDegil;
  return out;
}

// Fixes the order of refusals: what the looks found, then the catalogue, then the file already
// there. A catalogued PNG therefore answers Kutuphane, not Var. The path is asked as typed, joined
// and resolved, since the catalogue may hold any of these spellings.
std::expected<AcceptedTarget, KareHedefSorunu> judge_frame_target(
    const std::string& target, const TargetLooks& looks, const CataloguedQuery& catalogued) {
  if (looks.problem) return std::unexpected(*looks.problem);
  for (const fs::path& candidate : {fs::path(target), looks.joined, looks.resolved})
    if (catalogued(candidate)) return std::unexpected(KareHedefSorunu::Kutuphane);
  if (looks.standing) return std::unexpected(*looks.standing);
  return AcceptedTarget{looks.folder, looks.joined};
}

}  // namespace

// Runs name check, looks and judgement in one go, touching the target's volume on the way.
// save_frame calls the pieces separately first, and place_frame comes through here just before the
// move.
std::expected<AcceptedTarget, KareHedefSorunu> validate_frame_target(
    const ClipIdentity& clip, const std::string& target, const CataloguedQuery& catalogued) {
  if (auto problem = target_name_problem(target)) return std::unexpected(*problem);
  return judge_frame_target(target, look_at_frame_target(clip, target), catalogued);
}

// Picks the packet on screen at t and a seek just ahead of it; p must be ascending. With packets
// 0, 0.04 and 0.08, start 0 and t 0.05, the frame is 0.04 and the seek is 0.04 - 0.25 * 0.04 =
// 0.03.
FrameChoice choose_frame_seek(const std::vector<double>& p, double start, double t) {
  if (p.empty()) return {};
  // The moment counts from the clip's first frame; packet times lie on the
  // container timeline, which begins at the start time.
  const double at = t + start;
  const std::size_t n = p.size();
  // Index of the first packet after the moment: 0 when the moment lies before them all, n when
  // none follows.
  const std::size_t h =
      static_cast<std::size_t>(std::upper_bound(p.begin(), p.end(), at) - p.begin());
  std::size_t i = 0;
  // Moments come in whole milliseconds, so a frame may be asked for slightly early. At 24 frames a
  // second the second frame lies at 0.041667; a request for 0.041 is 0.000667 short, within the
  // 0.001 allowed, and takes that frame instead of the one before.
  if (h > 0 && h < n && p[h] - at <= std::min(0.25 * (p[h] - p[h - 1]), 0.001))
    i = h;
  else if (h > 0)
    i = h - 1;
  // The spacing to the previous packet, or to the next one for the first packet. A single packet
  // leaves it at 0 and the seek falls on the frame itself.
  double d = 0;
  if (i > 0)
    d = p[i] - p[i - 1];
  else if (n > 1)
    d = p[1] - p[0];
  // ffmpeg drops frames before the seek point, so aiming a quarter of a frame early keeps the
  // chosen one despite rounding while the previous one is still dropped. start is taken off
  // because an input seek counts from the container's start.
  return {std::max(p[i] - start - 0.25 * d, 0.0), p[i]};
}

// Stands in when packet times are unavailable, assuming evenly spaced frames; fps must be above
// zero. At 25 fps and 1000 ms the frame number is floor(25.25) = 25 and the seek (25 - 0.25) / 25
// = 0.99, a quarter of a frame before 1.0. The added 0.25 absorbs millisecond rounding, and frame
// 0 is held at 0.
double rate_seek_time(std::int64_t ms, double fps) {
  const double m = static_cast<double>(std::max<std::int64_t>(ms, 0));
  return std::max((std::floor(fps * m / 1000.0 + 0.25) - 0.25) / fps, 0.0);
}

double frame_seek_time(const fs::path& clip, std::optional<std::uint32_t> video_stream,
                       std::int64_t ms, double fps) {
  const double t = static_cast<double>(std::max<std::int64_t>(ms, 0)) / 1000.0;
  const double start = read_container_start(clip);
  // Two seconds on either side are read instead of the whole clip. The window is shifted by start
  // because packet times are container times.
  auto packets = read_packet_times(clip, video_stream, t + start - 2, t + start + 2);
  // A clip whose packets cannot be read still gets a seek, computed from its frame rate.
  if (!packets) return rate_seek_time(ms, fps);
  const FrameChoice choice = choose_frame_seek(packets->times, packets->start, t);
  write_log_line(kLogInfo, "kare kaydı: gösterilen an " + decimals(t, 3) +
                               " sn, asıl dosyanın karesi " + decimals(choice.frame_time, 6) +
                               " sn");
  return choice.seek;
}

std::vector<std::string> frame_grab_args(GrabMode mode, double seek, const fs::path& clip,
                                         std::optional<std::uint32_t> video_stream,
                                         const std::string& chain, const fs::path& output) {
  // -y is needed because local_frame_file has already created the output as an empty file, and a
  // later attempt writes over what an earlier one left.
  std::vector<std::string> args{"-v", "error", "-y"};
  // These are input options, so they have to stand before -i. Here decoded frames stay in
  // VideoToolbox surfaces for the filter chain and rotation is switched off; HardwareDecode only
  // speeds up decoding.
  if (mode == GrabMode::HardwareSurfaces)
    args.insert(args.end(), {"-hwaccel", "videotoolbox", "-hwaccel_output_format",
                             "videotoolbox_vld", "-noautorotate", "-display_rotation:v", "0"});
  else if (mode == GrabMode::HardwareDecode)
    args.insert(args.end(), {"-hwaccel", "videotoolbox"});
  // -ss before -i seeks in the input, so the clip is not decoded from its beginning. -update 1
  // makes the image writer take the output as one plain file name and not as a numbered pattern.
  args.insert(args.end(),
              {"-ss", decimals(std::max(seek, 0.0), 6), "-i", clip.string(), "-map",
               video_stream ? "0:" + std::to_string(*video_stream) : std::string("0:V:0"), "-an",
               "-sn", "-vf", chain + ",format=rgb24", "-frames:v", "1", "-f", "image2", "-update",
               "1", "-c:v", "png", output.string()});
  return args;
}

bool run_frame_grab(GrabMode mode, double seek, const fs::path& clip,
                    std::optional<std::uint32_t> video_stream, const std::string& chain,
                    const fs::path& output) {
  auto run = kare::run_ffmpeg("kare yakalama",
                              frame_grab_args(mode, seek, clip, video_stream, chain, output),
                              kGrabSeconds);
  if (!run || !run->success) return false;
  std::error_code ec;
  // A zero exit is not enough: a seek past the last frame can end without a picture, and the
  // output file exists empty beforehand, so its size is what shows that something was written.
  const auto size = fs::file_size(output, ec);
  return !ec && size > 0;
}

// Tries up to three ways and stops at the first that leaves a picture. An HDR clip goes through
// hardware surfaces only when the zscale tone mapping is unavailable; after that come hardware
// decoding and then software, both with the same filter chain.
bool grab_still_frame(const fs::path& clip, const fs::path& output,
                      const std::optional<std::string>& transfer,
                      std::optional<std::uint32_t> video_stream, double seek) {
  // The two HDR transfer curves, PQ and HLG. A missing or different transfer is treated as not
  // HDR.
  const bool hdr = transfer && (*transfer == "smpte2084" || *transfer == "arib-std-b67");
  // Hardware surfaces exist only with VideoToolbox decoding.
  if (hdr && !kare::zscale_tonemap_available() && kare::videotoolbox_available()) {
    // A failed probe, a clip without a usable size, a missing chain or a failed grab all fall
    // through to the ordinary ways below.
    if (auto probe = corvak::uretim::probe_copy_source(clip, video_stream);
        probe && probe->depth != corvak::uretim::CopyDepth::NoSize)
      if (auto chain = corvak::uretim::copy_filter_args(*probe, transfer,
                                                        std::numeric_limits<std::int64_t>::max()))
        if (run_frame_grab(GrabMode::HardwareSurfaces, seek, clip, video_stream, *chain, output))
          return true;
  }
  const std::string chain =
      kare::tonemap_filter_for("scale=iw:ih:in_range=auto:out_range=pc", transfer);
  if (kare::videotoolbox_available() &&
      run_frame_grab(GrabMode::HardwareDecode, seek, clip, video_stream, chain, output))
    return true;
  return run_frame_grab(GrabMode::Software, seek, clip, video_stream, chain, output);
}

// Checks the target again right before the move, since the folder may have changed while the clip
// was decoding. The temporary file is not removed on failure; that is left to the caller.
std::expected<AcceptedTarget, KareHedefSorunu> place_frame(const fs::path& temporary,
                                                           const std::string& target,
                                                           const ClipIdentity& clip,
                                                           const CataloguedQuery& catalogued) {
  auto accepted = validate_frame_target(clip, target, catalogued);
  if (!accepted) return std::unexpected(accepted.error());
  // Refuses to replace, which covers a file that appears between the check and the move: it is
  // reported as Var and stays intact.
  auto moved = rename_no_replace(temporary, accepted->path);
  if (moved) return accepted;
  return std::unexpected(moved.error() == FsError::Kind::AlreadyExists
                             ? KareHedefSorunu::Var
                             : KareHedefSorunu::Yazilamadi);
}

// Labels the frame hours-minutes-seconds-frames, with dashes so that it fits a file name. At 25
// fps, 61040 ms is frame 1526; 1526 / 25 = 61 s with 1 left over, giving "0-01-01-01". Seconds are
// counted at the rounded rate, so at 29.97 fps the label drifts from the clock: 60000 ms is frame
// 1798, or "0-00-59-28".
std::string frame_timecode(double fps, std::int64_t ms) {
  const double f = usable_frame_rate(fps);
  const double m = static_cast<double>(std::max<std::int64_t>(ms, 0));
  const std::int64_t n =
      std::max<std::int64_t>(static_cast<std::int64_t>(std::floor(f * m / 1000.0 + 0.25)), 0);
  std::int64_t r = static_cast<std::int64_t>(std::llround(f));
  // Rates below 0.5 round to 0, which would divide by zero in the next step.
  if (r <= 1) r = 1;
  const std::int64_t s = n / r;
  char text[96];
  std::snprintf(text, sizeof text, "%lld-%02lld-%02lld-%02lld", static_cast<long long>(s / 3600),
                static_cast<long long>((s / 60) % 60), static_cast<long long>(s % 60),
                static_cast<long long>(n % r));
  return text;
}

namespace {

// Length of a Unicode White_Space character at the front (0 when none).
std::size_t space_at(std::string_view s, std::size_t i) {
  const auto u = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = u(i);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  // Two-byte spaces: U+0085 and U+00A0.
  if (c == 0xC2 && i + 1 < s.size() && (u(i + 1) == 0x85 || u(i + 1) == 0xA0)) return 2;
  // The remaining spaces take three bytes; this keeps the reads below inside the text.
  if (i + 2 >= s.size()) return 0;
  const unsigned b = u(i + 1), d = u(i + 2);
  if (c == 0xE1 && b == 0x9A && d == 0x80) return 3;  // U+1680
  // Covers U+2000 to U+200A, U+2028, U+2029 and U+202F. d <= 0x8A sets no lower bound because a
  // continuation byte in valid UTF-8 is at least 0x80.
  if (c == 0xE2 && b == 0x80 && (d <= 0x8A || d == 0xA8 || d == 0xA9 || d == 0xAF)) return 3;
  if (c == 0xE2 && b == 0x81 && d == 0x9F) return 3;  // U+205F
  if (c == 0xE3 && b == 0x80 && d == 0x80) return 3;  // U+3000
  return 0;
}

std::string trim_white_space(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    const std::size_t n = space_at(s, begin);
    if (n == 0) break;
    begin += n;
  }
  // Walks forward and moves end only after a character that is not a space, so inner spaces stay
  // and trailing ones fall outside. This avoids stepping backwards through multi-byte characters.
  // A text of spaces alone leaves end equal to begin and gives an empty string.
  std::size_t end = begin, i = begin;
  while (i < s.size()) {
    const std::size_t n = space_at(s, i);
    if (n == 0) {
      const unsigned char c = static_cast<unsigned char>(s[i]);
      // The lead byte gives the character's length, and min keeps a cut-off last character from
      // running past the end.
      std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
      i = std::min(s.size(), i + len);
      end = i;
    } else {
      i += n;
    }
  }
  return std::string(s.substr(begin, end - begin));
}

}  // namespace

// Makes a file name stem from the clip's name: "a:b.mov" becomes "a-b". A dot at position 0 does
// not start an extension, so ".mov" keeps its text and loses only the dot, giving "mov".
std::string suggest_frame_name(std::string_view file_name) {
  std::string stem;
  if (!file_name.empty() && file_name != "." && file_name != "..") {
    const auto dot = file_name.rfind('.');
    stem = utf8_lossy(dot == std::string_view::npos || dot == 0 ? file_name
                                                                : file_name.substr(0, dot));
  }
  // Leading dots would make the saved picture a hidden file. A stem of dots only becomes empty and
  // ends as "kare".
  stem.erase(0, stem.find_first_not_of('.') == std::string::npos ? stem.size()
                                                                 : stem.find_first_not_of('.'));
  // A slash would split the name into folders, and a zero byte would end it early for the system
  // calls.
  for (char& c : stem)
    if (c == '/' || c == ':' || c == '\0') c = '-';
  // The limit is in bytes and leaves room for the timecode and ".png". The cut moves back to the
  // start of a character: one of three bytes beginning at 199 is dropped whole, leaving 199 bytes.
  if (stem.size() > 200) {
    std::size_t cut = 200;
    while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
    stem.resize(cut);
  }
  // Trimmed after the cut, because shortening can leave a space at the end.
  stem = trim_white_space(stem);
  return stem.empty() ? std::string("kare") : stem;
}

namespace {

// The lock is held for this one query and released on return, so callers go on to the volumes
// without it.
std::expected<FrameSource, std::string> locked_frame_source(
    const std::shared_ptr<app::AppState>& state, std::int64_t id) {
  auto held = state->catalogue.lock();
  if (!held) return std::unexpected(held.error());
  return fetch_frame_source(**held, id);
}

// What saving a frame needs to know of its clip, looked at on its volume.
struct ClipLooks {
  std::optional<std::string> missing;  // the error key when it cannot be read
  bool regular = false;
  ClipIdentity identity;
};

// Where to seek for the frame shown and which streams to read, probed on the
// clip's volume.
struct GrabPlan {
  corvak::uretim::StreamChoice streams;
  double seek = 0;
};

// The grab's picture, made on this machine's own disk so that decoding never
// writes to the target, which may be a share that stops answering. Removed
// once its last holder lets go (a call left behind may hold it).
std::shared_ptr<const fs::path> local_frame_file() {
  // An empty TMPDIR is treated like an unset one.
  const char* tmp = std::getenv("TMPDIR");
  std::error_code ec;
  const fs::path base = tmp && *tmp ? fs::path(tmp) : fs::temp_directory_path(ec);
  std::string pattern = (base / "corvak-kare-XXXXXX.png").string();
  // The 4 is the length of ".png", which must stay behind the replaced characters. mkstemps
  // creates the file and writes the chosen name back into pattern.
  const int fd = ::mkstemps(pattern.data(), 4);
  if (fd < 0) return nullptr;
  ::close(fd);
  // The deleter removes the file as well as the path object, so whichever holder goes last cleans
  // up, early returns included.
  return std::shared_ptr<const fs::path>(new fs::path(pattern), [](const fs::path* p) {
    remove_quietly(*p);
    delete p;
  });
}

// Copies the picture beside the target and moves it there, on the target's
// volume. Left behind (`left`), it writes nothing more once it comes back, and
// a picture it had already moved in is taken back out: the command answered
// that it was not saved.
std::expected<AcceptedTarget, KareHedefSorunu> write_frame_to_target(
    const fs::path& picture, const std::string& target, const AcceptedTarget& checked,
    const ClipIdentity& clip, const CataloguedQuery& catalogued, const std::atomic<bool>& left) {
  // Placed beside the target so that the final step is a rename within one folder, and no
  // half-written picture appears under the target's name.
  auto temporary = temp_name_beside(checked.path);
  if (!temporary) return std::unexpected(KareHedefSorunu::Yazilamadi);
  std::error_code ec;
  // left is read after the copy, the step most likely to stall: once the command has given up, the
  // copy is removed and not moved in.
  if (!fs::copy_file(picture, *temporary, fs::copy_options::none, ec) || left.load()) {
    remove_quietly(*temporary);
    return std::unexpected(KareHedefSorunu::Yazilamadi);
  }
  auto placed = place_frame(*temporary, target, clip, catalogued);
  if (!placed) {
    remove_quietly(*temporary);
    return placed;
  }
  // Read a second time because the command may have given up during the check or the move.
  if (left.load()) {
    remove_quietly(placed->path);
    return std::unexpected(KareHedefSorunu::Yazilamadi);
  }
  return placed;
}

// The clip may lie on a card that stopped answering and the target on a
// share that did: each look at either, the probes, the grab and the write are
// watched calls that own what they touch, and the command answers that the
// volume does not answer instead of waiting on it.
std::expected<std::string, std::string> save_frame(const std::shared_ptr<app::AppState>& state,
                                                   std::int64_t id, std::int64_t ms,
                                                   const std::string& target) {
  auto read = locked_frame_source(state, id);
  if (!read) return std::unexpected(read.error());
  const FrameSource source = std::move(*read);
  const fs::path clip = source.path;
  // The looks at the clip are gathered in one call, so a card that stopped answering is waited on
  // once.
  auto looked = call_on_volume(clip, [clip] {
    return ClipLooks{file_error_key(clip, kSourceMissing), regular_file(clip), clip_identity(clip)};
  });
  if (!looked.answered()) return std::unexpected(volume_not_answering_error(looked.volume));
  const ClipLooks looks = std::move(*looked.value);
  if (looks.missing) return std::unexpected(error_key_message(*looks.missing));
  if (!looks.regular) return std::unexpected(error_key_message(kSourceMissing));
  const auto refuse = [](KareHedefSorunu problem) {
    write_log_line(kLogWarning,
                   fill_in("kare hedefi reddedildi: {}", frame_target_problem_name(problem)));
    return std::unexpected(error_key_message(frame_target_problem_key(problem)));
  };
  // Runs before the target's volume is asked, since the call below needs a usable parent folder.
  if (auto problem = target_name_problem(target)) return refuse(*problem);
  // Identity and target are captured by value, as the call may still be running after this
  // function has returned.
  auto target_looked = call_on_volume(
      fs::path(target).parent_path(),
      [identity = looks.identity, target] { return look_at_frame_target(identity, target); });
  if (!target_looked.answered())
    return std::unexpected(volume_not_answering_error(target_looked.volume));
  const TargetLooks target_looks = std::move(*target_looked.value);
  // Asked here, off the volumes; the check made again when the picture is
  // moved in accepts only these paths, found free of the catalogue.
  auto accepted = judge_frame_target(target, target_looks, [&](const fs::path& p) {
    return is_catalogued_path(state->catalogue, p);
  });
  if (!accepted) return refuse(accepted.error());
  // The spellings just judged. If a link or folder changes meanwhile, the later check meets a path
  // outside this list, counts it as catalogued and refuses it. The write thus needs no catalogue
  // lock while it is on the target's volume.
  const std::vector<fs::path> free_of_catalogue = {fs::path(target), target_looks.joined,
                                                   target_looks.resolved};
  // Both counters stay raised until the function returns, on the error paths too.
  app::CountedScope interactive(state->foreground_requests);
  app::CountedScope exporting(state->still_exports_running);
  const double fps = usable_frame_rate(source.fps);
  auto planned = call_on_volume(clip, [state, id, ms, clip, fps] {
    GrabPlan plan;
    plan.streams = corvak::uretim::load_stream_choice(state->catalogue, id, clip);
    // Uses the stream picked on the line before, so the seek is computed from the same stream the
    // grab will read.
    plan.seek = frame_seek_time(clip, plan.streams.video_akisi, ms, fps);
    return plan;
  });
  if (!planned.answered()) return std::unexpected(volume_not_answering_error(planned.volume));
  const GrabPlan plan = *planned.value;
  const auto picture = local_frame_file();
  if (!picture) return std::unexpected(error_key_message("error.backend.kare_kaydedilemedi"));
  // Decoding reads the clip as long as it takes, while the card answers.
  auto grabbed = call_on_volume_while_it_answers(
      clip, [clip, picture, transfer = source.color_transfer, plan] {
        return grab_still_frame(clip, *picture, transfer, plan.streams.video_akisi, plan.seek);
      });
  if (!grabbed.answered()) return std::unexpected(volume_not_answering_error(grabbed.volume));
  if (!*grabbed.value)
    return std::unexpected(error_key_message("error.backend.kare_kaydedilemedi"));
  // Shared by the command and the write, because the write may outlive this function and still has
  // to see the flag.
  auto left = std::make_shared<std::atomic<bool>>(false);
  auto written = call_on_volume(
      accepted->path,
      [picture, target, checked = *accepted, identity = looks.identity, free_of_catalogue, left] {
        const CataloguedQuery catalogued = [&free_of_catalogue](const fs::path& p) {
          return std::ranges::find(free_of_catalogue, p) == free_of_catalogue.end();
        };
        return write_frame_to_target(*picture, target, checked, identity, catalogued, *left);
      });
  if (!written.answered()) {
    // Tells the write that is still running to undo its work, since the caller now hears that
    // nothing was saved.
    left->store(true);
    return std::unexpected(volume_not_answering_error(written.volume));
  }
  if (!*written.value) {
    write_log_line(kLogWarning, fill_in("kare yerine konamadı: {}",
                                        frame_target_problem_name(written.value->error())));
    return std::unexpected(error_key_message(frame_target_problem_key(written.value->error())));
  }
  const AcceptedTarget placed = **written.value;
  // The picture is already in place, so a failed lock or write costs only the remembered folder
  // and does not turn the answer into an error.
  if (auto held = state->catalogue.lock()) {
    if (auto saved = db::write_setting(**held, "kare.klasor", text_of(placed.folder)); !saved)
      write_log_line(kLogWarning,
                     fill_in("kare klasörü ayara yazılamadı: {}", saved.error().message));
  }
  // The path in its resolved folder, which may differ from the one typed when that led through a
  // link.
  return text_of(placed.path);
}

std::expected<nlohmann::ordered_json, std::string> frame_proposal(
    const std::shared_ptr<app::AppState>& state, std::int64_t id, std::int64_t ms) {
  FrameSource source;
  std::optional<std::string> folder;
  {
    // The block ends the lock before the folder is looked at, so a slow share does not hold up the
    // catalogue.
    auto held = state->catalogue.lock();
    if (!held) return std::unexpected(held.error());
    auto row = fetch_frame_source(**held, id);
    if (!row) return std::unexpected(row.error());
    source = std::move(*row);
    folder = db::read_setting(**held, "kare.klasor");
  }
  nlohmann::ordered_json answer;
  // For "A001.mov" at 25 fps and 61040 ms this gives "A001_0-01-01-01.png".
  answer["ad"] = suggest_frame_name(source.file_name) + "_" +
                 frame_timecode(usable_frame_rate(source.fps), ms) + ".png";
  // The folder last saved in may lie on a share that stopped answering: a
  // folder that does not answer is proposed no more than a folder gone.
  bool folder_there = false;
  if (folder) {
    auto looked = call_on_volume(fs::path(*folder), [folder = *folder] {
      std::error_code ec;
      return fs::is_directory(folder, ec);
    });
    folder_there = looked.answered() && *looked.value;
  }
  // Null tells the page there is no folder to propose: none stored, gone, or not answering.
  answer["klasor"] =
      folder_there ? nlohmann::ordered_json(*folder) : nlohmann::ordered_json(nullptr);
  return answer;
}

std::expected<nlohmann::ordered_json, std::string> frame_times(
    const std::shared_ptr<app::AppState>& state, std::int64_t id, std::int64_t ms) {
  auto read = locked_frame_source(state, id);
  if (!read) return std::unexpected(read.error());
  const fs::path clip = read->path;
  // The looks and probes of a clip on a card that may not answer are one
  // watched call.
  auto probed = call_on_volume(clip, [state, id, ms, clip] {
    auto answer = nlohmann::ordered_json::array();
    // A clip that is not a regular file, like one whose packets cannot be read, answers an empty
    // list and not an error.
    if (!regular_file(clip)) return answer;
    const corvak::uretim::StreamChoice streams =
        corvak::uretim::load_stream_choice(state->catalogue, id, clip);
    // The same clamp and the same window as frame_seek_time, so the times listed are those a save
    // at this moment chooses from.
    const double t = static_cast<double>(std::max<std::int64_t>(ms, 0)) / 1000.0;
    const double start = read_container_start(clip);
    // The page counts from the clip's first frame: the times go back on its timeline.
    if (auto packets = read_packet_times(clip, streams.video_akisi, t + start - 2, t + start + 2))
      for (double time : packets->times) answer.push_back(time - packets->start);
    return answer;
  });
  if (!probed.answered()) return std::unexpected(volume_not_answering_error(probed.volume));
  return std::move(*probed.value);
}

// Runs the work on a blocking thread with its own shared hold on the state. There are two layers
// of failure: the outer one when the work could not be run, the inner one when the work itself
// answers an error.
template <typename Work>
app::CommandResult on_state(const app::CommandCall& call, std::string_view where, Work work) {
  auto state = app::call_state(call);
  if (!state) return std::unexpected(state.error());
  auto done = app::on_blocking<std::expected<nlohmann::ordered_json, std::string>>(
      call, [state = *state, work] { return work(state); }, where);
  if (!done) return std::unexpected(done.error());
  if (!*done) return std::unexpected(done->error());
  return std::move(**done);
}

app::CommandResult cmd_kare_kaydet(const app::CommandCall& call) {
  CORVAK_ARG(id, app::read_arg<std::int64_t>(call, "id"));
  CORVAK_ARG(ms, app::read_arg<std::int64_t>(call, "ms"));
  CORVAK_ARG(target, app::read_arg<std::string>(call, "hedefYol"));
  return on_state(call, "komut/kare_yakalama",
                  [id, ms, target](const std::shared_ptr<app::AppState>& state)
                      -> std::expected<nlohmann::ordered_json, std::string> {
                    auto saved = save_frame(state, id, ms, target);
                    if (!saved) return std::unexpected(saved.error());
                    // Turns the saved path into a JSON string, the result type on_state expects.
                    return nlohmann::ordered_json(*saved);
                  });
}

app::CommandResult cmd_kare_onerisi(const app::CommandCall& call) {
  CORVAK_ARG(id, app::read_arg<std::int64_t>(call, "id"));
  CORVAK_ARG(ms, app::read_arg<std::int64_t>(call, "ms"));
  return on_state(call, "komut/kare_yakalama",
                  [id, ms](const std::shared_ptr<app::AppState>& state) {
                    return frame_proposal(state, id, ms);
                  });
}

app::CommandResult cmd_kare_zamanlari(const app::CommandCall& call) {
  CORVAK_ARG(id, app::read_arg<std::int64_t>(call, "id"));
  CORVAK_ARG(ms, app::read_arg<std::int64_t>(call, "ms"));
  return on_state(
      call, "komut/kare_yakalama",
      [id, ms](const std::shared_ptr<app::AppState>& state) { return frame_times(state, id, ms); });
}

constexpr auto kKareYakalama = std::to_array<komut::BuiltCommand>({
    {"kare_kaydet", &cmd_kare_kaydet},
    {"kare_onerisi", &cmd_kare_onerisi},
    {"kare_zamanlari", &cmd_kare_zamanlari},
});

}  // namespace
}  // namespace corvak::komut

namespace corvak::komut {
// The span views the constant table above, which lives as long as the program.
std::span<const BuiltCommand> kare_yakalama_commands() { return komut::kKareYakalama; }
}  // namespace corvak::komut
