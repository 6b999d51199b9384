/*
 * Helpers that turn catalogue values into text for project files, create and write those files,
 * and ask ffprobe about audio. They work on their arguments and hold no shared state; the timecode
 * reader alone keeps its place between calls. A new project file goes through two steps: one
 * function returns an open descriptor under a free name, another writes to it and syncs, and
 * neither closes it on success.
 */
#include "link/araclar.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>

#include <nlohmann/json.hpp>

#include "db/file_upsert.h"
#include "guc/power_state.h"
#include "link/klip.h"
#include "makine/stage_counters.h"
#include "runtime/files.h"
#include "runtime/percent.h"
#include "runtime/text.h"
#include "surec/limited_run.h"
#include "surec/programs.h"

namespace corvak::link {

std::string escape_xml_text(std::string_view raw) {
  // Made valid UTF-8 first, so the byte tests below see whole sequences. Bytes from 0x80 up are
  // otherwise copied as they are.
  const std::string text = utf8_lossy(raw);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '&':
        out += "&amp;";
        continue;
      case '<':
        out += "&lt;";
        continue;
      case '>':
        out += "&gt;";
        continue;
      case '"':
        out += "&quot;";
        continue;
      case '\'':
        out += "&apos;";
        continue;
      case '\t':
        out += "&#9;";
        continue;
      case '\n':
        out += "&#10;";
        continue;
      default:
        break;
    }
    // Must come after the switch, which has already written tab and line feed as references; a
    // carriage return ends up here.
    if (c < 0x20) continue;
    // U+FFFE and U+FFFF are no XML characters.
    if (c == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
        (static_cast<unsigned char>(text[i + 2]) == 0xBE ||
         static_cast<unsigned char>(text[i + 2]) == 0xBF)) {
      // Two bytes here and one from the loop's own step skip the three-byte sequence.
      i += 2;
      continue;
    }
    out.push_back(text[i]);
  }
  return out;
}

std::string file_url_of_path(std::string_view path) {
  return "file://" + percent_encode_path(path);
}

std::expected<NewFile, std::string> create_unique_project_file(const std::filesystem::path& folder,
                                                               std::string_view stem,
                                                               std::string_view extension) {
  for (int n = 1; n <= 999; ++n) {
    // The first try has no number: "Film.xml", then "Film 2.xml", "Film 3.xml".
    const std::string name =
        std::string(stem) + (n == 1 ? "" : " " + std::to_string(n)) + "." + std::string(extension);
    const std::filesystem::path path = folder / name;
    // O_EXCL makes the test for a free name and the creation one step, so two exports running at
    // once can't get the same file. The caller owns the descriptor.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return NewFile{fd, path};
    // A taken name leads to the next number; another error, such as a missing folder, would repeat
    // for each name and ends the search.
    if (errno != EEXIST) return std::unexpected(os_error_text(errno));
  }
  return std::unexpected(std::string("çok fazla aynı adlı dosya"));
}

std::expected<void, std::string> write_all_and_sync(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error_text(errno));
    }
    // A write may take fewer bytes than offered; the loop goes on with the remainder.
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return sync_file_durably(fd);
}

std::string replace_chars_with_space(std::string_view text, char a, char b) {
  std::string out(text);
  for (char& c : out)
    if (c == a || c == b) c = ' ';
  return out;
}

std::string trim_unicode(std::string_view text) { return db::trim_unicode_white(text); }

std::string quote_csv_field(std::string_view text) {
  std::string doubled;
  for (char c : text) {
    doubled.push_back(c);
    if (c == '"') doubled.push_back('"');
  }
  // Line breaks become spaces before the trim, so one at the end disappears. The enclosing quotes
  // come last and stay outside the trim: `a"b` gives `"a""b"`.
  return "\"" + trim_unicode(replace_chars_with_space(doubled, '\r', '\n')) + "\"";
}

