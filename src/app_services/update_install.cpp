/*
 * Unpacks a new version beside the running install folder, proves it and moves it into place.
 * install_update_bundle drives the steps: unpack into a time-stamped temporary folder, find the
 * one bundle, compare identifier and version, check the signed manifest, then exchange the two
 * folders. Proof comes before any move, so a refused package leaves the running folder untouched.
 * Failures travel as message keys in std::expected, and the temporary folder is removed on the way
 * out unless the old program is stuck inside it. relaunch_after_update is a separate step for once
 * the new folder is in place.
 */
#include "app_services/update_install.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "app_services/update_constants.h"
#include "app_services/update_verify.h"
#include "db/file_upsert.h"
#include "platform/child_process.h"
#include "runtime/clock.h"
#include "runtime/fill.h"
#include "runtime/log.h"
#include "runtime/text.h"

namespace corvak::app_services {
namespace fs = std::filesystem;
namespace {

// Both files sit at the top of the bundle. The manifest cannot hold its own digest or that of its
// signature, so the folder walk passes over these two names.
constexpr const char* kManifest = "SHA256SUMS";
constexpr const char* kManifestSignature = "SHA256SUMS.sig";

// The result is judged on the input stream, not on the string stream: inserting an empty file sets
// the fail bit of the output only, so an empty file still reads as ok with empty text. A file that
// cannot be opened leaves ok false.
std::string read_whole(const fs::path& path, bool& ok) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  ok = static_cast<bool>(in) || in.eof();
  return text.str();
}

// A relative name of plain components (a folder's may end in "/"): no "..",
// ".", empty piece or leading "/".
bool plain_relative(std::string_view name) {
  // A NUL would cut the name short once it reaches a system call through c_str(), so the path used
  // would differ from the one checked here.
  if (name.empty() || name.front() == '/' || name.find('\\') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos)
    return false;
  if (name.back() == '/') name.remove_suffix(1);
  if (name.empty()) return false;
  // The bound is <= so that an empty last piece is seen. "a//" loses one slash and becomes "a/";
  // after "a" the loop stands at 2, equal to the size, finds an empty piece and refuses the name.
  // Plain "a" moves on to 2, past its size of 1, and passes.
  for (std::size_t at = 0; at <= name.size();) {
    const std::size_t end = std::min(name.find('/', at), name.size());
    const std::string_view piece = name.substr(at, end - at);
    if (piece.empty() || piece == "." || piece == "..") return false;
    at = end + 1;
  }
  return true;
}

// Gives errno as the return value so that the caller can turn it into a message key, and so that a
// test can stand in for the call without touching errno.
int rename_errno(const fs::path& from, const fs::path& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// The archive is only read, so it is discarded, which closes it without trying to write anything
// back.
struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};

// One checked entry. The index is what libzip opens later; the name has lost its trailing slash,
// so folder is the only record of which kind it was.
struct ZipEntry {
  zip_uint64_t index;
  std::string name;
  bool folder;
  mode_t mode;
};

// Every entry checked before anything is written.
std::expected<std::vector<ZipEntry>, std::string> package_entries(zip_t* archive) {
  // Checks the whole archive first and returns a list, so one bad entry near the end stops the
  // unpacking before the first file exists.
  std::vector<ZipEntry> entries;
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    // Raw means libzip does no character-set conversion: the bytes checked here are the bytes used
    // as the file name.
    const char* raw = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
    if (raw == nullptr) return std::unexpected("updates.error_install");
    std::string name(raw);
    if (!plain_relative(name)) return std::unexpected("updates.error_bad_package");
    const bool folder = name.back() == '/';
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    // These defaults stand when the entry carries no Unix mode, for example when the archive was
    // packed on another system.
    mode_t mode = folder ? 0755 : 0644;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) == 0 &&
        system == ZIP_OPSYS_UNIX && (attributes >> 16) != 0) {
      // Unix archives keep st_mode in the upper 16 bits. 0x81ED0000 gives 0x81ED, octal 0100755: a
      // regular file with mode 0755. A symbolic link, device or socket has another type and is
      // refused; type 0 means that only permissions were stored.
      const auto unix_mode = static_cast<mode_t>(attributes >> 16);
      const mode_t type = unix_mode & S_IFMT;
      if (type != 0 && type != S_IFREG && type != S_IFDIR)
        return std::unexpected("updates.error_bad_package");
      // Refuses set-id and sticky bits and write permission for group or others. 0644 leaves
      // nothing outside 0755 and passes; 0664 leaves 020 and refuses the package.
      if ((unix_mode & 07777 & ~0755) != 0) return std::unexpected("updates.error_bad_package");
      mode = unix_mode & 0755;
    }
    if (folder) name.pop_back();
    entries.push_back({index, std::move(name), folder, mode});
  }
  return entries;
}

