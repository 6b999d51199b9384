#pragma once
// The start-up's phase timer: each mark closes a phase, phases of a
// millisecond or more are listed, and the final line gives the total.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace corvak::lib {

class PhaseTimer {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit PhaseTimer(Clock clock = [] { return std::chrono::steady_clock::now(); });

  // Ends the phase that began at the previous mark.
  void mark(std::string_view phase);
  // "açılış {}ms — {}" with the total and the listed phases, or "hepsi 1ms altı".
  std::string final_line() const;
  const std::vector<std::string>& phases() const { return phases_; }

 private:
  Clock clock_;
  std::chrono::steady_clock::time_point t0_, last_;
  std::vector<std::string> phases_;
};

}  // namespace corvak::lib
