// A package's contents read from a seeded, migrated catalogue: the clip
// records, the side files and the groups.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "eslik_kopru/package_contents.h"
#include "makine/candidates.h"
#include "migrated_catalogue.h"
#include "runtime/half_float.h"
#include "sense/tagger_version.h"
#include "support/temp_dir.h"

namespace corvak::eslik_kopru {
namespace {

namespace fs = std::filesystem;

// Rows go into the catalogue through the inherited sql() and vector(), build() turns the same
// database into a package, and the side files it writes land in dir, where a test reads them back.
// Rows have to be in place before build() is called, as its result is not refreshed by later
// inserts.
class PackageContents : public MigratedCatalogueTest {
 protected:
  // Stores the floats as their raw bytes, four per value, with dim taken from the number of
  // values: {1, 2, 3} gives dim 3 and a 12-byte blob. The ASSERT macros need a void function, and
  // a failure returns from this helper, not from the test that called it.
  void vector(std::int64_t file, std::int64_t start, const std::string& model,
              std::vector<float> values) {
    std::vector<std::byte> blob(values.size() * 4);
    std::memcpy(blob.data(), values.data(), blob.size());
    auto stmt = db->prepare(
        "INSERT INTO embeddings (file_id, start_ms, model, dim, vec) VALUES (?1, ?2, ?3, ?4, ?5)");
    ASSERT_TRUE(stmt);
    // Binds parameters 1 to 4 in order; the blob is parameter 5 and gets its own call.
    ASSERT_TRUE(stmt->bind_all(file, start, model, static_cast<std::int64_t>(values.size())));
    ASSERT_TRUE(stmt->bind_blob(5, blob));
    ASSERT_TRUE(stmt->run());
  }
  // Always asks with the interface language "tr" and the current visual model. A failed build is
  // recorded here and an empty package returned, so a caller must assert sizes before it indexes.
  eslik::PaketIcerigi build(eslik::PaketIstegi request = {}) {
    auto r = build_package_contents(*db, request, dir.path(), "tr", makine::visual_model_id());
    EXPECT_TRUE(r) << r.error();
    return r.value_or(eslik::PaketIcerigi{});
  }
  // Shared by all builds of one test, so a side file of an earlier build is still there when a
  // later one runs.
  corvak::testing::TempDir dir;
};

TEST_F(PackageContents, ClipRecordsFromTheCatalogue) {
  sql("INSERT INTO cameras (raw_key, display_name) VALUES ('sony', 'Sony A7')");
  // Clip 1 has a length of 0 ms and a rotation of 90, clip 2 a negative size and no capture time,
  // clip 3 no width. The times 10, 20 (from mtime) and 30 rise with the ids, so id order and time
  // order agree here.
  sql("INSERT INTO files (id, path, file_name, size, mtime, created_at, captured_at, duration_ms, "
      "width, height, rotation, "
      "fps, codec, camera_raw, color_transfer, lat, lon, title, note) VALUES "
      "(1, '/m/a.mov', 'a.mov', 100, 5, 0, 10, 0, 1080, 1920, 90, 29.97, 'hevc', 'sony', "
      "'smpte2084', 41.5, 29.25, 'T', 'N'), "
      "(2, '/m/b.mov', 'b.mov', -3, 20, 0, NULL, 4000, 1920, 1080, 90, NULL, NULL, NULL, "
      "'SMPTE2084', NULL, NULL, NULL, NULL), "
      "(3, '/m/c.mov', 'c.mov', 1, 8, 0, 30, NULL, NULL, 10, NULL, NULL, NULL, NULL, NULL, NULL, "
      "NULL, NULL, NULL)");
  // Clip 1 has two decisions; the later one, 'maybe', is the one expected as Askida below.
  sql("INSERT INTO decisions (file_id, kind, value, created_at) VALUES (1, 'state', 'reject', 1), "
      "(1, 'state', 'maybe', 2), "
      "(2, 'state', 'keep', 1)");
  sql("INSERT INTO collections (id, name, created_at, yuva) VALUES (4, 'Yaz', 0, 2), (3, 'Kış', 0, "
      "NULL)");
  sql("INSERT INTO collection_items (collection_id, file_id) VALUES (4, 1), (3, 1)");
  sql("INSERT INTO tags (id, name) VALUES (1, 'deniz'), (2, 'Ağaç'), (3, 'boş')");
  sql("INSERT INTO file_tags (file_id, tag_id) VALUES (1, 1), (1, 2)");
  sql("INSERT INTO clips (file_id, start_ms, end_ms, is_whole_file, title) VALUES (1, 0, NULL, 0, "
      "'giriş')");
  // The third row is blank text under a model ending in "en". It must leave no piece of
  // transcript, and the transcript's language stays "tr".
  sql("INSERT INTO moments (file_id, start_ms, end_ms, kind, text, model) VALUES "
      "(1, 100, 900, 'transcript', 'merhaba', 'whisper-base:auto:tr'), (1, 50, NULL, 'ocr', "
      "'YAZI', NULL), "
      "(1, 200, 300, 'transcript', '   ', 'whisper-base:auto:en')");
  // Clip 2 has an event list that is no JSON and an empty wave. Its sound record must still
  // arrive, just without events and wave.
  sql("INSERT INTO ses_izi (file_id, surum, sure_ms, ort_db, tepe_db, zarf, olaylar, dalga, "
      "dalga_ms) VALUES "
      "(1, 1, 0, -20.5, -3.0, x'', '[{\"tur\":\"B\"},{\"tur\":\"A\"},{\"tur\":\"B\"}]', x'0102', "
      "10), "
      "(2, 1, 0, -30.0, -9.0, x'', 'bozuk', x'', 10)");
  // Clip 1 is marked with the running tagger's version and clip 2 with another, which decides
  // whose sense_etiket rows travel.
  sql("INSERT INTO sense_etiketlenen (file_id, surum) VALUES (1, '" +
      sense::sense_tagger_version() + "'), (2, 'eski')");
  sql("INSERT INTO sense_etiket (file_id, anahtar) VALUES (1, 'sense_konu_insan'), (1, "
      "'sense_drone'), (2, 'sense_x')");

  // The last field is the list of asked clips; with nullopt all three come.
  const auto content =
      build({eslik::Kalite::Kucuk, eslik::Kapsam::Tumu, std::nullopt, std::nullopt});
  const auto& k = content.katalog;
  ASSERT_EQ(k.klipler.size(), 3u);
  EXPECT_EQ(k.dil, "tr");
  const auto& a = k.klipler[0];
  EXPECT_EQ(a.id, 1);
  EXPECT_EQ(a.ad, "a.mov");
  // Judged from the stored size alone: 1080 is less than 1920, so this one is upright, while 1920
  // by 1080 with the same rotation of 90 is not.
  EXPECT_TRUE(a.dikey);
  // The raw camera key 'sony' is replaced by the display name from cameras, and 'smpte2084'
  // becomes "hdr".
  EXPECT_EQ(a.kunye,
            (eslik::Kunye{1080, 1920, 90, 29.97, "hevc", "Sony A7", 10, 100, "hdr", 41.5, 29.25}));
  EXPECT_EQ(a.durum.karar, eslik::Karar::Askida);
  // Ascending, although folder 4 was inserted first.
  EXPECT_EQ(a.durum.klasorler, (std::vector<std::int64_t>{3, 4}));
  EXPECT_EQ(a.durum.baslik, "T");
  EXPECT_EQ(a.durum.not_, "N");
  EXPECT_EQ(a.durum.etiketler, (std::vector<std::string>{"Ağaç", "deniz"}));
  ASSERT_EQ(a.durum.sahneler.size(), 1u);
  EXPECT_EQ(a.durum.sahneler[0], (eslik::Sahne{0, 1, "giriş", std::nullopt}))
      << "an open end in a 0 ms clip";
  EXPECT_EQ(a.dokum, (std::vector<eslik::MetinParcasi>{{100, 900, "merhaba"}}));
  EXPECT_EQ(a.yazi, (std::vector<eslik::MetinParcasi>{{50, std::nullopt, "YAZI"}}));
  EXPECT_EQ(a.dokum_dili, "tr");
  EXPECT_EQ(a.sense, (std::vector<std::string>{"sense_drone", "sense_konu_insan"}));
  ASSERT_TRUE(a.ses);
  // The stored events B, A, B come out sorted and without the repeat.
  EXPECT_EQ(a.ses->olaylar, (std::vector<std::string>{"A", "B"}));
  // Offset and length in the side file "sesler": clip 1's two wave bytes start at 0.
  EXPECT_EQ(a.ses->dalga, (eslik::Dilim{0, 2}));
  EXPECT_EQ(a.ses->dalga_ms, 10u);

  const auto& b = k.klipler[1];
  EXPECT_FALSE(b.dikey) << "the rotation is not applied";
  // The transfer name is compared with its case: 'SMPTE2084' does not count as HDR.
  EXPECT_EQ(b.kunye.renk, "sdr");
  EXPECT_EQ(b.kunye.cekim, 20) << "the modification time stands in";
  // The stored size of -3 is held at 0 and does not wrap to a huge unsigned number.
  EXPECT_EQ(b.kunye.boyut_bayt, 0u);
  EXPECT_EQ(b.durum.karar, std::nullopt) << "keep is no decision for the phone";
  EXPECT_TRUE(b.sense.empty()) << "chips of an older tagger are not sent";
  ASSERT_TRUE(b.ses);
  EXPECT_TRUE(b.ses->olaylar.empty());
  EXPECT_EQ(b.ses->dalga, std::nullopt);
  // The column says 10, but a step without a wave is left out too.
  EXPECT_EQ(b.ses->dalga_ms, std::nullopt);
  EXPECT_FALSE(k.klipler[2].dikey) << "no width";
  EXPECT_EQ(k.klipler[2].ses, std::nullopt);

  EXPECT_EQ(content.veri_adlari, std::vector<std::string>{"sesler"});
  EXPECT_EQ(corvak::testing::read_file(dir.path() / "sesler"), std::string("\x01\x02", 2));
  // Lists the catalogue's tags, 'boş' included, though no clip carries it.
  EXPECT_EQ(k.etiketler, (std::vector<std::string>{"Ağaç", "boş", "deniz"}));
  EXPECT_EQ(k.klasorler,
            (std::vector<eslik::KlasorBilgi>{{3, "Kış", std::nullopt}, {4, "Yaz", 2}}));
  EXPECT_EQ(k.vektor, std::nullopt);

  // Only asked clips, in the selection's order.
  const auto asked = build({eslik::Kalite::Kucuk, eslik::Kapsam::Tumu, std::nullopt,
                            std::vector<std::int64_t>{3, 1, 99}});
  // Id 99 has no file row and is passed over without an error. The ids were asked as 3, 1, 99 and
  // the records come as 1, then 3.
  ASSERT_EQ(asked.katalog.klipler.size(), 2u);
  EXPECT_EQ(asked.katalog.klipler[0].id, 1);
  EXPECT_EQ(asked.katalog.klipler[1].id, 3);
}

TEST_F(PackageContents, VectorsOfTheCurrentVisualModelAsHalfFloats) {
  for (int id = 1; id <= 3; ++id)
    sql("INSERT INTO files (id, path, file_name, size, mtime, created_at, captured_at) VALUES (" +
        std::to_string(id) + ", '/m/" + std::to_string(id) + "', 'f', 1, 1, 0, " +
        std::to_string(id) + ")");
  const std::string model = makine::visual_model_id();
  vector(1, 500, model, {1.0f, -2.0f});
  // Inserted after the vector at 500 ms but earlier in the clip, so its two values must come first
  // in the side file.
  vector(1, 0, model, {65504.0f, 65520.0f});
  vector(1, 9, model, {1.0f, 2.0f, 3.0f});  // another dimension: skipped
  // Two rounding limits: 2^-24 is the smallest half float above zero, and 1 + 2^-11 lies exactly
  // between 1 and the next half float, 1 + 2^-10.
  vector(3, 7, model, {std::ldexp(1.0f, -24), 1.0f + std::ldexp(1.0f, -11)});
  // More vectors of another model: the package still carries the current one's.
  for (int i = 0; i < 5; ++i) vector(2, i, "eski-model", {0.5f, 0.5f});
  const auto content = build();
  const auto& k = content.katalog;
  ASSERT_EQ(k.klipler.size(), 3u);
  EXPECT_EQ(k.vektor, (eslik::VektorBicimi{model, 2, 0.065f, 0.72f}));
  // A byte range, then the start times. Two vectors of two values at two bytes each make 8 bytes
  // from offset 0; clip 3's single vector follows at 8 with 4 bytes, 12 in all.
  EXPECT_EQ(k.klipler[0].vektorler, (eslik::Vektorler{{0, 8}, {0, 500}}));
  EXPECT_EQ(k.klipler[1].vektorler, std::nullopt);
  EXPECT_EQ(k.klipler[2].vektorler, (eslik::Vektorler{{8, 4}, {7}}));
  EXPECT_EQ(content.veri_adlari, std::vector<std::string>{"vektorler"});
  const std::string bytes = corvak::testing::read_file(dir.path() / "vektorler");
  ASSERT_EQ(bytes.size(), 12u);
  // Reads the i-th value low byte first, whatever the host's byte order. Going through unsigned
  // char keeps a byte of 0x80 or more from being sign-extended into the upper half.
  auto half = [&](std::size_t i) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                      (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  };
  EXPECT_EQ(half(0), 0x7BFF);  // 65504
  EXPECT_EQ(half(1), 0x7C00);  // 65520 rounds up to infinity
  EXPECT_EQ(half(2), 0x3C00);
  EXPECT_EQ(half(3), 0xC000);
  EXPECT_EQ(half(4), 0x0001);  // 2^-24
  EXPECT_EQ(half(5), 0x3C00);  // 1 + 2^-11 ties to even

  ConceptInput concepts;
  // Two values, to match the dimension of the stored vectors; as half floats they make the 4 bytes
  // checked below.
  concepts.records = {{"Deniz", "tr", {0.5f, 1.0f}}};
  auto with_words = build_package_contents(*db, {}, dir.path(), "tr", model, concepts);
  ASSERT_TRUE(with_words) << with_words.error();
  EXPECT_EQ(with_words->katalog.sozluk, (eslik::Sozluk{{"deniz"}}));
  EXPECT_EQ(with_words->veri_adlari, (std::vector<std::string>{"vektorler", "sozluk"}));
  EXPECT_EQ(corvak::testing::read_file(dir.path() / "sozluk").size(), 4u);
  ASSERT_TRUE(with_words->katalog.arama);
  EXPECT_EQ(with_words->katalog.arama->diller, std::vector<std::string>{"tr"});

  // The five rows of "eski-model" stay, so the next builds meet a table that is not empty but has
  // nothing for the current model.
  sql("DELETE FROM embeddings WHERE model = '" + model + "'");
  // The build above left this file behind; without removing it the check that none is written
  // could not hold.
  fs::remove(dir.path() / "sozluk");
  auto without_vectors = build_package_contents(*db, {}, dir.path(), "tr", model, concepts);
  ASSERT_TRUE(without_vectors);
  EXPECT_EQ(without_vectors->katalog.sozluk, std::nullopt) << "no vectors, no dictionary";
  EXPECT_FALSE(fs::exists(dir.path() / "sozluk"));
  const auto without = build();
  EXPECT_EQ(without.katalog.vektor, std::nullopt) << "another model's vectors are not sent";
  EXPECT_TRUE(without.veri_adlari.empty());
}

// A half float has 1 sign bit, 5 exponent bits and 10 fraction bits. The cases sit on the borders
// between zero, subnormal, normal and infinite values, where rounding changes the exponent field.
TEST(HalfFloat, Conversions) {
  EXPECT_EQ(float_to_half(0.0f), 0x0000);
  EXPECT_EQ(float_to_half(-0.0f), 0x8000);
  EXPECT_EQ(float_to_half(std::numeric_limits<float>::infinity()), 0x7C00);
  EXPECT_EQ(float_to_half(std::numeric_limits<float>::quiet_NaN()), 0x7E00);
  // The sign bit of a NaN is carried over: 0x7E00 with the top bit set is 0xFE00.
  EXPECT_EQ(float_to_half(-std::numeric_limits<float>::quiet_NaN()), 0xFE00);
  EXPECT_EQ(float_to_half(std::ldexp(1.0f, -25)), 0x0000)
      << "half the smallest subnormal ties to zero";
  // This is 0.75 of the smallest subnormal, so it is nearer to 1 step than to 0.
  EXPECT_EQ(float_to_half(std::ldexp(1.5f, -25)), 0x0001);
  // The smallest normal half float: exponent field 1, fraction 0.
  EXPECT_EQ(float_to_half(std::ldexp(1.0f, -14)), 0x0400);
  // 3 * 2^-11 is one and a half steps of 2^-10 above 1. The tie is between fractions 1 and 2, and
  // 2 is even.
  EXPECT_EQ(float_to_half(1.0f + std::ldexp(3.0f, -11)), 0x3C02) << "ties to even upwards";
  // A finite value beyond the range becomes infinity of the same sign.
  EXPECT_EQ(float_to_half(-1e10f), 0xFC00);
}

TEST_F(PackageContents, CopyAndRepeatGroups) {
  // Clips 1 and 2 share a content id, and their hashes 255 and 254 differ in one bit. Clip 4 has
  // no content id, and its -1 sets all 64 bits, 56 away from 255.
  sql("INSERT INTO files (id, path, file_name, size, mtime, created_at, captured_at, content_id, "
      "dhash) VALUES "
      "(1, '/1', 'f', 1, 1, 0, 1, 'c1', 255), (2, '/2', 'f', 1, 1, 0, 2, 'c1', 254), (3, '/3', "
      "'f', 1, 1, 0, 3, 'c2', NULL), "
      "(4, '/4', 'f', 1, 1, 0, 4, NULL, -1)");
  sql("INSERT INTO files (id, path, file_name, size, mtime, created_at, captured_at, content_id, "
      "deleted_at) VALUES "
      "(5, '/5', 'f', 1, 1, 0, 5, 'c2', NULL)");
  const auto all = build();
  // Guards the indexing below; the exact count comes after the copy groups, which stand first.
  ASSERT_GE(all.katalog.gruplar.size(), 2u);
  EXPECT_EQ(all.katalog.gruplar[0].tur, eslik::GrupTuru::Kopya);
  EXPECT_EQ(all.katalog.gruplar[0].klipler, (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(all.katalog.gruplar[1].tur, eslik::GrupTuru::Kopya);
  EXPECT_EQ(all.katalog.gruplar[1].klipler, (std::vector<std::int64_t>{3, 5}));
  ASSERT_EQ(all.katalog.gruplar.size(), 3u);
  EXPECT_EQ(all.katalog.gruplar[2].tur, eslik::GrupTuru::Tekrar);
  // Only one copy in the package: no group.
  const auto one = build(
      {eslik::Kalite::Kucuk, eslik::Kapsam::Tumu, std::nullopt, std::vector<std::int64_t>{1, 3}});
  // Clips 1 and 3 have different content ids, so each copy group has one member left, which is too
  // few.
  EXPECT_TRUE(one.katalog.gruplar.empty());
}

}  // namespace
}  // namespace corvak::eslik_kopru
