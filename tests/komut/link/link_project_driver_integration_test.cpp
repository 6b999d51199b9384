// The project export and its data-kind report through corvak-driver, on
// ffmpeg-made clips that were imported and whose delivered copies are
// recorded as an export writes them: names, skipped clips, the three
// formats, and the vertical clips cloned into a shorts folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/sqlite.h"
#include "komut/katalog/katalog_fixture.h"
#include "support/driver_ordered.h"
#include "support/driver_run.h"
#include "support/mounts.h"
#include "support/temp_dir.h"

namespace corvak {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// `id` is what a test later passes to run.answer to find the reply to this request.
json request(int id, const char* cmd, json args = json::object()) {
  return {{"id", id}, {"cmd", cmd}, {"args", std::move(args)}};
}

// The dictionary has to be complete: a request below that sends only "tumu" is expected to fail.
const json kWords = {{"secmeler", "Selects"},        {"tumu", "All"},
                     {"kayit", "Recording"},         {"liste", "Shot list"},
                     {"odak_kacik", "Out of focus"}, {"sarsinti", "Camera shake"}};

// The size string decides whether a clip counts as vertical ("72x128") or horizontal ("128x72").
// An existing file is overwritten, which the changed-source test uses to replace a clip in place.
bool make_clip(const fs::path& file, const std::string& size, double seconds) {
  fs::create_directories(file.parent_path());
  // ffmpeg's sine source is mono, so "-ac 2" is what makes the audio stereo. The check for
  // audioChannels="2" depends on it.
  const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=" + size +
                              ":rate=25:duration=" + std::to_string(seconds) +
                              " -f lavfi -i sine=duration=" + std::to_string(seconds) +
                              " -c:v mpeg4 -c:a aac -ac 2 -shortest '" + file.string() + "'";
  return std::system(command.c_str()) == 0;
}

// Empty means valid. The file name in the other case shows up in the failed comparison.
std::string lint(const fs::path& file, const std::string& dtd) {
  const std::string command = "xmllint --noout --dtdvalid '" + std::string(CORVAK_SOURCE_DIR) +
                              "/tests/fixtures/link/" + dtd + "' '" + file.string() + "' 2>&1";
  return std::system(command.c_str()) == 0 ? "" : "invalid: " + file.string();
}

// clips_ and ids_ run in parallel: the same index gives a clip's path on the card and its
// catalogue id. Tests pick clips by that index, 0 and 1 being the vertical ones.
class LinkProjectDriverTest : public ::testing::Test {
 protected:
  // Five clips imported from a card: two vertical, three horizontal.
  void SetUp() override {
    card_ = home_.path() / "kart";
    for (int i = 1; i <= 5; ++i) {
      const fs::path clip = card_ / ("C000" + std::to_string(i) + ".mov");
      // The lengths differ, from 1.2 s for the first clip to 2.0 s for the fifth. A fatal failure
      // in SetUp keeps the test body from running on half a set of clips.
      ASSERT_TRUE(make_clip(clip, i <= 2 ? "72x128" : "128x72", 1.0 + 0.2 * i));
      clips_.push_back(clip);
    }
    auto run = home_.run(
        {request(1, "import_batch", {{"kokler", json::array({{{"path", card_.string()}}})}})});
    ASSERT_TRUE(run.answer(1).contains("ok")) << run.answer(1).dump() << run.log;
    for (const auto& clip : clips_) {
      const auto found = rows("SELECT id FROM files WHERE path = '" + clip.string() + "'");
      ASSERT_EQ(found.size(), 1u) << clip;
      ids_.push_back(std::stoll(found[0]));
    }
  }

  // Each call opens its own read-only connection and drops it on return, so the test holds none
  // while the driver runs. If opening fails, the message comes back as the only row and appears in
  // the failed comparison.
  std::vector<std::string> rows(const std::string& sql) {
    auto db = db::Connection::open(home_.data() / "corvak.db", db::OpenMode::ReadOnly);
    if (!db) return {"open failed: " + db.error().message};
    return katalog::testing::row_texts(*db, sql);
  }
  // A failed ASSERT in here ends this helper, not the test that called it.
  void sql(const std::string& text) {
    auto db = db::Connection::open(home_.data() / "corvak.db", db::OpenMode::ReadWrite);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec(text)) << text;
  }

