#pragma once
// Putting a verified update in place of the running install folder: unpacked
// beside it, proved by its signed SHA256SUMS, exchanged in one step where the
// file system allows it (renames with a way back where it does not), and the
// new program started once this one has ended.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace corvak::app_services {

// A name whose last dot is not its first character and is followed by exactly "app".
bool is_bundle_name(std::string_view name);
// The executable's install folder (the nearest of the path and its parents
// with a bundle name), or `updates.error_move_to_applications` / `updates.error_not_bundle`.
std::expected<std::filesystem::path, std::string> check_not_translocated(
    const std::filesystem::path& executable);

// `updates.error_needs_admin` for a refused permission under /opt or /usr, else
// `updates.error_not_writable`.
std::string install_io_error_key(const std::filesystem::path& install_folder, int error_number);

// One string value of the bundle's Info.json, trimmed; `updates.error_install` when it cannot be
// read.
std::expected<std::string, std::string> read_bundle_value(const std::filesystem::path& bundle,
                                                          std::string_view key);

// The bundle's SHA256SUMS signed with the build key, every file listed and
// matching, nothing unlisted; `updates.error_bad_package` otherwise.
std::expected<void, std::string> verify_bundle_manifest(const std::filesystem::path& bundle);
// Who signed the bundle: the build key's text when its manifest verifies, else nothing.
std::optional<std::string> code_signature_team(const std::filesystem::path& bundle);
std::expected<void, std::string> verify_code_signature(const std::filesystem::path& running,
                                                       const std::filesystem::path& fresh);

enum class SwapOutcome { swapped, not_supported, io_error };
struct SwapResult {
  SwapOutcome outcome = SwapOutcome::io_error;
  int error = 0;  // errno of an I/O error
};
// renameat2(RENAME_EXCHANGE); EINVAL, ENOSYS and EOPNOTSUPP mean not supported.
SwapResult swap_bundles(const std::filesystem::path& a, const std::filesystem::path& b);

// The moves the install makes; tests replace them to reach the fall-backs.
struct BundleMoves {
  std::function<SwapResult(const std::filesystem::path&, const std::filesystem::path&)> swap =
      swap_bundles;
  // 0, or the errno of the failed rename.
  std::function<int(const std::filesystem::path&, const std::filesystem::path&)> rename;
};

// Refuses ".." or absolute names, links and modes beyond 0755 before anything is written.
std::expected<void, std::string> unpack_update_package(const std::filesystem::path& package,
                                                       const std::filesystem::path& into);
std::expected<void, std::string> install_update_bundle(const std::filesystem::path& package,
                                                       std::string_view version,
                                                       const std::filesystem::path& bundle,
                                                       const BundleMoves& moves = {});

// $1 the process to outlive, $2 the install folder whose bin/corvak then starts.
inline constexpr std::string_view kRelaunchScript =
    "( trap '' TERM HUP INT; while kill -0 \"$1\" 2>/dev/null; do sleep 0.2; done; sleep 1; i=0; "
    "until [ -x \"$2/bin/corvak\" ] && setsid -f \"$2/bin/corvak\"; do i=$((i+1)); [ \"$i\" -ge 5 "
    "] && exit 1; "
    "sleep 1; done ) </dev/null >/dev/null 2>&1 &";
std::expected<void, std::string> relaunch_after_update(const std::filesystem::path& bundle);

}  // namespace corvak::app_services
