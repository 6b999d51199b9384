// The real binary on the simulated device stack: framing, ignored input,
// exit paths, and a download broken by an unplugged device.
#include <fstream>

#include <gtest/gtest.h>

#include "harness.h"
#include "tool_process.h"

namespace corvak::tools::telefon {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The folder that receives the scenario file is also the download target of the tests, so whatever
// a download leaves behind can be counted there.
struct ProtocolTest : ::testing::Test {
  std::string scenario(const std::string& text) {
    auto path = dir / "scenario.json";
    // The stream is a temporary that closes at the end of this statement, so the text is on disk
    // before a tool is started with the returned path. A second call overwrites the first
    // scenario.
    std::ofstream(path) << text;
    return path.string();
  }
  // Reads events until one with this olay; fails after the timeout.
  json until(test::ToolProcess& tool, const std::string& olay) {
    // Events of other kinds are read and dropped, so callers must ask for events in the order they
    // arrive. The timeout starts again for each event.
    while (auto e = tool.event()) {
      if ((*e)["olay"] == olay) return *e;
    }
    ADD_FAILURE() << "no " << olay;
    // ADD_FAILURE does not stop the test. A null json can still be indexed by the caller, whose
    // own checks then fail too.
    return {};
  }
  corvak::testing::TempDir tmp;
  // Initialised from tmp, so it must stay declared after it.
  fs::path dir = tmp.path();
};

TEST_F(ProtocolTest, HazirFirstIgnoredLinesAndEndOfInput) {
  test::ToolProcess tool(scenario("{}"));
  EXPECT_EQ(tool.line(), R"({"olay":"hazir"})");
  for (const char* ignored :
       {"", "   ", "[]", R"({"komut":5})", "{not json", R"("indir")", R"({"komut":"sil"})",
        R"({"komut":"iptal","is":99})", R"({"komut":"kare","id":"x"})"}) {
    tool.send(ignored);
  }
  // Hostile lines: bytes that are not UTF-8 (also inside a command), a NUL,
  // deep nesting; none is answered.
  for (const std::string& hostile :
       {std::string("\xff\xfe\x80 not utf-8"),
        std::string("{\"komut\":\"indir\xff\",\"is\":3,\"id\":\"x\"}"),
        std::string("{\"komut\":\"ka\xc5\",\"is\":4}"), std::string("{\"komut\":\"x\0y\"}", 15),
        std::string(100'000, '['), std::string(50'000, '[') + std::string(50'000, ']')})
    tool.send(hostile);
  // This command lacks its id, yet its is can be read and comes back as 7. Answers are read in
  // order, so finding this one next shows that the lines above produced no output.
  tool.send(R"({"komut":"indir","is":7})");
  EXPECT_EQ(tool.line(), R"({"is":7,"mesaj":"eksik komut","olay":"hata"})")
      << "nothing came before the answer";
  // An is given as text does not count as a number, and the answer falls back to 0.
  tool.send(R"({"komut":"indir","is":"7","id":"x"})");
  EXPECT_EQ(json::parse(*tool.line()),
            (json{{"olay", "hata"}, {"is", 0}, {"mesaj", "eksik komut"}}));
  // Closing the input makes the tool finish on its own; line() then sees the end of output, and
  // wait() the status.
  tool.close_input();
  EXPECT_EQ(tool.line(), std::nullopt);
  EXPECT_EQ(tool.wait(), 0);
}

TEST_F(ProtocolTest, CikEndsAtOnceWhileADownloadRuns) {
  test::ToolProcess tool(
      scenario(R"({"devices":[{"uuid":"P1","name":"Pixel","vendor":6353,"rate":1000,
      "files":[{"path":"DCIM/Camera/V.mp4","size":100000}]}]})"));
  EXPECT_EQ(until(tool, "katalog")["dosyalar"][0]["boyut_kesin"], true);
  // The raw string is split to splice the folder in. The path is not JSON-escaped, so it must hold
  // no quotes or backslashes.
  tool.send(R"({"komut":"indir","is":1,"id":"P1","klasor":"Camera","ad":"V.mp4","hedef_klasor":")" +
            dir.string() + R"(","gecici_ad":"v.part"})");
  // Waiting for progress makes sure the transfer has begun before cik is sent.
  auto progress = until(tool, "ilerleme");
  EXPECT_EQ(progress["toplam"], 100000);
  tool.send(R"({"komut":"cik"})");
  // The input is still open here, so the exit comes from cik and not from end of input.
  EXPECT_EQ(tool.wait(), 0);
}

