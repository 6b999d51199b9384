/*
 * Applies a plugin's proposals to the catalogue as one run and can later take that run back.
 * apply_plugin_proposals checks its input, then opens a savepoint in which apply_all writes the
 * changes and collects an Effect for each one; the effects are stored under the run's id in
 * plugin_effects. plugin_undo reads those rows newest first and reverts what still stands as the
 * run left it, so the order in which effects are recorded matters. A change missing from the
 * effects cannot be undone. plugin_history lists the runs from plugin_runs.
 */
#include "plugin/apply.h"

#include <charconv>
#include <map>
#include <set>

#include "app/app_state.h"
#include "db/savepoint.h"
#include "db/search_rows.h"
#include "katalog/annotations.h"
#include "katalog/collections.h"
#include "katalog/decisions.h"
#include "platform/path_queries.h"
#include "plugin/manifest.h"
#include "plugin/store.h"
#include "runtime/error_text.h"
#include "runtime/fill.h"
#include "runtime/json_fields.h"
#include "runtime/log.h"
#include "transcribe/moment_writers.h"

namespace corvak::plugin {
namespace {

// One change to one clip, in the form plugin_effects keeps it. Undo works from these fields alone.
struct Effect {
  std::int64_t file_id = 0;
  std::string kind;
  // What the run wrote. For the collection kinds it is the collection's id as decimal text, for a
  // finding the moment kind.
  std::optional<std::string> value;
  // What stood there before, null when there was nothing. The collection kinds keep the
  // collection's created_at here instead, so that undo can recognise the collection.
  std::optional<std::string> previous;
};

// Accepts the text only when all of it is one number that fits 64 bits: "12" and "+12" give 12,
// while "12a", " 12", an empty text and an overflowing number give none. The plus is cut off first
// because from_chars does not take one.
std::optional<std::int64_t> decimal_integer(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text == "-") return std::nullopt;
  std::int64_t out = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return out;
}

std::optional<std::int64_t> decimal_integer(const std::optional<std::string>& text) {
  return text ? decimal_integer(std::string_view(*text)) : std::nullopt;
}

// A clip whose row is missing and one whose deleted_at is set both answer false; an error means
// the query itself failed.
db::SqlResult<bool> live_file(db::Connection& db, std::int64_t id) {
  auto n = db.query_int64("SELECT COUNT(*) FROM files WHERE id = ?1 AND deleted_at IS NULL", id);
  if (!n) return std::unexpected(std::move(n).error());
  return *n > 0;
}

// Only the clips named once, in the order they came.
std::vector<std::int64_t> each_once(const std::vector<std::int64_t>& ids) {
  // For 7, 3, 7 the second 7 fails to insert into the set, which leaves 7, 3.
  std::vector<std::int64_t> out;
  std::set<std::int64_t> seen;
  for (const auto id : ids)
    if (seen.insert(id).second) out.push_back(id);
  return out;
}

// The query has to select a non-null column. A failed query answers false, just like a missing
// row.
bool has_row(db::Connection& db, std::string_view sql, std::int64_t a, const auto& b) {
  auto found = db.query_optional_text(sql, a, b);
  return found && found->has_value();
}

db::SqlResult<void> insert_plugin_effects(db::Connection& db, std::int64_t run_id,
                                          const std::vector<Effect>& effects) {
  // The savepoint makes the list all or nothing: when one insert fails, the rows already written
  // for this run go too.
  if (auto opened = db::open_savepoint(db); !opened) return opened;
  for (const Effect& e : effects) {
    auto done = db.execute(
        "INSERT INTO plugin_effects (run_id, file_id, kind, value, previous) VALUES (?1, ?2, ?3, "
        "?4, ?5)",
        run_id, e.file_id, e.kind, e.value, e.previous);
    if (!done) {
      db::rollback_savepoint(db);
      return done;
    }
  }
  return db::release_savepoint(db);
}

struct Applied {
  EklentiSonucu result;
  std::vector<Effect> effects;
  // Every clip named by a planned proposal, including those whose write was skipped. The clip
  // count of the run is the size of this set.
  std::set<std::int64_t> touched;
};

// Steps that fail the whole application answer a text; the caller rolls back.
std::expected<void, std::string> apply_all(db::Connection& db, const plugin::KuruluEklenti& plugin,
                                           const std::vector<PluginOneri>& proposals,
                                           std::int64_t now, Applied& a) {
  EklentiSonucu& r = a.result;
  // Notes, titles and ratings are written inside the loop below. Tags, collections and findings
  // are only gathered there, so that each tag, each collection and each clip's moments are written
  // in one call afterwards. The names are compared exactly here: two spellings differing in case
  // form two groups.
  std::map<std::string, std::vector<std::int64_t>> tags, collections;
  std::map<std::int64_t, std::vector<transcribe::MomentInput>> findings;
  for (const std::size_t index : plan_proposal_order(proposals)) {
    const PluginOneri& p = proposals[index];
    a.touched.insert(p.clip);
    const katalog::Ids one{p.clip};
    if (p.kind == "note" || p.kind == "title") {
      // A clip that is gone has nothing to write into: no count, no effect.
      auto live = live_file(db, p.clip);
      // A failed read ends the whole application, whereas a failed set_file_note or set_file_title
      // below skips just this proposal, without a count or an effect.
      if (!live) return std::unexpected(live.error().message);
      if (!*live) continue;
      const bool note = p.kind == "note";
      // Has to be read before the write, since undo puts this value back.
      auto before =
          note ? katalog::read_notes_by_ids(db, one) : katalog::read_titles_by_ids(db, one);
      if (!before) return std::unexpected(before.error().message);
      const auto it = before->find(p.clip);
      const std::optional<std::string> previous = it == before->end() ? std::nullopt : it->second;
      if (note) {
        if (!katalog::set_file_note(db, one, p.value)) continue;
        ++r.notes;
        a.effects.push_back({p.clip, "note", p.value, previous});
      } else {
        if (!katalog::set_file_title(db, one, p.value)) continue;
        // The effect records the trimmed title, and null for a blank one. Undo compares the
        // recorded value with the column and leaves the title alone when they differ, so it has to
        // be the value that was stored.
        const std::string trimmed = katalog::trim_text(p.value);
        ++r.titles;
        a.effects.push_back(
            {p.clip, "title", trimmed.empty() ? std::nullopt : std::optional(trimmed), previous});
      }
    } else if (p.kind == "rating") {
      // The rating is normalised before it is stored, so the decision and the effect hold the same
      // text: a proposal of "9" is recorded as "5" in both.
      const std::string value = std::to_string(parse_rating_value(p.value));
      auto before = katalog::current_ratings(db, one);
      if (!before) return std::unexpected(before.error().message);
      const auto it = before->find(p.clip);
      const std::optional<std::string> previous = it == before->end() ? std::nullopt : it->second;
      if (!katalog::insert_decision(db, one, "rating", value, now)) continue;
      ++r.ratings;
      a.effects.push_back({p.clip, "rating", value, previous});
    } else if (p.kind == "tag") {
      tags[p.value].push_back(p.clip);
    } else if (p.kind == "collection") {
      collections[p.value].push_back(p.clip);
    } else if (p.kind == "finding") {
      auto [start, text] = split_finding_value(p.value);
      findings[p.clip].push_back(
          {.start_ms = start, .end_ms = std::nullopt, .text = std::move(text)});
    }
  }

  for (const auto& [name, listed] : tags) {
    const auto clips = each_once(listed);
    // Clips that do not carry the tag yet, worked out before the tag is added because afterwards
    // all of them would have it. With clips 4 and 9 where 4 is already tagged, the count rises by
    // one and only 9 gets an effect, so undo leaves the tag on 4.
    std::vector<std::int64_t> without;
    for (const auto clip : clips)
      if (!has_row(db,
                   "SELECT 1 FROM file_tags ft JOIN tags t ON t.id = ft.tag_id WHERE ft.file_id = "
                   "?1 AND t.name = ?2",
                   clip, name))
        without.push_back(clip);
    if (!katalog::add_tag_to_file(db, clips, name)) continue;
    r.tags += static_cast<std::int64_t>(without.size());
    for (const auto clip : without) a.effects.push_back({clip, "tag", name, std::nullopt});
  }

  if (!collections.empty()) {
    // Read once for all names. A collection created for an earlier name in the loop is not in this
    // list, so a later spelling of it goes through find_or_create_collection.
    auto existing = katalog::list_collections_with_counts(db);
    if (!existing) return std::unexpected(existing.error().message);
    for (const auto& [name, listed] : collections) {
      const auto clips = each_once(listed);
      const std::string folded = katalog::fold_tag_name(name);
      std::optional<std::int64_t> id;
      // The first collection whose label folds to the same text is used, whatever its spelling.
      for (const auto& chip : *existing)
        if (katalog::fold_tag_name(chip.label) == folded) {
          id = chip.id;
          break;
        }
      bool created = false;
      std::int64_t created_at = 0;
      std::vector<std::int64_t> added;
      // Each collection gets its own nested savepoint. A failure inside drops this collection's
      // changes alone, including a newly created collection, and the loop goes on with the next
      // name. The effects are added after success, so none describes work that was rolled back.
      const bool ok = [&] {
        if (!db::open_savepoint(db)) return false;
        auto fail = [&] {
          db::rollback_savepoint(db);
          return false;
        };
        if (!id) {
          auto made = katalog::find_or_create_collection(db, name, now, std::nullopt);
          if (!made) return fail();
          id = made->first;
          created = made->second;
        }
        // Undo checks the id together with this time, so a different collection that later holds
        // the same id is left alone. Without a readable time the collection is skipped.
        auto at = db.query_optional_text("SELECT created_at FROM collections WHERE id = ?1", *id);
        const auto value = at ? decimal_integer(*at) : std::nullopt;
        if (!value) return fail();
        created_at = *value;
        // Taken before the clips are put in, for the same reason as with tags: memberships that
        // already existed must survive an undo.
        for (const auto clip : clips)
          if (!has_row(db,
                       "SELECT 1 FROM collection_items WHERE file_id = ?1 AND collection_id = ?2",
                       clip, *id))
            added.push_back(clip);
        if (!katalog::set_collection_item(db, *id, clips, true)) return fail();
        return db.exec(db::kSavepointRelease).has_value() || fail();
      }();
      if (!ok) continue;
      // This effect has to come before the collection_item effects. Undo runs backwards, so it
      // empties the collection first and then finds it free to delete. The list of clips cannot be
      // empty here, because a name enters the map together with a clip.
      if (created)
        a.effects.push_back(
            {clips.front(), "collection_created", std::to_string(*id), std::to_string(created_at)});
      for (const auto clip : added)
        a.effects.push_back(
            {clip, "collection_item", std::to_string(*id), std::to_string(created_at)});
      // Counts new memberships, not collections: three clips added to one collection count as
      // three.
      r.collections += static_cast<std::int64_t>(added.size());
    }
  }

  // The plugin's id is part of the kind, which keeps the moments of different plugins apart. Undo
  // deletes by this same text.
  const std::string moment_kind = "plugin:" + plugin.tanim.id;
  for (const auto& [clip, moments] : findings) {
    if (!transcribe::replace_channel_moments(db, clip, moment_kind, plugin.tanim.name, moments))
      continue;
    r.findings += static_cast<std::int64_t>(moments.size());
    // One effect per clip covers all its moments: three findings on one clip raise the count by
    // three but add a single effect.
    a.effects.push_back({clip, "finding", moment_kind, std::nullopt});
  }
  // Runs inside the caller's savepoint, so a failed refresh rolls back the whole application.
  if (r.findings > 0) {
    const std::vector<std::int64_t> ids(a.touched.begin(), a.touched.end());
    if (auto refreshed = db::refresh_search_rows(db, ids); !refreshed)
      return std::unexpected(refreshed.error().message);
  }
  return {};
}

}  // namespace

