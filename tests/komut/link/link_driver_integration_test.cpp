// The link commands through corvak-driver on clips imported from real
// ffmpeg-made MP4 files: highlight markers written into `udta` (with the
// media data before and after `moov`), camera chapters, the default program,
// clip ranges with their undo, and camera clocks that follow new imports.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/sqlite.h"
#include "komut/katalog/katalog_fixture.h"
#include "mp4_udta.h"
#include "runtime/error_text.h"
#include "support/driver_ordered.h"
#include "support/driver_run.h"
#include "support/driver_session.h"

namespace corvak {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Makes short clips with ffmpeg, patches highlight boxes into some, imports them through the
// driver and compares answers, events and catalogue rows. State passes from one driver run to the
// next through the database in the home folder, which the tests also read over their own
// connection. Boxes must be added before the import that reads them, and clip ids can be looked up
// only after it. Exact answers are fetched by request id right after the run they belong to. This
// constant has to stay equal to the creation_time that make_clip writes, as the clock test counts
// from it.
constexpr std::int64_t kShotAt = 1'714'557'600;  // 2024-05-01T10:00:00Z

json request(int id, const char* cmd, json args = json::object()) {
  return {{"id", id}, {"cmd", cmd}, {"args", std::move(args)}};
}

// Highest byte first, the order MP4 boxes use: 1200 is 0x04B0 and becomes 00 00 04 B0. Each cast
// keeps only the low eight bits of the shifted value.
std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}
// The size counts the 8 bytes of size and type as well. Two HMMT times make a payload of 4 + 2 * 4
// = 12 bytes, so the box says 20.
std::string box(std::string_view type, const std::string& payload) {
  return be32(static_cast<std::uint32_t>(8 + payload.size())) + std::string(type) + payload;
}
// A count followed by the times in milliseconds, written in the order given, so a test can store
// them unsorted.
std::string hmmt(std::initializer_list<std::uint32_t> times) {
  std::string payload = be32(static_cast<std::uint32_t>(times.size()));
  for (std::uint32_t t : times) payload += be32(t);
  return box("HMMT", payload);
}
// Each entry is 20 bytes with the time first and the MANL mark last, so a time starts 16 bytes
// before its mark. The zero bytes come from counted strings because a plain literal would end at
// its first zero.
std::string gpmf(std::initializer_list<std::uint32_t> times) {
  std::string payload = "DEVC" + be32(0) + "Highlights" + std::string(2, '\0');
  for (std::uint32_t t : times) payload += be32(t) + std::string(12, '\0') + "MANL";
  return box("GPMF", payload);
}

// With `faststart` the `moov` box lies before the media data, otherwise after it. The path stands
// in single quotes for the shell, so it must not contain one itself. False means that ffmpeg
// failed.
bool make_clip(const fs::path& file, int seconds, bool faststart) {
  fs::create_directories(file.parent_path());
  const std::string command =
      "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=160x90:rate=25:duration=" +
      std::to_string(seconds) +
      " -c:v libx264 -pix_fmt yuv420p -metadata creation_time=2024-05-01T10:00:00Z " +
      (faststart ? "-movflags +faststart " : "") + "'" + file.string() + "'";
  return std::system(command.c_str()) == 0;
}

// Decodes every frame; anything ffmpeg complains about lands in the text.
std::string decode_problems(const fs::path& file) {
  // The error file lies beside the clip, inside the folder that is imported later, so it is
  // removed again before returning.
  const fs::path errors = file.parent_path() / (file.filename().string() + ".err");
  const std::string command =
      "ffmpeg -nostdin -v error -i '" + file.string() + "' -f null - 2> '" + errors.string() + "'";
  const int status = std::system(command.c_str());
  std::string text = testing::read_file(errors);
  fs::remove(errors);
  // A failed run gives text even if ffmpeg printed nothing, so an empty result means both a zero
  // status and no complaint.
  return status == 0 ? text : "exit " + std::to_string(status) + ": " + text;
}

