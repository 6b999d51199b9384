// The phone's filter chips, their layout and key labels.
#include <gtest/gtest.h>

#include "migrated_catalogue.h"
#include "eslik_kopru/package_filters.h"

namespace corvak::eslik_kopru {
namespace {

using eslik::Suzgec;

Suzgec chip(std::string key, std::vector<std::int64_t> clips = {1}) {
  return Suzgec{std::move(key), std::nullopt, std::move(clips), std::nullopt, std::nullopt};
}

std::vector<std::string> section_ids(const std::vector<eslik::SuzgecBolumu>& layout) {
  std::vector<std::string> out;
  for (const auto& s : layout) out.push_back(s.id);
  return out;
}

TEST(PackageFilters, Sections) {
  for (auto [key, section] : std::initializer_list<std::pair<const char*, const char*>>{
           {"windy", "sense"}, {"sense_drone", "sense"}, {"voiced", "sense"}, {"bit10", "teknik"}, {"fhd", "teknik"},
           {"codec_hevc", "teknik"}, {"long", "ne"}, {"vertical", "ne"}, {"cam:X", "nereden"}, {"morning", "nereden"},
           {"nocamera", "nereden"}, {"session:1-2", "nereden"}, {"noted", "ne"}})
    EXPECT_EQ(filter_section(key), section) << key;
}

TEST(PackageFilters, LayoutOfAFewChips) {
  const auto layout = build_filter_layout("xx", {chip("vertical"), chip("fhd")});
  EXPECT_EQ(section_ids(layout), (std::vector<std::string>{"ne", "teknik"}));
  ASSERT_EQ(layout[0].satirlar.size(), 3u);
  EXPECT_EQ(layout[0].baslik, "tumsuz.section.what") << "no interface language: the message key";
  EXPECT_EQ(layout[0].satirlar[0].id, "yon");
  EXPECT_EQ(layout[0].satirlar[0].anahtarlar, std::vector<std::string>{"vertical"});
  EXPECT_EQ(layout[0].satirlar[1].id, "durum");
  EXPECT_EQ(layout[0].satirlar[1].anahtarlar, (std::vector<std::string>{"titled", "untagged"}));
  EXPECT_EQ(layout[0].satirlar[2].id, "etiketler");
  EXPECT_TRUE(layout[0].satirlar[2].anahtarlar.empty());
  EXPECT_EQ(layout[1].satirlar.size(), 1u);
  EXPECT_EQ(layout[1].satirlar[0].id, "cozunurluk");

  // The dictionaries hold no text for these keys yet, so every language shows the key.
  const auto translated = build_filter_layout("tr", {chip("vertical")});
  EXPECT_EQ(translated[0].baslik, "tumsuz.section.what");

  const auto sessions =
      build_filter_layout("en", {chip("session:5-9"), chip("session:12-20"), chip("session:x"), chip("analyzed")});
  ASSERT_EQ(section_ids(sessions), (std::vector<std::string>{"ne", "nereden"}));
  EXPECT_EQ(sessions[1].satirlar[0].anahtarlar,
            (std::vector<std::string>{"session:12-20", "session:5-9", "session:x"}));
  EXPECT_EQ(sessions[0].satirlar[0].anahtarlar, (std::vector<std::string>{"analyzed", "titled", "untagged"}));
}

using PackageChips = MigratedCatalogueTest;

// Camera names come from the files' own metadata: one with an apostrophe
// and LIKE wildcards must match exactly its own clips.
TEST_F(PackageChips, ChipsMatchOnlyThePackagesClipsAndCameraNamesExactly) {
  sql("INSERT INTO cameras (raw_key, display_name) VALUES ('a', 'O''Brien %_'), ('b', 'O''Brien xy')");
  sql("INSERT INTO files (id, path, file_name, size, mtime, created_at, captured_at, width, height, camera_raw) VALUES "
      "(1, '/1.mov', '1.mov', 1, 1, 0, 1, 1080, 1920, 'a'), (2, '/2.mov', '2.mov', 1, 1, 0, 2, 1920, 1080, 'b'), "
      "(3, '/3.mov', '3.mov', 1, 1, 0, 3, 1080, 1920, 'b')");
  auto chips = build_filter_chips(*db, "1,2", "en");
  ASSERT_TRUE(chips) << chips.error().message;
  std::map<std::string, std::vector<std::int64_t>> by_key;
  for (const auto& c : *chips) {
    EXPECT_TRUE(by_key.emplace(c.anahtar, c.klipler).second) << "one chip per key: " << c.anahtar;
    EXPECT_FALSE(c.klipler.empty());
    EXPECT_EQ(c.grup, std::string(filter_section(c.anahtar)));
  }
  EXPECT_EQ(by_key["vertical"], std::vector<std::int64_t>{1}) << "clip 3 is not in the package";
  EXPECT_EQ(by_key["horizontal"], std::vector<std::int64_t>{2});
  ASSERT_TRUE(by_key.contains("cam:O'Brien %_"));
  EXPECT_EQ(by_key["cam:O'Brien %_"], std::vector<std::int64_t>{1});
  EXPECT_EQ(by_key["cam:O'Brien xy"], std::vector<std::int64_t>{2});
  for (const auto& c : *chips) {
    if (c.anahtar == "vertical") EXPECT_EQ(c.eksen, "yon");
    if (c.anahtar == "cam:O'Brien %_") EXPECT_EQ(c.ad, "O'Brien %_");
  }
}

TEST(PackageFilters, KeyLabelsForKeysWithoutChips) {
  eslik::KlipKaydi clip;
  clip.sense = {"sense_drone", "sense_selfie"};
  const auto labels = build_key_labels("en", {clip}, {chip("sense_selfie")});
  EXPECT_FALSE(labels.contains("sense_selfie")) << "a chip carries its own label";
  for (const auto& [k, v] : labels) EXPECT_FALSE(v.empty()) << k;
}

}  // namespace
}  // namespace corvak::eslik_kopru
