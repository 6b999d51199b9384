// The visual worker end to end: clips imported through the driver get frame
// vectors from the real corvak-embedder over the tiny visual model, with
// frames from corvak-atlas or ffmpeg.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "db/sqlite.h"
#include "support/catalogue_rows.h"
#include "support/driver_session.h"
#include "support/perf_rows.h"
#include "support/temp_dir.h"

namespace corvak::visual {
namespace {
namespace fs = std::filesystem;

// `source` is a lavfi source, with " -vf …" after it where wanted.
bool ffmpeg(const std::string& source, const fs::path& out, int seconds = 12) {
  // The source is pasted in without quotes so that a -vf option can follow it; it must therefore
  // do its own shell quoting. The lavfi sources used here have no end of their own, and -t is what
  // stops them.
  const std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i " +
                              source + " -c:v libx264 -pix_fmt yuv420p -t " +
                              std::to_string(seconds) + " '" + out.string() + "'";
  return std::system(command.c_str()) == 0;
}

auto rows(const fs::path& db_file, const std::string& sql) {
  return testing::catalogue_rows(db_file, sql);
}

// The tiny visual model where the application looks for the real one.
void install_tiny_model(const fs::path& home) {
  const fs::path model =
      home / "data" / "com.nalvoworks.corvak" / "models" / "siglip2-base-p16-384";
  fs::create_directories(model);
  // This overload of copy_file throws, so a missing model file ends the test here instead of
  // showing up later as a worker with nothing to do.
  for (const char* name : {"vision.onnx", "text.onnx", "tokenizer.json", "manifest.json"})
    fs::copy_file(CORVAK_BINARY_DIR + "/tests/embedder-data/visual_model/" + name, model / name);
}

// Waits (at most four minutes) until the query gives at least `n` rows.
void wait_for_rows(const fs::path& db_file, const std::string& sql, std::size_t n) {
  // Running out of time is not reported: the caller has to check the rows itself afterwards.
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(4);
  while (rows(db_file, sql).size() < n && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
}

TEST(VisualWorkerDriver, ImportedClipsAndTheirCopyGetUnitFrameVectors) {
  testing::TempDir home;
  const fs::path card = home.path() / "kart";
  const fs::path backup = home.path() / "yedek";
  fs::create_directories(card);
  fs::create_directories(backup);
  // Two different pictures, then a byte-for-byte copy of the first, give two clips to encode and
  // one twin.
  ASSERT_TRUE(ffmpeg("testsrc2=s=640x360:r=25", card / "desen.mp4"));
  ASSERT_TRUE(ffmpeg("smptebars=s=640x360:r=25", card / "seritler.mp4"));
  fs::copy_file(card / "desen.mp4", backup / "desen.mp4");

  install_tiny_model(home.path());

  testing::DriverSession driver(home.path(), "CORVAK_TEST_HOOKS=1");
  ASSERT_TRUE(driver.started());
  ASSERT_TRUE(driver.import_folder(1, card).contains("ok")) << driver.log();
  ASSERT_TRUE(driver.import_folder(2, backup).contains("ok")) << driver.log();

  const fs::path db = home.path() / "data" / "com.nalvoworks.corvak" / "corvak.db";
  // The last column counts the rows that have the right model, dim and byte length (768 floats of
  // 4 bytes, 3072), so a malformed row makes it fall short of kodlanan_kare.
  const std::string record_sql =
      "SELECT f.path, g.surum, g.yontem, g.kodlanan_kare, "
      "(SELECT count(*) FROM embeddings e WHERE e.file_id = f.id AND e.model = "
      "'siglip2-base-p16-384@s3' "
      "AND e.dim = 768 AND length(e.vec) = 3072) FROM gorsel_cozumu g JOIN files f ON f.id = "
      "g.file_id "
      "ORDER BY f.path";
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(6);
  while (rows(db, record_sql).size() < 3 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // Closed before the checks, so that the reads below see a catalogue that no longer changes.
  driver.close();

  const auto records = rows(db, record_sql);
  ASSERT_EQ(records.size(), 3u) << driver.log();
  for (const auto& r : records) {
    EXPECT_EQ(r[1], "2") << r[0];
    EXPECT_EQ(r[2], "yogun") << r[0] << ": a dense scan gave the frames";
    EXPECT_NE(r[3], "0") << r[0];
    EXPECT_EQ(r[3], r[4]) << r[0] << ": as many rows as encoded frames";
  }
  // The copy mirrors the original row for row.
  const std::string vectors_sql =
      "SELECT e.start_ms, hex(e.vec) FROM embeddings e JOIN files f ON f.id = e.file_id WHERE "
      "f.path = '";
  // Two empty lists would also compare equal, but the loop above has already required rows for
  // each clip.
  EXPECT_EQ(rows(db, vectors_sql + (card / "desen.mp4").string() + "' ORDER BY e.start_ms"),
            rows(db, vectors_sql + (backup / "desen.mp4").string() + "' ORDER BY e.start_ms"));
  // The clips encoded themselves lost their model frames once the vectors
  // were stored (the copy's came from its twin, its sheet's frames stay).
  const fs::path model_frames = home.path() / "data" / "com.nalvoworks.corvak" / "atlas" / "model";
  const auto sheets =
      rows(db, "SELECT atlas_path FROM files WHERE path LIKE '" + card.string() + "/%'");
  ASSERT_EQ(sheets.size(), 2u);
  for (const auto& sheet : sheets) {
    // Without this, a clip with no sheet would look for a folder called NULL, not find it, and
    // pass.
    ASSERT_NE(sheet[0], "NULL");
    EXPECT_FALSE(fs::exists(model_frames / fs::path(sheet[0]).stem())) << sheet[0];
  }
  auto catalogue = db::Connection::open(db, db::OpenMode::ReadOnly);
  ASSERT_TRUE(catalogue);
  auto stmt = catalogue->prepare("SELECT vec FROM embeddings");
  ASSERT_TRUE(stmt);
  while (*stmt->step()) {
    const auto bytes = stmt->column_blob(0);
    double sum = 0;
    // The bound keeps the read inside the blob. memcpy is used since blob bytes need not be
    // aligned for float, and the sum is in double so rounding stays far below the 1e-4 allowed.
    for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
      float v = 0;
      std::memcpy(&v, bytes.data() + i, 4);
      sum += static_cast<double>(v) * v;
    }
    EXPECT_NEAR(std::sqrt(sum), 1.0, 1e-4);
  }
}

TEST(VisualWorkerDriver, TheTextPassTakesTheScanTheVisualWorkerLeft) {
  testing::TempDir home;
  const fs::path card = home.path() / "kart";
  fs::create_directories(card);
  // The double quotes carry the filter through the shell, which would otherwise act on its
  // parentheses and strip its single quotes.
  ASSERT_TRUE(ffmpeg(
      "color=c=black:s=640x360:r=25 -vf \"drawtext=fontfile=/usr/share/fonts/truetype/dejavu/"
      "DejaVuSans-Bold.ttf:text='MERHABA':fontsize=72:fontcolor=white:x=(w-text_w)/2:y=(h-text_h)/"
      "2\"",
      card / "yazi.mp4", 4));
  install_tiny_model(home.path());

  testing::DriverSession driver(home.path(), "CORVAK_TEST_HOOKS=1");
  ASSERT_TRUE(driver.started());
  ASSERT_TRUE(driver.call(1, "set_plugin_enabled", {{"id", "text"}, {"on", true}}).contains("ok"));
  // The text worker waits until the visual worker has scanned the clip.
  ASSERT_TRUE(driver.call(2, "set_background_job_paused", {{"job", "ocr"}, {"paused", true}})
                  .contains("ok"));
  ASSERT_TRUE(driver.import_folder(3, card).contains("ok")) << driver.log();
  const fs::path db = home.path() / "data" / "com.nalvoworks.corvak" / "corvak.db";
  // The pass record means the scan is over; the text worker may go on only then, or it could scan
  // the clip itself first.
  wait_for_rows(db, "SELECT file_id FROM gorsel_cozumu", 1);
  ASSERT_TRUE(driver.call(4, "set_background_job_paused", {{"job", "ocr"}, {"paused", false}})
                  .contains("ok"));
  wait_for_rows(db, "SELECT file_id FROM yazi_cozumu", 1);
  driver.close();

  ASSERT_EQ(rows(db, "SELECT yontem FROM gorsel_cozumu"),
            (std::vector<std::vector<std::string>>{{"yogun"}}))
      << driver.log();
  ASSERT_EQ(rows(db, "SELECT file_id FROM yazi_cozumu").size(), 1u) << driver.log();
  // The log line is the proof of reuse; the text alone would come out right from a second scan as
  // well.
  EXPECT_NE(driver.log().find("yazı taraması görüntü işçisinin geçişinden alındı"),
            std::string::npos)
      << driver.log();
  // The comparison is with the whole result, so the word has to be found exactly once.
  EXPECT_EQ(rows(db, "SELECT text FROM moments WHERE kind = 'ocr' AND text <> ''"),
            (std::vector<std::vector<std::string>>{{"MERHABA"}}));
}

TEST(VisualWorkerDriver, TheClipGivenPriorityIsEncodedFirstAndClipsAndFramesAreCounted) {
  testing::TempDir home;
  const fs::path card = home.path() / "kart";
  fs::create_directories(card);
  // Different lengths, so none is another's twin.
  for (int seconds : {2, 3, 4})
    ASSERT_TRUE(ffmpeg("testsrc2=s=320x240:r=25",
                       card / ("klip" + std::to_string(seconds) + ".mp4"), seconds));
  install_tiny_model(home.path());

  testing::DriverSession driver(home.path(), "CORVAK_TEST_HOOKS=1");
  ASSERT_TRUE(driver.started());
  // Held back until the priority is given.
  ASSERT_TRUE(driver.call(1, "set_background_job_paused", {{"job", "gorsel"}, {"paused", true}})
                  .contains("ok"));
  ASSERT_TRUE(driver.import_folder(2, card).contains("ok")) << driver.log();

  const fs::path db = home.path() / "data" / "com.nalvoworks.corvak" / "corvak.db";
  // The usual order is read from the catalogue, not assumed from the file names, since it depends
  // on times and ids.
  const auto queue = rows(
      db,
      "SELECT id FROM files WHERE deleted_at IS NULL ORDER BY COALESCE(captured_at, mtime), id");
  ASSERT_EQ(queue.size(), 3u);
  // The import's cover work writes the clips' sheets and their model frames;
  // the round starts once it is done, so only the order is measured here.
  wait_for_rows(db, "SELECT id FROM files WHERE atlas_path IS NOT NULL AND thumb_path IS NOT NULL",
                3);
  // The last clip in the queue is chosen: coming first can then be due to the priority and nothing
  // else.
  ASSERT_TRUE(
      driver.call(3, "sense_oncelik", {{"fileIds", {std::stoll(queue[2][0])}}}).contains("ok"));
  ASSERT_TRUE(driver.call(4, "set_background_job_paused", {{"job", "gorsel"}, {"paused", false}})
                  .contains("ok"));

  // Row ids grow as rows are inserted, so the lowest id of a clip marks when its first vector was
  // stored.
  const std::string order_sql = "SELECT file_id FROM embeddings GROUP BY file_id ORDER BY MIN(id)";
  wait_for_rows(db, "SELECT file_id FROM gorsel_cozumu", 3);
  // The round's span is added when it ends, a little after its last store.
  nlohmann::json report;
  // Call ids go on from the four used above. At 200 ms a try, 195 tries give the span about 39
  // seconds to appear.
  for (int id = 5; id < 200; ++id) {
    report = driver.call(id, "perf_report");
    if (testing::perf_stage_row(report, "visual").value("duvar_ms", 0) > 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  // The report comes from the running driver, so it is fetched before the close; the rows can be
  // read afterwards.
  driver.close();

  ASSERT_EQ(rows(db, "SELECT file_id FROM gorsel_cozumu").size(), 3u) << driver.log();
  // The priority moves one clip to the front and leaves the rest in order: 2, 0, 1.
  EXPECT_EQ(rows(db, order_sql),
            (std::vector<std::vector<std::string>>{{queue[2][0]}, {queue[0][0]}, {queue[1][0]}}))
      << driver.log();
  const auto visual = testing::perf_stage_row(report, "visual");
  const auto kodla = testing::perf_stage_row(report, "visual_kodla");
  // The two stages count different things: visual counts clips, so 3, and visual_kodla counts
  // frames, one for each stored row.
  EXPECT_EQ(visual.value("count", 0), 3) << report.dump();
  // The round's span contains the work on its clips, so it cannot be the shorter of the two.
  EXPECT_GE(visual.value("duvar_ms", 0), visual.value("total_ms", 0)) << report.dump();
  EXPECT_EQ(kodla.value("count", 0), std::stoi(rows(db, "SELECT count(*) FROM embeddings")[0][0]))
      << report.dump();
}

}  // namespace
}  // namespace corvak::visual
