// The package catalogue's codec: the written form, byte-for-byte round
// trips, and what the reader refuses or fills in.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <regex>

#include "eslik/src/katalog.h"
#include "runtime/strict_json.h"

namespace corvak::eslik {
namespace {

// Builds catalogues in memory, writes them with write_catalogue, compares the text with fixed JSON
// pieces and reads it back with read_catalogue. full_clip feeds full_catalogue, which drives the
// round trips. The refusal and leniency tests start from text instead: catalogue_with fills the
// placeholders of a template, clip_with adds members to a small clip, and regex replacements alter
// single members. Since each of these starts from a valid catalogue, a refusal can be put down to
// the one thing changed.
KlipKaydi full_clip() {
  KlipKaydi k;
  k.id = -7;
  k.ad = "A001 \"çekim\"\\1\t.mov";
  k.sure_ms = 12345;
  k.dikey = true;
  k.kunye = {1080, 1920, -90, 29.97, "hevc", "Kamera Ü", -5, 123456789, "log", 41.0082, -28.9784};
  k.durum = {Karar::Reddet, {}, "Başlık", std::nullopt, {"a", "b"}, {{10, 20, "s", std::nullopt}}};
  k.dokum = {{0, 1500, "merhaba"}, {1500, std::nullopt, "dünya\n"}};
  k.yazi = {{5, 6, "\x01yazı"}};
  k.dokum_dili = "pt-BR";
  k.sense = {"sense_konu_insan"};
  k.ses = SesBilgisi{-23.5, -1.0, {"konusma", "muzik"}, Dilim{0, 40}, 50};
  k.vektorler = Vektorler{{0, 4608}, {0, 1000, 2000}};
  k.kopya = DosyaBilgi{10, std::string(64, 'a')};
  return k;
}

// Fills the optional records and puts a bare clip beside the full one, so a single round trip
// covers both present and absent values. The filters and groups refer to the clips by their ids,
// -7 and 9.
Katalog full_catalogue() {
  Katalog c;
  c.paket = "0123456789abcdef0123456789abcdef";
  c.mac = "mac-1";
  c.mac_adi = "Stüdyo";
  c.acilis = -3;
  c.kalite = Kalite::Orta;
  c.dil = "tr";
  c.klasorler = {{1, "Yaz", 3}, {-2, "Kış", std::nullopt}};
  c.etiketler = {"a", "B", "c"};
  c.klipler = {full_clip(), KlipKaydi{}};
  c.klipler[1].id = 9;
  c.suzgecler = {{"vertical", "Dikey", {-7, 9}, "yon", "teknik"},
                 {"noted", std::nullopt, {9}, std::nullopt, std::nullopt}};
  c.duzen = {{"ne", "Ne", false, {{"etiketler", "Etiketler", {}}}}, {"sense", "Sahne", true, {}}};
  // Entered out of order on purpose to the test: the text must list aralık, noted, şubat. That is
  // byte order, where ş sorts after the ASCII letters.
  c.adlar = {{"şubat", "2"}, {"aralık", "12"}, {"noted", "Notlu"}};
  AramaKurallari a;
  a.diller = {"tr", "en"};
  a.metin_dilleri = {"tr"};
  a.dolgu = {"ve"};
  a.sozluk = {{"şubat", "feb"}, {"aralık", "dec"}};
  a.teknik_adlar = {"4k"};
  a.aylar = {{"şubat", 2}, {"aralık", 12}};
  a.goreli = {{"dün", 1}};
  c.arama = a;
  c.gruplar = {{GrupTuru::Kopya, {-7, 9}}, {GrupTuru::Tekrar, {}}};
  // 0.1f must come out as 0.1. Widened to a double first, it would be written with the float's
  // rounding error, as 0.10000000149011612.
  c.vektor = VektorBicimi{"siglip2", 768, 0.1f, -2.5f};
  c.sozluk = Sozluk{{"kedi", "köpek"}};
  c.veriler = {{"sesler", {40, std::string(64, 'b')}}};
  c.hazir_bayt = 10;
  c.hazir_sayisi = 1;
  return c;
}

// ordered_json keeps keys in the order of the text. The plain json type sorts them, so a wrong
// order from the writer would go unnoticed.
std::vector<std::string> top_level_keys(const std::string& text) {
  std::vector<std::string> keys;
  const auto parsed = nlohmann::ordered_json::parse(text);
  for (const auto& [k, v] : parsed.items()) keys.push_back(k);
  return keys;
}

TEST(CatalogueCodec, WriteReadWriteIsByteForByte) {
  const Katalog c = full_catalogue();
  auto text = write_catalogue(c);
  ASSERT_TRUE(text) << text.error();
  auto back = read_catalogue(*text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, c);
  // Comparing values alone would miss a change in spelling or key order, so the catalogue read
  // back is written again and the two texts must be identical.
  EXPECT_EQ(write_catalogue(*back).value(), *text);
  EXPECT_EQ(
      top_level_keys(*text),
      (std::vector<std::string>{"surum",     "paket",  "mac",       "mac_adi",    "acilis",
                                "kalite",    "dil",    "klasorler", "etiketler",  "klipler",
                                "suzgecler", "duzen",  "adlar",     "arama",      "gruplar",
                                "vektor",    "sozluk", "veriler",   "hazir_bayt", "hazir_sayisi"}));
  // The first blank in the text must be the one before \"çekim in the first clip's name. The
  // strings written earlier hold no blanks; putting one into mac_adi or a folder name would move
  // the first match and fail this line.
  EXPECT_EQ(text->find_first_of(" \n\t"), text->find(" \\\"çekim")) << "no blank outside strings";
  for (
      const char* piece : {
          R"("ad":"A001 \"çekim\"\\1\t.mov")",
          R"("yazi":[{"bas_ms":5,"son_ms":6,"metin":"\u0001yazı"}])",
          R"("adlar":{"aralık":"12","noted":"Notlu","şubat":"2"})",
          R"("aylar":{"aralık":12,"şubat":2})",
          R"("kunye":{"genislik":1080,"yukseklik":1920,"donus":-90,"fps":29.97,)",
          R"("klasorler":[{"id":1,"ad":"Yaz","tus":3},{"id":-2,"ad":"Kış","tus":null}])",
          R"({"anahtar":"noted","ad":null,"klipler":[9]})",
          R"("vektor":{"model":"siglip2","boyut":768,"taban":0.1,"oran":-2.5})",
          R"("durum":{"karar":"reddet","klasorler":[],"baslik":"Başlık","not":null,"etiketler":["a","b"],"sahneler":[{"bas_ms":10,"son_ms":20,"baslik":"s","not":null}]})",
          R"("gruplar":[{"tur":"kopya","klipler":[-7,9]},{"tur":"tekrar","klipler":[]}])",
          R"("duzen":[{"id":"ne","baslik":"Ne","sense":false,"satirlar":[{"id":"etiketler","baslik":"Etiketler","anahtarlar":[]}]},{"id":"sense","baslik":"Sahne","sense":true,"satirlar":[]}])",
      })
    EXPECT_NE(text->find(piece), std::string::npos) << piece;
  // A bare clip: every list written, every absent value null, no dokum_dili.
  EXPECT_NE(
      text->find(
          R"({"id":9,"ad":"","sure_ms":0,"dikey":false,"kunye":{"genislik":null,"yukseklik":null,"donus":null,"fps":null,"kodek":null,"kamera":null,"cekim":null,"boyut_bayt":null,"renk":null,"enlem":null,"boylam":null},"durum":{"karar":null,"klasorler":[],"baslik":null,"not":null,"etiketler":[],"sahneler":[]},"dokum":[],"yazi":[],"sense":[],"ses":null,"vektorler":null,"kopya":null,"resim":null})"),
      std::string::npos)
      << *text;
}

TEST(CatalogueCodec, AbsentOptionalRecords) {
  Katalog c = full_catalogue();
  c.arama.reset();
  c.vektor.reset();
  c.sozluk.reset();
  c.klasorler.clear();
  const std::string text = write_catalogue(c).value();
  // Absence takes three forms here: arama loses its key altogether, vektor and sozluk are written
  // as null, and an empty list stays as []. The reader must bring each back to the same value.
  EXPECT_EQ(text.find("\"arama\""), std::string::npos);
  EXPECT_NE(text.find(R"("klasorler":[],)"), std::string::npos);
  EXPECT_NE(
      text.find(
          R"("gruplar":[{"tur":"kopya","klipler":[-7,9]},{"tur":"tekrar","klipler":[]}],"vektor":null,"sozluk":null,"veriler")"),
      std::string::npos);
  EXPECT_EQ(read_catalogue(text).value(), c);
}

TEST(CatalogueCodec, DoublesInTheirShortestForm) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double value;
    const char* written;
  } cases[] = {{30, "30.0"},       {29.97, "29.97"},   {0.0001, "0.0001"}, {1e16, "1e16"},
               {1.5e-7, "1.5e-7"}, {2.5e20, "2.5e20"}, {-12, "-12.0"},     {0, "0.0"},
               {1e-5, "0.00001"},  {nan, "null"},      {-INFINITY, "null"}};
  // Whole numbers keep a .0, so 30 becomes 30.0. Small and large values take an exponent only past
  // a point: 1e-5 is still 0.00001, while 1.5e-7 and 1e16 use one. NaN and infinity have no JSON
  // form and become null.
  for (const auto& c : cases) {
    Katalog k;
    k.klipler.emplace_back();
    k.klipler[0].kunye.fps = c.value;
    const std::string text = write_catalogue(k).value();
    // The comma after the number closes the match, so 29.97 would not be satisfied by a longer
    // 29.970000000000001.
    EXPECT_NE(text.find(std::string("\"fps\":") + c.written + ","), std::string::npos)
        << c.written << ": " << text;
    auto back = read_catalogue(text);
    ASSERT_TRUE(back) << c.written;
    // NaN is unequal even to itself, and null reads back as no value, so the non-finite rows
    // expect nullopt instead of the number they started from.
    if (std::isfinite(c.value))
      EXPECT_EQ(back->klipler[0].kunye.fps, c.value) << c.written;
    else
      EXPECT_EQ(back->klipler[0].kunye.fps, std::nullopt) << c.written;
  }
}

