#pragma once
// Root reads every folder whatever its mode, so a test that needs a folder
// it cannot list runs that part in a thread without the two capabilities that
// override file permissions. Capabilities belong to one thread on Linux (and
// to the threads it starts), so the rest of the test program keeps them.
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <functional>
#include <thread>

namespace corvak::testing {

// Runs `body` in such a thread and waits for it; false (and `body` not run)
// when the capabilities could not be dropped.
inline bool run_without_file_override(const std::function<void()>& body) {
  bool dropped = false;
  std::thread worker([&] {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capget, &header, data) != 0) return;
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
      data[cap / 32].effective &= ~(1u << (cap % 32));
    if (::syscall(SYS_capset, &header, data) != 0) return;
    dropped = true;
    body();
  });
  worker.join();
  return dropped;
}

}  // namespace corvak::testing
