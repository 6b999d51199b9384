/*
 * Keeps a capped list of notices in `bildirimler` and, in `bildirim_kaynaklari`, which source and
 * signature pair led to which notice. A recording first looks for its pair, then for an untied
 * notice of equal content, and inserts a new row only when neither settles it. Pairs outlive their
 * notices, which is how a cleared notice is remembered. Recording, rewriting and marking by id run
 * inside a savepoint, so a failure half-way leaves both tables as they were.
 */
#include "db/notifications.h"

#include <ctime>

#include "db/savepoint.h"
#include "runtime/json_fields.h"
#include "runtime/try.h"

namespace corvak::db {

namespace {

// The upsert needs a unique key on (kaynak, imza). A pair that exists keeps its row and is only
// pointed at the new notice.
constexpr std::string_view kTiePair =
    "INSERT INTO bildirim_kaynaklari (kaynak, imza, kayit_id) VALUES (?1, ?2, ?3) "
    "ON CONFLICT(kaynak, imza) DO UPDATE SET kayit_id = excluded.kayit_id";
// Pairs without a living notice are ranked newest rowid first and the first ?1 are spared: with ?1
// = 3 and five such pairs, the two oldest go. SQLite takes OFFSET only after a LIMIT, and -1 means
// no limit.
constexpr std::string_view kPruneOrphans =
    "DELETE FROM bildirim_kaynaklari WHERE rowid IN (SELECT k.rowid FROM bildirim_kaynaklari k "
    "WHERE k.kayit_id IS NULL OR NOT EXISTS (SELECT 1 FROM bildirimler b WHERE b.id = k.kayit_id) "
    "ORDER BY k.rowid DESC LIMIT -1 OFFSET ?1)";

std::int64_t now_seconds() {
  // `std::time` reports failure as -1, which is stored as 0.
  const std::time_t now = std::time(nullptr);
  return now > 0 ? static_cast<std::int64_t>(now) : 0;
}

// The first row's first column as an optional integer (NULL and no row both none).
SqlResult<std::optional<std::int64_t>> optional_id(Statement& stmt) {
  auto row = stmt.step();
  if (!row) return std::unexpected(std::move(row).error());
  if (!*row) return std::optional<std::int64_t>{};
  return stmt.column_optional_int64(0);
}

template <class... Args>
SqlResult<std::optional<std::int64_t>> query_optional_id(Connection& db, std::string_view sql,
                                                         const Args&... args) {
  auto stmt = db.prepare(sql);
  if (!stmt) return std::unexpected(std::move(stmt).error());
  CORVAK_TRY(stmt->bind_all(args...));
  return optional_id(*stmt);
}

// Wrapped in an optional by `find_pair`, this keeps two cases apart: no such pair, and a pair
// whose `kayit_id` is NULL.
struct KnownPair {
  std::optional<std::int64_t> kayit_id;
};

SqlResult<std::optional<KnownPair>> find_pair(Connection& db, const std::string& kaynak,
                                              const std::string& imza) {
  auto stmt =
      db.prepare("SELECT imza, kayit_id FROM bildirim_kaynaklari WHERE kaynak = ?1 AND imza = ?2");
  if (!stmt) return std::unexpected(std::move(stmt).error());
  CORVAK_TRY(stmt->bind_all(kaynak, imza));
  auto row = stmt->step();
  if (!row) return std::unexpected(std::move(row).error());
  if (!*row) return std::optional<KnownPair>{};
  return std::optional<KnownPair>(KnownPair{stmt->column_optional_int64(1)});
}

// Steps 2 to 7 inside the caller's open savepoint.
SqlResult<NotificationOutcome> record_inside(Connection& db, const NotificationInput& in) {
  // A source without a signature, or the reverse, counts as no pair: the notice is inserted
  // untied.
  const bool has_pair = in.kaynak && in.imza;
  // With `yeni_olay` both lookups are skipped, so a row is inserted even for a known pair, and
  // `kTiePair` moves the pair to it.
  if (has_pair && !in.yeni_olay) {
    auto pair = find_pair(db, *in.kaynak, *in.imza);
    if (!pair) return std::unexpected(std::move(pair).error());
    if (*pair) {
      // A NULL `kayit_id` finds nothing here, since `id = NULL` is never true in SQL, so it ends
      // like a deleted notice: an outcome without an id.
      auto alive =
          query_optional_id(db, "SELECT id FROM bildirimler WHERE id = ?1", (*pair)->kayit_id);
      if (!alive) return std::unexpected(std::move(alive).error());
      // A counted repeat also turns the notice unread again; without `tekrar_say` the living
      // notice is returned untouched.
      if (*alive && in.tekrar_say) {
        if (auto counted = db.execute(
                "UPDATE bildirimler SET tekrar = tekrar + 1, okundu = 0 WHERE id = ?1", **alive);
            !counted) {
          return std::unexpected(counted.error());
        }
      }
      // A notice the user cleared stays cleared for this source and signature.
      return NotificationOutcome{*alive, false};
    }
    // Adopts the newest notice with the same content that no pair points to, instead of adding a
    // twin. A NULL `veri` equals '{}' in this comparison.
    if (!in.tekrar_say) {
      auto same = query_optional_id(
          db,
          "SELECT id FROM bildirimler WHERE seviye = ?1 AND anahtar = ?2 AND "
          "COALESCE(veri, '{}') = COALESCE(?3, '{}') AND COALESCE(eylem, '') = COALESCE(?4, '') "
          "AND NOT EXISTS (SELECT 1 FROM bildirim_kaynaklari k WHERE k.kayit_id = bildirimler.id) "
          "ORDER BY id DESC LIMIT 1",
          in.seviye, in.anahtar, in.veri, in.eylem);
      if (!same) return std::unexpected(std::move(same).error());
      if (*same) {
        // No conflict clause is needed, as `find_pair` has just missed this pair in the same
        // savepoint. The values go in by position, so the table must keep exactly these three
        // columns in this order.
        if (auto tied = db.execute("INSERT INTO bildirim_kaynaklari VALUES (?1, ?2, ?3)",
                                   *in.kaynak, *in.imza, **same);
            !tied) {
          return std::unexpected(tied.error());
        }
        return NotificationOutcome{*same, false};
      }
    }
  }
  if (auto inserted = db.execute(
          "INSERT INTO bildirimler (an, seviye, anahtar, veri, eylem) VALUES (?1, ?2, ?3, ?4, ?5)",
          now_seconds(), in.seviye, in.anahtar, in.veri, in.eylem);
      !inserted) {
    return std::unexpected(inserted.error());
  }
  // Read before the pair is tied, because that insert can replace the connection's last rowid.
  const std::int64_t id = db.last_insert_rowid();
  if (has_pair) {
    if (auto tied = db.execute(kTiePair, *in.kaynak, *in.imza, id); !tied) {
      return std::unexpected(tied.error());
    }
  }
  if (auto pruned = db.execute("DELETE FROM bildirimler WHERE id NOT IN "
                               "(SELECT id FROM bildirimler ORDER BY an DESC, id DESC LIMIT ?1)",
                               kNotificationsKept);
      !pruned) {
    return std::unexpected(pruned.error());
  }
  // Runs after the notices are trimmed, so pairs orphaned by that trim are already counted against
  // the limit.
  if (auto pruned = db.execute(kPruneOrphans, kOrphanPairsKept); !pruned) {
    return std::unexpected(pruned.error());
  }
  return NotificationOutcome{id, true};
}

// Runs the body inside one unit; any failure undoes all of it.
template <class Body>
auto in_unit(Connection& db, Body body) -> decltype(body()) {
  // The body must return an `SqlResult`, since a failed open or release leaves through the same
  // return type.
  CORVAK_TRY(open_savepoint(db));
  auto outcome = body();
  if (!outcome) {
    rollback_savepoint(db);
    return outcome;
  }
  CORVAK_TRY(release_savepoint(db));
  return outcome;
}

}  // namespace

SqlResult<NotificationOutcome> record_notification(Connection& db, const NotificationInput& input) {
  return in_unit(db, [&] { return record_inside(db, input); });
}

// With `durum` a source keeps one notice that follows its state. If signature s1 is tied to notice
// 7 and s2 arrives, notice 7 takes the new content and both signatures point to it.
SqlResult<NotificationOutcome> upsert_source_notification(Connection& db,
                                                          const NotificationInput& input,
                                                          bool durum) {
  if (durum && input.kaynak && input.imza) {
    // Nothing when the pair is known or the source has no notice yet: then
    // the ordinary recording decides.
    auto rewritten = in_unit(db, [&]() -> SqlResult<std::optional<NotificationOutcome>> {
      auto pair = find_pair(db, *input.kaynak, *input.imza);
      if (!pair) return std::unexpected(std::move(pair).error());
      if (*pair) return std::optional<NotificationOutcome>{};
      // The join skips pairs whose notice is gone, so a source whose notices were all cleared
      // falls through to ordinary recording.
      auto newest = query_optional_id(
          db,
          "SELECT b.id FROM bildirim_kaynaklari k JOIN bildirimler b ON b.id = k.kayit_id "
          "WHERE k.kaynak = ?1 ORDER BY b.id DESC LIMIT 1",
          *input.kaynak);
      if (!newest) return std::unexpected(std::move(newest).error());
      if (!*newest) return std::optional<NotificationOutcome>{};
      // `an`, `okundu` and `tekrar` stay as they are: the notice keeps its place in the list and a
      // read one stays read.
      auto done = db.execute(
          "UPDATE bildirimler SET seviye = ?2, anahtar = ?3, veri = ?4, eylem = ?5 WHERE id = ?1",
          **newest, input.seviye, input.anahtar, input.veri, input.eylem);
      // Each statement runs only if the one before succeeded, so `done` ends up holding the first
      // error.
      if (done) done = db.execute(kTiePair, *input.kaynak, *input.imza, **newest);
      if (done) done = db.execute(kPruneOrphans, kOrphanPairsKept);
      if (!done) return std::unexpected(done.error());
      return std::optional<NotificationOutcome>(NotificationOutcome{*newest, false});
    });
    if (!rewritten) return std::unexpected(rewritten.error());
    if (*rewritten) return **rewritten;
  }
  return record_notification(db, input);
}

SqlResult<std::vector<NotificationRow>> notifications(Connection& db) {
  auto stmt = db.prepare(
      "SELECT id, an, seviye, anahtar, veri, eylem, okundu, tekrar FROM bildirimler "
      "ORDER BY an DESC, id DESC");
  if (!stmt) return std::unexpected(std::move(stmt).error());
  std::vector<NotificationRow> rows;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(std::move(row).error());
    if (!*row) return rows;
    rows.push_back(NotificationRow{stmt->column_int64(0), stmt->column_int64(1),
                                   stmt->column_text(2), stmt->column_text(3),
                                   stmt->column_optional_text(4), stmt->column_optional_text(5),
                                   stmt->column_int64(6), stmt->column_int64(7)});
  }
}

