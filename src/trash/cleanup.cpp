/*
 * Reads the files marked for clean-up from the catalogue and sorts them by whether their volume is
 * there and can take them to a trash. The preview, the candidate ids and the trash state share one
 * path: a callback handed to with_db fills local vectors, and the volumes are looked at once
 * with_db has returned. A memo carries the answer about a volume's presence from row to row within
 * a pass. Nothing here moves or deletes a file.
 */
#include "trash/cleanup.h"

#include <algorithm>

#include "katalog/decisions.h"
#include "katalog/scopes.h"
#include "makine/coverage.h"
#include "platform/path_queries.h"
#include "platform/volume_call.h"
#include "platform/volumes.h"
#include "runtime/path_order.h"
#include "transfer/source_files.h"

namespace corvak::trash {
namespace {

namespace fs = std::filesystem;

// The column order is a contract with read_rows, which picks them by index 0 to 6. The text ends
// in AND, so whoever uses it must append a condition.
const std::string kRowColumns =
    "SELECT f.id, f.path, f.size, EXISTS (SELECT 1 FROM collection_items ci WHERE ci.file_id = "
    "f.id), f.content_id, f.mtime, " +
    std::string(katalog::slot_sql) + " FROM files f WHERE f.deleted_at IS NULL AND ";

std::expected<std::vector<CleanupRow>, std::string> read_rows(db::Connection& db,
                                                              const std::string& sql) {
  auto stmt = db.prepare(sql);
  if (!stmt) return std::unexpected(stmt.error().message);
  // The text is built from fixed words only; a parameter in it would mean
  // something else reached it.
  if (const int wanted = sqlite3_bind_parameter_count(stmt->handle()); wanted != 0)
    return std::unexpected("wrong number of parameters: got 0, needed " + std::to_string(wanted));
  std::vector<CleanupRow> rows;
  // An error in the middle discards the rows gathered so far: the caller gets the full list or the
  // error, not a part.
  while (true) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error().message);
    if (!*row) break;
    // A NULL size becomes 0, so such a file is still counted but adds nothing to the byte total.
    rows.push_back(CleanupRow{.id = stmt->column_int64(0),
                              .path = stmt->column_text(1),
                              .size = stmt->column_optional_int64(2).value_or(0),
                              .in_collection = stmt->column_int64(3) != 0,
                              .content_id = stmt->column_optional_text(4),
                              .mtime = stmt->column_optional_int64(5).value_or(0),
                              .in_slot = stmt->column_int64(6) != 0});
  }
  return rows;
}

// A failed query reads as 0, so a side figure cannot make the whole preview fail.
std::int64_t count_or_zero(db::Connection& db, const std::string& sql) {
  return db.query_int64(sql).value_or(0);
}

}  // namespace

bool volume_there(VolumeAvailabilityMemo& memo, const std::string& path) {
  const auto root = volumes_root_of_path(path);
  // A path outside the removable-media folders counts as there without a look.
  if (!root) return true;
  if (const auto known = memo.find(*root); known != memo.end()) return known->second;
  const auto looked = call_on_volume(fs::path(path), [path] { return volume_available(path); });
  const bool there = looked.answered() && *looked.value;
  // Silence is stored as "not there", just like a no: with 200 rows on a card that hangs, the
  // first waits and the other 199 are answered from the memo. Entries are not refreshed, so
  // callers start a new memo for each pass.
  memo.emplace(*root, there);
  return there;
}

VolumeAnswer<TrashSupport> support_on_volume(const std::string& path, const TrashTest& test) {
  // Path and test are captured by value, so the call does not depend on the caller's objects.
  return call_on_volume(fs::path(path), [path, test] { return test(path); });
}

std::expected<std::vector<CleanupRow>, std::string> select_rejected_rows(db::Connection& db) {
  return read_rows(db, kRowColumns + std::string(katalog::current_state_sql) +
                           " = 'reject' ORDER BY f.size DESC");
}

