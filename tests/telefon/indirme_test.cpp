// Downloads and thumbnails against the simulated device.
#include <fstream>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "harness.h"
#include "jpeg.h"
#include "support/temp_dir.h"

namespace corvak::tools::telefon {
namespace {

using nlohmann::json;
using test::Harness;
namespace fs = std::filesystem;

std::string read_all(const fs::path& path) { return corvak::testing::read_file(path); }

// Sorted because directory_iterator gives no fixed order.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  std::ranges::sort(names);
  return names;
}

struct DownloadTest : ::testing::Test {
  void SetUp() override {
    fs::create_directories(dir / "in");
    fixture = dir / "clip.mov";
    std::string bytes(3000, '\0');
    // The i / 251 term keeps the pattern from repeating every 256 bytes: byte 0 is 0, while byte
    // 256 is 1 (1792 + 1 = 1793, low byte 1). A chunk written at the wrong place therefore shows
    // up in the comparison.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 7 + i / 251);
    std::ofstream(fixture, std::ios::binary) << bytes;
  }

  // One device with three files: a movie backed by the fixture, one that has no thumbnail, and one
  // inside a hidden folder. At a rate of 1000 the 3000 bytes take 3 s, and the waits in the tests
  // are built on that.
  json scenario(json file_extra = json::object()) {
    json file{{"path", "DCIM/100APPLE/IMG_9.MOV"},
              {"source", fixture.string()},
              {"duration", 8},
              {"date", 1600000000},
              {"orientation", 6}};
    // Keys in file_extra replace the defaults above or add to them, and they touch the first file
    // alone.
    file.update(file_extra);
    json silent{{"path", "DCIM/100APPLE/NEVER.MOV"}, {"thumbnail", false}};
    json hidden{{"path", "DCIM/.x/H.MOV"}};
    json device{{"uuid", "U1"}, {"name", "Deniz"}, {"vendor", 1452}, {"rate", 1000}};
    device["files"] = json::array({file, silent, hidden});
    return {{"devices", json::array({device})}};
  }
  // A complete, valid request. The part name stays the same whatever `ad` is, and tests spoil
  // single members of the returned copy.
  json indir(long is, const std::string& ad = "IMG_9.MOV") {
    return {{"komut", "indir"},
            {"is", is},
            {"id", "U1"},
            {"klasor", "100APPLE"},
            {"ad", ad},
            {"hedef_klasor", (dir / "in").string()},
            {"gecici_ad", "IMG_9.MOV.corvak-parca"}};
  }

