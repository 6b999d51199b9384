// Many phones at once on the main listener: every request is answered, the
// application gets exactly the good reports and each bad one its refusal.
#include <gtest/gtest.h>

#include <future>
#include <set>

#include "companion_fakes.h"
#include "support/phone_simulator.h"

namespace corvak::eslik::test {
namespace {

using corvak::testing::PhoneSimulator;

// Out of 25 reports a phone sends 5 bad ones: numbers 10 and 20 are replays, 5, 15 and 25 carry a
// false signature.
TEST(CompanionLoad, SixteenPhonesInParallel) {
  ServiceFixture f;
  auto service = f.start();
  ASSERT_TRUE(service) << service.error().text();
  const std::uint16_t port = (*service)->main_address().port;
  constexpr int kPhones = 16, kReports = 25;
  std::vector<PhoneSimulator> phones(kPhones);
  for (int p = 0; p < kPhones; ++p) {
    // The phones are registered before a thread starts, so the list does not change while requests
    // are being checked.
    phones[p].id = hex_encode(*random_bytes16());
    phones[p].key.fill(static_cast<std::uint8_t>(p + 1));
    f.registry->phones.push_back({phones[p].id, "Telefon " + std::to_string(p), phones[p].key});
  }
  struct Outcome {
    int status = 0;
    std::string mesaj;
    std::string expected;  // empty: accepted
  };
  // A stalled server ends the runs early; the count of good reports then falls short and the test
  // fails.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  std::vector<std::future<std::vector<Outcome>>> runs;
  for (int p = 0; p < kPhones; ++p) {
    // p is copied because the loop moves on while the thread runs.
    runs.push_back(std::async(std::launch::async, [&, p] {
      std::vector<Outcome> out;
      Headers previous;
      std::string previous_body;
      for (int i = 1; i <= kReports && std::chrono::steady_clock::now() < deadline; ++i) {
        std::string body = R"({"kimlik":"p)" + std::to_string(p) + "-" + std::to_string(i) + R"(","zaman":1,"metin":"x"})";
        Headers headers = phones[p].signed_headers("POST", "/v1/geri-bildirim", body,
                                                   static_cast<std::int64_t>(f.now->load()));
        std::string expected;
        // Tested before the 5, since multiples of 10 would otherwise be taken as signature cases.
        if (i % 10 == 0) {
          headers = previous;  // a replay of the last accepted request
          body = previous_body;
          expected = "bu istek daha önce kullanıldı";
        } else if (i % 5 == 0) {
          for (auto& [k, v] : headers)
            if (k == "x-corvak-imza") v = std::string(64, '0');
          expected = "imza tutmadı";
        }
        auto reply = corvak::testing::http_call(port, "POST", "/v1/geri-bildirim", headers, body);
        // A missing reply becomes status 0 and fails either check below.
        Outcome o{reply ? reply->status : 0, reply ? reply->json().value("mesaj", "") : "", expected};
        // Kept only after a 200, so number 10 repeats number 9, which the server has certainly
        // accepted.
        if (expected.empty() && o.status == 200) {
          previous = headers;
          previous_body = body;
        }
        out.push_back(o);
      }
      return out;
    }));
  }
  int good = 0;
  for (auto& run : runs) {
    for (const auto& o : run.get()) {
      if (o.expected.empty()) {
        EXPECT_EQ(o.status, 200);
        ++good;
      } else {
        EXPECT_EQ(o.status, 401);
        EXPECT_EQ(o.mesaj, o.expected);
      }
    }
  }
  // 16 * (25 - 5) = 320 accepted reports.
  EXPECT_EQ(good, kPhones * (kReports - 5));
  std::set<std::string> ids;
  for (const auto& [phone, report] : f.host->reports) ids.insert(report.kimlik);
  EXPECT_EQ(f.host->reports.size(), static_cast<std::size_t>(good));
  // Each body has its own kimlik, such as p3-7, so equal sizes mean that no report was delivered
  // twice.
  EXPECT_EQ(ids.size(), f.host->reports.size());
}

}  // namespace
}  // namespace corvak::eslik::test
