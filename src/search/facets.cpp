/*
 * Counts the clips behind the filter chips by assembling SQL conditions over the live rows of
 * `files`. A context holds a base clause and the active keys; most chips are counted inside it,
 * with the active keys of their own group left out so that alternatives keep their numbers. Gates,
 * sessions and days are instead counted over the whole library, which lets a caller compute them
 * once and hand them to the facet count again and again. Database errors are passed up as
 * unexpected values, and no partial list of chips is returned.
 */
#include "search/facets.h"

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <span>

#include <sqlite3.h>

#include "db/file_rows.h"
#include "platform/path_queries.h"
#include "runtime/try.h"
#include "scan/place_names.h"
#include "search/facets_per_row.h"
#include "search/filter_keys.h"
#include "search/suzgec.h"
#include "sense/scene_sense.h"

namespace corvak::search {
namespace {

using namespace std::string_view_literals;
using db::SqlResult;

// Steps to the end of the result and hands over the statement itself, so the callback must take
// what it needs before the next step. An error ends the loop, but rows already handled have left
// their effect in whatever the callback fills.
template <class F>
SqlResult<void> each_row(db::Statement& stmt, F&& on_row) {
  for (;;) {
    auto more = stmt.step();
    if (!more) return std::unexpected(more.error());
    if (!*more) return {};
    on_row(stmt);
  }
}

// Not kept prepared: there is one of these per source, batch and camera, so
// a large library would push the search's few fixed statements out of the
// connection's kept ones at every counting.
SqlResult<std::int64_t> count_where(db::Connection& db, const std::string& conditions) {
  // The conditions are glued on behind a complete WHERE term, so they must bring their own leading
  // AND; an empty string counts every live clip.
  return db.query_int64("SELECT COUNT(*) FROM files f WHERE f.deleted_at IS NULL " + conditions);
}

// A key counted with its condition inside its own context.
SqlResult<std::int64_t> count_key(db::Connection& db, const FacetContext& context,
                                  std::string_view key) {
  return count_where(db, filter_clause_sql(key) + " " + facet_context_sql(context, key));
}

// Trailing slashes are dropped first, so "/media/card/" gives "card". For "/" nothing would be
// left after the slash, and the whole path is returned instead.
std::string last_component(const std::string& path) {
  std::string_view p = path;
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  const auto slash = p.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? p : p.substr(slash + 1);
  return name.empty() ? path : std::string(name);
}

// What the session and day chips need, read in one pass over the live
// clips: every capture day, the capture runs, and the times and days of the
// clips in the state set.
struct TimeFacts {
  std::vector<std::string> days;  // newest first
  std::vector<Shoot> shoots;
  std::vector<std::int64_t> state_times;  // sorted
  std::map<std::string, std::int64_t> state_per_day;
};

// Runs of sorted times without a gap over 90 minutes, of at least 2 clips,
// newest first.
std::vector<Shoot> shoots_from_sorted_times(std::span<const std::int64_t> times) {
  std::vector<Shoot> runs;
  for (const std::int64_t t : times) {
    // Each time is compared with the end of the newest run alone, which is why the input must be
    // sorted. A gap of exactly 5400 seconds still joins: 1000 and 6400 form one run, while 11801
    // opens another and, if it stays alone, is removed below.
    if (runs.empty() || t - runs.back().end > 5400) {
      runs.push_back({t, t, 1});
    } else {
      runs.back().end = t;
      ++runs.back().count;
    }
  }
  std::erase_if(runs, [](const Shoot& s) { return s.count < 2; });
  std::ranges::reverse(runs);
  return runs;
}

// date() is much cheaper than strftime('%Y-%m-%d') and writes the same day,
// except that a year before 0 gets four digits ("-0001") where strftime,
// which the day filter compares with, writes three ("-001").
void strftime_year(std::string& day) {
  if (day.size() > 2 && day[0] == '-' && day[1] == '0') day.erase(1, 1);
}

SqlResult<TimeFacts> read_time_facts(db::Connection& db, std::string_view keyword) {
  const std::string clause = state_filter_clause(keyword, "id", "state", "?1");
  // The state of a clip is only looked up when the keyword asks for it.
  const bool every_state = clause == "1 = 1";
  const std::string in_set = every_state ? "1" : "CASE WHEN " + clause + " THEN 1 ELSE 0 END";
  const std::string state =
      every_state ? "" : std::string(search::kStateExpression) + " AS state, ";
  // The plus keeps the planner off the deleted_at index, which nearly every
  // clip is in: reading the table straight through is much cheaper.
  auto stmt = db.prepare("SELECT t, gun, t > 0, " + in_set + " FROM (SELECT f.id AS id, " + state +
                         "COALESCE(f.captured_at, f.mtime) AS t, date(" +
                         std::string(kCaptureDayArguments) +
                         ") AS gun FROM files f WHERE +f.deleted_at IS NULL) ORDER BY t");
  if (!stmt) return std::unexpected(stmt.error());
  // SQLite refuses to bind a parameter that the statement does not contain, so the keyword is
  // bound just when the clause mentions it.
  if (clause.find("?1") != std::string::npos) CORVAK_TRY(stmt->bind(1, keyword));
  TimeFacts facts;
  std::vector<std::int64_t> shoot_times;
  // Day → clips of the state set. Clips close in time share their day, so
  // the day of the row before is tried first.
  std::map<std::string, std::int64_t, std::greater<>> days;
  // Inserting into a std::map leaves its iterators valid, so this one can be kept from row to row.
  // The end iterator stands for "no day yet".
  auto last_day = days.end();
  auto read = each_row(*stmt, [&](db::Statement& r) {
    const std::int64_t t = r.column_int64(0);
    if (r.column_int64(2) != 0) shoot_times.push_back(t);
    const bool counted = r.column_int64(3) != 0;
    if (counted) facts.state_times.push_back(t);
    sqlite3_stmt* raw = r.handle();
    // date() gives NULL for a time it cannot turn into a day. By this point the time has already
    // been recorded, so such a clip still counts towards sessions and gets no day chip.
    if (sqlite3_column_type(raw, 1) == SQLITE_NULL) return;
    // The view points into SQLite's own buffer, which lasts until the next step. A string is built
    // just for a changed day or an adjusted year, not for every row.
    std::string_view day(reinterpret_cast<const char*>(sqlite3_column_text(raw, 1)),
                         static_cast<std::size_t>(sqlite3_column_bytes(raw, 1)));
    std::string adjusted;
    if (day.size() > 2 && day[0] == '-' && day[1] == '0') {
      adjusted = day;
      strftime_year(adjusted);
      day = adjusted;
    }
    if (last_day == days.end() || last_day->first != day)
      last_day = days.try_emplace(std::string(day), 0).first;
    if (counted) ++last_day->second;
  });
  if (!read) return std::unexpected(read.error());
  for (const auto& [day, n] : days) {
    // Days without a clip in the state set are listed too, but left out of state_per_day, where a
    // missing day is read as 0. The map's descending order puts the newest day first.
    facts.days.push_back(day);
    if (n > 0) facts.state_per_day.emplace(day, n);
  }
  facts.shoots = shoots_from_sorted_times(shoot_times);
  std::ranges::sort(facts.state_times);
  return facts;
}

// One SUM per key over the context: what the counts per row stand for,
// and how a clip with values they do not read is counted.
SqlResult<std::vector<std::int64_t>> count_keys_by_sums(db::Connection& db,
                                                        const FacetContext& context,
                                                        std::span<const std::string_view> keys) {
  std::string sums;
  for (const auto key : keys) {
    std::string c = facet_context_sql(context, key);
    // The base clause is the same for all keys and moves to the WHERE below. What remains of each
    // context differs by key, because each key leaves out its own group, and so it goes inside
    // that key's CASE.
    if (c.starts_with(context.base_clause)) c.erase(0, context.base_clause.size());
    if (!sums.empty()) sums += ",\n       ";
    // The leading 1 lets clauses that start with AND, or are empty, stand inside the parentheses.
    // SUM over no rows is NULL, and COALESCE turns that into 0.
    sums += "COALESCE(SUM(CASE WHEN (1 " + filter_clause_sql(key) + ") AND (1 " + c +
            ") THEN 1 ELSE 0 END), 0)";
  }
  auto stmt = db.prepare("SELECT " + sums + " FROM files f WHERE f.deleted_at IS NULL " +
                         context.base_clause);
  if (!stmt) return std::unexpected(stmt.error());
  auto more = stmt->step();
  if (!more) return std::unexpected(more.error());
  std::vector<std::int64_t> counts;
  for (std::size_t i = 0; i < keys.size(); ++i)
    counts.push_back(*more ? stmt->column_int64(static_cast<int>(i)) : 0);
  return counts;
}

}  // namespace

// The two optional fields are left out when unset rather than written as null.
void to_json(nlohmann::ordered_json& j, const FilterChip& chip) {
  j = nlohmann::ordered_json::object();
  j["id"] = chip.id;
  j["name"] = chip.name;
  j["label"] = chip.label;
  j["count"] = chip.count;
  if (chip.an) j["an"] = *chip.an;
  if (chip.yuva) j["yuva"] = *chip.yuva;
}

// With two active keys of one group, counting a third key of that group drops both, so its number
// tells what choosing it instead would give. A key without a group keeps all active keys; if it is
// itself active its clause simply appears twice, which changes no count.
std::string facet_context_sql(const FacetContext& context, std::string_view key) {
  const auto group = filter_group(key);
  std::string out = context.base_clause;
  for (const auto& active : context.active_keys) {
    if (group && filter_group(active) == group) continue;
    out += ' ';
    out += filter_clause_or_nothing(active);
  }
  return out;
}

SqlResult<std::vector<FilterChip>> count_clips_per_filter(db::Connection& db,
                                                          const FacetContext& context) {
  const auto keys = counted_filter_keys();
  auto per_row = count_keys_per_row(db, context, keys);
  if (!per_row) return std::unexpected(per_row.error());
  std::vector<std::int64_t> counts;
  // There are two layers here: the outer one carries a database error, and the inner one is empty
  // when the counts per row do not apply. That second case is no failure and goes on to the sums.
  // Either way the counts must line up with `keys`, since the chips are paired by index.
  if (*per_row) {
    counts = std::move(**per_row);
  } else {
    auto summed = count_keys_by_sums(db, context, keys);
    if (!summed) return std::unexpected(summed.error());
    counts = std::move(*summed);
  }
  std::vector<FilterChip> chips;
  for (std::size_t i = 0; i < keys.size(); ++i)
    chips.push_back({0, std::string(keys[i]), "", counts[i], std::nullopt, std::nullopt});
  return chips;
}

SqlResult<LibraryChips> count_library_chips(db::Connection& db, std::string_view state_keyword) {
  LibraryChips library;
  std::vector<FilterChip>& chips = library.gates;
  {
    // The gate counts are over the whole library. Scene cuts and tags are
    // counted from their own tables' file ids (a rowid look-up each) rather
    // than with a correlated look-up for every clip; the plus keeps the
    // planner off the deleted_at index, which nearly every clip is in.
    auto stmt = db.prepare(
        "SELECT (SELECT COUNT(*) FROM files f WHERE f.id IN (SELECT file_id FROM clips WHERE "
        "is_whole_file = 0) AND +f.deleted_at IS NULL), (SELECT COUNT(*) FROM files f WHERE "
        "+f.deleted_at IS NULL " +
        filter_clause_sql("noted") +
        "), (SELECT COUNT(*) FROM files f WHERE f.id IN (SELECT file_id FROM file_tags) AND "
        "+f.deleted_at IS NULL)");
    if (!stmt) return std::unexpected(stmt.error());
    auto more = stmt->step();
    if (!more) return std::unexpected(more.error());
    // The order must match the three subqueries above, whose columns are read by index. Their IN
    // tests count a clip once however many cuts or tags it has.
    constexpr std::array kGates = {"has_scenes"sv, "noted"sv, "tagged"sv};
    for (std::size_t i = 0; i < kGates.size(); ++i)
      chips.push_back({0, "kapi:" + std::string(kGates[i]), "",
                       *more ? stmt->column_int64(static_cast<int>(i)) : 0, std::nullopt,
                       std::nullopt});
  }
  std::vector<FilterChip>& timed = library.timed;
  auto facts = read_time_facts(db, state_keyword);
  if (!facts) return std::unexpected(facts.error());
  for (const auto& shoot : facts->shoots) {
    // Both ends are inclusive. For a run from 1000 to 6400 and state times 1000, 6400 and 9000,
    // the bounds are positions 0 and 2, giving 2. The run itself is built from all live clips with
    // a time above 0, so its count here may be 0.
    const auto from = std::ranges::lower_bound(facts->state_times, shoot.start);
    const auto to = std::ranges::upper_bound(facts->state_times, shoot.end);
    timed.push_back({0, "session:" + std::to_string(shoot.start) + "-" + std::to_string(shoot.end),
                     "", to > from ? static_cast<std::int64_t>(to - from) : 0, std::nullopt,
                     std::nullopt});
  }
  for (const auto& day : facts->days) {
    const auto it = facts->state_per_day.find(day);
    timed.push_back({0, "date:" + day, "", it == facts->state_per_day.end() ? 0 : it->second,
                     std::nullopt, std::nullopt});
  }
  return library;
}

SqlResult<std::vector<FilterChip>> count_filter_facets(db::Connection& db,
                                                       const FacetContext& context,
                                                       std::string_view state_keyword,
                                                       const LibraryChips* counted) {
  LibraryChips here;
  // Given library counts are used as they are, and `state_keyword` then has no effect. Otherwise
  // they are made here, and `here` is declared outside the block because `counted` points to it
  // until the end.
  if (counted == nullptr) {
    auto library = count_library_chips(db, state_keyword);
    if (!library) return std::unexpected(library.error());
    here = std::move(*library);
    counted = &here;
  }
  std::vector<FilterChip> chips = counted->gates;
  auto sources = db::load_source_rows(db);
  if (!sources) return std::unexpected(sources.error());
  for (const auto& source : *sources) {
    const std::string key = "kaynak:" + std::to_string(source.id);
    auto n = count_key(db, context, key);
    if (!n) return std::unexpected(n.error());
    chips.push_back({source.id, key, last_component(source.path), *n, std::nullopt, std::nullopt});
  }
  {
    auto batches = db.prepare(
        "SELECT p.id, p.baslangic, p.ad FROM partiler p WHERE EXISTS (SELECT 1 FROM files f "
        "WHERE f.parti_id = p.id AND f.deleted_at IS NULL) ORDER BY p.baslangic DESC, p.id DESC");
    if (!batches) return std::unexpected(batches.error());
    std::vector<FilterChip> found;
    // The batches are collected first and counted after the reading is done. The 0 is a
    // placeholder that the loop below overwrites.
    auto read = each_row(*batches, [&](db::Statement& r) {
      found.push_back({r.column_int64(0), "parti:" + std::to_string(r.column_int64(0)),
                       r.column_text(2), 0, r.column_int64(1), std::nullopt});
    });
    if (!read) return std::unexpected(read.error());
    for (auto& chip : found) {
      auto n = count_key(db, context, chip.name);
      if (!n) return std::unexpected(n.error());
      chip.count = *n;
      chips.push_back(std::move(chip));
    }
  }
  auto cameras = count_clips_per_camera(db);
  if (!cameras) return std::unexpected(cameras.error());
  // Just the name is taken from each camera: its own count covers the whole library, while the
  // chip needs the count within the context.
  for (const auto& camera : *cameras) {
    const std::string key = "cam:" + camera.name;
    auto n = count_key(db, context, key);
    if (!n) return std::unexpected(n.error());
    chips.push_back({0, key, "", *n, std::nullopt, std::nullopt});
  }
  chips.insert(chips.end(), counted->timed.begin(), counted->timed.end());
  return chips;
}

SqlResult<std::vector<FilterChip>> count_clips_per_sense_chip(db::Connection& db,
                                                              const FacetContext& context,
                                                              std::string_view language,
                                                              bool with_sense_chips,
                                                              bool with_unfinished_take) {
  std::vector<FilterChip> chips;
  if (with_sense_chips) {
    for (const auto key : {"sense_yakin"sv, "sense_genis"sv, "sense_selfie"sv, "sense_drone"sv,
                           "sense_ic"sv, "sense_dis"sv}) {
      auto n = count_key(db, context, key);
      if (!n) return std::unexpected(n.error());
      chips.push_back({0, std::string(key), "", *n, std::nullopt, std::nullopt});
    }
    const std::string version = sense::sense_tagger_version();
    // The backslashes make LIKE take the underscores literally instead of as wildcards. The join
    // on the version leaves out tags of clips not recorded under the current tagger version.
    const std::string tagged =
        "FROM sense_etiket se JOIN files f ON f.id = se.file_id JOIN sense_etiketlenen sl ON "
        "sl.file_id = se.file_id AND sl.surum = ?1 WHERE f.deleted_at IS NULL AND se.anahtar "
        "LIKE 'sense\\_konu\\_%' ESCAPE '\\' ";
    // Whether a subject gets a chip is decided over the whole library, from 3 live clips up,
    // without the context. Narrowing the filters can therefore bring its count to 0 but does not
    // remove the chip.
    auto carried =
        db.prepare("SELECT se.anahtar " + tagged + "GROUP BY se.anahtar HAVING COUNT(*) >= 3");
    if (!carried) return std::unexpected(carried.error());
    CORVAK_TRY(carried->bind(1, version));
    std::vector<std::string> keys;
    if (auto read = each_row(*carried, [&](db::Statement& r) { keys.push_back(r.column_text(0)); });
        !read)
      return std::unexpected(read.error());
    if (!keys.empty()) {
      // Unlike facet_context_sql, this applies every active key, with no group left out, so one
      // grouped query can serve all subjects.
      std::string full = context.base_clause;
      for (const auto& active : context.active_keys) full += " " + filter_clause_or_nothing(active);
      auto counted =
          db.prepare("SELECT se.anahtar, COUNT(*) " + tagged + full + " GROUP BY se.anahtar");
      if (!counted) return std::unexpected(counted.error());
      CORVAK_TRY(counted->bind(1, version));
      std::map<std::string, std::int64_t> in_context;
      if (auto read =
              each_row(*counted,
                       [&](db::Statement& r) { in_context[r.column_text(0)] = r.column_int64(1); });
          !read)
        return std::unexpected(read.error());
      std::ranges::sort(keys);
      for (const auto& key : keys) {
        const std::string_view subject = std::string_view(key).substr("sense_konu_"sv.size());
        const auto& list = sense::sense_subjects();
        const auto it = std::ranges::find_if(
            list, [&](const sense::SenseSubject& s) { return s.key == subject; });
        // A stored key whose subject is not in the current list has no label to show and gets no
        // chip.
        if (it == list.end()) continue;
        const auto n = in_context.find(key);
        chips.push_back({0, key, std::string(localized_label(it->label, language)),
                         n == in_context.end() ? 0 : n->second, std::nullopt, std::nullopt});
      }
    }
  }
  if (with_unfinished_take) {
    auto n = count_key(db, context, "sense_yarim");
    if (!n) return std::unexpected(n.error());
    chips.push_back({0, "sense_yarim", "", *n, std::nullopt, std::nullopt});
  }
  return chips;
}

SqlResult<std::vector<FilterChip>> count_clips_per_place(db::Connection& db,
                                                         const FacetContext& context,
                                                         std::string_view language) {
  std::map<std::string, std::int64_t> places;
  // The plus keeps the planner off the deleted_at index, which nearly every
  // clip is in: the partial index on yer reads only the placed clips.
  {
    // Every place of a live clip is entered with 0 first, so a place that the context empties
    // keeps its chip.
    auto stmt =
        db.prepare("SELECT DISTINCT yer FROM files WHERE +deleted_at IS NULL AND yer IS NOT NULL");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto read = each_row(*stmt, [&](db::Statement& r) { places[r.column_text(0)] = 0; }); !read)
      return std::unexpected(read.error());
  }
  std::vector<FilterChip> chips;
  if (places.empty()) return chips;
  {
    // The key without a value serves to name the group whose active filters are left out, so a
    // single query counts all places. Rows without a place form a NULL group, which the callback
    // skips.
    auto stmt = db.prepare_kept("SELECT f.yer, COUNT(*) FROM files f WHERE f.deleted_at IS NULL " +
                                facet_context_sql(context, "yer:") + " GROUP BY f.yer");
    if (!stmt) return std::unexpected(stmt.error());
    auto read = each_row(*stmt, [&](db::Statement& r) {
      if (auto place = r.column_optional_text(0); place && places.contains(*place))
        places[*place] = r.column_int64(1);
    });
    if (!read) return std::unexpected(read.error());
  }
  std::map<std::string, std::int64_t> countries;
  // The part before the slash is the country, and a value without a slash is taken whole. "TR/a"
  // with 3 clips and "TR" with 2 make 5 for "TR"; the bare "TR" is then skipped among the places
  // so that it is not shown twice.
  for (const auto& [place, n] : places) countries[place.substr(0, place.find('/'))] += n;
  const scan::Gazetteer& gazetteer = scan::embedded_gazetteer();
  for (const auto& [place, n] : places) {
    if (place.find('/') == std::string::npos) continue;
    if (auto facet = gazetteer.place_facet_entry(language, place, n))
      chips.push_back({0, facet->key, facet->label, n, std::nullopt, std::nullopt});
  }
  for (const auto& [code, n] : countries) {
    if (auto facet = gazetteer.place_facet_entry(language, code, n))
      chips.push_back({0, facet->key, facet->label, n, std::nullopt, std::nullopt});
  }
  return chips;
}

