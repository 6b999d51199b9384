/*
 * Offers two ways into the trash. system_trash_file leaves everything to GIO; the other way does
 * it by hand, with trash_folder_for choosing a folder that move_into_trash_folder can fill. Both
 * report failure as text and throw nothing for a refused move.
 */
#include "platform/desktop_trash.h"

#include <sys/stat.h>

#include <gio/gio.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>

#include "platform/volumes.h"
#include "runtime/files.h"
#include "runtime/log.h"

namespace corvak {
inline namespace platform {
namespace fs = std::filesystem;

std::expected<void, std::string> system_trash_file(const fs::path& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  GError* error = nullptr;
  const gboolean ok = g_file_trash(file, nullptr, &error);
  g_object_unref(file);
  // On failure the message is copied before g_error_free releases the memory it lives in.
  if (ok) return {};
  std::string text = error ? error->message : "bilinmeyen hata";
  if (error) g_error_free(error);
  return std::unexpected(text);
}

fs::path trash_folder_for(const fs::path& path) {
  // A file on a removable volume gets a trash folder on that same volume, because a rename cannot
  // cross file systems.
  if (const auto root = volumes_root_of_path(path)) {
    struct stat st {};
    // The id is taken from the owner of the home folder: owner 1000 gives ".Trash-1000".
    const auto uid = ::stat(home_dir().c_str(), &st) == 0 ? st.st_uid : 0;
    return *root / (".Trash-" + std::to_string(uid));
  }
  const char* data = std::getenv("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME is ignored, as if it were unset.
  if (data != nullptr && data[0] == '/') return fs::path(data) / "Trash";
  return home_dir() / ".local/share/Trash";
}

std::expected<fs::path, std::string> move_into_trash_folder(const fs::path& path,
                                                            const fs::path& trash,
                                                            const std::string& name) {
  std::error_code ec;
  fs::create_directories(trash / "files", ec);
  // Runs only after the first call succeeded, so ec still holds the first failure when it is
  // reported.
  if (!ec) fs::create_directories(trash / "info", ec);
  if (ec) return std::unexpected("çöp kutusu açılamadı: " + os_error_text(ec.value()));
  const fs::path target = trash / "files" / name;
  // The restore record first, so the file is never in the trash without it.
  const fs::path info = trash / "info" / (name + ".trashinfo");
  {
    char when[32];
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%S", &local);
    // Slashes stay as they are and other reserved or non-ASCII bytes are percent-encoded, so "/a
    // b" is written as "/a%20b" and a line break in a name cannot start a new line in the record.
    gchar* escaped = g_uri_escape_string(fs::absolute(path).c_str(), "/", FALSE);
    // The stream closes at the end of this block, which flushes the record before the rename
    // below.
    std::ofstream out(info, std::ios::binary | std::ios::trunc);
    out << "[Trash Info]\nPath=" << escaped << "\nDeletionDate=" << when << "\n";
    g_free(escaped);
  }
  if (auto moved = rename_no_replace(path, target); !moved) {
    fs::remove(info, ec);
    return std::unexpected("çöp kutusuna taşınamadı: " + moved.error().message());
  }
  return target;
}

}  // namespace platform
}  // namespace corvak
