#pragma once
// Leftovers after export: files of a source folder that were not delivered,
// and folders holding nothing but the desktop's clutter. Only what a scan
// listed, and is still as the scan saw it, may go to the trash.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/json_fields.h"

namespace corvak::trash {

struct LeftoverRow {
  std::string yol;
  std::string ad;
  bool folder = false;  // "bos_klasor", else "kalan_dosya"
  std::int64_t bayt = 0;
};
void to_json(nlohmann::ordered_json& j, const LeftoverRow& row);

bool is_system_clutter_name(std::string_view name);
// Listable and holding only non-folder entries with clutter names.
bool dir_is_effectively_empty(const std::filesystem::path& path);

// Top-level files of `source` not among `exported` (compared byte for byte),
// after a folder row for `source` itself when it is effectively empty.
std::vector<LeftoverRow> leftover_scan(const std::string& source,
                                       const std::vector<std::string>& exported);
std::vector<LeftoverRow> leftover_emptied(const std::vector<std::string>& dirs);

struct LeftoverTrashResult {
  std::int64_t moved = 0;
  std::vector<std::string> failed;
  // The mount point of the volume that stopped answering: the walk ended
  // there and touched none of the files after it. Not part of the answer.
  std::filesystem::path not_answering;
};
CORVAK_JSON_WRITER(LeftoverTrashResult, moved, failed)
// Refused with "error.backend.busy_mutation" while another file-moving
// command holds the flag. Each file's look and move is one watched call on
// its volume (platform/volume_call.h); one left behind moves nothing once it
// comes back.
std::expected<LeftoverTrashResult, std::string> leftover_trash(
    std::atomic<bool>& mutation_flag, const std::vector<std::string>& paths);

}  // namespace corvak::trash
