// The phone's receipts: what is refused before anything is applied, the
// digest that recognises a repeat, and taking a receipt once over loopback.
#include <regex>

#include "body_check.h"
#include "eslik/src/paketler.h"
#include "package_fixture.h"

namespace corvak::eslik::test {
namespace {

namespace fs = std::filesystem;
using corvak::testing::read_file;

// Ids run from 0 to count - 1 without a repeat, so the number of clips is what the limit cases
// test and not the duplicate check.
std::string clips_body(std::size_t count) {
  std::string out = R"({"klipler":[)";
  for (std::size_t i = 0; i < count; ++i)
    out += (i ? "," : "") + std::string(R"({"id":)") + std::to_string(i) + R"(,"durum":{}})";
  return out + "]}";
}

std::string folders_body(std::size_t count) {
  std::string out = R"({"yeni_klasorler":[)";
  // Counting from 1 gives the temporary ids -1, -2 and so on. Starting at 0 would trip the rule
  // that a new folder's id is negative before the 200 limit could be seen.
  for (std::size_t i = 1; i <= count; ++i)
    out += (i > 1 ? "," : "") + std::string(R"({"gecici":-)") + std::to_string(i) + R"(,"ad":"k"})";
  return out + R"(],"klipler":[]})";
}

// The text is pasted between the brackets as it is, so a caller can pass two objects joined by a
// comma, as the repeated -3 case does.
std::string one_folder(const std::string& folder) {
  return R"({"yeni_klasorler":[)" + folder + R"(],"klipler":[]})";
}
std::string one_clip(const std::string& durum, const std::string& folders = "") {
  return R"({"yeni_klasorler":[)" + folders + R"(],"klipler":[{"id":1,"durum":)" + durum + "}]}";
}

// The cases sit in pairs on both sides of a limit: 100000 and 100001 clips, 200 and 201 folders. A
// folder name is measured without its surrounding spaces, so 200 letters framed by spaces pass,
// while a tag is measured with them: 1 + 199 + 1 = 201 is refused.
TEST(ReceiptChecks, RefusedBeforeAnythingIsApplied) {
  const std::string l200(200, 'l');
  struct Case {
    const char* name;
    std::string body;
    std::string error;  // empty: accepted; "JSON" for any reader refusal
  } cases[] = {
      {"no new folders", R"({"klipler":[]})", ""},
      {"no klipler", R"({"yeni_klasorler":[]})", "JSON"},
      {"100000 clips", clips_body(100000), ""},
      {"100001 clips", clips_body(100001), "tek sonuçta en çok 100000 klip"},
      {"200 folders", folders_body(200), ""},
      {"201 folders", folders_body(201), "en çok 200 yeni klasör"},
      {"gecici 0", one_folder(R"({"gecici":0,"ad":"a"})"),
       "yeni klasör kimliği eksi ve tek olmalı: 0"},
      {"gecici -3 twice", one_folder(R"({"gecici":-3,"ad":"a"},{"gecici":-3,"ad":"b"})"),
       "yeni klasör kimliği eksi ve tek olmalı: -3"},
      {"name of spaces", one_folder(R"({"gecici":-1,"ad":"   "})"),
       "klasör adı boş ya da çok uzun"},
      {"200 letters framed by spaces", one_folder(R"({"gecici":-1,"ad":"  )" + l200 + R"( "})"),
       ""},
      {"201 letters", one_folder(R"({"gecici":-1,"ad":")" + l200 + R"(ş"})"),
       "klasör adı boş ya da çok uzun"},
      {"tus 0", one_folder(R"({"gecici":-1,"ad":"a","tus":0})"), "raf yuvası 1–9 olmalı"},
      {"tus 10", one_folder(R"({"gecici":-1,"ad":"a","tus":10})"), "raf yuvası 1–9 olmalı"},
      {"tus null", one_folder(R"({"gecici":-1,"ad":"a","tus":null})"), ""},
      {"tus 300", one_folder(R"({"gecici":-1,"ad":"a","tus":300})"), "JSON"},
      {"decision with a folder", one_clip(R"({"karar":"reddet","klasorler":[4]})"),
       "klip 1: karar ve klasör birlikte olamaz"},
      {"known new folder",
       one_clip(R"({"karar":null,"klasorler":[4,-1]})", R"({"gecici":-1,"ad":"a"})"), ""},
      {"unknown new folder", one_clip(R"({"karar":null,"klasorler":[4,-1]})"),
       "klip 1: bilinmeyen yeni klasör -1"},
      {"decision of another spelling", one_clip(R"({"karar":"Reddet"})"), "JSON"},
      {"tag of 201 with its spaces",
       one_clip(R"({"etiketler":[" )" + std::string(199, 't') + R"( "]})"),
       "klip 1: başlık, not ya da etiket sınır dışında"},
      {"tag of spaces", one_clip(R"({"etiketler":["  "]})"),
       "klip 1: başlık, not ya da etiket sınır dışında"},
      {"title of 201", one_clip(R"({"baslik":")" + l200 + R"(x"})"),
       "klip 1: başlık, not ya da etiket sınır dışında"},
      {"scene of no length", one_clip(R"({"sahneler":[{"bas_ms":5,"son_ms":5}]})"),
       "klip 1: sahne sonu başından önce"},
      {"clip twice", R"({"klipler":[{"id":1,"durum":{}},{"id":1,"durum":{}}]})", "klip 1 iki kez"},
      {"negative start", one_clip(R"({"sahneler":[{"bas_ms":-1,"son_ms":5}]})"), "JSON"},
  };
  for (const auto& c : cases) {
    // Two stages can refuse a body. The reader stops what does not fit the expected form, such as
    // a missing klipler, a negative bas_ms or tus 300; check_receipt then judges the values, so
    // tus 10 gets the message about the 1–9 range instead.
    auto read = read_receipt_body(c.body);
    // A reader error is passed on in the type check_receipt returns, so one expectation covers
    // both stages.
    std::expected<void, ApiError> checked =
        read ? check_receipt(*read) : std::unexpected(read.error());
    expect_body_check(checked, c.error, c.name);
  }
}

// The digest is taken from a rewritten text and not from the bytes received. Both bodies must
// therefore come out as the same text, although the second has other spacing, another member
// order, spelled-out defaults and an unknown member x.
TEST(ReceiptDigest, SpacingOrderAndDefaultsDoNotCount) {
  const std::string body =
      R"({"yeni_klasorler":[{"gecici":-1,"ad":"Yaz \"24\"","tus":2}],"klipler":[{"id":5,"durum":{"karar":"askida","etiketler":["a"],"sahneler":[{"bas_ms":1,"son_ms":2}]}}]})";
  const std::string same =
      "{ \"klipler\" : [ { \"durum\" : { \"sahneler\":[{\"son_ms\":2,\"bas_ms\":1,\"not\":null}], "
      "\"etiketler\":[\"a\"],"
      "\"karar\":\"askida\", \"klasorler\":[] , \"x\":1}, \"id\" : 5 } "
      "],\n\t\"yeni_klasorler\":[{\"tus\":2,\"ad\":\"Yaz \\\"24\\\"\",\"gecici\":-1}] }";
  const auto a = read_receipt_body(body).value();
  const auto b = read_receipt_body(same).value();
  // The rewritten text has a fixed member order, writes an absent klasorler as [] and an absent
  // baslik or not as null, and drops x. Changing this form changes the digest, so a repeat of a
  // receipt recorded earlier would no longer be recognised.
  EXPECT_EQ(
      canonical_receipt_text(a),
      R"({"yeni_klasorler":[{"gecici":-1,"ad":"Yaz \"24\"","tus":2}],"klipler":[{"id":5,"durum":{"karar":"askida","klasorler":[],"baslik":null,"not":null,"etiketler":["a"],"sahneler":[{"bas_ms":1,"son_ms":2,"baslik":null,"not":null}]}}]})");
  EXPECT_EQ(karma(a), karma(b));
  EXPECT_EQ(karma(a), hex_encode(sha256(as_bytes(canonical_receipt_text(a)))));
  // Values count exactly as sent: one trailing space in a tag makes another receipt.
  auto spaced = a;
  spaced.klipler[0].durum.etiketler[0] = "a ";
  EXPECT_NE(karma(spaced), karma(a)) << "no trimming";
}

