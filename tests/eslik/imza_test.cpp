// Signed requests through the router, on a hand-set clock.
#include <gtest/gtest.h>

#include "companion_fakes.h"
#include "support/phone_simulator.h"

namespace corvak::eslik::test {
namespace {

using corvak::testing::PhoneSimulator;

// Signs requests with a PhoneSimulator and hands them straight to route_request, so header, clock,
// signature and replay checks run without a socket. The simulator and the registry hold the same
// key, and times are offsets from the clock in f.now. Outcomes are read from the returned answer
// and from what the request left behind: the host's reports, the registry's phones and the
// one-time values in the service's state. The last test calls the number parser and the signed
// text directly.
const std::string kReport = R"({"kimlik":"r-1","zaman":5,"metin":"çöktü"})";

// GoogleTest builds a new fixture for each test, so reports, phones and used one-time values do
// not carry over between tests.
class SignedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = f.start();
    // A fatal failure here makes GoogleTest skip the test body, which would otherwise use a null
    // service.
    ASSERT_TRUE(s) << s.error().text();
    service = std::move(*s);
    phone.id = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
    phone.key.fill(7);
    f.registry->phones.push_back({phone.id, "Telefon A", phone.key});
  }
  std::int64_t now() const { return static_cast<std::int64_t>(f.now->load()); }

  // The router's answer to a request with these headers.
  std::expected<HttpAnswer, ApiError> send(const std::string& target, Headers headers,
                                           const std::string& body = kReport,
                                           std::string method = "POST") {
    HttpRequest request{std::move(method), target, std::move(headers), body, false};
    return route_request(service->context(), ListenerKind::Main, request);
  }
  // Signs kReport by default, the same body send passes by default; a test that changes one must
  // change the other. With tek left empty the simulator supplies it, and the accepted table rows
  // rely on it differing from call to call.
  Headers signed_for(const std::string& target, std::int64_t zaman, std::string tek = {},
                     const std::string& body = kReport) {
    return phone.signed_headers("POST", target, body, zaman, std::move(tek));
  }
  // Works on its own copy after signing, so the signature still covers the old value. The name
  // must match in exact case; otherwise nothing changes.
  static Headers replaced(Headers h, const std::string& name, const std::string& value) {
    for (auto& [k, v] : h)
      if (k == name) v = value;
    return h;
  }

  // Members are destroyed in reverse order, so the service goes before the fixture it was started
  // from.
  ServiceFixture f;
  std::unique_ptr<CompanionService> service;
  PhoneSimulator phone;
};

