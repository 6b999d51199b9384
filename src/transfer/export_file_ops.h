#pragma once
// The per-file operations the transfer engine lends to the export's job
// body; the export decides which to use for each file it delivers.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "db/sqlite.h"
#include "runtime/guarded.h"
#include "transfer/dual_copy.h"
#include "transfer/verified_copy.h"

namespace corvak::transfer {

struct ExportFileOps {
  // Single-target verified copy; commit stages reported under the file's label.
  std::function<CopyResult(const fs::path& source, const fs::path& final,
                           const ProgressFn& progress)>
      verified_copy;
  // While a file is copied: its name, "kopya", bytes done of its size.
  std::function<void(const std::string& name, std::uint64_t bytes, std::uint64_t size)>
      copy_progress;
  std::function<std::optional<DualCopyResults>(const fs::path& source, const fs::path& primary,
                                               const fs::path& backup, const ProgressFn& progress)>
      dual_copy;
  std::function<std::expected<void, std::string>(const fs::path& source, const fs::path& target)>
      clone;
  // File i of n: the export's progress record and the machine job's share
  // (the i-th planned position, or the total past the list's end).
  std::function<void(std::uint64_t i, std::uint64_t n, const std::string& name,
                     const std::vector<std::uint64_t>& positions, std::uint64_t total)>
      file_progress;
  std::function<std::string(const fs::path& path, const fs::path& root)> relative_path;
  std::function<std::expected<void, std::string>(std::int64_t id, const std::string& new_path,
                                                 const std::string& new_file_name)>
      update_catalogue_path;
  std::function<bool(const std::optional<fs::path>& volume_root)> target_volume_gone;
  // The volume's display name when its free space is known and below max(n, 1).
  std::function<std::optional<std::string>(const fs::path& path, std::uint64_t bytes)>
      target_space_short;
  // The display name of the first root no longer mounted.
  std::function<std::optional<std::string>(const std::vector<fs::path>& roots)> source_volume_gone;
};

// Where the export's per-file progress goes: the job table's progress and
// share. The analysis machine installs it; until then progress goes nowhere.
using ExportProgressSink =
    std::function<void(std::uint64_t done, std::uint64_t total, const std::string& name,
                       std::uint64_t position, std::uint64_t position_total)>;

ExportFileOps export_file_ops(Guarded<db::Connection>& catalogue, ExportProgressSink progress = {});

std::string relative_path_text(const fs::path& path, const fs::path& root);

}  // namespace corvak::transfer
