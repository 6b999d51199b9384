#include "platform/mount_of.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "platform/bounded_look.h"
#include "platform/volume_call.h"
#include "runtime/volume_call_guard.h"

namespace corvak {
inline namespace platform {
namespace fs = std::filesystem;

fs::path plain_mount_path(const fs::path& path) {
  fs::path normal = path.lexically_normal();
  if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
  return normal;
}

namespace {

using Clock = std::chrono::steady_clock;

// A resolution is taken as it is for a while, then made afresh on the next
// ask: a link the user points elsewhere is followed soon, and a folder asked
// once per call (each copy asks for its file) costs a look only now and then.
constexpr auto kResolutionFresh = std::chrono::seconds(10);
// Enough for the folders of a few jobs; past it the memo starts again.
constexpr std::size_t kMemoFolders = 4096;

// One folder as it was resolved while its volume answered.
struct ResolvedFolder {
  fs::path real;
  fs::path mount_point;     // the table's mount holding `real` then
  bool own_device = false;  // is_mount_point's answer: its device differs from its parent's
  // Names in it that are links (or of a type its file system does not say):
  // every other name lies where the folder's real path says.
  std::unordered_set<std::string> links;
  bool names_known = false;
  Clock::time_point at;
};

struct Memo {
  std::mutex mutex;
  std::unordered_map<std::string, ResolvedFolder> folders;
};
Memo& memo() {
  static auto* m = new Memo;  // looks left behind may outlive main's statics
  return *m;
}

// The mount point holding an already real path, by the table's text.
fs::path holding_text(const fs::path& normal, const std::vector<MountEntry>& mounts) {
  fs::path best;
  for (const auto& m : mounts) {
    const fs::path point = plain_mount_path(m.mount_point);
    const auto [end, _] = std::mismatch(point.begin(), point.end(), normal.begin(), normal.end());
    if (end != point.end()) continue;
    if (std::distance(point.begin(), point.end()) >= std::distance(best.begin(), best.end()))
      best = point;
  }
  return best;
}

bool fresh(const ResolvedFolder& folder) { return Clock::now() - folder.at < kResolutionFresh; }

// The real path from the memo: the folder itself, or its parent when the
// name is no link there. `stale_too` takes resolutions of any age.
std::optional<fs::path> remembered(const fs::path& normal, bool stale_too) {
  auto& m = memo();
  std::lock_guard lock(m.mutex);
  if (auto it = m.folders.find(normal.native());
      it != m.folders.end() && (stale_too || fresh(it->second)))
    return it->second.real;
  if (!normal.has_parent_path() || normal.parent_path() == normal) return std::nullopt;
  const std::string name = normal.filename().native();
  if (auto it = m.folders.find(normal.parent_path().native());
      it != m.folders.end() && (stale_too || fresh(it->second)) && it->second.names_known &&
      !it->second.links.contains(name))
    return it->second.real / name;
  return std::nullopt;
}

std::optional<ResolvedFolder> remembered_folder(const fs::path& normal) {
  auto& m = memo();
  std::lock_guard lock(m.mutex);
  if (auto it = m.folders.find(normal.native()); it != m.folders.end()) return it->second;
  return std::nullopt;
}

void remember(const fs::path& folder, ResolvedFolder resolved) {
  auto& m = memo();
  std::lock_guard lock(m.mutex);
  if (m.folders.size() >= kMemoFolders) {
    std::erase_if(m.folders, [](const auto& entry) { return !fresh(entry.second); });
    if (m.folders.size() >= kMemoFolders) m.folders.clear();
  }
  m.folders.insert_or_assign(folder.native(), std::move(resolved));
}

std::optional<dev_t> device_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return st.st_dev;
}

// Runs on the look's own thread: every call here may wait on a volume.
ResolvedFolder resolve_folder(const fs::path& folder, const fs::path& real) {
  ResolvedFolder out;
  out.real = real;
  out.mount_point = holding_text(real, read_mounts());
  const auto own = device_of(folder);
  const bool top = !folder.has_parent_path() || folder.parent_path() == folder;
  const auto parent = top ? own : device_of(folder.parent_path());
  out.own_device = top || (own && parent && *own != *parent);
  if (DIR* dir = ::opendir(real.c_str())) {
    out.names_known = true;
    while (const dirent* entry = ::readdir(dir)) {
      if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) out.links.insert(entry->d_name);
    }
    ::closedir(dir);
  }
  out.at = Clock::now();
  return out;
}

struct Resolution {
  fs::path real;
  std::optional<std::pair<fs::path, ResolvedFolder>> folder;
};

// The nearest existing path of `normal` resolved, and the folder holding it
// (or it, when it is one) remembered for the next asks.
Resolution resolve(const fs::path& normal) {
  fs::path existing = normal;
  fs::path tail;
  std::error_code ec;
  fs::path real = fs::canonical(existing, ec);
  while (ec && existing.has_parent_path() && existing.parent_path() != existing) {
    tail = tail.empty() ? existing.filename() : existing.filename() / tail;
    existing = existing.parent_path();
    real = fs::canonical(existing, ec);
  }
  if (ec) return {normal, std::nullopt};
  Resolution out{tail.empty() ? real : real / tail, std::nullopt};
  if (fs::is_directory(real, ec)) {
    out.folder.emplace(existing, resolve_folder(existing, real));
  } else if (existing.has_parent_path()) {
    const fs::path parent = existing.parent_path();
    if (fs::path real_parent = fs::canonical(parent, ec); !ec)
      out.folder.emplace(parent, resolve_folder(parent, real_parent));
  }
  return out;
}

// A look that waits on one volume at a time: the one the path is taken to
// lie on now. Its own name, so that a resolution left waiting does not make
// the lists' looks at that volume give up too.
fs::path look_key_of(const fs::path& mount_point) {
  return fs::path("real-path-look:" + mount_point.native());
}

// Resolves through a bounded look and remembers what it found; none when the
// volume did not answer in time, and without a look on a thread that must
// not wait on a volume (the window's, one holding the catalogue lock), nor
// on a volume already silent or with a look left waiting: there only what
// was remembered serves.
std::optional<Resolution> resolve_answering(const fs::path& normal) {
  if (!volume_calls_forbidden_here().empty()) return std::nullopt;
  const fs::path guess = holding_text(known_real_path(normal), read_mounts());
  if (!guess.empty() && volume_has_call_left(guess)) return std::nullopt;
  auto resolved = look_once(look_key_of(guess), [normal] { return resolve(normal); });
  if (resolved && resolved->folder) remember(resolved->folder->first, resolved->folder->second);
  return resolved;
}

}  // namespace

