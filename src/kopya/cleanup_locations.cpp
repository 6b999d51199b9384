/*
 * Plans the rejection of extra copies and empty files, and lists where the copies of a clip lie.
 * For a rejection, plan_cleanup pairs each extra copy with a file that stays, and
 * verify_and_reject_copies then acts on those pairs. For the listing, rows are read in keep order
 * and then split by kind of place. Both entry points hold the catalogue lock only while they
 * query, and do the slow work on volumes after it is released.
 */
#include "kopya/cleanup_locations.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <set>

#include "db/library_sql.h"
#include "platform/volume_call.h"
#include "platform/volumes.h"
#include "runtime/try.h"
#include "search/clip_rows.h"

namespace corvak::kopya {
namespace {

using db::clip_status_sql;
using db::keep_priority_sql;
using db::state_sql;
using db::volume_prefix_sql;

// Both strings are pasted into the SQL, so `ids_text` must come from id_list_text and `condition`
// must name the table as f. Unknown and deleted ids drop out, and the rest come back in ascending
// order.
Sql<Ids> live_ids_matching(db::Connection& db, const std::string& ids_text,
                           const std::string& condition) {
  auto stmt = db.prepare("SELECT f.id FROM files f WHERE f.deleted_at IS NULL AND f.id IN (" +
                         ids_text + ") AND " + condition + " ORDER BY f.id");
  if (!stmt) return std::unexpected(stmt.error());
  Ids out;
  auto read = step_rows(*stmt, [&](db::Statement& r) { out.push_back(r.column_int64(0)); });
  if (!read) return std::unexpected(read.error());
  return out;
}

// One plan per file that stays, with the copies to check against it; empty files stand apart
// because they have no keeper.
struct CleanupPlan {
  std::vector<CopyCheckPlan> plans;
  Ids empty_files;
};

Sql<CleanupPlan> plan_cleanup(db::Connection& db, const Ids& ids) {
  CleanupPlan out;
  if (ids.empty()) return out;
  const std::string text = id_list_text(ids);
  auto extra = live_ids_matching(db, text, clip_status_sql());
  if (!extra) return std::unexpected(extra.error());
  // Looked up before the early return below, so a request that holds only empty files still gets
  // its work done. Empty files that already carry one of the three listed states are left alone.
  auto empty = live_ids_matching(
      db, text, "(f.size = 0 AND " + state_sql("f") + " NOT IN ('reject', 'keep', 'maybe'))");
  if (!empty) return std::unexpected(empty.error());
  out.empty_files = std::move(*empty);
  if (extra->empty()) return out;
  // A keeper is another live file with the same content, size and volume that is not rejected and
  // not itself among the extras; the best keep priority wins, then the lowest id. Leaving the
  // extras out stops two copies from naming each other as keeper: if 4 and 7 are extras and 2
  // stays, both pair with 2, but if only 4 and 7 exist, neither finds a keeper and neither is
  // planned.
  auto keeper = db.prepare(
      "SELECT k.id FROM files k, files f WHERE f.id = ?1 AND f.content_id IS NOT NULL AND "
      "k.content_id = f.content_id AND k.id <> f.id AND k.deleted_at IS NULL AND k.size = f.size "
      "AND " +
      volume_prefix_sql("k") + " = " + volume_prefix_sql("f") + " AND " + state_sql("k") +
      " <> 'reject' AND k.id NOT IN (" + id_list_text(*extra) + ") ORDER BY " +
      keep_priority_sql("k") + " DESC, k.id ASC LIMIT 1");
  if (!keeper) return std::unexpected(keeper.error());
  std::vector<std::pair<std::int64_t, Ids>> by_keeper;
  for (auto id : *extra) {
    // The statement is reused for each id, and SQLite accepts a new binding only after a reset.
    keeper->reset();
    CORVAK_TRY(keeper->bind(1, id));
    auto row = keeper->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) continue;  // its only possible keeper is itself being cleaned up
    const std::int64_t k = keeper->column_int64(0);
    // A linear search in a vector keeps the keepers in the order they were first met, so the plans
    // follow the order of the ids.
    auto it = std::ranges::find_if(by_keeper, [k](const auto& e) { return e.first == k; });
    if (it == by_keeper.end()) {
      by_keeper.push_back({k, {id}});
    } else {
      it->second.push_back(id);
    }
  }
  for (const auto& [k, copies] : by_keeper) {
    auto plan = plan_chosen_copies(db, k, copies);
    if (!plan) return std::unexpected(plan.error());
    // A keeper for which no plan comes back is passed over without an error.
    if (plan->first) out.plans.push_back(std::move(*plan->first));
  }
  return out;
}

}  // namespace

