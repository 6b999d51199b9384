/*
 * Clears web view folders before a window exists, first for a requested factory reset and then for
 * network caches that have grown past the cap. Both steps work on one WebViewFolders value, so
 * what web_view_folders returns is exactly what may be deleted. Failures are logged or passed over
 * and never stop the start.
 */
#include "lib/process_start.h"

#include <cstdlib>
#include <string_view>
#include <system_error>

#include "runtime/files.h"
#include "runtime/fill.h"
#include "runtime/log.h"

namespace corvak::lib {
namespace fs = std::filesystem;

namespace {
// An absolute XDG folder, else the fallback under HOME.
fs::path xdg_folder(const char* variable, const fs::path& home, const char* fallback) {
  const char* value = std::getenv(variable);
  // A relative value is ignored, and so is an empty one, whose first character is the terminator.
  if (value != nullptr && value[0] == '/') return fs::path(value);
  return home / fallback;
}
}  // namespace

WebViewFolders web_view_folders() {
  const char* home_value = std::getenv("HOME");
  // An empty HOME would make the fallbacks relative, and the removals would then act under the
  // working directory.
  if (home_value == nullptr || *home_value == '\0') return {};
  const fs::path home(home_value);
  const fs::path cache = xdg_folder("XDG_CACHE_HOME", home, ".cache");
  const fs::path data = xdg_folder("XDG_DATA_HOME", home, ".local/share");
  WebViewFolders folders;
  folders.caches = {cache / kBundleIdentifier, cache / kProductFolderName,
                    data / kProductFolderName};
  folders.network_caches = {cache / kBundleIdentifier / "WebKitCache",
                            cache / kProductFolderName / "WebKitCache"};
  return folders;
}

void finish_factory_reset(const fs::path& data_folder, const WebViewFolders& folders) {
  const fs::path marker = data_folder / kFactoryResetMarker;
  std::error_code ec;
  (void)fs::symlink_status(marker, ec);
  // A marker that does not exist sets ec as well, so this is the usual way out.
  if (ec) return;
  for (const auto& folder : folders.caches) {
    if (!remove_path(folder)) write_log_line(kLogWarning, "fabrika: arayüz önbelleği silinemedi");
  }
  // Removed last, so a run that dies during the removals repeats them at the next start. It goes
  // even when a folder resisted, so that failure is logged once and not retried.
  fs::remove(marker, ec);
  write_log_line(kLogInfo, "fabrika ayarlarına dönüş tamamlandı (arayüz önbelleği temizlendi)");
}

void cap_web_view_network_caches(const WebViewFolders& folders) {
  for (const auto& cache : folders.network_caches) {
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(cache, ec))) continue;
    std::uintmax_t sum = 0;
    bool over = false;
    fs::recursive_directory_iterator walk(cache, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && walk != fs::recursive_directory_iterator(); walk.increment(ec)) {
      std::error_code entry_ec;
      // is_regular_file follows links, so the second test is what keeps a link to a large file out
      // of the sum.
      if (!walk->is_regular_file(entry_ec) || walk->is_symlink(entry_ec)) continue;
      const auto size = walk->file_size(entry_ec);
      // On an error file_size returns the largest uintmax_t, which would pass the cap at once.
      sum += entry_ec ? 0 : size;
      // A sum of exactly 536870912 bytes is still kept. The walk stops at the first file beyond
      // it, so the size logged below is the sum so far, not the whole cache.
      if (sum > kNetworkCacheCap) {
        over = true;
        break;
      }
    }
    if (!over) continue;
    std::error_code removed;
    fs::remove_all(cache, removed);
    if (removed) {
      write_log_line(kLogWarning,
                     fill_in("arayüz önbelleği temizlenemedi: {}", os_error_text(removed.value())));
    } else {
      write_log_line(kLogInfo,
                     fill_in("arayüz önbelleği tavanı aştı ({} MB), temizlendi", sum / 1048576));
    }
  }
}

void run_pre_window_steps() {
  const WebViewFolders folders = web_view_folders();
  finish_factory_reset(app_support_dir(), folders);
  cap_web_view_network_caches(folders);
}

}  // namespace corvak::lib
