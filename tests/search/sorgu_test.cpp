// Field conditions, dates and durations read out of a query line.
#include "search/sorgu.h"

#include <gtest/gtest.h>

#include "dil_kaydi/dil_kaydi_support.h"

namespace corvak::search {
namespace {

using testing_support::langs;
using U = std::optional<std::uint32_t>;
using S = std::optional<std::int64_t>;

// Gives the texts in stored order and leaves out the term index, so tests can compare plain string
// lists.
std::vector<std::string> words_of(const QueryCondition& c) {
  std::vector<std::string> out;
  for (const ConditionWord& w : c.kelimeler) out.push_back(w.metin);
  return out;
}

TEST(ParseQueryConditions, ReadsFieldsDatesAndFreeWords) {
  const SearchQuery q =
      parse_query_conditions("kamera:GoPro süre:1-2dk 12 mart 2023 Düğün", langs({"tr", "en"}));
  ASSERT_EQ(q.conditions.size(), 3u);
  EXPECT_EQ(q.conditions[0].tur, "camera");
  EXPECT_EQ(q.conditions[0].deger, "GoPro");
  // The condition keeps the word as typed, field name included, while deger holds just the part
  // after the colon.
  EXPECT_EQ(words_of(q.conditions[0]), std::vector<std::string>{"kamera:GoPro"});
  EXPECT_EQ(q.conditions[1].tur, "duration");
  // The unit belongs to the number it follows: in 1-2dk the lower bound is 1 second and the upper
  // is 2 × 60 = 120.
  EXPECT_EQ(q.conditions[1].min_secs, 1);
  EXPECT_EQ(q.conditions[1].max_secs, 120);
  EXPECT_EQ(q.conditions[2].tur, "date");
  EXPECT_EQ(q.conditions[2].day, 12u);
  EXPECT_EQ(q.conditions[2].month, 3u);
  EXPECT_EQ(q.conditions[2].year, 2023u);
  EXPECT_EQ(words_of(q.conditions[2]), (std::vector<std::string>{"12", "mart", "2023"}));
  // free_text is folded to plain lower case, while query_text and texts keep the typed spelling.
  // Words used by a condition are gone from all three.
  EXPECT_EQ(q.free_text, "dugun");
  EXPECT_EQ(q.query_text, "Düğün");
  EXPECT_EQ(q.texts, std::vector<std::string>{"Düğün"});
  // The record's own fields follow the conditions.
  EXPECT_EQ(q.camera, "GoPro");
  EXPECT_EQ(q.min_secs, 1);
  EXPECT_EQ(q.max_secs, 120);
  EXPECT_EQ(q.day, 12u);
  EXPECT_EQ(q.month, 3u);
  EXPECT_EQ(q.year, 2023u);
  EXPECT_FALSE(q.relative_day);
}

// One row of the table below. An optional left as {} is a check too: that field must come back
// unset, so a parser that fills in an extra date part fails the row.
struct ConditionCase {
  std::string_view text;
  std::vector<std::string_view> languages;
  std::string_view tur;  // empty: no condition at all
  S min_secs, max_secs;
  U day, month, year, relative_day;
  std::string_view free_text;
};

// Covers lines that give one condition or none. A piece that cannot be read is not an error: it
// stays in free_text, folded but otherwise whole, as with the reversed range 20-10 or month 13.
TEST(ParseQueryConditions, TableOfPieces) {
  const std::vector<std::string_view> tr_en{"tr", "en"};
  // The strict and inclusive signs give the same bound, and a bare number sets the minimum alone.
  // Context decides some dates: a month name needs its field name or a number beside it, so "mart
  // tatili" stays text while "ay:mart" is month 3, and "dün" counts when it is the whole line but
  // not before "deniz". A day with no month is left as text. The two-digit year in 12.03.23
  // becomes 2023, 2101 is refused as a year, and 2023-02-30 is passed on with day 30 as written.
  const ConditionCase cases[] = {
      {"süre:<30sn", tr_en, "duration", {}, 30, {}, {}, {}, {}, ""},
      {"süre:<=30", tr_en, "duration", {}, 30, {}, {}, {}, {}, ""},
      {"süre:>=60", tr_en, "duration", 60, {}, {}, {}, {}, {}, ""},
      {"süre:>60", tr_en, "duration", 60, {}, {}, {}, {}, {}, ""},
      {"SÜRE:90", tr_en, "duration", 90, {}, {}, {}, {}, {}, ""},
      {"len:1,5dk", tr_en, "duration", 90, {}, {}, {}, {}, {}, ""},
      {"dauer:2:30", tr_en, "duration", 150, {}, {}, {}, {}, {}, ""},
      {"duration:10-20dk", tr_en, "duration", 10, 1200, {}, {}, {}, {}, ""},
      {"尺\uff1a1.5h", tr_en, "duration", 5400, {}, {}, {}, {}, {}, ""},
      {"süre:20-10", tr_en, "", {}, {}, {}, {}, {}, {}, "sure:20-10"},
      {"süre:abc", tr_en, "", {}, {}, {}, {}, {}, {}, "sure:abc"},
      {"10:30", tr_en, "", {}, {}, {}, {}, {}, {}, "10:30"},
      {"kamera:", tr_en, "", {}, {}, {}, {}, {}, {}, "kamera:"},
      {":gopro", tr_en, "", {}, {}, {}, {}, {}, {}, ":gopro"},
      {"renk:mavi", tr_en, "", {}, {}, {}, {}, {}, {}, "renk:mavi"},
      {"ay:13", tr_en, "", {}, {}, {}, {}, {}, {}, "ay:13"},
      {"ay:mart", tr_en, "date", {}, {}, {}, 3, {}, {}, ""},
      {"month:+7", tr_en, "date", {}, {}, {}, 7, {}, {}, ""},
      {"mart tatili", tr_en, "", {}, {}, {}, {}, {}, {}, "mart tatili"},
      {"yaz 2023", tr_en, "", {}, {}, {}, {}, {}, {}, "yaz 2023"},
      {"12日", tr_en, "", {}, {}, {}, {}, {}, {}, "12日"},
      {"2023", tr_en, "date", {}, {}, {}, {}, 2023, {}, ""},
      {"2101", tr_en, "", {}, {}, {}, {}, {}, {}, "2101"},
      {"dün", tr_en, "date", {}, {}, {}, {}, {}, 1, ""},
      {"dün deniz", tr_en, "", {}, {}, {}, {}, {}, {}, "dun deniz"},
      {"2023-02-30", tr_en, "date", {}, {}, 30, 2, 2023, {}, ""},
      {"12.03.23", tr_en, "date", {}, {}, 12, 3, 2023, {}, ""},
      {"deniz 12/3/2023,", tr_en, "date", {}, {}, 12, 3, 2023, {}, "deniz"},
      {"12.13.2023", tr_en, "", {}, {}, {}, {}, {}, {}, "12.13.2023"},
      {"12 de marzo de 2023", {"es"}, "date", {}, {}, 12, 3, 2023, {}, ""},
      {"12. März", {"de"}, "date", {}, {}, 12, 3, {}, {}, ""},
      {"mart 2150", tr_en, "", {}, {}, {}, {}, {}, {}, "mart 2150"},
      {"2023年3月", tr_en, "date", {}, {}, {}, 3, 2023, {}, ""},
      {"2023年3月12日 deniz", tr_en, "date", {}, {}, 12, 3, 2023, {}, "deniz"},
      {"3월 12일", tr_en, "date", {}, {}, 12, 3, {}, {}, ""},
      {"２０２３年", tr_en, "date", {}, {}, {}, {}, 2023, {}, ""},
      // Digit runs too long for any number stay free words.
      {"süre:99999999999999999999h",
       tr_en,
       "",
       {},
       {},
       {},
       {},
       {},
       {},
       "sure:99999999999999999999h"},
      {"süre:99999999999999999999:00",
       tr_en,
       "",
       {},
       {},
       {},
       {},
       {},
       {},
       "sure:99999999999999999999:00"},
      {"süre:9999999999999999999", tr_en, "", {}, {}, {}, {}, {}, {}, "sure:9999999999999999999"},
      {"1234567890123456789012345.03.2023",
       tr_en,
       "",
       {},
       {},
       {},
       {},
       {},
       {},
       "1234567890123456789012345.03.2023"},
      {"1234567890123456789012345 mart",
       tr_en,
       "",
       {},
       {},
       {},
       {},
       {},
       {},
       "1234567890123456789012345 mart"},
      {"ay:99999999999999999999", tr_en, "", {}, {}, {}, {}, {}, {}, "ay:99999999999999999999"},
      {"1234567890年", tr_en, "", {}, {}, {}, {}, {}, {}, "1234567890年"},
  };
  for (const ConditionCase& c : cases) {
    LanguageSet languages;
    // The result is dereferenced unchecked, so a language code added to the table must be one that
    // parse_language_code accepts.
    for (std::string_view code : c.languages) languages.insert(*parse_language_code(code));
    const SearchQuery q = parse_query_conditions(c.text, languages);
    // Checked before the split below, so rows with and without a condition both prove which words
    // were left over.
    EXPECT_EQ(q.free_text, c.free_text) << c.text;
    if (c.tur.empty()) {
      EXPECT_TRUE(q.conditions.empty()) << c.text;
      // There is no first condition to look at here, so the field checks below must be skipped.
      continue;
    }
    // An assertion rather than an expectation, because the next line indexes the list. A failure
    // here ends the whole table, not just this row.
    ASSERT_EQ(q.conditions.size(), 1u) << c.text;
    const QueryCondition& got = q.conditions[0];
    EXPECT_EQ(got.tur, c.tur) << c.text;
    EXPECT_EQ(got.min_secs, c.min_secs) << c.text;
    EXPECT_EQ(got.max_secs, c.max_secs) << c.text;
    EXPECT_EQ(got.day, c.day) << c.text;
    EXPECT_EQ(got.month, c.month) << c.text;
    EXPECT_EQ(got.year, c.year) << c.text;
    EXPECT_EQ(got.relative_day, c.relative_day) << c.text;
    // Parsing leaves this flag false, since it has no catalogue to look names up in.
    // apply_conditions sets it later.
    EXPECT_FALSE(got.bulunamadi);
  }
}

// The joining words "de" must be counted as part of the date. If they were not, they would be left
// in query_text and searched for as ordinary words.
TEST(ParseQueryConditions, SpanishDateUsesAllItsWords) {
  const SearchQuery q = parse_query_conditions("12 de marzo de 2023", langs({"es"}));
  ASSERT_EQ(q.conditions.size(), 1u);
  EXPECT_EQ(words_of(q.conditions[0]),
            (std::vector<std::string>{"12", "de", "marzo", "de", "2023"}));
  EXPECT_EQ(q.query_text, "");
}

TEST(MergeSameConditions, KeepsOneConditionPerKind) {
  const SearchQuery cameras =
      parse_query_conditions("kamera:Sony deniz cam:GoPro", langs({"tr", "en"}));
  ASSERT_EQ(cameras.conditions.size(), 1u);
  // The later value wins, but the words of both are kept, so neither turns into a search word. The
  // free word standing between them is untouched.
  EXPECT_EQ(cameras.conditions[0].deger, "GoPro");
  EXPECT_EQ(words_of(cameras.conditions[0]),
            (std::vector<std::string>{"kamera:Sony", "cam:GoPro"}));
  EXPECT_EQ(cameras.camera, "GoPro");
  EXPECT_EQ(cameras.free_text, "deniz");

  // From here the merge is called directly on hand-made conditions. Month and year share the kind
  // "date" and fill different parts, so the second joins the first instead of adding an entry.
  std::vector<QueryCondition> list;
  QueryCondition month;
  month.tur = "date", month.month = 3, month.kelimeler = {{0, "ay:3"}};
  QueryCondition year;
  year.tur = "date", year.year = 2023, year.kelimeler = {{0, "2023"}};
  merge_same_conditions(list, month);
  merge_same_conditions(list, year);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].month, 3u);
  EXPECT_EQ(list[0].year, 2023u);
  // A relative day replaces every date part, in either direction.
  QueryCondition yesterday;
  yesterday.tur = "date", yesterday.relative_day = 1;
  merge_same_conditions(list, yesterday);
  EXPECT_EQ(list[0].relative_day, 1u);
  EXPECT_FALSE(list[0].month);
  // The other direction: an absolute part clears the relative day, and the month dropped by the
  // earlier merge does not come back.
  merge_same_conditions(list, year);
  EXPECT_FALSE(list[0].relative_day);
  EXPECT_EQ(list[0].year, 2023u);
  // One word from the month and one from each of the two year merges. The relative day brought
  // none, and the repeated "2023" is not removed.
  EXPECT_EQ(list[0].kelimeler.size(), 3u);

