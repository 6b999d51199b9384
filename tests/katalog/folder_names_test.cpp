// Folder-name suggestions: the gates and scores over given evidence, each
// channel over a small migrated catalogue, and the queue names.
#include "katalog/folder_names.h"

#include <gtest/gtest.h>

#include <cmath>

#include <nlohmann/json.hpp>

#include "scan/place_dataset_builder.h"
#include "search/clip_catalogue.h"
#include "sense/tagger_version.h"

namespace corvak::katalog {
namespace {

using json = nlohmann::ordered_json;
using testing::TestCountry;

// Checks how folder names are suggested from a set of clips, starting with bare evidence and
// ending with a whole catalogue. The first tests hand ready figures to the ranking and to the
// subject, text and place channels; the fixture tests then write rows with SQL and let the same
// channels read them back. Both halves share a small made-up world of regions and towns, so
// expected names and lifts can be worked out by hand. A fixture test sets the plugin switches
// before it asks for suggestions, because they decide which channels may speak.
std::vector<std::pair<double, double>> box(double lon0, double lat0, double lon1, double lat1) {
  return {{lon0, lat0}, {lon1, lat0}, {lon1, lat1}, {lon0, lat1}};
}

// Region and city rows point into this list by position, 0 for TR and 1 for GR, so reordering it
// moves every place to another country. The names run in a fixed language order that starts with
// Turkish and English.
const std::vector<TestCountry> kCountries = {
    {"TR", {"Türkiye", "Turkey", "Türkei", "Turquie", "Turquía", "Turquia", "トルコ", "튀르키예"}},
    {"GR", {"Yunanistan", "Greece", "", "Grèce", "", "Grécia", "ギリシャ", "그리스"}},
};

// Two Turkish provinces with a town each, a Greek region, and the sea around them unplaced.
scan::Gazetteer small_world() {
  // Each box is given as west, south, east, north, with longitude first. Only Nevsehir has a
  // separate Turkish spelling, which lets a test tell a name taken from this data from one taken
  // from a clip's text.
  auto regions = testing::region_dataset(
      kCountries, {
                      {0, "TR-07", "Antalya", {}, {box(29.0, 36.0, 31.0, 37.0)}},
                      {0, "TR-50", "Nevsehir", {{"tr", "Nevşehir"}}, {box(34.0, 38.0, 35.5, 39.0)}},
                      {1, "GR-g1", "Thrace", {}, {box(26.0, 40.5, 28.0, 41.5)}},
                  });
  // Cities put latitude first, the reverse of the boxes above. Each town lies inside a Turkish
  // box: 36.2, 29.6 is in Antalya's and 38.6, 34.8 in Nevsehir's. The town Plaj bears the Turkish
  // name of the beach subject, and the queue test needs that clash.
  auto cities = testing::gazetteer(kCountries, {
                                                   {36.2, 29.6, 0, "Kaş", {{"en", "Kas"}}},
                                                   {38.6, 34.8, 0, "Plaj", {}},
                                               });
  return scan::Gazetteer(scan::load_region_dataset(regions).value(),
                         scan::load_gazetteer(cities).value());
}

constexpr double kKasLat = 36.2, kKasLon = 29.6;
constexpr double kPlajLat = 38.6, kPlajLon = 34.8;

// The two last numbers are both plain doubles, so swapping coverage and lift would still compile.
NameEvidence ev(std::string name, std::string source, double weight, std::uint64_t clips,
                double coverage, double lift) {
  return {std::move(name), std::move(source), weight, clips, coverage, lift};
}

TEST(FolderNameRanking, GatesAndScores) {
  // Coverage and lift are given, not derived, so a case can hold any pairing; n is the number of
  // clips asked about.
  struct Case {
    const char* what;
    std::vector<NameEvidence> evidence;
    std::size_t n;
    std::vector<FolderSuggestion> rows;
  };
  // The score grows with the number of agreeing sources to the power 1.1, so two sources multiply
  // it by about 2.14 and one source by 1.
  const double two_sources = std::pow(2.0, 1.1);
  // The expected score is mean weight × widest coverage × best lift, capped at 8, × the source
  // factor, and × 1.8 for a place. Speech at 0.8 with the subject at 1.0 gives a mean of 0.9, so
  // 0.9 × 1.0 × 8 × 2.1435 ≈ 15.43. A score must exceed 1.0: 0.5 × 2.0 is dropped and 0.5 × 2.5 =
  // 1.25 stays.
  const Case cases[] = {
      {"half of four at lift 2.0 passes the gate but scores 1.0",
       {ev("Plaj", "gorsel", 1.0, 2, 0.5, 2.0)},
       4,
       {}},
      {"lift 2.5 scores exactly 1.25",
       {ev("Plaj", "gorsel", 1.0, 2, 0.5, 2.5)},
       4,
       {{"Plaj", 2, {"gorsel"}, 1.25}}},
      {"lift 1.99 fails the gate", {ev("Plaj", "gorsel", 1.0, 2, 0.5, 1.99)}, 4, {}},
      {"a subject of two clips never stands alone", {ev("Plaj", "gorsel", 1.0, 2, 1.0, 30)}, 2, {}},
      {"speech alone never", {ev("Kapadokya", "ses", 0.8, 3, 1.0, 30)}, 3, {}},
      {"on-screen text alone never", {ev("Kapadokya", "yazi", 0.95, 3, 1.0, 30)}, 3, {}},
      {"speech and text together",
       {ev("Kapadokya", "ses", 0.8, 3, 1.0, 3.0), ev("Kapadokya", "yazi", 0.8, 3, 1.0, 3.0)},
       3,
       {{"Kapadokya", 3, {"ses", "yazi"}, 0.8 * 3.0 * two_sources}}},
      {"a place alone, lift capped at 8",
       {ev("Kaş", "meta", 1.0, 4, 1.0, 40)},
       4,
       {{"Kaş", 4, {"meta"}, 8.0 * 1.8}}},
      {"a place below lift 1.25", {ev("Kaş", "meta", 1.0, 4, 1.0, 1.2)}, 4, {}},
      {"the subject's spelling wins over speech in any case",
       {ev("plaj ", "ses", 0.8, 2, 2.0 / 3, 50), ev("Plaj", "gorsel", 1.0, 3, 1.0, 37.75)},
       3,
       {{"Plaj", 3, {"ses", "gorsel"}, 0.9 * 8.0 * two_sources}}},
      {"a NaN lift never wins the maximum",
       {ev("Plaj", "gorsel", 1.0, 3, 1.0, NAN), ev("Plaj", "ses", 0.8, 3, 1.0, 2.0)},
       3,
       {{"Plaj", 3, {"gorsel", "ses"}, 0.9 * 2.0 * two_sources}}},
  };
  for (const auto& c : cases) {
    const auto rows = rank_name_evidence(c.evidence, c.n);
    // The sizes must agree before the loop below, which indexes both lists with one counter.
    ASSERT_EQ(rows.size(), c.rows.size()) << c.what;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].ad, c.rows[i].ad) << c.what;
      EXPECT_EQ(rows[i].klip_sayisi, c.rows[i].klip_sayisi) << c.what;
      // The order of sources matters: they come out as the evidence was given, so speech stays
      // ahead of the subject even where the subject supplies the spelling.
      EXPECT_EQ(rows[i].kaynaklar, c.rows[i].kaynaklar) << c.what;
      EXPECT_NEAR(rows[i].puan, c.rows[i].puan, 1e-9) << c.what;
    }
  }
}

