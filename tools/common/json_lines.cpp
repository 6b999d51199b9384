/*
 * Carries the line protocol in both directions: values are dumped to compact text and written
 * under a lock, and input is split into lines and parsed. Parse errors and write failures come
 * back as results, so the caller decides whether to go on.
 */
#include "corvak_tool/json_lines.h"

#include <iostream>

namespace corvak::tools {

std::string dump_compact(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool LineWriter::write(const nlohmann::json& value) { return write_raw(dump_compact(value)); }

bool LineWriter::write(const nlohmann::ordered_json& value) {
  // ordered_json is a type of its own that keeps the insertion order of keys, so it is dumped
  // directly instead of through dump_compact.
  return write_raw(value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

// The lock covers text, newline and flush together. The line must hold no newline itself, or the
// peer would see two lines.
bool LineWriter::write_raw(const std::string& line) {
  std::lock_guard lock(mutex_);
  if (std::fwrite(line.data(), 1, line.size(), out_) != line.size()) return false;
  if (std::fputc('\n', out_) == EOF) return false;
  return std::fflush(out_) == 0;
}

ParsedLine parse_line(const std::string& line) {
  ParsedLine parsed;
  if (line.find_first_not_of(" \t\r") == std::string::npos) return parsed;
  try {
    parsed.value = nlohmann::json::parse(line);
  } catch (const nlohmann::json::exception& e) {
    parsed.error = e.what();
  }
  return parsed;
}

void for_each_line(std::istream& in, const std::function<bool(const std::string&)>& handle) {
  std::string line;
  while (std::getline(in, line)) {
    // getline removes only the "\n", so the "\r" of a CRLF ending is dropped here.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    if (!handle(line)) break;
  }
}

void diag(const char* program, const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", program, message.c_str());
  std::fflush(stderr);
}

}  // namespace corvak::tools
