/*
 * Clears up on disk after earlier runs: it makes the cache folders and tags them, then deletes
 * interrupted work, used update packages and old install copies. The removal functions share one
 * pattern: list a single folder without descending, test the file name, delete on a match. Each
 * deletion has its own error code, so an entry that can't be removed doesn't end the listing,
 * while an error of the listing itself does. The functions keep no state between them and can be
 * called in any order.
 */
#include "lib/startup_tidy.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include "app/panic_hook.h"
#include "app_services/versions.h"
#include "runtime/files.h"
#include "runtime/log.h"
#include "runtime/text.h"

namespace corvak::lib {
namespace fs = std::filesystem;

namespace {
constexpr std::string_view kCacheDirTag =
    "Signature: 8a477f597d28d172789f06886806bc55\n"
    "# This file is a cache directory tag created by Corvak.\n"
    "# For information about cache directory tags, see https://bford.info/cachedir/\n";

void remove_matching(const fs::path& folder,
                     const std::function<bool(std::string_view)>& half_written) {
  std::error_code ec;
  // A missing folder sets `ec` in the constructor, so the loop body doesn't run at all.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = utf8_lossy(it->path().filename().string());
    if (!half_written(name)) continue;
    // lstat looks at the entry itself, so a symbolic link or a folder with a matching name stays.
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    std::error_code ignored;
    fs::remove(it->path(), ignored);
  }
}
}  // namespace

fs::path system_temp_folder() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp && *tmp ? fs::path(tmp) : fs::path("/tmp");
}

void prepare_cache_folders(const fs::path& data_folder) {
  for (const char* name : {"thumbs", "atlas", "filmstrips", "proxies"}) {
    const fs::path folder = data_folder / name;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
      write_log_line(kLogWarning, std::string("önbellek klasörü kurulamadı (") + name +
                                      "): " + os_error_text(ec.value()));
      // The other cache folders are still prepared when one can't be created.
      continue;
    }
    // Written every time, as the tag of an older run may have been damaged.
    std::ofstream out(folder / "CACHEDIR.TAG", std::ios::binary | std::ios::trunc);
    out << kCacheDirTag;
    // Closed before the test, so that a failed open and a failed write of buffered bytes both show
    // in the stream's state.
    out.close();
    if (!out) {
      write_log_line(kLogWarning, std::string("önbellek klasörü yedek dışına alınamadı (") + name +
                                      "): " + os_error_text(errno));
    }
  }
}

void remove_half_written_files(const fs::path& data_folder, const fs::path& temp_folder,
                               pid_t own_pid) {
  const fs::path proxies = data_folder / "proxies";
  remove_matching(
      proxies, [](std::string_view n) { return n.ends_with(".yarim") || n.ends_with(".avc.mp4"); });
  remove_matching(proxies / "ses", [](std::string_view n) { return n.ends_with(".m4a.yarim"); });
  // The hyphen after the number matters: for process 12 the prefix is "corvak-ses-12-", which
  // doesn't cover "corvak-ses-123-a.wav" of process 123.
  const std::string own_prefix = "corvak-ses-" + std::to_string(own_pid) + "-";
  remove_matching(temp_folder, [&](std::string_view n) {
    return n.size() >= 11 && n.starts_with("corvak-ses-") && n.ends_with(".wav") &&
           !n.starts_with(own_prefix);
  });
}

void remove_update_leftovers(const std::filesystem::path& data_folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::directory_iterator listing(data_folder / "guncelleme", ec);
  for (; !ec && listing != fs::directory_iterator(); listing.increment(ec)) {
    const std::string name = utf8_lossy(listing->path().filename().native());
    constexpr std::string_view kPrefix = "Corvak-", kSuffix = ".zip";
    // The length test keeps the subtraction below from going under zero. "Corvak-1.2.zip" has 14
    // characters, less 7 and 4, which leaves the 3 of "1.2".
    if (name.size() < kPrefix.size() + kSuffix.size() || !name.starts_with(kPrefix) ||
        !name.ends_with(kSuffix)) {
      continue;
    }
    const std::string_view version = std::string_view(name).substr(
        kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
    // The package of the running version itself goes too; a newer one is kept.
    if (app_services::compare_versions(version, app::kAppVersion) > 0) continue;
    std::error_code removed;
    fs::remove(listing->path(), removed);
  }
}

void remove_install_leftovers(const std::filesystem::path& install_folder) {
  namespace fs = std::filesystem;
  // For "/Applications/Corvak.app" this gives ".Corvak.app.eski-", looked for in "/Applications".
  const std::string old_copy = "." + install_folder.filename().string() + ".eski-";
  std::error_code ec;
  fs::directory_iterator listing(install_folder.parent_path(), ec);
  for (; !ec && listing != fs::directory_iterator(); listing.increment(ec)) {
    const std::string name = listing->path().filename().string();
    if (!name.starts_with(old_copy) && !name.starts_with(".corvak-guncelleme-")) continue;
    std::error_code removed;
    fs::remove_all(listing->path(), removed);
  }
}

}  // namespace corvak::lib
