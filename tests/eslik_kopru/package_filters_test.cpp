// The phone's filter chips, their layout and key labels.
#include <gtest/gtest.h>

#include "db/settings.h"
#include "eslik_kopru/package_filters.h"
#include "eslik_kopru/search_rules.h"
#include "migrated_catalogue.h"
#include "search/filter_keys.h"

namespace corvak::eslik_kopru {
namespace {

using eslik::Suzgec;

// Makes a chip with just a key and its clips; the optional fields stay unset, as neither layout
// nor key labels are checked against them here.
Suzgec chip(std::string key, std::vector<std::int64_t> clips = {1}) {
  return Suzgec{std::move(key), std::nullopt, std::move(clips), std::nullopt, std::nullopt};
}

// Reduces a layout to its section ids, in order, so that a test can compare the sections at once.
std::vector<std::string> section_ids(const std::vector<eslik::SuzgecBolumu>& layout) {
  std::vector<std::string> out;
  for (const auto& s : layout) out.push_back(s.id);
  return out;
}

TEST(PackageFilters, Sections) {
  // Covers fixed keys as well as keys that carry a value after a prefix, such as "cam:X" and
  // "session:1-2". "nocamera" belongs with the cameras in "nereden", not with the technical keys.
  for (auto [key, section] :
       std::initializer_list<std::pair<const char*, const char*>>{{"windy", "sense"},
                                                                  {"sense_drone", "sense"},
                                                                  {"voiced", "sense"},
                                                                  {"bit10", "teknik"},
                                                                  {"fhd", "teknik"},
                                                                  {"codec_hevc", "teknik"},
                                                                  {"long", "ne"},
                                                                  {"vertical", "ne"},
                                                                  {"cam:X", "nereden"},
                                                                  {"morning", "nereden"},
                                                                  {"nocamera", "nereden"},
                                                                  {"session:1-2", "nereden"},
                                                                  {"noted", "ne"}})
    EXPECT_EQ(filter_section(key), section) << key;
}

TEST(PackageFilters, LayoutOfAFewChips) {
  // The unknown language "xx" keeps the titles as message keys, so the structure is compared
  // without any translation.
  const auto layout = build_filter_layout("xx", {chip("vertical"), chip("fhd")});
  EXPECT_EQ(section_ids(layout), (std::vector<std::string>{"ne", "teknik"}));
  ASSERT_EQ(layout[0].satirlar.size(), 3u);
  EXPECT_EQ(layout[0].baslik, "tumsuz.section.what") << "no interface language: the message key";
  EXPECT_EQ(layout[0].satirlar[0].id, "yon");
  EXPECT_EQ(layout[0].satirlar[0].anahtarlar, std::vector<std::string>{"vertical"});
  EXPECT_EQ(layout[0].satirlar[1].id, "durum");
  // Neither key was passed in as a chip: the layout adds "titled" and "untagged" to this row by
  // itself.
  EXPECT_EQ(layout[0].satirlar[1].anahtarlar, (std::vector<std::string>{"titled", "untagged"}));
  EXPECT_EQ(layout[0].satirlar[2].id, "etiketler");
  // The tag row is there as well, with no keys of its own.
  EXPECT_TRUE(layout[0].satirlar[2].anahtarlar.empty());
  EXPECT_EQ(layout[1].satirlar.size(), 1u);
  EXPECT_EQ(layout[1].satirlar[0].id, "cozunurluk");

  // An interface language titles the sections and rows in its own words.
  const auto translated = build_filter_layout("tr", {chip("vertical")});
  EXPECT_EQ(translated[0].baslik, "Ne");
  EXPECT_EQ(translated[0].satirlar[0].baslik, "Yön");
  // The technical section is at index 1 although the only chip is "fhd", because "ne" comes first
  // even without a chip of its own. The tag "en_GB" is read as English.
  EXPECT_EQ(build_filter_layout("en_GB", {chip("fhd")})[1].baslik, "Technical");

  // "session:x" has no number range; it must neither break the ordering nor disappear.
  const auto sessions = build_filter_layout(
      "en", {chip("session:5-9"), chip("session:12-20"), chip("session:x"), chip("analyzed")});
  ASSERT_EQ(section_ids(sessions), (std::vector<std::string>{"ne", "nereden"}));
  // The layout orders sessions itself: 12-20 comes before 5-9, which was passed in first, and the
  // key without numbers ends the row.
  EXPECT_EQ(sessions[1].satirlar[0].anahtarlar,
            (std::vector<std::string>{"session:12-20", "session:5-9", "session:x"}));
  // With no orientation chip the row "yon" is missing, so the state row moves up to index 0. A
  // chip that was passed in stands before the two keys added by the layout.
  EXPECT_EQ(sessions[0].satirlar[0].anahtarlar,
            (std::vector<std::string>{"analyzed", "titled", "untagged"}));
}

using PackageChips = MigratedCatalogueTest;

// Camera names come from the files' own metadata: one with an apostrophe
// and LIKE wildcards must match exactly its own clips.
TEST_F(PackageChips, ChipsMatchOnlyThePackagesClipsAndCameraNamesExactly) {
  // The doubled apostrophes are SQL escapes for one. Used as a LIKE pattern, "O'Brien %_" would
  // also match "O'Brien xy", since % takes any run of characters and _ takes one, and clip 2 would
  // show up under the wrong camera.
  sql("INSERT INTO cameras (raw_key, display_name) VALUES ('a', 'O''Brien %_'), ('b', 'O''Brien "
      "xy')");
  // Clip 3 is upright like clip 1 and has clip 2's camera, so it would appear in two of the
  // checked chips if the id list were not applied.
  sql("INSERT INTO files (id, path, file_name, size, mtime, created_at, captured_at, width, "
      "height, camera_raw) VALUES "
      "(1, '/1.mov', '1.mov', 1, 1, 0, 1, 1080, 1920, 'a'), (2, '/2.mov', '2.mov', 1, 1, 0, 2, "
      "1920, 1080, 'b'), "
      "(3, '/3.mov', '3.mov', 1, 1, 0, 3, 1080, 1920, 'b')");
  // The package's clips are given as a comma-separated list of ids.
  auto chips = build_filter_chips(*db, "1,2", "en");
  ASSERT_TRUE(chips) << chips.error().message;
  std::map<std::string, std::vector<std::int64_t>> by_key;
  for (const auto& c : *chips) {
    // emplace refuses a key that is already in the map, which is how a second chip with the same
    // key is noticed.
    EXPECT_TRUE(by_key.emplace(c.anahtar, c.klipler).second) << "one chip per key: " << c.anahtar;
    // A filter that matches none of the package's clips gets no chip.
    EXPECT_FALSE(c.klipler.empty());
    EXPECT_EQ(c.grup, std::string(filter_section(c.anahtar)));
  }
  EXPECT_EQ(by_key["vertical"], std::vector<std::int64_t>{1}) << "clip 3 is not in the package";
  EXPECT_EQ(by_key["horizontal"], std::vector<std::int64_t>{2});
  // Asked before indexing, because operator[] would insert a missing key with an empty list.
  ASSERT_TRUE(by_key.contains("cam:O'Brien %_"));
  EXPECT_EQ(by_key["cam:O'Brien %_"], std::vector<std::int64_t>{1});
  EXPECT_EQ(by_key["cam:O'Brien xy"], std::vector<std::int64_t>{2});
  for (const auto& c : *chips) {
    if (c.anahtar == "vertical") EXPECT_EQ(c.eksen, "yon");
    // A camera chip is named by the part of its key after "cam:", with the wildcards unchanged.
    if (c.anahtar == "cam:O'Brien %_") EXPECT_EQ(c.ad, "O'Brien %_");
  }
}

// A label has three sources: the dictionary of the language, the text after "cam:" and the name
// handed in, as for "kaynak:3". "pt-BR" falls back to "pt", while an unknown language or key gives
// nullopt and no label in another language.
TEST(PackageFilters, LabelsFromTheDictionaries) {
  const struct {
    const char* language;
    const char* key;
    const char* own;
    std::optional<std::string> label;
  } cases[] = {
      {"en", "fps_slowmo", "", "90+ FPS"},     {"en", "codec_hevc", "", "HEVC / H.265"},
      {"en", "bit10", "", "10-bit and above"}, {"en", "fps_smooth", "", "~50–60 FPS"},
      {"tr", "vertical", "", "Dikey"},         {"pt-BR", "vertical", "", "Vertical"},
      {"en", "cam:Sony", "", "Sony"},          {"en", "kaynak:3", "Kart A", "Kart A"},
      {"xx", "vertical", "", std::nullopt},    {"en", "bilinmeyen", "", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(filter_label(c.language, c.key, c.own), c.label) << c.language << " " << c.key;
}

// Every key the counters count, and the facet keys, have a name of their own.
TEST(PackageFilters, EveryCountedKeyHasAName) {
  // Copied into a vector so that the facet keys can be added after the counted ones.
  std::vector<std::string_view> keys(search::counted_filter_keys().begin(),
                                     search::counted_filter_keys().end());
  for (std::string_view facet : {"noted", "titled", "tagged", "untagged", "has_scenes", "collected",
                                 "uncollected", "sense_ic", "sense_dis", "sense_yarim",
                                 "sense_yakin", "sense_genis", "sense_drone", "sense_selfie"})
    keys.push_back(facet);
  // Passing an empty own name means that a label has to come from the dictionaries, in each of the
  // eight languages.
  for (std::string_view key : keys)
    for (const char* language : {"tr", "en", "de", "fr", "ja", "ko", "es", "pt"})
      EXPECT_TRUE(filter_label(language, key, "")) << language << " " << key;
}

// A package built in English carries its chips' names, and the phone's
// search finds the chips by words taken from them.
TEST_F(PackageChips, AnEnglishPackageNamesItsChipsAndSearchesByThoseNames) {
  // The two clips differ in codec, container, orientation and frame rate, so each expected name
  // below has a clip behind it: 120 fps gives "fps_slowmo" and 50 fps gives "fps_smooth".
  sql("INSERT INTO files (id, path, file_name, size, mtime, created_at, captured_at, width, "
      "height, fps, codec) VALUES "
      "(1, '/1.mov', '1.mov', 1, 1, 0, 1, 1920, 1080, 120, 'hevc'), "
      "(2, '/2.mp4', '2.mp4', 1, 1, 0, 2, 1080, 1920, 50, 'h264')");
  auto chips = build_filter_chips(*db, "1,2", "en");
  ASSERT_TRUE(chips) << chips.error().message;
  std::map<std::string, std::optional<std::string>> names;
  for (const auto& c : *chips) names[c.anahtar] = c.ad;
  const std::pair<const char*, const char*> expected[] = {
      {"codec_hevc", "HEVC / H.265"}, {"fps_slowmo", "90+ FPS"},
      {"fps_smooth", "~50–60 FPS"},   {"fhd", "Full HD"},
      {"vertical", "Vertical"},       {"mov", "MOV"},
  };
  for (auto [key, name] : expected) EXPECT_EQ(names[key], std::optional<std::string>(name)) << key;

  // Takes the chips just built, so the words come from the same names that the package carries.
  const auto rules = build_search_rules(db::ConnectionSettingReader(*db), "en", *chips);
  // The phrases cover both halves of "HEVC / H.265", with and without the dot, and numbers that
  // appear in no clip: "60fps" has to reach "fps_smooth" through the range, although the clip runs
  // at 50.
  const std::pair<const char*, const char*> phrases[] = {
      {"hevc", "codec_hevc"},       {"h265", "codec_hevc"},    {"h.265", "codec_hevc"},
      {"codec hevc", "codec_hevc"}, {"120 fps", "fps_slowmo"}, {"60fps", "fps_smooth"},
      {"full hd", "fhd"},           {"vertical", "vertical"},
  };
  for (auto [phrase, key] : phrases) {
    const auto it = rules.sozluk.find(phrase);
    // Ends the test when a phrase is missing, since the next line dereferences the iterator.
    ASSERT_NE(it, rules.sozluk.end()) << phrase;
    EXPECT_EQ(it->second, key) << phrase;
  }
  // the names of every language feed the rules: none may turn "2.5K" into a "5k"
  EXPECT_FALSE(rules.sozluk.contains("5k"));
}

TEST(PackageFilters, KeyLabelsForKeysWithoutChips) {
  eslik::KlipKaydi clip;
  // Both keys are on the clip, but just one of them also has a chip, so that one must be missing
  // from the labels.
  clip.sense = {"sense_drone", "sense_selfie"};
  const auto labels = build_key_labels("en", {clip}, {chip("sense_selfie")});
  EXPECT_FALSE(labels.contains("sense_selfie")) << "a chip carries its own label";
  for (const auto& [k, v] : labels) EXPECT_FALSE(v.empty()) << k;
}

}  // namespace
}  // namespace corvak::eslik_kopru