TEST(FolderNameRanking, OnlyTheThreeWidestNamesInOrder) {
  // The scores are E 4.0, D 1.8, C 1.75, B 2.0 and A 2.0. E scores highest yet is cut, because
  // names are ordered by how many of the clips they cover and not by score. A and B tie on
  // everything, and A comes first although B was given first.
  const std::vector<NameEvidence> five = {
      ev("E", "gorsel", 1.0, 3, 0.5, 8),   ev("D", "gorsel", 1.0, 4, 0.6, 3),
      ev("C", "gorsel", 1.0, 5, 0.7, 2.5), ev("B", "gorsel", 1.0, 6, 0.8, 2.5),
      ev("A", "gorsel", 1.0, 6, 0.8, 2.5),
  };
  const auto rows = rank_name_evidence(five, 8);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].ad, "A");
  EXPECT_EQ(rows[1].ad, "B");
  EXPECT_EQ(rows[2].ad, "C");
  // The comparison is on text, so it also pins the order of the keys. The score is 1.0 × 0.8 ×
  // 2.5.
  EXPECT_EQ(json(rows[0]).dump(),
            R"({"ad":"A","klip_sayisi":6,"kaynaklar":["gorsel"],"puan":2.0})");
}

TEST(SubjectEvidence, LiftNamesAndOrder) {
  const auto& concepts = sense::scene_concepts();
  // The indices are looked up by kimlik because the subjects' positions in the list may change. If
  // neither were found both would stay 0, and the check after the loop would stop the test.
  std::uint16_t beach = 0, forest = 0;
  for (std::size_t i = 0; i < concepts.size(); ++i) {
    if (concepts[i].kimlik == "beach") beach = static_cast<std::uint16_t>(i);
    if (concepts[i].kimlik == "forest") forest = static_cast<std::uint16_t>(i);
  }
  ASSERT_NE(beach, forest);
  const std::vector<std::int64_t> ids = {1, 2, 3};
  // File 1 carries beach twice, yet it may add only one to the count of three.
  std::map<std::int64_t, std::vector<std::uint16_t>> per_file = {
      {1, {beach, beach}}, {2, {beach, forest}}, {3, {beach}}};
  std::vector<std::uint32_t> counts(concepts.size(), 0);
  counts[beach] = 3;
  counts[forest] = 1;
  // One is added to both sides of the catalogue share: beach is on 3 of 99 tagged clips, so its
  // share is 4 / 100 and its lift 1.0 / 0.04 = 25. Forest is on one clip of the three asked about
  // and gets (1 / 3) / (2 / 100).
  const auto records = subject_evidence(ids, per_file, counts, 99, concepts, "tr");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].concept_id, "beach");
  EXPECT_EQ(records[0].name, "Plaj");
  EXPECT_EQ(records[0].clip_count, 3u) << "a file counts once per subject";
  EXPECT_DOUBLE_EQ(records[0].coverage, 1.0);
  EXPECT_DOUBLE_EQ(records[0].lift, 25.0);
  EXPECT_DOUBLE_EQ(records[1].lift, (1.0 / 3) / (2.0 / 100));

  // A region suffix is ignored whether it follows a hyphen or an underscore, and a language
  // without a name of its own falls back to English.
  const struct {
    const char* code;
    const char* name;
  } languages[] = {{"pt-BR", "Praia"}, {"zh", "Beach"}, {"ko", "해변"}, {"de_AT", "Strand"}};
  for (const auto& l : languages)
    EXPECT_EQ(concept_name_for(concepts[beach], l.code), l.name) << l.code;
}

