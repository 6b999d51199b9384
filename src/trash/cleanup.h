#pragma once
// Clean-up of rejected clips: what throwing them away would free, what stands
// in its way, and which ids the move to the trash is handed. The queries run
// under the catalogue lock; the volume and trash tests, which may wait on a
// slow disk, run after it is released.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/file_rows.h"
#include "db/sqlite.h"
#include "platform/volume_call.h"
#include "platform/volumes.h"
#include "runtime/json_fields.h"
#include "transfer/source_files.h"
#include "trash/trash.h"

namespace corvak::trash {

struct CleanupRow {
  std::int64_t id = 0;
  std::string path;
  std::int64_t size = 0;
  bool in_collection = false;
  std::optional<std::string> content_id;
  std::int64_t mtime = 0;
  // Fills a shot-list slot: protected like a collection member, so the
  // preview never announces a clip the move leaves alone.
  bool in_slot = false;
  bool operator==(const CleanupRow&) const = default;
};

// Live rejected files, largest first, shot-list slots included.
std::expected<std::vector<CleanupRow>, std::string> select_rejected_rows(db::Connection& db);
// Live files whose state is one of the scopes "maybe" and "reject" (others
// ignored; none left gives no rows without a query) and that fill no slot.
// Only those two fixed words are ever written into the statement.
std::expected<std::vector<CleanupRow>, std::string> select_cleanup_rows(
    db::Connection& db, const std::vector<std::string>& scopes);

using TrashTest = std::function<trash::TrashSupport(const std::filesystem::path&)>;

// The looks at a row's file wait on its volume, which may be a card or share
// that stopped answering: each is a watched call, and a volume found silent
// is asked nothing more (its rows stand on a volume that is not there).
// Whether the path's volume is there, remembered per volume root.
bool volume_there(VolumeAvailabilityMemo& memo, const std::string& path);
// The test's answer for the path; none from a volume that does not answer.
VolumeAnswer<TrashSupport> support_on_volume(const std::string& path,
                                             const TrashTest& test = trash::trash_support_for_path);
// Keeps, in order, the rows outside any collection that the test lets go to
// a restorable trash.
void keep_trashable_rows(std::vector<CleanupRow>& rows,
                         const TrashTest& test = trash::trash_support_for_path);

struct Placement {
  std::int64_t movable = 0, kartta = 0, takili_degil = 0;
  std::vector<std::string> unplugged_names;  // distinct, byte order
};
// Where each row stands: on an unplugged volume, on a volume without a
// restorable trash, or movable now.
Placement place_rows(const std::vector<CleanupRow>& rows,
                     const std::vector<db::SourceRow>& sources);

struct CleanupPreview {
  std::int64_t count = 0, bytes = 0, protected_count = 0, never_exported = 0, proxy_only = 0,
               kartta = 0, takili_degil = 0;
  std::vector<std::string> takili_olmayan_birimler;
  std::vector<transfer::CloudFolderKind> bulutlar;  // distinct, in order of first appearance
};
void to_json(nlohmann::ordered_json& j, const CleanupPreview& p);

struct TrashState {
  std::int64_t tasinabilir = 0, kartta = 0, takili_degil = 0;
  std::vector<std::string> takili_olmayan_birimler;
};
CORVAK_JSON_WRITER(TrashState, tasinabilir, kartta, takili_degil, takili_olmayan_birimler)

// What the catalogue lock is needed for, then the file-system work outside it.
using WithCatalogue = std::function<std::expected<void, std::string>(
    const std::function<std::expected<void, std::string>(db::Connection&)>&)>;

std::expected<CleanupPreview, std::string> cleanup_preview(const WithCatalogue& with_db);
std::expected<std::vector<std::int64_t>, std::string> cleanup_candidate_ids(
    const WithCatalogue& with_db, const std::vector<std::string>& scopes);
std::expected<TrashState, std::string> rejects_trash_state(const WithCatalogue& with_db);

}  // namespace corvak::trash
