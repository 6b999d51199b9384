#pragma once
// The catalogue side of the defect analysis: the clips still to analyse, the
// replacement of one clip's ranges (marking the file with the method's
// version, ranges or not), and the reader of the current version's ranges.
// The caller holds the catalogue lock.
#include <cstdint>
#include <string>
#include <vector>

#include "db/sqlite.h"
#include "defo/analiz/ranges.h"

namespace corvak::defo {

inline constexpr std::int64_t kDefectClipsPerPass = 4;

struct DefectCandidate {
  std::int64_t id = 0;
  std::string path;
  std::int64_t duration_ms = 0;
  bool operator==(const DefectCandidate&) const = default;
};

const char* defect_kind_text(defo::analiz::DefectKind kind);

DefectCandidate read_defect_candidate(const db::Statement& row);
// At most four, oldest capture first; clips under the unreachable roots and
// the set-aside ids are left out.
db::SqlResult<std::vector<DefectCandidate>> defect_candidates(
    db::Connection& db, const std::vector<std::string>& unreachable_roots,
    const std::vector<std::int64_t>& unreachable_ids);
// Replaces every earlier row of the clip, of any version, and sets its
// `defo_surumu`; all or nothing.
db::SqlResult<void> store_defects(db::Connection& db, std::int64_t file_id,
                                  const std::vector<defo::analiz::DefectRange>& ranges);
// The clip's ranges of the current version, by start then end.
db::SqlResult<std::vector<defo::analiz::DefectRange>> defect_ranges(db::Connection& db,
                                                                    std::int64_t file_id);

}  // namespace corvak::defo