TEST_F(SignedTest, HeadersClockAndSignature) {
  const std::string t = "/v1/geri-bildirim";
  struct Case {
    const char* name;
    Headers headers;
    std::string target;
    std::string error;  // empty: accepted
  } cases[] = {
      {"signed", signed_for(t, now()), t, ""},
      {"900 s behind", signed_for(t, now() - 900), t, ""},
      {"900 s ahead", signed_for(t, now() + 900), t, ""},
      {"901 s behind", signed_for(t, now() - 901), t, "saat_farki"},
      {"901 s ahead", signed_for(t, now() + 901), t, "saat_farki"},
      {"31-character tek", signed_for(t, now(), std::string(31, 'a')), t,
       "tek değer 16 bayt olmalı"},
      {"33-character tek", signed_for(t, now(), std::string(33, 'a')), t,
       "tek değer 16 bayt olmalı"},
      {"non-hex tek", signed_for(t, now(), std::string(31, 'a') + "g"), t,
       "tek değer 16 bayt olmalı"},
      {"upper-case tek", signed_for(t, now(), std::string(32, 'A')), t, ""},
      {"query changed", signed_for(t + "?a=1", now()), t + "?a=2", "imza tutmadı"},
      {"trailing slash", signed_for(t, now()), t + "/", "imza tutmadı"},
      {"signed with the slash", signed_for(t + "/", now()), t + "/", ""},
      {"zaman with plus",
       replaced(signed_for(t, now(), std::string(32, 'd')), "x-corvak-zaman",
                "+" + std::to_string(now())),
       t, ""},
      {"zaman with a space",
       replaced(signed_for(t, now()), "x-corvak-zaman", " " + std::to_string(now())), t,
       "zaman okunamadı"},
      {"lone plus", replaced(signed_for(t, now()), "x-corvak-zaman", "+"), t, "zaman okunamadı"},
      {"exponent", replaced(signed_for(t, now()), "x-corvak-zaman", "1.8e9"), t, "zaman okunamadı"},
      {"odd signature", replaced(signed_for(t, now()), "x-corvak-imza", "abc"), t,
       "imza okunamadı"},
      {"short signature", replaced(signed_for(t, now()), "x-corvak-imza", std::string(62, '0')), t,
       "imza tutmadı"},
      {"empty signature", replaced(signed_for(t, now()), "x-corvak-imza", ""), t, "imza tutmadı"},
  };
  // The rows share one service and an unmoving clock, so 900 and 901 seconds are exact edges
  // however long the loop takes. The row with a plus passes because the signature covers the
  // parsed number, not the header's text.
  for (auto& c : cases) {
    auto answer = send(c.target, c.headers);
    if (c.error.empty()) {
      ASSERT_TRUE(answer) << c.name << ": " << answer.error().text();
      EXPECT_EQ(answer->status, 200) << c.name;
      continue;
    }
    ASSERT_FALSE(answer) << c.name;
    EXPECT_EQ(answer.error().status, 401) << c.name;
    // The clock rows give a code and the others a message. An odd digit count cannot be decoded,
    // while 62 digits or none can be and merely fail to match.
    EXPECT_TRUE(answer.error().message == c.error || answer.error().code == c.error)
        << c.name << ": " << answer.error().text();
  }
  // Only the accepted ones reached the application.
  EXPECT_EQ(f.host->reports.size(), 6u);
  // Six rows expect success: plain, both 900 s edges, upper-case tek, the signed slash and the
  // plus. Adding an accepted row changes both counts.
  EXPECT_EQ(f.host->activity.load(), 6);
}

TEST_F(SignedTest, UnpairedPhoneAndMissingHeaders) {
  const std::string t = "/v1/geri-bildirim";
  auto unpaired = replaced(signed_for(t, now()), "x-corvak-telefon", std::string(32, 'b'));
  auto answer = send(t, unpaired);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), (ApiError{"bu telefon bu Mac'le eşleşmemiş", "eslesmemis", 401}));
  // A missing header is named first, whoever the phone is.
  Headers missing;
  // The phone is still the unpaired one, so getting this error instead of eslesmemis proves the
  // order of the two checks.
  for (const auto& h : unpaired)
    if (h.first != "x-corvak-imza") missing.push_back(h);
  EXPECT_EQ(send(t, missing).error().message, "imza başlıkları eksik");
  // Header names in any case.
  Headers shouting;
  for (auto [k, v] : signed_for(t, now())) {
    // k is a copy, so it can be changed. toupper is undefined for negative values, hence the cast
    // to unsigned char.
    for (char& ch : k) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    shouting.emplace_back(k, v);
  }
  EXPECT_TRUE(send(t, shouting));
  EXPECT_EQ(f.host->reports.size(), 1u);
}

TEST_F(SignedTest, ReplaysAreRefusedAndWrongSignaturesUseNothingUp) {
  const std::string t = "/v1/geri-bildirim";
  const std::string tek = std::string(32, 'c');
  auto good = signed_for(t, now(), tek);
  // Carries the same tek as good. If a failed signature used the value up, the good request sent
  // next would be refused as a replay.
  auto bad = replaced(good, "x-corvak-imza", std::string(64, '0'));
  EXPECT_EQ(send(t, bad).error().message, "imza tutmadı");
  EXPECT_TRUE(send(t, good));
  EXPECT_EQ(send(t, good).error().message, "bu istek daha önce kullanıldı");
  // Another phone may use the same one-time value.
  PhoneSimulator other;
  other.id = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";
  other.key.fill(9);
  f.registry->phones.push_back({other.id, "Telefon B", other.key});
  EXPECT_TRUE(send(t, other.signed_headers("POST", t, kReport, now(), tek)));
}