TEST(TextEvidence, CandidateWordsAndMatchExpressions) {
  // Two-letter words are dropped, but length alone does not decide: "bir" goes while "kar" stays,
  // and Korean words of two syllables are kept. Pure numbers are dropped and "GH5s" is not. The
  // long dash separates words just as a space does.
  const struct {
    const char* text;
    std::vector<std::string> keys;
  } cases[] = {
      {"Kapadokya gezisi", {"kapadokya", "gezisi"}},
      {"kar av de bir", {"kar"}},
      {"한국 여행 서울", {"한국", "여행", "서울"}},
      {"2024 GH5s 42", {"gh5s"}},
      {"東京 カメラ ひらがな", {}},
      {"Köln—ŞİŞLİ", {"koln", "sisli"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> keys;
    // The cursor is moved on by each call, so it must live outside the loop; an empty result ends
    // the text.
    std::size_t at = 0;
    while (auto word = next_candidate_word(c.text, at)) keys.push_back(word->key);
    EXPECT_EQ(keys, c.keys) << c.text;
  }
  // Letters lose their marks, the dotless ı becomes i, punctuation vanishes and outer spaces are
  // trimmed, so differently typed forms of a name meet on one key.
  EXPECT_EQ(normalize_for_match("  Kuşadası, MERKEZ!! "), "kusadasi merkez");
  // These are full-text query strings: the column name before the colon limits the match to speech
  // or to on-screen text, and the quotes make the word a literal term.
  EXPECT_EQ(term_match_expression("kapadokya", true, false), "speech : \"kapadokya\"");
  EXPECT_EQ(term_match_expression("kapadokya", false, true), "ocr : \"kapadokya\"");
  EXPECT_EQ(term_match_expression("kapadokya", true, true),
            "speech : \"kapadokya\" OR ocr : \"kapadokya\"");
  EXPECT_EQ(capitalise_name("istanbul", "tr"), "İstanbul");
  EXPECT_EQ(capitalise_name("istanbul", "en"), "Istanbul");
  EXPECT_EQ(capitalise_name("IŞIK", "en"), "Işık");
}

TEST(TextEvidence, PlaceNamesFoundInText) {
  const auto world = small_world();
  // The text has NEVSEHIR without its ş, so the match must be on the folded key, while the name
  // handed back is the gazetteer's Turkish spelling. Countries count as places too.
  const auto found = text_name_candidates("Merhaba NEVSEHIR ve Yunanistan", world, "tr");
  std::vector<std::pair<std::string, std::string>> expected = {{"nevsehir", "Nevşehir"},
                                                               {"yunanistan", "Yunanistan"}};
  EXPECT_EQ(found.places, expected);
}

ClipPlace at(const char* place, const char* country, const char* code) {
  return {ClipPlace::Kind::Place, {place, country, code}};
}
// A clip without coordinates and a clip whose coordinates fall in no known place are different
// things: the first only lowers coverage, the second rules out a shared place.
const ClipPlace kNone{};
const ClipPlace kUnplaced{ClipPlace::Kind::Unplaced, {}};

// A shared town is tried first and then a shared country, and two countries give nothing. Clips
// without coordinates stay in the divisor, so five of six gives 5 / 6. Half of the clips being
// placed is enough, a third is not.
TEST(PlaceEvidence, SharedTownCountryOrNothing) {
  const auto kas = at("Kaş", "Türkiye", "TR"), plaj = at("Plaj", "Türkiye", "TR"),
             thrace = at("Thrace", "Yunanistan", "GR");
  const struct {
    const char* what;
    std::vector<ClipPlace> requested;
    std::optional<std::pair<std::string, std::uint64_t>> found;
    double coverage;
  } cases[] = {
      {"five in one town, one without coordinates",
       {kas, kas, kas, kas, kas, kNone},
       std::pair<std::string, std::uint64_t>{"Kaş", 5},
       5.0 / 6},
      {"two towns of one country",
       {kas, plaj, kas},
       std::pair<std::string, std::uint64_t>{"Türkiye", 3},
       1.0},
      {"two countries", {kas, thrace}, std::nullopt, 0},
      {"one unplaced clip spoils it", {kas, kas, kUnplaced}, std::nullopt, 0},
      {"one placed clip of two",
       {kas, kNone},
       std::pair<std::string, std::uint64_t>{"Kaş", 1},
       0.5},
      {"one placed clip of three", {kas, kNone, kNone}, std::nullopt, 0},
      {"nothing placed", {kNone, kNone}, std::nullopt, 0},
  };
  // These are only the placed clips; the total of 100 is passed on its own, so the share of Kaş is
  // 6 / 100 and not 6 / 8. Unlike the subject lift, nothing is added to either side. The first
  // case is asked again after the loop and must stay first.
  const std::vector<ClipPlace> catalogue = {kas, kas, kas, kas, kas, kas, plaj, thrace};
  for (const auto& c : cases) {
    const auto found = place_evidence(c.requested, catalogue, 100);
    ASSERT_EQ(found.has_value(), c.found.has_value()) << c.what;
    if (!found) continue;
    EXPECT_EQ(found->name, c.found->first) << c.what;
    EXPECT_EQ(found->clip_count, c.found->second) << c.what;
    EXPECT_DOUBLE_EQ(found->coverage, c.coverage) << c.what;
  }
  // Six Kaş clips in the catalogue of 100: lift = (5/6) / (6/100).
  EXPECT_DOUBLE_EQ(place_evidence(cases[0].requested, catalogue, 100)->lift, (5.0 / 6) / 0.06);

  const auto world = small_world();
  scan::PlaceLabelContext context{"tr", {}};
  // The point 0, 0 is taken as no coordinates at all, like a missing latitude, while 10, 10 is a
  // real position outside every box. Mixing these up would let an empty GPS field spoil a shared
  // town.
  EXPECT_EQ(clip_place(world, context, 0.0, 0.0).kind, ClipPlace::Kind::None);
  EXPECT_EQ(clip_place(world, context, std::nullopt, 29.0).kind, ClipPlace::Kind::None);
  EXPECT_EQ(clip_place(world, context, 10.0, 10.0).kind, ClipPlace::Kind::Unplaced);
  EXPECT_EQ(clip_place(world, context, kKasLat, kKasLon).label.place, "Kaş");
}

// The helpers write straight into the tables, so a test controls exactly which clips count as
// tagged, placed or spoken in. Each test starts with its own catalogue and counter.
class FolderNames : public testing::ClipCatalogueTest {
 protected:
  void SetUp() override {
    ClipCatalogueTest::SetUp();
    // Tags count only when written under the current tagger version, so the helpers are given this
    // value and not a fixed string.
    version_ = sense::sense_tagger_version();
  }
  // Existing settings are replaced, so a test may switch channels over halfway through.
  void switches(const char* visual, const char* speech, const char* text) {
    sql(std::string(
            "INSERT OR REPLACE INTO settings (key, value) VALUES ('plugin.visual.enabled', '") +
        visual + "'), ('plugin.speech.enabled', '" + speech + "'), ('plugin.text.enabled', '" +
        text + "')");
  }
  // The counter runs on across calls, so paths stay distinct within a test. The columns are SQL
  // assignments such as "lat = 36.2, lon = 29.6".
  std::vector<std::int64_t> clips(int count, const std::string& columns = "") {
    std::vector<std::int64_t> ids;
    for (int i = 0; i < count; ++i)
      ids.push_back(add("/k/c" + std::to_string(next_++) + ".mov", columns));
    return ids;
  }
  void tag(std::int64_t id, const std::string& subject, const std::string& version) {
    // The clip is marked as tagged even when no subject is given, which makes it part of the total
    // that shares are measured against. A second subject for the same clip leaves the existing
    // mark, and its version, as it is.
    sql("INSERT OR IGNORE INTO sense_etiketlenen (file_id, surum) VALUES (" + std::to_string(id) +
        ", '" + version + "')");
    if (!subject.empty())
      sql("INSERT INTO sense_etiket (file_id, anahtar) VALUES (" + std::to_string(id) +
          ", 'sense_konu_" + subject + "')");
  }
  void say(std::int64_t id, const std::string& kind, const std::string& text) {
    // The same words go into the moment row and the search row, so both describe one clip alike. A
    // transcript fills the speech column, and any other kind fills the on-screen one. The text is
    // pasted into the SQL, so it must hold no single quote.
    sql("INSERT INTO moments (file_id, start_ms, kind, text, source) VALUES (" +
        std::to_string(id) + ", 0, '" + kind + "', '" + text + "', 'ai')");
    sql("INSERT INTO search_fts (core, speech, ocr, file_id) VALUES ('', " +
        std::string(kind == "transcript" ? "'" + text + "', ''" : "'', '" + text + "'") + ", " +
        std::to_string(id) + ")");
  }

  std::string version_;
  int next_ = 0;
  scan::Gazetteer world_ = small_world();
};

TEST_F(FolderNames, BeachTripNamedBySubjectAndSpeech) {
  switches("1", "1", "1");
  const auto trip = clips(3);
  for (auto id : trip) tag(id, "beach", version_);
  // The lift is 1.0 / (4 / 151) = 37.75, which the cap brings down to 8, the whole score of a
  // single source.
  for (auto id : clips(147)) tag(id, "", version_);  // beach on 3 of 150 tagged clips: 2 %
  EXPECT_EQ(json(suggest_folder_names(db(), trip, "tr", world_)).dump(),
            R"([{"ad":"Plaj","klip_sayisi":3,"kaynaklar":["gorsel"],"puan":8.0}])");

  say(trip[0], "transcript", "plaj çok güzel");
  say(trip[2], "transcript", "bu plaj");
  // The ids are shuffled and one is repeated; it must count once, or coverage would be taken over
  // four clips. Speech covers two of three and the subject all three, and the wider figure is
  // used.
  const auto rows = suggest_folder_names(db(), {trip[2], trip[0], trip[1], trip[0]}, "tr", world_);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].ad, "Plaj");
  EXPECT_EQ(rows[0].kaynaklar, (std::vector<std::string>{"ses", "gorsel"}));
  EXPECT_NEAR(rows[0].puan, 15.43, 0.005);
  EXPECT_EQ(json(suggest_folder_names(db(), trip, std::string_view("en"), world_))[0]["ad"],
            "Beach");
}

