// Sense chips end to end: clips imported through the driver get frame
// vectors from the real corvak-embedder over the tiny visual model, and the
// visual worker's round then tags them under the current tagger version with
// the real concept and axis prompts. A later start tags nothing new, except a
// clip whose vectors were stored again.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <thread>

#include "db/sqlite.h"
#include "support/catalogue_rows.h"
#include "support/driver_session.h"
#include "support/temp_dir.h"

namespace corvak::sense {
namespace {
namespace fs = std::filesystem;

bool ffmpeg(const std::string& source, const fs::path& out) {
  const std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i " +
                              source + " -c:v libx264 -pix_fmt yuv420p -t 12 '" + out.string() +
                              "'";
  return std::system(command.c_str()) == 0;
}

auto rows(const fs::path& db_file, const std::string& sql) {
  return testing::catalogue_rows(db_file, sql);
}

// Waits until the query answers `want` rows, at most a few minutes.
void wait_for_rows(const fs::path& db, const std::string& sql, std::size_t want) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  while (rows(db, sql).size() < want && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
}

const std::string kTagged =
    "SELECT f.path, s.surum FROM sense_etiketlenen s JOIN files f ON f.id = s.file_id "
    "WHERE EXISTS (SELECT 1 FROM sense_karar_izi i WHERE i.file_id = s.file_id) ORDER BY f.path";

TEST(SenseChipsDriver, TheVisualRoundTagsEveryClipWithVectorsOnce) {
  testing::TempDir home;
  const fs::path card = home.path() / "kart";
  fs::create_directories(card);
  ASSERT_TRUE(ffmpeg("testsrc2=s=640x360:r=25", card / "desen.mp4"));
  ASSERT_TRUE(ffmpeg("smptebars=s=640x360:r=25", card / "seritler.mp4"));
  const fs::path model =
      home.path() / "data" / "com.nalvoworks.corvak" / "models" / "siglip2-base-p16-384";
  fs::create_directories(model);
  for (const char* name : {"vision.onnx", "text.onnx", "tokenizer.json", "manifest.json"})
    fs::copy_file(CORVAK_BINARY_DIR + "/tests/embedder-data/visual_model/" + name, model / name);
  const fs::path db = home.path() / "data" / "com.nalvoworks.corvak" / "corvak.db";

  std::string version;
  {
    testing::DriverSession driver(home.path(), "CORVAK_TEST_HOOKS=1");
    ASSERT_TRUE(driver.started());
    ASSERT_TRUE(driver.import_folder(1, card).contains("ok")) << driver.log();
    wait_for_rows(db, kTagged, 2);
    driver.close();
    const auto tagged = rows(db, kTagged);
    ASSERT_EQ(tagged.size(), 2u) << driver.log() << "vectors of "
                                 << rows(db, "SELECT DISTINCT file_id FROM embeddings").size()
                                 << " clips, marks "
                                 << rows(db, "SELECT * FROM sense_etiketlenen").size();
    version = tagged[0][1];
    EXPECT_EQ(tagged[1][1], version);
    EXPECT_TRUE(version.starts_with("siglip2-base-p16-384@s3|")) << version;
    EXPECT_TRUE(version.ends_with("|m3")) << version;
  }

  EXPECT_EQ(rows(db,
                 "SELECT DISTINCT e.file_id FROM embeddings e WHERE NOT EXISTS (SELECT 1 FROM "
                 "sense_etiketlenen s WHERE s.file_id = e.file_id AND s.surum = '" +
                     version + "')")
                .size(),
            0u)
      << "every clip with vectors is tagged";
  for (const char* key :
       {"sense_yakin", "sense_genis", "sense_ic", "sense_dis", "sense_selfie", "sense_drone"})
    EXPECT_EQ(
        rows(db, std::string("SELECT file_id FROM sense_karar_izi WHERE anahtar = '") + key +
                     "' AND surum = '" + version + "' AND oy_payi IS NOT NULL AND puan IS NULL")
            .size(),
        2u)
        << key;
  std::set<std::string> allowed = {"sense_yakin", "sense_genis",  "sense_ic",
                                   "sense_dis",   "sense_selfie", "sense_drone"};
  for (const auto& chip : rows(db, "SELECT anahtar FROM sense_etiket"))
    EXPECT_TRUE(allowed.contains(chip[0]) || chip[0].starts_with("sense_konu_")) << chip[0];
  // What the "other sense chips" filter joins: chips of clips tagged under the version.
  EXPECT_EQ(rows(db,
                 "SELECT se.file_id FROM sense_etiket se JOIN sense_etiketlenen sl ON sl.file_id = "
                 "se.file_id "
                 "WHERE sl.surum <> '" +
                     version + "'")
                .size(),
            0u);

  // Traces cleared by hand stay cleared unless the clip is tagged again; a
  // re-analysis request has the next start's round store the pattern clip's
  // vectors again.
  {
    auto catalogue = db::Connection::open(db, db::OpenMode::ReadWrite);
    ASSERT_TRUE(catalogue);
    ASSERT_TRUE(catalogue->exec(
        "DELETE FROM sense_karar_izi; INSERT INTO yenileme_istegi (file_id, kanal, neden, "
        "istendi_at) "
        "SELECT id, 'gorsel', 'deneme', 0 FROM files WHERE path LIKE '%desen.mp4'"));
  }
  {
    testing::DriverSession driver(home.path(), "CORVAK_TEST_HOOKS=1");
    ASSERT_TRUE(driver.started());
    wait_for_rows(db, kTagged, 1);
    driver.close();
    const auto tagged = rows(db, kTagged);
    ASSERT_EQ(tagged.size(), 1u) << driver.log();
    EXPECT_TRUE(tagged[0][0].ends_with("desen.mp4")) << tagged[0][0];
    EXPECT_EQ(tagged[0][1], version);
  }
}

}  // namespace
}  // namespace corvak::sense
