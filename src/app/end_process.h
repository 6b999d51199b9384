#pragma once
// Ends the process without running static destructors. The monitor, the
// workers and the resume thread are detached and may still be reading
// statics, which a normal return from main would free under them.
#include <cstdio>
#include <cstdlib>
#include <iostream>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace corvak::lib {

[[noreturn]] inline void end_process(int code) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
#if defined(__SANITIZE_ADDRESS__)
  // _Exit skips the sanitizer's own exit-time leak check; run it here instead.
  __lsan_do_leak_check();
#endif
  std::_Exit(code);
}

}  // namespace corvak::lib