// A sound summary whose level is not a number would be written with a null
// level, which the reader refuses: the package then could not be read back
// after a restart. Such a clip goes out with no summary instead.
TEST(CatalogueCodec, NonFiniteSoundLevelWritesNoSummary) {
  for (double bad :
       {std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::infinity()}) {
    Katalog k;
    k.klipler.emplace_back();
    // Only the first number is bad; the second and the label x are valid, yet the whole summary
    // has to go. This differs from fps above, where just the one field turns null.
    k.klipler[0].ses = SesBilgisi{bad, -1.0, {"x"}, std::nullopt, std::nullopt};
    const std::string text = write_catalogue(k).value();
    EXPECT_NE(text.find(R"("ses":null)"), std::string::npos) << text;
    auto back = read_catalogue(text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->klipler[0].ses, std::nullopt);
  }
}

TEST(CatalogueCodec, InvalidUtf8IsTheWritersError) {
  Katalog k;
  // The byte 0xff cannot occur in UTF-8. The writer must report that through its result, so no
  // exception may escape to this test.
  k.mac_adi = "\xff";
  auto text = write_catalogue(k);
  ASSERT_FALSE(text);
  EXPECT_FALSE(text.error().empty());
}

// One clip in an otherwise valid catalogue; CLIP and TAIL are replaced.
const std::string kMinimal =
    R"({"surum":3,"paket":"p","mac":"m","mac_adi":"M","acilis":1,"kalite":KALITE,"dil":"tr","klasorler":[],)"
    R"("etiketler":[],"klipler":[CLIP],"suzgecler":[],GRUPLAR"vektor":null,"veriler":[],"hazir_bayt":0,"hazir_sayisi":0}TAIL)";
