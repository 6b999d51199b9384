// The chip measurement over a small migrated catalogue: answers as rows, the
// repeatable sample, and the precision and recall report.
#include "sense/olcum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "search/clip_catalogue.h"
#include "sense/olcum_rapor.h"
#include "sense/tagger_version.h"

namespace corvak::sense {
namespace {

using json = nlohmann::json;
using Rows = std::vector<std::pair<std::string, std::string>>;

// SplitMix64 as published (Vigna): the state advances by the golden-ratio
// increment, then the output is mixed.
std::uint64_t reference_splitmix(std::uint64_t state) {
  // Unsigned arithmetic wraps modulo 2^64, which the algorithm relies on.
  state += 0x9e3779b97f4a7c15ULL;
  std::uint64_t z = state;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// Works out the expected sampling order apart from the code under test: ids sorted by their
// SplitMix64 value. The mixing maps different ids to different values, so the comparison by id
// only matters as a guard. Since the order depends on nothing but the ids, it is the same on each
// run.
std::vector<std::int64_t> splitmix_order(std::vector<std::int64_t> ids) {
  std::ranges::stable_sort(ids, [](std::int64_t a, std::int64_t b) {
    const auto ka = reference_splitmix(static_cast<std::uint64_t>(a));
    const auto kb = reference_splitmix(static_cast<std::uint64_t>(b));
    return ka != kb ? ka < kb : a < b;
  });
  return ids;
}

TEST(MeasurementAnswers, ObjectAndArrayFormsGiveTheSameRows) {
  // Fields that were not given still produce rows: selfie and drone fall back to "hayir" and the
  // sample kind to "secme". Two answers therefore become five rows.
  const Rows five = {{"mekan", "ic"},
                     {"kadraj", "orta"},
                     {"sense_selfie", "hayir"},
                     {"sense_drone", "hayir"},
                     {"ornek", "secme"}};
  for (const json& given : {json{{"mekan", "ic"}, {"kadraj", "orta"}}, json::array({"ic", "orta"}),
                            json::array({"ic", "orta", false, false, json::array(), false})}) {
    auto cevap = read_cevap(given);
    ASSERT_TRUE(cevap) << cevap.error() << given.dump();
    auto rows = answer_rows(*cevap);
    ASSERT_TRUE(rows) << rows.error();
    EXPECT_EQ(*rows, five) << given.dump();
  }
  // Subjects in the given order, objects or pairs; a repeated key keeps the later answer when
  // stored.
  auto full = read_cevap(
      {{"mekan", "dis"},
       {"kadraj", "yakin"},
       {"selfie", true},
       {"drone", true},
       {"konular", json::array({json{{"anahtar", "sense_konu_sea"}, {"dogru", false}, {"x", 1}},
                                json::array({"sense_konu_beach", true})})},
       {"rastgele", true}});
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(*answer_rows(*full), (Rows{{"mekan", "dis"},
                                       {"kadraj", "yakin"},
                                       {"sense_selfie", "evet"},
                                       {"sense_drone", "evet"},
                                       {"sense_konu_sea", "yanlis"},
                                       {"sense_konu_beach", "dogru"},
                                       {"ornek", "rastgele"}}));
}

TEST(MeasurementAnswers, RefusalsNameTheAnswer) {
  // These answers have the right shape, so read_cevap accepts them and answer_rows refuses them by
  // value. "orta" is an answer for kadraj but not for mekan. A subject needs the sense_konu_
  // prefix and a known name after it: sense_ic has no such prefix, and the prefix alone is not
  // enough.
  const struct {
    json cevap;
    std::string error;
  } cases[] = {
      {{{"mekan", "orta"}, {"kadraj", "orta"}}, "mekân cevabı tanınmıyor: orta"},
      {{{"mekan", "ic"}, {"kadraj", ""}}, "kadraj cevabı tanınmıyor: "},
      {{{"mekan", "ic"},
        {"kadraj", "yakin"},
        {"konular", {{{"anahtar", "sense_ic"}, {"dogru", true}}}}},
       "konu tanınmıyor: sense_ic"},
      {{{"mekan", "ic"},
        {"kadraj", "yakin"},
        {"konular", {{{"anahtar", "sense_konu_nope"}, {"dogru", true}}}}},
       "konu tanınmıyor: sense_konu_nope"},
      {{{"mekan", "ic"},
        {"kadraj", "yakin"},
        {"konular", {{{"anahtar", "sense_konu_"}, {"dogru", true}}}}},
       "konu tanınmıyor: sense_konu_"},
  };
  for (const auto& c : cases) {
    auto cevap = read_cevap(c.cevap);
    ASSERT_TRUE(cevap) << cevap.error();
    auto rows = answer_rows(*cevap);
    ASSERT_FALSE(rows) << c.cevap.dump();
    EXPECT_EQ(rows.error(), c.error);
  }
  // These already fail in read_cevap because a field is missing or has the wrong type or length.
  // Only the first two elements of the array form are required, as the two-element array in the
  // previous test shows, so a single element is too few and seven are too many.
  const struct {
    json cevap;
    std::string error;
  } malformed[] = {
      {{{"kadraj", "orta"}}, "missing field `mekan`"},
      {{{"mekan", "ic"}, {"kadraj", 3}}, "invalid type: integer `3`, expected a string"},
      {{{"mekan", "ic"}, {"kadraj", "orta"}, {"selfie", "evet"}},
       "invalid type: string \"evet\", expected a boolean"},
      {{{"mekan", "ic"}, {"kadraj", "orta"}, {"konular", {{{"anahtar", "sense_konu_sea"}}}}},
       "missing field `dogru`"},
      {json::array({"ic"}), "invalid length 1, expected struct Cevap with 6 elements"},
      {json::array({"ic", "orta", false, false, json::array(), false, 1}),
       "invalid length 7, expected struct Cevap with 6 elements"},
      {{{"mekan", "ic"}, {"kadraj", "orta"}, {"konular", {json::array({"sense_konu_sea"})}}},
       "invalid length 1, expected struct KonuCevabi with 2 elements"},
  };
  for (const auto& c : malformed) {
    auto cevap = read_cevap(c.cevap);
    ASSERT_FALSE(cevap) << c.cevap.dump();
    EXPECT_EQ(cevap.error(), c.error);
  }
}

// Fixture with a migrated catalogue and helpers that put clips into the states the measurement
// looks at: tagged under the current version, carrying chips, or answered. Rows under any other
// version stand for an older tagging.
class Measurement : public testing::ClipCatalogueTest {
 protected:
  void SetUp() override {
    ClipCatalogueTest::SetUp();
    // SQLite leaves foreign keys off for a connection unless told otherwise. Without this, saving
    // an answer for a clip that does not exist would succeed and the failure test would have
    // nothing to observe.
    sql("PRAGMA foreign_keys = ON");  // as the catalogue is opened
    version_ = sense_tagger_version();
  }
  // The number in the path keeps counting over several calls in one test, so paths stay unique and
  // the second clip made is c1.mov.
  std::vector<std::int64_t> tagged(int count, const std::vector<std::string>& chips = {}) {
    std::vector<std::int64_t> ids;
    for (int i = 0; i < count; ++i) {
      const auto id = add("/k/c" + std::to_string(next_++) + ".mov");
      tag(id, chips);
      ids.push_back(id);
    }
    return ids;
  }
  // The first row marks the clip as tagged even when the list of chips is empty, which is a state
  // of its own: the tagger looked and assigned nothing.
  void tag(std::int64_t id, const std::vector<std::string>& chips) {
    sql("INSERT OR REPLACE INTO sense_etiketlenen (file_id, surum) VALUES (" + std::to_string(id) +
        ", '" + version_ + "')");
    for (const auto& chip : chips)
      sql("INSERT OR IGNORE INTO sense_etiket (file_id, anahtar) VALUES (" + std::to_string(id) +
          ", '" + chip + "')");
  }
  void trace(std::int64_t id, const std::string& key, std::optional<double> share, double margin) {
    sql("INSERT OR REPLACE INTO sense_karar_izi (file_id, anahtar, oy_payi, ort_marj, surum) "
        "VALUES (" +
        std::to_string(id) + ", '" + key + "', " +
        (share ? std::to_string(*share) : std::string("NULL")) + ", " + std::to_string(margin) +
        ", '" + version_ + "')");
  }
  // Takes the same way as a real answer: read, turn into rows, save. The fixed time of 100 lets a
  // test recognise the rows written here.
  void answer(std::int64_t id, const json& cevap) {
    auto read = read_cevap(cevap);
    ASSERT_TRUE(read) << read.error();
    auto rows = answer_rows(*read);
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_TRUE(save_answers(db(), id, *rows, version_, 100));
  }
  // The result goes through text into plain json, which sorts its keys, so comparisons do not
  // depend on the order in which the fields were written.
  json sample(std::size_t n) {
    auto drawn = draw_measurement_sample(db(), n, "tr", version_);
    EXPECT_TRUE(drawn) << (drawn ? "" : drawn.error().message);
    return drawn ? json::parse(drawn->dump()) : json();
  }
  // Unlike the sample, the report stays ordered, because one test compares a dumped part of it
  // including the order of its keys.
  nlohmann::ordered_json report() {
    auto built = build_measurement_report(db(), "tr", version_);
    EXPECT_TRUE(built) << (built ? "" : built.error().message);
    return built ? std::move(*built) : nlohmann::ordered_json();
  }

  std::string version_;
  int next_ = 0;
};

TEST_F(Measurement, SavingReplacesEveryEarlierRowAndAFailureWritesNothing) {
  const auto ids = tagged(1);
  // Two rows from an older version. 'mekan' is answered again below, but 'gece' is not, so it
  // disappears only if all rows of the clip are removed before the new ones are written.
  sql("INSERT INTO sense_olcum VALUES (" + std::to_string(ids[0]) +
      ", 'mekan', 'dis', 'eski', 1), (" + std::to_string(ids[0]) + ", 'gece', 'evet', 'eski', 1)");
  answer(ids[0], {{"mekan", "ic"}, {"kadraj", "orta"}});
  // The five rows are mekan, kadraj, selfie, drone and the sample kind.
  EXPECT_EQ(*db().query_int64("SELECT COUNT(*) FROM sense_olcum"), 5);
  EXPECT_EQ(*db().query_int64("SELECT COUNT(*) FROM sense_olcum WHERE surum = ?1 AND zaman = 100",
                              version_),
            5);
  // A clip without a files row fails on the foreign key and leaves the others as they were.
  auto refused = save_answers(db(), 999, {{"mekan", "ic"}}, version_, 5);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("FOREIGN KEY"), std::string::npos) << refused.error();
  EXPECT_EQ(*db().query_int64("SELECT COUNT(*) FROM sense_olcum"), 5);
  // The failed save has to end its transaction as well, or the next write on this connection would
  // still be inside it.
  EXPECT_FALSE(db().in_transaction());

  // A second clip with two subjects adds 5 + 2 = 7 rows, so deleting everything reports 5 + 7 =
  // 12.
  answer(tagged(1)[0], {{"mekan", "ic"},
                        {"kadraj", "orta"},
                        {"konular",
                         {{{"anahtar", "sense_konu_sea"}, {"dogru", true}},
                          {{"anahtar", "sense_konu_beach"}, {"dogru", true}}}}});
  EXPECT_EQ(*delete_all_answers(db()), 12);
  EXPECT_EQ(*delete_all_answers(db()), 0);
}

TEST_F(Measurement, SampleIsAFixedRandomPrefixTopUpByNeedyChips) {
  // 150 candidates without chips: n = 150 gives R = 100, and nothing is needy,
  // so the fill makes the whole sample random in SplitMix64 order.
  auto ids = tagged(150);
  const auto order = splitmix_order(ids);
  const json all = sample(150);
  ASSERT_EQ(all["klipler"].size(), 150u);
  for (std::size_t i = 0; i < 150; ++i) {
    EXPECT_EQ(all["klipler"][i]["id"], order[i]) << i;
    EXPECT_TRUE(all["klipler"][i]["rastgele"].get<bool>()) << i;
  }
  EXPECT_EQ(sample(150), all) << "the same catalogue gives the same sample";
  // A sample of one is the first clip of the order, and it counts as random.
  const json one = sample(1);
  ASSERT_EQ(one["klipler"].size(), 1u);
  EXPECT_EQ(one["klipler"][0]["id"], order[0]);
  EXPECT_TRUE(one["klipler"][0]["rastgele"].get<bool>());
  EXPECT_TRUE(sample(0)["klipler"].empty());

  // With a chip on clips far down the order, 150 of 300 asks 100 random then
  // chosen ones for the chip, which stay chosen past the random prefix.
  const auto drones = tagged(40, {"sense_drone"});
  ids.insert(ids.end(), drones.begin(), drones.end());
  const auto order2 = splitmix_order(ids);
  // Of 30 clips, 20 are random and 10 are left to be chosen for the drone chip.
  const json mixed = sample(30);
  ASSERT_EQ(mixed["klipler"].size(), 30u);
  std::size_t random = 0;
  bool seen_chosen = false;
  // Random clips must come first and follow the SplitMix64 order without a gap. After the first
  // chosen clip no random one may appear, and each chosen clip has to carry the chip it was chosen
  // for.
  for (const auto& clip : mixed["klipler"]) {
    if (clip["rastgele"].get<bool>()) {
      EXPECT_FALSE(seen_chosen) << "the random part is a prefix";
      EXPECT_EQ(clip["id"], order2[random]);
      ++random;
    } else {
      seen_chosen = true;
      EXPECT_NE(std::ranges::find(drones, clip["id"].get<std::int64_t>()), drones.end());
    }
  }
  EXPECT_EQ(random, 20u);
}

TEST_F(Measurement, ChosenClipsBeforeTheLastRandomOneAreReportedRandom) {
  // Three candidates: R = 2, the quota chooses the drone clip; when it is the
  // third in the order it stays chosen, otherwise the normalising makes it random.
  const auto plain = tagged(2);
  const auto drone = tagged(1, {"sense_drone"})[0];
  const auto order = splitmix_order({plain[0], plain[1], drone});
  const json got = sample(3);
  ASSERT_EQ(got["klipler"].size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(got["klipler"][i]["id"], order[i]);
    // The first two clips are random in any case. The third is reported as chosen only when it is
    // the drone clip; if the drone clip came earlier, the third is a plain one and fills the
    // sample as random.
    EXPECT_EQ(got["klipler"][i]["rastgele"].get<bool>(), i < 2 || order[2] != drone) << i;
  }
}

TEST_F(Measurement, SubjectsNeedThreeTaggedClipsAndFullTalliesChooseNothing) {
  // Two clips stay below the limit of three. The three sea clips also carry sense_konu_nope, which
  // reaches the limit but is not a known subject, so it must not be listed either.
  const auto beach = tagged(2, {"sense_konu_beach"});
  const auto sea = tagged(3, {"sense_konu_sea", "sense_konu_nope"});
  // Ten are asked for although the pool has only five clips.
  json got = sample(10);
  for (const auto& clip : got["klipler"]) {
    const auto id = clip["id"].get<std::int64_t>();
    if (std::ranges::find(sea, id) != sea.end())
      EXPECT_EQ(clip["konular"], json::parse(R"([{"anahtar":"sense_konu_sea","ad":"Deniz"}])"));
    else
      EXPECT_EQ(clip["konular"], json::array()) << "a subject on two clips is not measured";
  }
  // Every chip at 15 answered examples: the sample is the first n, all random.
  sql("DELETE FROM sense_etiket");
  // Each of the 15 clips carries all six chips, so answering them brings each chip to 15 examples
  // at once.
  const auto answered = tagged(
      15, {"sense_yakin", "sense_genis", "sense_ic", "sense_dis", "sense_selfie", "sense_drone"});
  for (auto id : answered) answer(id, {{"mekan", "ic"}, {"kadraj", "yakin"}});
  // These carry the drone chip but need no preference now, as that chip already has enough
  // answers. They should be drawn purely by order.
  const auto fresh = tagged(20, {"sense_drone"});
  // The expected pool is 20 + 2 + 3 = 25 clips. The answered ones are left out, because the sample
  // must not ask about them again.
  std::vector<std::int64_t> pool = fresh;
  pool.insert(pool.end(), beach.begin(), beach.end());
  pool.insert(pool.end(), sea.begin(), sea.end());
  const auto order = splitmix_order(pool);
  got = sample(9);
  EXPECT_EQ(got["cevaplanan"], 15);
  ASSERT_EQ(got["klipler"].size(), 9u);
  for (std::size_t i = 0; i < 9; ++i) {
    EXPECT_EQ(got["klipler"][i]["id"], order[i]);
    EXPECT_TRUE(got["klipler"][i]["rastgele"].get<bool>());
  }
  // Clips answered under an older tagging are not counted nor asked again.
  sql("UPDATE sense_etiketlenen SET surum = 'eski' WHERE file_id = " + std::to_string(answered[0]));
  // One answered clip now belongs to an older tagging, so the answered count drops from 15 to 14
  // and the tagged count is 14 + 20 + 5 = 39.
  EXPECT_EQ(*count_answered_clips(db(), version_), 14);
  EXPECT_EQ(*count_tagged_clips(db(), version_), 14 + 20 + 5);
}

TEST_F(Measurement, SampleFieldsComeFromTheFilesRow) {
  const auto id = tagged(1)[0];
  // The title has spaces around it, and the sample is expected to show it trimmed.
  sql("UPDATE files SET title = '  Gün batımı ', duration_ms = 4000, thumb_path = '/t.jpg', "
      "atlas_path = '/a.jpg', "
      "atlas_hucre_w = 160, atlas_hucre_h = 90, atlas_sutun = 5, atlas_hucre_sayisi = 20 WHERE id "
      "= " +
      std::to_string(id));
  const auto bare = tagged(1)[0];
  // A title made only of spaces counts as missing, so the file name is shown instead: c1.mov, the
  // second clip of this test.
  sql("UPDATE files SET title = '   ' WHERE id = " + std::to_string(bare));
  const json got = sample(2);
  for (const auto& clip : got["klipler"]) {
    if (clip["id"] == id)
      EXPECT_EQ(clip.dump(),
                json::parse(R"({"id":)" + std::to_string(id) +
                            R"(,"rastgele":true,"konular":[],"ad":"Gün batımı","duration_ms":4000,)"
                            R"("thumb_path":"/t.jpg","atlas_path":"/a.jpg","atlas_hucre_w":160,)"
                            R"("atlas_hucre_h":90,"atlas_sutun":5,"atlas_hucre_sayisi":20})")
                    .dump());
    else
      EXPECT_EQ(clip["ad"], "c1.mov");
  }
}

TEST_F(Measurement, ReportWithoutAnswers) {
  const auto r = report();
  EXPECT_EQ(r["cevaplanan"], 0);
  EXPECT_EQ(r["en_az_ornek"], 15);
  ASSERT_EQ(r["cipler"].size(), 6u);
  const char* keys[] = {"sense_yakin", "sense_genis", "sense_selfie",
                        "sense_drone", "sense_ic",    "sense_dis"};
  for (std::size_t i = 0; i < 6; ++i) {
    const auto& c = r["cipler"][i];
    EXPECT_EQ(c["anahtar"], keys[i]);
    EXPECT_EQ(c["ad"], "");
    EXPECT_EQ(c["durum"], "yetersiz");
    EXPECT_TRUE(c["cekimser"].is_null());
    EXPECT_TRUE(c["oneri"].is_null());
    // Indexes 2 and 3 are selfie and drone, which are yes-or-no chips with a table of 12
    // thresholds. The other four lie on an axis and have 25.
    EXPECT_EQ(c["esikler"].size(), i == 2 || i == 3 ? 12u : 25u);
    EXPECT_EQ(c["tur"], i == 2 || i == 3 ? "cekim" : "eksen");
  }
  // Compared as text, so the order of the keys and the explicit nulls are part of the check. With
  // no answers both ratios are null, since there is nothing to divide by.
  EXPECT_EQ(
      r["cipler"][0]["esikler"][0].dump(),
      R"({"esik":{"oy":0.7,"marj":null,"veren":null},"dogru":0,"yanlis":0,"bulunan":0,"kacan":0,)"
      R"("kesinlik":null,"duyarlilik":null})");
  std::istringstream text(r["metin"].get<std::string>());
  std::vector<std::string> lines;
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  // Stops the test here if the text is too short, because the lines are read by index below.
  ASSERT_GE(lines.size(), 10u);
  EXPECT_EQ(lines[0], "Sense ölçümü · 0 klip · sürüm " + version_);
  EXPECT_EQ(lines[1],
            "Eşikler: kadraj kare 0.01 oy 0.7 · mekân kare 0.01 oy 0.7 · oy veren 0.3 · çekim kare "
            "0.015 oy 0.5 · "
            "konu ayırt 0.02");
  EXPECT_EQ(lines[2],
            "P: etiketlenenlerin doğru payı (bütün cevaplar). R: gerçekten olanların etiketlenen "
            "payı (rastgele "
            "dilim).");
  EXPECT_EQ(lines[3], "Geçme: P ≥ 0.8 ve en az 15 etiketli cevap.");
  EXPECT_EQ(lines[4], "");
  EXPECT_EQ(lines[5], "sense_yakin — yetersiz");
  EXPECT_EQ(lines[6], "  P — (0/0) · R — (0/0)");
  // The thresholds are padded to a fixed width so the columns line up. Only the first row of a
  // table is marked as the setting in use; the next one ends in a blank after the dash.
  EXPECT_EQ(lines[7], "  oy≥0.70                  P — n0 R — bugün");
  EXPECT_EQ(lines[8], "  oy≥0.70 marj≥0.010       P — n0 R — ");
  // One for each of the six chips: without enough answers no threshold is recommended.
  EXPECT_EQ(std::ranges::count(lines, "  öneri: yok"), 6);
}

TEST(MeasureChip, ThresholdTextsAndRows) {
  // Share and voter part are written with two decimals and the margin with three. A part that is
  // not set is left out along with its space.
  EXPECT_EQ(threshold_text({0.7f, 0.01f, std::nullopt}), "oy≥0.70 marj≥0.010");
  EXPECT_EQ(threshold_text({0.5f, std::nullopt, 0.2f}), "oy≥0.50 veren≥0.20");
  EXPECT_EQ(threshold_text({std::nullopt, 0.06f, std::nullopt}), "marj≥0.060");
  // The table of thresholds depends on the kind of chip and not on the clips, so it can be checked
  // with an empty list.
  const auto drone = measure_chip("sense_drone", "", {});
  ASSERT_EQ(drone.esikler.size(), 12u);
  EXPECT_EQ(threshold_text(drone.esikler[11].esik), "oy≥0.70 marj≥0.030");
  const auto wide = measure_chip("sense_genis", "", {});
  ASSERT_EQ(wide.esikler.size(), 25u);
  EXPECT_EQ(threshold_text(wide.esikler[4].esik), "oy≥0.50");
  EXPECT_EQ(threshold_text(wide.esikler[24].esik), "oy≥0.90 veren≥0.20");
  const auto subject = measure_chip("sense_konu_sea", "Deniz", {});
  EXPECT_EQ(subject.tur, "konu");
  // Subjects are judged by margin alone and get four rows.
  ASSERT_EQ(subject.esikler.size(), 4u);
  EXPECT_EQ(threshold_text(subject.esikler[0].esik), "marj≥0.020");
}

// Builds a clip from answers by key, the chips the tagger assigned, and the decision traces by
// chip. Without traces only the first threshold row can count the clip, since that row goes by the
// assigned chips.
AnsweredClip clip_with(std::map<std::string, std::string> answers, std::set<std::string> chips,
                       std::map<std::string, KararIzi> traces = {}) {
  return {std::move(answers), std::move(chips), std::move(traces)};
}

TEST(MeasureChip, PassingNeedsFifteenJudgedAndEightyPercent) {
  std::vector<AnsweredClip> clips;
  // Twelve correct clips from the random part. The wrong ones added next are not random, so they
  // lower the precision but stay out of the recall.
  for (int i = 0; i < 12; ++i)
    clips.push_back(clip_with({{"kadraj", "yakin"}, {"ornek", "rastgele"}}, {"sense_yakin"}));
  for (int i = 0; i < 2; ++i) clips.push_back(clip_with({{"kadraj", "genis"}}, {"sense_yakin"}));
  EXPECT_EQ(measure_chip("sense_yakin", "", clips).durum, "yetersiz") << "14 judged";
  // The fifteenth judged clip. It lifts the chip over the minimum count and brings the precision
  // to 12 / 15.
  clips.push_back(clip_with({{"kadraj", "orta"}}, {"sense_yakin"}));  // "orta" is false for close
  const auto close = measure_chip("sense_yakin", "", clips);
  EXPECT_EQ(close.esikler[0].dogru, 12);
  EXPECT_EQ(close.esikler[0].yanlis, 3);
  EXPECT_EQ(close.durum, "gecti") << "12 of 15 is exactly 0.8";
  EXPECT_EQ(close.oneri, 0u);
  EXPECT_EQ(close.esikler[0].bulunan, 12);
  // All 12 random clips that are close shots carry the chip, so the recall is 12 / 12.
  EXPECT_EQ(close.esikler[0].duyarlilik, 1.0);
  // Rows other than the present one need traces: none here, so nothing fires.
  EXPECT_EQ(close.esikler[1].dogru + close.esikler[1].yanlis, 0);
  // The same 12 clips count as missed in this row, because nothing fires without a trace.
  EXPECT_EQ(close.esikler[1].kacan, 12);
  // "orta" is false for wide too; the tagger abstained on every random clip.
  const auto wide = measure_chip("sense_genis", "", clips);
  EXPECT_EQ(wide.esikler[0].yanlis, 0);
  // Abstention is counted for the axis, not for the single chip. None of the 12 random clips has
  // the wide chip, but all have the close one, so the tagger did decide on each of them.
  EXPECT_EQ(wide.cekimser, 0.0);
  clips.push_back(clip_with({{"kadraj", "orta"}, {"ornek", "rastgele"}}, {}));
  // The added clip is random and has no chip on the axis: 1 abstention among 12 + 1 random clips.
  // The three clips that are not random do not enter the ratio.
  EXPECT_NEAR(*measure_chip("sense_genis", "", clips).cekimser, 1.0 / 13, 1e-12);
  // Drone is a yes-or-no chip without an axis, so it has no abstention value at all, which differs
  // from 0.
  EXPECT_FALSE(measure_chip("sense_drone", "", clips).cekimser);
}

TEST(MeasureChip, UnsurePlaceLeavesOnlyTheSpaceChipsOut) {
  // One clip with an undecided place but clear answers for framing and selfie. It must drop out of
  // the counts for the two place chips and still be judged for the other two.
  const std::vector<AnsweredClip> clips = {clip_with(
      {{"mekan", "belirsiz"}, {"kadraj", "yakin"}, {"sense_selfie", "evet"}, {"ornek", "rastgele"}},
      {"sense_ic", "sense_yakin", "sense_selfie"})};
  for (const char* key : {"sense_ic", "sense_dis"})
    EXPECT_EQ(measure_chip(key, "", clips).esikler[0].dogru +
                  measure_chip(key, "", clips).esikler[0].yanlis,
              0)
        << key;
  EXPECT_EQ(measure_chip("sense_yakin", "", clips).esikler[0].dogru, 1);
  EXPECT_EQ(measure_chip("sense_selfie", "", clips).esikler[0].dogru, 1);
  // The clip is in the random part and carries sense_ic, so the tagger did not abstain: 0 of 1.
  EXPECT_EQ(*measure_chip("sense_ic", "", clips).cekimser, 0.0) << "belirsiz still counts as asked";
}

TEST(MeasureChip, AxisShareIsOfTheVotesCastOnTheAxis) {
  // 0.35 of frames for close and 0.10 for wide: S = 0.45, share ≈ 0.78.
  const std::vector<AnsweredClip> clips = {
      clip_with({{"kadraj", "yakin"}}, {"sense_yakin"},
                {{"sense_yakin", {0.35f, 0.015f}}, {"sense_genis", {0.10f, 0.01f}}})};
  const auto close = measure_chip("sense_yakin", "", clips);
  // Looks a row up by exact float equality. Callers therefore write thresholds as expressions such
  // as 0.7f + 0.1f, whose result need not be the same float as 0.8f.
  const auto row_of = [&](float oy, std::optional<float> marj, std::optional<float> veren) {
    for (const auto& row : close.esikler)
      if (row.esik.oy == oy && row.esik.marj == marj && row.esik.veren == veren) return row;
    // A threshold missing from the table is reported here, because the blank row returned next
    // could otherwise satisfy a check that expects 0.
    ADD_FAILURE() << oy;
    return EsikSonucu{};
  };
  // The share 0.35 / 0.45 ≈ 0.78 reaches 0.7, and the margin 0.015 reaches 0.01. The raw 0.35
  // alone would not pass.
  EXPECT_EQ(row_of(0.7f, 0.01f, std::nullopt).dogru, 1);
  // The last part of the threshold is compared with the sum of both shares, 0.45, which is above
  // 0.2.
  EXPECT_EQ(row_of(0.7f, std::nullopt, 0.2f).dogru, 1);
  // 0.78 is below 0.8, so the chip no longer fires although its margin is large enough.
  EXPECT_EQ(row_of(0.7f + 0.1f, 0.01f, std::nullopt).dogru, 0);
  EXPECT_EQ(row_of(0.7f, 1.5f * 0.01f, std::nullopt).dogru, 1)
      << "a margin at the threshold is enough";
  EXPECT_EQ(row_of(0.7f, 2.0f * 0.01f, std::nullopt).dogru, 0) << "margin 0.015 is below 0.02";
  // A null share never fires in rows with a share.
  const std::vector<AnsweredClip> unvoted = {clip_with({{"sense_drone", "evet"}}, {"sense_drone"},
                                                       {{"sense_drone", {std::nullopt, 1.0f}}})};
  const auto drone = measure_chip("sense_drone", "", unvoted);
  // The first row goes by the chip as it was stored, so it counts this clip even though the trace
  // has no share. The margin of 1.0 does not help the other rows.
  EXPECT_EQ(drone.esikler[0].dogru, 1);
  for (std::size_t r = 1; r < drone.esikler.size(); ++r) EXPECT_EQ(drone.esikler[r].dogru, 0) << r;
}

TEST(MeasureChip, SubjectsHaveNoRecallAndTiesRecommendTheEarlierRow) {
  std::vector<AnsweredClip> clips;
  // Sixteen correct clips with a margin of 0.1 and no share. That margin is above each of the
  // subject's four thresholds, so all rows end with the same counts.
  for (int i = 0; i < 16; ++i)
    clips.push_back(clip_with({{"sense_konu_sea", "dogru"}, {"ornek", "rastgele"}},
                              {"sense_konu_sea"}, {{"sense_konu_sea", {std::nullopt, 0.1f}}}));
  const auto sea = measure_chip("sense_konu_sea", "Deniz", clips);
  for (const auto& row : sea.esikler) {
    EXPECT_EQ(row.dogru, 16);
    // The clips are marked as random, and still a subject gets no recall.
    EXPECT_FALSE(row.duyarlilik);
  }
  EXPECT_EQ(sea.oneri, 0u) << "all four rows tie";
  EXPECT_FALSE(sea.cekimser);
  // The text shows the same rule: the counts 16/16 are printed, but a dash takes the place of the
  // recall value. The recommendation repeats the first threshold, since an equal later row does
  // not replace it.
  const std::string text = measurement_report_text(16, "v", {sea});
  EXPECT_NE(text.find("\nsense_konu_sea (Deniz) — gecti\n  P 1.00 (16/16) · R — (16/16)\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("  marj≥0.020               P 1.00 n16 R — bugün\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("  öneri: marj≥0.020\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace corvak::sense
