/*
 * Starts the tool as a child process and talks to it line by line through two pipes, one for its
 * input and one for its output. The constructor replaces the scenario variable in a copy of the
 * environment and spawns the binary. After that send() writes commands, while line() and event()
 * take answers from a shared buffer. A test normally ends with close_input() and wait(); if it
 * stops earlier, the destructor kills and reaps the child.
 */
#pragma once
// Runs the real corvak-telefon binary with pipes on its standard streams.
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

extern char** environ;

namespace corvak::tools::telefon::test {

class ToolProcess {
 public:
  // scenario: path for CORVAK_TELEFON_SIMULASYON
  explicit ToolProcess(const std::string& scenario) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // The child must not keep the write end of its own input, or it would never see end of input
    // after close_input().
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> env_text{"CORVAK_TELEFON_SIMULASYON=" + scenario};
    for (char** e = environ; *e; ++e) {
      // The inherited setting is left out, so the child sees one value for this variable; rfind at
      // position 0 is a prefix test.
      if (std::string(*e).rfind("CORVAK_TELEFON_SIMULASYON=", 0) != 0) env_text.emplace_back(*e);
    }
    std::vector<char*> env;
    // These pointers lead into env_text, which must not grow or change until the spawn is done.
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    // Must be set to the path of the binary; posix_spawn does not search PATH.
    std::string bin = std::getenv("CORVAK_TELEFON_BIN");
    char* argv[] = {bin.data(), nullptr};
    if (posix_spawn(&pid_, bin.c_str(), &actions, nullptr, argv, env.data()) != 0) std::abort();
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    // With the child's ends closed on this side, reading out_ reports the end once the tool has
    // exited.
    in_ = in[1];
    out_ = out[0];
    // A write to a tool that has already ended then fails with EPIPE instead of killing the test
    // program.
    std::signal(SIGPIPE, SIG_IGN);
  }
  ~ToolProcess() {
    if (in_ >= 0) ::close(in_);
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
  }

  void send(const std::string& line) { (void)!::write(in_, (line + "\n").data(), line.size() + 1); }
  void close_input() {
    ::close(in_);
    // Keeps the destructor from closing the descriptor again.
    in_ = -1;
  }

  // The next output line, or nullopt after `timeout_ms` without one or at end of output.
  std::optional<std::string> line(int timeout_ms = 5000) {
    for (;;) {
      // One read may bring several lines or part of one: from "a\nb" this returns "a" and keeps
      // "b" until its newline arrives.
      auto nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        auto text = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return text;
      }
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, timeout_ms) <= 0) return std::nullopt;
      char chunk[4096];
      auto n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, std::size_t(n));
    }
  }
  std::optional<nlohmann::json> event(int timeout_ms = 5000) {
    auto text = line(timeout_ms);
    if (!text) return std::nullopt;
    return nlohmann::json::parse(*text);
  }
  // Exit status once the process ends (waits).
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // The pid is reaped and may be reused, so the destructor must not signal it.
    exited_ = true;
    // Death by a signal is told apart from an exit: SIGKILL, 9, gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  bool exited_ = false;
  std::string buffer_;
};

}  // namespace corvak::tools::telefon::test
