#pragma once
// A card that left (pulled, or its reader died) can come back at another
// mount point: a desktop mounts it at "<label>1" while the old place is still
// taken by a dead mount, and a reader on another port gets another name. The
// jobs waiting for it follow the card there by its identity. The move is kept
// in memory only: after a restart the journal names the old place again, and
// the next look moves the job again while the card is elsewhere.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "transfer/registry.h"

namespace corvak::transfer {

// A mounted volume that answers, with the identity its file system carries.
struct MountedIdentity {
  std::filesystem::path mount_point;
  std::string identity;
};
// The removable volumes (block-device mounts directly in a media folder)
// that answer now, with an identity each.
std::vector<MountedIdentity> mounted_identities();

// Every path text of the job's arguments, its volumes and its sub-folder
// names that is `from` or lies below it now names the same place below `to`.
void move_job_volume(TransferJob& job, const std::string& from, const std::string& to);

// For every waiting job: each source volume with a recorded identity that is
// not reachable at its recorded path, while a volume of that identity
// answers at another mount point, is moved there. Returns how many moved.
std::size_t follow_moved_cards(const std::vector<MountedIdentity>& mounted);
std::size_t follow_moved_cards();

}  // namespace corvak::transfer