  // Copies of every clip into `target`, recorded as one export.
  void deliver(const fs::path& target) {
    // The folder name has a space on purpose of use further down: it must appear as "Day%201" in
    // file URLs and unchanged as a keyword collection.
    fs::create_directories(target / "Day 1");
    // Export 1 is created once; a repeated call would leave that row as it is and add more items
    // to it.
    sql("INSERT OR IGNORE INTO exports (id, dest_root, mode, ran_at, count) VALUES (1, '" +
        target.string() + "', 'copy', 1, 5)");
    for (std::size_t i = 0; i < clips_.size(); ++i) {
      const fs::path copy = target / "Day 1" / clips_[i].filename();
      fs::copy_file(clips_[i], copy, fs::copy_options::overwrite_existing);
      sql("INSERT INTO export_items (export_id, file_id, old_path, new_path, klasorler) VALUES "
          "(1, " +
          std::to_string(ids_[i]) + ", '" + clips_[i].string() + "', '" + copy.string() +
          "', 'Day 1')");
    }
  }

  // An empty `ids` stands for every imported clip, so a request for no clips at all has to be
  // built by hand, as one below is. With `kisalar` left null no shorts folder is asked for, and
  // the answer carries null in its place.
  json export_args(const fs::path& hedef, const std::string& proje, const std::string& bicim,
                   json kisalar = nullptr, std::vector<std::int64_t> ids = {}) {
    return {{"ids", ids.empty() ? ids_ : ids},
            {"hedef", hedef.string()},
            {"proje", proje},
            {"bicim", bicim},
            {"sozluk", kWords},
            {"kisalar", std::move(kisalar)}};
  }

  testing::DriverHome home_;
  fs::path card_;
  std::vector<fs::path> clips_;
  std::vector<std::int64_t> ids_;
};

