#pragma once
// Small text helpers every module needs: UTF-8 checks and white-space trims.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvak {
inline namespace runtime {

bool is_valid_utf8(std::string_view bytes);
// Where the first bad sequence starts, how many of its bytes were still
// valid, and whether the text simply ended inside it.
struct Utf8Fault {
  std::size_t index = 0;
  std::size_t valid_bytes = 0;
  bool incomplete = false;
};
std::optional<Utf8Fault> first_utf8_fault(std::string_view bytes);

// Invalid sequences become U+FFFD, one per maximal bad subpart.
std::string utf8_lossy(std::string_view bytes);
// A path as text for logs, answers and records (its bytes, made valid UTF-8).
inline std::string text_of(const std::filesystem::path& path) { return utf8_lossy(path.native()); }
// The first `limit` characters (Unicode scalar values) of a UTF-8 text,
// never splitting one.
std::string first_characters(std::string_view text, std::size_t limit);
// Trims ASCII white space (blank, tab, line feed, carriage return, form feed, vertical tab).
std::string_view trim_white(std::string_view text);
// Only the ASCII letters A-Z lowered; every other byte kept.
std::string ascii_lower(std::string_view text);
// The parts with the separator between each two.
std::string join_texts(const std::vector<std::string>& parts, std::string_view separator);
// A file or folder name whose part before the first "." is a device name
// Windows reserves (CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9, in any case)
// with "_" after that part: Windows can neither create nor open "CON" or
// "nul.txt", so a delivery drive would carry a name its editor cannot use.
std::string avoid_reserved_device_name(std::string name);

}  // namespace runtime
}  // namespace corvak