// Streams one entry to a new file and reports success only if reading, writing, setting the mode
// and closing all worked. A failed write can leave a partial file, which install_update_bundle
// removes along with its temporary folder.
std::expected<void, std::string> write_entry(zip_t* archive, const ZipEntry& entry,
                                             const fs::path& target) {
  std::unique_ptr<zip_file_t, decltype(&zip_fclose)> file(zip_fopen_index(archive, entry.index, 0),
                                                          &zip_fclose);
  if (!file) return std::unexpected("updates.error_install");
  // O_EXCL makes an existing target an error, so two entries of the same name fail the unpacking
  // instead of the second replacing the first. O_NOFOLLOW refuses a link in the last place of the
  // path.
  const int fd =
      ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, entry.mode);
  if (fd < 0) return std::unexpected("updates.error_install");
  char buffer[65536];
  bool ok = true;
  for (zip_int64_t n; ok && (n = zip_fread(file.get(), buffer, sizeof buffer)) != 0;) {
    if (n < 0) {
      ok = false;
      break;
    }
    // write may take fewer bytes than asked, so the rest is offered again from done onwards; an
    // interrupted call is simply repeated.
    for (zip_int64_t done = 0; done < n;) {
      const ssize_t w = ::write(fd, buffer + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ok = false;
        break;
      }
      done += w;
    }
  }
  // open() reduces the mode by the process umask, so the checked mode is set again here. The call
  // stands before "&& ok" so that it runs even after a failed copy, as does close below.
  ok = ::fchmod(fd, entry.mode) == 0 && ok;
  // Some file systems report a write error only at close, so its result counts too.
  ok = ::close(fd) == 0 && ok;
  if (!ok) return std::unexpected("updates.error_install");
  return {};
}

// "<64 hex>  <name>" (or " *<name>") lines, as sha256sum writes them.
std::optional<std::map<std::string, std::string>> parse_manifest(const std::string& text) {
  std::map<std::string, std::string> listed;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    // 67 is the shortest possible line: 64 digits, two separator characters and a name of one
    // character. The size test comes first because the two index reads depend on it.
    if (line.size() < 67 || line[64] != ' ' || (line[65] != ' ' && line[65] != '*'))
      return std::nullopt;
    const std::string digest = ascii_lower(line.substr(0, 64));
    if (digest.find_first_not_of("0123456789abcdef") != std::string::npos) return std::nullopt;
    std::string name = line.substr(66);
    // The folder walk yields names without "./", so the prefix is dropped to make them match. It
    // also means that "a" and "./a" count as the same name, and a repeated name is refused.
    if (name.starts_with("./")) name.erase(0, 2);
    // plain_relative also refuses an empty name, so it must stay ahead of back(), which needs at
    // least one character.
    if (!plain_relative(name) || name.back() == '/' || !listed.emplace(name, digest).second)
      return std::nullopt;
  }
  return listed;
}

}  // namespace

// "corvak.app" passes; ".app" and "corvak.APP" do not. The installer's own siblings fail too: the
// temporary folder's only dot comes first, and the old copy's last dot is followed by "eski-" and
// the stamp.
bool is_bundle_name(std::string_view name) {
  if (name == "..") return false;
  const auto dot = name.rfind('.');
  return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "app";
}