class ReceiptTest : public PackageTest {
 protected:
  void SetUp() override {
    PackageTest::SetUp();
    // A failed ASSERT in the base SetUp ends just that function, so without this test open_package
    // would run on a half-built fixture.
    if (HasFatalFailure()) return;
    id = open_package();
  }
  // Posts to the package opened in SetUp, as phone_a unless another phone is given.
  corvak::testing::HttpReply post(const std::string& body,
                                  const corvak::testing::PhoneSimulator* phone = nullptr) {
    return call(phone ? *phone : phone_a, "POST", "/v1/paket/" + id + "/sonuc", body);
  }
  // Counts the calls the host was given, failed ones included. The mutex is taken because the host
  // is called from the server's threads.
  std::size_t applied() {
    std::lock_guard l(f.host->mutex);
    return f.host->applied.size();
  }
  std::size_t announced() {
    std::lock_guard l(f.host->mutex);
    return f.host->announced.size();
  }
  std::string id;
};

// One clip for each outcome: 9 and -4 are not in the package, 6 is in it but is made to vanish
// from the host, and 5 is ordinary. The refused ids are out of order on purpose of the answer
// below, which lists them as -4, 6, 9.
const std::string kReceipt =
    R"({"yeni_klasorler":[{"gecici":-2,"ad":" Yaz "}],"klipler":[{"id":9,"durum":{"karar":"reddet"}},)"
    R"({"id":6,"durum":{"klasorler":[-2,3]}},{"id":-4,"durum":{}},{"id":5,"durum":{"baslik":"b"}}]})";

