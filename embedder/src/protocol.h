#pragma once
// The line protocol every mode of corvak-embedder speaks: one JSON request per
// line on stdin, one compact JSON answer per line on stdout, in order.
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvak::embedder {

using Json = nlohmann::json;  // std::map keys: members come out in byte order

Json error_answer(std::string_view text);

// A 32-bit float as an answer number: widened, integral values without a
// fraction (0 rather than 0.0), and null when not finite.
Json float_json(float value);
Json float_array(const std::vector<float>& values);
inline Json ready_answer() { return Json{{"ok", true}, {"ready", true}}; }

// Lines from a file descriptor. A line ends at "\n" (a "\r" before it is
// dropped); a last line without one still counts. A line that is not UTF-8 is
// a read failure. A line longer than the limit is skipped to its end and
// reported as TooLong, so the client still gets one answer for it.
class LineReader {
 public:
  static constexpr size_t kDefaultMaxLine = 64u << 20;
  explicit LineReader(int fd, size_t max_line = kDefaultMaxLine) : fd_(fd), max_line_(max_line) {}
  enum class Status { Line, End, Error, TooLong };
  Status next(std::string& line, std::string& error);

 private:
  bool fill();
  int fd_;
  size_t max_line_;
  std::string buf_;
  size_t pos_ = 0;
  bool eof_ = false;
  int read_errno_ = 0;
};

bool valid_utf8(std::string_view s);

// Writes one answer line and flushes; the error is the system's message.
std::expected<void, std::string> write_answer_line(const Json& answer);

// The text of a JSON reader's fault: its description, then " at line L column C".
std::string json_fault_text(std::string_view line, const std::exception& e);

// The request's op: its "op" member when that is a string, else "".
std::string request_op(const Json& request);

// Runs one mode's operations over the reader until end of input or "quit".
// `operate` answers a known op (or nullopt for an unknown one); `reply` writes a
// line and may fail, which ends the loop with its text. A read failure also
// ends it with the failure's text.
using Operation = std::function<std::optional<Json>(const std::string& op, const Json& request)>;
using Reply = std::function<std::expected<void, std::string>(const Json& answer)>;
std::expected<void, std::string> serve_requests(LineReader& reader, const Operation& operate,
                                                const Reply& reply);

// The answer of one non-blank line (nullopt: blank line or "quit", with
// `quit` set for the latter). Split out so the fuzz target reaches it directly.
std::optional<Json> answer_line(std::string_view line, const Operation& operate, bool& quit);

}  // namespace corvak::embedder