void add_keyword(std::vector<std::string>& list, std::string_view text) {
  // Commas and semicolons count as white space, and each run of it shrinks to one space, so one
  // text gives at most one keyword: "sea;  sun, sand" becomes "sea sun sand".
  const std::string spaced = replace_chars_with_space(text, ',', ';');
  std::string joined;
  std::size_t i = 0;
  const auto white = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (i < spaced.size()) {
    while (i < spaced.size() && white(spaced[i])) ++i;
    const std::size_t start = i;
    while (i < spaced.size() && !white(spaced[i])) ++i;
    if (i > start) {
      if (!joined.empty()) joined.push_back(' ');
      joined.append(spaced, start, i - start);
    }
  }
  if (joined.empty()) return;
  const std::string folded = ascii_lower(joined);
  // Lowering A-Z keeps the length, so the cheap size test can't hide a match. The spelling added
  // first stays.
  for (const std::string& have : list)
    if (have.size() == joined.size() && ascii_lower(have) == folded) return;
  list.push_back(std::move(joined));
}

std::string recording_keyword(std::string_view recording_label, std::string_view recording) {
  std::string label(trim_white(recording_label));
  if (label.empty()) label = "GoPro";
  return label + " " + std::string(recording);
}

// The order decides which spelling survives: a folder "Beach" keeps a later tag "beach" out.
std::vector<std::string> link_keywords(const LinkClip& clip, std::string_view recording_label) {
  std::vector<std::string> list;
  for (const auto& folder : clip.folders) add_keyword(list, folder);
  for (const auto& tag : clip.tags) add_keyword(list, tag);
  if (clip.camera) add_keyword(list, *clip.camera);
  if (clip.recording) add_keyword(list, recording_keyword(recording_label, *clip.recording));
  return list;
}

// None means unknown, 0 means no audio, and otherwise the channels of all audio streams are added
// up: two stereo streams give 4.
std::optional<std::uint32_t> probe_audio_channels_using(const std::string& path,
                                                        const std::string& ffprobe) {
  Command command = low_priority_command(ffprobe, power_pressure().has_value());
  for (const char* a : {"-v", "error", "-select_streams", "a", "-show_entries",
                        "stream=channels,sample_rate", "-of", "json"})
    command.arg(a);
  command.arg(path);
  const auto started = std::chrono::steady_clock::now();
  auto run = run_tool_capture("ffprobe", command, 30);
  // Counted before the result is looked at, so failed runs are in the figures too.
  makine::count_stage_run(makine::performance_stage("probe"), started);
  if (!run || !run->success) return std::nullopt;
  const auto doc = nlohmann::json::parse(run->out, nullptr, false);
  if (doc.is_discarded()) return std::nullopt;
  // Readable JSON without a filled stream list is taken as a file without sound.
  if (!doc.is_object() || !doc.contains("streams") || !doc["streams"].is_array() ||
      doc["streams"].empty())
    return 0u;
  std::uint64_t sum = 0;
  for (const auto& stream : doc["streams"]) {
    if (!stream.is_object() || !stream.contains("channels")) continue;
    const auto& channels = stream["channels"];
    if (channels.is_number_unsigned())
      sum += channels.get<std::uint64_t>();
    else if (channels.is_number_integer() && channels.get<std::int64_t>() >= 0)
      sum += static_cast<std::uint64_t>(channels.get<std::int64_t>());
    // Capped after each stream so that the narrowing at the end keeps the value.
    sum = std::min<std::uint64_t>(sum, UINT32_MAX);
  }
  // Streams were listed but gave no usable channel count, which is unknown and not silence.
  if (sum == 0) return std::nullopt;
  return static_cast<std::uint32_t>(sum);
}

std::optional<std::uint32_t> probe_audio_channels(const std::string& path) {
  return probe_audio_channels_using(path, resolve_helper_program("ffprobe"));
}

// "01:02:03;04" gives 1, 2, 3, 4 and then none. As none also stands for a bad piece, the caller
// has to ask failed() afterwards. The text must outlive the reader, which holds a view of it.
std::optional<std::int64_t> TimecodeFields::next() {
  if (done_ || failed_) return std::nullopt;
  const auto cut = rest_.find_first_of(":;.");
  const std::string piece = trim_unicode(rest_.substr(0, cut));
  // No separator left makes this the last piece; after "12:" an empty piece is still to be read.
  if (cut == std::string_view::npos)
    done_ = true;
  else
    rest_.remove_prefix(cut + 1);
  auto value = parse_whole_number(piece);
  // parse_whole_number trims ASCII only; the piece is trimmed already.
  if (!value) {
    failed_ = true;
    return std::nullopt;
  }
  return value;
}

}  // namespace corvak::link
