/*
 * Builds the list of source files an offload copies, and beside it the rows that explain what was
 * left out and why. A root without a selection goes through a recursive walk that puts the hash
 * history first. A root with one has its chosen paths checked against the root, then gains the
 * files lying next to them under the same stem. Both paths append to the caller's row vector, and
 * an unreadable entry or folder does not end the listing. The results are absolute or relative
 * just as the root or selection was spelled.
 */
#include "transfer/offload_walk.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <set>
#include <string_view>

#include "runtime/files.h"
#include "runtime/text.h"

namespace corvak::transfer {
namespace fs = std::filesystem;
namespace {

constexpr std::array<std::string_view, 5> kNeverEntered = {
    ".Trashes", ".fseventsd", ".Spotlight-V100", ".TemporaryItems", ".DocumentRevisions-V100"};
constexpr std::array<std::string_view, 4> kTempSuffixes = {".corvak-gecici", ".corvak-parca",
                                                           ".corvak-yaziliyor", ".corvak-yarim"};

// Skipped without a row, unlike the temporary names.
bool silent_skip(std::string_view name) { return name == ".DS_Store" || name.starts_with("._"); }

bool temporary_name(std::string_view name) {
  return std::ranges::any_of(kTempSuffixes, [&](std::string_view s) { return name.ends_with(s); });
}

void add_row(std::vector<DetailRow>& rows, const fs::path& p, std::string neden,
             std::optional<std::string> ek = std::nullopt) {
  rows.push_back({text_of(p), std::move(neden), {}, std::move(ek)});
}

// The hash list and the catalogue keep paths as text: a name that is not
// UTF-8 would be listed under another name, one no file has.
bool text_path(const fs::path& p) { return is_valid_utf8(p.native()); }

// Case is ignored and only the first component counts: "ASCMHL/x" matches, "clips/ascmhl/x" does
// not.
bool in_mhl_history(const fs::path& relative) {
  if (relative.empty()) return false;
  std::string first = relative.begin()->native();
  std::ranges::transform(first, first.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return first == "ascmhl";
}

// Depth-first in listing order; links are never followed below the root and
// a folder of another file system is not entered.
void walk_folder(const fs::path& folder, dev_t root_dev, std::vector<std::string>& files,
                 std::vector<DetailRow>& rows) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) {
    add_row(rows, folder, "import.detail.unreadable", os_error_text(errno));
    return;
  }
  std::vector<fs::path> folders;
  for (;;) {
    // readdir returns null both at the end and on an error; only an errno cleared before each call
    // tells them apart.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) add_row(rows, folder, "import.detail.unreadable", os_error_text(errno));
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    const fs::path p = folder / std::string(name);
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) {
      add_row(rows, p, "import.detail.unreadable", os_error_text(errno));
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      if (std::ranges::find(kNeverEntered, name) != kNeverEntered.end()) continue;
      // A volume mounted inside the root has another device number than the root and is left out
      // without a row.
      if (st.st_dev != root_dev) continue;
      folders.push_back(p);
    } else if (S_ISLNK(st.st_mode)) {
      add_row(rows, p, "import.detail.symlink_skipped");
    } else if (S_ISREG(st.st_mode)) {
      // Tested before the temporary suffixes, so a "._" file ending in one of them adds no row
      // either.
      if (silent_skip(name)) continue;
      if (temporary_name(name)) {
        add_row(rows, p, "import.detail.temp_file_skipped");
        continue;
      }
      if (!text_path(p)) {
        add_row(rows, p, "import.detail.name_not_utf8");
        continue;
      }
      files.push_back(p.native());
    }
  }
  ::closedir(dir);
  // Subfolders wait until this handle is closed, so depth does not pile up open directories, and a
  // folder's own files precede those below it.
  for (const auto& sub : folders) walk_folder(sub, root_dev, files, rows);
}

std::vector<std::string> whole_tree(const fs::path& root, std::vector<DetailRow>& rows) {
  std::vector<std::string> files;
  struct stat st {};
  if (::stat(root.c_str(), &st) != 0) {
    add_row(rows, root, "import.detail.unreadable", os_error_text(errno));
    return files;
  }
  walk_folder(root, st.st_dev, files, rows);
  // Moves the history files to the front and keeps the walk's order within both groups: A.mov,
  // B.mov, ascmhl/1.mhl becomes ascmhl/1.mhl, A.mov, B.mov.
  std::ranges::stable_partition(files, [&](const std::string& f) {
    return in_mhl_history(fs::path(f).lexically_relative(root));
  });
  return files;
}