  // A lower and an upper bound given apart join into one range, 5 to 9 seconds.
  QueryCondition low, high;
  low.tur = high.tur = "duration";
  low.min_secs = 5;
  high.max_secs = 9;
  std::vector<QueryCondition> durations{low};
  merge_same_conditions(durations, high);
  ASSERT_EQ(durations.size(), 1u);
  EXPECT_EQ(durations[0].min_secs, 5);
  EXPECT_EQ(durations[0].max_secs, 9);
}

// A fraction works with a comma or a point and is rounded to whole seconds: 1,5dk is 1.5 × 60 =
// 90, and a bare 1.5 becomes 2. In the clock form the part after the colon must stay below 60, so
// 0:59 is read and 2:60 is not. The last row sits just past the 64-bit limit: 153722867280912931 ×
// 60 is 9223372036854775860, which is 53 above the largest value, so the result must be empty
// rather than wrapped.
TEST(ParseDuration, ReadsNumbersUnitsAndClockForms) {
  const struct {
    std::string_view value;
    S want;
  } cases[] = {
      {"90", 90},
      {"90sn", 90},
      {"1,5dk", 90},
      {"2:30", 150},
      {"1.5h", 5400},
      {" 3 ", 3},
      {"2SAAT", 7200},
      {"1.5", 2},
      {"0:59", 59},
      {"+1:00", 60},
      {"", {}},
      {"abc", {}},
      {"1.2.3", {}},
      {"5 parsecs", {}},
      {"2:60", {}},
      {"-1:00", {}},
      {"+:10", {}},
      {"1:", {}},
      {"dk", {}},
      {"1e9", {}},
      {"99999999999999999999h", {}},
      {"99999999999999999999:00", {}},
      {"153722867280912931:00", {}},  // minutes × 60 would not fit
  };
  for (const auto& c : cases) EXPECT_EQ(parse_duration(c.value), c.want) << c.value;
}