std::expected<std::vector<CleanupRow>, std::string> select_cleanup_rows(
    db::Connection& db, const std::vector<std::string>& scopes) {
  // Only the two fixed words reach the SQL text.
  std::string words;
  for (const auto& scope : scopes) {
    // For example {"maybe", "x", "reject"} becomes 'maybe', 'reject'. A scope given twice is
    // written twice, which IN tolerates.
    if (scope != "maybe" && scope != "reject") continue;
    if (!words.empty()) words += ", ";
    words += "'" + scope + "'";
  }
  if (words.empty()) return std::vector<CleanupRow>{};
  // Slot fillers are left out here, so in_slot is false in these rows; select_rejected_rows keeps
  // them because the preview counts them as protected.
  return read_rows(db, kRowColumns + std::string(katalog::current_state_sql) + " IN (" + words +
                           ") AND NOT " + std::string(katalog::slot_sql) + " ORDER BY f.size DESC");
}

void keep_trashable_rows(std::vector<CleanupRow>& rows, const TrashTest& test) {
  std::erase_if(rows, [&](const CleanupRow& row) {
    // Tested first, so a collection member costs no look at its volume.
    if (row.in_collection) return true;
    const auto support = support_on_volume(row.path, test);
    return !support.answered() || *support.value != trash::TrashSupport::Available;
  });
}

// Each row adds to exactly one of the three counters, so they sum to rows.size(). Three rows on
// one unplugged card give takili_degil 3 but a single name.
Placement place_rows(const std::vector<CleanupRow>& rows,
                     const std::vector<db::SourceRow>& sources) {
  const std::vector<std::string> unreachable = makine::unreachable_volume_roots(sources);
  VolumeAvailabilityMemo memo;
  Placement placed;
  auto unplugged = [&](const std::string& name) {
    ++placed.takili_degil;
    if (std::ranges::find(placed.unplugged_names, name) == placed.unplugged_names.end())
      placed.unplugged_names.push_back(name);
  };
  for (const auto& row : rows) {
    const fs::path path(row.path);
    std::optional<std::string> name;
    // Sources already known to be unreachable settle the row without asking its volume.
    for (const auto& folder : unreachable) {
      if (!lies_under(path, folder)) continue;
      name = volume_name_of(folder);
      break;
    }
    // volume_there says no only for a path that has a volumes root, so a name is always found here
    // and the row cannot fall through to the trash test.
    if (!name && !volume_there(memo, row.path)) {
      if (auto root = volumes_root_of_path(path)) name = display_file_name(*root);
    }
    if (name) {
      unplugged(*name);
      continue;
    }
    const auto support = support_on_volume(row.path, trash::trash_support_for_path);
    if (!support.answered()) {
      // The volume passed the presence look, then fell silent at the trash test; it counts as
      // unplugged under the name the answer carries.
      unplugged(display_file_name(support.volume));
    } else if (*support.value == trash::TrashSupport::Available) {
      ++placed.movable;
    } else {
      ++placed.kartta;
    }
  }
  std::ranges::sort(placed.unplugged_names);
  return placed;
}

void to_json(nlohmann::ordered_json& j, const CleanupPreview& p) {
  j = nlohmann::ordered_json{{"count", p.count},
                             {"bytes", p.bytes},
                             {"protected", p.protected_count},
                             {"never_exported", p.never_exported},
                             {"proxy_only", p.proxy_only},
                             {"kartta", p.kartta},
                             {"takili_degil", p.takili_degil},
                             {"takili_olmayan_birimler", p.takili_olmayan_birimler}};
  transfer::put_cloud_kinds_entry(j, p.bulutlar);
}

