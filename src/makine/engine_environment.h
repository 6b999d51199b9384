#pragma once
// What an engine child (the image engine, the text engine) is started with:
// the corvak-embedder to run and whether battery or heat asks for a gentler
// start. Each engine keeps one slot; tests replace its members.
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace corvak::makine {

struct EngineEnvironment {
  std::function<std::optional<std::string>()> program;  // corvak-embedder
  std::function<bool()> power_pressure;                 // battery or heat
};

class EngineEnvironmentSlot {
 public:
  void set(EngineEnvironment environment);
  // The environment set, with the real program lookup and power reading in
  // place of any member left empty.
  EngineEnvironment current() const;

 private:
  mutable std::mutex mutex_;
  EngineEnvironment environment_;
};

}  // namespace corvak::makine