TEST_F(LinkProjectDriverTest, NamesFormatsSkippedClipsAndRefusals) {
  const fs::path hedef = home_.path() / "teslim";
  deliver(hedef);
  // One clip removed from the library, one copy gone from the disk.
  sql("UPDATE files SET deleted_at = 5 WHERE id = " + std::to_string(ids_[3]));
  fs::remove(hedef / "Day 1" / clips_[4].filename());
  // The cases are a format name in the wrong case, one name asked for twice, a name that is only
  // dots, a missing folder, a selection with no usable copy, an empty selection and an incomplete
  // dictionary.
  const auto run = home_.run({
      request(1, "link_hazirla", export_args(hedef, "Trip", "FCPXML")),
      request(2, "link_hazirla", export_args(hedef, "Trip/Day:1", "fcpxml")),
      request(3, "link_hazirla", export_args(hedef, "Trip/Day:1", "fcpxml")),
      request(4, "link_hazirla", export_args(hedef, "...", "xmeml")),
      request(5, "link_hazirla", export_args(hedef, "Trip", "resolve")),
      request(6, "link_hazirla", export_args(hedef / "nope", "Trip", "fcpxml")),
      request(7, "link_hazirla", export_args(hedef, "Gone", "fcpxml", nullptr, {ids_[3], ids_[4]})),
      request(8, "link_kayip", {{"ids", ids_}}),
      request(9, "link_kayip", {{"ids", json::array()}}),
      request(10, "link_hazirla",
              {{"ids", ids_},
               {"hedef", hedef.string()},
               {"proje", "x"},
               {"bicim", "fcpxml"},
               {"sozluk", {{"tumu", "All"}}}}),
  });
  ASSERT_EQ(run.status, 0) << run.log;
  EXPECT_EQ(run.answer(1)["err"], "bilinmeyen biçim: FCPXML");
  const std::string day = (hedef / "Trip-Day-1.fcpxml").string();
  // The two exports of one name run side by side: each gets a name of its own.
  const std::string second = run.answer(2)["ok"].value("yol", "");
  // Compared as text because the order of the keys matters here, and nlohmann::json sorts object
  // keys. The path is spliced in from the answer, since either of the two requests may have got
  // the plain name.
  EXPECT_EQ(testing::ordered_answer(home_.path(), 2).dump(),
            R"({"yol":")" + second +
                R"(","klip":3,"sahne":0,"dizgi":2,"atlanan":2,"liste_eksik":0,"kisalar":null})");
  // A set, because it is not fixed which request gets "Trip-Day-1" and which "Trip-Day-1 2". Slash
  // and colon both became hyphens.
  std::set<std::string> names{second, run.answer(3)["ok"].value("yol", "")};
  EXPECT_EQ(names, (std::set<std::string>{day, (hedef / "Trip-Day-1 2.fcpxml").string()}));
  // Nothing usable is left of "...", so the project falls back to the name "Corvak".
  EXPECT_EQ(run.answer(4)["ok"]["yol"], (hedef / "Corvak.xml").string());
  EXPECT_EQ(run.answer(5)["ok"]["yol"], (hedef / "Trip.fcpxml").string());
  EXPECT_EQ(run.answer(6)["err"], R"(corvak:error:{"key":"error.backend.folder_missing"})");
  EXPECT_EQ(run.answer(7)["err"], R"(corvak:error:{"key":"error.link.no_copies"})");
  EXPECT_FALSE(fs::exists(hedef / "Gone.fcpxml"));
  EXPECT_EQ(testing::ordered_answer(home_.path(), 8).dump(),
            R"({"satirlar":[{"veri":"klasor","adet":1,"fcpxml":"tam","xmeml":"tam","yan":"tam"},)"
            R"({"veri":"kamera","adet":1,"fcpxml":"tam","xmeml":"kismi","yan":"tam"}],)"
            R"("klip":3,"atlanan":2,"dikey":2,"yatay":1})");
  EXPECT_EQ(testing::ordered_answer(home_.path(), 9).dump(),
            R"({"satirlar":[],"klip":0,"atlanan":0,"dikey":0,"yatay":0})");
  EXPECT_TRUE(run.answer(10).contains("err")) << run.answer(10).dump();

  EXPECT_EQ(lint(day, "fcpxml.dtd"), "");
  EXPECT_EQ(lint(hedef / "Corvak.xml", "xmeml.dtd"), "");
  // The real copies' facts reached the documents: probed audio, the copy's URL.
  std::ifstream fcpxml(day);
  const std::string text(std::istreambuf_iterator<char>(fcpxml), {});
  EXPECT_NE(text.find("audioChannels=\"2\""), std::string::npos) << text;
  // The address must point at the delivered copy, not at the card's original.
  EXPECT_NE(text.find("src=\"file://" + (hedef / "Day%201" / "C0001.mov").string() + "\""),
            std::string::npos);
  EXPECT_NE(text.find("<keyword-collection name=\"Day 1\"/>"), std::string::npos);
  std::ifstream sheet(hedef / "Trip — Resolve.csv", std::ios::binary);
  const std::string bytes(std::istreambuf_iterator<char>(sheet), {});
  // FF FE is the byte order mark of UTF-16 little-endian; the file is opened in binary so that the
  // bytes arrive unchanged.
  EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
}

// Every address a project gives for a clip, by the element that carries it.
std::vector<std::string> media_addresses(const fs::path& project, const std::string& open,
                                         const std::string& close) {
  const std::string text = corvak::testing::read_file(project);
  std::vector<std::string> found;
  for (auto at = text.find(open); at != std::string::npos; at = text.find(open, at + 1)) {
    const auto from = at + open.size();
    found.push_back(text.substr(from, text.find(close, from) - from));
  }
  return found;
}