class LinkDriverTest : public ::testing::Test {
 protected:
  // Each row comes back as one text with its columns parted by a space, such as "0 1500". If the
  // database cannot be opened, the reason is returned as the only row, so a comparison fails and
  // shows it.
  std::vector<std::string> rows(const std::string& sql) {
    auto db = db::Connection::open(home_.data() / "corvak.db", db::OpenMode::ReadOnly);
    if (!db) return {"open failed: " + db.error().message};
    return katalog::testing::row_texts(*db, sql);
  }
  // Gives -1 unless exactly one row has this very path.
  std::int64_t id_of(const fs::path& file) {
    const auto found = rows("SELECT id FROM files WHERE path = '" + file.string() + "'");
    return found.size() == 1 ? std::stoll(found[0]) : -1;
  }
  // EXPECT is used because ASSERT cannot stand in a function that returns a value. The run is
  // handed back even after a failure, so callers can still look at its events and log.
  testing::DriverRun import(const fs::path& folder) {
    auto run = home_.run(
        {request(1, "import_batch", {{"kokler", json::array({{{"path", folder.string()}}})}})});
    EXPECT_TRUE(run.answer(1).contains("ok")) << run.answer(1).dump() << run.log;
    return run;
  }
  // Compares as text to pin the order of the keys too; a plain json object sorts them by name and
  // would hide a change.
  std::string exact(int id) { return testing::ordered_answer(home_.path(), id).dump(); }

  testing::DriverHome home_;
};

TEST_F(LinkDriverTest, MarkersAndChaptersOfImportedCameraFiles) {
  const fs::path card = home_.path() / "kart";
  const fs::path dcim = card / "DCIM" / "100GOPRO", other = card / "DCIM" / "101GOPRO";
  const fs::path first = dcim / "GOPR0001.MP4", second = dcim / "GP010001.MP4",
                 third = dcim / "GP020001.MP4";
  ASSERT_TRUE(make_clip(first, 1, false));
  ASSERT_TRUE(make_clip(second, 2, true));
  ASSERT_TRUE(make_clip(third, 1, true));
  // Both carry the number 0001 but differ in prefix, and each is expected to count as a recording
  // without further chapters.
  ASSERT_TRUE(make_clip(other / "GH010001.MP4", 1, false));
  ASSERT_TRUE(make_clip(other / "GX010001.MP4", 1, false));
  // Stored out of order on purpose: the answer has to list 1200 before 2500.
  ASSERT_TRUE(testing::add_udta_boxes(first, hmmt({2500, 1200})));
  // 900 stands in both boxes and must be listed once. 4000 lies past the end of this 2-second clip
  // and is still kept.
  ASSERT_TRUE(testing::add_udta_boxes(second, hmmt({900}) + gpmf({4000, 900})));
  // The patched clips still play: with `moov` first every chunk offset moved.
  EXPECT_EQ(decode_problems(first), "");
  EXPECT_EQ(decode_problems(second), "");

  const auto imported = import(card);
  // One event with a null payload for the whole import, although two clips brought markers. The
  // log's 4 is two from each of them.
  EXPECT_EQ(imported.events("link-kamera-isaret"), std::vector<json>{nullptr});
  EXPECT_NE(imported.log.find("Link: 4 kamera işareti eklendi"), std::string::npos) << imported.log;

  const std::int64_t a = id_of(first), b = id_of(second), c = id_of(third);
  const std::int64_t gh = id_of(other / "GH010001.MP4"), gx = id_of(other / "GX010001.MP4");
  const auto run = home_.run({
      request(1, "link_kamera_isaretleri", {{"id", a}}),
      request(2, "link_kamera_isaretleri", {{"id", b}}),
      request(3, "link_kamera_isaretleri", {{"id", c}}),
      request(4, "link_parca", {{"id", b}}),
      request(5, "link_parca", {{"id", gh}}),
      request(6, "link_parca", {{"id", gx}}),
      request(7, "link_ayar_yaz", {{"program", "Resolve"}}),
      request(8, "link_ayar_yaz", {{"program", "fcp"}}),
      request(9, "link_ayar_oku"),
      request(10, "link_ayar_yaz", {{"program", nullptr}}),
      request(11, "link_ayar_oku"),
  });
  ASSERT_EQ(run.status, 0) << run.log;
  EXPECT_EQ(exact(1), R"([{"an_ms":1200,"kamera":"GoPro"},{"an_ms":2500,"kamera":"GoPro"}])");
  EXPECT_EQ(exact(2), R"([{"an_ms":900,"kamera":"GoPro"},{"an_ms":4000,"kamera":"GoPro"}])");
  EXPECT_EQ(exact(3), "[]");
  // The sum is read from the catalogue, since an encoded clip need not last exactly the seconds
  // asked for.
  const auto durations = rows("SELECT SUM(duration_ms) FROM files WHERE path LIKE '%100GOPRO%'");
  ASSERT_EQ(durations.size(), 1u);
  // Asked about the second file, the answer gives its place, 2 of 3, but the length and the ids of
  // all the chapters in order.
  EXPECT_EQ(exact(4), R"({"kayit":"0001","sira":2,"toplam":3,"sure_ms":)" + durations[0] +
                          R"(,"ids":[)" + std::to_string(a) + "," + std::to_string(b) + "," +
                          std::to_string(c) + "]}");
  EXPECT_EQ(run.answer(5)["ok"], nullptr);
  EXPECT_EQ(run.answer(6)["ok"], nullptr);
  EXPECT_EQ(run.answer(7)["err"], "bilinmeyen program: Resolve");
  EXPECT_EQ(run.answer(8)["ok"], nullptr);
  EXPECT_EQ(run.answer(9)["ok"], "fcp");
  EXPECT_EQ(run.answer(11)["ok"], nullptr);
  // Clips without markers are recorded as looked at too, so the count is all five and not two.
  EXPECT_EQ(rows("SELECT count(*) FROM link_kamera_bakilan"), std::vector<std::string>{"5"});
}

