#pragma once
// Clips of the latest import whose content the user already decided on under
// another file, with the earlier states offered again; and closing a batch so
// it is not offered twice.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/sqlite.h"

namespace corvak::recall {

struct RecallProposal {
  std::string karar;  // "reject", "maybe" or "keep"
  std::vector<std::int64_t> ids;
  bool operator==(const RecallProposal&) const = default;
};

struct RecallRecognition {
  std::int64_t parti = 0;
  std::int64_t taninan = 0;
  std::vector<RecallProposal> oneriler;  // reject, maybe, keep; none empty
  bool operator==(const RecallRecognition&) const = default;
};

inline constexpr std::string_view kClosedBatchSetting = "recall.tanima.kapali";

// None when there is no live batch, it is closed, or nothing is recognised.
db::SqlResult<std::optional<RecallRecognition>> recognise_recall_batch(db::Connection& db);

db::SqlResult<void> close_recall_recognition(db::Connection& db, std::int64_t batch);
// As above; with an undo group above 0 also the undo row that gives the
// previous setting back.
db::SqlResult<void> close_recall_recognition_with_undo(db::Connection& db, std::int64_t batch,
                                                       std::int64_t undo_group, std::int64_t now);

nlohmann::ordered_json recognition_json(const std::optional<RecallRecognition>& found);

}  // namespace corvak::recall
