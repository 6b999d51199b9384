#pragma once
// What the hash-list check and repair take from the transfer engine, which
// sits above the hash lists (it writes a manifest after every copy): the
// transfer channel's pause, the application's exit, the running-item display
// and the verified copy. The engine installs its side at start-up; until then
// nothing pauses or closes, nothing is reported and a repair copies nothing.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "runtime/error.h"

namespace corvak::mhl {

enum class CopyStage { Copy, Disk, Verify };

// Digest of a verified copy: absent when the system copy of one volume made it.
// Cancelled when the cancel test stopped the copy.
using VerifiedCopyResult = runtime::Expected<std::optional<std::uint64_t>>;

struct TransferSide {
  std::function<bool()> paused;
  std::function<bool()> app_closing;
  std::function<void(const std::string& name, CopyStage stage, std::uint64_t done,
                     std::uint64_t total)>
      report_stage;
  // Copies source to final and proves it equal before the name is taken;
  // stage 0 is the flush, 1 the read-back. A cancelled copy fails Cancelled.
  std::function<VerifiedCopyResult(
      const std::filesystem::path& source, const std::filesystem::path& final,
      const std::function<void(std::uint64_t bytes)>& progress,
      const std::function<void(int stage, std::uint64_t bytes)>& report,
      const std::function<bool()>& cancel)>
      copy_verified;
  // XXH64 of a file read afresh, not from the cache.
  std::function<std::optional<std::uint64_t>(const std::filesystem::path&)> hash_file;
};

void set_transfer_side(TransferSide side);

bool transfer_paused();
bool app_closing();
void report_copy_stage(const std::string& name, CopyStage stage, std::uint64_t done,
                       std::uint64_t total);
VerifiedCopyResult copy_verified(const std::filesystem::path& source,
                                 const std::filesystem::path& final,
                                 const std::function<void(std::uint64_t bytes)>& progress,
                                 const std::function<void(int stage, std::uint64_t bytes)>& report,
                                 const std::function<bool()>& cancel);
std::optional<std::uint64_t> hash_file_afresh(const std::filesystem::path& path);

}  // namespace corvak::mhl
