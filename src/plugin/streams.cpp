/*
 * Moves the bytes of a plugin program's three pipes and turns its standard error into progress
 * reports and diagnostics text. The two readers share one drain loop, which counts bytes and
 * raises the limit flag; they differ in what they do with a chunk. Standard error is cut into
 * lines, and a line goes to the progress parser first and joins the diagnostics only when that
 * declines it. Each worker blocks on its own descriptor until it is finished or fails.
 */
#include "plugin/streams.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <limits>

#include "platform/pipe_write.h"
#include "runtime/files.h"
#include "runtime/text.h"

namespace corvak::plugin {
namespace {

// Two workers can pass their limits at the same moment, so the test for 0 and the store have to be
// one atomic step.
void raise_flag(OutputLimitFlag& flag, std::uint8_t value) {
  std::uint8_t expected = 0;
  flag.compare_exchange_strong(expected, value);
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

// Length of the UTF-8 sequence starting at a lead byte (the text is valid).
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >> 5 == 0x6) return 2;
  if (lead >> 4 == 0xE) return 3;
  return 4;
}

// Reads `len` bytes without a bounds check, so `s` must be valid UTF-8 and `at` a lead byte. The
// bytes C2 A0 give 0x02 << 6 | 0x20 = 0xA0, the no-break space.
char32_t decode_at(std::string_view s, std::size_t at, std::size_t len) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[at + i]); };
  switch (len) {
    case 1:
      return b(0);
    case 2:
      return (char32_t(b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3:
      return (char32_t(b(0) & 0x0F) << 12) | (char32_t(b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default:
      return (char32_t(b(0) & 0x07) << 18) | (char32_t(b(1) & 0x3F) << 12) |
             (char32_t(b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

bool unicode_white(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Trims Unicode white space from both ends of valid UTF-8.
std::string_view trim_unicode(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    const std::size_t len = sequence_length(static_cast<unsigned char>(s[start]));
    if (!unicode_white(decode_at(s, start, len))) break;
    start += len;
  }
  std::size_t end = s.size();
  // From the end the lead byte is not known, so step back over continuation bytes (10xxxxxx) until
  // it is found, then decode the whole character.
  while (end > start) {
    std::size_t lead = end - 1;
    while (lead > start && (static_cast<unsigned char>(s[lead]) & 0xC0) == 0x80) --lead;
    if (!unicode_white(decode_at(s, lead, end - lead))) break;
    end = lead;
  }
  return s.substr(start, end - start);
}

// Takes surrounding white space and one leading plus: " +7 " is 7, while "-7", "++7" and "+ 7" are
// none. A number above the 64-bit range is none too, through the error from from_chars.
std::optional<std::uint64_t> unsigned_number(std::string_view text) {
  text = trim_unicode(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The longest prefix of at most `limit` bytes that ends on a character boundary.
void cut_at_boundary(std::string& text, std::size_t limit) {
  if (text.size() <= limit) return;
  // text[end] is the first byte to be dropped. If it is a continuation byte, the cut would split a
  // character: with limit 4000 and a two-byte character at 3999 and 4000, the text ends at 3999
  // bytes.
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
}

std::expected<std::size_t, std::string> read_chunk(int fd, char* buffer) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer, kPluginReadChunk);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(os_error_text(errno));
  }
}

// Reads to end of stream, handing each chunk on until `limit` bytes are
// passed; after that the flag is raised and the rest is read and dropped,
// so the program never blocks on a full pipe. Closes the pipe.
template <typename OnChunk>
std::expected<void, std::string> drain_pipe(int fd, std::uint64_t limit, OutputLimitFlag& flag,
                                            std::uint8_t passed, OnChunk on_chunk) {
  std::uint64_t total = 0;
  bool over = false;
  char buffer[kPluginReadChunk];
  for (;;) {
    auto n = read_chunk(fd, buffer);
    if (!n) {
      ::close(fd);
      return std::unexpected(std::move(n).error());
    }
    if (*n == 0) break;
    total = saturating_add(total, *n);
    // Exactly `limit` bytes are still within it. The chunk that passes the limit is dropped whole,
    // so what was handed on can end up to 8191 bytes short of the limit.
    if (!over && total > limit) {
      raise_flag(flag, passed);
      over = true;
    }
    if (!over) on_chunk(std::string_view(buffer, *n));
  }
  ::close(fd);
  return {};
}

}  // namespace

std::expected<void, std::string> write_plugin_stdin(int fd, std::string request) {
  std::expected<void, std::string> result;
  std::string_view rest = request;
  while (!rest.empty()) {
    auto written = write_some_to_pipe(fd, rest);
    if (!written) {
      if (written.error() == EINTR) continue;
      result = std::unexpected(os_error_text(written.error()));
      break;
    }
    // No progress without an error would otherwise repeat this loop forever.
    if (*written == 0) {
      result = std::unexpected(std::string("failed to write whole buffer"));
      break;
    }
    rest.remove_prefix(*written);
  }
  ::close(fd);
  // Frees the request's memory at once. `rest` points into that buffer, so it must not be used
  // from here on.
  std::string().swap(request);
  return result;
}

// Passing the limit is not an error here: the shortened text is returned as a success, and only
// the flag tells the caller that output was cut.
std::expected<std::string, std::string> collect_plugin_stdout(int fd, OutputLimitFlag& flag) {
  std::string collected;
  auto drained = drain_pipe(fd, kPluginStdoutLimit, flag, kStdoutLimitPassed,
                            [&](std::string_view chunk) { collected.append(chunk); });
  if (!drained) return std::unexpected(std::move(drained).error());
  return collected;
}

std::expected<std::string, std::string> read_plugin_stderr(int fd, OutputLimitFlag& flag,
                                                           ProgressChannel::Sender progress) {
  std::string diagnostics;
  std::string line;
  auto drained =
      drain_pipe(fd, kPluginStderrLimit, flag, kStderrLimitPassed, [&](std::string_view chunk) {
        // `line` lives outside the callback, so a line split over two chunks is joined. Bytes past
        // 4000 in one line are dropped until its newline.
        for (char byte : chunk) {
          if (byte == '\n') {
            handle_plugin_stderr_line(line, diagnostics, progress);
            line.clear();
          } else if (line.size() < kPluginLineLimit) {
            line.push_back(byte);
          }
        }
      });
  // The last line may come without a newline.
  if (drained && !line.empty()) handle_plugin_stderr_line(line, diagnostics, progress);
  // Closed before the error return, so the receiving side sees the end on both outcomes.
  progress.close();
  if (!drained) return std::unexpected(std::move(drained).error());
  return diagnostics;
}

std::optional<PluginProgress> parse_progress_line(std::string_view trimmed) {
  constexpr std::string_view kKeyword = "@progress ";
  if (!trimmed.starts_with(kKeyword)) return std::nullopt;
  // "@progress 3 / 10" is allowed, because both halves are trimmed. "3/10/2" is refused, since the
  // second half is then "10/2". A `done` above `total` is passed on as it is.
  const std::string_view rest = trim_unicode(trimmed.substr(kKeyword.size()));
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const auto done = unsigned_number(rest.substr(0, slash));
  const auto total = unsigned_number(rest.substr(slash + 1));
  if (!done || !total) return std::nullopt;
  return PluginProgress{*done, *total};
}

void handle_plugin_stderr_line(std::string_view line, std::string& diagnostics,
                               ProgressChannel::Sender& progress) {
  // Decoding comes first: a line cut at 4000 bytes may end inside a character, and the trimming
  // needs valid UTF-8.
  const std::string decoded = utf8_lossy(line);
  const std::string_view trimmed = trim_unicode(decoded);
  if (const auto report = parse_progress_line(trimmed)) {
    progress.try_send(*report);  // a full queue or a gone runner drops it
    return;
  }
  if (diagnostics.size() >= kPluginDiagnosticsLimit) return;
  if (!diagnostics.empty()) diagnostics.push_back('\n');
  diagnostics.append(trimmed);
  cut_at_boundary(diagnostics, kPluginDiagnosticsLimit);
}

}  // namespace corvak::plugin
