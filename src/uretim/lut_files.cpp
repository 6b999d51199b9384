/*
 * Keeps the user's .cube files in a folder of their own and reads them back. read_lut_source
 * checks and reads a chosen file, and store_lut_copy writes that text under a new time-stamped
 * name. stored_name_of turns a path in the folder into a bare name, the form read_selected_lut
 * takes and prune_lut_folder spares. Names become paths through lut_path_for_name, which keeps
 * them directly inside the folder. Nothing is held in memory between calls.
 */
#include "uretim/lut_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

#include "kare/tone_mapping.h"
#include "runtime/files.h"
#include "runtime/text.h"
#include "runtime/try.h"

namespace corvak::uretim {
namespace fs = std::filesystem;

namespace {

// Folds A to Z alone, whatever the locale; other bytes must match exactly.
bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// "cube" after the last dot, with something other than dots before it.
bool has_cube_extension(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  // Refuses ".cube" and "..cube", where nothing but dots precedes the last dot; "look.CUBE"
  // passes.
  if (name.substr(0, dot).find_first_not_of('.') == std::string_view::npos) return false;
  return ascii_iequals(name.substr(dot + 1), "cube");
}

bool regular_file_at(const fs::path& path) {
  struct ::stat st {};
  // stat follows links, so a link to a regular file counts; a missing file gives false.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The LOG to Rec.709 cubes of the copy renders ("{profile}-v{n}.cube"): a
// render may be opening one while the folder is pruned.
bool is_conversion_cube(std::string_view name) {
  for (auto profile :
       {kare::LogProfile::AppleLog, kare::LogProfile::SLog3, kare::LogProfile::SLog3SGamut3}) {
    const std::string prefix = std::string(kare::lut_name(profile)) + "-v";
    if (!name.starts_with(prefix) || !name.ends_with(".cube")) continue;
    // Takes what lies between the prefix and the five characters of ".cube": a 3-character prefix
    // in a 10-character name leaves 10 - 3 - 5 = 2 digits. The subtraction cannot wrap, since the
    // prefix ends in "v" and so cannot overlap ".cube".
    const auto digits = name.substr(prefix.size(), name.size() - prefix.size() - 5);
    if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos)
      return true;
  }
  return false;
}

// Path components without "." and empty ones, so "a/./b/" equals "a/b".
std::vector<std::string> plain_components(const fs::path& path) {
  // Compares by text alone: ".." stays a component and links are not resolved.
  std::vector<std::string> out;
  for (const auto& part : path) {
    const auto& text = part.native();
    if (text.empty() || text == ".") continue;
    out.push_back(text);
  }
  return out;
}

// Writes to a temporary name beside the target and renames at the end, so the target name never
// shows a half-written file.
std::expected<void, std::string> write_copy(const fs::path& target, const std::string& text) {
  auto temp = temp_name_beside(target);
  if (!temp) return std::unexpected(temp.error().message());
  // O_EXCL refuses a name that already exists, so the unlinks below remove a file this call
  // created.
  const int fd = ::open(temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  std::size_t done = 0;
  while (done < text.size()) {
    // write may take fewer bytes than asked, so the loop goes on from `done`.
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, because close and unlink may overwrite errno.
      const int e = errno;
      ::close(fd);
      ::unlink(temp->c_str());
      return std::unexpected(os_error_text(e));
    }
    done += static_cast<std::size_t>(n);
  }
  // close can report a write error that came late, so its failure also discards the copy.
  if (::close(fd) != 0) {
    const int e = errno;
    ::unlink(temp->c_str());
    return std::unexpected(os_error_text(e));
  }
  // Never replaces: a copy of the same millisecond and name stays the user's.
  if (auto moved = rename_no_replace(*temp, target); !moved) {
    ::unlink(temp->c_str());
    return std::unexpected(moved.error().message());
  }
  return {};
}

}  // namespace

fs::path lut_folder() { return app_support_dir() / "lut"; }

// Judges the name alone and does not look at the disk; callers check that the file exists. With no
// slash, NUL or leading dot allowed, the result is a direct child of `folder`.
std::optional<fs::path> lut_path_for_name(std::string_view name, const fs::path& folder) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos)
    return std::nullopt;
  if (name.front() == '.') return std::nullopt;
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || !ascii_iequals(name.substr(dot + 1), "cube"))
    return std::nullopt;
  return folder / fs::path(std::string(name));
}

