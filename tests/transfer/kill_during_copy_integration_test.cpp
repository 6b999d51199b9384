// A copying process killed at random points leaves no final-named file that
// differs from its source, and nothing the next sweep does not clear.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

#include "support/mounts.h"
#include "support/temp_dir.h"
#include "transfer/verified_copy.h"

namespace corvak::transfer {
namespace {
using testing::read_file;
using testing::write_file;

// Each round forks a child that copies all files, kills it after a random delay, and inspects what
// it left on the target.
TEST(KillDuringCopy, FinalNamesAreAlwaysVerifiedCopies) {
  testing::TmpfsMount target("256m");
  if (!target.mounted()) GTEST_SKIP() << "mounting a tmpfs target needs root";
  testing::TempDir card;
  std::vector<std::string> names;
  for (int i = 0; i < 6; ++i) {
    const std::string name = "C000" + std::to_string(i) + ".MP4";
    // Sizes run from 700'000 to 4'200'000 bytes, and the pattern is shifted by i, so neither a cut
    // file nor another card file's bytes can pass for the right copy.
    std::string bytes((i + 1) * 700000, '\0');
    for (size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<char>(k * 31 + i);
    write_file(card / name, bytes);
    names.push_back(name);
  }

  // The fixed seed repeats the same delays on each run, from 0 to 39'999 microseconds, though
  // where a kill lands still depends on the machine.
  std::mt19937 rng(20261216);
  for (int round = 0; round < 50; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (const auto& name : names) {
        (void)copy_file_verified(card / name, target / name, nullptr, nullptr,
                                 [] { return false; });
      }
      ::_exit(0);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 40000));
    ::kill(child, SIGKILL);
    // Waiting for the child to be gone ensures that nothing writes to the target during the
    // checks.
    int status = 0;
    ::waitpid(child, &status, 0);

    for (const auto& name : names) {
      // A missing file is a fair result of a kill; a final name with other content is not.
      if (fs::exists(target / name)) {
        ASSERT_EQ(read_file(target / name), read_file(card / name))
            << "round " << round << " " << name;
      }
      sweep_stale_temps_for_name(target / name);
    }
    for (const auto& e : fs::directory_iterator(target.path())) {
      EXPECT_FALSE(e.path().filename().string().ends_with(".corvak-gecici"))
          << "round " << round << ": " << e.path();
    }
    // The next round has to copy again instead of meeting finished files.
    for (const auto& name : names) fs::remove(target / name);
  }
}

}  // namespace
}  // namespace corvak::transfer
