#pragma once
// The volumes a transfer reads from and writes to, remembered so a half-done
// transfer can later be matched with the same card or disk.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "transfer/registry.h"

namespace corvak::transfer {

// One record per path (never "/"); identities from the file system's UUID.
std::vector<Birim> volume_records_for_paths(const std::vector<std::string>& paths);
// The display name: the last component; "" for a phone path (no phone is known here yet).
std::string volume_for_path(const std::string& path);
// The target's volume, or none on the start-up volume or for a path that is not UTF-8.
std::optional<Birim> target_volume_record(const std::filesystem::path& target);

// The first record of a yol is kept; true when added.
bool add_job_volume(TransferJob& job, const Birim& birim);
// Caller holds the registry lock; journals a "birim" line when added.
void journal_job_volume(TransferRegistry& registry, std::string_view job_id, const Birim& birim);

// Whether the path lies on removable media (a card in a reader, an SD card).
bool is_removable_volume(const std::filesystem::path& path);

}  // namespace corvak::transfer
