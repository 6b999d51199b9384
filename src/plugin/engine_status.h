#pragma once
// The status records of the two built-in plugins backed by an engine
// (speech and visual): whether the helper program and the model are there,
// what is missing, and how many clips already carry their evidence.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace corvak::app {
struct AppState;
}

namespace corvak::plugin {

struct BuiltinEngine {
  std::string id;
  std::string name;
  std::string purpose;
  std::vector<std::string> enables;
  std::optional<std::string> hint;
  std::uint64_t produced = 0;
  bool engine = false;
  bool model = false;
  bool ready = false;
};

// Always two records, speech then visual; takes the catalogue lock itself.
std::expected<std::vector<BuiltinEngine>, std::string> builtin_engines(app::AppState& state);

}  // namespace corvak::plugin
