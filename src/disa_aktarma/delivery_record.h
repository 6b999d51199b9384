#pragma once
// The catalogue's memory of a delivery: one `exports` row with an
// `export_items` row per file at the target, the removal of collections
// whose every clip was delivered (one undo brings them back), and the
// hand-back that returns delivered clips to the review queue.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "db/sqlite.h"
#include "disa_aktarma/is_sonu.h"
#include "disa_aktarma/job_records.h"
#include "disa_aktarma/records.h"

namespace corvak::disa_aktarma {

struct DeliveryRecordInput {
  std::string profile;
  std::string dest_root;
  std::string mode;
  FolderNamesById klasorler;
};

// The caller holds the catalogue lock.
CatalogueRecordAnswer record_export_delivery(db::Connection& db, const DeliveryRecordInput& input,
                                             const AktarmaSayaci& tally, std::int64_t now);

// Number of `export_items` rows moved into the hand-back table.
db::SqlResult<std::int64_t> teslimi_kuyruga_dondur(db::Connection& db,
                                                   const std::vector<std::int64_t>& ids,
                                                   std::int64_t now);

}  // namespace corvak::disa_aktarma
