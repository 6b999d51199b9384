#pragma once
// Start-up tidying of what an earlier run left: the cache folders and their
// backup-exclusion tag, and half-written files of interrupted work.
#include <sys/types.h>

#include <filesystem>

namespace corvak::lib {

// thumbs, atlas, filmstrips, proxies: created, each tagged with CACHEDIR.TAG
// so backup tools leave them out. Failures are "uyarı" lines.
void prepare_cache_folders(const std::filesystem::path& data_folder);

// Regular files only, links not followed: ".yarim" and ".avc.mp4" in proxies,
// ".m4a.yarim" in proxies/ses, and speech audio "corvak-ses-*.wav" in the
// temporary folder unless this process wrote it. Failures are ignored.
void remove_half_written_files(const std::filesystem::path& data_folder,
                               const std::filesystem::path& temp_folder, pid_t own_pid);

// Downloaded update packages "Corvak-<version>.zip" in the data folder's
// `guncelleme` that are not newer than the running version. Every failure is
// ignored.
void remove_update_leftovers(const std::filesystem::path& data_folder);
// Beside an install folder ("<name>.app"): the old copy ".<name>.eski-*" and
// the unpacking folder ".corvak-guncelleme-*" an earlier update left, removed
// with everything in them. Every failure is ignored.
void remove_install_leftovers(const std::filesystem::path& install_folder);

// TMPDIR, else /tmp.
std::filesystem::path system_temp_folder();

}  // namespace corvak::lib