// Other helpers depend on this exact shape. It ends in the brace that clip_with cuts off, its
// first {} belongs to kunye, and the one for durum comes right after the key.
const std::string kClip = R"({"id":7,"ad":"a","sure_ms":1,"dikey":false,"kunye":{},"durum":{}})";

// Each argument takes the place of one upper-case word in the template. gruplar brings its own
// trailing comma, so passing an empty string removes the member and still leaves valid JSON. tail
// lands after the closing brace, which lets a test add text behind the object.
std::string catalogue_with(std::string clip, std::string kalite = "\"kucuk\"",
                           std::string gruplar = R"("gruplar":[],)", std::string tail = "") {
  std::string t = kMinimal;
  auto put = [&](const std::string& key, const std::string& value) {
    // Replaces the first match only. A word missing from the template makes find return npos, and
    // replace then throws. Text put in earlier is searched again by later calls, so a clip must
    // not contain GRUPLAR or TAIL.
    t.replace(t.find(key), key.size(), value);
  };
  put("CLIP", clip);
  put("KALITE", kalite);
  put("GRUPLAR", gruplar);
  put("TAIL", tail);
  return t;
}

// Drops the closing brace, appends the members and closes the object again. Existing members stay,
// so passing \"id\":8 yields a clip with two ids.
std::string clip_with(const std::string& extra) {
  return kClip.substr(0, kClip.size() - 1) + "," + extra + "}";
}