TEST_F(FolderNames, OlderTagsCountInNOnlyAndUnknownConceptsAreIgnored) {
  switches("1", "0", "0");
  const auto ids = clips(4);
  for (int i = 0; i < 3; ++i) tag(ids[i], "beach", version_);
  // The fourth clip stays in the divisor of coverage, 3 / 4, but its older tag adds neither to the
  // subject's count nor to the tagged total. That total is 3 + 20, so the lift is 0.75 / (4 / 24)
  // = 4.5.
  tag(ids[3], "beach", "older");
  tag(ids[0], "no_such_concept", version_);
  for (auto id : clips(20)) tag(id, "", version_);
  const auto records = subject_records(db(), ids, version_, sense::scene_concepts(), "tr");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].clip_count, 3u);
  EXPECT_DOUBLE_EQ(records[0].coverage, 0.75);
  EXPECT_DOUBLE_EQ(records[0].lift, 0.75 / (4.0 / 24));
}

TEST_F(FolderNames, SwitchesAndPlaces) {
  const auto town = clips(5, "lat = 36.2, lon = 29.6");
  const auto bare = clips(1);
  // These clips have no usable position and only enlarge the catalogue to ten. The town's lift is
  // then (5 / 6) / (5 / 10), about 1.67; without them it would be 1.0 and miss the 1.25 gate.
  clips(4, "lat = 0, lon = 0");
  std::vector<std::int64_t> ids = town;
  ids.push_back(bare[0]);

  switches("0", "0", "0");
  EXPECT_TRUE(suggest_folder_names(db(), ids, "tr", world_).empty());
  EXPECT_TRUE(suggest_folder_names(db(), {}, "tr", world_).empty());

  // The place needs no tags or text: one enabled plugin is enough for it to be suggested, while
  // with all three off even a clear place stays silent.
  switches("0", "1", "0");
  const auto place = place_evidence_for(db(), ids, "tr", world_);
  ASSERT_TRUE(place);
  EXPECT_EQ(place->name, "Kaş");
  EXPECT_EQ(place->clip_count, 5u);
  EXPECT_DOUBLE_EQ(place->coverage, 5.0 / 6);
  const auto rows = suggest_folder_names(db(), ids, "tr", world_);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].ad, "Kaş");
  EXPECT_EQ(rows[0].kaynaklar, std::vector<std::string>{"meta"});
  EXPECT_EQ(suggest_folder_names(db(), ids, "en", world_)[0].ad, "Kas");
}