// Keeps the last note, title and rating of each clip and everything of the other kinds, as indexes
// in the original order. For note A, tag X, note B on one clip the map ends with note at index 2,
// and the result is 1, 2. With a single write per clip and kind, the previous value in its effect
// is the one from before the run.
std::vector<std::size_t> plan_proposal_order(const std::vector<PluginOneri>& proposals) {
  std::map<std::pair<std::int64_t, std::string>, std::size_t> last;
  for (std::size_t i = 0; i < proposals.size(); ++i) {
    const auto& p = proposals[i];
    if (p.kind == "note" || p.kind == "title" || p.kind == "rating") last[{p.clip, p.kind}] = i;
  }
  std::vector<std::size_t> kept;
  for (std::size_t i = 0; i < proposals.size(); ++i) {
    const auto& p = proposals[i];
    const auto it = last.find({p.clip, p.kind});
    if (it == last.end() || it->second == i) kept.push_back(i);
  }
  return kept;
}

// Always answers 0 to 5: "4" gives 4, "9" gives 5, "-2" and unreadable text give 0.
std::int64_t parse_rating_value(std::string_view value) {
  const auto n = decimal_integer(value);
  return n ? std::clamp<std::int64_t>(*n, 0, 5) : 0;
}

// Splits at the first bar, so the text may contain more of them: "1500|sharp" gives 1500 ms and
// "sharp", and "1500|a|b" gives "a|b". Without a bar the whole value is the text at 0. When the
// part before the bar is not a number, the start is 0 and that part is dropped.
std::pair<std::int64_t, std::string> split_finding_value(std::string_view value) {
  const auto bar = value.find('|');
  if (bar == std::string_view::npos) return {0, std::string(value)};
  return {decimal_integer(value.substr(0, bar)).value_or(0), std::string(value.substr(bar + 1))};
}

