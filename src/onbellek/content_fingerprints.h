#pragma once
// The fingerprint step of the maintenance after an import: every live file's
// content identity and picture measures brought up to date by the
// duplicate-hash pass, and a file that turns out to be an exact copy of
// another catalogued file (a content twin) takes over the twin's analysis at
// once instead of being analysed again.
#include <cstdint>
#include <expected>
#include <string>

#include "app/app_forward.h"
#include "db/sqlite.h"
#include "scan/duplicate_hashes.h"

namespace corvak::onbellek {

struct InheritedRows {
  std::int64_t twin = 0;  // 0: no twin to inherit from
  std::int64_t moments = 0;
  std::int64_t embeddings = 0;
  bool operator==(const InheritedRows&) const = default;
};

// Copies, in one unit, what the twin has and the file lacks: evidence rows of
// kinds the file has none of, the raw transcript of each transcript model it
// then has, vectors of models it has none of and, when vectors came over,
// the visual pass records (its own scene tags are dropped, since they were
// decided from other vectors). The caller holds the lock. A twin with results
// is preferred to one with a smaller id; removed files are no twins.
std::expected<InheritedRows, std::string> inherit_from_twin(db::Connection& db,
                                                            std::int64_t file_id);

// Gives the number of files whose row was updated. Fails when the lock is
// broken or the candidates cannot be read; nothing is written then.
std::expected<std::uint64_t, std::string> update_content_fingerprints(
    const app::App* app, app::AppState& state,
    scan::PictureMeasures measures = scan::ffmpeg_picture_measures());

}  // namespace corvak::onbellek