// The word must consist entirely of numbers followed by a unit, with no unit used twice, so a
// trailing "3" or "x" spoils the whole word. CjkDate lists day, month, year, the reverse of the
// written order. A day alone is accepted here, although a query line holding nothing else does not
// become a date.
TEST(ParseCjkDate, ReadsUnitsOnceEach) {
  const struct {
    std::string_view word;
    std::optional<CjkDate> want;
  } cases[] = {
      {"2023年3月12日", CjkDate{12, 3, 2023}},
      {"3월", CjkDate{{}, 3, {}}},
      {"12일", CjkDate{12, {}, {}}},
      {"２０２３年３月", CjkDate{{}, 3, 2023}},
      {"23年", std::nullopt},
      {"1989年", std::nullopt},
      {"13月", std::nullopt},
      {"3月3月", std::nullopt},
      {"月", std::nullopt},
      {"2023年3", std::nullopt},
      {"3月x", std::nullopt},
      {"1234567890日", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_cjk_date(c.word), c.want) << c.word;
}

TEST(QueryConditionJson, WritesAllTenKeysInOrder) {
  QueryCondition c;
  c.tur = "camera";
  c.kelimeler = {{2, "kamera:GoPro"}};
  c.deger = "GoPro";
  // The assignment runs the type's JSON conversion. ordered_json keeps keys in the order they were
  // written, whereas plain json would sort them, so comparing the dumped string also fixes the key
  // order. Unset optionals must appear as null and not be left out.
  const nlohmann::ordered_json out = c;
  EXPECT_EQ(out.dump(),
            R"({"tur":"camera","kelimeler":[{"terim":2,"metin":"kamera:GoPro"}],"deger":"GoPro",)"
            R"("min_secs":null,"max_secs":null,"day":null,"month":null,"year":null,)"
            R"("relative_day":null,"bulunamadi":false})");
}

}  // namespace
}  // namespace corvak::search
