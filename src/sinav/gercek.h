#pragma once
// The ground truth of search: clips the user marked as right answers for a
// query text (table arama_gercegi), optionally with the recorded request of
// the search that was on screen. Query texts are trimmed before they are
// stored or looked up and compared byte for byte. The caller holds whatever
// lock the connection needs.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"

namespace corvak::sinav {

struct TruthEntry {
  std::string sorgu;
  std::vector<std::int64_t> klipler;
  bool operator==(const TruthEntry&) const = default;
};

// One query's marks made with one record text, in mark order.
struct RecordedTruth {
  std::string sorgu;
  std::string istek;
  std::vector<std::int64_t> klipler;
  bool operator==(const RecordedTruth&) const = default;
};

// Marks the clip (keeping the first created_at; a mark without a record
// keeps the stored one) or removes its mark. `sorgu` is already trimmed.
db::SqlResult<void> mark_truth(db::Connection& db, std::string_view sorgu, std::int64_t clip_id,
                               bool dogru, const std::optional<std::string>& istek,
                               std::int64_t created_at);

// Every clip marked for the trimmed query, removed ones included; a set.
db::SqlResult<std::vector<std::int64_t>> truth_clip_ids(db::Connection& db, std::string_view query);

// One entry per query with a mark on a clip still in the library, by query.
db::SqlResult<std::vector<TruthEntry>> read_truth_list(db::Connection& db);

// The marks that carry a record, grouped by query and record text.
db::SqlResult<std::vector<RecordedTruth>> read_recorded_truths(db::Connection& db);

// Distinct queries over every mark, and over marks on clips in the library.
db::SqlResult<std::int64_t> count_truth_queries(db::Connection& db);
db::SqlResult<std::int64_t> count_live_truth_queries(db::Connection& db);
// Distinct queries with a mark on a clip in the library without a record.
db::SqlResult<std::int64_t> count_legacy_truth_queries(db::Connection& db);

}  // namespace corvak::sinav
