#pragma once
// What the export job works out around each run of the per-file delivery:
// the sources that vanished, the bytes still to write, the FAT size limit,
// the hash maps and the merged tally of all runs of one export.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "disa_aktarma/job_records.h"
#include "disa_aktarma/records.h"

namespace corvak::disa_aktarma {

inline constexpr std::uint64_t kFatLimitBytes = 4294967296;  // 2^32

// Relative path -> XXH64 text of what earlier runs verified.
using HashMap = std::map<std::string, std::string>;
struct EarlierHashMaps {
  HashMap primary;
  HashMap backup;
  bool resumed = false;  // some earlier run of the job was journalled
};

EarlierHashMaps index_earlier_hash_records(const std::vector<AktarmaSayaci>& earlier);
// A record for a `yol` already present replaces it in place; new ones go last.
void merge_hash_records(std::vector<Kayit>& list, const std::vector<Kayit>& more);

// target path -> planned size of its item.
using PlannedSizes = std::map<std::string, std::uint64_t>;
AktarmaSayaci merge_delivery_tallies(const std::vector<AktarmaSayaci>& earlier,
                                     const AktarmaSayaci& last, const PlannedSizes& planned);

// An earlier run's tally cut down to what lies under this run's root: an
// export whose plan had to be rebuilt into another project folder must not
// report the other folder's files as its own.
AktarmaSayaci keep_under_root(const AktarmaSayaci& tally, const std::filesystem::path& root);

// Whether what lies at a move's target is vouched for as the moved source by
// an earlier run's hash record or by the live journal.
bool move_target_vouched(const std::filesystem::path& target, const std::filesystem::path& root,
                         std::uint64_t size, const HashMap& earlier_primary);

// Main items whose source cannot be stat'ed. In move mode an item whose file
// an earlier run already moved to its target (same size, vouched for) is not
// missing.
std::vector<const PlanItem*> find_missing_sources(const std::vector<PlanItem>& items,
                                                  const std::filesystem::path& root,
                                                  const std::string& mode,
                                                  const HashMap& earlier_primary);

std::uint64_t bytes_needed_on_target(const std::vector<const PlanItem*>& items,
                                     const std::filesystem::path& root, const std::string& mode);
std::uint64_t bytes_needed_on_target(const std::vector<PlanItem>& items,
                                     const std::filesystem::path& root, const std::string& mode);

// The item's backup path holds a file a live job verified on its backup map.
bool already_on_backup(const std::filesystem::path& backup_root, const PlanItem& item);

bool over_fat_file_limit(const std::filesystem::path& target, std::uint64_t size);

// The plan's roots with their folders: what the sweep of stale copies walks.
std::vector<std::filesystem::path> next_check_paths(
    const std::filesystem::path& target_root,
    const std::optional<std::filesystem::path>& backup_root, const std::vector<std::string>& dirs);

std::uint64_t files_at_target(const AktarmaSayaci& tally);

std::uint64_t item_size(const PlanItem& item);

// "yer_yok", "hedef_kaynagin_icinde", … for a destination's block code.
std::string block_code_name(std::uint8_t code);

}  // namespace corvak::disa_aktarma
