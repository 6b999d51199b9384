#pragma once
// Helpers for the tests of the helper programs: run a program with input
// and collect its streams, and make test media with ffmpeg once per build.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace corvak::testing {

struct Run {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

inline std::string tool_path(const std::string& name) {
  return std::string(CORVAK_BINARY_DIR) + "/bin/" + name;
}

// Runs argv[0] with the arguments, feeding `input` on standard input.
inline Run run_program(const std::vector<std::string>& argv, const std::string& input = "",
                       const std::vector<std::string>& env = {}) {
  int in[2], out[2], err[2];
  if (pipe(in) || pipe(out) || pipe(err)) throw std::runtime_error("pipe");
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  signal(SIGPIPE, SIG_IGN);
  Run r;
  size_t written = 0;
  if (input.empty()) {
    close(in[1]);
    in[1] = -1;
  }
  fcntl(in[1], F_SETFL, O_NONBLOCK);
  bool out_open = true, err_open = true;
  while (out_open || err_open) {
    pollfd fds[3];
    int n = 0;
    if (out_open) fds[n++] = {out[0], POLLIN, 0};
    if (err_open) fds[n++] = {err[0], POLLIN, 0};
    if (in[1] >= 0) fds[n++] = {in[1], POLLOUT, 0};
    if (poll(fds, n, -1) < 0) break;
    for (int k = 0; k < n; ++k) {
      if (!fds[k].revents) continue;
      if (fds[k].fd == in[1]) {
        ssize_t w = write(in[1], input.data() + written, input.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        if (w < 0 || written == input.size()) {
          close(in[1]);
          in[1] = -1;
        }
        continue;
      }
      char buf[65536];
      ssize_t got = read(fds[k].fd, buf, sizeof buf);
      bool is_out = fds[k].fd == out[0];
      if (got <= 0) {
        (is_out ? out_open : err_open) = false;
      } else {
        (is_out ? r.out : r.err).append(buf, static_cast<size_t>(got));
      }
    }
  }
  if (in[1] >= 0) close(in[1]);
  close(out[0]);
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

// A folder shared by all tests of one build for media that is slow to make.
inline std::filesystem::path media_dir() {
  auto dir = std::filesystem::path(CORVAK_BINARY_DIR) / "test-media";
  std::filesystem::create_directories(dir);
  return dir;
}

// Makes `name` in the media folder with a shell command in which OUT stands
// for the output file, unless it is already there. Parallel tests may race:
// each writes its own temporary file and the rename is atomic.
inline std::filesystem::path shell_media(const std::string& name, const std::string& command) {
  auto target = media_dir() / name;
  if (std::filesystem::exists(target)) return target;
  std::random_device rd;
  auto temp = media_dir() / ("tmp-" + std::to_string(rd()) + "-" + name);
  std::string cmd = command;
  for (size_t at; (at = cmd.find("OUT")) != std::string::npos;)
    cmd.replace(at, 3, "'" + temp.string() + "'");
  if (std::system(("set -e; " + cmd).c_str()) != 0)
    throw std::runtime_error("media command failed: " + cmd);
  std::filesystem::rename(temp, target);
  return target;
}

// Makes `name` in the media folder with the ffmpeg arguments (output last)
// unless it is already there.
inline std::filesystem::path ffmpeg_media(const std::string& name, const std::string& args) {
  return shell_media(name, "ffmpeg -nostdin -v error -y " + args + " OUT");
}

// A fresh empty folder for one test, removed when the program ends.
inline std::filesystem::path scratch_dir(const std::string& name) {
  auto dir = std::filesystem::temp_directory_path() /
             ("corvak-test-" + name + "-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  note_test_folder(dir);
  return dir;
}

inline void write_bytes(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

inline std::string read_bytes(const std::filesystem::path& p) { return read_file(p); }

inline std::string random_bytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

}  // namespace corvak::testing