TEST_F(FolderNames, SpeechOnOnScreenTextOffReadsOnlySpeech) {
  const auto ids = clips(3);
  // Seven clips without words make the term commoner among the asked clips than in the whole
  // catalogue.
  clips(7);
  say(ids[0], "transcript", "Kapadokya");
  say(ids[1], "ocr", "KAPADOKYA");
  say(ids[2], "ocr", "KAPADOKYA");
  // The two spellings fold to one key and form a single record, with the clips of each channel
  // counted apart. With on-screen text off, only the one spoken clip is left.
  const auto both = speech_text_evidence(db(), ids, "tr", true, true, world_);
  ASSERT_EQ(both.size(), 1u);
  EXPECT_EQ(both[0].name, "Kapadokya") << "the form with lower-case letters";
  EXPECT_EQ(both[0].speech_clips, 1u);
  EXPECT_EQ(both[0].text_clips, 2u);
  EXPECT_TRUE(speech_text_evidence(db(), ids, "tr", true, false, world_).empty())
      << "one clip of three is not enough";
  const auto text_only = speech_text_evidence(db(), ids, "tr", false, true, world_);
  ASSERT_EQ(text_only.size(), 1u);
  EXPECT_EQ(text_only[0].name, "Kapadokya") << "capitalised from the only form";
  EXPECT_EQ(text_only[0].speech_clips, 0u);
  EXPECT_TRUE(
      speech_text_evidence(db(), std::vector<std::int64_t>{ids[0]}, "tr", true, true, world_)
          .empty());
}

