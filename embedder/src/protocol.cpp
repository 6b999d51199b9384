/*
 * Turns a byte stream into JSON requests and sends back their answers. serve_requests drives the
 * loop: LineReader::next cuts and checks a line, answer_line parses it and calls the operation,
 * and the reply callback sends the result. A fault inside one request becomes an error answer and
 * the loop goes on, whereas a read failure, invalid UTF-8 or a failed reply ends it. LineReader
 * keeps unread bytes in buf_ from pos_ onward, so bytes read past one line's end serve the next
 * call.
 */
#include "protocol.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "corvak_tool/json_lines.h"

namespace corvak::embedder {

Json error_answer(std::string_view text) {
  return Json{{"error", std::string(text)}, {"ok", false}};
}

Json float_json(float value) {
  const double d = value;
  if (!std::isfinite(d)) return nullptr;
  // 3.0f becomes the integer 3 and -0.0f becomes 0, while 0.5f stays a fraction. The bound of 2^53
  // also keeps the cast in range: 1e30f is integral too, but converting it to int64_t would be
  // undefined.
  if (d == std::trunc(d) && std::fabs(d) < 9007199254740992.0) return static_cast<int64_t>(d);
  return d;
}

Json float_array(const std::vector<float>& values) {
  Json out = Json::array();
  for (float v : values) out.push_back(float_json(v));
  return out;
}

bool valid_utf8(std::string_view s) {
  size_t i = 0, n = s.size();
  while (i < n) {
    unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    uint32_t cp;
    // The lead byte gives the length and the top bits of the code point; each later byte adds six.
    // E2 82 AC starts at 2, becomes 0x82, then 0x20AC.
    if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else
      return false;
    if (i + len > n) return false;
    for (size_t k = 1; k < len; ++k) {
      unsigned char cc = s[i + k];
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
        cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

bool LineReader::fill() {
  if (eof_) return false;
  // Consumed bytes are dropped here, just before more are read, so buf_ does not grow with the
  // whole stream. This moves the unread bytes, so offsets into buf_ do not survive the call.
  if (pos_ > 0) {
    buf_.erase(0, pos_);
    pos_ = 0;
  }
  char chunk[65536];
  for (;;) {
    ssize_t got = ::read(fd_, chunk, sizeof chunk);
    if (got > 0) {
      buf_.append(chunk, static_cast<size_t>(got));
      return true;
    }
    if (got < 0 && errno == EINTR) continue;
    // A failed read also sets eof_, so later calls return false without touching the descriptor;
    // read_errno_ is what tells failure from a normal end.
    if (got < 0) read_errno_ = errno;
    eof_ = true;
    return false;
  }
}

LineReader::Status LineReader::next(std::string& line, std::string& error) {
  // Counted from pos_, not from the buffer's start: fill() drops the bytes
  // before pos_, and an absolute offset would then skip the next line's end.
  size_t scanned = 0;
  bool too_long = false;
  for (;;) {
    size_t nl = buf_.find('\n', pos_ + scanned);
    if (nl != std::string::npos) {
      // A line of exactly max_line_ bytes passes. A trailing '\r' counts towards the limit, since
      // it is removed only later.
      if (too_long || nl - pos_ > max_line_) {
        pos_ = nl + 1;
        error = "satır çok uzun (en çok " + std::to_string(max_line_) + " bayt)";
        return Status::TooLong;
      }
      line.assign(buf_, pos_, nl - pos_);
      pos_ = nl + 1;
      break;
    }
    if (buf_.size() - pos_ > max_line_) {
      // Drop what we have of an overlong line and keep looking for its end.
      too_long = true;
      buf_.clear();
      pos_ = 0;
    }
    // These bytes hold no newline, so the next search starts after them and a long line is not
    // rescanned on each read.
    scanned = buf_.size() - pos_;
    if (!fill()) {
      if (read_errno_ != 0) {
        error = std::strerror(read_errno_);
        read_errno_ = 0;
        return Status::Error;
      }
      if (too_long) {
        error = "satır çok uzun (en çok " + std::to_string(max_line_) + " bayt)";
        buf_.clear();
        pos_ = 0;
        return Status::TooLong;
      }
      // With nothing left the stream is over; otherwise the remaining bytes form a last line that
      // had no newline.
      if (pos_ >= buf_.size()) return Status::End;
      line.assign(buf_, pos_, std::string::npos);
      pos_ = buf_.size();
      break;
    }
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (!valid_utf8(line)) {
    error = "girdi geçerli UTF-8 değil";
    return Status::Error;
  }
  return Status::Line;
}

std::expected<void, std::string> write_answer_line(const Json& answer) {
  static corvak::tools::LineWriter writer(stdout);
  // Cleared so that an errno left by an earlier call is not reported as the reason for this
  // write's failure.
  errno = 0;
  if (writer.write(answer)) return {};
  return std::unexpected(std::string(errno ? std::strerror(errno) : "yazılamadı"));
}

std::string json_fault_text(std::string_view line, const std::exception& e) {
  // The reader says "[json.exception.parse_error.101] parse error at line 1, column 5: <what>".
  std::string_view what = e.what();
  if (what.starts_with("[json.exception.")) {
    size_t close = what.find("] ");
    if (close != std::string_view::npos) what.remove_prefix(close + 2);
  }
  size_t at = what.find("at line ");
  size_t comma = what.find(", column ", at);
  size_t colon = what.find(": ", comma);
  if (at != std::string_view::npos && comma != std::string_view::npos &&
      colon != std::string_view::npos) {
    // The skips 8 and 9 are the lengths of "at line " and ", column ", so the sample text above
    // yields row 1 and column 5.
    std::string_view row = what.substr(at + 8, comma - at - 8);
    std::string_view col = what.substr(comma + 9, colon - comma - 9);
    return std::string(what.substr(colon + 2)) + " at line " + std::string(row) + " column " +
           std::string(col);
  }
  // Faults without a place (a number out of range, say) are placed at the line's end.
  return std::string(what) + " at line 1 column " + std::to_string(line.size());
}

std::string request_op(const Json& request) {
  if (!request.is_object()) return "";
  auto it = request.find("op");
  if (it == request.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

static std::string_view trim(std::string_view s) {
  constexpr std::string_view ws = " \t\r\n\f\v";
  size_t a = s.find_first_not_of(ws);
  if (a == std::string_view::npos) return {};
  size_t b = s.find_last_not_of(ws);
  return s.substr(a, b - a + 1);
}

std::optional<Json> answer_line(std::string_view raw, const Operation& operate, bool& quit) {
  quit = false;
  std::string_view line = trim(raw);
  if (line.empty()) return std::nullopt;
  Json request;
  try {
    request = Json::parse(line);
  } catch (const std::exception& e) {
    return error_answer(json_fault_text(line, e));
  }
  std::string op = request_op(request);
  if (op == "quit") {
    quit = true;
    return std::nullopt;
  }
  try {
    // An empty optional means the operation does not know this op; an operation's own failure
    // arrives as an answer or an exception.
    if (auto answer = operate(op, request)) return answer;
    return error_answer("bilinmeyen işlem: " + op);
  } catch (const std::exception& e) {
    // No fault of one request may end the helper.
    return error_answer(e.what());
  }
}

std::expected<void, std::string> serve_requests(LineReader& reader, const Operation& operate,
                                                const Reply& reply) {
  std::string line, error;
  for (;;) {
    switch (reader.next(line, error)) {
      case LineReader::Status::End:
        return {};
      case LineReader::Status::Error:
        return std::unexpected(error);
      case LineReader::Status::TooLong:
        if (auto written = reply(error_answer(error)); !written)
          return std::unexpected(written.error());
        // Inside the switch, continue goes on to the next turn of the for loop, while the break
        // below only leaves the switch.
        continue;
      case LineReader::Status::Line:
        break;
    }
    bool quit = false;
    std::optional<Json> answer = answer_line(line, operate, quit);
    if (quit) return {};
    if (!answer) continue;
    if (auto written = reply(*answer); !written) return std::unexpected(written.error());
  }
}

}  // namespace corvak::embedder
