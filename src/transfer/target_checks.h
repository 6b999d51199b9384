#pragma once
// Before a transfer writes anything: can the target take it? Real test
// writes, free space with a margin, a target inside a source, hard links for
// clone mode, durable writes, network volumes.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvak::transfer {

enum TargetCode : std::uint8_t {
  kNoSpace = 0,
  kTargetInsideSource = 1,
  kLinkOtherDisk = 2,
  kLinkUnsupported = 3,
  kFourGibLimit = 4,
  kSameVolume = 5,
  kNotWritable = 6,
  kPrivacy = 7,
  kCardLocked = 8,
};

struct TargetFindings {
  bool free_known = false;
  std::uint64_t free = 0;
  std::vector<std::uint8_t> codes;
  std::int64_t needed = 0;
  bool full_sync_accepted = true;
  bool exclusive_rename_accepted = true;
  bool sources_on_target_device = false;
  bool network_volume = false;
};

inline constexpr std::uint64_t kSameDiskMargin = 5368709120;   // 5 GiB beside the data folder
inline constexpr std::uint64_t kOtherDiskMargin = 2147483648;  // 2 GiB elsewhere
inline constexpr std::uint64_t kFatLargestFile = 4294967295;   // 2^32 - 1

// Both climb to their nearest readable ancestor; false when either finds none.
bool same_device(const std::filesystem::path& a, const std::filesystem::path& b);

// Whether the folder's volume can carry the mode "link" (the offload links
// hard, the export clones).
using LinkTest = std::function<bool(const std::filesystem::path& folder)>;
bool probe_hard_link_support(const std::filesystem::path& folder);

// mode is "copy", "move" or "link". Never fails: what cannot be tested keeps
// its safe default. `left` says once the caller has left the probe behind
// (stopped while the target did not answer): a test file whose creation
// comes back then is removed unwritten, and no further test file is made.
TargetFindings probe_target_writable(const std::vector<std::string>& sources,
                                     const std::filesystem::path& target, std::int64_t needed,
                                     std::string_view mode,
                                     const LinkTest& link_test = probe_hard_link_support,
                                     const std::function<bool()>& left = {});

// The error text of the first finding ("error.unknown" when there is none).
std::string target_block_reasons(const TargetFindings& findings);

// The file-system type of the nearest ancestor that answers, the FAT family
// named "msdos" whatever the kernel calls it ("vfat", "fat", "msdos").
std::optional<std::string> target_file_system_type(const std::filesystem::path& target);
std::string fat_family_name(std::string type);
// True when a file this large cannot go to a target of this type.
bool exceeds_fat_limit(std::string_view fs_type, std::uint64_t largest_file);

}  // namespace corvak::transfer
