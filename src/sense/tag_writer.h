#pragma once
// The sense tag writer: the visual and text workers call it between their own
// work to give every clip with frame vectors its automatic shot chips, once
// per tagger version. It holds the catalogue lock only for two short phases
// of each batch of at most 500 clips (choosing them, writing their rows);
// the caches load and the clips are scored on an extra connection in between.
// One call reads the candidate list once and checks each batch's clips again
// when it takes them, so it does not scan every vector for every batch.
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "db/sqlite.h"
#include "runtime/guarded.h"

namespace corvak::sense {

inline constexpr std::size_t kSenseBatchSize = 500;
inline constexpr std::size_t kSenseBatchLimit = 1000;

// The clips with frame vectors of the model that are not tagged under the version.
db::SqlResult<std::vector<std::int64_t>> sense_tag_candidates(db::Connection& db,
                                                              const std::string& model,
                                                              const std::string& version);
// The same condition for the given files only, one index look-up each: the
// ones that are candidates, in the given order.
db::SqlResult<std::vector<std::int64_t>> sense_tag_candidates_among(
    db::Connection& db, const std::string& model, const std::string& version,
    std::span<const std::int64_t> file_ids);

// The catalogue is the application's main connection behind its lock; the
// caller does not hold it.
void write_sense_tags(Guarded<db::Connection>& catalogue);

// Tests: replace the "engine program and visual model present" check, or
// run a step between choosing a batch and writing it (a parallel tagger, a
// failing write); null restores.
void set_sense_writer_gate_for_tests(std::function<bool()> gate);
void set_sense_writer_pause_for_tests(std::function<void()> pause);

}  // namespace corvak::sense
