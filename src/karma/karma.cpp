/*
 * Formats a 64-bit value as hexadecimal text of fixed width.
 */
#include "karma/karma.h"

#include <cstdio>

namespace corvak {
inline namespace karma {

std::string hex16(std::uint64_t value) {
  // 16 digits plus the terminator snprintf writes.
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(value));
  return std::string(buf, 16);
}

}  // namespace karma
}  // namespace corvak