// All checks on the plugin and the proposal kinds come before the flag, the lock and the first
// write, so a refused call changes nothing. One unsupported kind refuses the whole list.
std::expected<EklentiSonucu, std::string> apply_plugin_proposals(
    app::AppState& state, const std::string& plugin_id, const std::vector<PluginOneri>& proposals) {
  std::optional<plugin::KuruluEklenti> plugin;
  for (auto& p : plugin::list_installed_plugins())
    if (p.tanim.id == plugin_id) plugin = std::move(p);
  if (!plugin || !plugin::is_valid_plugin_id(plugin_id))
    return std::unexpected(error_key_message("error.backend.plugin_missing"));
  if (proposals.empty()) return EklentiSonucu{};
  for (const auto& p : proposals)
    if (!is_proposal_kind(p.kind))
      return std::unexpected(
          fill_in("Eklenti desteklenmeyen '{}' önerisini uygulamaya çalıştı.", p.kind));

  // Taken before the catalogue is locked and kept in scope until the function returns. When it is
  // already taken, the call answers busy at once instead of waiting.
  auto hold = app::FlagHold::try_take(state.mutation_running);
  if (!hold) return std::unexpected(error_key_message("error.backend.busy_mutation"));
  auto locked = state.catalogue.lock();
  if (!locked) return std::unexpected(std::move(locked).error());
  db::Connection& db = **locked;
  if (auto opened = db::open_savepoint(db); !opened) return std::unexpected(opened.error().message);
  const auto now = static_cast<std::int64_t>(unix_time_secs());
  // The way out for every error between opening the savepoint and releasing it. It removes the
  // run's row together with all changes made so far.
  auto fatal = [&](std::string text) -> std::expected<EklentiSonucu, std::string> {
    db::rollback_savepoint(db);
    return std::unexpected(std::move(text));
  };

  // The run's row is inserted first because the effects refer to its id.
  if (auto inserted =
          db.execute("INSERT INTO plugin_runs (plugin, name, created_at) VALUES (?1, ?2, ?3)",
                     plugin_id, plugin->tanim.name, now);
      !inserted)
    return fatal(inserted.error().message);
  // Has to be read before apply_all, whose own inserts would change the last row id.
  const std::int64_t run_id = db.last_insert_rowid();

  Applied a;
  if (auto applied = apply_all(db, *plugin, proposals, now, a); !applied)
    return fatal(applied.error());
  EklentiSonucu& r = a.result;
  r.clips = static_cast<std::int64_t>(a.touched.size());
  // A run that changed nothing has its row deleted again, so it does not show up in the history,
  // and the result keeps its default run_id.
  if (!a.effects.empty()) {
    if (auto written = insert_plugin_effects(db, run_id, a.effects); !written)
      return fatal(written.error().message);
    if (auto finished = db.execute("UPDATE plugin_runs SET clips = ?2, message = ?3 WHERE id = ?1",
                                   run_id, r.clips, nullptr);
        !finished)
      return fatal(finished.error().message);
    r.run_id = run_id;
  } else {
    (void)db.execute("DELETE FROM plugin_runs WHERE id = ?1", run_id);
  }
  if (auto released = db::release_savepoint_durably(db); !released)
    return std::unexpected(released.error().message);
  write_log_line(kLogInfo,
                 fill_in("eklenti '{}' onaylananlar uygulandı: {} klip · {} etiket · {} klasör",
                         plugin_id, r.clips, r.tags, r.collections));
  return r;
}

