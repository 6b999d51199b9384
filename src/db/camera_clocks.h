#pragma once
// Applying every stored camera-clock offset again, once per camera, in one
// unit: clips that arrived later, or changed camera, get shifted too.
#include <cstdint>
#include <string>
#include <vector>

#include "db/sqlite.h"

namespace corvak::db {

struct CameraClockApplied {
  std::string camera;       // the display name as passed
  std::int64_t offset = 0;  // seconds
  std::int64_t clips = 0;   // clips whose capture time changed
  bool operator==(const CameraClockApplied&) const = default;
};

// What this needs of the editing-application link: applying one camera's
// latest stored offset to its clips, inside the caller's savepoint, and the
// offset in force on the camera of a clip's raw camera key.
class CameraClock {
 public:
  virtual ~CameraClock() = default;
  virtual SqlResult<CameraClockApplied> apply_camera_clock(Connection& db,
                                                           const std::string& camera) = 0;
  // A clock that stores no offsets has none in force.
  virtual SqlResult<std::int64_t> camera_clock_offset_by_name(Connection&, const std::string&) {
    return 0;
  }
};

// The cameras whose clips moved, in the order processed. The caller holds the
// live connection's lock.
SqlResult<std::vector<CameraClockApplied>> reapply_camera_clocks(Connection& db,
                                                                 CameraClock& clock);

// The editing-application link's clock, which start-up installs; without one
// renames and camera assignments apply no offsets. Null while none is installed.
void set_camera_clock(CameraClock* clock);
CameraClock* installed_camera_clock();

}  // namespace corvak::db