TEST_F(ReceiptTest, AppliedOnceAsOneGroupAndRepeatsGetTheStoredAnswer) {
  {
    // The braces end the lock before the request goes out, because the host is called while post
    // waits for its reply.
    std::lock_guard l(f.host->mutex);
    f.host->gone_clips = {6};
  }
  auto first = post(kReceipt);
  ASSERT_EQ(first.status, 200) << first.body;
  // The gecersizler list joins two sources: clips left out because the package lacks them, and
  // clip 6, which the host reports as gone. The pair [-2,102] maps the phone's temporary folder id
  // to the host's.
  EXPECT_EQ(
      first.body,
      R"({"uygulanan":2,"ayni":0,"gecersizler":[{"klip":-4,"sebep":"pakette_yok"},{"klip":6,"sebep":"klip_yok"},)"
      R"({"klip":9,"sebep":"pakette_yok"}],"klasor_eslesme":[[-2,102]],"mac_tuttu":[]})");
  ASSERT_EQ(applied(), 1u);
  {
    std::lock_guard l(f.host->mutex);
    const auto& call = f.host->applied[0];
    EXPECT_EQ(call.yeni, (std::vector<YeniKlasor>{{-2, " Yaz ", std::nullopt}}))
        << "the name as received";
    ASSERT_EQ(call.klipler.size(), 2u) << "only the package's clips";
    // Clips 9 and -4 are dropped and the rest keep the receipt's order, 6 before 5.
    EXPECT_EQ(call.klipler[0].id, 6);
    EXPECT_EQ(call.klipler[1].id, 5);
    EXPECT_EQ(call.acilis, 1'800'000'000);
  }
  EXPECT_EQ(announced(), 1u);
  const std::string stored = read_file(f.folder() / "paket.json");
  const auto digest = karma(read_receipt_body(kReceipt).value());
  EXPECT_NE(stored.find("\"karma\": \"" + digest + "\""), std::string::npos) << stored;
  // The time stamp shows what the content cannot: a repeat that rewrote the record with equal
  // bytes would pass the text comparison alone.
  const auto stamp = fs::last_write_time(f.folder() / "paket.json");

  // Re-spaced and reordered: the same receipt.
  const std::string again = std::regex_replace(kReceipt, std::regex(","), " ,\n ");
  EXPECT_EQ(post(again).body, first.body);
  EXPECT_EQ(applied(), 1u);
  EXPECT_EQ(announced(), 1u);
  EXPECT_EQ(read_file(f.folder() / "paket.json"), stored);
  EXPECT_EQ(fs::last_write_time(f.folder() / "paket.json"), stamp);

  // After a restart the stored answer still stands.
  restart();
  EXPECT_EQ(post(kReceipt).body, first.body);
  EXPECT_EQ(applied(), 1u);

  // A tag with a trailing space is another receipt.
  EXPECT_EQ(post(R"({"klipler":[{"id":5,"durum":{"etiketler":["x "]}}]})").status, 200);
  EXPECT_EQ(applied(), 2u);
  EXPECT_EQ(announced(), 2u);
  // The first one is new again once another was taken in between.
  EXPECT_EQ(post(kReceipt).status, 200);
  // Only the last digest is remembered. For receipts A, A, B, A the host is called for the first
  // A, for B and for the last A, which makes 3.
  EXPECT_EQ(applied(), 3u);
}

TEST_F(ReceiptTest, RefusalsAndHostFailures) {
  // Only the start is compared, since the rest is the reader's own description of the fault.
  EXPECT_EQ(error_of(post(R"({"yeni_klasorler":[]})")).rfind("400 bicim JSON okunamadı: ", 0), 0u);
  EXPECT_EQ(error_of(post(R"({"klipler":[]})", &phone_b)),
            "403 paket_baska_telefonda bu paket başka bir telefonda");
  // The id has the length of a real one but names no open package.
  EXPECT_EQ(error_of(call(phone_a, "POST", "/v1/paket/" + std::string(32, '1') + "/sonuc",
                          R"({"klipler":[]})")),
            "404 paket_yok böyle açık bir paket yok");
  // The open-package check comes before the receipt's own checks.
  EXPECT_EQ(error_of(call(phone_a, "POST", "/v1/paket/x/sonuc",
                          R"({"klipler":[{"id":1,"durum":{}},{"id":1,"durum":{}}]})")),
            "404 paket_yok böyle açık bir paket yok");
  EXPECT_EQ(error_of(post(R"({"klipler":[{"id":1,"durum":{}},{"id":1,"durum":{}}]})")),
            "400 bicim klip 1 iki kez");
  // None of the five refusals above reached the host.
  EXPECT_EQ(applied(), 0u);

  auto set_error = [&](std::string e) {
    std::lock_guard l(f.host->mutex);
    f.host->apply_error = std::move(e);
  };
  set_error("katalog kilitli");
  EXPECT_EQ(error_of(post(R"({"klipler":[]})")), "500 ic_hata katalog kilitli");
  EXPECT_EQ(announced(), 0u);
  // The digest is recorded after the host succeeds. Written earlier, it would make the phone's
  // retry look like a repeat and the decisions would never be applied.
  EXPECT_EQ(read_file(f.folder() / "paket.json").find("karma"), std::string::npos)
      << "nothing recorded";
  set_error("");
  // Nothing was recorded, so the same receipt is applied now; an empty one
  // is still applied, answered, recorded and announced.
  EXPECT_EQ(post(R"({"klipler":[]})").body,
            R"({"uygulanan":0,"ayni":0,"gecersizler":[],"klasor_eslesme":[],"mac_tuttu":[]})");
  // The failed call is counted as well, 1 + 1 = 2, while only the successful one was announced.
  EXPECT_EQ(applied(), 2u);
  EXPECT_EQ(announced(), 1u);
}

TEST_F(ReceiptTest, AReceiptedPackageMakesWayForTheNext) {
  ASSERT_EQ(post(R"({"klipler":[]})").status, 200);
  // With sending closed the request must fail before anything is removed, so the receipted package
  // is still there afterwards.
  set_send_open(false);
  EXPECT_EQ(error_of(call(phone_a, "POST", "/v1/paket")),
            "409 gonderim_kapali Mac'te iPhone'a gönder penceresi açık değil");
  EXPECT_TRUE(fs::exists(packages() / id)) << "the old package stays";
  set_send_open(true);
  const std::string next = open_package();
  EXPECT_NE(next, id);
  EXPECT_FALSE(fs::exists(packages() / id));
  EXPECT_TRUE(fs::exists(packages() / next));
  // The record now describes the new package, without the digest of the old one's receipt.
  EXPECT_EQ(read_file(f.folder() / "paket.json").find("karma"), std::string::npos);
}

}  // namespace
}  // namespace corvak::eslik::test