// Answers the 50 newest runs, newest first.
std::expected<nlohmann::ordered_json, std::string> plugin_history(db::Connection& db) {
  auto stmt = db.prepare(
      "SELECT id, plugin, name, created_at, clips, message, undone_at FROM plugin_runs ORDER BY id "
      "DESC LIMIT 50");
  if (!stmt) return std::unexpected(stmt.error().message);
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error().message);
    if (!*row) break;
    const auto message = stmt->column_optional_text(5);
    // Null until plugin_undo stamps the run.
    const auto undone = stmt->column_optional_int64(6);
    out.push_back({{"id", stmt->column_int64(0)},
                   {"plugin", stmt->column_text(1)},
                   {"name", stmt->column_text(2)},
                   {"created_at", stmt->column_int64(3)},
                   {"clips", stmt->column_int64(4)},
                   {"message", nlohmann::ordered_json(message)},
                   {"undone_at", nlohmann::ordered_json(undone)}});
  }
  return out;
}

// Reverts a run's effects one by one and answers how many were counted as reverted. An effect that
// cannot be reverted is passed over and the rest go on. A second undo of the same run finds no
// effects and answers 0, because the first deleted them.
std::expected<std::int64_t, std::string> plugin_undo(db::Connection& db, std::int64_t run_id) {
  const auto now = static_cast<std::int64_t>(unix_time_secs());
  std::vector<Effect> effects;
  {
    // All effects are read into memory, and the statement goes out of scope, before anything is
    // written. Newest first is what lets a created collection be emptied before its own effect
    // comes up.
    auto stmt = db.prepare(
        "SELECT file_id, kind, value, previous FROM plugin_effects WHERE run_id = ?1 ORDER BY id "
        "DESC");
    if (!stmt) return std::unexpected(stmt.error().message);
    if (auto bound = stmt->bind(1, run_id); !bound) return std::unexpected(bound.error().message);
    for (;;) {
      auto row = stmt->step();
      if (!row) return std::unexpected(row.error().message);
      if (!*row) break;
      effects.push_back({stmt->column_int64(0), stmt->column_text(1), stmt->column_optional_text(2),
                         stmt->column_optional_text(3)});
    }
  }
  if (auto opened = db::open_savepoint(db); !opened) return std::unexpected(opened.error().message);
  std::int64_t reverted = 0;
  // Counts any statement that succeeded, however many rows it touched; the lambda below also
  // requires that a row really changed.
  auto ran = [&](const db::SqlResult<void>& done) {
    if (done) ++reverted;
  };
  auto changed = [&](const db::SqlResult<void>& done) {
    if (done && db.changes() > 0) ++reverted;
  };
  for (const Effect& e : effects) {
    if (e.kind == "tag") {
      if (e.value)
        ran(
            db.execute("DELETE FROM file_tags WHERE file_id = ?1 AND tag_id = (SELECT id FROM tags "
                       "WHERE name = ?2)",
                       e.file_id, *e.value));
    } else if (e.kind == "note") {
      // The old note returns only while the column still holds what the run wrote, so a later edit
      // by the user stays. IS rather than = lets a null match a null.
      changed(db.execute("UPDATE files SET note = ?2 WHERE id = ?1 AND note IS ?3", e.file_id,
                         e.previous, e.value));
    } else if (e.kind == "title") {
      changed(db.execute("UPDATE files SET title = ?2 WHERE id = ?1 AND title IS ?3", e.file_id,
                         e.previous, e.value));
    } else if (e.kind == "rating") {
      // A rating is taken back by adding a decision with the earlier value, not by deleting one.
      // If the current rating differs from the run's or cannot be read, nothing is added.
      auto current = katalog::current_ratings(db, {e.file_id});
      std::optional<std::string> now_value;
      if (current)
        if (auto it = current->find(e.file_id); it != current->end()) now_value = it->second;
      if (now_value == e.value)
        ran(
            db.execute("INSERT INTO decisions (file_id, kind, value, created_at) VALUES (?1, "
                       "'rating', ?2, ?3)",
                       e.file_id, e.previous, now));
    } else if (e.kind == "finding") {
      // The user's own moments of that kind stay.
      ran(db.execute(
          "DELETE FROM moments WHERE file_id = ?1 AND kind = ?2 AND source <> 'kullanici'",
          e.file_id, e.value));
    } else if (e.kind == "collection") {
      if (e.value)
        ran(db.execute(
            "DELETE FROM collection_items WHERE file_id = ?1 AND collection_id = (SELECT id FROM "
            "collections WHERE name = ?2)",
            e.file_id, *e.value));
    } else if (e.kind == "collection_item") {
      // With value "12" and previous "1700000000" the clip leaves collection 12 only if that
      // collection was created at 1700000000. An unreadable time is bound as null, and then the id
      // alone decides.
      if (const auto id = decimal_integer(e.value))
        ran(
            db.execute("DELETE FROM collection_items WHERE file_id = ?1 AND collection_id = ?2 AND "
                       "EXISTS (SELECT 1 "
                       "FROM collections WHERE id = ?2 AND (?3 IS NULL OR created_at = ?3))",
                       e.file_id, *id, decimal_integer(e.previous)));
    } else if (e.kind == "collection_created") {
      // The collection goes only when nothing is left in it, so one that has since received other
      // clips stays.
      if (const auto id = decimal_integer(e.value))
        changed(
            db.execute("DELETE FROM collections WHERE id = ?1 AND (?2 IS NULL OR created_at = ?2) "
                       "AND NOT EXISTS "
                       "(SELECT 1 FROM collection_items WHERE collection_id = ?1)",
                       *id, decimal_integer(e.previous)));
    }
  }
  // The stamp and the removal of the effects share the savepoint with the reverts. If either
  // fails, all of the reverts are rolled back and the run can be undone again.
  auto mark = db.execute("UPDATE plugin_runs SET undone_at = ?2 WHERE id = ?1", run_id, now);
  if (mark) mark = db.execute("DELETE FROM plugin_effects WHERE run_id = ?1", run_id);
  if (!mark) {
    db::rollback_savepoint(db);
    return std::unexpected(mark.error().message);
  }
  if (auto released = db::release_savepoint(db); !released)
    return std::unexpected(released.error().message);
  // The set names each clip once, however many effects it had. The refresh comes after the
  // release, so an error from it does not bring the reverted changes back.
  std::set<std::int64_t> clips;
  for (const Effect& e : effects) clips.insert(e.file_id);
  const std::vector<std::int64_t> ids(clips.begin(), clips.end());
  if (auto refreshed = db::refresh_search_rows(db, ids); !refreshed)
    return std::unexpected(refreshed.error().message);
  write_log_line(kLogInfo,
                 fill_in("eklenti çalışması geri alındı: {} ({} değişiklik)", run_id, reverted));
  return reverted;
}

}  // namespace corvak::plugin
