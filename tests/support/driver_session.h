#pragma once
// corvak-driver kept running while a test talks to it: requests are written
// one at a time and the test waits for what it needs to see (an answer, an
// event) before it sends the next; the driver can be ended by closing its
// input or killed outright (header-only; needs CORVAK_BINARY_DIR).
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace corvak::testing {

class DriverSession {
 public:
  // home: a folder the caller keeps, so a later session sees this one's data.
  // extra_env: more NAME=value words for the driver's environment.
  // program: another copy of the driver to run (one inside a test install).
  // `name` tells apart the files of two sessions on one home at once.
  explicit DriverSession(const std::filesystem::path& home, std::string_view extra_env = {},
                         const std::filesystem::path& program = {},
                         const std::string& name = "session")
      : home_(home) {
    const std::string h = home.string();
    out_ = home / (name + "-out.jsonl");
    pid_file_ = home / (name + ".pid");
    std::filesystem::remove(out_);
    std::filesystem::remove(pid_file_);
    const std::string command =
        "echo $$ > '" + pid_file_.string() + "'; exec env " + std::string(extra_env) + " HOME='" +
        h + "' XDG_DATA_HOME='" + h + "/data' XDG_STATE_HOME='" + h + "/state' XDG_CONFIG_HOME='" +
        h + "/config' XDG_CACHE_HOME='" + h + "/cache' '" +
        (program.empty() ? std::string(CORVAK_BINARY_DIR) + "/bin/corvak-driver"
                         : program.string()) +
        "' > '" + out_.string() + "'";
    // Close-on-exec: a program the test starts meanwhile (a FUSE daemon
    // stays behind) must not hold the driver's input open past close().
    in_ = ::popen(command.c_str(), "we");
  }
  ~DriverSession() { close(); }
  DriverSession(const DriverSession&) = delete;
  DriverSession& operator=(const DriverSession&) = delete;

  bool started() const { return in_ != nullptr; }

  void send(const nlohmann::json& request) {
    if (in_ == nullptr) return;
    const std::string line = request.dump() + "\n";
    std::fwrite(line.data(), 1, line.size(), in_);
    std::fflush(in_);
  }

  // Every line the driver wrote so far. Only what was added since the last
  // look is read and parsed: a test polls while a long job sends thousands of
  // progress events, and parsing all of them on every poll starved the driver.
  std::vector<nlohmann::json> lines() const {
    std::size_t from = 0;
    return lines_after(from);
  }
  std::vector<nlohmann::json> events(std::string_view name) const {
    std::vector<nlohmann::json> found;
    for (const auto& line : lines())
      if (line.contains("event") && line["event"] == name) found.push_back(line["payload"]);
    return found;
  }

  // Limits are generous: a sanitizer build on a loaded two-core machine can
  // take half a minute just to start, and a passing test never waits them out.
  static constexpr std::chrono::milliseconds kPatience = std::chrono::minutes(3);

  // The first line that satisfies the test, waiting at most `limit`.
  std::optional<nlohmann::json> wait_for(const std::function<bool(const nlohmann::json&)>& test,
                                         std::chrono::milliseconds limit = kPatience) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    // Lines already looked at stay as they were: only the new ones are tested.
    for (std::size_t looked = 0;;) {
      for (auto& line : lines_after(looked))
        if (test(line)) return std::move(line);
      if (std::chrono::steady_clock::now() >= until) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  // The answer line of the request, null when none came in time.
  nlohmann::json answer(int id, std::chrono::milliseconds limit = kPatience) const {
    auto line = wait_for(
        [id](const nlohmann::json& l) { return l.contains("id") && l["id"] == id; }, limit);
    return line ? *line : nlohmann::json();
  }
  // The answer of a request sent now.
  nlohmann::json call(int id, const std::string& cmd,
                      const nlohmann::json& args = nlohmann::json::object()) {
    send({{"id", id}, {"cmd", cmd}, {"args", args}});
    return answer(id);
  }
  // The answer of importing one folder: import runs the whole analysis, so
  // it gets the patience of a long job.
  nlohmann::json import_folder(int id, const std::filesystem::path& folder,
                               std::chrono::milliseconds limit = std::chrono::minutes(10)) {
    send({{"id", id},
          {"cmd", "import_batch"},
          {"args",
           {{"kokler", nlohmann::json::array({nlohmann::json{{"path", folder.string()}}})}}}});
    return answer(id, limit);
  }

  // Ends the input; the driver answers what is pending and exits. The status.
  int close() {
    if (in_ == nullptr) return status_;
    const int raw = ::pclose(in_);
    in_ = nullptr;
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return status_;
  }

  // Kills the driver the way a crash or a forced quit would.
  void kill_now() {
    const std::string pid = read_file(pid_file_);
    if (!pid.empty()) ::kill(static_cast<pid_t>(std::stol(pid)), SIGKILL);
    close();
  }

  std::string log() const { return read_file(home_ / "state" / "Corvak" / "corvak.log"); }

 private:
  // The lines from index `from` on; `from` moves past them.
  std::vector<nlohmann::json> lines_after(std::size_t& from) const {
    std::lock_guard lock(seen_mutex_);
    read_new_lines();
    std::vector<nlohmann::json> found;
    if (from < seen_.size())
      found.assign(seen_.begin() + static_cast<std::ptrdiff_t>(from), seen_.end());
    from = seen_.size();
    return found;
  }
  // Appends the complete lines written since the last call; a line still
  // being written waits for its newline. Called with seen_mutex_ held.
  void read_new_lines() const {
    std::ifstream out(out_, std::ios::binary);
    if (!out) return;
    struct ::stat st {};
    const ino_t inode = ::stat(out_.c_str(), &st) == 0 ? st.st_ino : 0;
    out.seekg(0, std::ios::end);
    const std::streamoff size = out.tellg();
    if (size < read_to_ || inode != inode_) {  // the file was made anew: read it from the start
      read_to_ = 0;
      seen_.clear();
      inode_ = inode;
    }
    if (size <= read_to_) return;
    std::string added(static_cast<std::size_t>(size - read_to_), '\0');
    out.seekg(read_to_);
    out.read(added.data(), static_cast<std::streamsize>(added.size()));
    added.resize(static_cast<std::size_t>(out.gcount()));
    const auto last_newline = added.rfind('\n');
    if (last_newline == std::string::npos) return;
    read_to_ += static_cast<std::streamoff>(last_newline + 1);
    std::istringstream text(added.substr(0, last_newline + 1));
    for (std::string line; std::getline(text, line);) {
      auto parsed = nlohmann::json::parse(line, nullptr, false);
      if (!parsed.is_discarded()) seen_.push_back(std::move(parsed));
    }
  }

  std::filesystem::path home_, out_, pid_file_;
  FILE* in_ = nullptr;
  int status_ = -1;
  mutable std::mutex seen_mutex_;
  mutable std::vector<nlohmann::json> seen_;
  mutable std::streamoff read_to_ = 0;
  mutable ino_t inode_ = 0;
};

}  // namespace corvak::testing
