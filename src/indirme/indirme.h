#pragma once
// The download manager: fetches a large file through curl into a partial file
// beside its target, keeps a state record so an interrupted download resumes
// with a byte range, and moves the file into place only after its size, a
// web-page test and (for a known model source) its SHA-256 check passed.
// Blocking; one download per identifier at a time.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <sys/types.h>

namespace corvak::indirme {

enum class Status { Done, Paused, AlreadyRunning };
// A status, or a structured error text ("corvak:error:" with the key).
using Outcome = std::variant<Status, std::string>;
using ProgressFn = std::function<void(std::uint64_t done, std::uint64_t total)>;

Outcome download_model_file(std::string_view id, std::string_view label, std::string_view url,
                            const std::filesystem::path& target, const ProgressFn& progress = {});

// Pauses the download with this identifier, or every one with this prefix.
void request_download_pause(std::string_view id_or_prefix);
bool pause_requested(std::string_view id);
void remove_download_leftovers(const std::filesystem::path& target);
// The running curl children, for the exit sequence (SIGTERM each).
std::vector<pid_t> running_download_pids();

// Tests only: where curl is (a test may point at a stub).
void set_curl_program_for_tests(std::string path);

}  // namespace corvak::indirme