// Some rows patch the clip at offsets found in kClip; these hold because clip_with only adds at
// the end. The + 8 steps over the eight characters of \"durum\": to reach its braces. The width
// 4294967296 is 2^32, one more than 32 bits can hold.
TEST(CatalogueCodec, ReaderRefusals) {
  struct Case {
    const char* name;
    std::string text;
    std::string error;  // the reader's text, or a part of it
  } cases[] = {
      {"id twice", clip_with(R"("id":8)"), "duplicate field `id`"},
      {"no id", R"({"ad":"a","sure_ms":1,"dikey":false,"kunye":{},"durum":{}})",
       "missing field `id`"},
      {"dokum null", clip_with(R"("dokum":null)"), "invalid type: null"},
      {"dikey as text", R"({"id":7,"ad":"a","sure_ms":1,"dikey":"true","kunye":{},"durum":{}})",
       "expected a boolean"},
      {"negative duration", R"({"id":7,"ad":"a","sure_ms":-1,"dikey":false,"kunye":{},"durum":{}})",
       "expected u64"},
      {"width past 32 bits",
       clip_with(R"("kunye2":1)").replace(kClip.find("{}"), 2, R"({"genislik":4294967296})"),
       "expected u32"},
      {"decision of another spelling",
       clip_with("\"x\":0").replace(kClip.find("\"durum\":{}") + 8, 2, R"({"karar":"Reddet"})"),
       "unknown variant `Reddet`"},
      {"fractional id", R"({"id":7.5,"ad":"a","sure_ms":1,"dikey":false,"kunye":{},"durum":{}})",
       "expected i64"},
  };
  for (const auto& c : cases) {
    auto read = read_catalogue(catalogue_with(c.text));
    ASSERT_FALSE(read) << c.name;
    // Looks for a part of the message, so the table does not depend on whatever the reader puts
    // around it.
    EXPECT_NE(read.error().find(c.error), std::string::npos) << c.name << ": " << read.error();
  }
  struct Whole {
    const char* name;
    std::string text;
    std::string error;
  } wholes[] = {
      {"kalite Kucuk", catalogue_with(kClip, "\"Kucuk\""),
       "unknown variant `Kucuk`, expected `kucuk` or `orta`"},
      {"group tur Kopya",
       catalogue_with(kClip, "\"kucuk\"", R"("gruplar":[{"tur":"Kopya","klipler":[]}],)"),
       "unknown variant `Kopya`"},
      {"no gruplar", catalogue_with(kClip, "\"kucuk\"", ""), "missing field `gruplar`"},
      {"text after the object", catalogue_with(kClip, "\"kucuk\"", R"("gruplar":[],)", " x"),
       "parse error"},
      {"second object", catalogue_with(kClip, "\"kucuk\"", R"("gruplar":[],)", "{}"),
       "parse error"},
      {"negative ready count",
       std::regex_replace(catalogue_with(kClip), std::regex("\"hazir_sayisi\":0"),
                          "\"hazir_sayisi\":-1"),
       "expected u32"},
      {"no veriler",
       std::regex_replace(catalogue_with(kClip), std::regex("\"veriler\":\\[\\],"), ""),
       "missing field `veriler`"},
      {"taban null",
       std::regex_replace(catalogue_with(kClip), std::regex("\"vektor\":null"),
                          R"("vektor":{"model":"m","boyut":2,"taban":null})"),
       "invalid type: null"},
      {"rules without goreli",
       std::regex_replace(
           catalogue_with(kClip), std::regex("\"vektor\":null"),
           R"("arama":{"surum":1,"diller":[],"metin_dilleri":[],"dolgu":[],"sozluk":{},"teknik_adlar":[],"aylar":{}})"),
       "missing field `goreli`"},
  };
  // These faults lie outside the clip. The regex replacements change every match, which here is a
  // single one because each pattern occurs once in the text. A null taban is refused although a
  // missing one is accepted, as the last test shows.
  for (const auto& c : wholes) {
    auto read = read_catalogue(c.text);
    ASSERT_FALSE(read) << c.name;
    EXPECT_NE(read.error().find(c.error), std::string::npos) << c.name << ": " << read.error();
  }
}