  // tmp has to come before dir, which is initialised from its path.
  corvak::testing::TempDir tmp;
  fs::path dir = tmp.path(), fixture;
};

TEST_F(DownloadTest, ProgressEvery300msThenIndiWithTheDevicesBytesAndDate) {
  Harness h(scenario());
  h.advance(1);
  // The download has to replace this leftover completely; the byte comparison further down would
  // catch any of it that survived.
  std::ofstream(dir / "in" / "IMG_9.MOV.corvak-parca") << "an older part file";
  h.take();
  h.send(indir(4));
  h.advance(0.29);
  EXPECT_TRUE(h.events.empty()) << "the first progress comes 0.3 s after the request";
  h.advance(5);
  auto events = h.take();
  ASSERT_GE(events.size(), 2u);
  auto indi = events.back();
  events.pop_back();
  // 3 s of transfer with a report each 0.3 s gives nine reports from 0.3 to 2.7 s. The range
  // leaves room for one that falls on the very end or is lost to rounding.
  EXPECT_GE(events.size(), 8u);
  EXPECT_LE(events.size(), 10u);
  std::uint64_t last = 0;
  for (const auto& e : events) {
    EXPECT_EQ(e["olay"], "ilerleme");
    EXPECT_EQ(e["toplam"], 3000);
    EXPECT_GE(e["bayt"].get<std::uint64_t>(), last);
    last = e["bayt"].get<std::uint64_t>();
  }
  // Near 2.7 s about 2700 bytes have arrived, so the last report must be well past two thirds.
  EXPECT_GT(last, 2000u);
  auto target = dir / "in" / "IMG_9.MOV.corvak-parca";
  EXPECT_EQ(indi, (json{{"olay", "indi"},
                        {"is", 4},
                        {"yol", target.string()},
                        {"boyut", 3000},
                        {"beklenen", 3000}}));
  EXPECT_EQ(read_all(target), read_all(fixture));
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // The file's modification time is the scenario's `date`, not the time of the download.
  EXPECT_EQ(st.st_mtime, 1600000000);
  // A single name also shows that no helper file stays behind after success.
  EXPECT_EQ(names_in(dir / "in"), std::vector<std::string>{"IMG_9.MOV.corvak-parca"});
  h.advance(2);
  EXPECT_TRUE(h.events.empty()) << "nothing follows the final event";
}

TEST_F(DownloadTest, EveryBrokenDownloadGivesOneHataAndLeavesNoFile) {
  struct Row {
    const char* what;
    json file_extra;
    std::string action;  // at 1 s into the download
    std::string mesaj;
  };
  // At 1 s roughly 1000 of the 3000 bytes are through, so the first two rows interrupt a running
  // transfer. The third row has no action: the simulator itself fails at half, about 1.5 s in.
  std::vector<Row> rows{
      {"cancelled", json::object(), "iptal", "indirme iptal edildi"},
      {"device unplugged", json::object(), "remove", "cihaz bağlantısı koptu"},
      {"link breaks half way",
       {{"fail_at", 0.5}, {"fail_message", "USB aktarımı kesildi"}},
       "",
       "USB aktarımı kesildi"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Harness h(scenario(row.file_extra));
    h.advance(1);
    h.take();
    h.send(indir(5));
    h.advance(1);
    if (row.action == "iptal") h.send({{"komut", "iptal"}, {"is", 5}});
    if (row.action == "remove") h.act("U1", "remove");
    // Longer than the whole transfer would need, so a late `indi` or a second `hata` would have
    // time to appear.
    h.advance(5);
    auto hata = h.of("hata");
    EXPECT_EQ(hata, (std::vector<json>{{{"olay", "hata"}, {"is", 5}, {"mesaj", row.mesaj}}}));
    EXPECT_TRUE(h.of("indi").empty());
    auto events = h.events;
    // Searches from the first `hata` to the end, since progress before the failure is fine but
    // progress after it is not. If there was no `hata`, at(0) throws and the test still fails.
    auto final_at = std::ranges::find(events, hata.at(0));
    EXPECT_TRUE(std::none_of(final_at, events.end(),
                             [](const json& e) { return e["olay"] == "ilerleme"; }));
    EXPECT_TRUE(names_in(dir / "in").empty()) << "neither the part name nor a temporary file";
  }
}

TEST_F(DownloadTest, RequestsThatCannotStart) {
  Harness h(scenario({{"refuse", false}}));
  // A second device that differs in `refuse` alone. Its request is valid in all members, so the
  // error can come from nothing but the refused start.
  Harness refusing(scenario({{"refuse", true}}));
  h.advance(1);
  refusing.advance(1);
  h.take();
  refusing.take();
  auto without = [&](const char* member) {
    auto c = indir(7);
    c.erase(member);
    return c;
  };
  struct Row {
    json command;
    std::vector<json> expected;
  };
  auto hata = [](long is, const char* m) {
    return std::vector<json>{{{"olay", "hata"}, {"is", is}, {"mesaj", m}}};
  };
  // `hata` repeats the request's number where it can be read. A missing number, or one sent as the
  // string "7", gives 0; with a readable number but another bad member, that number comes back, as
  // with 8.
  std::vector<Row> rows{
      {{{"komut", "indir"}, {"is", 7}}, hata(7, "eksik komut")},
      {{{"komut", "indir"}}, hata(0, "eksik komut")},
      {[&] {
         auto c = without("gecici_ad");
         c["is"] = "7";
         return c;
       }(),
       hata(0, "eksik komut")},
      {[&] {
         auto c = indir(8);
         c["klasor"] = 3;
         return c;
       }(),
       hata(8, "eksik komut")},
      {without("hedef_klasor"), hata(7, "eksik komut")},
      {[&] {
         auto c = indir(9);
         c["id"] = "U2";
         return c;
       }(),
       hata(9, "cihaz yok")},
      {indir(10, "OTHER.MOV"), hata(10, "dosya telefonda yok")},
      {[&] {
         // H.MOV does exist on the device, but its folder is hidden, so the answer is the same as
         // for a name that is not there.
         auto c = indir(11, "H.MOV");
         c["klasor"] = ".x";
         return c;
       }(),
       hata(11, "dosya telefonda yok")},
      {{{"komut", "iptal"}, {"is", 99}}, {}},
      {{{"komut", "iptal"}}, {}},
  };
  for (const auto& row : rows) {
    // The clock does not move here: each refusal must come out while the command is handled.
    // Taking the events per row keeps the rows apart.
    h.send(row.command);
    EXPECT_EQ(h.take(), row.expected) << row.command.dump();
  }
  refusing.send(indir(12));
  EXPECT_EQ(refusing.take(), hata(12, "indirme başlatılamadı"));
}

TEST_F(DownloadTest, TwoKareRequestsBeforeTheThumbnailArriveGiveOneAnswer) {
  // The 0.5 s delay keeps the thumbnail pending while both requests are sent.
  Harness h(scenario({{"thumbnail", {{"width", 40}, {"height", 30}}}, {"thumbnail_delay", 0.5}}));
  h.advance(1);
  h.take();
  auto kare = [](const fs::path& hedef) {
    return json{{"komut", "kare"},
                {"id", "U1"},
                {"klasor", "100APPLE"},
                {"ad", "IMG_9.MOV"},
                {"hedef", hedef.string()}};
  };
  h.send(kare(dir / "first.jpg"));
  h.send(kare(dir / "second.jpg"));
  EXPECT_TRUE(h.events.empty());
  h.advance(1);
  auto answers = h.take();
  // The later request replaces the earlier one: a single answer names second.jpg, and first.jpg is
  // never written.
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0], json({{"olay", "kare"},
                              {"id", "U1"},
                              {"klasor", "100APPLE"},
                              {"ad", "IMG_9.MOV"},
                              {"yol", (dir / "second.jpg").string()}}));
  EXPECT_FALSE(fs::exists(dir / "first.jpg"));

