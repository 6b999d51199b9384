#pragma once
// A removable volume's identity and the catalogue's paths on it. Linux mounts
// every card of one label at the same /media/<user>/<LABEL>, so the mount path
// alone does not say which card it is: each sighting is recorded in
// `birimler` with the file system's UUID, and when another card takes a known
// card's path, the known card's rows move aside under "<path> (<tag>)" until
// it comes back.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "db/sqlite.h"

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

// Whether at least 80 % of the 24 largest catalogued files under old_root
// are at new_root with their sizes; false when none is catalogued.
bool content_looks_same(db::Connection& db, const std::string& old_root,
                        const std::string& new_root);

// Moves the paths of files, sources and trashed rows from `from` (itself or
// below "from/") to `to`, all or nothing; the count of files rows moved. A
// files or sources row whose new path is taken stays where it was.
db::SqlResult<std::int64_t> move_catalogue_paths(db::Connection& db, const std::string& from,
                                                 const std::string& to);

// Records a sighting of the volume at mount_path and keeps the catalogue's
// paths with the card they belong to; the count of files rows moved. Failures
// are logged, never returned. The caller holds the catalogue lock.
std::int64_t reconcile_volume_identity(db::Connection& db, const std::string& mount_path,
                                       const std::string& name,
                                       const std::optional<std::string>& uuid,
                                       const std::string& kind, std::int64_t last_seen);

}  // namespace corvak::iceaktar
