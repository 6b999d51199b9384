#pragma once
// Media scanning as the catalogue store sees it: the probe's record in the
// store's shape, the camera identification behind the store's interface, and
// the upsert's and the migration's services with the built-in gazetteer.
#include "db/cameras.h"
#include "db/file_upsert.h"
#include "db/migration_steps.h"
#include "scan/media_record.h"

namespace corvak::scan {

db::MediaRecord to_catalogue_record(const MediaRecord& record);

// Identification from the path, sidecars and picture shape (no probe tags).
class ScanCameraIdentifier final : public db::CameraIdentifier {
 public:
  std::optional<std::string> identify_camera(
      const std::filesystem::path& path, std::optional<std::int64_t> width,
      std::optional<std::int64_t> height, const std::optional<std::string>& codec) const override;
};

// The built-in gazetteer for the place key `yer`: new rows get it from the
// upsert, older rows from the migration.
db::UpsertServices scan_upsert_services();
db::MigrationServices scan_migration_services();

}  // namespace corvak::scan