TEST_F(SignedTest, BirakForgetsTheSigningPhone) {
  const std::string t = "/v1/eslesme/birak";
  // Both the signed body and the sent one are empty; send's default body would break the
  // signature.
  auto answer = send(t, phone.signed_headers("POST", t, "", now()), "");
  ASSERT_TRUE(answer) << answer.error().text();
  EXPECT_EQ(answer->body, "{}");
  EXPECT_TRUE(f.registry->phones.empty());
  EXPECT_EQ(send(t, phone.signed_headers("POST", t, "", now()), "").error().code, "eslesmemis");
}

TEST_F(SignedTest, PackageRoutesAreSigned) {
  const std::string t = "/v1/paket/abc";
  EXPECT_EQ(send(t, {{"x-corvak-surum", "3"}}, "", "GET").error().message, "imza başlıkları eksik");
  // The method is part of the signed text and signed_for always signs POST, so this calls the
  // simulator directly. The 404 below then shows that the signature passed and the package was
  // looked up.
  auto signed_get = phone.signed_headers("GET", t, "", now());
  EXPECT_EQ(send(t, signed_get, "", "GET").error(),
            (ApiError{"böyle açık bir paket yok", "paket_yok", 404}));
}

TEST_F(SignedTest, OldOneTimeValuesArePrunedOnlyPastTheBound) {
  // The lock is a temporary that ends with the lambda, which leaves the state free for the
  // requests below. The reference still names the live cache, so its size shows what each request
  // did.
  NonceCache& cache = [&]() -> NonceCache& {
    return lock_companion_state(service->context()).value()->nonces;
  }();
  // 4097 entries are one past the bound and 1801 s is one past the age limit, so all go and only
  // the request's own value remains.
  for (int i = 0; i < 4097; ++i) cache.emplace("x:" + std::to_string(i), now() - 1801);
  ASSERT_TRUE(send("/v1/geri-bildirim", signed_for("/v1/geri-bildirim", now())));
  EXPECT_EQ(cache.size(), 1u);
  // 4096 entries are left alone, and so are entries exactly 1800 s old.
  cache.clear();
  // Much older, but 4096 does not exceed the bound, so nothing is pruned and the new value makes
  // 4097. The size is therefore judged before the new value is added.
  for (int i = 0; i < 4096; ++i) cache.emplace("y:" + std::to_string(i), now() - 5000);
  ASSERT_TRUE(send("/v1/geri-bildirim", signed_for("/v1/geri-bildirim", now())));
  EXPECT_EQ(cache.size(), 4097u);
  cache.clear();
  // Here pruning does run, but 1800 s is not yet too old: 4097 stay and the new one makes 4098.
  for (int i = 0; i < 4097; ++i) cache.emplace("z:" + std::to_string(i), now() - 1800);
  ASSERT_TRUE(send("/v1/geri-bildirim", signed_for("/v1/geri-bildirim", now())));
  EXPECT_EQ(cache.size(), 4098u);
}

TEST(SignedDecimal, Parsing) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> value;
  } cases[] = {{"0", 0},
               {"+17", 17},
               {"-17", -17},
               {"007", 7},
               {"9223372036854775807", INT64_MAX},
               {"-9223372036854775808", INT64_MIN},
               {"9223372036854775808", std::nullopt},
               {"", std::nullopt},
               {"-", std::nullopt},
               {"1 ", std::nullopt},
               {"1e3", std::nullopt}};
  // The whole text must be one optional sign and digits that fit 64 bits; a trailing blank or an
  // exponent gives nullopt, not a partial number.
  for (const auto& c : cases) EXPECT_EQ(parse_signed_decimal(c.text), c.value) << c.text;
  // Signed in plain form whatever was sent.
  EXPECT_EQ(signed_message("GET", "/v1/x?q", *parse_signed_decimal("+007"), "T", ""),
            "GET\n/v1/x?q\n7\nT\ne3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

}  // namespace
}  // namespace corvak::eslik::test
