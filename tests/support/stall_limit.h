#pragma once
// A stall limit shortened for one test and put back however the test ends
// (header-only).
#include <chrono>

#include "platform/volume_answers.h"

namespace corvak::testing {

class ShortStallLimit {
 public:
  explicit ShortStallLimit(std::chrono::milliseconds limit) : before_(reader_stall_limit()) {
    set_reader_stall_limit(limit);
  }
  ~ShortStallLimit() { restore(); }
  ShortStallLimit(const ShortStallLimit&) = delete;
  ShortStallLimit& operator=(const ShortStallLimit&) = delete;
  // Puts the limit back now (before the test's own checks of what follows).
  void restore() { set_reader_stall_limit(before_); }

 private:
  std::chrono::milliseconds before_;
};

}  // namespace corvak::testing
