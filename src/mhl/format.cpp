// The small pieces of the hash history: names, times, C4 ids, the atomic file
// write, the ignore list and the delivery-log field.
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>

#include "mhl/hash_formats.h"
#include "mhl/mhl.h"
#include "runtime/files.h"
#include "runtime/text.h"

namespace corvak::mhl {

// Reads the number before the first underscore: "0002_Kart.mhl" gives 2. A name without an
// underscore is taken whole, so "0002.mhl" gives none.
std::optional<std::uint32_t> manifest_generation(std::string_view file_name) {
  std::string_view head = file_name.substr(0, file_name.find('_'));
  // std::from_chars does not accept a plus sign, so one is taken off here; a second one makes the
  // name fail.
  if (head.starts_with('+')) head.remove_prefix(1);
  if (head.empty()) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(head.data(), head.data() + head.size(), value);
  // The digits must reach the end of the head, so "12a_" is refused; so is a number too large for
  // 32 bits.
  if (ec != std::errc() || end != head.data() + head.size()) return std::nullopt;
  return value;
}

std::string mhl_time_text(std::int64_t seconds) {
  // Days from 1970-01-01 to a civil date (Howard Hinnant's algorithm), inverted.
  std::int64_t days = seconds / 86400;
  std::int64_t rest = seconds % 86400;
  // Division rounds toward zero, which is wrong for times before 1970. For -1 second, days is 0
  // and rest -1; this makes them -1 and 86399, giving 1969-12-31T23:59:59Z.
  if (rest < 0) {
    rest += 86400;
    days -= 1;
  }
  // The count is moved to years that begin in March, so a leap day falls at the end of its year.
  // For second 0, z is 719468, era 4, yoe 369 and doy 306.
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the March year before, so they get one more. Continuing with
  // second 0: mp is 10, month 1, day 1, and 369 + 1600 + 1 is 1970.
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  char buf[64];
  // The minus sign is written apart, as it would otherwise use up one of the four places of the
  // year.
  std::snprintf(buf, sizeof buf, "%s%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ",
                year < 0 ? "-" : "", static_cast<long long>(year < 0 ? -year : year),
                static_cast<long long>(month), static_cast<long long>(day),
                static_cast<long long>(rest / 3600), static_cast<long long>(rest % 3600 / 60),
                static_cast<long long>(rest % 60));
  return buf;
}

// Trailing slashes do not count: "/Volumes/Kart//" gives Kart. The path "/", an empty path and a
// last part of "." or ".." have no usable name and give none.
std::optional<std::string> root_final_name(const fs::path& root) {
  std::string_view text = root.native();
  while (text.size() > 1 && text.ends_with('/')) text.remove_suffix(1);
  const auto slash = text.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? text : text.substr(slash + 1);
  if (last.empty() || last == "." || last == "..") return std::nullopt;
  return utf8_lossy(last);
}

std::string c4_id(std::string_view bytes) {
  std::array<unsigned char, 64> digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha512(), nullptr);
  return c4_of_sha512(digest);
}

// The bytes go to a new file beside the target, which is then renamed over it, so a reader finds
// either the old content or the whole new one. On failure the temporary file is unlinked and the
// target stays as it was.
std::expected<void, std::string> write_file_atomically(const fs::path& path, std::string_view bytes,
                                                       const std::function<bool()>& still_wanted) {
  const fs::path name = path.filename();
  if (name.empty() || name == "." || name == "..") return std::unexpected("geçersiz yol");
  auto temp = temp_name_beside(path);
  if (!temp) return std::unexpected(temp.error().message());
  // O_EXCL makes the open fail if the name is already taken, so another writer's temporary file is
  // not overwritten.
  const int fd = ::open(temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  auto fail = [&](std::string why) -> std::expected<void, std::string> {
    ::close(fd);
    ::unlink(temp->c_str());
    return std::unexpected(std::move(why));
  };
  for (std::size_t done = 0; done < bytes.size();) {
    // A write may take only part of the bytes; the loop goes on from where it ended, and repeats
    // one broken off by a signal.
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  // Synced before the rename, so that the final name is not given to data still on its way to the
  // disk.
  if (auto synced = sync_file_durably(fd); !synced) return fail(synced.error());
  // For failures from the close onward: the descriptor must not be closed a second time, as its
  // number may by then belong to another file.
  const auto drop = [&](std::string why) -> std::expected<void, std::string> {
    ::unlink(temp->c_str());
    return std::unexpected(std::move(why));
  };
  // Closed before the rename, which is the last request: a close that waits
  // on the volume leaves nothing placed for a writer given up meanwhile.
  if (::close(fd) != 0 && errno != EINTR) return drop(os_error_text(errno));
  if (still_wanted && !still_wanted()) return drop("yazan iş bırakıldı");
  if (::rename(temp->c_str(), path.c_str()) != 0) return drop(os_error_text(errno));
  return {};
}

std::vector<std::string> mhl_ignore_patterns(const fs::path& root) {
  std::vector<std::string> patterns = {".DS_Store", "ascmhl", "ascmhl/", "_Corvak_*.csv"};
  const auto name = root_final_name(root);
  if (!name) return patterns;
  std::string quoted;
  for (std::size_t i = 0; i < name->size(); ++i) {
    const char c = (*name)[i];
    // The root's name has to match literally, so pattern characters are escaped; "!" and "#" have
    // a meaning only at the start. A root named "#1[a]" gives "\#1\[a\]*.xml".
    const bool special = c == '*' || c == '?' || c == '[' || c == '\\' || c == ']' ||
                         (i == 0 && (c == '!' || c == '#'));
    if (special) quoted += '\\';
    quoted += c;
  }
  patterns.push_back(quoted + "*.fcpxml");
  patterns.push_back(quoted + "*.xml");
  return patterns;
}

// Line breaks become spaces because delivery_source_map splits the log into lines before it looks
// at quotes; a break inside a field would tear the row apart. The text a"b is written as "a""b".
std::string csv_field(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '\r' || c == '\n') {
      out += ' ';
    } else if (c == '"') {
      out += "\"\"";
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

}  // namespace corvak::mhl