TEST_F(LinkProjectDriverTest, ProjectsAWindowsEditorCanOpenAndFollow) {
  const fs::path hedef = home_.path() / "teslim";
  deliver(hedef);
  // The same folder written relative to where the driver runs: refused, and
  // nothing lands in it.
  const std::string relative = fs::relative(hedef).string();
  // Windows reserves CON, NUL and COM1 as device names in any case and also with an extension. The
  // underscore therefore goes before the first dot: "nul.x" becomes "nul_.x", as "nul.x_" would
  // still be reserved.
  const auto run = home_.run({
      request(1, "link_hazirla", export_args(hedef, "CON", "fcpxml")),
      request(2, "link_hazirla", export_args(hedef, "nul.x", "xmeml")),
      request(3, "link_hazirla", export_args(hedef, "Com1", "resolve")),
      request(4, "link_hazirla", export_args(relative, "Trip", "fcpxml")),
      request(5, "link_hazirla", export_args("./teslim", "Trip", "xmeml")),
  });
  ASSERT_EQ(run.status, 0) << run.log;
  EXPECT_EQ(run.answer(1)["ok"]["yol"], (hedef / "CON_.fcpxml").string()) << run.answer(1);
  EXPECT_EQ(run.answer(2)["ok"]["yol"], (hedef / "nul_.x.xml").string()) << run.answer(2);
  EXPECT_EQ(run.answer(3)["ok"]["yol"], (hedef / "Com1_.fcpxml").string()) << run.answer(3);
  EXPECT_TRUE(fs::exists(hedef / "Com1_ \u2014 Resolve.csv"));
  for (int id : {4, 5}) {
    EXPECT_NE(run.answer(id).value("err", "").find("hedef mutlak bir yol olmalı"),
              std::string::npos)
        << run.answer(id);
  }
  std::set<std::string> written;
  for (const auto& e : fs::directory_iterator(hedef)) written.insert(e.path().filename().string());
  // The whole folder is compared, so a stray file from either refused request would show up here.
  EXPECT_EQ(written, (std::set<std::string>{"Day 1", "CON_.fcpxml", "nul_.x.xml", "Com1_.fcpxml",
                                            "Com1_ \u2014 Resolve.csv"}));
  EXPECT_FALSE(fs::exists("teslim"));

  // Every clip's address is an absolute file URL into the delivery.
  const std::string in_delivery = "file://" + (hedef / "Day%201").string() + "/";
  // Both of these projects hold all five clips, so each has to give five addresses.
  const auto fcpxml = media_addresses(hedef / "CON_.fcpxml", "src=\"", "\"");
  const auto xmeml = media_addresses(hedef / "nul_.x.xml", "<pathurl>", "</pathurl>");
  EXPECT_EQ(fcpxml.size(), 5u);
  EXPECT_EQ(xmeml.size(), 5u);
  for (const auto& url : fcpxml) EXPECT_TRUE(url.starts_with(in_delivery)) << url;
  for (const auto& url : xmeml)
    EXPECT_TRUE(url.starts_with("file://localhost" + in_delivery.substr(7))) << url;
}

TEST_F(LinkProjectDriverTest, ASourceChangedSinceImportIsProbedAgainFirst) {
  const fs::path hedef = home_.path() / "teslim";
  // The card's first clip was replaced by a longer one after the import, and
  // the delivery copied the new file.
  ASSERT_TRUE(make_clip(clips_[0], "128x72", 3.0));
  deliver(hedef);
  const auto before =
      rows("SELECT size, duration_ms FROM files WHERE id = " + std::to_string(ids_[0]));
  const auto run = home_.run({request(1, "link_hazirla", export_args(hedef, "Trip", "fcpxml"))});
  ASSERT_TRUE(run.answer(1)["ok"].is_object()) << run.answer(1).dump() << run.log;
  const auto after =
      rows("SELECT size, duration_ms FROM files WHERE id = " + std::to_string(ids_[0]));
  EXPECT_NE(after, before);
  // row_texts joins the columns with a space, so the row reads as the new file size followed by
  // 3000 ms.
  EXPECT_EQ(after, (std::vector<std::string>{std::to_string(fs::file_size(clips_[0])) + " 3000"}));
  EXPECT_NE(run.log.find("kaynak dosya içe aktarmadan sonra değişmiş, katalog tazeleniyor"),
            std::string::npos)
      << run.log;
}

