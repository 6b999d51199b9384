/*
 * Turns text into the helpers' output and reads numbers from their input. A failure passes through
 * escaping, the line builder and the print, and then ends the process. The number readers are
 * strict: they give a value only when the text is a number up to its last character, and nullopt
 * otherwise.
 */
#include "corvak_tool/conventions.h"

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace corvak::tools {

std::string jsonKacis(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Control characters are all single bytes in UTF-8 and no byte of a
  // multi-byte sequence is below 0x80, so a byte walk equals a scalar walk.
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20) {
      out.push_back(' ');
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\\') {
      out += "\\\\";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string failure_line(std::string_view message) {
  return "{\"ok\":false,\"hata\":\"" + jsonKacis(message) + "\"}\n";
}

void basarisizYazdirVeCik(std::string_view message) {
  std::string line = failure_line(message);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  std::exit(0);
}

std::optional<int64_t> parse_int64(std::string_view text) {
  if (text.empty()) return std::nullopt;
  size_t i = 0;
  bool negative = false;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    i = 1;
  }
  if (i == text.size()) return std::nullopt;
  // Accumulate negatively so that INT64_MIN reads too.
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    int digit = c - '0';
    // Tests before multiplying, so the next step cannot overflow. With value at
    // -922337203685477580, digit 8 gives the bound -922337203685477580 and passes, reaching
    // INT64_MIN; digit 9 gives -922337203685477579 and is refused.
    if (value < (std::numeric_limits<int64_t>::min() + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (!negative) {
    // INT64_MIN has no positive counterpart, so "9223372036854775808" is refused while the same
    // digits after a minus sign read.
    if (value == std::numeric_limits<int64_t>::min()) return std::nullopt;
    value = -value;
  }
  return value;
}

std::optional<double> parse_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // strtod needs a terminating zero, which a string_view does not promise.
  std::string copy(text);
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(copy.c_str(), &end);
  // Text left over, as in "1.5x", leaves end short of the copy's end. Overflow comes back as
  // infinity and is refused too.
  if (end != copy.c_str() + copy.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::string format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  va_list copy;
  va_copy(copy, args);
  // This pass only measures. It uses up the copied argument list, so args is still fresh for the
  // second pass.
  int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  // The count leaves out the terminating zero; size + 1 lets it land on the string's own
  // terminator. An empty or failed format gives an empty string.
  if (n > 0) std::vsnprintf(out.data(), out.size() + 1, fmt, args);
  va_end(args);
  return out;
}

}  // namespace corvak::tools
