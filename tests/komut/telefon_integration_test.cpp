// Phones through corvak-driver, as the page uses them: a simulated iPhone
// offloaded (alone, beside a card folder, and with cataloguing), offloaded
// again, counted at the target, its thumbnails, and the switched-off feature.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "db/sqlite.h"
#include "support/driver_session.h"
#include "support/lavfi.h"
#include "support/mounts.h"
#include "support/temp_dir.h"
#include "transfer/offload.h"

namespace corvak {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::DriverSession;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using namespace std::chrono_literals;

const fs::path kSchemas = fs::path(CORVAK_SOURCE_DIR) / "tests" / "fixtures" / "ascmhl";

// Leaves the verdict to xmllint's exit status, 0 for a valid file. Its messages are thrown away,
// so a failing test shows only that the manifest did not pass.
bool validates(const fs::path& schema, const fs::path& file) {
  const std::string command =
      "xmllint --noout --schema '" + schema.string() + "' '" + file.string() + "' 2>/dev/null";
  return std::system(command.c_str()) == 0;
}

// Unwraps a successful answer. A command may rightly answer null, and a refused one also comes
// back as null here, so it is the expectation that tells the two apart.
json ok(const json& answer) {
  EXPECT_TRUE(answer.contains("ok")) << answer.dump();
  return answer.value("ok", json());
}

// The counterpart of ok for refusals; when there is no error it marks the test failed and returns
// an empty string.
std::string err(const json& answer) {
  EXPECT_TRUE(answer.contains("err")) << answer.dump();
  return answer.value("err", "");
}

// The answer of a request sent now; transfers on a loaded machine take a while.
json call(DriverSession& session, int id, const std::string& cmd, const json& args) {
  // The answer is found by its id, so each request within one session needs a number of its own. A
  // new session may start again at 1.
  session.send({{"id", id}, {"cmd", cmd}, {"args", args}});
  return session.answer(id, 180s);
}

// The part after "iphone:" is the device's uuid from the scenario, not its key "p1". A null "only"
// asks for everything on the phone.
json phone_roots() { return json::array({json{{"path", "iphone:UUID-1"}, {"only", nullptr}}}); }

// Describes a phone in a scenario file and points the driver at it through an environment
// variable. SetUp starts no driver: each test opens its own session, so it can first change the
// scenario, the target or the settings.
class PhoneCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    clips_ = testing::make_lavfi_clips(home_.path() / "fix", 3);
    ASSERT_EQ(clips_.size(), 3u) << "ffmpeg could not make the clips";
    // The third file differs on purpose: it has no date, and the phone never delivers a thumbnail
    // for it.
    const json files = json::array({{{"path", "DCIM/100APPLE/IMG_0001.MOV"},
                                     {"source", clips_[0].string()},
                                     {"type", "movie"},
                                     {"duration", 0.5},
                                     {"date", 1700000000}},
                                    {{"path", "DCIM/100APPLE/IMG_0002.MOV"},
                                     {"source", clips_[1].string()},
                                     {"type", "movie"},
                                     {"duration", 0.5},
                                     {"date", 1700000100}},
                                    {{"path", "DCIM/100APPLE/IMG_0003.MOV"},
                                     {"source", clips_[2].string()},
                                     {"type", "movie"},
                                     {"duration", 0.5},
                                     {"thumbnail", false}}});
    const json scenario = {{"devices", json::array({{{"key", "p1"},
                                                     {"uuid", "UUID-1"},
                                                     {"name", "Saha iPhone"},
                                                     {"kind", "iPhone"},
                                                     {"vendor", 1452},
                                                     {"files", files}}})},
                           {"events", json::array()}};
    // The unnamed stream is closed at the end of this statement, so the whole scenario is on disk
    // before a driver can read it.
    std::ofstream(home_.path() / "scenario.json") << scenario.dump();
    target_ = home_.path() / "target";
    // The phone's folder is its name and the day's label, taken from the transfer code's own
    // function so that the format is not repeated here.
    folder_ = target_ / ("Saha iPhone_" + transfer::dated_folder_label());
  }

  // Waits for the phone the driver's helper reports.
  static bool phone_listed(const DriverSession& session, int videos = 3) {
    // The line is matched with its video count, so a phone whose files are not all listed yet does
    // not pass as ready. The loop looks every 20 ms, up to 6000 times, which gives the driver at
    // least two minutes.
    const std::string line = "Saha iPhone kilitli=false video=" + std::to_string(videos);
    // A loaded machine may take long to start the driver.
    for (int i = 0; i < 6000; ++i) {
      if (session.log().find(line) != std::string::npos) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  // Sends the roots to target_ as it stands at the time of the call, so a test that moves the
  // target must do so earlier.
  json offload(DriverSession& session, int id, const json& roots) {
    return call(session, id, "offload_apply", {{"kokler", roots}, {"hedef", target_.string()}});
  }

  // Must stay the first member: simulator_ builds its value from this path, and members are
  // initialised in the order they are declared.
  TempDir home_;
  ScopedEnv simulator_{"CORVAK_TELEFON_SIMULASYON", (home_.path() / "scenario.json").string()};
  std::vector<fs::path> clips_;
  fs::path target_, folder_;
};

// Goes through one session in a fixed order: count at the empty target, offload, offload again,
// count once more. Each step relies on what the one before left in the target.
TEST_F(PhoneCommands, OffloadCopiesThePhoneAndTheNextOneFindsItThere) {
  DriverSession session(home_.path());
  ASSERT_TRUE(phone_listed(session)) << session.log();
  EXPECT_EQ(ok(call(session, 1, "telefon_hedefte",
                    {{"kokler", phone_roots()}, {"hedef", target_.string()}})),
            json::parse(R"({"toplam":3,"zaten":0})"));

  const json first = ok(offload(session, 2, phone_roots()));
  EXPECT_EQ(first["kopyalandi"], 3);
  EXPECT_EQ(first["atlandi"], 0);
  EXPECT_EQ(first["video"], 3);
  EXPECT_EQ(first["basarisiz"], json::array());
  EXPECT_EQ(first["eksik"], json::array());
  EXPECT_EQ(first["hedefler"], json::array({folder_.string()}));
  // Each entry pairs a file on the phone with its copy. The phone path leaves out DCIM:
  // DCIM/100APPLE/IMG_0001.MOV is named iphone:UUID-1/100APPLE/IMG_0001.MOV.
  ASSERT_EQ(first["yer_acilabilir"].size(), 3u);
  EXPECT_EQ(first["yer_acilabilir"][0]["yol"], "iphone:UUID-1/100APPLE/IMG_0001.MOV");
  EXPECT_EQ(first["yer_acilabilir"][0]["kopya"], (folder_ / "IMG_0001.MOV").string());
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(read_file(folder_ / ("IMG_000" + std::to_string(i + 1) + ".MOV")),
              read_file(clips_[i]));
  // The folder carries the id of the phone it belongs to, in a file of its own beside the clips.
  EXPECT_EQ(read_file(folder_ / ".corvak-cihaz"), "UUID-1");
  // The schema check runs only where xmllint is installed; elsewhere the rest of the test still
  // counts.
  if (std::system("command -v xmllint >/dev/null 2>&1") == 0) {
    std::vector<fs::path> manifests;
    for (const auto& entry : fs::directory_iterator(folder_ / "ascmhl"))
      if (entry.path().extension() == ".mhl") manifests.push_back(entry.path());
    // Looked at before the second offload, so just one run has written to this folder and a single
    // manifest is expected.
    ASSERT_EQ(manifests.size(), 1u);
    EXPECT_TRUE(validates(kSchemas / "ASCMHL.xsd", manifests[0]));
  }
  EXPECT_FALSE(session.events("iceaktar-ilerleme").empty());

  const json second = ok(offload(session, 3, phone_roots()));
  // Files already at the target count as skipped, not as copied and not as failed.
  EXPECT_EQ(second["kopyalandi"], 0);
  EXPECT_EQ(second["atlandi"], 3);
  EXPECT_EQ(second["basarisiz"], json::array());
  EXPECT_EQ(second["yer_acilabilir"].size(), 3u);  // each read back against its hash list
  EXPECT_EQ(ok(call(session, 4, "telefon_hedefte",
                    {{"kokler", phone_roots()}, {"hedef", target_.string()}})),
            json::parse(R"({"toplam":3,"zaten":3})"));
  // A root that is no phone is not counted.
  EXPECT_EQ(ok(call(session, 5, "telefon_hedefte",
                    {{"kokler", json::array({json{{"path", "/media/u/CARD"}}})},
                     {"hedef", target_.string()}})),
            json::parse(R"({"toplam":0,"zaten":0})"));
  // The driver is closed first, so both closing lines are in the log by the time they are looked
  // for.
  EXPECT_EQ(session.close(), 0);
  EXPECT_NE(session.log().find("telefon offload bitti: 3 indi, 0 zaten vardı, 0 başarısız"),
            std::string::npos);
  EXPECT_NE(session.log().find("telefon offload bitti: 0 indi, 3 zaten vardı, 0 başarısız"),
            std::string::npos);
}

TEST_F(PhoneCommands, PhoneBesideACardFolderCopiesBoth) {
  // A card is never offloaded onto its own volume: the target is a volume of its own.
  testing::TmpfsMount volume("2200M");
  if (!volume.mounted()) GTEST_SKIP() << "a tmpfs target needs root";
  // Replaces the target from SetUp. folder_ was built from the old one and has to be worked out
  // again.
  target_ = volume / "target";
  folder_ = target_ / ("Saha iPhone_" + transfer::dated_folder_label());
  const fs::path card = home_.path() / "A001";
  fs::create_directories(card / "DCIM");
  fs::copy_file(clips_[2], card / "DCIM" / "C0001.MP4");
  DriverSession session(home_.path());
  ASSERT_TRUE(phone_listed(session)) << session.log();
  json roots = phone_roots();
  // The card's root leaves out "only" while the phone's has it as null; one request may mix the
  // two forms.
  roots.push_back({{"path", card.string()}});
  const json answer = ok(offload(session, 1, roots));
  // Three clips from the phone and one from the card.
  EXPECT_EQ(answer["kopyalandi"], 4);
  EXPECT_EQ(answer["video"], 4);
  EXPECT_EQ(answer["basarisiz"], json::array());
  // The targets come in the order of the roots, phone first. The card's folder name is read from
  // the answer and not predicted.
  ASSERT_EQ(answer["hedefler"].size(), 2u);
  EXPECT_EQ(answer["hedefler"][0], folder_.string());
  EXPECT_EQ(read_file(fs::path(answer["hedefler"][1].get<std::string>()) / "DCIM" / "C0001.MP4"),
            read_file(clips_[2]));
}

TEST_F(PhoneCommands, OffloadAndImportCataloguesThePhoneCopies) {
  DriverSession session(home_.path());
  ASSERT_TRUE(phone_listed(session)) << session.log();
  // This command wraps two results: the copy report sits under "offload", and an import that went
  // through leaves "aktarim_hatasi" null.
  const json answer = ok(call(session, 1, "offload_ve_aktar",
                              {{"kokler", phone_roots()}, {"hedef", target_.string()}}));
  EXPECT_EQ(answer["aktarim_hatasi"], nullptr);
  EXPECT_EQ(answer["offload"]["kopyalandi"], 3);
  // The driver has to end before its catalogue is opened here, so that the count sees everything
  // it wrote.
  EXPECT_EQ(session.close(), 0);
  auto db = db::Connection::open(home_.path() / "data" / "com.nalvoworks.corvak" / "corvak.db",
                                 db::OpenMode::ReadOnly);
  ASSERT_TRUE(db);
  // The rows must lie under the target folder and not be marked deleted. A query that fails gives
  // -1, which cannot be taken for an empty catalogue.
  EXPECT_EQ(db->query_int64("SELECT COUNT(*) FROM files WHERE path LIKE ?1 AND deleted_at IS NULL",
                            folder_.string() + "/%")
                .value_or(-1),
            3);
}

TEST_F(PhoneCommands, ThumbnailsComeFromTheHelperThenFromTheCache) {
  DriverSession session(home_.path());
  ASSERT_TRUE(phone_listed(session)) << session.log();
  const json first =
      ok(call(session, 1, "link_telefon_kare", {{"yol", "iphone:UUID-1/100APPLE/IMG_0001.MOV"}}));
  ASSERT_TRUE(first.is_string()) << first.dump();
  const fs::path jpeg = first.get<std::string>();
  EXPECT_EQ(jpeg.parent_path(),
            home_.path() / "data" / "com.nalvoworks.corvak" / "thumbs" / "telefon");
  EXPECT_EQ(jpeg.extension(), ".jpg");
  // Every JPEG begins with the bytes FF D8, so this tells a real picture from an empty or foreign
  // file.
  EXPECT_EQ(read_file(jpeg).substr(0, 2), "\xFF\xD8");
  EXPECT_EQ(
      ok(call(session, 2, "link_telefon_kare", {{"yol", "iphone:UUID-1/100APPLE/IMG_0001.MOV"}})),
      first);
  // A path without a file part, an unknown file and a file the phone never
  // draws answer null; the last one only after its wait.
  EXPECT_EQ(ok(call(session, 3, "link_telefon_kare", {{"yol", "iphone:UUID-1/100APPLE"}})),
            nullptr);
  // An unknown phone is answered with null, while a path that does not begin as a phone path is
  // refused with "bad path" further down.
  EXPECT_EQ(ok(call(session, 4, "link_telefon_kare", {{"yol", "iphone:other/F/A.MOV"}})), nullptr);
  EXPECT_EQ(
      ok(call(session, 5, "link_telefon_kare", {{"yol", "iphone:UUID-1/100APPLE/IMG_0003.MOV"}})),
      nullptr);
  EXPECT_EQ(err(call(session, 6, "link_telefon_kare", {{"yol", "/media/u/CARD/A.MOV"}})),
            "bad path");
  EXPECT_EQ(session.close(), 0);
}

TEST_F(PhoneCommands, UnpluggedPhoneLeavesTheJobToResumeWhenItIsBack) {
  // A quarter of the clip per second makes the copy last about 4 seconds. The phone goes at 2.0
  // and returns at 3.5, so the first offload cannot finish before the cut.
  const auto rate = static_cast<double>(fs::file_size(clips_[0])) / 4.0;
  const json scenario = {
      {"devices", json::array({{{"key", "p1"},
                                {"uuid", "UUID-1"},
                                {"name", "Saha iPhone"},
                                {"kind", "iPhone"},
                                {"vendor", 1452},
                                {"rate", rate},
                                {"files", json::array({{{"path", "DCIM/100APPLE/IMG_0001.MOV"},
                                                        {"source", clips_[0].string()},
                                                        {"type", "movie"},
                                                        {"duration", 0.5}}})}}})},
      {"events", json::array({{{"at", 2.0}, {"device", "p1"}, {"do", "remove"}},
                              {{"at", 3.5}, {"device", "p1"}, {"do", "appear"}}})}};
  // Overwrites the three-clip scenario from SetUp, which works only because no driver has been
  // started yet.
  std::ofstream(home_.path() / "scenario.json") << scenario.dump();
  DriverSession session(home_.path());
  // This scenario has a single video, and waiting for the usual three would never succeed.
  ASSERT_TRUE(phone_listed(session, 1)) << session.log();
  const json cut = ok(offload(session, 1, phone_roots()));
  // A phone that goes away is reported by name in its own field. The file it interrupted counts
  // neither as copied nor as failed.
  EXPECT_EQ(cut["kopan_birim"], "Saha iPhone");
  EXPECT_EQ(cut["kopyalandi"], 0);
  EXPECT_EQ(cut["basarisiz"], json::array());
  // Back with the same id: the half-done offload goes on by itself.
  const auto finished = session.wait_for(
      [](const json& l) { return l.value("event", "") == "aktarim-surdu-bitti"; }, 180s);
  ASSERT_TRUE(finished) << session.log();
  EXPECT_EQ((*finished)["payload"]["sonuc"]["kopyalandi"], 1) << finished->dump();
  // Comparing the whole content shows that the resumed copy is complete and that the interruption
  // left nothing wrong in it.
  EXPECT_EQ(read_file(folder_ / "IMG_0001.MOV"), read_file(clips_[0]));
  EXPECT_EQ(session.close(), 0);
}

TEST_F(PhoneCommands, SwitchedOffFeatureRefusesPhoneWork) {
  {
    // Lets the driver take raw "sql" requests, for this block only. The setting it writes stays in
    // the home and is what the second session finds.
    ScopedEnv sql("CORVAK_DRIVER_SQL", "1");
    DriverSession setup(home_.path());
    setup.send({{"id", 1},
                {"sql", "INSERT INTO settings (key, value) VALUES ('plugin.link.enabled', '0')"}});
    // The default "missing" keeps an answer without "ok" from looking like the null that a
    // successful statement gives.
    EXPECT_EQ(setup.answer(1, 180s).value("ok", json("missing")), nullptr);
    EXPECT_EQ(setup.close(), 0);
  }
  DriverSession session(home_.path());
  // The requests are sent one after the other, as the entries of a braced list are evaluated from
  // left to right. There is no wait for the phone first, since no helper runs to report one.
  for (const json& answer :
       {offload(session, 1, phone_roots()),
        call(session, 2, "telefon_hedefte",
             {{"kokler", phone_roots()}, {"hedef", target_.string()}}),
        call(session, 3, "link_telefon_kare", {{"yol", "iphone:UUID-1/100APPLE/IMG_0001.MOV"}})})
    EXPECT_NE(err(answer).find("error.plugin.disabled"), std::string::npos) << answer.dump();
  EXPECT_EQ(session.close(), 0);
  // Only the first run, with the feature still on, started the helper.
  const std::string log = session.log();
  // The log covers both runs of this home. The first match belongs to the setup run, and a second
  // one would mean that the helper started despite the setting.
  const auto first = log.find("telefon yardımcısı başladı");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(log.find("telefon yardımcısı başladı", first + 1), std::string::npos);
}

}  // namespace
}  // namespace corvak
