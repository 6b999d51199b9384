// Evidence over a real catalogue: one statement for every source, the texts
// that hold a query word (or a condition's name), four per clip and source,
// and snippets cut at blanks around the first hit.
#include "search/kanit.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "dil_kaydi/language_table.h"
#include "search_core_fixture.h"

namespace corvak::db {
namespace {

class Evidence : public testing::SearchCoreTest {
 protected:
  // Only English is set. Tests that depend on Turkish letter case add "tr" themselves, and
  // conditions such as tag or month are filled in by the caller.
  static search::SearchQuery query_of(const std::string& free_text) {
    search::SearchQuery query;
    query.free_text = free_text;
    query.languages.insert(*parse_language_code("en"));
    return query;
  }
  // A failed gathering is reported here and returned as an empty list, so callers can go straight
  // to checking the items.
  std::vector<search::EvidenceItem> gather(const std::vector<std::int64_t>& ids,
                                           const search::SearchQuery& query, bool speech = true,
                                           bool ocr = true) {
    auto items = search::gather_evidence(db(), ids, query, speech, ocr);
    EXPECT_TRUE(items) << (items ? "" : items.error().message);
    return items ? *items : std::vector<search::EvidenceItem>{};
  }
  // The items keep their order, so the result can also be used to check how evidence is sorted.
  static std::vector<std::string> sources(const std::vector<search::EvidenceItem>& items,
                                          std::int64_t file) {
    std::vector<std::string> out;
    for (const auto& item : items)
      if (item.file_id == file) out.push_back(item.source);
    return out;
  }
};

TEST_F(Evidence, EverySourceThatHoldsAWord) {
  // The clip stores only the key "gp". The searched word is in the camera's name, so this source
  // is found only if the name is looked up.
  camera("gp", "GoPro Deniz");
  const std::int64_t clip =
      add("/deniz kenari.mov", "title = 'Deniz günü', note = 'deniz notu', camera_raw = 'gp'");
  const std::int64_t other = add("/x.mov", "note = 'başka'");
  tag(clip, "deniz");
  collection(clip, "Deniz seçkisi");
  sql("INSERT INTO clips (file_id, start_ms, is_whole_file, title) VALUES (" +
      std::to_string(clip) + ", 5000, 0, 'deniz sahnesi')");
  // The moments are written out of time order, so the expected speech, ocr, plugin, scene can only
  // come from sorting by time. The transcript at 4000 lacks the word and must give no item.
  moment(clip, "plugin:nesne", "deniz", 3000);
  moment(clip, "transcript", "denizde yüzdük", 1000);
  moment(clip, "ocr", "DENİZ", 2000);
  moment(clip, "transcript", "başka bir şey", 4000);

  // Whole-file texts come first, in no set order among themselves; then by time.
  const auto split = [](std::vector<std::string> all) {
    // The timed items are copied out before the resize drops them. Only the first six are sorted,
    // so the order of the timed ones is still tested.
    const std::vector<std::string> timed(all.begin() + 6, all.end());
    all.resize(6);
    std::ranges::sort(all);
    return std::pair{all, timed};
  };
  const std::vector<std::string> whole = {"camera", "filename", "folder", "note", "tag", "title"};
  const auto items = gather({clip, other}, query_of("deniz"));
  ASSERT_EQ(items.size(), 10u);
  EXPECT_EQ(split(sources(items, clip)),
            std::pair(whole, std::vector<std::string>{"speech", "ocr", "plugin", "scene"}));
  EXPECT_TRUE(sources(items, other).empty());
  // Index 6 is the first item after the six whole-file texts, and index 9 is the scene inserted at
  // 5000.
  EXPECT_EQ(items[6].timestamp_ms, 1000);
  EXPECT_EQ(items[9].timestamp_ms, 5000);
  EXPECT_EQ(items[0].timestamp_ms, std::nullopt);

  // With both flags off, two of the ten items go. The plugin text stays, although it was stored as
  // a moment like the speech and ocr texts.
  const auto without_speech = gather({clip}, query_of("deniz"), false, false);
  ASSERT_EQ(without_speech.size(), 8u);
  EXPECT_EQ(split(sources(without_speech, clip)),
            std::pair(whole, std::vector<std::string>{"plugin", "scene"}));
}

TEST_F(Evidence, FourEarliestPerSource) {
  const std::int64_t clip = add("/a.mov");
  // The moments go in from the latest to the earliest. Keeping the first four rows as inserted
  // would give seconds 12 to 9 instead of 1 to 4.
  for (int i = 12; i >= 1; --i)
    moment(clip, "transcript", "kuş sesi " + std::to_string(i), i * 1000);
  const auto items = gather({clip}, query_of("kuş"));
  ASSERT_EQ(items.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(items[i].source, "speech");
    EXPECT_EQ(items[i].timestamp_ms, (i + 1) * 1000);
  }
}

TEST_F(Evidence, ConditionsChooseTheirRows) {
  // The time is noon UTC on 12 March 2023. The second clip's offset of 10800 seconds makes it
  // 15:00 on the same day, so both clips fall in month 3.
  const std::int64_t a = add("/a.mov", "captured_at = 1678622400, cekim_saat_dilimi = 0");
  const std::int64_t b = add("/b.mov", "captured_at = 1678622400, cekim_saat_dilimi = 10800");
  tag(a, "Tatil köyü");
  tag(a, "deniz");
  tag(a, "başka");

  // The free text matches nothing in these clips, so whatever comes back is there because of the
  // month condition.
  search::SearchQuery month = query_of("hiçbiri");
  month.month = 3;
  auto dates = gather({a, b}, month);
  ASSERT_EQ(dates.size(), 2u);
  EXPECT_EQ(dates[0].source, "date");
  EXPECT_EQ(dates[0].snippet, "2023-03-12");
  EXPECT_EQ(dates[1].file_id, b);

  // "Tatil köyü" is taken through the tag condition, despite its capital and its second word, and
  // "deniz" through the free text. "başka" meets neither and is left out.
  search::SearchQuery tagged = query_of("deniz");
  tagged.tag = "tatil";
  std::vector<std::string> snippets;
  for (const auto& item : gather({a}, tagged)) {
    EXPECT_EQ(item.source, "tag");
    snippets.push_back(item.snippet);
  }
  std::ranges::sort(snippets);
  EXPECT_EQ(snippets, (std::vector<std::string>{"Tatil köyü", "deniz"}))
      << "the condition's name, or else the free text";
}

// Tag, folder, camera and day texts are decided once per gathering and
// reused: the answer is still per source (a condition tests only its own
// source), and each clip holding the text gets its item.
TEST_F(Evidence, ATextSharedByManyClipsIsDecidedPerSource) {
  camera("gp", "GoPro");
  std::vector<std::int64_t> clips;
  for (int i = 0; i < 6; ++i) {
    const std::int64_t clip = add("/c" + std::to_string(i) + ".mov", "camera_raw = 'gp'");
    // This tag has the same text as the camera's name. A decision remembered by text alone,
    // without its source, would wrongly let the camera condition bring it in.
    tag(clip, "GoPro");
    tag(clip, "IŞIK");
    collection(clip, "Işıklar");
    clips.push_back(clip);
  }
  search::SearchQuery query = query_of("ışık");
  // Turkish is needed here, because "IŞIK" becomes "ışık" only under Turkish case rules.
  query.languages.insert(*parse_language_code("tr"));
  query.camera = "gopro";
  const auto items = gather(clips, query);
  for (const std::int64_t clip : clips) {
    std::vector<std::string> got = sources(items, clip);
    std::ranges::sort(got);
    EXPECT_EQ(got, (std::vector<std::string>{"camera", "folder", "tag"}))
        << "clip " << clip
        << ": the camera by its condition, the tag and folder by the free word; "
           "the tag named like the camera is not taken";
  }
  // The list of sources shows one tag per clip but not which one, so the snippet is checked too.
  for (const auto& item : items)
    if (item.source == "tag") EXPECT_EQ(item.snippet, "IŞIK");
}

TEST_F(Evidence, SnippetsOfLongTextsAroundTheFirstHitOfAnyQueryWord) {
  std::string note;
  // Forty words of seven characters put the hit at 280 in a text of 351, too far in for a snippet
  // that begins at the start. The first query word is absent, so the second has to place the
  // window.
  for (int i = 0; i < 50; ++i) note += i == 40 ? "IŞIKLAR " : "kelime ";
  const std::int64_t clip = add("/a.mov", "note = '" + note + "'");
  search::SearchQuery query = query_of("deniz ışık");
  query.languages.insert(*parse_language_code("tr"));
  const auto items = gather({clip}, query);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].source, "note");
  EXPECT_NE(items[0].snippet.find("IŞIKLAR"), std::string::npos) << items[0].snippet;
  EXPECT_TRUE(items[0].snippet.starts_with("…")) << items[0].snippet;
}

