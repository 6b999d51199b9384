/*
 * Runs the helper program in two ways: once through the shell with files for its three streams, or
 * as a live child process talking over two pipes. In the live form, the constructor spawns the
 * child, send and read_line exchange lines, and finish closes the input and collects the status.
 * pid_ above zero means a child that still has to be reaped; finish and the destructor both rely
 * on that.
 */
#include "run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "pictures.h"
#include "support/test_folders.h"

namespace corvak::embedder::testing {

static std::string quote(const std::string& s) {
  // A single quote cannot be escaped inside single quotes, so it closes the string, adds \' and
  // reopens it: it's becomes 'it'\''s'.
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string scratch_dir(const std::string& name) {
  auto dir = std::filesystem::temp_directory_path() /
             ("corvak_embedder_" + name + "_" + std::to_string(::getpid()));
  // Asking for the same name twice in one process empties the earlier folder, since the path
  // depends only on name and process id.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  corvak::testing::note_test_folder(dir);
  return dir.string();
}

std::string data_path(const std::string& relative) {
  return std::string(EMBEDDER_TEST_DATA) + "/" + relative;
}

Outcome run_embedder(const std::vector<std::string>& args, const std::string& input,
                     const std::string& binary) {
  std::string dir = scratch_dir("run");
  write_file(dir + "/in", input);
  std::string cmd = quote(binary);
  for (const auto& a : args) cmd += " " + quote(a);
  cmd += " < " + quote(dir + "/in") + " > " + quote(dir + "/out") + " 2> " + quote(dir + "/err");
  Outcome r;
  int rc = std::system(cmd.c_str());
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  std::ifstream out(dir + "/out");
  // A last line without a newline still counts, and empty output gives no entries.
  for (std::string line; std::getline(out, line);) r.lines.push_back(line);
  std::stringstream err;
  err << std::ifstream(dir + "/err").rdbuf();
  r.err = err.str();
  std::filesystem::remove_all(dir);
  return r;
}

LiveEmbedder::LiveEmbedder(const std::vector<std::string>& args, const std::string& binary) {
  // A helper that dies early must fail the test, not kill it on the next write.
  ::signal(SIGPIPE, SIG_IGN);
  int to_child[2], from_child[2];
  // O_CLOEXEC keeps the original pipe ends out of the child; the dup2 copies on 0 and 1 do survive
  // exec. If the child inherited the write end of its own input, closing in_ would not give it an
  // end of input.
  if (::pipe2(to_child, O_CLOEXEC) != 0) return;
  if (::pipe2(from_child, O_CLOEXEC) != 0) {
    ::close(to_child[0]);
    ::close(to_child[1]);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> argv_s{binary};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers refer to the strings in argv_s, so argv_s must be complete before this loop and
  // outlive the spawn.
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (::posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
  // The parent must drop the child's ends too: while it held from_child[1], read_line could not
  // see the end of output.
  posix_spawn_file_actions_destroy(&actions);
  ::close(to_child[0]);
  ::close(from_child[1]);
  in_ = to_child[1];
  out_ = from_child[0];
}

// After a successful finish pid_ is -1, so a process id already reaped, and perhaps reused, is not
// killed.
LiveEmbedder::~LiveEmbedder() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (in_ >= 0) ::close(in_);
  if (out_ >= 0) ::close(out_);
}

bool LiveEmbedder::send(const std::string& line) {
  if (pid_ <= 0 || in_ < 0) return false;
  std::string data = line + "\n";
  size_t done = 0;
  while (done < data.size()) {
    // A pipe may take only part of the data, so the loop continues from done. With SIGPIPE
    // ignored, a dead reader shows up as a failed write.
    ssize_t n = ::write(in_, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// One read can bring several lines or half of one; pending_ keeps the rest for the next call. The
// deadline is fixed at entry, so interrupted or partial reads do not extend it. An unfinished line
// at end of output stays in pending_ and is not returned.
std::optional<std::string> LiveEmbedder::read_line(std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (size_t nl = pending_.find('\n'); nl != std::string::npos) {
      std::string line = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      return line;
    }
    if (out_ < 0) return std::nullopt;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{out_, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char chunk[65536];
    ssize_t n = ::read(out_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;  // the helper closed its output
    pending_.append(chunk, static_cast<size_t>(n));
  }
}

int LiveEmbedder::finish() {
  if (in_ >= 0) {
    ::close(in_);
    in_ = -1;
  }
  // A repeated call returns the status saved by the first.
  if (pid_ <= 0) return status_;
  // End of input must end the helper: wait for its output to close (a timed-out
  // read gives up too), then for the process, and leave a lingering one to the
  // destructor's kill.
  while (read_line()) {
  }
  int rc = 0;
  pid_t got = 0;
  // 1200 tries 100 ms apart wait about 120 seconds.
  for (int i = 0; i < 1200 && got == 0; ++i) {
    got = ::waitpid(pid_, &rc, WNOHANG);
    if (got == 0) ::usleep(100000);
  }
  if (got == pid_) {
    status_ = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    pid_ = -1;
  }
  return status_;
}

}  // namespace corvak::embedder::testing
