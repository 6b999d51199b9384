#pragma once
// The temporary folders a test program made, so the program can take them
// away when it ends: the test mains end with _Exit, which runs no destructor,
// and a folder held by a static or made by scratch_dir has no owner that
// would remove it. A run with a failed test keeps them, to be looked into.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corvak::testing {

namespace folders_detail {

struct Registry {
  std::mutex mutex;
  // Each folder with the process that made it: a forked child that happens
  // to end through the same path must not take its parent's folders.
  std::vector<std::pair<std::filesystem::path, pid_t>> folders;
};

// Never destroyed: detached threads may still make folders while the
// program ends.
inline Registry& registry() {
  static auto* r = new Registry;
  return *r;
}

// A mount point as /proc/self/mountinfo writes it: space, tab, newline and
// backslash come as three octal digits after a backslash.
inline std::string unescape_mount_point(const std::string& field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string digits = field.substr(i + 1, 3);
      if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '7'; })) {
        out.push_back(static_cast<char>(std::stoi(digits, nullptr, 8)));
        i += 3;
        continue;
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

// The first mount point at `folder` or below it, if any.
inline std::optional<std::filesystem::path> mount_below(const std::filesystem::path& folder) {
  std::error_code ec;
  const std::filesystem::path base = std::filesystem::weakly_canonical(folder, ec);
  const std::string root = (ec ? folder : base).lexically_normal().string();
  std::ifstream in("/proc/self/mountinfo");
  for (std::string line; std::getline(in, line);) {
    // Fields: id, parent id, major:minor, root, mount point, ...
    std::size_t at = 0;
    for (int skip = 0; skip < 4 && at != std::string::npos; ++skip) {
      at = line.find(' ', at);
      if (at != std::string::npos) ++at;
    }
    if (at == std::string::npos) continue;
    const std::string point = unescape_mount_point(line.substr(at, line.find(' ', at) - at));
    if (point == root || (point.size() > root.size() && point.compare(0, root.size(), root) == 0 &&
                          point[root.size()] == '/'))
      return std::filesystem::path(point);
  }
  return std::nullopt;
}

}  // namespace folders_detail

// Notes a folder this process made for a test.
inline void note_test_folder(const std::filesystem::path& folder) {
  if (folder.empty()) return;
  auto& r = folders_detail::registry();
  std::lock_guard lock(r.mutex);
  r.folders.emplace_back(folder, ::getpid());
}

// Forgets a folder its owner removed itself.
inline void forget_test_folder(const std::filesystem::path& folder) {
  auto& r = folders_detail::registry();
  std::lock_guard lock(r.mutex);
  std::erase_if(r.folders, [&](const auto& f) { return f.first == folder; });
}

// When every test passed, removes the folders, except one with something
// still mounted below it (a test that did not unmount), which is named and
// left; after a failure every folder is left and named, so the failure can be
// looked into.
inline void remove_left_folders(const std::vector<std::filesystem::path>& folders,
                                bool all_passed) {
  bool named_any = false;
  for (const auto& folder : folders) {
    std::error_code ec;
    if (!std::filesystem::exists(folder, ec)) continue;
    if (!all_passed) {
      if (!named_any) std::fprintf(stderr, "A test failed: its temporary folders are kept:\n");
      named_any = true;
      std::fprintf(stderr, "  %s\n", folder.c_str());
      continue;
    }
    if (const auto point = folders_detail::mount_below(folder)) {
      std::fprintf(stderr, "Temporary folder %s kept: %s is still mounted\n", folder.c_str(),
                   point->c_str());
      continue;
    }
    std::filesystem::remove_all(folder, ec);
    if (ec)
      std::fprintf(stderr, "Temporary folder %s not removed: %s\n", folder.c_str(),
                   ec.message().c_str());
  }
}

// At the end of a test program: the folders this process made and did not
// remove, as remove_left_folders says.
inline void end_test_folders(bool all_passed) {
  auto& r = folders_detail::registry();
  std::vector<std::filesystem::path> mine;
  {
    std::lock_guard lock(r.mutex);
    for (const auto& [folder, pid] : r.folders)
      if (pid == ::getpid() && std::find(mine.begin(), mine.end(), folder) == mine.end())
        mine.push_back(folder);
    r.folders.clear();
  }
  remove_left_folders(mine, all_passed);
}

}  // namespace corvak::testing
