// Pairing through the pairing listener with the phone simulator.
#include <gtest/gtest.h>

#include "companion_fakes.h"
#include "support/phone_simulator.h"

namespace corvak::eslik::test {
namespace {

using corvak::testing::PhoneSimulator;
using Kind = PairingEvent::Kind;

class PairingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = f.start();
    ASSERT_TRUE(s) << s.error().text();
    service = std::move(*s);
    open_window(service->context(), kCode, f.now->load());
  }
  std::optional<PairingWindow> window() {
    return lock_companion_state(service->context()).value()->pairing;
  }
  auto pairing() {
    return phone.pairing(PhoneSimulator::over_http(service->pairing_address().port));
  }

  static constexpr std::uint32_t kCode = 12345;  // shown as "012345"
  ServiceFixture f;
  std::unique_ptr<CompanionService> service;
  PhoneSimulator phone;
};

TEST_F(PairingTest, TwentyRoundsPairThePhoneAndCloseTheWindow) {
  auto p = pairing();
  auto begun = p.begin();
  ASSERT_TRUE(begun);
  ASSERT_EQ(begun->status, 200) << begun->body;
  EXPECT_EQ(window()->attempts_left, 4);
  EXPECT_NE(window()->code, kCode);  // a code serves one attempt
  ASSERT_EQ(p.rounds(kCode), 20) << p.last->body;
  auto done = p.finish(kCode);
  ASSERT_TRUE(done) << "the Mac's confirmation did not match";
  ASSERT_EQ(done->status, 200) << done->body;

  ASSERT_EQ(f.registry->phones.size(), 1u);
  const PairedPhone& saved = f.registry->phones[0];
  EXPECT_EQ(saved.id, phone.id);
  EXPECT_EQ(saved.ad, "Deneme Telefonu");
  EXPECT_EQ(saved.anahtar, phone.key);
  EXPECT_FALSE(window().has_value());
  EXPECT_EQ(f.host->paired, std::vector<std::string>{"Deneme Telefonu"});
  EXPECT_EQ(f.host->events,
            (std::vector<PairingEvent>{{Kind::AttemptStarted, "Deneme Telefonu", {}}}));
  EXPECT_EQ(f.log_lines().back(), "eşlik: telefon eşleşti (Deneme Telefonu)");
  auto again = pairing().begin();
  EXPECT_EQ(again->json()["mesaj"], "Mac'te eşleşme penceresi açık değil");

  // The new key signs requests on the main listener.
  const std::string body = R"({"kimlik":"a","zaman":1,"metin":"x"})";
  auto report =
      corvak::testing::http_call(service->main_address().port, "POST", "/v1/geri-bildirim",
                                 phone.signed_headers("POST", "/v1/geri-bildirim", body,
                                                      static_cast<std::int64_t>(f.now->load())),
                                 body);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->status, 200) << report->body;
  ASSERT_EQ(f.host->reports.size(), 1u);
  EXPECT_EQ(f.host->reports[0].first, "Deneme Telefonu");
}

TEST_F(PairingTest, ACodeOffInBitSevenFailsAtRoundSeven) {
  auto p = pairing();
  ASSERT_EQ(p.begin()->status, 200);
  const std::uint32_t shown_next = window()->code;
  EXPECT_EQ(p.rounds(kCode ^ (1u << 7)), 7);
  EXPECT_EQ(p.last->status, 403);
  EXPECT_EQ(p.last->body, R"({"hata":"kod_tutmadi","mesaj":"girilen kod Mac'teki kodla tutmadı"})");
  ASSERT_TRUE(window());
  EXPECT_FALSE(window()->attempt);
  EXPECT_EQ(f.host->events.back(), (PairingEvent{Kind::NewCode, {}, code_text(shown_next)}));
}

TEST_F(PairingTest, LowOrderKeyIsRefusedAndUsesNoAttempt) {
  // The all-zero point and a point of order 8 both give an all-zero secret.
  auto order8 = hex_decode("e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800");
  Key32 small{};
  std::copy(order8->begin(), order8->end(), small.begin());
  for (const Key32& key : {Key32{}, small}) {
    auto reply = pairing().begin(key);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 400);
    EXPECT_EQ(reply->json()["mesaj"], "açık anahtar geçersiz");
    EXPECT_EQ(window()->attempts_left, 5);
    EXPECT_EQ(window()->code, kCode);
  }
  EXPECT_TRUE(f.host->events.empty());
}

TEST_F(PairingTest, FailingSaveIsReportedAndNothingIsAnnounced) {
  f.registry->save_error = "anahtar zinciri kilitli";
  auto p = pairing();
  ASSERT_EQ(p.begin()->status, 200);
  ASSERT_EQ(p.rounds(kCode), 20);
  auto done = p.finish(kCode);
  ASSERT_TRUE(p.last);
  EXPECT_EQ(p.last->status, 500);
  EXPECT_EQ(p.last->body,
            R"({"hata":"ic_hata","mesaj":"anahtar saklanamadı: anahtar zinciri kilitli"})");
  EXPECT_TRUE(f.host->paired.empty());
  EXPECT_FALSE(window().has_value());
}

