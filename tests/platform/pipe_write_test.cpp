// A reader that goes away in the middle of a large write: the write that
// was cut short still raises SIGPIPE in the kernel, and it must never reach
// the process (its default action ends it).
#include "platform/pipe_write.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

namespace corvak {
namespace {

TEST(PipeWrite, AReaderLeavingDuringAWriteGivesBrokenPipeNotASignal) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // Takes a little, then leaves while the writer waits on a full pipe.
  std::thread reader([read_end = fds[0]] {
    char buffer[100];
    (void)::read(read_end, buffer, sizeof buffer);
    ::close(read_end);
  });
  const std::string bytes(1 << 20, 'x');
  std::string_view rest = bytes;
  int error = 0;
  while (!rest.empty()) {
    auto taken = write_some_to_pipe(fds[1], rest);
    if (!taken) {
      error = taken.error();
      break;
    }
    rest.remove_prefix(*taken);
  }
  reader.join();
  ::close(fds[1]);
  EXPECT_EQ(error, EPIPE);
  EXPECT_FALSE(rest.empty());
}

}  // namespace
}  // namespace corvak
