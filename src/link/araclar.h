#pragma once
// Small operations shared by the project export and its writers: XML text
// escaping, file URLs, new project files under a free name, CSV fields, a
// clip's keyword list, the audio-channel probe and the timecode field reader.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvak::link {

struct LinkClip;

// Markup characters as entities, tab and line feed as references, other
// control characters, carriage returns, U+FFFE and U+FFFF dropped.
std::string escape_xml_text(std::string_view text);
// "file://" and the path's bytes, percent-encoded except A-Z a-z 0-9 - . / _ ~.
std::string file_url_of_path(std::string_view path);

// An open file created new (it never replaces one) and the path it got.
struct NewFile {
  int fd = -1;
  std::filesystem::path path;
};
// stem.extension, else "stem n.extension" for n = 2..999; the error text of
// the failure, "çok fazla aynı adlı dosya" when every name is taken.
std::expected<NewFile, std::string> create_unique_project_file(const std::filesystem::path& folder,
                                                               std::string_view stem,
                                                               std::string_view extension);
// The whole text in one write (repeated after interruptions), then a sync.
std::expected<void, std::string> write_all_and_sync(int fd, std::string_view bytes);

std::string replace_chars_with_space(std::string_view text, char a, char b);
std::string quote_csv_field(std::string_view text);
// Unicode white space removed at both ends.
std::string trim_unicode(std::string_view text);

// A keyword is not added twice when it equals one already there with A-Z taken as a-z.
void add_keyword(std::vector<std::string>& list, std::string_view text);
// Folders, tags, camera, then the recording as "label number".
std::vector<std::string> link_keywords(const LinkClip& clip, std::string_view recording_label);
// The label of a recording: the trimmed word, or "GoPro" when it is empty.
std::string recording_keyword(std::string_view recording_label, std::string_view recording);

std::optional<std::uint32_t> probe_audio_channels(const std::string& path);
// The same with a given ffprobe program (tests hand in missing ones).
std::optional<std::uint32_t> probe_audio_channels_using(const std::string& path,
                                                        const std::string& ffprobe);

// Fields of a timecode text split at ':', ';' and '.', each trimmed and read
// as a signed integer; the first piece that is no number fails the reading.
class TimecodeFields {
 public:
  explicit TimecodeFields(std::string_view text) : rest_(text) {}
  // The next number; none at the end or on failure.
  std::optional<std::int64_t> next();
  bool failed() const { return failed_; }

 private:
  std::string_view rest_;
  bool done_ = false;
  bool failed_ = false;
};

}  // namespace corvak::link
