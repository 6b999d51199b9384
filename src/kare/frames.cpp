/*
 * Takes still pictures out of a clip at given times. extract_frames_atlas makes a fresh temporary
 * folder, lets the corvak-atlas helper write into it, reads the helper's list, and has
 * extract_frames_ffmpeg fill the times left open if the request allows it. extract_frames_ffmpeg
 * prefers one decode for all times and falls back to one run per time. The folders pass to the
 * caller with the FrameSet and are given back through discard_frame_files or, file by file,
 * through frame_temp_dirs.
 */
#include "kare/frames.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <set>
#include <system_error>

#include "guc/power_state.h"
#include "kare/ffmpeg_runner.h"
#include "kare/tone_mapping.h"
#include "runtime/files.h"
#include "runtime/fill.h"
#include "runtime/text.h"
#include "surec/limited_run.h"
#include "surec/programs.h"

namespace corvak::kare {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kLabel = "kare çıkarma";

std::atomic<std::uint64_t>& frame_counter() {
  static std::atomic<std::uint64_t> counter{0};
  return counter;
}

// The process id keeps two running processes apart and the counter keeps calls within one apart:
// "4312-0", then "4312-1".
std::string pid_and_next() {
  return fill_in("{}-{}", static_cast<long>(::getpid()), frame_counter().fetch_add(1));
}

// Milliseconds are the finest step in the arguments built here: 1.23456 becomes "1.235".
std::string three_decimals(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.3f", value);
  return buffer;
}

// The whole text must be a number: "12.5s" and an empty text give nothing. "nan" and "inf" do
// parse, so a caller that needs a finite value has to test for it.
std::optional<double> parse_number(std::string_view text) {
  double value = 0;
  const auto* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

// Component by component, without resolving "..": a listed path must name
// the folder exactly as it was made.
bool same_folder(const fs::path& a, const fs::path& b) { return a == b; }

std::string clip_stem(const fs::path& clip) { return utf8_lossy(clip.stem().native()); }

// Reads the source times of the selected frames from ffmpeg's log, in output order. The " n:" test
// keeps the per-frame lines and drops the filter's other messages. From "pts_time:4.2 pos:…" it
// takes "4.2"; a frame whose time is no number adds nothing, which makes the count differ from the
// number of files and lets single_decode notice.
std::vector<double> showinfo_times(std::string_view err) {
  std::vector<double> times;
  std::size_t start = 0;
  while (start < err.size()) {
    auto end = err.find('\n', start);
    if (end == std::string_view::npos) end = err.size();
    const std::string_view line = err.substr(start, end - start);
    start = end + 1;
    if (line.find("Parsed_showinfo") == std::string_view::npos ||
        line.find(" n:") == std::string_view::npos)
      continue;
    const auto at = line.find("pts_time:");
    if (at == std::string_view::npos) continue;
    std::string_view rest = line.substr(at + 9);
    // find_first_not_of gives npos on a blank rest; the min turns that into removing all of it
    // instead of running past the end.
    rest.remove_prefix(std::min(rest.find_first_not_of(" \t"), rest.size()));
    const std::string_view word = rest.substr(0, rest.find_first_of(" \t\r"));
    if (auto value = parse_number(word)) times.push_back(*value);
  }
  return times;
}

using Produced = std::vector<std::pair<fs::path, double>>;

// A grab the user sits waiting on must not queue behind background work:
// plain ffmpeg, at normal priority with its own threads.
Command base_command(GrabPriority priority) {
  if (priority == GrabPriority::Waited) return Command{resolve_helper_program("ffmpeg"), {}};
  return ffmpeg_command();
}

// All frames in one decode; none when it did not give one file per time read.
std::optional<Produced> single_decode(const fs::path& clip, const fs::path& folder,
                                      const std::vector<double>& times, std::string_view chain,
                                      std::string_view label,
                                      const std::optional<std::string>& transfer,
                                      GrabPriority priority) {
  std::string terms;
  for (double t : times) {
    const std::string a = three_decimals(std::max(t - 0.02, 0.0));
    const std::string b = three_decimals(t + 0.1);
    if (!terms.empty()) terms += '+';
    // Each term picks the first frame in a window around its time. For t = 5 the window is 4.980
    // to 5.100, and the frame passes only if the last selected one lies before 4.980, so the
    // following frames in the window are refused. isnan covers the start, when nothing has been
    // selected yet.
    terms += fill_in("between(t,{},{})*(isnan(prev_selected_t)+lt(prev_selected_t,{}))", a, b, a);
  }
  // Only PQ and HLG take the HDR chain: zscale finds no path from an untagged
  // SDR clip, and tagged SDR frames must not be tone mapped.
  const std::string full_chain = is_hdr_transfer(transfer) && zscale_tonemap_available()
                                     ? fill_in("{},{}", kHdrChain, chain)
                                     : std::string(chain);
  const std::string prefix = fill_in("{}-{}-{}", clip_stem(clip), pid_and_next(), label);
  const std::size_t n = times.size();
  // showinfo writes at the info level, so a quieter level would leave no times to read; -nostats
  // keeps the progress lines out.
  std::vector<std::string> args = {"-hide_banner", "-nostats", "-loglevel", "info", "-y"};
  if (videotoolbox_available()) args.insert(args.end(), {"-hwaccel", "videotoolbox"});
  // showinfo stands before the picture chain and so reports the selected frames as they leave
  // select. "-vsync 0" neither repeats nor drops frames, which keeps files and logged times one to
  // one. The output is a numbered pattern, so a '%' from the clip's name is doubled.
  args.insert(args.end(),
              {"-i", utf8_lossy(clip.native()), "-an", "-sn", "-vf",
               fill_in("select='{}',showinfo,{}", terms, full_chain), "-vsync", "0", "-q:v", "3",
               "-frames:v", std::to_string(n),
               utf8_lossy((folder / (literal_image_name(prefix) + "%03d.jpg")).native())});
  // The decode runs from the start of the clip up to the last time, so the limit grows with it: 4
  // times ending at 30.7 s allow 60 + 40 + 90 = 190 s. The max keeps a negative time from wrapping
  // in the unsigned cast.
  const double last = std::max(times.back(), 0.0);
  const auto limit = 60 + 10 * n + 3 * static_cast<std::uint64_t>(std::floor(last));
  auto ran = run_ffmpeg_from(base_command(priority), kLabel, args, limit);

  // Collected even after a failed run, because the pictures it did write must be removed below.
  // The names use the plain prefix, as ffmpeg writes a doubled '%' back as one.
  std::vector<fs::path> files;
  for (std::size_t k = 1; k <= n; ++k) {
    char number[8];
    std::snprintf(number, sizeof number, "%03zu", k);
    const fs::path file = folder / (prefix + number + ".jpg");
    if (path_exists(file)) files.push_back(file);
  }
  if (ran && ran->success) {
    const std::vector<double> read = showinfo_times(ran->err);
    // Files and times are paired by position alone, so unequal counts reject the lot. Fewer
    // pictures than asked is still a success: 5 times on a clip that ends after the third give 3
    // pairs.
    if (!files.empty() && files.size() == read.size()) {
      Produced produced;
      for (std::size_t k = 0; k < files.size(); ++k) produced.emplace_back(files[k], read[k]);
      return produced;
    }
  }
  for (const auto& file : files) (void)remove_path(file);
  return std::nullopt;
}

// Seeks separately for each time, so a late time costs no decode from the start. The time returned
// is the one asked for, not the frame's own: the quiet log tells no other, and with
// -noaccurate_seek the picture may come from the keyframe before it.
Produced one_run_per_time(const fs::path& clip, const fs::path& folder,
                          const std::vector<double>& times, std::string_view chain,
                          std::string_view label, GrabPriority priority) {
  Produced produced;
  const std::string prefix = fill_in("{}-{}-{}", clip_stem(clip), pid_and_next(), label);
  for (std::size_t i = 0; i < times.size(); ++i) {
    const fs::path file = folder / fill_in("{}{}.jpg", prefix, i);
    const auto attempt = [&](bool hardware) {
      std::vector<std::string> args = {"-v", "quiet", "-y"};
      if (hardware) args.insert(args.end(), {"-hwaccel", "videotoolbox"});
      args.insert(args.end(), {"-fflags", "+fastseek", "-noaccurate_seek", "-ss",
                               three_decimals(times[i]), "-i", utf8_lossy(clip.native()), "-an",
                               "-sn", "-frames:v", "1", "-vf", std::string(chain), "-q:v", "3",
                               // One picture under its name as given: a '%' in the
                               // clip's name must not pick another file.
                               "-update", "1", utf8_lossy(file.native())});
      auto ran = run_ffmpeg_from(base_command(priority), kLabel, args, 60);
      return ran && ran->success && path_exists(file);
    };
    const bool hardware = videotoolbox_available();
    // The software retry happens only if hardware decoding was tried, so a time costs one or two
    // runs of at most 60 s each. A time that fails is left out of the result, and whatever was
    // half written is removed.
    if (attempt(hardware) || (hardware && attempt(false)))
      produced.emplace_back(file, times[i]);
    else
      (void)remove_path(file);
  }
  return produced;
}

}  // namespace

// For names handed to ffmpeg as a numbered pattern, where '%' opens a number field: "50%" becomes
// "50%%". The file on disk carries the single '%'.
std::string literal_image_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    out += c;
    if (c == '%') out += '%';
  }
  return out;
}