TEST_F(PairingTest, WrongConfirmationDropsTheAttemptAndAnnouncesTheWindow) {
  auto p = pairing();
  ASSERT_EQ(p.begin()->status, 200);
  const std::uint32_t next = window()->code;
  ASSERT_EQ(p.rounds(kCode), 20);
  p.finish(kCode + 1);
  EXPECT_EQ(p.last->status, 403);
  EXPECT_EQ(p.last->json()["mesaj"], "telefonun onayı tutmadı");
  EXPECT_EQ(f.host->events.back(), (PairingEvent{Kind::NewCode, {}, code_text(next)}));
  EXPECT_TRUE(f.registry->phones.empty());
}

TEST_F(PairingTest, StepsOutOfOrder) {
  auto p = pairing();
  ASSERT_EQ(p.begin()->status, 200);
  auto post = PhoneSimulator::over_http(service->pairing_address().port);
  const std::string h64(64, 'a');
  struct Case {
    const char* path;
    nlohmann::json body;
    int status;
    const char* message;
  } cases[] = {
      {"/v1/eslesme/acikla",
       {{"telefon", p.phone_id}, {"tur", 0}, {"nonce", std::string(32, 'a')}},
       409,
       "önce taahhüt"},
      {"/v1/eslesme/taahhut",
       {{"telefon", p.phone_id}, {"tur", 1}, {"taahhut", h64}},
       409,
       "tur sırası bozuk"},
      {"/v1/eslesme/taahhut",
       {{"telefon", std::string(32, '0')}, {"tur", 0}, {"taahhut", h64}},
       409,
       "önce birinci adım"},
      {"/v1/eslesme/son", {{"telefon", p.phone_id}, {"onay", h64}}, 409, "turlar bitmedi"},
      {"/v1/eslesme/taahhut",
       {{"telefon", p.phone_id}, {"tur", 256}, {"taahhut", h64}},
       400,
       nullptr},
      {"/v1/eslesme/taahhut",
       {{"telefon", p.phone_id}, {"tur", 0}, {"taahhut", "ab"}},
       400,
       "taahhüt 32 bayt onaltılık olmalı"},
      {"/v1/eslesme/acikla",
       {{"telefon", p.phone_id}, {"tur", 0}, {"nonce", "ab"}},
       400,
       "nonce 16 bayt olmalı"},
      {"/v1/eslesme/taahhut",
       {{"telefon", p.phone_id}, {"tur", 0}, {"taahhut", h64}},
       200,
       nullptr},
      {"/v1/eslesme/taahhut",
       {{"telefon", p.phone_id}, {"tur", 0}, {"taahhut", h64}},
       409,
       "tur sırası bozuk"},
  };
  for (const auto& c : cases) {
    auto reply = post(c.path, c.body.dump());
    ASSERT_TRUE(reply) << c.path;
    EXPECT_EQ(reply->status, c.status) << c.path << " " << c.body.dump() << " → " << reply->body;
    if (c.message) {
      EXPECT_EQ(reply->json()["mesaj"], c.message) << c.body.dump();
    }
  }
  EXPECT_TRUE(window()->attempt.has_value());
}

TEST_F(PairingTest, NamesAndAttempts) {
  auto post = PhoneSimulator::over_http(service->pairing_address().port);
  Key32 secret{};
  secret.fill(3);
  const std::string key = hex_encode(*x25519_public(secret));
  const std::string long_name = std::string(62, 'a') + "çş";  // 64 characters, 66 bytes
  struct Case {
    nlohmann::json body;
    int status;
    std::string ad;  // as announced
  } cases[] = {
      {{{"ad", "  " + long_name + "\u3000"}, {"telefon_acik", key}}, 200, long_name},
      {{{"ad", long_name + "x"}, {"telefon_acik", key}}, 400, ""},
      {{{"ad", " \t "}, {"telefon_acik", key}}, 400, ""},
      {{{"ad", "T"}, {"telefon_acik", std::string(62, 'a')}}, 400, ""},
      {nlohmann::json::array({"Dizi", key}), 200, "Dizi"},
      {{{"ad", "T"}, {"telefon_acik", "A" + key.substr(1)}}, 200, "T"},
  };
  for (const auto& c : cases) {
    auto reply = post("/v1/eslesme/bir", c.body.dump());
    EXPECT_EQ(reply->status, c.status) << c.body.dump() << " → " << reply->body;
    if (c.status == 200) {
      EXPECT_EQ(f.host->events.back().ad, c.ad);
    }
  }
  // Five attempts in all (three used above): the sixth closes the window.
  EXPECT_EQ(post("/v1/eslesme/bir", cases[0].body.dump())->status, 200);
  EXPECT_EQ(post("/v1/eslesme/bir", cases[0].body.dump())->status, 200);
  auto sixth = post("/v1/eslesme/bir", cases[0].body.dump());
  EXPECT_EQ(sixth->status, 429);
  EXPECT_EQ(sixth->json()["mesaj"], "bu pencerede çok deneme yapıldı");
  EXPECT_EQ(post("/v1/eslesme/bir", cases[0].body.dump())->json()["mesaj"],
            "Mac'te eşleşme penceresi açık değil");
  EXPECT_EQ(post("/v1/eslesme/bir", "{\"ad\":\"a\",\"ad\":\"b\"}")->json()["mesaj"],
            "JSON okunamadı: duplicate field `ad`");
}

TEST(PairingCode, StaysWithinSixDigits) {
  for (int i = 0; i < 2000; ++i) ASSERT_LE(*random_pairing_code(), 999999u);
  EXPECT_EQ(code_text(42), "000042");
  EXPECT_EQ(code_text(999999), "999999");
}

}  // namespace
}  // namespace corvak::eslik::test