SqlResult<std::vector<FilterChip>> count_clips_per_camera(db::Connection& db) {
  // The deleted_at test belongs in the ON part: in a WHERE it would drop cameras without live
  // clips, which are meant to appear with 0. COUNT(f.id) ignores their NULL row. Names that differ
  // just in ASCII case are merged under the lowest camera id.
  auto stmt = db.prepare(
      "SELECT MIN(c.id), c.display_name, COUNT(f.id) FROM cameras c LEFT JOIN files f ON "
      "c.raw_key = f.camera_raw AND f.deleted_at IS NULL GROUP BY c.display_name COLLATE NOCASE "
      "ORDER BY COUNT(f.id) DESC, c.display_name COLLATE NOCASE");
  if (!stmt) return std::unexpected(stmt.error());
  std::vector<FilterChip> chips;
  auto read = each_row(*stmt, [&](db::Statement& r) {
    const std::string name = r.column_text(1);
    chips.push_back({r.column_int64(0), name, name, r.column_int64(2), std::nullopt, std::nullopt});
  });
  if (!read) return std::unexpected(read.error());
  return chips;
}

SqlResult<std::vector<Shoot>> list_shoots(db::Connection& db) {
  // Uses the same time expression and the same lower limit as read_time_facts, so both give the
  // same runs for the same library. The ORDER BY is required by shoots_from_sorted_times.
  auto stmt = db.prepare(
      "SELECT COALESCE(captured_at, mtime) AS t FROM files WHERE deleted_at IS NULL AND t > 0 "
      "ORDER BY t");
  if (!stmt) return std::unexpected(stmt.error());
  std::vector<std::int64_t> times;
  auto read = each_row(*stmt, [&](db::Statement& r) { times.push_back(r.column_int64(0)); });
  if (!read) return std::unexpected(read.error());
  return shoots_from_sorted_times(times);
}

}  // namespace corvak::search