TEST_F(LinkDriverTest, TheStartUpPassReadsClipsImportedWhileTheLinkWasOff) {
  const fs::path clip = home_.path() / "kart" / "GX010009.MP4";
  ASSERT_TRUE(make_clip(clip, 1, true));
  ASSERT_TRUE(testing::add_udta_boxes(clip, hmmt({3300})));
  const auto off =
      home_.run({request(1, "set_setting", {{"key", "plugin.link.enabled"}, {"value", "0"}})});
  ASSERT_EQ(off.answer(1)["ok"], nullptr) << off.log;
  const auto imported = import(clip.parent_path());
  EXPECT_TRUE(imported.events("link-kamera-isaret").empty());
  // Nothing may be recorded while the link is off, or the later pass would have no reason to read
  // this clip.
  EXPECT_EQ(rows("SELECT count(*) FROM link_kamera_bakilan"), std::vector<std::string>{"0"});

  {
    // The switch is turned on in the database itself, with no command that could start a reading,
    // so the markers must come from the pass at start-up. The block closes this connection before
    // the driver opens the file.
    auto db = db::Connection::open(home_.data() / "corvak.db", db::OpenMode::ReadWrite);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec("UPDATE settings SET value = '1' WHERE key = 'plugin.link.enabled'"));
  }
  testing::DriverSession driver(home_.path());
  ASSERT_TRUE(driver.started());
  // About five seconds after start-up the pass runs on its own.
  const auto announced = driver.wait_for(
      [](const json& line) { return line.value("event", "") == "link-kamera-isaret"; },
      std::chrono::minutes(2));
  EXPECT_TRUE(announced) << driver.log();
  const json markers = driver.call(2, "link_kamera_isaretleri", {{"id", id_of(clip)}});
  EXPECT_EQ(markers["ok"], json::parse(R"([{"an_ms":3300,"kamera":"GoPro"}])")) << markers.dump();
  EXPECT_EQ(driver.close(), 0);
}

TEST_F(LinkDriverTest, RangesOfAnImportedClipAreEditedAndUndone) {
  const fs::path clip = home_.path() / "kart" / "GOPR0007.MP4";
  ASSERT_TRUE(make_clip(clip, 2, false));
  import(clip.parent_path());
  const std::int64_t id = id_of(clip);
  const auto added = home_.run(
      {request(1, "add_clip_range", {{"fileId", id}, {"startMs", 1500}, {"endMs", -20}})});
  ASSERT_TRUE(added.answer(1)["ok"].is_number_integer()) << added.answer(1).dump() << added.log;
  const std::int64_t range = added.answer(1)["ok"].get<std::int64_t>();
  EXPECT_EQ(rows("SELECT start_ms, end_ms FROM clips WHERE is_whole_file = 0"),
            std::vector<std::string>{"0 1500"});
  // Requests run in order and build on each other. The end of 9000 is cut to the clip's 2000, the
  // title loses its outer spaces and the empty note becomes null. Request 5 names the wrong clip
  // and is refused, so the undo in request 6 takes back the title and not a deletion.
  const auto run = home_.run({
      request(2, "update_clip_range",
              {{"id", range}, {"fileId", id}, {"startMs", 500}, {"endMs", 9000}}),
      request(3, "update_clip_range_details",
              {{"id", range}, {"fileId", id}, {"title", " Giriş "}, {"note", ""}}),
      request(4, "clip_ranges", {{"fileId", id}}),
      request(5, "delete_clip_range", {{"id", range}, {"fileId", id + 1}}),
      request(6, "undo_last"),
      request(7, "clip_ranges", {{"fileId", id}}),
      request(8, "delete_clip_range", {{"id", range}, {"fileId", id}}),
      request(9, "undo_last"),
      request(10, "clip_ranges", {{"fileId", id}}),
  });
  ASSERT_EQ(run.status, 0) << run.log;
  const std::string listed =
      R"([{"id":)" + std::to_string(range) + R"(,"start_ms":500,"end_ms":2000,)";
  EXPECT_EQ(exact(4), listed + R"("title":"Giriş","note":null}])");
  EXPECT_EQ(run.answer(5)["err"], error_key_message("error.backend.preview_failed"));
  // Undoing the title brings the moved range back untitled; undoing the
  // delete brings it back whole.
  EXPECT_EQ(exact(7), listed + R"("title":null,"note":null}])");
  EXPECT_EQ(run.answer(8)["ok"], nullptr);
  EXPECT_EQ(exact(10), listed + R"("title":null,"note":null}])");
  // Four edits were recorded: add, move, title and the accepted delete. The refused delete adds no
  // row, and undoing an edit does not remove its row.
  EXPECT_EQ(rows("SELECT count(*) FROM eylemler WHERE tur = 'scene'"),
            std::vector<std::string>{"4"});
}