TEST_F(ProtocolTest, UnpluggedMidDownloadGivesOneHataAndNoPartialFile) {
  test::ToolProcess tool(
      scenario(R"({"devices":[{"uuid":"U1","name":"Deniz","vendor":1452,"rate":2500,
      "files":[{"path":"DCIM/100APPLE/IMG_1.MOV","size":5000,"duration":7}]}],
      "events":[{"at":1.0,"device":"U1","do":"remove"}]})"));
  until(tool, "katalog");
  tool.send(
      R"({"komut":"indir","is":3,"id":"U1","klasor":"100APPLE","ad":"IMG_1.MOV","hedef_klasor":")" +
      dir.string() + R"(","gecici_ad":"IMG_1.MOV.corvak-parca"})");
  // Both possible endings are collected, so an indi or a second hata read before the loop ends
  // would make the comparison below fail.
  std::vector<json> finals;
  bool gone = false;
  while (auto e = tool.event(3000)) {
    if ((*e)["olay"] == "hata" || (*e)["olay"] == "indi") finals.push_back(*e);
    if ((*e)["olay"] == "gitti") gone = true;
    // The loss of the device and the failed job may be reported in either order.
    if (gone && !finals.empty()) break;
  }
  EXPECT_TRUE(gone);
  EXPECT_EQ(
      finals,
      (std::vector<json>{{{"olay", "hata"}, {"is", 3}, {"mesaj", "cihaz bağlantısı koptu"}}}));
  // The scenario file lives in the same folder, hence 1; a leftover partial file would make it 2.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1)
      << "only the scenario file";
  // The tool must go on serving after the loss: the same id is now answered as an unknown device.
  tool.send(
      R"({"komut":"indir","is":4,"id":"U1","klasor":"100APPLE","ad":"IMG_1.MOV","hedef_klasor":"/tmp","gecici_ad":"x"})");
  EXPECT_EQ(json::parse(*tool.line()), (json{{"olay", "hata"}, {"is", 4}, {"mesaj", "cihaz yok"}}));
  tool.close_input();
  EXPECT_EQ(tool.wait(), 0);
}

TEST_F(ProtocolTest, MalformedScenarioIsANoteAndTheToolKeepsAnswering) {
  // The first text is cut off and is not JSON at all; the second parses but has a number where a
  // path belongs. Both must end in the same kind of note.
  for (const char* text : {"{\"devices\": [", R"({"devices":[{"files":[{"path":7}]}]})"}) {
    test::ToolProcess tool(scenario(text));
    EXPECT_EQ(tool.line(), R"({"olay":"hazir"})");
    auto note = tool.event();
    // Stops the test here, because the lines below dereference the note.
    ASSERT_TRUE(note);
    EXPECT_EQ((*note)["olay"], "not");
    EXPECT_TRUE((*note)["m"].get<std::string>().starts_with("scenario")) << *note;
    tool.send(R"({"komut":"indir"})");
    EXPECT_EQ(json::parse(*tool.line()),
              (json{{"olay", "hata"}, {"is", 0}, {"mesaj", "eksik komut"}}));
    tool.close_input();
    EXPECT_EQ(tool.wait(), 0);
  }
}

}  // namespace
}  // namespace corvak::tools::telefon