std::expected<std::string, std::string> read_lut_text(const fs::path& file) {
  struct ::stat st {};
  if (::stat(file.c_str(), &st) != 0) return std::unexpected(os_error_text(errno));
  // Turns a large file away before any of it is read; a size exactly at the limit is accepted.
  if (static_cast<std::uintmax_t>(st.st_size) > kLutTextLimit)
    return std::unexpected(std::string("lut: dosya çok büyük"));
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  std::string text;
  std::array<char, 65536> buffer;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(fd);
      return std::unexpected(os_error_text(e));
    }
    if (n == 0) break;
    text.append(buffer.data(), static_cast<std::size_t>(n));
    // The file grew after its size was read: the limit still holds.
    if (text.size() > kLutTextLimit) {
      ::close(fd);
      return std::unexpected(std::string("lut: dosya çok büyük"));
    }
  }
  ::close(fd);
  // Checked on the whole text, since a 65536-byte read can end in the middle of a character.
  if (!is_valid_utf8(text)) return std::unexpected(std::string("lut: metin değil"));
  return text;
}

// Puts the time in milliseconds before the source name without its leading dots: 12.345678 s and
// "..my.cube" give "12345-my.cube", and a name of dots alone gives "12345-lut.cube". A time at or
// before the epoch counts as 0.
std::string lut_copy_name(std::chrono::system_clock::time_point now, std::string_view source_name) {
  using namespace std::chrono;
  const auto since = now.time_since_epoch();
  std::uint64_t ms = 0;
  if (since.count() > 0) {
    const auto secs = duration_cast<seconds>(since);
    const auto nanos = duration_cast<nanoseconds>(since - secs);
    ms = static_cast<std::uint64_t>(secs.count()) * 1000 +
         static_cast<std::uint64_t>(nanos.count()) / 1'000'000;
  }
  std::string name = utf8_lossy(source_name);
  name.erase(0, name.find_first_not_of('.') == std::string::npos ? name.size()
                                                                 : name.find_first_not_of('.'));
  if (name.empty()) return std::to_string(ms) + "-lut.cube";
  return std::to_string(ms) + "-" + name;
}

std::expected<std::string, std::string> read_lut_source(const fs::path& kaynak) {
  const std::string name = kaynak.filename().native();
  if (name.empty() || name == "." || name == ".." || !has_cube_extension(name) ||
      !regular_file_at(kaynak))
    return std::unexpected(std::string("lut: .cube dosyası değil"));
  return read_lut_text(kaynak);
}

// Writes the text the caller has already read instead of opening the source again, so the copy
// holds exactly that text even if the source has changed since.
std::expected<LutDosyasi, std::string> store_lut_copy(const fs::path& kaynak,
                                                      const std::string& text,
                                                      const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(os_error_text(ec.value()));
  (void)::chmod(folder.c_str(), 0700);
  const fs::path target =
      folder / lut_copy_name(std::chrono::system_clock::now(), kaynak.filename().native());
  CORVAK_TRY(write_copy(target, text));
  return LutDosyasi{utf8_lossy(target.native()), text};
}

// The bare name of a file lying directly in `folder`, else none. For the folder "/a/lut",
// "/a/./lut/5-x.cube" gives "5-x.cube", while "/a/lut/sub/x.cube" gives none.
std::optional<std::string> stored_name_of(const fs::path& yol, const fs::path& folder) {
  const std::string name = yol.filename().native();
  if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name)) return std::nullopt;
  if (plain_components(yol.parent_path()) != plain_components(folder)) return std::nullopt;
  auto path = lut_path_for_name(name, folder);
  if (!path || !regular_file_at(*path)) return std::nullopt;
  return name;
}

// Removes the regular files except `keep` and the conversion cubes, whatever their extension;
// subfolders stay. Without `keep` no user file is spared.
void prune_lut_folder(const fs::path& folder, const std::optional<std::string>& keep) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (const auto& entry : it) {
    const std::string name = entry.path().filename().native();
    if (!regular_file_at(entry.path())) continue;
    if (keep && name == *keep) continue;
    if (is_conversion_cube(name)) continue;
    // A file that cannot be removed is left behind and the loop goes on to the next.
    std::error_code removed;
    fs::remove(entry.path(), removed);
  }
}

// Separates no selection from a failed one: nothing stored, an unacceptable name or a vanished
// file gives an empty value, while a file that is there but cannot be read as text gives an error.
std::expected<std::optional<LutDosyasi>, std::string> read_selected_lut(
    const std::optional<std::string>& stored, const fs::path& folder) {
  if (!stored) return std::optional<LutDosyasi>();
  auto path = lut_path_for_name(*stored, folder);
  if (!path || !regular_file_at(*path)) return std::optional<LutDosyasi>();
  auto text = read_lut_text(*path);
  if (!text) return std::unexpected(std::move(text).error());
  return std::optional<LutDosyasi>(LutDosyasi{utf8_lossy(path->native()), std::move(*text)});
}

}  // namespace corvak::uretim