  // Now loaded: the answer comes at once, and the JPEG carries the orientation.
  h.send(kare(dir / "third.jpg"));
  ASSERT_EQ(h.take().size(), 1u);
  auto jpeg = read_all(dir / "third.jpg");
  std::vector<std::uint8_t> bytes(jpeg.begin(), jpeg.end());
  // The 6 is the movie's `orientation` from the scenario, carried into the picture.
  EXPECT_EQ(jpeg_orientation(bytes), 6);
  auto decoded = decode_jpeg(bytes);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->width, 40);
  EXPECT_EQ(decoded->height, 30);
}

// Covers three outcomes: an unknown file is answered with a null path at once, a request without
// `hedef` gets no answer, and neither does one whose thumbnail never arrives.
TEST_F(DownloadTest, KareForUnknownFilesMissingMembersAndSilentDevices) {
  Harness h(scenario());
  h.advance(1);
  h.take();
  h.send({{"komut", "kare"},
          {"id", "U1"},
          {"klasor", "100APPLE"},
          {"ad", "NOPE.MOV"},
          {"hedef", "/nonexistent/x.jpg"}});
  EXPECT_EQ(h.take(), (std::vector<json>{{{"olay", "kare"},
                                          {"id", "U1"},
                                          {"klasor", "100APPLE"},
                                          {"ad", "NOPE.MOV"},
                                          {"yol", nullptr}}}));
  h.send({{"komut", "kare"}, {"id", "U1"}, {"klasor", "100APPLE"}, {"ad", "IMG_9.MOV"}});
  h.send({{"komut", "kare"},
          {"id", "U1"},
          {"klasor", "100APPLE"},
          {"ad", "NEVER.MOV"},
          {"hedef", (dir / "n.jpg").string()}});
  h.advance(10);
  EXPECT_TRUE(h.events.empty());
  // A JPEG that cannot be written answers with null.
  h.send({{"komut", "kare"},
          {"id", "U1"},
          {"klasor", "100APPLE"},
          {"ad", "IMG_9.MOV"},
          {"hedef", (dir / "no" / "x.jpg").string()}});
  // The folder `no` was never created, so the picture arrives but writing it fails.
  h.advance(1);
  EXPECT_EQ(h.of("kare").at(0)["yol"], nullptr);
}

}  // namespace
}  // namespace corvak::tools::telefon