std::expected<nlohmann::ordered_json, std::string> reject_extra_copies(
    Guarded<db::Connection>& catalogue, const Ids& ids, const ProgressSink& progress) {
  CleanupPlan plan;
  {
    // The lock ends with this block. The check that follows is handed the guarded catalogue and
    // not this connection, so the lock must not still be held here.
    auto db = catalogue.lock();
    if (!db) return std::unexpected(db.error());
    auto planned = plan_cleanup(**db, ids);
    if (!planned) return std::unexpected(planned.error().message);
    plan = std::move(*planned);
  }
  nlohmann::ordered_json out;
  out["grup"] = 0;
  out["ids"] = nlohmann::ordered_json::array();
  if (plan.plans.empty() && plan.empty_files.empty()) return out;
  auto checked =
      verify_and_reject_copies(catalogue, plan.plans, 0, true, plan.empty_files, progress);
  if (!checked) return std::unexpected(checked.error());
  // A run that ends with `iptal` set answers like one with nothing to do: group 0 and no ids.
  if (checked->iptal) return out;
  out["grup"] = checked->grup;
  out["ids"] = checked->elenen;
  return out;
}

std::expected<nlohmann::ordered_json, std::string> copy_locations(
    Guarded<db::Connection>& catalogue, const Ids& ids) {
  struct Row {
    std::int64_t id;
    std::string path;
    bool card;
    nlohmann::ordered_json clip;
  };
  std::vector<Row> rows;
  {
    auto db = catalogue.lock();
    if (!db) return std::unexpected(db.error());
    if (ids.empty()) return nlohmann::ordered_json::array();
    // A file is on a card when its path begins with the card's path and a slash. For '/Volumes/A'
    // the first 11 characters are compared, so '/Volumes/AB/x' does not match. Comparing with
    // substr also keeps % and _ in a path from acting as wildcards, as they would with LIKE.
    auto stmt = (*db)->prepare(
        "SELECT f.id, f.path, EXISTS (SELECT 1 FROM birimler bk WHERE bk.tur = 'kart' AND "
        "substr(f.path, 1, "
        "length(bk.yol) + 1) = bk.yol || '/') FROM files f WHERE f.deleted_at "
        "IS NULL AND f.id "
        "IN (" +
        id_list_text(ids) + ") ORDER BY " + keep_priority_sql("f") + " DESC, f.id ASC");
    if (!stmt) return std::unexpected(stmt.error().message);
    Ids ranked;
    for (;;) {
      auto more = stmt->step();
      if (!more) return std::unexpected(more.error().message);
      if (!*more) break;
      ranked.push_back(stmt->column_int64(0));
      rows.push_back({stmt->column_int64(0), stmt->column_text(1), stmt->column_int64(2) != 0, {}});
    }
    // Each copy is shown as the clip grid shows it.
    auto clips = search::list_clips_by_ids(**db, ranked);
    if (!clips) return std::unexpected(clips.error().message);
    // Walks both lists together, which relies on the clips coming in the order of `ranked`. A row
    // without a clip is stepped over and keeps a null one: with rows 5, 8, 3 and clips 5, 3, row 8
    // stays null and row 3 still finds its clip.
    for (std::size_t i = 0, c = 0; i < rows.size() && c < clips->size(); ++i)
      if (rows[i].id == (*clips)[c].id) rows[i].clip = search::serialize_clip_row((*clips)[c++]);
  }
  nlohmann::ordered_json near = nlohmann::ordered_json::array(),
                         far = nlohmann::ordered_json::array();
  // The look at a volume's file system waits on it, and it may be a share
  // that stopped answering: a watched call, once per volume. One that does
  // not answer is shown as a plain disk.
  std::map<std::filesystem::path, bool> network;
  const auto on_network = [&network](const std::filesystem::path& root) {
    if (const auto known = network.find(root); known != network.end()) return known->second;
    const auto looked =
        call_on_volume(root, [text = root.string()] { return is_network_volume(text); });
    // A failed look is stored as false too, so a volume that does not answer is waited for once
    // and not again for each of its files.
    return network[root] = looked.answered() && *looked.value;
  };
  // The order of the tests decides the kind: a card stays "kart" whatever volume it is on, and a
  // path without a volume name is "ic". Only what is left can cost a look at the volume, and it
  // becomes "ag" or "disk".
  for (auto& row : rows) {
    const auto root = volumes_root_of_path(row.path);
    const std::string birim = root ? volume_name_of(row.path) : "";
    std::string tur = "disk";
    if (row.card) {
      tur = "kart";
    } else if (birim.empty()) {
      tur = "ic";
    } else if (root && on_network(*root)) {
      tur = "ag";
    }
    nlohmann::ordered_json j;
    j["row"] = std::move(row.clip);
    j["birim"] = birim;
    j["tur"] = tur;
    (tur == "ag" || tur == "kart" ? far : near).push_back(std::move(j));
  }
  // Both halves were filled in keep order, so appending keeps it within each: kart, disk, ag, ic
  // comes out as disk, ic, kart, ag.
  for (auto& j : far) near.push_back(std::move(j));
  return near;
}

}  // namespace corvak::kopya