TEST_F(FolderNames, PlaceNamesInTextsFollowTheGazetteerAndLanguageOfEachCall) {
  const auto ids = clips(3);
  clips(7);
  say(ids[0], "transcript", "nevsehir gezisi");
  say(ids[1], "transcript", "nevsehir gezisi");
  const scan::Gazetteer no_places(scan::RegionDataset{}, scan::CityGazetteer{});
  // Both spellings begin with "Nev" and "gezisi" does not, so this picks the place term however
  // the terms are ordered. Without a gazetteer the name is the spoken word capitalised, hence a
  // plain s.
  const auto place_name = [&](const scan::Gazetteer& places, std::string_view language) {
    for (const auto& term : speech_text_evidence(db(), ids, language, true, true, places))
      if (term.name.starts_with("Nev")) return term.name;
    return std::string("none");
  };
  // Asked in turn, so names kept from one call must not answer the next.
  EXPECT_EQ(place_name(world_, "tr"), "Nevşehir");
  EXPECT_EQ(place_name(no_places, "tr"), "Nevsehir");
  EXPECT_EQ(place_name(world_, "tr"), "Nevşehir");
  EXPECT_EQ(place_name(world_, "en"), "Nevsehir");
  EXPECT_EQ(place_name(world_, "tr"), "Nevşehir");
}