TEST_F(Evidence, NoIdsNoStatement) {
  // The counter is created before the gathering so that it would see any statement the call runs.
  StatementCount statements(db());
  EXPECT_TRUE(gather({}, query_of("deniz")).empty());
  EXPECT_EQ(statements.count(), 0);
}

// `n` characters: "x" everywhere, blanks at `blanks`, `word` at `at`.
std::string text_of(std::size_t n, std::initializer_list<std::size_t> blanks,
                    const std::string& word, std::size_t at) {
  // The word is written last and covers any blank beneath it. It has to end within `n`, or the
  // text would grow. With plain ASCII a byte position is also a character position.
  std::string text(n, 'x');
  for (const std::size_t b : blanks) text[b] = ' ';
  text.replace(at, word.size(), word);
  return text;
}

TEST(EvidenceSnippet, WindowsAtBlanks) {
  const LanguageSet en = LanguageSet::of(*parse_language_code("en"));
  // Blanks around the hit at 250: the first from 190 on is 200, the last
  // before 368 is 360.
  const std::string long_line = text_of(400, {150, 200, 220, 249, 255, 300, 360, 370}, "kedi", 250);
  // The window begins 60 characters before the hit and is 178 wide, so it spans 190 to 368. The
  // blanks at 150 and 370 lie outside it. Both chosen blanks are dropped, which leaves 159
  // characters between the marks.
  const std::string want = "…" + long_line.substr(201, 360 - 201) + "…";
  EXPECT_EQ(search::evidence_snippet(long_line, "kedi", en), want);

  // A text of exactly 180 characters comes back whole and without marks, although it has neither a
  // hit nor a blank.
  const std::string exact(180, 'y');
  EXPECT_EQ(search::evidence_snippet(exact, "kedi", en), exact);

  // No hit: the window starts at 0, so only the end is cut.
  const std::string no_hit = text_of(300, {100, 170}, "abc", 10);
  // The window covers 0 to 178, and the cut falls at its last blank, 170, not at 100.
  EXPECT_EQ(search::evidence_snippet(no_hit, "kedi", en), no_hit.substr(0, 170) + "…");

  // A hit near the end: the window is the last 178 characters.
  const std::string late = text_of(300, {140, 150, 289}, "kedi", 290);
  // Sixty before the hit would be 230, but the window moves back to 300 - 178 = 122. The first
  // blank from there is 140, so the text resumes at 141, and its end needs no mark.
  EXPECT_EQ(search::evidence_snippet(late, "kedi", en), "…" + late.substr(141));

  // Characters, not bytes: ç counts once.
  std::string wide;
  for (int i = 0; i < 200; ++i) wide += "ç";
  // The 200 letters take 400 bytes. With no blank to cut at, the window's own edge is used: 178
  // characters, which are 356 bytes.
  EXPECT_EQ(search::evidence_snippet(wide, "kedi", en), wide.substr(0, 178 * 2) + "…");
}

}  // namespace
}  // namespace corvak::db
