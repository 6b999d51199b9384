// Frame sheets through corvak-driver with the real corvak-atlas beside it:
// the sheets follow an import on the cover worker, then the darkness pass
// measures them; and the sheet-format test of the page.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "db/sqlite.h"
#include "derived_media_key/derived_media_key.h"
#include "karma/karma.h"
#include "support/driver_run.h"
#include "support/driver_session.h"
#include "support/file_column.h"
#include "support/lavfi.h"
#include "support/temp_dir.h"

namespace corvak {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// The same path is used to run the program and to hash it, so the digest expected in atlas_surum
// belongs to the program that drew the sheets.
std::string real_atlas() { return CORVAK_BINARY_DIR + "/bin/corvak-atlas"; }

// Hashes the file's bytes, so the value changes whenever the program is rebuilt into something
// different.
std::string digest_of(const fs::path& file) {
  return hex16(xxh64_of(corvak::testing::read_file(file)));
}

// What corvak-atlas itself answers for one clip, drawn elsewhere.
json atlas_answer(const fs::path& clip, const fs::path& scratch) {
  fs::create_directories(scratch);
  const fs::path in = scratch / "in.jsonl", out = scratch / "out.jsonl";
  // The program reads one JSON job per line from its input and writes its answer as JSON. All
  // output paths point into scratch, so this run does not touch the sheets the driver made.
  json job = {{"alt", nullptr},
              {"id", 1},
              {"kapak", (scratch / "k.jpg").string()},
              {"model", nullptr},
              {"out", (scratch / "a.jpg").string()},
              {"src", clip.string()}};
  corvak::testing::write_file(in, job.dump() + "\n");
  // The single quotes let the paths contain spaces; a path with a single quote in it would break
  // the command.
  const std::string command =
      "'" + real_atlas() + "' < '" + in.string() + "' > '" + out.string() + "'";
  // A failed run gives JSON null, and unreadable output gives a discarded value because exceptions
  // are turned off below. The caller's is_object() check catches both.
  if (std::system(command.c_str()) != 0) return json();
  return json::parse(corvak::testing::read_file(out), nullptr, false);
}

TEST(SheetsThroughTheDriver, AnImportGetsSheetsAndTheirCoversThenTheDarknessOfEach) {
  testing::DriverHome home;
  const fs::path folder = home.path() / "footage";
  fs::create_directories(folder);
  const fs::path pattern = folder / "pattern.mp4", black = folder / "black.mp4";
  ASSERT_TRUE(testing::make_lavfi_clip(pattern, "testsrc2", 10));
  ASSERT_TRUE(testing::make_lavfi_clip(black, "color=black", 4));
  testing::DriverSession driver(home.path());
  ASSERT_TRUE(driver.started());
  const json answer = driver.import_folder(1, folder);
  ASSERT_TRUE(answer.contains("ok")) << answer.dump() << driver.log();

  auto db = db::Connection::open(home.data() / "corvak.db", db::OpenMode::ReadOnly);
  ASSERT_TRUE(db);
  // Reads one column as text through the read-only connection, with an SQL NULL coming back as the
  // word "NULL". Each call queries again, so polling sees what the running driver has written
  // since.
  const auto field = [&](const fs::path& clip, const std::string& column) {
    return testing::file_column_text(*db, clip, column);
  };
  // The sheets come on the cover worker, the darkness of each after them.
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(10);
  // Darkness is measured from a finished sheet, so once both values are there the sheet columns
  // are filled as well. If the time runs out the loop simply ends, and the checks below report
  // what is missing.
  while ((field(pattern, "karanlik_oran") == "NULL" || field(black, "karanlik_oran") == "NULL") &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

  // The expected numbers come from running the same program on the same clip, so the test does not
  // fix column counts or cell sizes that may change with the program.
  const json drawn = atlas_answer(pattern, home.path() / "scratch");
  ASSERT_TRUE(drawn.is_object() && drawn.value("ok", false)) << drawn.dump();
  // One key, derived from the clip, names the sheet, the cover and the model folder.
  const std::string key = derived_media_key::derived_media_key(pattern);
  EXPECT_EQ(field(pattern, "atlas_path"), (home.data() / "atlas" / (key + ".jpg")).string())
      << driver.log();
  EXPECT_TRUE(fs::exists(field(pattern, "atlas_path")));
  EXPECT_EQ(field(pattern, "atlas_sutun"), std::to_string(drawn["sutun"].get<int>()));
  EXPECT_EQ(field(pattern, "atlas_hucre_w"), std::to_string(drawn["hucreW"].get<int>()));
  // The cell times are one comma-separated text, so there is one more cell than there are commas:
  // "0,500,1000" has two commas and three cells.
  const std::string cells = field(pattern, "atlas_hucre_ms");
  EXPECT_EQ(std::to_string(std::count(cells.begin(), cells.end(), ',') + 1),
            field(pattern, "atlas_hucre_sayisi"));
  EXPECT_EQ(field(pattern, "atlas_hucre_sayisi"), std::to_string(drawn["hucreler"].size()));
  EXPECT_EQ(field(pattern, "thumb_path"), (home.data() / "thumbs" / (key + ".jpg")).string());
  // The program gives the cover's time in seconds and the catalogue stores whole milliseconds, so
  // 2.5 becomes 2500.
  EXPECT_EQ(field(pattern, "thumb_ms"),
            std::to_string(std::llround(drawn["kapakSn"].get<double>() * 1000)));
  EXPECT_TRUE(fs::is_directory(home.data() / "atlas" / "model" / key));
  EXPECT_EQ(field(pattern, "atlas_surum"), digest_of(real_atlas()));
  EXPECT_EQ(field(pattern, "yetenek_onizleme"), "1");
  // The two clips are the ends of the scale: the bright test pattern has no dark share, the black
  // clip is dark throughout.
  EXPECT_EQ(field(pattern, "karanlik_oran"), "0.0");
  EXPECT_EQ(field(black, "karanlik_oran"), "1.0") << driver.log();
  EXPECT_EQ(field(black, "atlas_surum"), digest_of(real_atlas()));
  EXPECT_EQ(driver.close(), 0);
}

// A clip whose darkness a quit left unmeasured gets it at the next start,
// from the pass 20 s in, without another import.
TEST(SheetsThroughTheDriver, TheStartUpPassMeasuresWhatTheLastRunLeftUnmeasured) {
  testing::DriverHome home;
  const fs::path folder = home.path() / "footage";
  fs::create_directories(folder);
  const fs::path black = folder / "black.mp4";
  ASSERT_TRUE(testing::make_lavfi_clip(black, "color=black", 4));
  // Polls every 200 ms until the value is there or the limit has passed, then returns the last
  // value read. A timeout therefore comes back as "NULL" and fails the comparison with "1.0".
  const auto measured_within = [&](std::chrono::seconds limit) {
    auto db = db::Connection::open(home.data() / "corvak.db", db::OpenMode::ReadOnly);
    if (!db) return std::string("no catalogue");
    const auto until = std::chrono::steady_clock::now() + limit;
    std::string value = testing::file_column_text(*db, black, "karanlik_oran");
    while (value == "NULL" && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      value = testing::file_column_text(*db, black, "karanlik_oran");
    }
    return value;
  };
  {
    // The block ends the first driver before the catalogue is changed, so the edit below has no
    // running program beside it.
    testing::DriverSession driver(home.path());
    ASSERT_TRUE(driver.started());
    ASSERT_TRUE(driver.import_folder(1, folder).contains("ok")) << driver.log();
    ASSERT_EQ(measured_within(std::chrono::minutes(5)), "1.0") << driver.log();
    EXPECT_EQ(driver.close(), 0);
  }
  {
    auto db = db::Connection::open(home.data() / "corvak.db", db::OpenMode::ReadWrite);
    ASSERT_TRUE(db);
    // Puts the clip back into the state of an interrupted run: it has its sheet, but no darkness
    // value.
    ASSERT_TRUE(db->exec("UPDATE files SET karanlik_oran = NULL"));
  }
  testing::DriverSession driver(home.path());
  ASSERT_TRUE(driver.started());
  // The clock starts once the driver reports that it is up, when part of its 20 s may already be
  // over. The lower bound of 15 s leaves room for that and still fails a pass that runs at once.
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(measured_within(std::chrono::minutes(3)), "1.0") << driver.log();
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(15))
      << "measured before the pass was due";
  EXPECT_EQ(driver.close(), 0);
}

// A stand-in for corvak-atlas that notes each start and exits as told.
fs::path helper_folder(const fs::path& root, int status) {
  const fs::path folder = root / ("helpers-" + std::to_string(status));
  fs::create_directories(folder);
  const fs::path script = folder / "corvak-atlas";
  // Each start appends its arguments to "started". The file does not exist before the first start,
  // so its absence proves that the program was not run.
  corvak::testing::write_file(script, "#!/bin/sh\necho \"$@\" >> '" +
                                          (folder / "started").string() + "'\nexit " +
                                          std::to_string(status) + "\n");
  // The driver has to execute the script, and a newly written file has no execute permission.
  fs::permissions(script, fs::perms::owner_all);
  return folder;
}

TEST(SheetFormatThroughTheDriver, TheTestRunsOnceAndItsAnswerIsKept) {
  testing::DriverHome home;
  const fs::path failing = helper_folder(home.path(), 1);
  {
    // The driver takes its helper programs from this folder. The setting ends with the block, so
    // the next driver uses the real program again.
    corvak::testing::ScopedEnv helpers("CORVAK_DRIVER_HELPERS", failing.string());
    testing::DriverSession driver(home.path());
    ASSERT_TRUE(driver.started());
    const json first = driver.call(1, "atlas_bicim_sinamasi");
    // A failing helper gives a null result and not an error. That failure is not kept as the
    // answer, since the next driver runs the test again and gets a picture.
    EXPECT_EQ(first, (json{{"id", 1}, {"ok", nullptr}})) << driver.log();
    EXPECT_NE(corvak::testing::read_file(failing / "started").find("--sinama"), std::string::npos);
    EXPECT_EQ(driver.close(), 0);
  }
  // The real program writes a picture (the sanitizer build included).
  testing::DriverSession driver(home.path());
  ASSERT_TRUE(driver.started());
  const json tested = driver.call(2, "atlas_bicim_sinamasi");
  const fs::path picture = home.data() / "atlas" / "sinama.heic";
  EXPECT_EQ(tested, (json{{"id", 2}, {"ok", picture.string()}})) << driver.log();
  // file_size throws for a missing file, so the existence check turns that case into a plain
  // failure with 0.
  EXPECT_GT(fs::exists(picture) ? fs::file_size(picture) : 0, 0u);
  EXPECT_EQ(driver.call(3, "atlas_bicim_sonucu", {{"destekli", true}}),
            (json{{"id", 3}, {"ok", nullptr}}));
  // The page reports whether it could show the picture: true stores heic, and false, sent next,
  // replaces it with jpg.
  EXPECT_EQ(driver.call(4, "get_setting", {{"key", "atlas_bicim"}})["ok"], "heic");
  EXPECT_EQ(driver.call(5, "atlas_bicim_sonucu", {{"destekli", false}})["ok"], nullptr);
  EXPECT_EQ(driver.call(6, "get_setting", {{"key", "atlas_bicim"}})["ok"], "jpg");
  // The flag must be a real boolean; the text "yes" is refused.
  EXPECT_TRUE(driver.call(7, "atlas_bicim_sonucu", {{"destekli", "yes"}}).contains("err"));
  EXPECT_EQ(driver.close(), 0);

  // With the answer kept, the test is not run again.
  const fs::path counting = helper_folder(home.path(), 0);
  corvak::testing::ScopedEnv helpers("CORVAK_DRIVER_HELPERS", counting.string());
  testing::DriverSession again(home.path());
  EXPECT_EQ(again.call(8, "atlas_bicim_sinamasi")["ok"], nullptr);
  EXPECT_FALSE(fs::exists(counting / "started"));
  EXPECT_EQ(again.close(), 0);
}

}  // namespace
}  // namespace corvak
