#pragma once
// Runs a child program for a benchmark and reports its wall time and peak
// resident memory (from wait4's rusage, so only that child is counted).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace corvak::bench {

struct ChildCost {
  double seconds = 0;
  long peak_kib = 0;
  int status = -1;
};

// Media the benchmarks make once per build tree.
inline std::filesystem::path work_dir() {
  std::filesystem::path dir = std::filesystem::path(CORVAK_BINARY_DIR) / "bench-media";
  std::filesystem::create_directories(dir);
  return dir;
}

inline ChildCost run_child(const std::vector<std::string>& argv,
                           const std::string& stdin_file = "/dev/null") {
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int in = open(stdin_file.c_str(), O_RDONLY);
    int null = open("/dev/null", O_WRONLY);
    dup2(in, 0);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  ChildCost c;
  c.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  c.peak_kib = usage.ru_maxrss;
  c.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return c;
}

}  // namespace corvak::bench
