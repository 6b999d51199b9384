// The text-recognition worker end to end: clips imported through the driver
// are read in the background by the real corvak-atlas and corvak-ocr.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "db/sqlite.h"
#include "support/catalogue_rows.h"
#include "support/driver_session.h"
#include "support/perf_rows.h"
#include "support/temp_dir.h"

namespace corvak::ocr {
namespace {

namespace fs = std::filesystem;

// Runs ffmpeg through the shell. The input is inserted as it is and brings its own quotes, while
// the output path stands in single quotes and so must not contain one. -t is needed because
// generated sources without a length never end; a source that ends sooner keeps its own length.
// Only exit status 0 counts as success.
bool ffmpeg(const std::string& input, const fs::path& out, int seconds = 8) {
  const std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -y " + input +
                              " -c:v libx264 -pix_fmt yuv420p -t " + std::to_string(seconds) +
                              " '" + out.string() + "'";
  return std::system(command.c_str()) == 0;
}

// Each row comes back as a vector of strings, so numbers in the expectations below are written as
// text.
auto rows(const fs::path& db_file, const std::string& sql) {
  return testing::catalogue_rows(db_file, sql);
}

// file is the bare name, because the search answer is compared by file_name and not by path.
struct WordClip {
  const char* word;
  const char* file;
};

// Text recognition on, the card imported, every clip read; then each word's
// search answers exactly its own clip.
void expect_each_word_finds_its_clip(const fs::path& home, const fs::path& card,
                                     const std::vector<WordClip>& cases) {
  // A failed ASSERT leaves only this helper, not the test that called it, so calls to it belong at
  // the end of a test.
  testing::DriverSession driver(home);
  ASSERT_TRUE(driver.started());
  ASSERT_TRUE(driver.call(1, "set_plugin_enabled", {{"id", "text"}, {"on", true}}).contains("ok"));
  ASSERT_TRUE(driver.call(2, "set_speech_languages", {{"diller", {"tr", "en"}}}).contains("ok"));
  const auto imported = driver.import_folder(3, card);
  ASSERT_TRUE(imported.contains("ok")) << imported.dump() << driver.log();

  const fs::path db = home / "data" / "com.nalvoworks.corvak" / "corvak.db";
  // A clip gets its row here once it has been read, including clips where no text was found, so
  // the row count tells when the background work is done.
  const std::string record_sql = "SELECT file_id FROM yazi_cozumu";
  // Reading runs in another process that sends no signal here, so the database is polled twice a
  // second. The limit keeps a stalled worker from blocking the test run, and a steady clock is not
  // moved by changes of the system time.
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(6);
  while (rows(db, record_sql).size() < cases.size() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // The loop ends on success or on timeout alike; asking again tells the two apart and prints the
  // driver's log.
  ASSERT_EQ(rows(db, record_sql).size(), cases.size()) << driver.log();

  // Collected only for the failure message, so that a wrong search answer shows what was actually
  // recognised.
  std::string texts;
  for (const auto& row : rows(db, "SELECT file_id, text FROM moments WHERE kind = 'ocr'"))
    texts += row[1] + "|";
  // Starts at 10 to stay clear of the request ids 1 to 3 used above.
  int id = 10;
  for (const auto& [word, file] : cases) {
    const auto found =
        driver.call(id++, "search", {{"terimler", {word}}, {"suzgecler", nlohmann::json::array()}});
    ASSERT_TRUE(found.contains("ok")) << found.dump();
    std::vector<std::string> names;
    for (const auto& r : found["ok"]["results"])
      names.push_back(r["clip"]["file_name"].get<std::string>());
    // The whole list is compared, so a second clip answering to the same word fails as well as a
    // missing one.
    EXPECT_EQ(names, std::vector<std::string>{file}) << word << " in " << texts << "\n"
                                                     << found.dump();
  }
  driver.close();
}

// Follows one caption through each stage: the reading record, the moment with its times, and the
// full-text index. A second clip without text shows what is stored when nothing is found.
TEST(OcrWorkerDriver, ScreenTextOfAnImportedClipBecomesASearchableMoment) {
  testing::TempDir home;
  const fs::path card = home.path() / "kart";
  fs::create_directories(card);
  // The caption is visible from second 2 to 6 of an 8-second clip, with plain black before and
  // after, so the stored start and end can be checked against known times.
  ASSERT_TRUE(ffmpeg(
      "-f lavfi -i color=c=black:s=1280x720:r=25 -vf \"drawtext=fontfile=/usr/share/fonts/truetype/"
      "dejavu/DejaVuSans-Bold.ttf:text='MERHABA DÜNYA':fontsize=96:fontcolor=white:"
      "x=(w-text_w)/2:y=(h-text_h)/2:enable='between(t,2,6)'\"",
      card / "yazi.mp4"));
  ASSERT_TRUE(ffmpeg("-f lavfi -i smptebars=s=1280x720:r=25", card / "seritler.mp4"));

  // A Turkish interface puts Turkish first among the recognition languages.
  fs::create_directories(home.path() / "config" / "corvak");
  // Written before the driver starts, so the setting is there from its first read. The temporary
  // stream closes at the end of the statement, which flushes the file to disk.
  std::ofstream(home.path() / "config" / "corvak" / "defaults.json")
      << R"({"corvak.uiLanguage":"tr"})";
  testing::DriverSession driver(home.path());
  ASSERT_TRUE(driver.started());
  // No model is installed here, so screen text follows its switch.
  const auto switched = driver.call(900, "set_plugin_enabled", {{"id", "text"}, {"on", true}});
  ASSERT_TRUE(switched.contains("ok")) << switched.dump();
  // The answer is not asserted here; it is printed if the records turn out incomplete.
  const auto languages = driver.call(1, "set_speech_languages", {{"diller", {"tr", "en"}}});
  const auto imported = driver.import_folder(2, card);
  ASSERT_TRUE(imported.contains("ok")) << imported.dump() << driver.log();

  const fs::path db = home.path() / "data" / "com.nalvoworks.corvak" / "corvak.db";
  // Sorted by path, seritler.mp4 comes before yazi.mp4, so index 1 below is the clip with the
  // caption.
  const std::string record_sql =
      "SELECT f.path, y.surum, y.yontem, y.tam, y.deneme FROM yazi_cozumu y JOIN files f ON f.id = "
      "y.file_id "
      "ORDER BY f.path";
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(6);
  while (rows(db, record_sql).size() < 2 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // Closed before the tables are examined, so the driver no longer writes while the rows are
  // compared.
  driver.close();

  const auto records = rows(db, record_sql);
  ASSERT_EQ(records.size(), 2u) << languages.dump() << driver.log();
  // The values follow the selected columns: path, surum, yontem, tam, deneme.
  EXPECT_EQ(records[1],
            (std::vector<std::string>{(card / "yazi.mp4").string(), "2", "iki_asama", "1", "1"}));
  const auto moments =
      rows(db,
           "SELECT f.path, m.text, m.source, m.start_ms, m.end_ms, m.model FROM moments m "
           "JOIN files f ON f.id = m.file_id WHERE m.kind = 'ocr' ORDER BY f.path, m.start_ms");
  // Two rows for two clips also means that the four seconds of caption became one moment and not
  // several.
  ASSERT_EQ(moments.size(), 2u) << driver.log();
  // The bars show no text: one empty marker.
  EXPECT_EQ(moments[0][0], (card / "seritler.mp4").string());
  EXPECT_EQ(moments[0][1], "");
  EXPECT_EQ(moments[0][3], "0");
  EXPECT_EQ(moments[1][1], "MERHABA DÜNYA");
  EXPECT_EQ(moments[1][2], "ai");
  // The caption runs from 2000 to 6000 ms, but frames are looked at only at intervals. The start
  // may therefore be 500 ms early or 1000 ms late, and the end 1500 ms early or 500 ms late.
  const int start = std::stoi(moments[1][3]), end = std::stoi(moments[1][4]);
  EXPECT_GE(start, 1500);
  EXPECT_LE(start, 3000);
  EXPECT_GE(end, 4500);
  EXPECT_LE(end, 6500);
  // Only the prefix is fixed, so a different ending of the model name does not break the test.
  EXPECT_TRUE(moments[1][5].starts_with("vision-")) << moments[1][5];

  // The text before the colon limits the match to the ocr column of the index. The lower-case
  // query finds the upper-case caption because the index folds case.
  const auto found = rows(db,
                          "SELECT f.path FROM search_fts s JOIN files f ON f.id = s.file_id "
                          "WHERE search_fts MATCH 'ocr : merhaba'");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0][0], (card / "yazi.mp4").string());
}

// Large clear words over busy pictures: white capitals over the moving test
// pattern, black letters on a white band over colour bars. Search by the word
// finds each clip once the background reading is done.
TEST(OcrWorkerDriver, LargeWordsOverBusyPicturesAreFoundBySearch) {
  testing::TempDir home;
  const fs::path card = home.path() / "kart";
  fs::create_directories(card);
  const std::string font = "fontfile=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
  // No enable option is given, so the word stays visible for all 8 seconds while the pattern moves
  // behind it.
  ASSERT_TRUE(
      ffmpeg("-f lavfi -i testsrc2=s=1280x720:r=25 -vf \"drawtext=" + font +
                 ":text='ZEBRA':fontsize=96:fontcolor=white:x=(w-text_w)/2:y=(h-text_h)/2\"",
             card / "zebra.mp4"));
  // The box option paints the white band behind the letters, with a 12-pixel margin around the
  // text.
  ASSERT_TRUE(
      ffmpeg("-f lavfi -i smptebars=s=1280x720:r=25 -vf \"drawtext=" + font +
                 ":text='STATION':fontsize=72:fontcolor=black:box=1:boxcolor=white:boxborderw=12:"
                 "x=(w-text_w)/2:y=(h-text_h)/2\"",
             card / "station.mp4"));
  expect_each_word_finds_its_clip(home.path(), card,
                                  {{"ZEBRA", "zebra.mp4"}, {"STATION", "station.mp4"}});
}

// Words a person reads at a glance where no global threshold parts them from
// the picture, each kind in a clip of its own: a coloured monospaced word
// straight over HD colour bars, a large white word over the moving pattern,
// a white serif word over a fractal, and a pure green or dark blue word shown
// for two seconds in the middle of a 1080p clip.
TEST(OcrWorkerDriver, WordsOverBarsPatternsFractalsAndBrieflyShownAreFoundBySearch) {
  testing::TempDir home;
  const fs::path card = home.path() / "kart";
  fs::create_directories(card);
  // Ends with the folder's slash; each text entry below begins with a font file name and completes
  // the path. centred is appended last, so an entry may carry options of its own, such as enable.
  const std::string fonts = "fontfile=/usr/share/fonts/truetype/dejavu/";
  const std::string centred = ":x=(w-text_w)/2:y=(h-text_h)/2";
  // source is the generated picture, text the drawtext options after the font folder. The two
  // briefly shown words use 6-second clips, which puts their seconds 2 to 4 right in the middle.
  struct Kind {
    const char* file;
    std::string source, text;
    int seconds;
  } kinds[] = {
      {"bars.mp4", "smptehdbars=s=1280x720:r=25",
       "DejaVuSansMono-Bold.ttf:text='BUTTER':fontsize=84:fontcolor=0x40e0ff", 8},
      {"pattern.mp4", "testsrc2=s=1280x720:r=25",
       "DejaVuSans-Bold.ttf:text='TIGER':fontsize=104:fontcolor=white", 8},
      {"fractal.mp4", "mandelbrot=s=1280x720:r=25",
       "DejaVuSerif-Bold.ttf:text='TURTLE':fontsize=92:fontcolor=white", 8},
      {"brief.mp4", "color=c=black:s=1920x1080:r=25",
       "DejaVuSans-Bold.ttf:text='FALCON':fontsize=100:fontcolor=0x00ff00:enable='between(t,2,4)'",
       6},
      {"blue.mp4", "color=c=black:s=1920x1080:r=25",
       "DejaVuSans-Bold.ttf:text='WALRUS':fontsize=88:fontcolor=0x0000ff:enable='between(t,2,4)'",
       6},
  };
  // The clips are made in a loop, so the file name is streamed to tell which command failed.
  for (const auto& k : kinds)
    ASSERT_TRUE(
        ffmpeg("-f lavfi -i " + k.source + " -vf \"drawtext=" + fonts + k.text + centred + "\"",
               card / k.file, k.seconds))
        << k.file;
  expect_each_word_finds_its_clip(home.path(), card,
                                  {{"BUTTER", "bars.mp4"},
                                   {"TIGER", "pattern.mp4"},
                                   {"TURTLE", "fractal.mp4"},
                                   {"FALCON", "brief.mp4"},
                                   {"WALRUS", "blue.mp4"}});
}

// Import happens while the job is paused, the clip at the end of the queue is given priority, and
// then the job is released. Without the pause the worker could read a clip before the priority
// arrives, and the order would depend on timing.
TEST(OcrWorkerDriver, TheClipGivenPriorityIsReadFirstAndEachReadingIsCounted) {
  testing::TempDir home;
  const fs::path card = home.path() / "kart";
  fs::create_directories(card);
  // Three clips of different lengths, so none is another's twin.
  for (int seconds : {2, 3, 4})
    ASSERT_TRUE(ffmpeg("-f lavfi -i color=c=black:s=320x240:r=25:d=" + std::to_string(seconds),
                       card / ("klip" + std::to_string(seconds) + ".mp4")));

  testing::DriverSession driver(home.path());
  ASSERT_TRUE(driver.started());
  ASSERT_TRUE(driver.call(1, "set_plugin_enabled", {{"id", "text"}, {"on", true}}).contains("ok"));
  // Held back until the priority is given.
  ASSERT_TRUE(driver.call(2, "set_background_job_paused", {{"job", "ocr"}, {"paused", true}})
                  .contains("ok"));
  ASSERT_TRUE(driver.import_folder(3, card).contains("ok")) << driver.log();

  const fs::path db = home.path() / "data" / "com.nalvoworks.corvak" / "corvak.db";
  // Gives the order in which the clips are expected without a priority: capture time, or mtime
  // where that is missing, then id.
  const auto queue = rows(
      db,
      "SELECT id FROM files WHERE deleted_at IS NULL ORDER BY COALESCE(captured_at, mtime), id");
  ASSERT_EQ(queue.size(), 3u);
  // The last clip is chosen because it would otherwise be read last, so finding it first can only
  // come from the priority.
  const std::int64_t last = std::stoll(queue[2][0]);
  ASSERT_TRUE(driver.call(4, "sense_oncelik", {{"fileIds", {last}}}).contains("ok"));
  ASSERT_TRUE(driver.call(5, "set_background_job_paused", {{"job", "ocr"}, {"paused", false}})
                  .contains("ok"));

  // Row ids grow as rows are inserted, so the smallest id per file gives the order of reading.
  // Black clips appear here too, since a clip without text still gets an empty marker row.
  const std::string order_sql =
      "SELECT file_id FROM moments WHERE kind = 'ocr' GROUP BY file_id ORDER BY MIN(id)";
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(4);
  while (rows(db, order_sql).size() < 3 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // Asked for while the driver is still running, because it has to answer the call itself.
  const auto report = driver.call(6, "perf_report");
  driver.close();

  const auto order = rows(db, order_sql);
  ASSERT_EQ(order.size(), 3u) << driver.log();
  // The prioritised clip comes first, and the other two keep their queue order behind it.
  EXPECT_EQ(order,
            (std::vector<std::vector<std::string>>{{queue[2][0]}, {queue[0][0]}, {queue[1][0]}}))
      << driver.log();
  const auto ocr = testing::perf_stage_row(report, "ocr");
  // One count for each of the three clips. value() falls back to 0 when a key is missing, so a
  // missing figure fails the expectation instead of throwing.
  EXPECT_EQ(ocr.value("count", 0), 3) << report.dump();
  EXPECT_GT(ocr.value("total_ms", 0), 0) << report.dump();
}

}  // namespace
}  // namespace corvak::ocr
