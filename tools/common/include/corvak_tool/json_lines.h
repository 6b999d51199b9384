#pragma once
// One JSON object per line on stdout, flushed per line; diagnostics on stderr.
// Every helper program speaks this way with the application.
#include <cstdio>
#include <functional>
#include <istream>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace corvak::tools {

// Serialises whole lines so reader threads and the main loop never interleave.
class LineWriter {
 public:
  explicit LineWriter(std::FILE* out = stdout) : out_(out) {}
  // Writes compact JSON plus "\n" and flushes. Returns false when the peer is gone.
  bool write(const nlohmann::json& value);
  bool write(const nlohmann::ordered_json& value);
  bool write_raw(const std::string& line);

 private:
  std::FILE* out_;
  std::mutex mutex_;
};

// Parses one input line. Blank lines give nullopt with an empty error.
struct ParsedLine {
  std::optional<nlohmann::json> value;
  std::string error;  // set when the line is not JSON
};
ParsedLine parse_line(const std::string& line);

// Reads lines until end of input, calling handle for each non-blank one.
// handle returns false to stop early (a "quit" request).
void for_each_line(std::istream& in, const std::function<bool(const std::string&)>& handle);

// A line on stderr, prefixed with the program name.
void diag(const char* program, const std::string& message);

// The JSON dump used everywhere: invalid UTF-8 is replaced rather than thrown on.
std::string dump_compact(const nlohmann::json& value);

}  // namespace corvak::tools
