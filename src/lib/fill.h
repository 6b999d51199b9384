#pragma once
// The shell's old name for fill_in, kept for code still reaching it from here.
#include "runtime/fill.h"

namespace corvak::lib {
using corvak::fill_in;
}  // namespace corvak::lib
