#pragma once
// An answer as the driver wrote it, members in their written order (the
// parsed lines of driver_run.h sort them). Reads `home`/out.jsonl, where
// DriverHome::run and run_driver leave the driver's output.
#include <filesystem>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "support/temp_dir.h"

namespace corvak::testing {

// The "ok" value of the answer with this id in the driver's output file,
// null when there is none.
inline nlohmann::ordered_json ordered_answer_in(const std::filesystem::path& output, int id) {
  std::istringstream out(read_file(output));
  for (std::string line; std::getline(out, line);) {
    auto parsed = nlohmann::ordered_json::parse(line, nullptr, false);
    if (parsed.is_object() && parsed.contains("id") && parsed["id"] == id && parsed.contains("ok"))
      return parsed["ok"];
  }
  return nullptr;
}

inline nlohmann::ordered_json ordered_answer(const std::filesystem::path& home, int id) {
  return ordered_answer_in(home / "out.jsonl", id);
}

// The same for a DriverSession, which writes session-out.jsonl.
inline nlohmann::ordered_json ordered_session_answer(const std::filesystem::path& home, int id) {
  return ordered_answer_in(home / "session-out.jsonl", id);
}

}  // namespace corvak::testing