TEST(CatalogueCodec, ReaderDefaultsAndLeniency) {
  // Puts all the tolerated oddities into one text: blanks before and after the object, an unknown
  // member in the clip and another at the top level, and an explicit null for resim.
  auto read = read_catalogue("\n " + catalogue_with(clip_with(R"("ekstra":{"x":[1]},"resim":null)"),
                                                    "\"kucuk\"", R"("gruplar":[],"bilinmeyen":5,)",
                                                    " \r\n\t"));
  ASSERT_TRUE(read) << read.error();
  EXPECT_TRUE(read->duzen.empty());
  EXPECT_TRUE(read->adlar.empty());
  EXPECT_EQ(read->arama, std::nullopt);
  EXPECT_EQ(read->sozluk, std::nullopt);
  // Fatal on purpose to the lines below, which index the first clip and would read past an empty
  // list.
  ASSERT_EQ(read->klipler.size(), 1u);
  const KlipKaydi& k = read->klipler[0];
  // The empty kunye and durum objects must give the same records as default construction, so their
  // members may all be left out.
  EXPECT_EQ(k.kunye, Kunye{});
  EXPECT_EQ(k.durum, KlipDurumu{});
  EXPECT_TRUE(k.sense.empty());
  EXPECT_EQ(k.resim, std::nullopt);
  EXPECT_EQ(write_catalogue(*read).value().find("bilinmeyen"), std::string::npos)
      << "unknown keys are dropped";

  // Another surum is not refused; the number is kept as read, so callers can see which one the
  // text carried.
  auto other_version = read_catalogue(
      std::regex_replace(catalogue_with(kClip), std::regex("\"surum\":3"), "\"surum\":2"));
  ASSERT_TRUE(other_version);
  EXPECT_EQ(other_version->surum, 2u);

  auto vector_format =
      read_catalogue(std::regex_replace(catalogue_with(kClip), std::regex("\"vektor\":null"),
                                        R"("vektor":{"model":"m","boyut":2,"oran":3})"));
  ASSERT_TRUE(vector_format) << vector_format.error();
  // The missing taban becomes 0, and oran, written as the integer 3, is accepted as a float.
  EXPECT_EQ(vector_format->vektor, (VektorBicimi{"m", 2, 0.0f, 3.0f}));
}

}  // namespace
}  // namespace corvak::eslik
