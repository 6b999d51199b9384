#pragma once
// A removable volume's identity and the catalogue's paths on it. Linux mounts
// every card of one label at the same /media/<user>/<LABEL>, so the mount path
// alone does not say which card it is: each sighting is recorded in
// `birimler` with the file system's UUID, and when another card takes a known
// card's path, the known card's rows move aside under "<path> (<tag>)" until
// it comes back.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "db/sqlite.h"
#include "runtime/guarded.h"

namespace corvak::iceaktar {

struct VolumeIdentity {
  std::string ad;
  std::optional<std::string> uuid;
  std::string tur;  // "kart" or "disk"
};

// None for a disk image and for a path without a final name ("/").
std::optional<VolumeIdentity> volume_kind_and_name(const std::filesystem::path& path);

// "<mount path> (<the first 8 ASCII letters and digits of the uuid>)".
std::string separation_path(const std::string& mount_path, const std::string& uuid);

// A volume seen mounted: its mount path and what identifies it.
struct Sighting {
  std::string mount_path;
  std::string name;
  std::optional<std::string> uuid;
  std::string kind;
};

// The sizes of the regular files a look found. A file not there, and one on
// a volume that did not answer, has none.
using FoundSizes = std::map<std::string, std::int64_t>;

// The files a sighting's record compares with the catalogue (when another
// card may have taken a known card's path, or a card set aside may be back):
// read from the catalogue alone, no look at them. The caller holds the
// catalogue lock.
std::vector<std::string> files_to_compare(db::Connection& db, const Sighting& sighting);

// Looks at those files holding no lock, each volume's through one bounded look.
FoundSizes look_at_files(const std::vector<std::string>& files);

// Whether at least 80 % of the 24 largest catalogued files under old_root
// are at new_root with their sizes, as the look found them; false when none
// is catalogued.
bool content_looks_same(db::Connection& db, const std::string& old_root,
                        const std::string& new_root, const FoundSizes& found);

// Moves the paths of files, sources and trashed rows from `from` (itself or
// below "from/") to `to`, all or nothing; the count of files rows moved. A
// files or sources row whose new path is taken stays where it was.
db::SqlResult<std::int64_t> move_catalogue_paths(db::Connection& db, const std::string& from,
                                                 const std::string& to);

// Records a sighting of the volume and keeps the catalogue's paths with the
// card they belong to, comparing contents by what a look found of
// files_to_compare; the count of files rows moved. Failures are logged,
// never returned. The caller holds the catalogue lock.
std::int64_t reconcile_volume_identity(db::Connection& db, const Sighting& sighting,
                                       std::int64_t last_seen, const FoundSizes& found);

// The sightings recorded by a caller that holds no lock: the files to compare
// are read under the catalogue lock, looked at with it released, then each
// sighting is recorded under it again; the count of files rows moved. Fails
// only on a poisoned lock.
std::expected<std::int64_t, std::string> record_sightings(Guarded<db::Connection>& catalogue,
                                                          const std::vector<Sighting>& sightings,
                                                          std::int64_t last_seen);

}  // namespace corvak::iceaktar
