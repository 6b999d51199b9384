// Filter keys against a real catalogue: each key's condition keeps exactly
// the clips that have its property, every condition is valid SQL, and
// outside text never leaves its literal.
#include "search/filter_keys.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "clip_catalogue.h"
#include "sense/scene_sense.h"

namespace corvak {
namespace {

using search::filter_clause_or_nothing;
using search::filter_clause_sql;
using Ids = std::vector<std::int64_t>;

class FilterKeys : public testing::ClipCatalogueTest {};

TEST_F(FilterKeys, EveryRecognisedKeyIsOneValidCondition) {
  add("/a.mov", "width = 1920, height = 1080");
  std::vector<std::string> keys(search::counted_filter_keys().begin(),
                                search::counted_filter_keys().end());
  // The facet counts use the same 67 keys, with vertical first there too, so adding or moving a
  // key means updating both test files.
  ASSERT_EQ(keys.size(), 67u);
  EXPECT_EQ(keys.front(), "vertical");
  EXPECT_EQ(keys[25], "extra_copy");
  EXPECT_EQ(keys.back(), "yakin_plan");
  // These keys are recognised but are not in the counted list, so they are added by hand to be
  // checked as well.
  for (const char* extra :
       {"inbox", "temizlik", "link_isaretli", "session:1-2", "date:2024-01-01", "cam:Sony",
        "yer:TR", "yer:TR/Ankara", "kaynak:1", "parti:1", "sense_yarim", "sense_drone"})
    keys.push_back(extra);
  for (const auto& key : keys) {
    const std::string clause = filter_clause_sql(key);
    // Clauses are appended to a WHERE that already has a condition, so each one has to bring its
    // own leading AND.
    EXPECT_TRUE(clause.starts_with("AND ")) << key << ": " << clause;
    // Runs the clause against the catalogue; which ids come back does not matter here.
    matching(clause);
  }
}

TEST_F(FilterKeys, KeysKeepTheClipsWithTheirProperty) {
  // The first four clips differ in size, rate and extension at once, so each serves several keys.
  // The upper-case .MXF must still count as mxf, and the .avi clip without a height must stay out
  // of lowres.
  const auto fhd = add("/fhd.mp4", "width = 1920, height = 1080, fps = 25");
  const auto uhd = add("/uhd.mov", "width = 3840, height = 2160, fps = 29.97");
  const auto portrait = add("/p.mov", "width = 2160, height = 3840, fps = 50");
  const auto hd = add("/hd.MXF", "width = 1280, height = 720, fps = 120");
  const auto no_height = add("/x.avi", "width = 1280");
  // 05:30, 06:00 and 20:59 in each clip's own zone (UTC+3).
  const auto dawn =
      add("/t1.mp4", "captured_at = 1714435200 - 10800 + 19800, cekim_saat_dilimi = 10800");
  // 1714435200 is midnight UTC; subtracting 10800 gives midnight in the clip's own zone, and 21600
  // s later is exactly 06:00. That instant already belongs to morning and no longer to night_shot.
  const auto six =
      add("/t2.mp4", "captured_at = 1714435200 - 10800 + 21600, cekim_saat_dilimi = 10800");
  const auto late =
      add("/t3.mp4", "captured_at = 1714435200 - 10800 + 75540, cekim_saat_dilimi = 10800");
  const auto tr = add("/y1.mp4", "yer = 'TR/Ankara'");
  const auto de = add("/y2.mp4", "yer = 'DE/Berlin'");
  // The session bounds use shot_at.
  const auto early = add("/s.mp4", "captured_at = 150, cekim_saat_dilimi = 43200");
  struct Case {
    std::string key;
    Ids expected;
  };
  // The clip at 150 with a zone of 43200 reads 12:02:30 on its own clock, which keeps it out of
  // the night, morning and evening cases. session:100-200 still finds it, because session bounds
  // compare the stored time without adding the zone.
  const std::vector<Case> cases = {
      {"fhd", {fhd}},          {"uhd", {uhd, portrait}},     {"res_hd", {hd}},
      {"lowres", {}},          {"vertical", {portrait}},     {"fps_cine", {fhd}},
      {"fps_standard", {uhd}}, {"fps_smooth", {portrait}},   {"fps_slowmo", {hd}},
      {"mxf", {hd}},           {"bicim_diger", {no_height}}, {"night_shot", {dawn}},
      {"morning", {six}},      {"evening", {late}},          {"yer:TR", {tr}},
      {"yer:DE/Berlin", {de}}, {"session:100-200", {early}},
  };
  for (const auto& c : cases) EXPECT_EQ(matching(filter_clause_sql(c.key)), c.expected) << c.key;
}

// Each side has its own steps; the higher tier counts, whichever way up the
// picture is, and a clip without both sides has no resolution tier.
TEST_F(FilterKeys, ResolutionTiersAtTheirSteps) {
  struct Case {
    const char* size;
    const char* key;  // nullptr: no tier
  };
  // One side is enough to reach a tier: 7000 by 100 is res_8k through its long side, 4000 by 6999
  // through its short one. One pixel less on both, 6999 by 3999, drops to uhd.
  const Case cases[] = {
      {"width = 7000, height = 100", "res_8k"},
      {"width = 4000, height = 6999", "res_8k"},
      {"width = 6999, height = 3999", "uhd"},
      {"width = 2160, height = 3840", "uhd"},
      {"width = 2100, height = 2100", "uhd"},
      {"width = 2400, height = 1000", "res_2k"},
      {"width = 1500, height = 1500", "res_2k"},
      {"width = 1080, height = 1920", "fhd"},
      {"width = 1000, height = 1000", "fhd"},
      {"width = 1200, height = 699", "res_hd"},
      {"width = 700, height = 700", "res_hd"},
      {"width = 1199, height = 699", "lowres"},
      {"width = 0, height = 0", "lowres"},
      {"width = 3840", nullptr},
      {"height = 7000", nullptr},
  };
  const char* const keys[] = {"res_8k", "uhd", "res_2k", "fhd", "res_hd", "lowres"};
  std::vector<std::pair<std::int64_t, const char*>> clips;
  for (const Case& c : cases)
    clips.emplace_back(add("/k" + std::to_string(clips.size()) + ".mov", c.size), c.key);
  for (const char* key : keys) {
    // Clips with a null tier are expected under no key. Comparing the full id list for all six
    // keys also proves that no clip lands in two tiers.
    Ids expected;
    for (const auto& [id, tier] : clips)
      if (tier && std::string(tier) == key) expected.push_back(id);
    EXPECT_EQ(matching(filter_clause_sql(key)), expected) << key;
  }
}

// The tier keys against the tier worked out in full (each side's tier by
// its steps, the higher counting) over sizes at, just below and between
// every step, fractional and text sizes included, either way up.
TEST_F(FilterKeys, ResolutionTierKeysAgreeWithTheTierWorkedOutInFull) {
  // Values that are not plain whole numbers. SQLite orders text above numbers and blobs above
  // text, so 'abc' and X'00' pass every >= step, and the keys must agree with the full calculation
  // there too.
  std::vector<std::string> sides = {"0", "-5", "699.5", "'1920'", "'abc'", "X'00'"};
  // The steps of the long and the short side are pooled, and each gives three values around it.
  // With the six above that makes 36 values per side and 36 * 36 = 1296 clips.
  for (const int step : {700, 1000, 1200, 1500, 1800, 2100, 2400, 3400, 4000, 7000}) {
    sides.push_back(std::to_string(step - 1));
    sides.push_back(std::to_string(step));
    sides.push_back(std::to_string(step) + ".5");
  }
  std::vector<std::int64_t> clips;
  for (const std::string& w : sides) {
    for (const std::string& h : sides)
      clips.push_back(
          add("/t" + std::to_string(clips.size()) + ".mov", "width = " + w + ", height = " + h));
  }
  // Builds the SQL for one orientation, l being the longer side and s the shorter. MAX with two
  // arguments is SQLite's scalar form, not the aggregate. For 3399 by 2100 the long side gives 3
  // and the short side 4, so the result is 4, uhd.
  const auto side_tier = [](const std::string& l, const std::string& s) {
    return "MAX(CASE WHEN " + l + " >= 7000 THEN 5 WHEN " + l + " >= 3400 THEN 4 WHEN " + l +
           " >= 2400 THEN 3 WHEN " + l + " >= 1800 THEN 2 WHEN " + l +
           " >= 1200 THEN 1 ELSE 0 END, CASE WHEN " + s + " >= 4000 THEN 5 WHEN " + s +
           " >= 2100 THEN 4 WHEN " + s + " >= 1500 THEN 3 WHEN " + s + " >= 1000 THEN 2 WHEN " + s +
           " >= 700 THEN 1 ELSE 0 END)";
  };
  const std::string full_tier = "CASE WHEN f.width >= f.height THEN " +
                                side_tier("f.width", "f.height") + " ELSE " +
                                side_tier("f.height", "f.width") + " END";
  // The position in this array is the tier number compared below, so the keys must run from lowest
  // to highest.
  const char* const keys[] = {"lowres", "res_hd", "fhd", "res_2k", "uhd", "res_8k"};
  for (int n = 0; n < 6; ++n) {
    SCOPED_TRACE(keys[n]);
    const Ids expected = matching("AND (" + full_tier + ") = " + std::to_string(n));
    // Guards against an empty match: two empty lists would compare equal and prove nothing about
    // that tier.
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(matching(filter_clause_sql(keys[n])), expected);
  }
}

TEST_F(FilterKeys, ValuesThatDoNotParse) {
  struct Case {
    std::string key, clause;
  };
  // An empty clause means the key was not recognised. Sessions differ: a part that cannot be read
  // becomes 0, so x-7 gives 0 to 7, and without a dash both bounds are 0. sense_konu_kedi is
  // unknown here because no tagger is installed, which relies on other tests clearing theirs.
  const std::vector<Case> cases = {
      {"yer:tr", ""},
      {"yer:TUR", ""},
      {"parti:abc", ""},
      {"kaynak:", ""},
      {"link_other", ""},
      {"sense_konu_kedi", ""},
      {"Vertical", ""},
      {"session:100", "AND COALESCE(f.captured_at, f.mtime) BETWEEN 0 AND 0"},
      {"session:x-7", "AND COALESCE(f.captured_at, f.mtime) BETWEEN 0 AND 7"},
      {"parti:12", "AND f.parti_id = 12"},
  };
  for (const auto& c : cases) EXPECT_EQ(filter_clause_sql(c.key), c.clause) << c.key;
}

TEST_F(FilterKeys, AnUnknownKeyMatchesNothingAndSaysSo) {
  add("/a.mov", "width = 100, height = 200");
  // Keys are case-sensitive. An unknown one turns into a condition that is false for every row and
  // is written to the log with its text.
  EXPECT_EQ(filter_clause_or_nothing("Vertical"), "AND 0=1");
  EXPECT_EQ(count_of(log_text(), "tanınmayan süzgeç anahtarı: Vertical"), 1u);
  // An empty key means no filter, not an unknown one, so it adds no condition. The last check
  // shows that neither it nor the valid key added a log line.
  EXPECT_EQ(filter_clause_or_nothing(""), "");
  EXPECT_EQ(filter_clause_or_nothing("vertical"), filter_clause_sql("vertical"));
  EXPECT_EQ(count_of(log_text(), "tanınmayan süzgeç anahtarı"), 1u);
}

TEST_F(FilterKeys, ExtraCopyIsTheLesserOfTwoIdenticalFilesOnOneVolume) {
  // Registers a single volume, /media/u/CARD. The pair in CARD2 and CARD3 has paths starting with
  // the same text, so it would be taken for two copies on this volume if the path were matched
  // without a folder boundary.
  sql("INSERT INTO birimler (yol, ad, tur, son_gorulme) VALUES ('/media/u/CARD', 'CARD', 'kart', "
      "0)");
  const std::string same = "content_id = 'c1', size = 500";
  const auto first = add("/media/u/CARD/A001.MOV", same);
  const auto second = add("/media/u/CARD/copy/A001.MOV", same);
  const auto elsewhere = add("/media/u/OTHER/A001.MOV", same);
  const auto a2 = add("/media/u/CARD2/B.MOV", "content_id = 'c2', size = 500");
  add("/media/u/CARD3/B.MOV", "content_id = 'c2', size = 500");
  (void)elsewhere;
  (void)a2;
  // The copy on the other volume is never extra; the second on the card is.
  EXPECT_EQ(matching(filter_clause_sql("extra_copy")), Ids{second});
  // Rejecting the first copy leaves the second as the one still wanted on that volume, so it stops
  // being extra.
  decide(first, "state", "reject");
  EXPECT_EQ(matching(filter_clause_sql("extra_copy")), Ids{});
}

TEST_F(FilterKeys, StateKeywords) {
  struct Case {
    std::string keyword, clause;
  };
  // The function only builds text around the column names and placeholder it is given; the caller
  // binds the keyword. keep and the empty keyword select everything, just as all does. In
  // klasorlenen the IS NULL branch is needed because NOT IN yields null, not true, for a clip
  // without a decision.
  const std::vector<Case> cases = {
      {"keep", "1 = 1"},
      {"", "1 = 1"},
      {"all", "1 = 1"},
      {"maybe", "state = ?2"},
      {"reject", "state = ?2"},
      {"klasorlenen",
       "(id IN (SELECT file_id FROM collection_items UNION SELECT file_id FROM cekim_kutucuklari "
       "WHERE file_id IS NOT NULL)) AND (state IS NULL OR state NOT IN ('maybe','reject'))"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(search::state_filter_clause(c.keyword, "id", "state", "?2"), c.clause) << c.keyword;
}

// Apostrophes, comment marks and NUL bytes in every prefixed value: the
// condition stays one statement that runs, and matches no injected row.
TEST_F(FilterKeys, OutsideTextNeverLeavesItsLiteral) {
  sql("INSERT INTO cameras (raw_key, display_name) VALUES ('k', 'Sony')");
  add("/a.mov", "camera_raw = 'k', yer = 'TR/Ankara', captured_at = 5");
  // The explicit length 16 keeps the text after the NUL byte. If the value were cut there, cam:
  // would be left with Sony, which is the camera of the one clip, and the count would be 1 instead
  // of 0.
  const std::vector<std::string> values = {"x' OR 1=1 --", "'; DROP TABLE files; --",
                                           std::string("Sony\0' OR 1=1 --", 16), "--", "'"};
  for (const char* prefix : {"session:", "date:", "cam:", "yer:", "yer:TR/",
                             "kaynak:", "parti:", "sense_", "sense_konu_", "link_"}) {
    for (const auto& value : values) {
      const std::string key = prefix + value;
      // Values that do not parse become AND 0=1, or for sessions a numeric range, which the clip
      // at time 5 must stay out of.
      const std::string clause = filter_clause_or_nothing(key);
      ASSERT_EQ(clause.find('\0'), std::string::npos) << prefix;
      const std::string text = "SELECT COUNT(*) FROM files f WHERE f.deleted_at IS NULL " + clause;
      sqlite3_stmt* stmt = nullptr;
      const char* tail = nullptr;
      // Prepared directly through SQLite to obtain the tail pointer, which marks where the first
      // statement ends. An empty tail shows that no second statement followed.
      ASSERT_EQ(sqlite3_prepare_v2(db().handle(), text.c_str(), static_cast<int>(text.size()),
                                   &stmt, &tail),
                SQLITE_OK)
          << key << ": " << sqlite3_errmsg(db().handle());
      EXPECT_EQ(std::string(tail), "") << key;
      ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW) << key;
      EXPECT_EQ(sqlite3_column_int64(stmt, 0), 0) << key;
      sqlite3_finalize(stmt);
    }
  }
  // The table still exists with its one row, so no DROP took effect.
  EXPECT_EQ(db().query_int64("SELECT COUNT(*) FROM files").value_or(-1), 1);
}

TEST(FilterGroups, KeysShareTheGroupOfTheirAlternatives) {
  struct Case {
    std::string key;
    std::optional<std::string_view> group;
  };
  // Facet counting leaves out the chosen keys of a chip's own group, so alternatives have to share
  // one: cam:Sony and nocamera both give kamera. Keys with nullopt have no alternatives.
  const std::vector<Case> cases = {
      {"cam:Sony", "kamera"},
      {"nocamera", "kamera"},
      {"parti:3", "parti"},
      {"yer:TR", "konum"},
      {"konumsuz", "konum"},
      {"zamansiz", "isik"},
      {"dur_take", "sure"},
      {"lowres", "cozunurluk"},
      {"fps_smooth", "kareHizi"},
      {"codec_other", "kodek"},
      {"silent", "ses"},
      {"sdr", "renk"},
      {"sense_genis", "sense_kadraj"},
      {"sense_dis", "sense_mekan"},
      {"noted", std::nullopt},
      {"sense_drone", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(search::filter_group(c.key), c.group) << c.key;
}

TEST(SenseChips, SubjectChipsFollowTheSubjectList) {
  EXPECT_TRUE(sense::is_sense_chip_key("sense_drone"));
  EXPECT_FALSE(sense::is_sense_chip_key("sense_konu_kedi"));
  EXPECT_FALSE(sense::is_sense_chip_key("sense_other"));
  // The apostrophe in the returned text is deliberate: it must arrive doubled inside the SQL
  // literal, as 'v''1'.
  struct OneSubject final : sense::SceneSense {
    std::string tagger_version() const override { return "v'1"; }
    const std::vector<sense::SenseSubject>& subjects() const override {
      static const std::vector<sense::SenseSubject> list = {{"kedi", {}}};
      return list;
    }
  } one;
  sense::set_scene_sense(&one);
  EXPECT_TRUE(sense::is_sense_chip_key("sense_konu_kedi"));
  const std::string clause = filter_clause_sql("sense_konu_kedi");
  EXPECT_NE(clause.find("sl.surum = 'v''1'"), std::string::npos) << clause;
  // Clears the global pointer while the local object is still alive. The checks above use EXPECT,
  // which does not return early, so this line is reached even when one of them fails.
  sense::set_scene_sense(nullptr);
}

TEST(RetakePhrases, OnePhraseQueryPerSpokenRetake) {
  const std::string& q = search::retake_phrase_query();
  std::size_t ors = 0;
  for (auto at = q.find(" OR "); at != std::string::npos; at = q.find(" OR ", at + 1)) ++ors;
  // 80 separators mean 81 phrases. The phrases are expected in folded form, lower case without
  // accents and with the apostrophe as a space, as in "let s", while Korean text stays as it is.
  EXPECT_EQ(ors, 80u);
  EXPECT_TRUE(q.starts_with("speech : \"bastan aliyorum\" OR ")) << q.substr(0, 80);
  EXPECT_NE(q.find("speech : \"let s do that again\""), std::string::npos);
  EXPECT_NE(q.find("speech : \"on reprend depuis le debut\""), std::string::npos);
  EXPECT_NE(q.find("speech : \"다시 찍을게요\""), std::string::npos);
  EXPECT_TRUE(q.ends_with("speech : \"rifacciamo da capo\""));
}

TEST_F(FilterKeys, UnfinishedTakesAreFoundInTheSpeechText) {
  const auto retake = add("/r.mov");
  const auto other = add("/o.mov");
  // Empties the search table first, so that just the two rows below take part.
  sql("DELETE FROM search_fts");
  // The second row shares the word bastan but not the whole phrase, so matching on single words
  // would wrongly return it. The first has the phrase in the middle of other speech.
  sql("INSERT INTO search_fts (core, speech, ocr, file_id) VALUES ('', 'tamam bastan aliyorum "
      "simdi', '', " +
      std::to_string(retake) + "), ('', 'bastan sona', '', " + std::to_string(other) + ")");
  EXPECT_EQ(matching(filter_clause_sql("sense_yarim")), Ids{retake});
}

}  // namespace
}  // namespace corvak