// Climbs from the executable itself towards the root. For /opt/corvak.app/bin/corvak it tries
// "corvak", "bin" and then "corvak.app", and returns /opt/corvak.app.
std::expected<fs::path, std::string> check_not_translocated(const fs::path& executable) {
  for (fs::path at = executable; !at.empty(); at = at.parent_path()) {
    if (is_bundle_name(at.filename().string())) {
      if (at.string().find("/AppTranslocation/") != std::string::npos)
        return std::unexpected("updates.error_move_to_applications");
      return at;
    }
    // The root is its own parent, so without this stop an absolute path with no bundle name would
    // loop for ever. A relative path ends by becoming empty.
    if (at == at.parent_path()) break;
  }
  return std::unexpected("updates.error_not_bundle");
}

std::string install_io_error_key(const fs::path& install_folder, int error_number) {
  if (error_number == EACCES || error_number == EPERM) {
    // Compares whole path components, so /opt/tools matches and /optional does not. A relative
    // path has no "/" first and falls through to the general key.
    auto it = install_folder.begin();
    if (it != install_folder.end() && *it == "/" && ++it != install_folder.end() &&
        (*it == "opt" || *it == "usr"))
      return "updates.error_needs_admin";
  }
  return "updates.error_not_writable";
}

std::expected<std::string, std::string> read_bundle_value(const fs::path& bundle,
                                                          std::string_view key) {
  bool ok = false;
  const std::string text = read_whole(bundle / "Info.json", ok);
  if (!ok) return std::unexpected("updates.error_install");
  // With exceptions off, broken JSON gives a discarded value, which is not an object and so fails
  // the next test.
  const auto info = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!info.is_object()) return std::unexpected("updates.error_install");
  const auto it = info.find(std::string(key));
  if (it == info.end() || !it->is_string()) return std::unexpected("updates.error_install");
  return db::trim_unicode_white(it->get<std::string>());
}

std::expected<void, std::string> verify_bundle_manifest(const fs::path& bundle) {
  const auto refused = std::unexpected(std::string("updates.error_bad_package"));
  bool ok = false;
  const std::string manifest = read_whole(bundle / kManifest, ok);
  if (!ok) return refused;
  const std::string signature = read_whole(bundle / kManifestSignature, ok);
  if (!ok) return refused;
  // The signature covers the label, a zero byte and the manifest's exact bytes, so even a changed
  // line ending breaks it. It is checked before the manifest is parsed, and the signing side must
  // build the same message.
  std::string message = update_constants().label;
  message += '\0';
  message += manifest;
  if (!signed_with_update_key(message, trim_white(signature))) return refused;
  const auto listed = parse_manifest(manifest);
  if (!listed) return refused;
  // Every file of the folder is listed and matches; links and odd files refuse it.
  std::set<std::string> seen;
  // Reading the folder can fail at the start or midway. Either ends the loop with ec set, and the
  // test after the loop turns that into a refusal.
  std::error_code ec;
  for (fs::recursive_directory_iterator it(bundle, ec), end; !ec && it != end; it.increment(ec)) {
    // symlink_status looks at the link itself. Following it would let a link to a matching regular
    // file through.
    const auto status = it->symlink_status(ec);
    if (ec) return refused;
    if (fs::is_directory(status)) continue;
    if (!fs::is_regular_file(status)) return refused;
    const std::string name = fs::relative(it->path(), bundle).generic_string();
    if (name == kManifest || name == kManifestSignature) continue;
    const auto found = listed->find(name);
    if (found == listed->end()) return refused;
    const auto digest = file_sha256(it->path());
    if (!digest || *digest != found->second) return refused;
    seen.insert(name);
  }
  // The loop catches files that are not listed; the count catches listed files that are missing.
  // With three names listed and two files seen, the bundle is refused.
  if (ec || seen.size() != listed->size()) return refused;
  return {};
}

