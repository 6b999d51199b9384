/*
 * Builds the table of callables an export runs for each file, binding them to the copy functions,
 * the stage reports, the catalogue and the volume queries. The table is plain data: nothing runs
 * until the caller invokes an entry, on the caller's thread. Only the catalogue and the progress
 * sink are bound from outside.
 */
#include "transfer/export_file_ops.h"

#include <algorithm>

#include "db/file_rows.h"
#include "platform/path_queries.h"
#include "platform/volume_answers.h"
#include "platform/volumes.h"
#include "runtime/text.h"
#include "transfer/environment.h"

namespace corvak::transfer {

std::string relative_path_text(const fs::path& path, const fs::path& root) {
  const fs::path rel = path.lexically_relative(root);
  // A path outside root keeps its full text: with root /a/b, /a/b/c.mov gives "c.mov" but /a/x.mov
  // stays "/a/x.mov".
  if (rel.empty() || *rel.begin() == "..") return utf8_lossy(path.native());
  return utf8_lossy(rel.native());
}

ExportFileOps export_file_ops(Guarded<db::Connection>& catalogue, ExportProgressSink progress) {
  ExportFileOps ops;
  ops.verified_copy = [](const fs::path& source, const fs::path& final,
                         const ProgressFn& on_bytes) {
    const auto [name, size] = copy_stage_label(final, source);
    const auto report = [name, size](int stage, std::uint64_t bytes) {
      // The size was taken before the copy, so the minimum keeps done from passing total if the
      // source grows; a failed stat reports 0 of 0.
      report_transfer_stage(name, stage == 0 ? kStageDisk : kStageVerify, std::min(bytes, size),
                            size);
    };
    return copy_file_verified(source, final, on_bytes, report, is_app_closing);
  };
  ops.copy_progress = [](const std::string& name, std::uint64_t bytes, std::uint64_t size) {
    report_transfer_stage(name, kStageCopy, std::min(bytes, size), size);
  };
  ops.dual_copy = [](const fs::path& source, const fs::path& primary, const fs::path& backup,
                     const ProgressFn& on_bytes) {
    // No job stop is passed; copy_to_two_targets still asks is_app_closing itself.
    return copy_to_two_targets(source, primary, backup, on_bytes);
  };
  ops.clone = [](const fs::path& source, const fs::path& target) {
    return clone_file_checked(source, target);
  };
  ops.file_progress = [progress = std::move(progress)](
                          std::uint64_t i, std::uint64_t n, const std::string& name,
                          const std::vector<std::uint64_t>& positions, std::uint64_t total) {
    if (!progress) return;
    // With positions {10, 30} and total 50, i = 1 reports 30 and i = 2 reports 50.
    const std::uint64_t position = i < positions.size() ? positions[i] : total;
    progress(i, n, name, position, total);
  };
  ops.relative_path = relative_path_text;
  // Held by reference, so the catalogue must outlive the returned operations.
  ops.update_catalogue_path =
      [&catalogue](std::int64_t id, const std::string& new_path,
                   const std::string& new_file_name) -> std::expected<void, std::string> {
    auto db = catalogue.lock();
    if (!db) return std::unexpected("katalog kilidi alınamadı: " + db.error());
    if (auto done = db::rename_file_path(**db, id, new_path, new_file_name); !done) {
      return std::unexpected(done.error().message);
    }
    return {};
  };
  ops.target_volume_gone = [](const std::optional<fs::path>& root) {
    // No root counts as not gone.
    return root && !is_mount_point_by_table(*root);
  };
  ops.target_space_short = [](const fs::path& path,
                              std::uint64_t bytes) -> std::optional<std::string> {
    const auto free = free_space_at(path);
    // Unknown free space is not reported as short. The floor of 1 makes a full volume short even
    // for an empty file: 0 free is below max(0, 1).
    if (!free || *free >= std::max<std::uint64_t>(bytes, 1)) return std::nullopt;
    return display_file_name(volume_root_of(path));
  };
  ops.source_volume_gone = [](const std::vector<fs::path>& roots) -> std::optional<std::string> {
    for (const auto& root : roots) {
      if (!is_mount_point_by_table(root)) return display_file_name(root);
    }
    return std::nullopt;
  };
  return ops;
}

}  // namespace corvak::transfer
