/*
 * Lists licence files under a resource folder and reads one by its listed name. read_notice lists
 * the folder afresh on every call and compares the requested name with the entries as plain text,
 * so the path it opens is built from a listed entry. The size limit is applied to the listed size
 * and again to the bytes read.
 */
#include "app_services/notices.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

#include "runtime/text.h"

namespace corvak::app_services {
namespace fs = std::filesystem;

std::vector<NoticeEntry> list_notices(const fs::path& resources) {
  std::vector<NoticeEntry> entries;
  for (const char* top : {"THIRD-PARTY-NOTICES.md", "LICENSE.txt"}) {
    std::error_code ec;
    const fs::path path = resources / top;
    if (!fs::is_regular_file(path, ec)) continue;
    const auto size = fs::file_size(path, ec);
    // A size that can't be read is listed as 0; the bounded read in read_notice still enforces the
    // limit.
    entries.push_back({top, ec ? 0 : size});
  }
  std::vector<NoticeEntry> below;
  std::error_code ec;
  fs::recursive_directory_iterator walk(resources / "licenses",
                                        fs::directory_options::skip_permission_denied, ec);
  // A missing licenses folder sets ec and skips the loop; an error on the way ends the walk and
  // keeps what was found.
  for (const fs::recursive_directory_iterator end; !ec && walk != end; walk.increment(ec)) {
    std::error_code entry_ec;
    // symlink_status: a link is neither followed nor listed.
    if (!fs::is_regular_file(walk->symlink_status(entry_ec))) continue;
    std::string ad = walk->path().lexically_relative(resources).generic_string();
    std::replace(ad.begin(), ad.end(), '\\', '/');
    if (!ad.ends_with(".md") && !ad.ends_with(".txt")) continue;
    const auto size = walk->file_size(entry_ec);
    below.push_back({std::move(ad), entry_ec ? 0 : size});
  }
  // Directory order is unspecified. The two top files aren't part of this sort and stay first.
  std::sort(below.begin(), below.end(),
            [](const NoticeEntry& a, const NoticeEntry& b) { return a.ad < b.ad; });
  entries.insert(entries.end(), std::make_move_iterator(below.begin()),
                 std::make_move_iterator(below.end()));
  return entries;
}

std::expected<std::string, NoticeError> read_notice(const fs::path& resources,
                                                    const std::string& ad) {
  const auto entries = list_notices(resources);
  const auto found = std::find_if(entries.begin(), entries.end(),
                                  [&](const NoticeEntry& e) { return e.ad == ad; });
  if (found == entries.end()) return std::unexpected(NoticeError::missing);
  if (found->bayt > kNoticeSizeLimit) return std::unexpected(NoticeError::unreadable);
  std::ifstream in(resources / found->ad, std::ios::binary);
  if (!in) return std::unexpected(NoticeError::unreadable);
  // Bounded even if the file grew after it was listed.
  std::string bytes(kNoticeSizeLimit + 1, '\0');
  // A file shorter than the buffer sets eofbit and failbit, not badbit, so bad() alone marks a
  // read error here. The buffer is one byte larger than the limit: filling it shows the file is
  // too large.
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (in.bad()) return std::unexpected(NoticeError::unreadable);
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  if (bytes.size() > kNoticeSizeLimit) return std::unexpected(NoticeError::unreadable);
  return utf8_lossy(bytes);
}

}  // namespace corvak::app_services
