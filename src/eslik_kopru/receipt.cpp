/*
 * Applies the result a phone sends back for its clips to the catalogue, inside one savepoint that
 * is either released whole or rolled back. New folders are created first and their temporary ids
 * mapped to real ones, then each clip that passes the checks is compared with the catalogue and
 * changed where it differs. A clip that was also changed on the Mac since `acilis` is only tried
 * out and reported. At the end the run's action rows are merged into one group, whose number is
 * kept in the settings so that later runs do not mistake it for the Mac's own work.
 */
#include "eslik_kopru/receipt.h"

#include <algorithm>
#include <charconv>
#include <set>
#include <unordered_set>

#include "db/savepoint.h"
#include "db/search_rows.h"
#include "katalog/annotations.h"
#include "katalog/collections.h"
#include "katalog/decisions.h"
#include "katalog/undo_log.h"
#include "link/clip_ranges.h"
#include "runtime/unicode_case.h"

namespace corvak::eslik_kopru {
namespace {

using eslik::Karar;
using eslik::KlipDurumu;
using katalog::Ids;
using katalog::UndoRecord;

// Thrown on the first catalogue error; caught once in apply_receipt, which
// rolls the whole result back.
struct CatalogueFailure {
  std::string message;
};

// Unwraps a result or throws CatalogueFailure, so the steps below need no check after each call.
// Use it only beneath apply_receipt, whose catch turns the exception back into an error value.
template <typename T>
T must(db::SqlResult<T> r) {
  if (!r) throw CatalogueFailure{r.error().message};
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}
template <typename T>
T must(std::expected<T, std::string> r) {
  if (!r) throw CatalogueFailure{r.error()};
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}

// Blank and absent text count as the same, so a note of two spaces against a stored null is no
// change.
std::optional<std::string> trimmed_or_none(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string t = katalog::trim_text(*text);
  if (t.empty()) return std::nullopt;
  return t;
}

// Tags are compared by this key, so "Beach " and "beach" are one tag.
std::string tag_key(std::string_view tag) { return lowercase_unicode(katalog::trim_text(tag)); }

// Any other state, or none, gives nullopt, which never equals a decision that is set.
std::optional<Karar> stored_decision(const std::optional<std::string>& state) {
  if (state == "maybe") return Karar::Askida;
  if (state == "reject") return Karar::Reddet;
  return std::nullopt;
}

// Applies one clip's result; whether anything changed.
bool apply_clip_result(db::Connection& db, std::int64_t id, const KlipDurumu& durum,
                       std::vector<UndoRecord>& undo, std::int64_t now) {
  // Decision or folders, note, title, tags and scenes are handled in turn. Each part compares
  // first and writes only on a difference, so a result that already matches the catalogue adds no
  // undo record and returns false.
  bool changed = false;
  std::optional<std::string> note, title, state;
  {
    // Decisions are kept as a history, and the 'state' row with the highest id is the current one.
    auto row =
        must(db.prepare("SELECT f.note, f.title, (SELECT d.value FROM decisions d WHERE d.file_id "
                        "= f.id AND d.kind = 'state' "
                        "ORDER BY d.id DESC LIMIT 1) FROM files f WHERE f.id = ?1"));
    must(row.bind(1, id));
    if (must(row.step())) {
      note = row.column_optional_text(0);
      title = row.column_optional_text(1);
      state = row.column_optional_text(2);
    }
  }
  std::vector<std::int64_t> member_of;
  for (const auto& [file, collection] : must(katalog::collection_memberships(db, Ids{id})))
    member_of.push_back(collection);
  const Ids just{id};

  // With a decision set, klasorler is not read at all. Membership in any collection is reason
  // enough to write the state again, even when it already matches.
  if (durum.karar) {
    if (!member_of.empty() || stored_decision(state) != durum.karar) {
      must(katalog::set_state_for_files(
          db, just, std::string(*durum.karar == Karar::Askida ? "maybe" : "reject"), now));
      changed = true;
    }
  } else {
    bool added = false;
    for (std::int64_t c : member_of) {
      if (std::ranges::find(durum.klasorler, c) != durum.klasorler.end()) continue;
      must(katalog::set_collection_membership(db, c, just, false, now));
      changed = true;
    }
    for (std::int64_t c : durum.klasorler) {
      if (std::ranges::find(member_of, c) != member_of.end()) continue;
      must(katalog::set_collection_membership(db, c, just, true, now));
      // Remembering the new membership keeps a folder that is listed twice from being added twice.
      member_of.push_back(c);
      changed = added = true;
    }
    // Without a decision from the phone a stored state is cleared here, unless a folder was just
    // added. Removing folders alone does not set added.
    if (state && !added) {
      must(katalog::set_state_for_files(db, just, std::nullopt, now));
      changed = true;
    }
  }

  const auto wanted_note = trimmed_or_none(durum.not_);
  if (wanted_note != trimmed_or_none(note)) {
    must(katalog::set_file_note(db, just, wanted_note));
    // The comparison used trimmed text, but the record takes the old note untrimmed, exactly as it
    // was stored.
    undo.push_back({"note", note, wanted_note, id});
    changed = true;
  }
  const auto wanted_title = trimmed_or_none(durum.baslik);
  if (wanted_title != trimmed_or_none(title)) {
    must(katalog::set_file_title(db, just, wanted_title.value_or("")));
    undo.push_back({"title", title, wanted_title, id});
    changed = true;
  }

  std::vector<std::string> wanted_tags;
  std::set<std::string> wanted_keys;
  for (const auto& tag : durum.etiketler) {
    std::string t = katalog::trim_text(tag);
    // The first spelling of a tag wins: "Beach", "beach " and "Sea" leave "Beach" and "Sea".
    if (t.empty() || !wanted_keys.insert(tag_key(t)).second) continue;
    wanted_tags.push_back(std::move(t));
  }
  std::vector<std::string> current_tags;
  {
    auto stmt = must(db.prepare(
        "SELECT t.name FROM file_tags ft JOIN tags t ON t.id = ft.tag_id WHERE ft.file_id = ?1"));
    must(stmt.bind(1, id));
    while (must(stmt.step())) current_tags.push_back(stmt.column_text(0));
  }
  std::set<std::string> current_keys;
  for (const auto& t : current_tags) current_keys.insert(tag_key(t));
  for (const auto& t : wanted_tags) {
    // A tag that differs only in capitals keeps its stored spelling.
    if (current_keys.contains(tag_key(t))) continue;
    must(katalog::add_tag_to_file(db, just, t));
    undo.push_back({"tag", t, std::string("1"), id});
    changed = true;
  }
  for (const auto& t : current_tags) {
    if (wanted_keys.contains(tag_key(t))) continue;
    // The source has to be read before the row is deleted, because the undo record carries it. An
    // added tag is recorded as "1", a removed one as "0:" and its source, with "manual" where none
    // is stored.
    auto source =
        must(db.query_optional_text("SELECT ft.source FROM file_tags ft JOIN tags t ON t.id = "
                                    "ft.tag_id WHERE ft.file_id = ?1 AND t.name = ?2",
                                    id, t));
    must(
        db.execute("DELETE FROM file_tags WHERE file_id = ?1 AND tag_id = (SELECT id FROM tags "
                   "WHERE name = ?2)",
                   id, t));
    // This removes every tag that no file uses any more, not just the one taken off here.
    must(db.exec("DELETE FROM tags WHERE id NOT IN (SELECT tag_id FROM file_tags)"));
    const std::int64_t ids[] = {id};
    must(db::refresh_search_rows(db, ids));
    undo.push_back({"tag", t, "0:" + source.value_or("manual"), id});
    changed = true;
  }

  const auto current_scenes = must(link::read_clip_ranges_of_file(db, id));
  // Scenes are compared by position, so the same scenes in another order count as different.
  bool same = current_scenes.size() == durum.sahneler.size();
  for (std::size_t i = 0; same && i < current_scenes.size(); ++i) {
    const auto& have = current_scenes[i];
    const auto& want = durum.sahneler[i];
    same = static_cast<std::uint64_t>(have.start_ms) == want.bas_ms &&
           static_cast<std::uint64_t>(have.end_ms) == want.son_ms &&
           have.title == trimmed_or_none(want.baslik) && have.note == trimmed_or_none(want.not_);
  }
  // There is no merging scene by scene: one difference removes all current ranges and writes the
  // phone's list anew.
  if (!same) {
    for (const auto& scene : current_scenes)
      must(link::remove_clip_range_with_undo(db, scene.id, now));
    for (const auto& scene : durum.sahneler)
      must(link::write_clip_range_text(
          db, id, static_cast<std::int64_t>(scene.bas_ms), static_cast<std::int64_t>(scene.son_ms),
          trimmed_or_none(scene.baslik), trimmed_or_none(scene.not_), now));
    changed = true;
  }
  return changed;
}

eslik::Makbuz apply_inside(db::Connection& db, const std::vector<eslik::YeniKlasor>& yeni_klasorler,
                           const std::vector<eslik::KlipSonucu>& klipler, std::int64_t acilis,
                           std::int64_t now) {
  // Groups written by earlier results are left out of the query below, or the phone's own changes
  // would look like the Mac's. Groups 12 and 15 give " AND grup NOT IN (12,15)"; with no groups
  // the clause is dropped.
  const auto phone_groups = read_phone_groups(db);
  std::string not_phone;
  if (!phone_groups.empty()) {
    not_phone = " AND grup NOT IN (";
    for (std::size_t i = 0; i < phone_groups.size(); ++i)
      not_phone += (i ? "," : "") + std::to_string(phone_groups[i]);
    not_phone += ")";
  }
  // Files with an action at or after acilis that has not been undone. They are collected before
  // the first write, so this run's own rows are not among them.
  std::unordered_set<std::int64_t> mac_changed;
  {
    auto stmt =
        must(db.prepare("SELECT DISTINCT file_id FROM eylemler WHERE created_at >= ?1 AND "
                        "undone_at IS NULL AND file_id IS NOT NULL" +
                        not_phone));
    must(stmt.bind(1, acilis));
    while (must(stmt.step())) mac_changed.insert(stmt.column_int64(0));
  }
  // The highest group before this run; whatever lies above it at the end was written by the run.
  const std::int64_t base = must(db.query_int64("SELECT COALESCE(MAX(grup), 0) FROM eylemler"));

  eslik::Makbuz answer;
  std::vector<std::pair<std::int64_t, std::int64_t>> mapping;
  std::vector<std::pair<std::int64_t, std::string>> created;
  for (const auto& folder : yeni_klasorler) {
    const std::string name = katalog::trim_text(folder.ad);
    std::optional<std::int64_t> slot;
    if (folder.tus) slot = *folder.tus;
    const auto [collection, made] = must(katalog::find_or_create_collection(db, name, now, slot));
    mapping.emplace_back(folder.gecici, collection);
    // A folder that already existed under this name is only mapped; one made here also gets an
    // undo record at the end.
    if (made) created.emplace_back(collection, name);
  }
  answer.klasor_eslesme = mapping;
  std::unordered_set<std::int64_t> collections;
  {
    // Read after the new folders are made, so that their ids pass the check on each clip.
    auto stmt = must(db.prepare("SELECT id FROM collections"));
    while (must(stmt.step())) collections.insert(stmt.column_int64(0));
  }

  std::vector<UndoRecord> undo;
  std::vector<std::int64_t> touched;
  for (const auto& clip : klipler) {
    if (must(db.query_int64(
            "SELECT EXISTS(SELECT 1 FROM files WHERE id = ?1 AND deleted_at IS NULL)", clip.id)) ==
        0) {
      answer.gecersizler.push_back({clip.id, "klip_yok"});
      continue;
    }
    KlipDurumu durum = clip.durum;
    std::vector<std::int64_t> folders;
    // Temporary ids are negative. With -1 mapped to 42, the list -1, 42, 7 becomes 42, 7. Only
    // neighbours are compared here, and an id without a mapping goes on unchanged to the
    // collections check.
    for (std::int64_t f : durum.klasorler) {
      if (f < 0)
        for (const auto& [gecici, id] : mapping)
          if (gecici == f) f = id;
      if (folders.empty() || folders.back() != f) folders.push_back(f);
    }
    durum.klasorler = folders;
    // One unknown folder turns down the whole clip, its note, title, tags and scenes included.
    if (std::ranges::any_of(folders, [&](std::int64_t f) { return !collections.contains(f); })) {
      answer.gecersizler.push_back({clip.id, "klasor_yok"});
      continue;
    }
    if (mac_changed.contains(clip.id)) {
      // The result is applied inside a savepoint of its own and then undone, which shows whether
      // it would change anything without keeping the change. Its undo records go to scratch so
      // that they stay out of the group written below.
      must(db::open_savepoint(db));
      std::vector<UndoRecord> scratch;
      bool would_change = false;
      try {
        would_change = apply_clip_result(db, clip.id, durum, scratch, now);
      } catch (const CatalogueFailure&) {
        (void)db.exec(db::kSavepointUndo);
        // The inner savepoint is already undone here, so apply_receipt is left with its own one to
        // undo.
        throw;
      }
      must(db.exec(db::kSavepointUndo));
      if (would_change)
        answer.mac_tuttu.push_back(clip.id);
      else
        ++answer.ayni;
      continue;
    }
    if (apply_clip_result(db, clip.id, durum, undo, now)) {
      ++answer.uygulanan;
      touched.push_back(clip.id);
    } else {
      ++answer.ayni;
    }
  }
  must(katalog::write_undo_group(db, undo, now));
  for (const auto& [id, name] : created)
    must(katalog::write_collection_undo_record(db, "collection_create", id, std::nullopt, name,
                                               now));
  // Gives the whole run a single group number: with base 40, rows in groups 41 to 44 all end up in
  // 41. It has to follow the last write of undo records, or those would keep groups of their own.
  auto joined = must(db.prepare("UPDATE eylemler SET grup = ?1 WHERE grup > ?2"));
  must(joined.bind(1, base + 1));
  must(joined.bind(2, base));
  must(joined.run());
  // If no row was moved, the run recorded no action and there is no group to remember.
  if (db.changes() > 0) must(save_phone_groups_setting(db, base + 1));
  if (!touched.empty()) must(db::refresh_search_rows(db, touched));
  return answer;
}

}  // namespace

// Reads the comma-separated setting; a missing one gives an empty list. A piece counts only if it
// is a whole integer, so "12,x,15a,16" gives 12 and 16.
std::vector<std::int64_t> read_phone_groups(db::Connection& db) {
  std::vector<std::int64_t> groups;
  auto text =
      db.query_optional_text("SELECT value FROM settings WHERE key = ?1", kPhoneGroupsSetting);
  if (!text || !*text) return groups;
  std::string_view rest = **text;
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    std::string_view piece = rest.substr(0, comma);
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    if (ec == std::errc() && end == piece.data() + piece.size() && !piece.empty())
      groups.push_back(value);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return groups;
}

db::SqlResult<void> save_phone_groups_setting(db::Connection& db, std::int64_t group) {
  auto groups = read_phone_groups(db);
  groups.push_back(group);
  // Only the newest 50 groups are kept; new ones go to the end, so the oldest are cut from the
  // front.
  if (groups.size() > 50) groups.erase(groups.begin(), groups.end() - 50);
  std::string text;
  for (std::size_t i = 0; i < groups.size(); ++i)
    text += (i ? "," : "") + std::to_string(groups[i]);
  return db.execute(
      "INSERT INTO settings (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = "
      "excluded.value",
      kPhoneGroupsSetting, text);
}

std::expected<eslik::Makbuz, std::string> apply_receipt(
    db::Connection& db, const std::vector<eslik::YeniKlasor>& yeni_klasorler,
    const std::vector<eslik::KlipSonucu>& klipler, std::int64_t acilis, std::int64_t now) {
  if (auto opened = db::open_savepoint(db); !opened) return std::unexpected(opened.error().message);
  try {
    eslik::Makbuz answer = apply_inside(db, yeni_klasorler, klipler, acilis, now);
    // The answer is handed out only after the release has succeeded, so no receipt reports changes
    // whose release failed.
    if (auto released = db::release_savepoint_durably(db); !released)
      return std::unexpected(released.error().message);
    return answer;
  } catch (const CatalogueFailure& failure) {
    (void)db.exec(db::kSavepointUndo);
    return std::unexpected(failure.message);
  }
}

}  // namespace corvak::eslik_kopru
