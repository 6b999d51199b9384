#pragma once
// What the process does before any window exists: finishing a factory reset
// that the previous run asked for, and keeping the web view's network cache
// under its cap. The web view keeps its data under the names below; the host
// must hand exactly these folders to WebKit, so that these steps find them.
#include <cstdint>
#include <filesystem>
#include <vector>

namespace corvak::lib {

inline constexpr const char* kFactoryResetMarker = "fabrika-sifirlama.isaret";
inline constexpr std::uintmax_t kNetworkCacheCap = 536870912;  // 512 MiB
inline constexpr const char* kBundleIdentifier = "com.nalvoworks.corvak";
inline constexpr const char* kProductFolderName = "corvak";

struct WebViewFolders {
  // Removed whole after a factory reset, in this order.
  std::vector<std::filesystem::path> caches;
  // Each removed when its files pass the cap.
  std::vector<std::filesystem::path> network_caches;
};

// Under $XDG_CACHE_HOME (else ~/.cache) the cache folders of both names, and
// $XDG_DATA_HOME/corvak (else ~/.local/share/corvak) for the web view's own
// stored data. The bundle-identifier folder under the data home is our data
// folder (the catalogue lives there), so it is never one of them. The network
// caches are "WebKitCache" inside the two cache folders. Nothing when HOME is
// not set.
WebViewFolders web_view_folders();

// With the marker in the data folder: removes the web view's folders, logs
// each one that resists, removes the marker and logs the completion.
void finish_factory_reset(const std::filesystem::path& data_folder, const WebViewFolders& folders);

// Sums the regular files of each network cache (links not followed) and
// removes the cache as soon as the sum passes the cap.
void cap_web_view_network_caches(const WebViewFolders& folders);

// Both steps, in order, for the data folder and the folders of this user.
void run_pre_window_steps();

}  // namespace corvak::lib