TEST_F(FolderNames, QueueGroups) {
  switches("1", "0", "0");
  const auto two = clips(2, "lat = 36.2, lon = 29.6");
  EXPECT_TRUE(queue_folder_suggestions(db(), "tr", true, world_).empty());

  const auto more = clips(8, "lat = 36.2, lon = 29.6");
  std::vector<std::int64_t> queue = two;
  queue.insert(queue.end(), more.begin(), more.end());
  // The last three clips are marked as tagged without a subject. Beach is on seven clips and
  // forest on the first six of them; of the two only forest, Orman, gets a row.
  for (int i = 0; i < 10; ++i) tag(queue[i], i < 7 ? "beach" : "", version_);
  for (int i = 0; i < 6; ++i) tag(queue[i], "forest", version_);
  auto rows = queue_folder_suggestions(db(), "tr", true, world_);
  ASSERT_EQ(rows.size(), 2u) << json(rows).dump();
  // In the queue the score is simply the share of clips: ten of ten gives 1.0 and six of ten gives
  // 0.6, with no lift involved.
  EXPECT_EQ(json(rows[0]).dump(),
            R"({"ad":"Kaş","klip_sayisi":10,"kaynaklar":["meta"],"puan":1.0})");
  EXPECT_EQ(rows[1].ad, "Orman");
  EXPECT_DOUBLE_EQ(rows[1].puan, 0.6);
  // An empty selection stands for the whole queue, so both entry points must agree.
  EXPECT_EQ(json(suggest_folder_names(db(), {}, "tr", world_)), json(rows));
  EXPECT_EQ(queue_folder_suggestions(db(), "tr", false, world_).size(), 1u);

  // A town and a subject of one folded name and count: one row named by the town.
  sql("UPDATE files SET lat = 38.6, lon = 34.8 WHERE id IN (" + std::to_string(queue[0]) + "," +
      std::to_string(queue[1]) + "," + std::to_string(queue[2]) + ")");
  // The ids rise in the order of insertion, so this leaves beach on exactly the three clips just
  // moved to the town of Plaj. Name and count then match, which the merge needs.
  sql("DELETE FROM sense_etiket WHERE anahtar = 'sense_konu_beach' AND file_id > " +
      std::to_string(queue[2]));
  rows = queue_folder_suggestions(db(), "tr", true, world_);
  bool found = false;
  // The row is searched for by name, since its position among the others is not what is tested.
  for (const auto& r : rows)
    if (r.ad == "Plaj") {
      found = true;
      EXPECT_EQ(r.kaynaklar, (std::vector<std::string>{"meta", "gorsel"}));
      EXPECT_EQ(r.klip_sayisi, 3u);
    }
  EXPECT_TRUE(found) << json(rows).dump();
}

}  // namespace
}  // namespace corvak::katalog