// Lower-casing lets two spellings of the same hex key compare as equal.
std::optional<std::string> code_signature_team(const fs::path& bundle) {
  if (!verify_bundle_manifest(bundle)) return std::nullopt;
  return ascii_lower(trim_white(update_constants().public_key));
}

std::expected<void, std::string> verify_code_signature(const fs::path& running,
                                                       const fs::path& fresh) {
  // The new folder runs only once its manifest passed, whatever the running one carries.
  if (auto proved = verify_bundle_manifest(fresh); !proved) return proved;
  // A running folder whose manifest does not pass has no team, and the comparison is skipped, so
  // it can still be updated to a proved one.
  const auto team = code_signature_team(running);
  if (team && code_signature_team(fresh) != team)
    return std::unexpected("updates.error_bad_package");
  return {};
}

SwapResult swap_bundles(const fs::path& a, const fs::path& b) {
  // c_str() would stop at a NUL and exchange some other path. This EINVAL is reported as an I/O
  // error, unlike the kernel's EINVAL below, which sends the caller to plain renames.
  if (a.native().find('\0') != std::string::npos || b.native().find('\0') != std::string::npos)
    return {SwapOutcome::io_error, EINVAL};
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0)
    return {SwapOutcome::swapped, 0};
  const int e = errno;
  if (e == EINVAL || e == ENOSYS || e == EOPNOTSUPP) return {SwapOutcome::not_supported, e};
  return {SwapOutcome::io_error, e};
}

std::expected<void, std::string> unpack_update_package(const fs::path& package,
                                                       const fs::path& into) {
  int error = 0;
  std::unique_ptr<zip_t, ZipCloser> archive(zip_open(package.c_str(), ZIP_RDONLY, &error));
  if (!archive) return std::unexpected("updates.error_install");
  auto entries = package_entries(archive.get());
  if (!entries) return std::unexpected(entries.error());
  for (const ZipEntry& entry : *entries) {
    const fs::path target = into / entry.name;
    std::error_code ec;
    // An archive need not list its folders, so a file's parent folders are created as needed;
    // existing ones are no error.
    fs::create_directories(entry.folder ? target : target.parent_path(), ec);
    if (ec) return std::unexpected("updates.error_install");
    if (entry.folder) {
      if (::chmod(target.c_str(), entry.mode) != 0) return std::unexpected("updates.error_install");
      continue;
    }
    if (auto written = write_entry(archive.get(), entry, target); !written) return written;
  }
  return {};
}

