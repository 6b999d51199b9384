// Reading and checking the phone's problem reports.
#include <gtest/gtest.h>

#include "eslik/src/geri_bildirim.h"

#include "body_check.h"

namespace corvak::eslik {
namespace {

// Wraps JSON members into a body and runs it through read_problem_report, then through
// check_problem_report if the read succeeded. One table pins the size and character limits, the
// reader's refusals and which fault is named when a body has two. The second test looks at the
// values themselves, both as sent and as filled in by default.
std::string report(const std::string& members) { return "{" + members + "}"; }

TEST(ProblemReport, LimitsAndTheFirstFaultReported) {
  // Rows that append to ok already have the required members, so adding another metin there is
  // what makes the repeated key. The negative zaman shows that such times are accepted.
  const std::string ok = R"("kimlik":"abc-1","zaman":-4,"metin":"x")";
  std::string ten_thousand_two_byte;
  // ç takes two bytes in UTF-8, so this is 10000 characters in 20000 bytes. Two copies pass at
  // 20000 characters and 40000 bytes, which shows that the limit counts characters.
  for (int i = 0; i < 10000; ++i) ten_thousand_two_byte += "ç";
  struct Case {
    const char* name;
    std::string body;
    std::string error;  // empty: accepted; "JSON" for any reader refusal
  } cases[] = {
      {"minimal", report(ok), ""},
      {"20000 characters",
       report(R"("kimlik":"a","zaman":1,"metin":")" + ten_thousand_two_byte +
              ten_thousand_two_byte + "\""),
       ""},
      {"20001 characters",
       report(R"("kimlik":"a","zaman":1,"metin":"x)" + ten_thousand_two_byte +
              ten_thousand_two_byte + "\""),
       "bildirim metni boş ya da çok uzun"},
      {"only white space", report(R"("kimlik":"a","zaman":1,"metin":" \n\t ")"),
       "bildirim metni boş ya da çok uzun"},
      {"64-byte kimlik",
       report(R"("kimlik":")" + std::string(64, 'k') + R"(","zaman":1,"metin":"x")"), ""},
      {"65-byte kimlik",
       report(R"("kimlik":")" + std::string(65, 'k') + R"(","zaman":1,"metin":"x")"),
       "bildirim kimliği geçersiz"},
      {"underscore", report(R"("kimlik":"a_b","zaman":1,"metin":"x")"),
       "bildirim kimliği geçersiz"},
      {"non-ASCII letter", report(R"("kimlik":"ç","zaman":1,"metin":"x")"),
       "bildirim kimliği geçersiz"},
      {"empty metin before bad kimlik", report(R"("kimlik":"a b","zaman":1,"metin":"")"),
       "bildirim metni boş ya da çok uzun"},
      {"201-character cihaz", report(ok + R"(,"cihaz":")" + std::string(201, 'c') + "\""),
       "uygulama ya da cihaz adı çok uzun"},
      {"200-character uygulama, paket null",
       report(ok + R"(,"uygulama":")" + std::string(200, 'u') + R"(","paket":null)"), ""},
      {"zaman 1.5", report(R"("kimlik":"a","zaman":1.5,"metin":"x")"), "JSON"},
      {"quoted zaman", report(R"("kimlik":"a","zaman":"1","metin":"x")"), "JSON"},
      {"zaman past 64 bits", report(R"("kimlik":"a","zaman":9223372036854775808,"metin":"x")"),
       "JSON"},
      {"kimlik missing", report(R"("zaman":1,"metin":"x")"), "JSON"},
      {"second value", report(ok) + " {}", "JSON"},
      {"repeated key", report(ok + R"(,"metin":"y")"), "JSON"},
      {"empty body", "", "JSON"},
  };
  for (const auto& c : cases) {
    auto read = read_problem_report(c.body);
    // The check needs a value, so a failed read passes its own error on and both stages meet the
    // same expectation.
    std::expected<void, ApiError> checked =
        read ? check_problem_report(*read) : std::unexpected(read.error());
    expect_body_check(checked, c.error, c.name);
  }
}

TEST(ProblemReport, ReadAsSentWithDefaults) {
  auto read =
      read_problem_report(R"( {"kimlik":"k","zaman":-3,"metin":"  boşluklu  ","bilinmeyen":[1]} )");
  ASSERT_TRUE(read);
  // Blanks inside metin are kept, bilinmeyen is ignored, and members that were not sent end up as
  // empty strings or nullopt.
  EXPECT_EQ(*read, (GeriBildirim{"", "k", -3, "  boşluklu  ", "", std::nullopt}));
  auto missing = read_problem_report(R"({"zaman":1,"metin":"x"})");
  EXPECT_EQ(missing.error().message, "JSON okunamadı: missing field `kimlik`");
}

}  // namespace
}  // namespace corvak::eslik
