/*
 * Runs one grouped query over the live rows that have a signature but no camera, and turns each
 * group into an UnknownSignature.
 */
#include "scan/camera_signatures.h"

namespace corvak::scan {

db::SqlResult<std::vector<UnknownSignature>> unknown_camera_signatures(db::Connection& db) {
  auto stmt = db.prepare(
      "SELECT signature,\n                MIN(file_name) || ' · ' || COALESCE(width, 0) || 'x' || "
      "COALESCE(height, 0),\n                COUNT(*)\n         FROM files\n         WHERE "
      "camera_raw IS NULL AND signature IS NOT NULL AND deleted_at IS NULL\n         GROUP BY "
      "signature\n         HAVING COUNT(*) > 1 OR signature LIKE 'brand:%'\n         ORDER BY "
      "COUNT(*) DESC");
  if (!stmt) return std::unexpected(stmt.error());
  std::vector<UnknownSignature> out;
  for (;;) {
    auto row = stmt->step();
    // A missing row result is an error, a false one the end of the rows; a failure part way
    // discards the groups already collected.
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    out.push_back({stmt->column_text(0), stmt->column_text(1), stmt->column_int64(2)});
  }
  return out;
}

}  // namespace corvak::scan