std::optional<fs::path> make_frame_temp_dir(const fs::path& base, std::string_view label) {
  std::error_code ec;
  fs::create_directories(base, ec);
  if (ec) return std::nullopt;
  for (int attempt = 0; attempt < 8; ++attempt) {
    const fs::path folder = base / fill_in("kare-{}-{}", label, pid_and_next());
    // mkdir fails on an existing folder, which create_directories would accept, so the folder
    // returned is new and belongs to this call alone. A leftover from an earlier process with the
    // same id only costs a try, as the counter moves on; any other error ends the attempts.
    if (::mkdir(folder.c_str(), 0777) == 0) return folder;
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

// Expects one line per picture: its path, a tab and its actual time. The file's stem is the index
// into `times`: "2.jpg" with 4.96 and times 1, 3, 5 gives index 2, requested 5, actual 4.96. Lines
// that do not fit are skipped without failing the rest, and an index listed twice comes out twice.
std::vector<ListedFrame> parse_frame_list(std::string_view output, const fs::path& folder,
                                          const std::vector<double>& times) {
  std::vector<ListedFrame> listed;
  std::size_t start = 0;
  while (start < output.size()) {
    auto end = output.find('\n', start);
    if (end == std::string_view::npos) end = output.size();
    std::string_view line = output.substr(start, end - start);
    start = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    const auto tab = line.find('\t');
    const std::string_view path_field = trim_white(line.substr(0, tab));
    std::string_view time_field;
    if (tab != std::string_view::npos) {
      const std::string_view rest = line.substr(tab + 1);
      time_field = trim_white(rest.substr(0, rest.find('\t')));
    }
    const fs::path path{std::string(path_field)};
    // The picture must exist and lie directly in `folder`, which is the only place the caller
    // sweeps and hands on.
    if (path_field.empty() || !same_folder(path.parent_path(), folder) || !path_exists(path))
      continue;
    std::string stem = utf8_lossy(path.stem().native());
    std::string_view digits = stem;
    // from_chars takes no leading '+', so it is removed by hand: "+2" reads as 2. A '-' is refused
    // by the unsigned parse.
    if (digits.starts_with('+')) digits.remove_prefix(1);
    std::size_t index = 0;
    const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
    if (digits.empty() || ec != std::errc() || ptr != digits.data() + digits.size() ||
        index >= times.size())
      continue;
    const auto seconds = parse_number(time_field);
    // A missing, unreadable, negative or infinite time falls back to the requested one.
    const double actual =
        seconds && std::isfinite(*seconds) && *seconds >= 0 ? *seconds : times[index];
    listed.push_back({index, path, times[index], actual});
  }
  return listed;
}

std::vector<std::pair<fs::path, double>> extract_frames_ffmpeg(
    const fs::path& clip, const fs::path& folder, const std::vector<double>& times,
    std::string_view chain, std::string_view label,
    const std::optional<std::string>& color_transfer, GrabPriority priority) {
  if (times.empty()) return {};
  // One decode pays off only for several times early in the clip, since it reads everything up to
  // the last one: 10, 40, 80 take this way, while 10, 40, 95 or just two times are sought one by
  // one. back() stands for the latest time, so `times` must be in ascending order.
  if (times.size() >= 3 && times.back() <= 90.0) {
    if (auto produced = single_decode(clip, folder, times, chain, label, color_transfer, priority))
      return std::move(*produced);
  }
  return one_run_per_time(clip, folder, times, chain, label, priority);
}

FrameSet extract_frames_atlas(const FrameRequest& request) {
  FrameSet set;
  const auto& times = request.times;
  if (times.empty()) return set;
  const auto folder = make_frame_temp_dir(request.base, request.label);
  if (!folder) {
    set.missing = times;
    return set;
  }

  // Slot i belongs to times[i] throughout, which keeps the frames in the order of the request and
  // shows at the end which times stayed open.
  std::vector<std::optional<FrameFile>> slots(times.size());
  const std::string program = resolve_helper_program("corvak-atlas");
  // Without the helper nothing fails: the slots stay empty and ffmpeg may fill them all.
  if (path_exists(program)) {
    Command command = low_priority_command(program, power_pressure().has_value());
    std::string joined;
    for (double t : times) joined += (joined.empty() ? "" : ",") + three_decimals(t);
    command.arg("--kareler")
        .arg(utf8_lossy(request.clip.native()))
        .arg(utf8_lossy(folder->native()))
        .arg(std::to_string(request.longest_side))
        .arg(joined);
    if (request.tolerance) command.arg(three_decimals(std::max(*request.tolerance, 0.0)));
    // The limit is 10 s per time plus 30, so 6 times get 90 s. If the run gives nothing, its list
    // is not read, and pictures it left behind go in the sweep below.
    if (auto ran = run_tool_capture(kLabel, command, 10 * times.size() + 30)) {
      for (auto& line : parse_frame_list(ran->out, *folder, times))
        slots[line.index] = FrameFile{line.path, line.requested, line.actual};
    }
  }

  std::vector<std::size_t> empty;
  for (std::size_t i = 0; i < slots.size(); ++i)
    if (!slots[i]) empty.push_back(i);
  if (request.ffmpeg_fills && !empty.empty()) {
    std::vector<double> wanted;
    for (std::size_t i : empty) wanted.push_back(times[i]);
    const std::string chain =
        fill_in("scale={}:-2:force_original_aspect_ratio=decrease:in_range=auto:out_range=pc",
                request.longest_side);
    for (auto& [file, seconds] : extract_frames_ffmpeg(request.clip, *folder, wanted, chain,
                                                       request.label, request.color_transfer)) {
      // ffmpeg may return fewer pictures than asked, with their real times, so position says
      // nothing about which slot they fit. Each goes to the nearest slot still open: with 2, 5 and
      // 8 open, a picture at 4.98 goes to 5. On a tie the earlier slot wins, because the
      // comparison is strict.
      std::optional<std::size_t> nearest;
      for (std::size_t i : empty) {
        if (slots[i]) continue;
        if (!nearest || std::abs(times[i] - seconds) < std::abs(times[*nearest] - seconds))
          nearest = i;
      }
      if (!nearest) {
        (void)remove_path(file);
        continue;
      }
      slots[*nearest] = FrameFile{file, times[*nearest], seconds};
    }
  }

  // Whatever no slot refers to is swept from the folder, including pictures replaced by a later
  // line with the same index. Both sides are normalised so that two spellings of one path compare
  // equal. This must come before the slots are moved out below.
  std::set<fs::path> kept;
  for (const auto& slot : slots)
    if (slot) kept.insert(slot->path.lexically_normal());
  std::error_code ec;
  for (auto it = fs::directory_iterator(*folder, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    std::error_code removed;
    if (!kept.contains(it->path().lexically_normal())) fs::remove_all(it->path(), removed);
  }
  // A folder without frames is removed at once, so the caller gets a folder to clean up only when
  // it also gets frames.
  if (kept.empty()) {
    fs::remove_all(*folder, ec);
  } else {
    set.folders.push_back(*folder);
  }
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (slots[i])
      set.frames.push_back(std::move(*slots[i]));
    else
      set.missing.push_back(times[i]);
  }
  return set;
}

// Deletes the given files first and looks at their folders afterwards, each folder once. A folder
// goes only if it is empty and carries the "kare-" prefix given by make_frame_temp_dir, so one
// still holding other frames stays, as does an empty folder of another name.
void frame_temp_dirs(const std::vector<fs::path>& files) {
  std::set<fs::path> parents;
  for (const auto& file : files) {
    (void)remove_path(file);
    parents.insert(file.parent_path());
  }
  for (const auto& parent : parents) {
    if (!utf8_lossy(parent.filename().native()).starts_with("kare-")) continue;
    std::error_code ec;
    if (fs::is_empty(parent, ec) && !ec) fs::remove(parent, ec);
  }
}

// Removes the folders with everything in them, so paths copied out of the set earlier no longer
// lead to a file. The set is emptied, which makes a second call do nothing.
void discard_frame_files(FrameSet& set) {
  for (const auto& folder : set.folders) {
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
  set = {};
}

}  // namespace corvak::kare
