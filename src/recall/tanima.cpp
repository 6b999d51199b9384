/*
 * Looks through the newest batch of undeleted files for content that has history under another
 * file, and offers the highest earlier state as a proposal. One settings row carries the number of
 * the closed batch: recognise_recall_batch reads it before the main query runs, and the closing
 * functions write it. The undo variant also keeps the old setting in an eylemler row. No file's
 * own state is changed here; the result only travels on to recognition_json.
 */
#include "recall/tanima.h"

#include <array>

#include "db/settings.h"
#include "olcum/usage_store.h"
#include "runtime/try.h"

namespace corvak::recall {
namespace {

// The earlier state ranks keep 3, maybe 2, reject 1; a row of another file
// counts only when it is that file's newest state decision, rows without a
// file always count.
constexpr std::string_view kRecognitionSql = R"sql(
SELECT f.id,
  (SELECT MAX(CASE g.deger WHEN 'keep' THEN 3 WHEN 'maybe' THEN 2 WHEN 'reject' THEN 1 END)
     FROM gecmis g
    WHERE g.content_id = f.content_id AND (g.file_id IS NULL OR g.file_id <> f.id)
      AND g.tur = 'karar' AND g.alt = 'state'
      AND (g.file_id IS NULL OR NOT EXISTS (
            SELECT 1 FROM gecmis n
             WHERE n.file_id = g.file_id AND n.tur = 'karar' AND n.alt = 'state'
               AND (n.zaman > g.zaman OR (n.zaman = g.zaman AND n.id > g.id))))),
  EXISTS (SELECT 1 FROM files o
           WHERE o.content_id = f.content_id AND o.id <> f.id AND o.deleted_at IS NULL
             AND (EXISTS (SELECT 1 FROM collection_items ci WHERE ci.file_id = o.id)
                  OR EXISTS (SELECT 1 FROM export_items ei WHERE ei.file_id = o.id)))
FROM files f
WHERE f.parti_id = ?1 AND f.deleted_at IS NULL AND f.content_id IS NOT NULL
  AND NOT EXISTS (SELECT 1 FROM collection_items ci WHERE ci.file_id = f.id)
  AND EXISTS (SELECT 1 FROM gecmis g
               WHERE g.content_id = f.content_id AND (g.file_id IS NULL OR g.file_id <> f.id))
  AND (SELECT d.value FROM decisions d WHERE d.file_id = f.id AND d.kind = 'state'
        ORDER BY d.id DESC LIMIT 1) IS NULL
ORDER BY f.id
)sql";

// Index i holds the word for rank i + 1, so this order must match the CASE in the query and the
// buckets of by_state.
constexpr std::array<std::string_view, 3> kStates{"reject", "maybe", "keep"};  // rank 1, 2, 3

}  // namespace

db::SqlResult<std::optional<RecallRecognition>> recognise_recall_batch(db::Connection& db) {
  auto latest = db.prepare("SELECT MAX(parti_id) FROM files WHERE deleted_at IS NULL");
  if (!latest) return std::unexpected(std::move(latest).error());
  auto stepped = latest->step();
  if (!stepped) return std::unexpected(std::move(stepped).error());
  // MAX over no rows still yields one row holding NULL, so an empty table shows as a missing
  // value, not as a missing row.
  const std::optional<std::int64_t> batch =
      *stepped ? latest->column_optional_int64(0) : std::nullopt;
  if (!batch) return std::nullopt;
  const std::int64_t closed =
      olcum::parse_signed_setting(db::read_setting(db, kClosedBatchSetting)).value_or(0);
  // Lower numbers count as closed too: with 7 stored, batches 7 and 5 give nothing and batch 8 is
  // examined. This matters when the newest batch is deleted and MAX falls back to an older one.
  if (closed >= *batch) return std::nullopt;

  auto stmt = db.prepare(kRecognitionSql);
  if (!stmt) return std::unexpected(std::move(stmt).error());
  CORVAK_TRY(stmt->bind(1, *batch));
  RecallRecognition found{.parti = *batch};
  std::array<std::vector<std::int64_t>, 3> by_state;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(std::move(row).error());
    if (!*row) break;
    // Counted before the filter below, so taninan can exceed the number of ids offered.
    ++found.taninan;
    const std::int64_t id = stmt->column_int64(0);
    const std::int64_t rank = stmt->column_optional_int64(1).value_or(0);
    const bool used_elsewhere = stmt->column_int64(2) != 0;
    // A reject is not offered when another live file of the same content sits in a collection or
    // an export. The range check keeps the index within the buckets: rank 3 lands in by_state[2],
    // "keep".
    if (rank < 1 || rank > 3 || (rank == 1 && used_elsewhere)) continue;
    by_state[static_cast<std::size_t>(rank - 1)].push_back(id);
  }
  if (found.taninan == 0) return std::nullopt;
  for (std::size_t i = 0; i < kStates.size(); ++i)
    if (!by_state[i].empty())
      found.oneriler.push_back({std::string(kStates[i]), std::move(by_state[i])});
  return found;
}

db::SqlResult<void> close_recall_recognition(db::Connection& db, std::int64_t batch) {
  return db::write_setting(db, kClosedBatchSetting, std::to_string(batch));
}

db::SqlResult<void> close_recall_recognition_with_undo(db::Connection& db, std::int64_t batch,
                                                       std::int64_t undo_group, std::int64_t now) {
  // Must be read before the setting is overwritten, since the undo row stores it as onceki.
  auto previous =
      db.query_optional_text("SELECT value FROM settings WHERE key = ?1", kClosedBatchSetting);
  if (!previous) return std::unexpected(std::move(previous).error());
  if (auto closed = close_recall_recognition(db, batch); !closed) return closed;
  // Without an undo group the batch is closed all the same.
  if (undo_group <= 0) return {};
  return db.execute(
      "INSERT INTO eylemler (grup, tur, koleksiyon_id, onceki, sonraki, created_at) "
      "VALUES (?1, 'recall_tanima', ?2, ?3, ?4, ?5)",
      undo_group, batch, *previous, std::to_string(batch), now);
}

nlohmann::ordered_json recognition_json(const std::optional<RecallRecognition>& found) {
  if (!found) return nullptr;
  // Made an array explicitly, so that no proposals come out as [] and not as null.
  nlohmann::ordered_json proposals = nlohmann::ordered_json::array();
  for (const auto& p : found->oneriler) proposals.push_back({{"karar", p.karar}, {"ids", p.ids}});
  return {{"parti", found->parti}, {"taninan", found->taninan}, {"oneriler", std::move(proposals)}};
}

}  // namespace corvak::recall