TEST_F(LinkProjectDriverTest, TheLinkSwitchedOffRefusesTheExport) {
  const fs::path hedef = home_.path() / "teslim";
  deliver(hedef);
  // The export's arguments are ones that succeed in other tests, which leaves the setting as the
  // reason for the refusal. Both refusals need it stored before the later requests are handled.
  const auto run = home_.run({
      request(1, "set_setting", {{"key", "plugin.link.enabled"}, {"value", "0"}}),
      request(2, "link_hazirla", export_args(hedef, "Trip", "fcpxml")),
      request(3, "link_kayip", {{"ids", ids_}}),
  });
  EXPECT_EQ(run.answer(2)["err"], R"(corvak:error:{"key":"error.plugin.disabled"})");
  EXPECT_EQ(run.answer(3)["err"], R"(corvak:error:{"key":"error.plugin.disabled"})");
  EXPECT_FALSE(fs::exists(hedef / "Trip.fcpxml"));
}

TEST_F(LinkProjectDriverTest, VerticalClipsAreClonedIntoTheShortsFolderOnReflinkXfs) {
  testing::ImageMount volume("xfs", "-q -m reflink=1", home_.path() / "media" / "XFS", "400M");
  if (!volume.mounted())
    GTEST_SKIP() << "no reflink XFS image can be mounted here: " << volume.why_not();
  // The delivery lies on the mounted volume because a reflink shares blocks within one file system
  // and cannot reach across two.
  const fs::path hedef = volume.path() / "teslim";
  deliver(hedef);
  fs::create_directories(hedef / "Trip shorts");
  // Takes the first clone's name in advance, so that clone has to become "C0001 2.mov" and leave
  // this file alone.
  std::ofstream(hedef / "Trip shorts" / "C0001.mov") << "taken";
  const auto run = home_.run(
      {request(1, "link_hazirla", export_args(hedef, "Trip", "xmeml", "{project} shorts"))});
  ASSERT_EQ(run.status, 0) << run.log;
  const json answer = run.answer(1)["ok"];
  ASSERT_TRUE(answer.is_object()) << run.answer(1).dump() << run.log;
  // Five clips less the two vertical ones, which go to the shorts folder and drop out of the
  // project. "{project}" in the folder name is replaced by "Trip".
  EXPECT_EQ(answer["klip"], 3);
  EXPECT_EQ(answer["kisalar"],
            (json{{"klasor", (hedef / "Trip shorts").string()}, {"adet", 2}, {"baglanamayan", 0}}));
  // The sizes are compared with the card's originals, which the delivered copies and so their
  // clones must match.
  EXPECT_EQ(fs::file_size(hedef / "Trip shorts" / "C0001 2.mov"), fs::file_size(clips_[0]));
  EXPECT_EQ(fs::file_size(hedef / "Trip shorts" / "C0002.mov"), fs::file_size(clips_[1]));
  std::ifstream project(answer["yol"].get<std::string>());
  const std::string text(std::istreambuf_iterator<char>(project), {});
  EXPECT_EQ(text.find("C0001.mov"), std::string::npos);
  EXPECT_NE(text.find("C0005.mov"), std::string::npos);
  EXPECT_EQ(lint(answer["yol"].get<std::string>(), "xmeml.dtd"), "");
}

TEST_F(LinkProjectDriverTest, WithoutClonesTheVerticalClipsStayInTheProject) {
  // ext4 has no reflinks, so the attempt to clone fails for both vertical clips.
  testing::ImageMount volume("ext4", "-q", home_.path() / "media" / "EXT4", "64M");
  if (!volume.mounted()) GTEST_SKIP() << "no ext4 image can be mounted here: " << volume.why_not();
  const fs::path hedef = volume.path() / "teslim";
  deliver(hedef);
  const auto run = home_.run(
      {request(1, "link_hazirla", export_args(hedef, "Trip", "fcpxml", "{project} shorts"))});
  const json answer = run.answer(1)["ok"];
  ASSERT_TRUE(answer.is_object()) << run.answer(1).dump() << run.log;
  // All five clips stay, as a vertical clip that could not be cloned must not vanish from the
  // project. The answer counts the two under "baglanamayan" and none under "adet".
  EXPECT_EQ(answer["klip"], 5);
  EXPECT_EQ(answer["kisalar"],
            (json{{"klasor", (hedef / "Trip shorts").string()}, {"adet", 0}, {"baglanamayan", 2}}));
  EXPECT_FALSE(fs::exists(hedef / "Trip shorts"));  // made for nothing, so removed again
}

}  // namespace
}  // namespace corvak
