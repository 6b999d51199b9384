/*
 * Gives the tail of the log as text and shows the log file in the file manager. Reading has no
 * error answer: a file that cannot be opened, or one with invalid UTF-8 anywhere, leaves no lines
 * to give. The joined text goes through the report scrubber last, so callers never get the raw
 * lines.
 */
#include "runtime/log.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <vector>

#include "gonderi_temizle/gonderi_temizle.h"
#include "platform/desktop.h"
#include "runtime/error_text.h"
#include "runtime/text.h"

// Declared by runtime/log.h; defined here, beside the commands that read the log.
namespace fs = std::filesystem;

std::string corvak::runtime::read_log(std::uint64_t lines) {
  std::ifstream in(log_file_path(), std::ios::binary);
  std::string text;
  if (in) {
    std::ostringstream buf;
    buf << in.rdbuf();
    text = buf.str();
  }
  if (!is_valid_utf8(text)) text.clear();

  std::vector<std::string_view> all;
  std::string_view rest = text;
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    all.push_back(line);
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  // With 5 lines in the file, a request for 2 gives first = 3 and returns the last two; 0 is
  // raised to 1 and 5000 lowered to 2000.
  const std::uint64_t n = std::clamp<std::uint64_t>(lines, 1, 2000);
  const size_t first = all.size() > n ? all.size() - n : 0;
  std::string out;
  for (size_t i = first; i < all.size(); ++i) {
    if (i > first) out += '\n';
    out += all[i];
  }
  return scrub_report_text(out);
}

std::optional<std::string> corvak::runtime::reveal_log() {
  const fs::path file = log_file_path();
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return error_key_message("error.backend.log_missing");
  return reveal_in_file_manager(file);
}
