/*
 * Probes a target with small temporary files and volume queries, gathers the outcome in
 * TargetFindings and turns the first blocking code into a message. probe_target_writable checks
 * writing, free space, nesting inside a source and linking in that order, which decides the reason
 * the user reads when several apply. The target need not exist yet, so the helpers climb to an
 * ancestor that does. The durability and network results are flags and add no blocking code.
 */
#include "transfer/target_checks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>

#include "platform/volumes.h"
#include "runtime/error_text.h"
#include "runtime/files.h"
#include "transfer/source_files.h"
#include "transfer/transfer_volumes.h"

namespace corvak::transfer {
namespace fs = std::filesystem;
namespace {

std::string gigabytes(double bytes) {
  char text[32];
  // Divides by 2^30, so 5368709120 bytes read "5.0 GB".
  std::snprintf(text, sizeof text, "%.1f GB", bytes / 1073741824.0);
  return text;
}

// Climbs until stat succeeds: for /a/b/new with only /a/b present, the answer is the device of
// /a/b. The root is its own parent and a relative path runs out to an empty one; both end the
// loop.
std::optional<dev_t> device_of_nearest(const fs::path& path) {
  for (fs::path at = path;; at = at.parent_path()) {
    struct stat st {};
    if (::stat(at.c_str(), &st) == 0) return st.st_dev;
    if (at == at.parent_path() || at.parent_path().empty()) return std::nullopt;
  }
}

// Unlike device_of_nearest, this also climbs past a regular file, since the test files need a
// directory to be created in.
std::optional<fs::path> nearest_existing_folder(const fs::path& path) {
  for (fs::path at = path;; at = at.parent_path()) {
    struct stat st {};
    if (::stat(at.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return at;
    if (at == at.parent_path() || at.parent_path().empty()) return std::nullopt;
  }
}

bool same_components(const fs::path& a, const fs::path& b) {
  return lies_under(a, b) && lies_under(b, a);
}

// Creates a new file and writes and flushes a block, so a full, quota-bound
// or failing volume shows here and not halfway through the first copy.
bool left_behind(const std::function<bool()>& left) { return left && left(); }

// An empty result means no objection, not proof of success: it also covers a target with no
// existing folder above it, a caller that has left, and errors the switch does not list.
std::optional<std::uint8_t> write_test(const fs::path& target, const std::function<bool()>& left) {
  const auto folder = nearest_existing_folder(target);
  if (!folder) return std::nullopt;
  auto name = temp_name_beside(*folder / "corvak-yazma");
  if (!name) return kNotWritable;  // the folder's own name cannot carry a file
  if (left_behind(left)) return std::nullopt;
  int err = 0;
  // O_EXCL fails on a name already in use, so the unlink below removes only a file made here.
  // `left` is asked again after the open because that call may itself have waited.
  const int fd = ::open(name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    err = errno;
  } else if (left_behind(left)) {
    ::close(fd);
    ::unlink(name->c_str());
  } else {
    static const std::array<char, 4096> block{};
    if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) {
      err = errno != 0 ? errno : ENOSPC;
    } else if (::fsync(fd) != 0) {
      err = errno;
    }
    ::close(fd);
    ::unlink(name->c_str());
  }
  switch (err) {
    case 0:
      return std::nullopt;
    case EROFS:
      // A read-only file system on a removable volume is reported as a locked card, elsewhere as
      // plainly not writable.
      return is_removable_volume(target) ? kCardLocked : kNotWritable;
    case EACCES:
    case EPERM:  // no privacy layer here: a refusal is a refusal to write
    case ENOSPC:
    case EDQUOT:
    case EIO:
    case ENAMETOOLONG:
    case EINVAL:
      return kNotWritable;
    default:
      return std::nullopt;
  }
}

// Both flags start out true and change only when their test runs, so every early return leaves the
// defaults in place.
void persistence_test(const fs::path& target, TargetFindings& findings,
                      const std::function<bool()>& left) {
  const auto folder = nearest_existing_folder(target);
  if (!folder) return;
  const fs::path test = *folder / "corvak-kalicilik";
  auto t1 = temp_name_beside(test);
  auto t2 = temp_name_beside(test);
  if (!t1 || !t2) return;
  if (left_behind(left)) return;
  const int fd = ::open(t1->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return;
  if (!left_behind(left)) findings.full_sync_accepted = sync_file_durably(fd).has_value();
  ::close(fd);
  if (!left_behind(left)) {
    auto renamed = rename_exclusive(*t1, *t2);
    // Cleared only when rename_exclusive returns the value false; an error keeps the flag true.
    // The file may end up under either name, so both are unlinked.
    findings.exclusive_rename_accepted = !renamed || *renamed;
  }
  ::unlink(t1->c_str());
  ::unlink(t2->c_str());
}

bool on_network(const fs::path& target) {
  // A cloud-synced folder counts as a network volume whatever disk it lies on, so it is settled
  // before the file-system type is asked.
  if (is_cloud_storage_path(target) != CloudFolderKind::none) return true;
  const auto type = target_file_system_type(target);
  if (!type) return false;
  // Linux names the network mounts its own way; the macOS names stay for the journal's sake.
  for (std::string_view n : {"nfs", "nfs4", "smbfs", "smb3", "cifs", "afpfs", "webdav", "davfs"})
    if (*type == n) return true;
  return type->starts_with("fuse.sshfs");
}

}  // namespace

bool same_device(const fs::path& a, const fs::path& b) {
  const auto da = device_of_nearest(a);
  const auto db = device_of_nearest(b);
  return da && db && *da == *db;
}

std::string fat_family_name(std::string type) {
  if (type == "vfat" || type == "fat" || type == "msdos") return "msdos";
  return type;
}

std::optional<std::string> target_file_system_type(const fs::path& target) {
  for (fs::path at = target;; at = at.parent_path()) {
    if (auto type = file_system_type_name(at)) return fat_family_name(std::move(*type));
    if (at == at.parent_path() || at.parent_path().empty()) return std::nullopt;
  }
}

bool exceeds_fat_limit(std::string_view fs_type, std::uint64_t largest_file) {
  // The type is folded again here, so a raw "vfat" works as well as "msdos". A file of 4294967295
  // bytes still fits; one of 4294967296 does not.
  return fat_family_name(std::string(fs_type)) == "msdos" && largest_file > kFatLargestFile;
}

// Tries a real link between two temporary names in the folder. Failing to get the names or create
// the first file also counts as no support.
bool probe_hard_link_support(const fs::path& folder) {
  auto a = temp_name_beside(folder / "corvak-baglanti");
  auto b = temp_name_beside(folder / "corvak-baglanti");
  if (!a || !b) return false;
  const int fd = ::open(a->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  ::close(fd);
  const bool linked = ::link(a->c_str(), b->c_str()) == 0;
  ::unlink(b->c_str());
  ::unlink(a->c_str());
  return linked;
}

TargetFindings probe_target_writable(const std::vector<std::string>& sources,
                                     const fs::path& target, std::int64_t needed,
                                     std::string_view mode, const LinkTest& link_test,
                                     const std::function<bool()>& left) {
  TargetFindings findings;
  findings.needed = needed;
  // A card that was pulled leaves its mount folder behind: nothing to test there.
  const auto volume = volumes_root_of_path(target);
  if (!volume || is_mount_point(*volume)) {
    if (auto code = write_test(target, left)) findings.codes.push_back(*code);
  }
  if (auto free = free_space_at(target)) {
    findings.free_known = true;
    findings.free = *free;
  }
  // Without sources this is false, so "link" then reports kLinkOtherDisk and "move" still gets the
  // space check.
  bool all_on_target = !sources.empty();
  for (const auto& s : sources) all_on_target = all_on_target && same_device(s, target);
  // A move within one device only renames, so it skips margin and space check. Otherwise 10 GiB
  // needed on a disk apart from the data folder becomes 12 GiB, and 11 GiB free gives kNoSpace.
  if (!(mode == "move" && all_on_target)) {
    findings.needed += static_cast<std::int64_t>(
        same_device(target, app_support_dir()) ? kSameDiskMargin : kOtherDiskMargin);
    // The sum is signed; testing it for > 0 first keeps a negative value from turning into a huge
    // unsigned one in the cast.
    if (findings.free_known && findings.needed > 0 &&
        static_cast<std::uint64_t>(findings.needed) > findings.free)
      findings.codes.push_back(kNoSpace);
  }
  for (const auto& s : sources) {
    const fs::path source(s);
    // A source that is the target itself is not treated as nesting; only a target deeper inside a
    // source is.
    if (s == target.native() || same_components(source, target)) continue;
    if (lies_under(target, source)) {
      findings.codes.push_back(kTargetInsideSource);
      break;
    }
  }
  findings.sources_on_target_device = all_on_target;
  if (mode == "link") {
    if (!all_on_target) {
      // Hard links cannot cross devices, so link_test runs only once all sources share the
      // target's device.
      findings.codes.push_back(kLinkOtherDisk);
    } else if (const auto folder = nearest_existing_folder(target);
               !folder || !link_test(*folder)) {
      findings.codes.push_back(kLinkUnsupported);
    }
  }
  persistence_test(target, findings, left);
  findings.network_volume = on_network(target);
  return findings;
}

std::string target_block_reasons(const TargetFindings& findings) {
  if (findings.codes.empty()) return error_key_message("error.unknown");
  // Indexed by TargetCode, so the order must follow the enum from 0 to 7. kCardLocked (8) lies
  // past the end and takes the last return.
  static constexpr std::array<std::string_view, 8> kKeys = {"engel.yer_yok",
                                                            "engel.hedef_kaynagin_icinde",
                                                            "engel.baglanti_farkli_disk",
                                                            "engel.baglanti_desteklenmiyor",
                                                            "engel.dort_gb_siniri",
                                                            "engel.hedef_ayni_birimde",
                                                            "engel.hedef_yazilamiyor",
                                                            "engel.hedef_gizlilik_izni"};
  const std::uint8_t code = findings.codes.front();
  if (code == kNoSpace) {
    const std::string bos =
        findings.free_known ? gigabytes(static_cast<double>(findings.free)) : "?";
    return error_key_message(
        "engel.yer_yok",
        {{"gerekli", gigabytes(static_cast<double>(findings.needed))}, {"bos", bos}});
  }
  if (code < kKeys.size()) return error_key_message(kKeys[code]);
  return error_key_message("engel.hedef_kart_kilitli");
}

}  // namespace corvak::transfer