std::expected<CleanupPreview, std::string> cleanup_preview(const WithCatalogue& with_db) {
  std::vector<CleanupRow> rows;
  std::vector<db::SourceRow> sources;
  CleanupPreview preview;
  const std::string rejected =
      "f.deleted_at IS NULL AND " + std::string(katalog::current_state_sql) + " = 'reject'";
  auto read = with_db([&](db::Connection& db) -> std::expected<void, std::string> {
    auto got = select_rejected_rows(db);
    if (!got) return std::unexpected(std::move(got).error());
    rows = std::move(*got);
    auto folders = db::load_source_rows(db);
    if (!folders) return std::unexpected(folders.error().message);
    sources = std::move(*folders);
    // Both figures cover all live rejected files, protected ones included, so they can exceed
    // count.
    preview.never_exported =
        count_or_zero(db, "SELECT COUNT(*) FROM files f WHERE " + rejected + " AND NOT " +
                              std::string(katalog::exported_sql));
    preview.proxy_only = count_or_zero(
        db, "SELECT COUNT(*) FROM files f WHERE f.proxy_path IS NOT NULL AND " + rejected);
    return {};
  });
  if (!read) return std::unexpected(std::move(read).error());

  std::vector<CleanupRow> open_rows;
  // With 10 rejected clips, 2 of them protected, 3 on an unplugged card and 1 on a volume without
  // a trash, the result is protected 2, takili_degil 3, kartta 1 and count 4, if the second trash
  // look below agrees with the first.
  for (auto& row : rows) {
    if (row.in_collection || row.in_slot)
      ++preview.protected_count;
    else
      open_rows.push_back(row);
  }
  const Placement placed = place_rows(open_rows, sources);
  preview.kartta = placed.kartta;
  preview.takili_degil = placed.takili_degil;
  preview.takili_olmayan_birimler = placed.unplugged_names;
  // Must follow place_rows, which needs the rows this call removes to count kartta and
  // takili_degil.
  keep_trashable_rows(open_rows);
  for (const auto& row : open_rows) {
    ++preview.count;
    preview.bytes += row.size;
    // Cloud kinds are gathered from the rows that survived, so a folder whose clips all stay put
    // is not mentioned.
    const auto kind = transfer::is_cloud_storage_path(row.path);
    if (kind != transfer::CloudFolderKind::none &&
        std::ranges::find(preview.bulutlar, kind) == preview.bulutlar.end())
      preview.bulutlar.push_back(kind);
  }
  return preview;
}

std::expected<std::vector<std::int64_t>, std::string> cleanup_candidate_ids(
    const WithCatalogue& with_db, const std::vector<std::string>& scopes) {
  std::vector<CleanupRow> rows;
  auto read = with_db([&](db::Connection& db) -> std::expected<void, std::string> {
    auto got = select_cleanup_rows(db, scopes);
    if (!got) return std::unexpected(std::move(got).error());
    rows = std::move(*got);
    return {};
  });
  if (!read) return std::unexpected(std::move(read).error());
  // Those on a volume that is not there (or does not answer) come last.
  std::vector<std::int64_t> ids, unplugged;
  VolumeAvailabilityMemo memo;
  for (const auto& row : rows) {
    if (row.in_collection) continue;
    if (!volume_there(memo, row.path)) {
      unplugged.push_back(row.id);
      continue;
    }
    const auto support = support_on_volume(row.path, trash::trash_support_for_path);
    if (!support.answered())
      unplugged.push_back(row.id);
    else if (*support.value == trash::TrashSupport::Available)
      ids.push_back(row.id);
  }
  // Both groups keep the query's order, largest first: rows 7, 4, 9 with 4 on an unplugged card
  // give 7, 9, 4. Rows whose volume answers but offers no restorable trash are in neither.
  ids.insert(ids.end(), unplugged.begin(), unplugged.end());
  return ids;
}

std::expected<TrashState, std::string> rejects_trash_state(const WithCatalogue& with_db) {
  std::vector<CleanupRow> rows;
  std::vector<db::SourceRow> sources;
  auto read = with_db([&](db::Connection& db) -> std::expected<void, std::string> {
    // Despite the function's name, "maybe" files are counted along with the rejected ones.
    auto got = select_cleanup_rows(db, {"reject", "maybe"});
    if (!got) return std::unexpected(std::move(got).error());
    rows = std::move(*got);
    auto folders = db::load_source_rows(db);
    if (!folders) return std::unexpected(folders.error().message);
    sources = std::move(*folders);
    return {};
  });
  if (!read) return std::unexpected(std::move(read).error());
  const Placement placed = place_rows(rows, sources);
  return TrashState{.tasinabilir = placed.movable,
                    .kartta = placed.kartta,
                    .takili_degil = placed.takili_degil,
                    .takili_olmayan_birimler = placed.unplugged_names};
}

}  // namespace corvak::trash
