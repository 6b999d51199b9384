#include "app/answer_parts.h"

#include <array>
#include <cstring>

namespace corvak::app {
namespace {

constexpr std::string_view kArrayReplyOpening = "{\"ok\":[";

// What a byte is to the scan outside strings: most are nothing to it.
enum Kind : unsigned char { kPlain, kQuote, kOpen, kClose, kComma };
constexpr auto kKinds = [] {
  std::array<Kind, 256> kinds{};
  kinds['"'] = kQuote;
  kinds['['] = kOpen;
  kinds['{'] = kOpen;
  kinds[']'] = kClose;
  kinds['}'] = kClose;
  kinds[','] = kComma;
  return kinds;
}();

// Past the string whose opening quote is at `i`: the index after its closing
// quote, or npos when the text ends inside it.
std::size_t past_string(std::string_view text, std::size_t i) {
  const char* const data = text.data();
  const std::size_t size = text.size();
  ++i;
  while (i < size) {
    // Stretches of plain letters go by at memchr's pace.
    const void* quote = std::memchr(data + i, '"', size - i);
    if (!quote) return std::string_view::npos;
    const std::size_t q = static_cast<std::size_t>(static_cast<const char*>(quote) - data);
    std::size_t backslashes = 0;
    while (q - backslashes > i && data[q - backslashes - 1] == '\\') ++backslashes;
    if (backslashes % 2 == 0) return q + 1;
    i = q + 1;
  }
  return std::string_view::npos;
}

}  // namespace

std::vector<ReplyRun> array_reply_runs(std::string_view reply, std::size_t parts) {
  if (parts < 2 || !reply.starts_with(kArrayReplyOpening) || !reply.ends_with("]}")) return {};
  const std::size_t first = kArrayReplyOpening.size();
  const std::size_t close = reply.size() - 2;
  if (close <= first) return {};
  const std::size_t length = close - first;
  std::vector<ReplyRun> runs;
  std::size_t run_begin = first;
  const std::size_t step = length / parts > 0 ? length / parts : 1;
  std::size_t next_cut = first + step;
  bool closed = false;
  std::size_t depth = 0;
  std::size_t i = first;
  while (i < reply.size()) {
    const char c = reply[i];
    const Kind kind = kKinds[static_cast<unsigned char>(c)];
    if (kind == kPlain) {
      ++i;
      continue;
    }
    if (kind == kQuote) {
      i = past_string(reply, i);
      if (i == std::string_view::npos) return {};
      continue;
    }
    if (kind == kOpen) {
      ++depth;
    } else if (kind == kClose) {
      if (depth == 0) {
        // The array's own end: it must be the reply's.
        if (c != ']' || i != close || run_begin == i) return {};
        runs.push_back({run_begin, i});
        closed = true;
        break;
      }
      --depth;
    } else if (depth == 0) {
      if (i == run_begin) return {};
      if (i >= next_cut && runs.size() + 1 < parts) {
        runs.push_back({run_begin, i});
        run_begin = i + 1;
        while (next_cut <= i) next_cut += step;
      }
    }
    ++i;
  }
  if (!closed || runs.size() < 2) return {};
  return runs;
}

}  // namespace corvak::app