TEST_F(LinkDriverTest, ACameraClockMovesItsClipsAndThoseImportedLater) {
  const fs::path card = home_.path() / "kart";
  ASSERT_TRUE(make_clip(card / "GOPR0001.MP4", 1, false));
  ASSERT_TRUE(make_clip(card / "GOPR0002.MP4", 1, false));
  import(card);
  ASSERT_EQ(rows("SELECT camera_raw, captured_at FROM files ORDER BY id"),
            (std::vector<std::string>{"GoPro " + std::to_string(kShotAt),
                                      "GoPro " + std::to_string(kShotAt)}));
  // Each difference counts from the recorded time, not from the last correction: 3600 and then
  // 7200 give 7200 in all, not 10800. The third value is refused and leaves the 7200 in force.
  const auto set = home_.run({
      request(1, "kamera_saati_yaz", {{"anahtar", "GoPro"}, {"fark", 3600}}),
      request(2, "kamera_saati_yaz", {{"anahtar", "GoPro"}, {"fark", 7200}}),
      request(3, "kamera_saati_yaz", {{"anahtar", "GoPro"}, {"fark", 630'720'001}}),
  });
  EXPECT_EQ(set.answer(1)["ok"], 2);
  EXPECT_EQ(set.answer(2)["ok"], 2);
  EXPECT_EQ(set.answer(3)["err"], "geçersiz saat farkı: 630720001");
  EXPECT_EQ(rows("SELECT DISTINCT captured_at FROM files"),
            std::vector<std::string>{std::to_string(kShotAt + 7200)});

  // The maintenance after the next import corrects the clips it brings.
  const fs::path later = home_.path() / "kart2";
  ASSERT_TRUE(make_clip(later / "GOPR0003.MP4", 1, false));
  import(later);
  // A single distinct value shows that the new clip was moved as well; left alone, it would add a
  // second row with the recorded time.
  EXPECT_EQ(rows("SELECT DISTINCT captured_at FROM files"),
            std::vector<std::string>{std::to_string(kShotAt + 7200)});
  // The list is asked for before the reset, so it still shows 7200, now with three clips.
  const auto listed = home_.run({
      request(1, "kamera_saatleri"),
      request(2, "kamera_saati_yaz", {{"anahtar", "GoPro"}, {"fark", 0}}),
  });
  EXPECT_EQ(
      exact(1),
      R"([{"anahtar":"GoPro","ad":"GoPro","adet":3,"fark":7200,"oneri":null,"oneri_kaynagi":null}])");
  EXPECT_EQ(listed.answer(2)["ok"], 3);
  EXPECT_EQ(rows("SELECT DISTINCT captured_at FROM files"),
            std::vector<std::string>{std::to_string(kShotAt)});
  // A difference of 0 removes the stored setting instead of keeping a zero, and the clips are back
  // at their recorded time.
  EXPECT_EQ(rows("SELECT count(*) FROM settings WHERE key LIKE 'plugin.link.saat%'"),
            std::vector<std::string>{"0"});
}

}  // namespace
}  // namespace corvak
