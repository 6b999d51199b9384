// Facet counts over a real catalogue: the 67 counts in one statement with
// each key's own group left out, the chip families, shoots and days.
#include "search/facets.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "clip_catalogue.h"
#include "search/capture_days.h"
#include "search/filter_keys.h"
#include "sense/scene_sense.h"

namespace corvak {
namespace {

using search::FacetContext;
using search::FilterChip;

// Turns the chip list into a name-to-count map for lookups. Order is lost, a repeated name keeps
// its last count, and reading an absent name through operator[] yields 0, so a test that must tell
// a missing chip from an empty one has to use contains or walk the list.
std::map<std::string, std::int64_t> by_name(const std::vector<FilterChip>& chips) {
  std::map<std::string, std::int64_t> out;
  for (const auto& c : chips) out[c.name] = c.count;
  return out;
}

class Facets : public testing::ClipCatalogueTest {};

// Callback in the shape sqlite3_trace_v2 expects. The second argument is the context pointer given
// at registration, here the int that is incremented once per statement started.
int count_statements(unsigned, void* counter, void*, void*) {
  ++*static_cast<int*>(counter);
  return 0;
}

TEST_F(Facets, EachChipCountsWithinItsOwnGroupsAlternatives) {
  // With vertical and fps_smooth chosen, a frame-rate chip drops fps_smooth but keeps vertical, so
  // fps_slowmo finds v1 alone. The horizontal chip drops vertical but keeps fps_smooth, so it
  // finds h1 at 60 fps and not h2 at 120. The deleted clip would raise fps_slowmo to 2 if it were
  // counted.
  add("/v1.mov", "width = 100, height = 200, fps = 120");
  add("/v2.mov", "width = 100, height = 200, fps = 50");
  add("/h1.mov", "width = 200, height = 100, fps = 60");
  add("/h2.mov", "width = 200, height = 100, fps = 120");
  add("/gone.mov", "width = 100, height = 200, fps = 120, deleted_at = 1");
  int statements = 0;
  // Tracing starts after the inserts, so the counter sees just the statements run by the counting
  // call.
  sqlite3_trace_v2(db().handle(), SQLITE_TRACE_STMT, &count_statements, &statements);
  auto chips = search::count_clips_per_filter(db(), {{"vertical", "fps_smooth"}, ""});
  // A zero mask removes the callback, so later queries no longer write to the local counter.
  sqlite3_trace_v2(db().handle(), 0, nullptr, nullptr);
  ASSERT_TRUE(chips) << chips.error().message;
  EXPECT_EQ(statements, 1);
  ASSERT_EQ(chips->size(), 67u);
  EXPECT_EQ((*chips)[0].name, "vertical");
  auto counts = by_name(*chips);
  EXPECT_EQ(counts["fps_slowmo"], 1);  // vertical slow motion
  EXPECT_EQ(counts["fps_smooth"], 1);
  EXPECT_EQ(counts["horizontal"], 1);  // horizontal at 40 to 90 fps
  EXPECT_EQ(counts["vertical"], 1);
  EXPECT_EQ(counts["noted"], 0);

  // The second context field is raw SQL appended to the condition, with the files table under the
  // alias f. No key is chosen here, so v1 and v2 both pass width = 100: one is slow motion, two
  // are vertical.
  auto none = search::count_clips_per_filter(db(), {{}, "AND f.width = 100"});
  ASSERT_TRUE(none);
  EXPECT_EQ(by_name(*none)["fps_slowmo"], 1);
  EXPECT_EQ(by_name(*none)["vertical"], 2);

  // A key nobody recognises must empty the counts instead of being ignored; if it were skipped,
  // the chips would show the whole live catalogue.
  auto unknown = search::count_clips_per_filter(db(), {{"nokey"}, ""});
  ASSERT_TRUE(unknown);
  for (const auto& c : *unknown) EXPECT_EQ(c.count, 0) << c.name;
}

TEST_F(Facets, ShootsAreRunsWithoutLongGaps) {
  // The clip at 0 is untimed for this purpose, which leaves 100 on its own. The next clip comes
  // 5900 s later, beyond the 90-minute (5400 s) limit, so a new run starts at 6000. A run of one
  // clip is not listed, hence the single result 6000 to 6050 with two clips.
  for (const char* t : {"0", "100", "6000", "6050"})
    add(std::string("/t") + t + ".mov", std::string("captured_at = ") + t + ", mtime = 0");
  auto shoots = search::list_shoots(db());
  ASSERT_TRUE(shoots);
  EXPECT_EQ(*shoots, (std::vector<search::Shoot>{{6000, 6050, 2}}));
}

TEST_F(Facets, ChipFamilies) {
  sql("INSERT INTO sources (id, path, last_scan_at) VALUES (7, '/footage/day1', 5);"
      "INSERT INTO partiler (id, baslangic, ad, kok) VALUES (2, 900, 'Import A', '/footage'), "
      "(3, 950, 'Empty', '/x');"
      "INSERT INTO cameras (raw_key, display_name) VALUES ('k', 'FX3')");
  const auto a = add("/footage/day1/a.mov",
                     "note = 'n', parti_id = 2, camera_raw = 'k', captured_at = 1000, "
                     "cekim_saat_dilimi = 0");
  const auto b =
      add("/footage/day1/b.mov", "parti_id = 2, captured_at = 2000, cekim_saat_dilimi = 0");
  // The path /footage/day10 begins with the text /footage/day1, so this clip would push kaynak:7
  // from 2 to 3 if the source path were compared as a bare prefix without a folder boundary.
  add("/footage/day10/c.mov", "captured_at = 90000, cekim_saat_dilimi = 0");
  decide(b, "state", "reject");
  (void)a;
  // The keyword narrows the session and day counts alone. Clip a is not rejected, yet it still
  // counts under kapi:noted, kaynak:7 and parti:2.
  auto chips = search::count_filter_facets(db(), {{}, ""}, "reject");
  ASSERT_TRUE(chips) << chips.error().message;
  auto counts = by_name(*chips);
  EXPECT_EQ(counts["kapi:noted"], 1);
  EXPECT_EQ(counts["kaynak:7"], 2);
  EXPECT_EQ(counts["parti:2"], 2);
  // A parti row without clips gets no chip at all. This uses contains because operator[] would
  // also read 0 for a chip that is present but empty.
  EXPECT_FALSE(counts.contains("parti:3"));
  EXPECT_EQ(counts["cam:FX3"], 1);
  // The bounds 1000 and 2000 come from both live clips even though one of them is outside the
  // state set: the keyword changes a session's count, not its extent.
  EXPECT_EQ(counts["session:1000-2000"], 1);  // only the rejected one is in the state set
  EXPECT_EQ(counts["date:1970-01-01"], 1);
  EXPECT_EQ(counts["date:1970-01-02"], 0);
  // Labels and ids do not survive by_name, so they are checked on the chips themselves. The source
  // is labelled with the last part of its path, while the parti chip carries its row's ad,
  // baslangic and id.
  for (const auto& c : *chips) {
    if (c.name == "kaynak:7") EXPECT_EQ(c.label, "day1");
    if (c.name == "parti:2") {
      EXPECT_EQ(c.label, "Import A");
      EXPECT_EQ(c.an, 900);
      EXPECT_EQ(c.id, 2);
    }
  }
  // The optional members an and yuva are left out of the JSON when empty, not written as null.
  // ordered_json keeps the order in which the fields were written, so this comparison also pins
  // the field order.
  EXPECT_EQ(nlohmann::ordered_json((*chips)[0]).dump(),
            R"({"id":0,"name":"kapi:has_scenes","label":"","count":0})");
  FilterChip slotted{5, "", "Picks", 3, std::nullopt, 2};
  EXPECT_EQ(nlohmann::ordered_json(slotted).dump(),
            R"({"id":5,"name":"","label":"Picks","count":3,"yuva":2})");
}

// The session and day chips of every state keyword: runs over the live
// clips timed after 0 (the capture time, else the file time), days of all
// live clips newest first, each counting only the clips of the state set.
TEST_F(Facets, SessionAndDayChipsPerStateKeyword) {
  // A clip at time 0 belongs to no session but still has a day. Being rejected, it makes
  // 1970-01-01 count 2 for reject, while session 50-60 counts just b.
  const auto zero = add("/z.mov", "captured_at = 0, cekim_saat_dilimi = 0");
  add("/a.mov", "captured_at = 50, cekim_saat_dilimi = 0");
  const auto b = add("/b.mov", "captured_at = 60, cekim_saat_dilimi = 0");
  add("/c.mov", "captured_at = 9000, cekim_saat_dilimi = 0");
  // Without a capture time the file time 9050 places this clip inside the run 9000 to 9100. It is
  // the one clip marked maybe, so that session counts 1 for maybe.
  const auto by_file_time =
      add("/d.mov", "captured_at = NULL, mtime = 9050, cekim_saat_dilimi = 0");
  add("/e.mov", "captured_at = 9100, cekim_saat_dilimi = 0");
  add("/gone.mov", "captured_at = 9070, cekim_saat_dilimi = 0, deleted_at = 1");
  add("/f.mov", "captured_at = 90000, cekim_saat_dilimi = 0");
  decide(b, "state", "reject");
  decide(zero, "state", "reject");
  decide(by_file_time, "state", "maybe");
  struct Case {
    const char* keyword;
    std::vector<std::pair<std::string, std::int64_t>> chips;
  };
  // The same four chips are expected for each keyword, including those at 0, because runs and days
  // are built before the state set is applied. From 60 to 9000 is 8940 s, which splits the runs,
  // and the clip at 90000 stands alone, so it has a day chip but no session.
  const std::vector<Case> cases = {
      {"all",
       {{"session:9000-9100", 3},
        {"session:50-60", 2},
        {"date:1970-01-02", 1},
        {"date:1970-01-01", 6}}},
      {"reject",
       {{"session:9000-9100", 0},
        {"session:50-60", 1},
        {"date:1970-01-02", 0},
        {"date:1970-01-01", 2}}},
      {"maybe",
       {{"session:9000-9100", 1},
        {"session:50-60", 0},
        {"date:1970-01-02", 0},
        {"date:1970-01-01", 1}}},
  };
  for (const Case& c : cases) {
    auto chips = search::count_filter_facets(db(), {{}, ""}, c.keyword);
    ASSERT_TRUE(chips) << chips.error().message;
    // A vector of pairs keeps the order and shows chips that count 0, so this checks that sessions
    // precede days and that empty chips are still listed.
    std::vector<std::pair<std::string, std::int64_t>> timed;
    for (const auto& chip : *chips)
      if (chip.name.starts_with("session:") || chip.name.starts_with("date:"))
        timed.emplace_back(chip.name, chip.count);
    EXPECT_EQ(timed, c.chips) << c.keyword;
  }
  auto shoots = search::list_shoots(db());
  ASSERT_TRUE(shoots);
  EXPECT_EQ(*shoots, (std::vector<search::Shoot>{{9000, 9100, 3}, {50, 60, 2}}));
}

// The library-wide chips (gates, sessions, days) against counts written
// out plainly in SQL, over clips of every kind they tell apart: deleted
// ones, scene cuts, blank notes, tags, later decisions replacing earlier
// ones, zones, times taken from the file, a fractional time, times at or
// before 0, and a capture time stored as text.
TEST_F(Facets, LibraryWideChipsMatchAPlainCount) {
  sql("INSERT INTO tags (id, name) VALUES (1, 'a'), (2, 'b')");
  const char* const zones[] = {"NULL", "0", "3600", "-18000", "36000"};
  const char* const states[] = {"", "reject", "maybe", "keep"};
  std::int64_t t = 1'700'000'000;
  for (int i = 0; i < 48; ++i) {
    // Every seventh step is 20000 s and breaks the run; the others reach at most 600 + 97 * 47 =
    // 5159 s, under the 5400 s limit. Deleted clips can open further gaps: without clip 38, clips
    // 37 and 39 are 4286 + 4383 = 8669 s apart.
    t += i % 7 == 0 ? 20'000 : 600 + 97 * i;  // a gap over 90 minutes now and then
    std::string columns = "cekim_saat_dilimi = " + std::string(zones[i % 5]);
    columns += i % 6 == 0 ? ", captured_at = NULL, mtime = " + std::to_string(t)
                          : ", captured_at = " + std::to_string(t);
    if (i % 4 == 1) columns += ", note = 'n'";
    if (i % 4 == 2) columns += ", note = '   '";
    if (i % 11 == 5) columns += ", deleted_at = 5";
    const auto id = add("/c" + std::to_string(i) + ".mov", columns);
    // Clips whose index divides by both 3 and 5 get two tags, so a count over tag rows instead of
    // files would come out too high for the tagged gate.
    if (i % 3 == 0)
      sql("INSERT INTO file_tags (file_id, tag_id) VALUES (" + std::to_string(id) + ", 1)");
    if (i % 5 == 0)
      sql("INSERT INTO file_tags (file_id, tag_id) VALUES (" + std::to_string(id) + ", 2)");
    if (i % 8 == 3)
      sql("INSERT INTO clips (file_id, start_ms, end_ms, is_whole_file) VALUES (" +
          std::to_string(id) + ", 0, 10, 0)");
    // Every clip of the loop also gets a whole-file row, so the mere presence of a row in clips
    // does not mark a file as having scene cuts.
    sql("INSERT INTO clips (file_id, start_ms, end_ms, is_whole_file) VALUES (" +
        std::to_string(id) + ", 0, 10, 1)");
    if (const char* state = states[i % 4]; *state) decide(id, "state", state);
    // Runs after the first decision so that it has the higher id. Clip 22 goes from maybe to
    // reject and clip 31 from keep to reject, while clip 4 has this decision alone.
    if (i % 9 == 4) decide(id, "state", "reject");  // the later decision counts
  }
  add("/zero.mov", "captured_at = 0, mtime = 0");
  add("/before.mov", "captured_at = -5000, cekim_saat_dilimi = 0");
  add("/half.mov", "captured_at = 1700003000.5, cekim_saat_dilimi = 0");
  // SQLite sorts text above every number, so this time passes a plain "greater than 0" test, yet
  // it falls in no BETWEEN range of the reference count.
  add("/text.mov", "captured_at = 'soon', cekim_saat_dilimi = 0");

  // Reference rows, one per live file: its time, its day text and its newest state by decision id.
  // The aliases id and state are the column names handed to state_filter_clause below, and the
  // text stops at WHERE so that clause can follow directly.
  const std::string state_set =
      "SELECT id, t, gun FROM (SELECT f.id AS id, COALESCE(f.captured_at, f.mtime) AS t, "
      "strftime('%Y-%m-%d', " +
      std::string(search::kCaptureDayArguments) + ") AS gun, " +
      "(SELECT d.value FROM decisions d WHERE d.file_id = f.id AND d.kind = 'state' ORDER BY d.id "
      "DESC LIMIT 1) AS state FROM files f WHERE f.deleted_at IS NULL) WHERE ";
  // Runs a one-number query. The keyword is bound only when the SQL has a parameter, since the
  // clause for "all" is a bare 1 = 1 and SQLite refuses to bind an index that does not exist. A
  // failed prepare returns -1, which no real count equals.
  auto count = [&](const std::string& sql_text, std::string_view keyword) -> std::int64_t {
    auto stmt = db().prepare(sql_text);
    EXPECT_TRUE(stmt) << (stmt ? "" : stmt.error().message) << "\n" << sql_text;
    if (!stmt) return -1;
    if (sqlite3_bind_parameter_count(stmt->handle()) > 0) EXPECT_TRUE(stmt->bind(1, keyword));
    auto row = stmt->step();
    EXPECT_TRUE(row && *row);
    return stmt->column_int64(0);
  };
  for (const std::string keyword : {"all", "reject", "maybe", "sirada", "klasorlenen"}) {
    std::map<std::string, std::int64_t> expected;
    // The gate expectations come from each key's own filter condition and ignore the keyword, so
    // they are the same in all five rounds.
    for (const std::string gate : {"has_scenes", "noted", "tagged"})
      expected["kapi:" + gate] =
          static_cast<std::int64_t>(matching(search::filter_clause_sql(gate)).size());
    const std::string in_set =
        state_set + "(" + search::state_filter_clause(keyword, "id", "state", "?1") + ")";
    auto shoots = search::list_shoots(db());
    ASSERT_TRUE(shoots);
    // Session bounds are taken from list_shoots and the members counted afresh in SQL. This checks
    // the counts independently, but for the bounds it shows just that both functions agree.
    for (const auto& s : *shoots)
      expected["session:" + std::to_string(s.start) + "-" + std::to_string(s.end)] =
          count("SELECT COUNT(*) FROM (" + in_set + ") WHERE t BETWEEN " + std::to_string(s.start) +
                    " AND " + std::to_string(s.end),
                keyword);
    auto days = search::count_clips_per_day(db());
    ASSERT_TRUE(days);
    for (const auto& d : *days)
      expected["date:" + d.name] =
          count("SELECT COUNT(*) FROM (" + in_set + ") WHERE gun = '" + d.name + "'", keyword);

    auto chips = search::count_filter_facets(db(), {{}, ""}, keyword);
    ASSERT_TRUE(chips) << chips.error().message;
    std::map<std::string, std::int64_t> got;
    std::vector<std::string> order, expected_order;
    for (const auto& chip : *chips) {
      if (!chip.name.starts_with("kapi:") && !chip.name.starts_with("session:") &&
          !chip.name.starts_with("date:"))
        continue;
      got[chip.name] = chip.count;
      order.push_back(chip.name);
    }
    // Comparing whole maps also catches a chip that is missing or surplus, which separate lookups
    // by name would read as 0.
    EXPECT_EQ(got, expected) << keyword;
    // Newest session and newest day first.
    for (const auto& s : *shoots)
      expected_order.push_back("session:" + std::to_string(s.start) + "-" + std::to_string(s.end));
    for (const auto& d : *days) expected_order.push_back("date:" + d.name);
    // The three gate chips lead the list; they are dropped so that the rest can be compared as
    // sessions followed by days.
    order.erase(order.begin(), order.begin() + 3);
    EXPECT_EQ(order, expected_order) << keyword;
  }
}

// Each day chip names the day its own filter keeps, in every zone form and
// for years before 0.
TEST_F(Facets, DayChipsNameTheDaysTheirFilterKeeps) {
  // Numbers the file names and ends as the number of clips added, nine. The times include both
  // sides of the start of year 0 and the last second of 9999. With a zone of 36000, 1700003600
  // moves from 23:13:20 UTC on 14 November 2023 to 09:13:20 on the 15th.
  int counted_clips = 0;
  for (const char* columns : {"captured_at = 1700000000, cekim_saat_dilimi = 0",
                              "captured_at = 1700000000, cekim_saat_dilimi = -86400",
                              "captured_at = 1700003600, cekim_saat_dilimi = 36000",
                              "captured_at = NULL, mtime = 1600000000, cekim_saat_dilimi = NULL",
                              "captured_at = -62167219201, cekim_saat_dilimi = 0",
                              "captured_at = -62167219200, cekim_saat_dilimi = 0",
                              "captured_at = -100000000000, cekim_saat_dilimi = 0",
                              "captured_at = 253402300799, cekim_saat_dilimi = 0",
                              "captured_at = 253402300800, cekim_saat_dilimi = 0"})
    add("/c" + std::to_string(counted_clips++) + ".mov", columns);
  auto chips = search::count_filter_facets(db(), {{}, ""}, "all");
  ASSERT_TRUE(chips) << chips.error().message;
  std::int64_t counted = 0;
  std::vector<std::string> days;
  for (const auto& chip : *chips) {
    if (!chip.name.starts_with("date:")) continue;
    const std::string day = chip.name.substr(5);
    days.push_back(day);
    counted += chip.count;
    // Feeds the chip's own day text back through the filter, so the chip's naming and the filter's
    // parsing must agree for every day listed, negative years included.
    EXPECT_EQ(static_cast<std::int64_t>(matching(search::capture_day_condition(day)).size()),
              chip.count)
        << day;
  }
  EXPECT_EQ(counted, 8);  // the clip after year 9999 has no day
  ASSERT_FALSE(days.empty());
  EXPECT_EQ(days.front(), "9999-12-31");
  // One second before year 0 falls on the last day of year -1, which strftime pads to four
  // characters including the sign.
  EXPECT_TRUE(std::ranges::find(days, "-001-12-31") != days.end());
}

TEST_F(Facets, CamerasDaysAndPlaces) {
  // Two display names differ only in case. They merge into one entry that keeps id 1 and adds up
  // both clips. Cameras are listed by falling count, and the one without clips stays in the list
  // with 0.
  sql("INSERT INTO cameras (id, raw_key, display_name) VALUES (1, 'a', 'zeta'), (2, 'b', 'Alpha'), "
      "(3, 'c', 'ZETA'), (4, 'd', 'unused')");
  add("/1.mov", "camera_raw = 'a', captured_at = 86400, cekim_saat_dilimi = 0");
  add("/2.mov", "camera_raw = 'c', captured_at = 86401, cekim_saat_dilimi = 0");
  add("/3.mov", "camera_raw = 'b', captured_at = 10, cekim_saat_dilimi = 0");
  auto cameras = search::count_clips_per_camera(db());
  ASSERT_TRUE(cameras);
  ASSERT_EQ(cameras->size(), 3u);
  EXPECT_EQ((*cameras)[0].id, 1);
  EXPECT_EQ((*cameras)[0].count, 2);
  EXPECT_EQ((*cameras)[1].name, "Alpha");
  EXPECT_EQ((*cameras)[2].name, "unused");
  EXPECT_EQ((*cameras)[2].count, 0);
  auto days = search::count_clips_per_day(db());
  ASSERT_TRUE(days);
  EXPECT_EQ(by_name(*days),
            (std::map<std::string, std::int64_t>{{"1970-01-02", 2}, {"1970-01-01", 1}}));
  // by_name sorts by text and so hides the real order; the newest day coming first needs its own
  // check.
  EXPECT_EQ(days->front().name, "1970-01-02");
  auto places = search::count_clips_per_place(db(), {{}, ""}, "en");
  ASSERT_TRUE(places);
  EXPECT_TRUE(places->empty());
}

TEST_F(Facets, SubjectChipsNeedThreeTaggedClips) {
  struct Subjects final : sense::SceneSense {
    std::string tagger_version() const override { return "v1"; }
    const std::vector<sense::SenseSubject>& subjects() const override {
      static const std::vector<sense::SenseSubject> list = {
          {"kedi", {{"kedi", "cat", "Katze", "chat", "gato", "gato", "猫", "고양이"}}},
          {"deniz", {}}};
      return list;
    }
  } subjects;
  // Installs a global pointer to a local object, so it must be cleared before this test returns.
  sense::set_scene_sense(&subjects);
  for (int i = 0; i < 3; ++i) {
    const auto id = add("/k" + std::to_string(i) + ".mov");
    // The surum written here equals tagger_version() of the installed tagger, marking the clip as
    // tagged by it.
    sql("INSERT INTO sense_etiketlenen (file_id, surum) VALUES (" + std::to_string(id) +
        ", 'v1');"
        "INSERT INTO sense_etiket (file_id, anahtar) VALUES (" +
        std::to_string(id) + ", 'sense_konu_kedi')");
    // The second subject stops at two clips, one short of the three needed, so it must not appear
    // among the chips.
    if (i < 2)
      sql("INSERT INTO sense_etiket (file_id, anahtar) VALUES (" + std::to_string(id) +
          ", 'sense_konu_deniz')");
  }
  auto chips = search::count_clips_per_sense_chip(db(), {{}, ""}, "en", true, true);
  // Cleared ahead of the first ASSERT, because a failing ASSERT returns at once and would leave
  // the global pointing at a dead object.
  sense::set_scene_sense(nullptr);
  ASSERT_TRUE(chips) << chips.error().message;
  std::vector<std::string> names;
  for (const auto& c : *chips) names.push_back(c.name);
  // The fixed chips are listed although no clip carries their tags; the subject limit does not
  // apply to them. Subjects sit just before sense_yarim, which puts the cat chip at index 6.
  EXPECT_EQ(names,
            (std::vector<std::string>{"sense_yakin", "sense_genis", "sense_selfie", "sense_drone",
                                      "sense_ic", "sense_dis", "sense_konu_kedi", "sense_yarim"}));
  EXPECT_EQ((*chips)[6].label, "cat");
  EXPECT_EQ((*chips)[6].count, 3);
}

}  // namespace
}  // namespace corvak
