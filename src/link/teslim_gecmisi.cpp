/*
 * Adds freshly written files to the ASC MHL history that covers their folder, if there is one. The
 * nearest enclosing folder with a history becomes the root, each file is fingerprinted and
 * recorded relative to it, and one manifest takes all the records. The returned text is an error;
 * nothing returned means the files were recorded or there was nothing to do.
 */
#include "link/teslim_gecmisi.h"

#include <sys/stat.h>

#include "karma/karma.h"
#include "mhl/mhl.h"
#include "runtime/fill.h"
#include "runtime/log.h"
#include "scan/content_fingerprint.h"

namespace corvak::link {
namespace fs = std::filesystem;

namespace {
constexpr const char* kComment = "Corvak: project files written into the folder";
}

std::optional<fs::path> history_root_of(const fs::path& folder) {
  std::error_code ec;
  fs::path at = fs::absolute(folder, ec).lexically_normal();
  if (ec) return std::nullopt;
  // A trailing slash leaves an empty last component; this drops it, so "/a/b/" becomes "/a/b".
  if (!at.has_filename()) at = at.parent_path();
  for (;;) {
    const fs::path history = at / mhl::kMhlFolder;
    struct stat st {};
    // lstat does not follow links, so a symbolic link to a history folder does not count.
    if (::lstat(history.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return at;
    // The file system root is its own parent, which ends the climb.
    if (at == at.parent_path()) return std::nullopt;
    at = at.parent_path();
  }
}

std::optional<std::string> record_written_files(const fs::path& folder,
                                                const std::vector<fs::path>& files,
                                                std::uint64_t now) {
  if (files.empty()) return std::nullopt;
  const auto root = history_root_of(folder);
  if (!root) return std::nullopt;
  std::vector<mhl::MhlRecord> records;
  for (const fs::path& file : files) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(file, ec).lexically_normal();
    const fs::path relative = absolute.lexically_relative(*root);
    struct stat st {};
    const auto digest =
        scan::content_fingerprint(absolute, scan::CacheUse::Uncached, nullptr, nullptr);
    // Also catches the error of fs::absolute above. One file that is outside the root or cannot be
    // read stops everything before the manifest is written, so no partial set is recorded.
    if (ec || relative.empty() || relative.begin()->native() == ".." ||
        ::stat(absolute.c_str(), &st) != 0 || !digest) {
      const std::string why =
          fill_in("yazılan dosya ASC MHL geçmişine eklenemedi: {}", file.string());
      write_log_line(kLogWarning, "Link: " + why);
      return why;
    }
    mhl::MhlRecord record;
    // A time before 1970 is left unset.
    if (st.st_mtim.tv_sec >= 0) record.modification_time = st.st_mtim.tv_sec;
    record.path = relative.generic_string();
    record.hash = hex16(*digest);
    record.size = static_cast<std::uint64_t>(st.st_size);
    records.push_back(std::move(record));
  }
  auto written =
      mhl::write_mhl_manifest(*root, records, now, std::string(kComment), {}, "in-place");
  if (!written) {
    write_log_line(kLogWarning, fill_in("Link: ASC MHL geçmişine yazılamadı ({}): {}",
                                        root->string(), written.error().message));
    return written.error().message;
  }
  write_log_line(kLogInfo,
                 fill_in("Link: {} yazılan dosya ASC MHL geçmişine eklendi: {}",
                         static_cast<std::int64_t>(records.size()), written->manifest.string()));
  return std::nullopt;
}

}  // namespace corvak::link
