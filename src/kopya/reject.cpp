// The decision writer of copy rejection: everything the copies carried
// (collections, tags, rating, notes, title, scenes) moves to the copy that
// stays, and the rejects are written, all in one undo group.
#include <algorithm>
#include <set>

#include "db/savepoint.h"
#include "db/search_rows.h"
#include "kopya/duplicates.h"
#include "runtime/try.h"

namespace corvak::kopya {
namespace {

// Cuts blanks, tabs and line ends from both ends and keeps those inside: " a b \n" has its first
// kept character at 1 and its last at 3, so three characters, "a b", come back. Text made only of
// such characters gives an empty string, which the callers below treat as no value.
std::string trimmed(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// Reads a stored rating strictly: the whole trimmed text must be one number above zero. "4" gives
// 4, while "4x" stops after one of two characters and gives nothing, as do "0" and "-1". stoll
// throws on text that is no number or does not fit; the catch turns that into nothing too, so an
// odd stored value never fails the rejection.
std::optional<std::int64_t> positive_rating(const std::string& text) {
  const std::string t = trimmed(text);
  if (t.empty()) return std::nullopt;
  std::size_t used = 0;
  try {
    const long long v = std::stoll(t, &used);
    if (used == t.size() && v > 0) return v;
  } catch (...) {
  }
  return std::nullopt;
}

// The outer result carries a database error. The inner optional is empty when the file is missing,
// deleted or has no content id, so two filled equal values mean two live files with the same
// content.
Sql<std::optional<std::string>> live_content_id(db::Connection& db, std::int64_t id) {
  return db.query_optional_text(
      "SELECT content_id FROM files WHERE id = ?1 AND deleted_at IS NULL AND content_id IS NOT "
      "NULL",
      id);
}

// One group's data onto the copy that stays; its undo rows are appended.
Sql<void> carry_over(db::Connection& db, std::int64_t k, const Ids& copies, std::int64_t now,
                     std::vector<UndoRow>& undo) {
  auto cid = db.query_optional_text(
      "SELECT content_id FROM files WHERE id = ?1 AND deleted_at IS NULL", k);
  if (!cid) return std::unexpected(cid.error());
  if (!*cid) return {};
  // Only copies whose content id equals the kept file's give anything, each once. The caller's
  // order is kept, and it matters below: it orders the notes and decides which title is taken.
  Ids sources;
  for (auto id : copies) {
    if (std::ranges::find(sources, id) != sources.end()) continue;
    auto row =
        db.query_optional_text("SELECT 1 FROM files WHERE id = ?1 AND content_id = ?2", id, **cid);
    if (!row) return std::unexpected(row.error());
    if (*row) sources.push_back(id);
  }
  if (sources.empty()) return {};
  // The undo list is shared by all groups, so its length on entry is what shows at the end whether
  // this group changed anything.
  const std::size_t undo_before = undo.size();
  Ids all = sources;
  all.push_back(k);

  // Collections.
  auto member = collection_memberships(db, all);
  if (!member) return std::unexpected(member.error());
  // Collections the kept file is already in. Each joined one is added at once, so a collection
  // shared by several copies is joined and undone once: with the kept file in 1 and the copies in
  // 1, 2 and 2, only 2 is joined.
  std::set<std::int64_t> have;
  for (const auto& [file, coll] : *member) {
    if (file == k) have.insert(coll);
  }
  bool joined = false;
  for (const auto& [file, coll] : *member) {
    if (file == k || have.contains(coll)) continue;
    CORVAK_TRY(set_collection_item(db, coll, {k}, true));
    // For collections and tags the second field names the collection or tag and the third is "1".
    // For state, rating, note and title the two fields are the old and the new value.
    undo.push_back({"collection", std::to_string(coll), "1", k});
    have.insert(coll);
    joined = true;
  }
  // Joining a collection clears a "maybe" or "reject" on the kept file by writing an empty state
  // decision. The old state goes into the undo row, so undo can bring it back along with the
  // membership. Without a new membership the state is left alone.
  if (joined) {
    auto states = file_state_flags(db, {k});
    if (!states) return std::unexpected(states.error());
    if (auto it = states->find(k);
        it != states->end() && (it->second == "maybe" || it->second == "reject")) {
      CORVAK_TRY(insert_decision(db, {k}, "state", std::nullopt, now));
      undo.push_back({"state", it->second, std::nullopt, k});
    }
  }

  // Tags.
  {
    // One row for each tag the copies have and the kept file lacks. When several copies carry the
    // tag with different sources, MIN takes the one that sorts first.
    auto stmt = db.prepare(
        "SELECT t.id, t.name, MIN(ft.source) FROM file_tags ft JOIN tags t ON t.id = ft.tag_id "
        "WHERE ft.file_id IN (" +
        id_list_text(sources) +
        ") AND ft.tag_id NOT IN (SELECT tag_id FROM file_tags WHERE file_id = ?1) "
        "GROUP BY t.id ORDER BY t.name");
    if (!stmt) return std::unexpected(stmt.error());
    CORVAK_TRY(stmt->bind(1, k));
    // The rows are gathered before the first insert, so file_tags is not written while it is still
    // being read.
    std::vector<std::tuple<std::int64_t, std::string, std::string>> tags;
    CORVAK_TRY(step_rows(*stmt, [&](db::Statement& r) {
      tags.emplace_back(r.column_int64(0), r.column_text(1), r.column_text(2));
    }));
    for (const auto& [tag, name, source] : tags) {
      CORVAK_TRY(db.execute(
          "INSERT OR IGNORE INTO file_tags (file_id, tag_id, source) VALUES (?1, ?2, ?3)", k, tag,
          source));
      undo.push_back({"tag", name, "1", k});
    }
  }

  // Rating: the highest wins.
  {
    auto ratings = current_ratings(db, all);
    if (!ratings) return std::unexpected(ratings.error());
    std::optional<std::int64_t> best;
    for (auto id : sources) {
      if (auto it = ratings->find(id); it != ratings->end()) {
        if (auto v = positive_rating(it->second.value_or("")); v && (!best || *v > *best)) best = v;
      }
    }
    // The old rating is kept as stored, even when it does not parse, because undo must restore
    // that text and not the number read from it.
    std::optional<std::string> previous;
    std::optional<std::int64_t> mine;
    if (auto it = ratings->find(k); it != ratings->end()) {
      previous = it->second;
      mine = positive_rating(it->second.value_or(""));
    }
    // Equal or lower ratings write nothing. With 3 on the kept file and 5 and 4 on the copies, 5
    // is written; with 5 on the kept file there is no decision and no undo row.
    if (best && (!mine || *mine < *best)) {
      CORVAK_TRY(insert_decision(db, {k}, "rating", std::to_string(*best), now));
      undo.push_back({"rating", previous, std::to_string(*best), k});
    }
  }

  // Notes: each distinct text once, the kept clip's first.
  {
    auto notes = read_notes_by_ids(db, all);
    if (!notes) return std::unexpected(notes.error());
    std::vector<std::string> list;
    std::optional<std::string> stored;
    std::string mine;
    if (auto it = notes->find(k); it != notes->end()) {
      stored = it->second;
      mine = trimmed(it->second.value_or(""));
      if (!mine.empty()) list.push_back(mine);
    }
    for (auto id : sources) {
      if (auto it = notes->find(id); it != notes->end()) {
        const std::string t = trimmed(it->second.value_or(""));
        if (!t.empty() && std::ranges::find(list, t) == list.end()) list.push_back(t);
      }
    }
    std::string joined_note;
    for (const auto& t : list) joined_note += (joined_note.empty() ? "" : "\n\n") + t;
    // The comparison is with the kept file's trimmed note, so a note that gains no text is not
    // rewritten. "A" on the kept file with "B" and "A" on the copies becomes "A", a blank line,
    // then "B".
    if (!list.empty() && joined_note != mine) {
      CORVAK_TRY(set_file_note(db, {k}, joined_note));
      undo.push_back({"note", stored, joined_note, k});
    }
  }

  // Title: only into a blank one.
  {
    auto titles = read_titles_by_ids(db, all);
    if (!titles) return std::unexpected(titles.error());
    std::optional<std::string> stored;
    if (auto it = titles->find(k); it != titles->end()) stored = it->second;
    if (trimmed(stored.value_or("")).empty()) {
      // The first copy in order with a title that is not blank gives it, and the loop ends there;
      // later titles are not joined on.
      for (auto id : sources) {
        auto it = titles->find(id);
        if (it == titles->end() || trimmed(it->second.value_or("")).empty()) continue;
        const std::string t = trimmed(it->second.value_or(""));
        CORVAK_TRY(db.execute("UPDATE files SET title = ?2 WHERE id = ?1", k, t));
        undo.push_back({"title", stored, t, k});
        break;
      }
    }
  }

  // Scenes: each range once.
  {
    // A scene without an end is read as ending where it starts, so one at 4000 becomes the range
    // 4000 to 4000 and is stored that way. The clip rows that stand for a whole file are left out.
    auto stmt = db.prepare(
        "SELECT start_ms, COALESCE(end_ms, start_ms), title, note FROM clips WHERE file_id IN (" +
        id_list_text(sources) + ") AND is_whole_file = 0 ORDER BY start_ms, id");
    if (!stmt) return std::unexpected(stmt.error());
    struct Range {
      std::int64_t start, end;
      std::optional<std::string> title, note;
    };
    std::vector<Range> ranges;
    CORVAK_TRY(step_rows(*stmt, [&](db::Statement& r) {
      ranges.push_back({r.column_int64(0), r.column_int64(1), r.column_optional_text(2),
                        r.column_optional_text(3)});
    }));
    for (const auto& r : ranges) {
      // Asked again for each range, after the earlier inserts, so a range that two copies share is
      // added once. The title and note then come from the scene with the lower id.
      auto exists = db.query_int64(
          "SELECT EXISTS (SELECT 1 FROM clips WHERE file_id = ?1 AND is_whole_file = 0 AND "
          "start_ms = ?2 AND "
          "COALESCE(end_ms, start_ms) = ?3)",
          k, r.start, r.end);
      if (!exists) return std::unexpected(exists.error());
      if (*exists) continue;
      CORVAK_TRY(
          db.execute("INSERT INTO clips (file_id, start_ms, end_ms, is_whole_file, title, note) "
                     "VALUES (?1, ?2, ?3, 0, ?4, ?5)",
                     k, r.start, r.end, r.title, r.note));
      nlohmann::ordered_json scene;
      // The new row's id has to be read before any other insert on this connection. It travels in
      // the undo value, so the exact scene that was added can be found again.
      scene["id"] = db.last_insert_rowid();
      scene["file_id"] = k;
      scene["start_ms"] = r.start;
      scene["end_ms"] = r.end;
      scene["title"] = r.title ? nlohmann::ordered_json(*r.title) : nlohmann::ordered_json(nullptr);
      scene["note"] = r.note ? nlohmann::ordered_json(*r.note) : nlohmann::ordered_json(nullptr);
      undo.push_back({"scene", std::nullopt, scene.dump(), k});
    }
  }

  if (undo.size() > undo_before) {
    const Ids kept{k};
    auto refreshed = db::refresh_search_rows(db, kept);
    if (!refreshed) return std::unexpected(refreshed.error());
  }
  return {};
}

}  // namespace

// Works in two passes: first each group is checked against the catalogue as it is now, since it
// may have changed after the copies were confirmed, then everything is written under one outer
// savepoint. An error in the first pass returns before anything is written.
std::expected<RejectOutcome, std::string> reject_verified_copies(
    db::Connection& db, const std::vector<ConfirmedGroup>& groups, const Ids& extra_ids,
    bool respect_keep, std::int64_t now) {
  RejectOutcome out;
  std::vector<ConfirmedGroup> surviving;
  for (const auto& group : groups) {
    Ids copies;
    for (auto id : group.copies) {
      if (id != group.kept) copies.push_back(id);
    }
    Ids all = copies;
    all.push_back(group.kept);
    auto states = file_state_flags(db, all);
    if (!states) return std::unexpected(states.error().message);
    auto kept_cid = live_content_id(db, group.kept);
    if (!kept_cid) return std::unexpected(kept_cid.error().message);
    const auto state_of = [&](std::int64_t id) {
      auto it = states->find(id);
      return it == states->end() ? std::string() : it->second.value_or("");
    };
    // With the kept file gone, without a content id or itself rejected, rejecting its copies could
    // leave no chosen clip, so the whole group is dropped and its copies counted.
    if (!*kept_cid || state_of(group.kept) == "reject") {
      out.dropped += copies.size();
      continue;
    }
    ConfirmedGroup kept{group.kept, {}};
    for (auto id : copies) {
      auto cid = live_content_id(db, id);
      if (!cid) return std::unexpected(cid.error().message);
      // The kept id is known to be filled here, so equality also rules out a copy that is deleted
      // or has no content id. With respect_keep, a copy marked "keep" is spared and counted as
      // dropped.
      if (*cid == *kept_cid && !(respect_keep && state_of(id) == "keep")) {
        kept.copies.push_back(id);
      } else {
        ++out.dropped;
      }
    }
    if (!kept.copies.empty()) surviving.push_back(std::move(kept));
  }
  // The set makes the ids unique and sorted, even when an extra id is also a group's copy. Extra
  // ids are only rejected; nothing is carried over from them.
  std::set<std::int64_t> reject(extra_ids.begin(), extra_ids.end());
  for (const auto& g : surviving) reject.insert(g.copies.begin(), g.copies.end());
  out.rejected.assign(reject.begin(), reject.end());
  if (out.rejected.empty()) return out;

  if (auto opened = db::open_savepoint(db); !opened) return std::unexpected(opened.error().message);
  std::vector<UndoRow> undo;
  for (const auto& g : surviving) {
    // Each group gets its own savepoint inside the outer one.
    if (auto opened = db::open_savepoint(db); !opened) {
      db::rollback_savepoint(db);
      return std::unexpected(opened.error().message);
    }
    if (auto carried = carry_over(db, g.kept, g.copies, now, undo); !carried) {
      // The first rollback ends the group's savepoint and the second the outer one, so the groups
      // already carried over are undone as well.
      db::rollback_savepoint(db);
      db::rollback_savepoint(db);
      return std::unexpected(carried.error().message);
    }
    if (auto released = db::release_savepoint(db); !released) {
      db::rollback_savepoint(db);
      return std::unexpected(released.error().message);
    }
  }
  // The carried undo rows are handed over together with the state change, which is what makes one
  // undo take back both.
  auto grup = set_states_in_savepoint(db, {{out.rejected, "reject"}}, std::move(undo), now);
  if (!grup) {
    db::rollback_savepoint(db);
    return std::unexpected(std::move(grup).error());
  }
  if (auto released = db::release_savepoint_durably(db); !released)
    return std::unexpected(released.error().message);
  // Runs only after the outer savepoint is released, so a rejection that was rolled back is not
  // recorded.
  record_state_decision(out.rejected, "reject");
  out.grup = *grup;
  return out;
}

// Returns the plan and the number of chosen copies that are no longer live. With copies 7 and 8
// and 8 deleted, the plan holds 7 and the count is 1. The plan is empty when the file to keep is
// not live or no copy is left, but the count still stands.
Sql<std::pair<std::optional<CopyCheckPlan>, std::uint64_t>> plan_chosen_copies(db::Connection& db,
                                                                               std::int64_t kalan,
                                                                               const Ids& copies) {
  const auto live = [&db](std::int64_t id) -> Sql<std::optional<CopyCheckItem>> {
    auto stmt = db.prepare("SELECT path, size FROM files WHERE id = ?1 AND deleted_at IS NULL");
    if (!stmt) return std::unexpected(stmt.error());
    CORVAK_TRY(stmt->bind(1, id));
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<CopyCheckItem>{};
    return CopyCheckItem{stmt->column_text(0), id, stmt->column_int64(1)};
  };
  std::pair<std::optional<CopyCheckPlan>, std::uint64_t> out{std::nullopt, 0};
  auto kept = live(kalan);
  if (!kept) return std::unexpected(kept.error());
  CopyCheckPlan plan;
  for (auto id : copies) {
    auto c = live(id);
    if (!c) return std::unexpected(c.error());
    if (*c) {
      plan.copies.push_back(**c);
    } else {
      ++out.second;
    }
  }
  if (!*kept || plan.copies.empty()) return out;
  plan.kept = **kept;
  out.first = std::move(plan);
  return out;
}

}  // namespace corvak::kopya
