#pragma once
// What the tests of a volume that stops answering look at besides the driver's
// answers: whether a driver's process has ended, the catalogue's integrity,
// where a process's threads wait, a job's row, a whole copy, and a job the
// user's stop ended for good (header-only).
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "mhl/mhl.h"
#include "support/driver_session.h"
#include "support/offload_tree.h"
#include "support/temp_dir.h"

namespace corvak::testing {

// A duration in whole milliseconds, for the messages of timed checks.
inline long long ms_of(std::chrono::steady_clock::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// Looks every 20 ms until `holds` says so or `limit` has passed; whether it did.
inline bool holds_within(std::chrono::milliseconds limit, const std::function<bool()>& holds) {
  for (const auto until = std::chrono::steady_clock::now() + limit;;
       std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
    if (holds()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
  }
}

// The id of the last job of kind `tur` in the machine states the driver sent.
inline std::optional<nlohmann::json> job_row_id(const DriverSession& driver, std::string_view tur) {
  std::optional<nlohmann::json> id;
  for (const auto& state : driver.events("makine-durumu"))
    for (const auto& job : state.value("isler", nlohmann::json::array()))
      if (job.value("tur", "") == tur) id = job["id"];
  return id;
}

// The process has ended: its main thread is a zombie (the exit was called; a
// thread a stopped FUSE daemon holds may linger until the daemon answers).
inline bool process_ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const auto close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() || line[close + 2] == 'Z';
}

// The process is gone, or a zombie none of whose threads waits any more.
inline bool process_gone(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  if (!std::filesystem::exists(proc)) return true;
  std::ifstream status(proc + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("Threads:")) return std::stoi(line.substr(8)) <= 1 && process_ended(pid);
  return false;
}

// One line per thread of the process: its name and where it waits.
inline std::string thread_waits(pid_t pid) {
  std::string threads;
  std::error_code ec;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec))
    threads += read_file(task.path() / "comm") + " " + read_file(task.path() / "wchan") + "\n";
  return threads;
}

inline std::string integrity_of(const std::filesystem::path& db) {
  sqlite3* handle = nullptr;
  std::string answer = "cannot open";
  if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(handle, "PRAGMA integrity_check", -1, &statement, nullptr) ==
            SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
      answer = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    sqlite3_finalize(statement);
  }
  sqlite3_close(handle);
  return answer;
}

// Every file of `tree` once at the copy `sub`, byte for byte, and in exactly
// one hash-list generation; `generations` of them, when given.
inline void expect_whole_copy(const std::filesystem::path& tree, const std::filesystem::path& sub,
                              std::size_t files,
                              std::optional<std::size_t> generations = std::nullopt) {
  const auto copies = final_files(sub);
  EXPECT_EQ(copies.size(), files);
  std::error_code ec;
  for (std::filesystem::recursive_directory_iterator it(tree, ec), end; !ec && it != end;
       it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    const std::string rel = it->path().lexically_relative(tree).generic_string();
    ASSERT_TRUE(copies.contains(rel)) << rel;
    EXPECT_EQ(read_file(copies.at(rel)), read_file(it->path())) << rel;
  }
  const auto written = manifests(sub);
  if (generations) {
    ASSERT_EQ(written.size(), *generations);
  } else {
    ASSERT_FALSE(written.empty());
  }
  std::size_t listed = 0;
  for (const auto& m : written) listed += count_of(read_file(m), "<hash>");
  EXPECT_EQ(listed, files);
  EXPECT_EQ(mhl::read_mhl_hashes(sub / "ascmhl").size(), files);
}

// The bytes of every file under `folder`, temporary copies included: what a
// copy still running would make grow.
inline std::uintmax_t bytes_under(const std::filesystem::path& folder) {
  std::uintmax_t total = 0;
  std::error_code ec;
  for (std::filesystem::recursive_directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec))
    if (it->is_regular_file(ec)) total += it->file_size(ec);
  return total;
}

// A job the user stopped before any volume was found silent (its answer's
// `result`): stopped, naming no volume, not listed half-done; once
// `answer_again` lets the volumes answer, no file takes its final name under
// `folder` for `quiet`, nothing grows there but by `in_kernel` (a write that
// was already inside the kernel of a hung target when it stopped answering),
// and the job does not go on by itself.
inline void expect_stopped_for_good(DriverSession& driver, const nlohmann::json& result,
                                    std::string_view stopped_key, int list_id,
                                    const std::filesystem::path& folder,
                                    const std::function<void()>& answer_again,
                                    std::uintmax_t in_kernel = 0,
                                    std::chrono::milliseconds quiet = std::chrono::seconds(20)) {
  const auto named = [&](const char* key) {
    return result.contains(key) && !result[key].is_null();
  };
  EXPECT_EQ(result.value(stopped_key, false), true) << result.dump();
  EXPECT_FALSE(named("kopan_birim")) << result.dump();
  EXPECT_NE(result.value("yanit_vermiyor", false), true) << result.dump();
  const nlohmann::json waiting = driver.call(list_id, "yarim_aktarimlar");
  EXPECT_EQ(waiting.value("ok", nlohmann::json()), nlohmann::json::array()) << waiting.dump();
  const auto files = final_files(folder);
  const std::uintmax_t bytes = bytes_under(folder);
  const std::size_t resumed = driver.events("aktarim-surdu-bitti").size();
  answer_again();
  std::this_thread::sleep_for(quiet);
  EXPECT_EQ(final_files(folder), files);
  EXPECT_LE(bytes_under(folder), bytes + in_kernel);
  EXPECT_EQ(driver.events("aktarim-surdu-bitti").size(), resumed) << driver.log();
}

}  // namespace corvak::testing
