// Faces and defects end to end: clips imported through the driver get their
// face counts from the real corvak-atlas over their frame sheets and their
// blur and shake stretches from ffmpeg's gray frames, in the background.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "search/filter_keys.h"
#include "support/catalogue_rows.h"
#include "support/driver_run.h"
#include "support/driver_session.h"

namespace corvak::defo {
namespace {

namespace fs = std::filesystem;

// Hands one shell command to ffmpeg and is true only for exit status 0. input carries its own
// options, such as "-loop 1 -t 6 -i", so it goes in unquoted. filter goes in double quotes, so the
// single quotes inside it reach ffmpeg, where they keep the commas of between(t,3,7) from ending a
// filter.
bool ffmpeg(const std::string& input, const std::string& filter, const fs::path& out) {
  const std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -y " + input +
                              " -vf \"" + filter + "\" -c:v libx264 -pix_fmt yuv420p -r 30 '" +
                              out.string() + "'";
  return std::system(command.c_str()) == 0;
}

TEST(FacesAndDefectsThroughTheDriver, ImportedClipsGetFaceCountsAndShakeRanges) {
  const fs::path portrait = fs::path(CORVAK_SOURCE_DIR) / "build-deps" / "vision" / "astronaut.png";
  ASSERT_TRUE(fs::exists(portrait)) << "scripts/deps.d/vision.sh puts the test portrait there";
  testing::DriverHome home;
  const fs::path folder = home.path() / "kart";
  fs::create_directories(folder);
  // One clip for each outcome: a face held still, colour bars without a face, and a picture that
  // shakes. The last is scaled to 688 by 408 and cropped to 640 by 360, which leaves 48 spare
  // pixels each way; an offset of 24 plus or minus 24 runs from 0 to 48 and stays inside the
  // picture.
  const fs::path face = folder / "portre.mp4", bars = folder / "seritler.mp4",
                 shaken = folder / "sarsik.mp4";
  ASSERT_TRUE(
      ffmpeg("-loop 1 -t 6 -i '" + portrait.string() + "'", "scale=640:640,format=yuv420p", face));
  ASSERT_TRUE(ffmpeg("-f lavfi -i smptebars=s=640x360:r=30:d=6", "format=yuv420p", bars));
  // The shaken clip is the portrait too: ffmpeg's test patterns are mostly
  // vertical stripes, whose blocks match equally well at every height, so
  // their motion can never be confirmed.
  ASSERT_TRUE(ffmpeg("-loop 1 -t 10 -i '" + portrait.string() + "'",
                     "scale=688:408,crop=640:360:x='24+if(between(t,3,7),24*sin(2*PI*3*t),0)':"
                     "y='24+if(between(t,3,7),24*sin(2*PI*3*t),0)',format=yuv420p",
                     shaken));

  testing::DriverSession driver(home.path());
  ASSERT_TRUE(driver.started());
  // Screen text would have the machine first: the defect worker yields to it.
  ASSERT_TRUE(driver.call(1, "set_background_job_paused", {{"job", "ocr"}, {"paused", true}})
                  .contains("ok"))
      << driver.log();
  ASSERT_TRUE(driver.import_folder(2, folder).contains("ok")) << driver.log();

  const fs::path db = home.data() / "corvak.db";
  const auto rows = [&](const std::string& sql) { return testing::catalogue_rows(db, sql); };
  // Faces and defects are recorded separately, so a clip is done when it has both marks: the
  // version on its files row and a row in yuz_olcumleri. Waiting for one alone would let the
  // checks below read half-finished results.
  const std::string done_sql =
      "SELECT f.id FROM files f WHERE f.defo_surumu = '2' AND EXISTS (SELECT 1 FROM yuz_olcumleri "
      "y WHERE "
      "y.file_id = f.id)";
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(8);
  // Ends at three finished clips or after eight minutes; the fresh count below tells the two
  // apart.
  while (rows(done_sql).size() < 3 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const auto done = rows(done_sql);
  ASSERT_EQ(done.size(), 3u) << driver.log();

  // at(0) throws when the clip has no row, which fails the test instead of reading past the end.
  const auto id_of = [&](const fs::path& clip) {
    return rows("SELECT id FROM files WHERE path = '" + clip.string() + "'").at(0).at(0);
  };
  const auto measure = [&](const fs::path& clip) {
    return rows("SELECT max_faces, max_face_ratio, surum FROM yuz_olcumleri WHERE file_id = " +
                id_of(clip))
        .at(0);
  };
  const auto filtered = [&](std::string_view key) {
    std::set<std::string> ids;
    // The leading 1 is a condition that always holds, so the clause can follow it as a further
    // one; the alias f gives the clause the files row to refer to.
    for (const auto& r : rows("SELECT f.id FROM files f WHERE 1 " + search::filter_clause_sql(key)))
      ids.insert(r[0]);
    return ids;
  };

  const auto portrait_row = measure(face);
  EXPECT_GE(std::stoi(portrait_row[0]), 1) << driver.log();
  EXPECT_GT(std::stod(portrait_row[1]), 0);
  EXPECT_LE(std::stod(portrait_row[1]), 1);
  EXPECT_EQ(portrait_row[2], "1");
  // Either key will do, as the test does not fix how large the face is in the picture.
  EXPECT_TRUE(filtered("kisi_var").contains(id_of(face)) ||
              filtered("yakin_plan").contains(id_of(face)));
  EXPECT_EQ(measure(bars), (std::vector<std::string>{"0", "0.0", "1"}));
  EXPECT_TRUE(filtered("yuz_yok").contains(id_of(bars)));

  const auto shake =
      rows("SELECT bas_ms, son_ms, surum FROM defolar WHERE tur = 'sarsinti' AND file_id = " +
           id_of(shaken));
  ASSERT_FALSE(shake.empty()) << driver.log();
  bool overlaps = false;
  for (const auto& r : shake) {
    EXPECT_EQ(r[2], "2");
    // Overlap is enough: a range has to begin before 7000 ms and end after 3000 ms, the stretch in
    // which the crop moves.
    overlaps = overlaps || (std::stoll(r[0]) < 7000 && std::stoll(r[1]) > 3000);
  }
  EXPECT_TRUE(overlaps);
  EXPECT_TRUE(filtered("sarsintili").contains(id_of(shaken)));
  // The query names no tur, so a blur row fails here just as a shake row does.
  for (const auto& still : {face, bars})
    EXPECT_TRUE(rows("SELECT bas_ms FROM defolar WHERE file_id = " + id_of(still)).empty())
        << still;

  // The page heard of each clip once from each worker.
  for (const char* event : {"yuzler-hazir", "defolar-hazir"}) {
    // A multiset ignores the order in which the clips finish but still notices a repeated event.
    std::multiset<std::string> heard;
    for (const auto& payload : driver.events(event)) heard.insert(payload.dump());
    std::multiset<std::string> expected;
    for (const auto& r : done) expected.insert("{\"id\":" + r[0] + "}");
    EXPECT_EQ(heard, expected) << event;
  }
  EXPECT_EQ(driver.close(), 0);
}

}  // namespace
}  // namespace corvak::defo
