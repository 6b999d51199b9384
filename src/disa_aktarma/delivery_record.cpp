/*
 * Writes what an export delivered into the catalogue, and can take that record back.
 * record_export_delivery stores the export row and its item rows in one savepoint; once that is
 * released it removes the collections the delivery completed, so trouble there is logged and the
 * record stands. teslimi_kuyruga_dondur works the other way in a savepoint of its own: it copies
 * the item rows of the given files to a side table, deletes them and clears review marks on those
 * files.
 */
#include "disa_aktarma/delivery_record.h"

#include <algorithm>
#include <set>

#include "db/savepoint.h"
#include "katalog/collections.h"
#include "katalog/undo_log.h"
#include "runtime/fill.h"
#include "runtime/log.h"
#include "runtime/try.h"

namespace corvak::disa_aktarma {
namespace {

// Yields digits and commas alone, so {4, 9} becomes "4,9". Both callers return early on an empty
// list and never build an empty IN ().
std::string joined_ids(const std::vector<std::int64_t>& ids) {
  std::string out;
  for (std::int64_t id : ids) {
    if (!out.empty()) out += ',';
    out += std::to_string(id);
  }
  return out;
}

// Opens no savepoint itself: a failure midway leaves rows behind, which the caller must roll back.
// `count` comes from the caller because `rows` can name one file several times.
db::SqlResult<void> insert_rows(db::Connection& db, const DeliveryRecordInput& input,
                                const std::vector<const TeslimKalemi*>& rows, std::int64_t count,
                                std::int64_t now) {
  CORVAK_TRY(
      db.execute("INSERT INTO exports (profile_name, dest_root, mode, ran_at, count) VALUES (?1, "
                 "?2, ?3, ?4, ?5)",
                 input.profile, input.dest_root, input.mode, now, count));
  // Has to be read before the first item insert, which would replace it with that item's rowid.
  const std::int64_t export_id = db.last_insert_rowid();
  auto given = db.prepare(
      "INSERT INTO export_items (export_id, file_id, old_path, new_path, ek, klasorler) VALUES "
      "(?1, ?2, ?3, ?4, ?5, ?6)");
  if (!given) return std::unexpected(given.error());
  // Takes the folder names from the collections as they are at this moment, joined with char(31)
  // and sorted by name; a file in no collection gets ''. The rows must therefore be inserted
  // before remove_delivered_collections deletes any collection.
  auto computed = db.prepare(
      "INSERT INTO export_items (export_id, file_id, old_path, new_path, ek, klasorler) VALUES "
      "(?1, ?2, ?3, ?4, ?5, "
      "(SELECT COALESCE((SELECT GROUP_CONCAT(name, char(31)) FROM (SELECT c.name FROM collections "
      "c "
      "JOIN collection_items ci ON ci.collection_id = c.id WHERE ci.file_id = ?2 "
      "ORDER BY c.name COLLATE NOCASE, c.id)), '')))");
  if (!computed) return std::unexpected(computed.error());
  for (const TeslimKalemi* row : rows) {
    const auto folders = input.klasorler.find(row->file_id);
    db::Statement& st = folders != input.klasorler.end() ? *given : *computed;
    // Each statement serves many rows, and SQLite refuses new bindings on one that has run until
    // it is reset.
    st.reset();
    CORVAK_TRY(st.bind_all(export_id, row->file_id, row->old_path, row->new_path,
                           static_cast<std::int64_t>(row->ek ? 1 : 0)));
    // Only `given` has a sixth parameter; `computed` fills that column with its subquery.
    if (folders != input.klasorler.end()) CORVAK_TRY(st.bind(6, folders->second));
    CORVAK_TRY(st.run());
  }
  return {};
}

// Picks collections that have items but no undeleted file outside `ids`. With ids {4, 9}, a
// collection of 4, 9 and a deleted 12 goes, while one of 4 and an undeleted 15 stays. Errors are
// logged, not returned; the result names just the collections really removed.
std::vector<std::string> remove_delivered_collections(db::Connection& db,
                                                      std::vector<std::int64_t> ids,
                                                      const std::vector<std::int64_t>& missing,
                                                      std::int64_t now) {
  std::ranges::sort(ids);
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  // A missing clip does not count as delivered, so an undeleted one keeps its collection in place.
  std::erase_if(ids,
                [&](std::int64_t id) { return std::ranges::find(missing, id) != missing.end(); });
  if (ids.empty()) return {};
  // The ids are numbers this process formats itself; no outside text reaches the SQL.
  const std::string sql =
      "SELECT c.id, c.name FROM collections c WHERE EXISTS (SELECT 1 FROM collection_items ci "
      "WHERE "
      "ci.collection_id = c.id) AND NOT EXISTS (SELECT 1 FROM collection_items ci JOIN files f ON "
      "f.id = "
      "ci.file_id WHERE ci.collection_id = c.id AND f.deleted_at IS NULL AND f.id NOT IN (" +
      joined_ids(ids) + ")) ORDER BY c.id";
  std::vector<std::pair<std::int64_t, std::string>> found;
  auto st = db.prepare(sql);
  if (st) {
    while (true) {
      auto row = st->step();
      if (!row) {
        // Folds a failed step into `st`, so that prepare and step errors share the branch below
        // and a half-read list is never acted on.
        st = std::unexpected(row.error());
        break;
      }
      if (!*row) break;
      found.emplace_back(st->column_int64(0), st->column_text(1));
    }
  }
  if (!st) {
    write_log_line(kLogWarning,
                   fill_in("teslim edilen klasörler kaldırılamadı: {}", st.error().message));
    return {};
  }
  std::vector<std::string> removed;
  if (found.empty()) return removed;
  // One group number for the whole batch is what lets a single undo restore all of these
  // collections.
  const std::int64_t group = katalog::next_undo_group(db);
  for (const auto& [id, name] : found) {
    if (auto done = katalog::delete_collection_with_undo(db, id, group, now); !done) {
      write_log_line(kLogWarning, fill_in("teslim edilen klasör kaldırılamadı ({}): {}", name,
                                          done.error().message));
      continue;
    }
    removed.push_back(name);
  }
  return removed;
}

}  // namespace

CatalogueRecordAnswer record_export_delivery(db::Connection& db, const DeliveryRecordInput& input,
                                             const AktarmaSayaci& tally, std::int64_t now) {
  // Pointers into the tally's own vectors, which stay unchanged for the whole call.
  std::vector<const TeslimKalemi*> rows;
  for (const auto& k : tally.manifest) rows.push_back(&k);
  for (const auto& k : tally.atlananlar) rows.push_back(&k);
  // The export's count is of files, not rows: items for files 7, 7 and 8 give three item rows and
  // a count of 2.
  std::set<std::int64_t> distinct;
  for (const auto* k : rows) distinct.insert(k->file_id);

  CatalogueRecordAnswer answer;
  // The lambda gives CORVAK_TRY somewhere to return to, so an error ends up in `recorded` and can
  // be logged and put in the answer.
  auto recorded = [&]() -> db::SqlResult<void> {
    CORVAK_TRY(db::open_savepoint(db));
    if (auto done = insert_rows(db, input, rows, static_cast<std::int64_t>(distinct.size()), now);
        !done) {
      db::rollback_savepoint(db);
      return done;
    }
    return db::release_savepoint(db);
  }();
  if (!recorded) {
    write_log_line(kLogError,
                   fill_in("dışa aktarma katalogda kaydedilemedi: {}", recorded.error().message));
    answer.kayit_hatasi = recorded.error().message;
    return answer;
  }
  answer.kalkan_klasorler = remove_delivered_collections(
      db, std::vector<std::int64_t>(distinct.begin(), distinct.end()), tally.eksik_klipler, now);
  return answer;
}

// An empty list returns 0 before any savepoint is opened. Duplicate ids do no harm, since they
// serve only inside IN lists. Any failure rolls back the whole hand-back.
db::SqlResult<std::int64_t> teslimi_kuyruga_dondur(db::Connection& db,
                                                   const std::vector<std::int64_t>& ids,
                                                   std::int64_t now) {
  if (ids.empty()) return 0;
  const std::string list = joined_ids(ids);
  CORVAK_TRY(db::open_savepoint(db));
  auto body = [&]() -> db::SqlResult<std::int64_t> {
    // WHERE 0 copies the column layout without rows, plus a trailing iade_zamani that receives
    // `now`. The insert below names no columns, so both tables must keep matching by position.
    CORVAK_TRY(
        db.exec("CREATE TABLE IF NOT EXISTS teslim_iadeleri AS SELECT ei.*, 0 AS iade_zamani "
                "FROM export_items ei WHERE 0"));
    CORVAK_TRY(db.execute(
        "INSERT INTO teslim_iadeleri SELECT ei.*, ?1 FROM export_items ei WHERE ei.file_id IN (" +
            list + ")",
        now));
    CORVAK_TRY(db.exec("DELETE FROM export_items WHERE file_id IN (" + list + ")"));
    // Read right after the DELETE, because the statements that follow would overwrite the change
    // count.
    const std::int64_t removed = db.changes();
    // Clips with is_whole_file = 0 are deleted, while whole-file rows survive and lose just their
    // note. Tags from sources other than 'manual' stay.
    CORVAK_TRY(db.exec("UPDATE files SET note = NULL WHERE id IN (" + list +
                       ");"
                       "UPDATE clips SET note = NULL WHERE file_id IN (" +
                       list +
                       ");"
                       "DELETE FROM clips WHERE is_whole_file = 0 AND file_id IN (" +
                       list +
                       ");"
                       "DELETE FROM moments WHERE kind = 'not' AND file_id IN (" +
                       list +
                       ");"
                       "DELETE FROM file_tags WHERE source = 'manual' AND file_id IN (" +
                       list + ");"));
    return removed;
  }();
  if (!body) {
    db::rollback_savepoint(db);
    return body;
  }
  CORVAK_TRY(db::release_savepoint(db));
  return body;
}

}  // namespace corvak::disa_aktarma