fs::path known_real_path(const fs::path& path) {
  const fs::path normal = plain_mount_path(path);
  if (!normal.is_absolute()) return normal;
  fs::path tail;
  for (fs::path folder = normal;; folder = folder.parent_path()) {
    if (auto real = remembered(folder, true)) return tail.empty() ? *real : *real / tail;
    if (!folder.has_parent_path() || folder.parent_path() == folder) return normal;
    tail = tail.empty() ? folder.filename() : folder.filename() / tail;
  }
}

fs::path real_path_of(const fs::path& path) {
  const fs::path normal = plain_mount_path(path);
  // A relative path names no file of ours (a phone's "iphone:…" among them).
  if (!normal.is_absolute() || normal == normal.root_path()) return normal;
  if (auto real = remembered(normal, false)) return *real;
  if (auto resolved = resolve_answering(normal)) return resolved->real;
  return known_real_path(normal);
}

void forget_real_paths() {
  auto& m = memo();
  std::lock_guard lock(m.mutex);
  m.folders.clear();
}

fs::path mount_point_holding(const fs::path& path, const std::vector<MountEntry>& mounts) {
  return holding_text(known_real_path(path), mounts);
}

bool is_mount_point_by_table(const fs::path& path) {
  const fs::path normal = plain_mount_path(path);
  if (normal == "/") return true;
  const auto mounts = read_mounts();
  const auto listed = [&](const fs::path& point) {
    return std::ranges::any_of(
        mounts, [&](const MountEntry& m) { return plain_mount_path(m.mount_point) == point; });
  };
  if (listed(normal)) return true;
  if (!normal.is_absolute()) return false;
  // Asked afresh while it answers: a volume put back under a link is
  // mounted again at once, one taken away is gone at once.
  std::optional<ResolvedFolder> folder;
  if (auto resolved = resolve_answering(normal)) {
    // A root that is no folder now (a dangling link, a subvolume whose
    // volume went) is gone.
    if (!resolved->folder || resolved->folder->first != normal) return false;
    folder = resolved->folder->second;
  } else {
    folder = remembered_folder(normal);
  }
  return folder && folder->own_device && listed(folder->mount_point);
}

fs::path mount_point_of(const fs::path& path) {
  const auto mounts = read_mounts();
  // A mount point the table lists is named there by its real path: nothing
  // to resolve (a look at a hung volume's root would wait its bound first).
  const fs::path normal = plain_mount_path(path);
  if (std::ranges::any_of(
          mounts, [&](const MountEntry& m) { return plain_mount_path(m.mount_point) == normal; }))
    return normal;
  const fs::path point = holding_text(real_path_of(path), mounts);
  return point.empty() ? fs::path("/") : point;
}

bool real_path_look_left(const fs::path& mount_point) {
  return volume_has_call_left(look_key_of(plain_mount_path(mount_point)));
}

fs::path known_mount_point_of(const fs::path& path) {
  const fs::path point = mount_point_holding(path, read_mounts());
  return point.empty() ? fs::path("/") : point;
}

}  // namespace platform
}  // namespace corvak
