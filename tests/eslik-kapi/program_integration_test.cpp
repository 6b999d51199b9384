// The corvak-eslik-kapi program itself, driven over its standard streams.
#include <gtest/gtest.h>

#include <sstream>

#include "test_support.h"

namespace corvak::tools::eslik_kapi::test {
namespace {

using nlohmann::json;

// No bus at this address: Avahi is unreachable whatever runs on the machine.
const std::string kNoBus = "DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/corvak-test-bus";

// Collects events up to the reply to an unknown command named marker, which is left out of the
// result. Sending that command after the input under test bounds its output, so silence shows as
// an empty list without waiting for a time-out. If no line comes within 10 s, what was read so far
// is returned.
std::vector<json> olaylar_until(AltSurec& p, const std::string& marker) {
  std::vector<json> out;
  while (auto line = p.satir(10s)) {
    // This parse throws on bad text, so anything but JSON on the program's standard output fails
    // the test.
    json e = json::parse(*line);
    if (e.value("m", "") == "bilinmeyen komut: " + marker) break;
    out.push_back(e);
  }
  return out;
}

TEST(Program, LineProtocolScript) {
  const std::string long_name(10'000 - std::string(R"({"komut":""})").size(), 'k');
  // An empty events list means the line must be passed over in silence. The row with a NUL gives
  // its length, 15, because a string built from a bare literal would end at that byte.
  struct Row {
    std::string line;
    std::vector<json> events;
  } rows[] = {
      {R"({"komut":"x"})", {{{"olay", "not"}, {"m", "bilinmeyen komut: x"}}}},
      {"{\"komut\":\"y\"}\r", {{{"olay", "not"}, {"m", "bilinmeyen komut: y"}}}},
      {R"([{"komut":"x"}])", {}},
      {"5", {}},
      {R"({"komut":5})", {}},
      {"", {}},
      {"not json", {}},
      {R"({"komut":"basla","ic_ana":1,"ic_eslesme":0,"mac":"m"})",
       {{{"olay", "hata"}, {"m", "basla: iç kapılar ya da Mac kimliği eksik"}}}},
      {R"({"komut":"anahtarlar","telefonlar":[5,{"id":"a","psk":"00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff"}]})",
       {{{"olay", "not"}, {"m", "anahtar listesi: 0 telefon"}}}},
      // Hostile lines: bytes that are not UTF-8 (also inside a command's
      // name), a NUL, deep nesting; none is answered, and the next is.
      {"\xff\xfe\x80 not utf-8", {}},
      {"{\"komut\":\"\xff\"}", {}},
      {"{\"komut\":\"ba\xc5\"}", {}},
      {std::string("{\"komut\":\"x\0y\"}", 15), {}},
      {std::string(100'000, '['), {}},
      {std::string(50'000, '[') + std::string(50'000, ']'), {}},
      {R"({"komut":")" + long_name + R"("})",
       {{{"olay", "not"}, {"m", "bilinmeyen komut: " + long_name}}}},
  };
  // Looks at the last element, so the long-name row has to stay at the end of the table.
  ASSERT_EQ(rows[std::size(rows) - 1].line.size(), 10'000u);
  // One process serves all rows, so each row also shows that the program survived the lines before
  // it.
  AltSurec p({gecit_yolu()}, {kNoBus});
  ASSERT_TRUE(p.basladi());
  for (const auto& row : rows) {
    ASSERT_TRUE(p.yaz(row.line + "\n"));
    ASSERT_TRUE(p.yaz(R"({"komut":"son"})"
                      "\n"));
    // Cut to 80 bytes to keep the 100,000-byte lines out of a failure message.
    EXPECT_EQ(olaylar_until(p, "son"), row.events) << row.line.substr(0, 80);
  }
  // "cik" ends at once, without output.
  ASSERT_TRUE(p.yaz(R"({"komut":"cik"})"
                    "\n"));
  EXPECT_EQ(p.cikti_sonuna_kadar(), "");
  EXPECT_EQ(p.bekle(), 0);
}

TEST(Program, EndOfInputEndsWithStatusZero) {
  AltSurec p({gecit_yolu()}, {kNoBus});
  ASSERT_TRUE(p.basladi());
  p.girdiyi_kapat();
  EXPECT_EQ(p.cikti_sonuna_kadar(), "");
  EXPECT_EQ(p.bekle(), 0);
}

TEST(Program, LinesWrittenTogetherWithTheEndOfInputAreStillAnswered) {
  AltSurec p({gecit_yolu()}, {kNoBus});
  ASSERT_TRUE(p.basladi());
  // Both commands go out in one write and the input closes right after, so the program can meet
  // the data and its end together. It has to answer what it already holds before it exits.
  ASSERT_TRUE(p.yaz(R"({"komut":"x"})"
                    "\n"
                    R"({"komut":"basla","ic_ana":1,"ic_eslesme":0,"mac":"m"})"
                    "\n"));
  p.girdiyi_kapat();
  std::vector<json> events;
  for (std::istringstream out(p.cikti_sonuna_kadar()); !out.eof();) {
    std::string line;
    // After the final newline getline finds nothing more; the test keeps that empty text from
    // json::parse, which would throw on it.
    if (std::getline(out, line) && !line.empty()) events.push_back(json::parse(line));
  }
  EXPECT_EQ(events, (std::vector<json>{
                        {{"olay", "not"}, {"m", "bilinmeyen komut: x"}},
                        {{"olay", "hata"}, {"m", "basla: iç kapılar ya da Mac kimliği eksik"}}}));
  EXPECT_EQ(p.bekle(), 0);
}

TEST(Program, WithoutAvahiTheListenersReportItAndTheGatewayKeepsRunning) {
  AltSurec p({gecit_yolu()}, {kNoBus});
  ASSERT_TRUE(p.basladi());
  p.yaz(R"({"komut":"basla","ic_ana":1,"ic_eslesme":2,"mac":"m"})"
        "\n");
  p.yaz(
      R"({"komut":"anahtarlar","telefonlar":[{"id":"a","psk":"00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff"}]})"
      "\n");
  p.yaz(R"({"komut":"son"})"
        "\n");
  // The order matters: the failed pairing listener comes first, then the key count, then the TLS
  // listener, which is still tried after the first failure. The answer to "son" shows the program
  // is still reading commands.
  auto events = olaylar_until(p, "son");
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0]["olay"], "hata");
  // Only the start is compared, since the reason that follows is not fixed by this test.
  EXPECT_TRUE(events[0]["m"].get<std::string>().starts_with("tanisma dinleyicisi düştü: "))
      << events[0];
  EXPECT_EQ(events[1], (json{{"olay", "not"}, {"m", "anahtar listesi: 1 telefon"}}));
  EXPECT_TRUE(events[2]["m"].get<std::string>().starts_with("tls dinleyicisi düştü: "))
      << events[2];
  p.girdiyi_kapat();
  EXPECT_EQ(p.bekle(), 0);
}

}  // namespace
}  // namespace corvak::tools::eslik_kapi::test