// Cuts at the first dot, not the last: "A001.MOV" and "a001.mov.xmp" both give "a001". A name
// without a dot is kept whole.
std::string lowered_stem(const std::string& name) {
  std::string stem = name.substr(0, name.find('.'));
  std::ranges::transform(stem, stem.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return stem;
}

std::vector<std::string> chosen_files(const AktarimKoku& root, std::vector<DetailRow>& rows) {
  const fs::path root_path(root.path);
  const fs::path root_c = canonicalize_lenient(root_path);
  std::vector<std::string> taken;
  std::set<std::string> seen;
  for (const auto& text : *root.only) {
    const fs::path p(text);
    // The path must lie under the root both as spelled and with links resolved; the second test
    // drops a path inside the root that leads outside through a link.
    if (!lies_under(p, root_path) || !lies_under(canonicalize_lenient(p), root_c)) {
      add_row(rows, p, "import.detail.outside_root");
      continue;
    }
    struct stat st {};
    // stat follows links, so a chosen link to a regular file passes, while the companions below
    // are tested with lstat and must be regular files themselves.
    if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      add_row(rows, p, "import.detail.not_found");
      continue;
    }
    // A path chosen twice is taken once, at its first position.
    if (seen.insert(text).second) taken.push_back(text);
  }
  std::vector<std::string> companions;
  for (const auto& text : std::vector<std::string>(taken)) {
    const fs::path p(text);
    const std::string stem = lowered_stem(p.filename().native());
    DIR* dir = ::opendir(p.parent_path().c_str());
    // A folder that cannot be listed costs only the companions; the chosen file stays in the list.
    if (dir == nullptr) continue;
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name.starts_with(".")) continue;
      const fs::path c = p.parent_path() / name;
      struct stat st {};
      if (::lstat(c.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      // Sharing the set with the chosen files keeps a file from being added again, whether it was
      // chosen itself or matches two chosen files of one stem.
      if (lowered_stem(name) != stem || !seen.insert(c.native()).second) continue;
      if (!text_path(c)) {
        add_row(rows, c, "import.detail.name_not_utf8");
        continue;
      }
      companions.push_back(c.native());
    }
    ::closedir(dir);
  }
  taken.insert(taken.end(), companions.begin(), companions.end());
  return taken;
}

}  // namespace

nlohmann::ordered_json detail_row_json(const DetailRow& row) {
  nlohmann::ordered_json j;
  j["yol"] = row.yol;
  j["neden"] = row.neden;
  // Empty optional parts are left out of the object instead of being written as empty or null.
  if (!row.degerler.empty()) j["degerler"] = row.degerler;
  if (row.ek) j["ek"] = *row.ek;
  return j;
}

// Resolves the longest existing part of the path and appends the rest unchanged. If /a links to /b
// and /a/x/y does not exist, y and then x move into the rest, /a resolves to /b, and the result is
// /b/x/y. When nothing resolves, the path comes back as given.
fs::path canonicalize_lenient(const fs::path& path) {
  std::error_code ec;
  if (auto c = fs::canonical(path, ec); !ec) return c;
  fs::path rest;
  for (fs::path at = path; at.has_relative_path() || !at.empty();) {
    const fs::path parent = at.parent_path();
    rest = rest.empty() ? at.filename() : at.filename() / rest;
    if (parent == at || parent.empty()) break;
    at = parent;
    if (auto c = fs::canonical(at, ec); !ec) return c / rest;
  }
  return path;
}

std::vector<std::string> walk_offload_source(const AktarimKoku& root,
                                             std::vector<DetailRow>& rows) {
  // A selection that is present but empty yields no files; it does not fall back to the whole
  // tree.
  return root.only ? chosen_files(root, rows) : whole_tree(root.path, rows);
}

// Keeps the order of the roots and does not merge duplicates between them: a file reached through
// two roots is listed twice.
std::vector<std::string> offload_files_of_roots(const std::vector<AktarimKoku>& roots,
                                                std::vector<DetailRow>& rows) {
  std::vector<std::string> files;
  for (const auto& root : roots) {
    auto one = walk_offload_source(root, rows);
    files.insert(files.end(), std::make_move_iterator(one.begin()),
                 std::make_move_iterator(one.end()));
  }
  return files;
}

}  // namespace corvak::transfer