std::expected<void, std::string> install_update_bundle(const fs::path& package,
                                                       std::string_view version,
                                                       const fs::path& bundle,
                                                       const BundleMoves& given) {
  // A copy is filled in because either function may be empty: rename has no default in the struct,
  // and a caller can clear swap.
  BundleMoves moves = given;
  if (!moves.swap) moves.swap = swap_bundles;
  if (!moves.rename) moves.rename = rename_errno;
  const fs::path folder = bundle.parent_path();
  const std::string name = utf8_lossy(bundle.filename().native());
  // A bare "corvak.app" has no parent path, and a path ending in "/" has no file name; both are
  // refused because the sibling paths are built from these two parts.
  if (folder.empty() || name.empty()) return std::unexpected("updates.error_install");
  const std::string stamp = std::to_string(static_cast<std::uint64_t>(wall_seconds()));
  // Placed beside the bundle, normally on the same file system, because rename and exchange do not
  // work across file systems. mkdir fails if the name exists, so a second install in the same
  // second stops here instead of sharing the folder.
  const fs::path temporary = folder / (".corvak-guncelleme-" + stamp);
  if (::mkdir(temporary.c_str(), 0777) != 0)
    return std::unexpected(install_io_error_key(folder, errno));
  bool keep_temporary = false;
  const auto clean_up = [&] {
    std::error_code ec;
    if (!keep_temporary) fs::remove_all(temporary, ec);
  };
  const auto failed = [&](std::string key) {
    clean_up();
    return std::unexpected(std::move(key));
  };

  if (auto unpacked = unpack_update_package(package, temporary); !unpacked)
    return failed(unpacked.error());
  std::vector<fs::path> found;
  std::error_code ec;
  fs::directory_iterator listing(temporary, ec);
  if (ec) return failed("updates.error_install");
  for (; !ec && listing != fs::directory_iterator(); listing.increment(ec))
    if (is_bundle_name(listing->path().filename().string())) found.push_back(listing->path());
  // Only the top level of the package is searched. None or several bundles refuse it, since there
  // would be no single folder to install.
  if (found.size() != 1) return failed("updates.error_bad_package");
  const fs::path fresh = found.front();

  const auto fresh_id = read_bundle_value(fresh, "CFBundleIdentifier");
  const auto running_id = read_bundle_value(bundle, "CFBundleIdentifier");
  if (!fresh_id || !running_id) return failed("updates.error_install");
  if (*fresh_id != *running_id) return failed("updates.error_bad_package");
  const auto fresh_version = read_bundle_value(fresh, "CFBundleShortVersionString");
  if (!fresh_version) return failed("updates.error_install");
  // Ties the contents to the version the caller asked for, so a correctly signed package of some
  // other version is not installed in its place.
  if (*fresh_version != db::trim_unicode_white(version)) return failed("updates.error_bad_package");
  if (auto proved = verify_code_signature(bundle, fresh); !proved) return failed(proved.error());

  const fs::path old_copy = folder / ("." + name + ".eski-" + stamp);
  const SwapResult swap = moves.swap(fresh, bundle);
  // Nothing has moved at this point, so removing the temporary folder is the whole undo.
  if (swap.outcome == SwapOutcome::io_error)
    return failed(install_io_error_key(folder, swap.error));
  if (swap.outcome == SwapOutcome::swapped) {
    // After the exchange the path in fresh holds the old program and bundle holds the new one. The
    // old one is moved out of the temporary folder before that is removed.
    if (moves.rename(fresh, old_copy) != 0) {
      write_log_line(kLogWarning,
                     "güncelleme: eski uygulama kenara çekilemedi, açılışta silinecek");
      // The old program is still inside the temporary folder, so that folder stays. The install
      // itself has succeeded and is reported so.
      keep_temporary = true;
    }
    clean_up();
    return {};
  }
  // Without an exchange two renames do the work, and between them no folder stands at the bundle's
  // path. If the first fails, nothing has changed.
  if (const int e = moves.rename(bundle, old_copy); e != 0)
    return failed(install_io_error_key(folder, e));
  if (moves.rename(fresh, bundle) == 0) {
    clean_up();
    return {};
  }
  // Puts the old version back under its own name. If that fails too, the path stays empty and the
  // old copy remains under its hidden name, which is why the log line gives it and the key
  // differs.
  if (moves.rename(old_copy, bundle) == 0) return failed("updates.error_install");
  write_log_line(
      kLogError,
      fill_in("güncelleme: yeni sürüm konamadı, eski sürüm de geri konamadı; eski kopya {}",
              old_copy.string()));
  return failed("updates.error_rollback");
}

std::expected<void, std::string> relaunch_after_update(const fs::path& bundle) {
  // The word after the script becomes $0, so the process id is $1 and the folder $2. Passed as
  // arguments, they need no shell quoting even if the path has spaces.
  Command shell{"/bin/sh",
                {"-c", std::string(kRelaunchScript), "corvak-guncelleme",
                 std::to_string(::getpid()), bundle.string()}};
  // The script puts its waiting loop in the background, so success means only that the shell
  // started it. The loop waits for this process to end, so the caller must still quit; it then
  // makes up to five attempts to start the program.
  const auto run = run_and_capture(shell);
  if (!run || !run->status.success()) return std::unexpected("updates.error_install");
  return {};
}

}  // namespace corvak::app_services