// No list means every unread notice; an empty list means none. The result counts notices that
// really changed.
SqlResult<std::int64_t> notifications_mark_read(
    Connection& db, const std::optional<std::vector<std::int64_t>>& ids) {
  if (!ids) {
    if (auto done = db.exec("UPDATE bildirimler SET okundu = 1 WHERE okundu = 0"); !done) {
      return std::unexpected(done.error());
    }
    return db.changes();
  }
  if (ids->empty()) return 0;
  return in_unit(db, [&]() -> SqlResult<std::int64_t> {
    std::int64_t changed = 0;
    for (const std::int64_t id : *ids) {
      // The `okundu = 0` guard keeps repeats out of the count: ids 4, 4, 9 with 9 already read
      // give 1.
      if (auto done =
              db.execute("UPDATE bildirimler SET okundu = 1 WHERE id = ?1 AND okundu = 0", id);
          !done) {
        return std::unexpected(done.error());
      }
      changed += db.changes();
    }
    return changed;
  });
}

SqlResult<std::int64_t> notifications_clear(Connection& db) {
  CORVAK_TRY(db.exec("DELETE FROM bildirimler"));
  // Taken before the pruning, whose own delete would overwrite the change count.
  const std::int64_t deleted = db.changes();
  if (auto pruned = db.execute(kPruneOrphans, kOrphanPairsKept); !pruned) {
    return std::unexpected(pruned.error());
  }
  return deleted;
}

nlohmann::ordered_json to_json(const NotificationRow& row) {
  return {{"id", row.id},           {"an", row.an},        {"seviye", row.seviye},
          {"anahtar", row.anahtar}, {"veri", row.veri},    {"eylem", row.eylem},
          {"okundu", row.okundu},   {"tekrar", row.tekrar}};
}

nlohmann::ordered_json to_json(const NotificationOutcome& outcome) {
  // Both arms are wrapped in the JSON type because the conditional needs one common type; an
  // outcome without an id becomes null.
  return {
      {"id", outcome.id ? nlohmann::ordered_json(*outcome.id) : nlohmann::ordered_json(nullptr)},
      {"yeni", outcome.yeni}};
}

}  // namespace corvak::db
