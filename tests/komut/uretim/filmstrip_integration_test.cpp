// Filmstrips on demand and the frame rate of preview copies through
// corvak-driver on real clips, with ffmpeg behind a recorder: the strip's
// name, size and row; an existing strip taken without a run; two requests
// building once; a copy on disk stripped instead of the clip; a failed build;
// a strip made earlier handed out while the clip's card does not answer.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "db/sqlite.h"
#include "derived_media_key/derived_media_key.h"
#include "komut/uretim/filmstrip.h"
#include "runtime/error_text.h"
#include "scan/serit.h"
#include "support/catalogue_state.h"
#include "support/driver_run.h"
#include "support/driver_session.h"
#include "support/file_column.h"
#include "support/fuse_view.h"
#include "support/stall_limit.h"
#include "support/temp_dir.h"
#include "uretim/copy_fixtures.h"

namespace corvak::komut {
namespace {
namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace corvak::uretim::testing_copies;

// Each ffmpeg run's arguments, one line per run, in "runs.txt".
fs::path recording_helpers(const fs::path& home) {
  const fs::path helpers = testing::helpers_without_sheets(home);
  write_script(
      helpers, "ffmpeg",
      "echo \"$*\" >> '" + (home / "runs.txt").string() + "'\nexec /usr/bin/ffmpeg \"$@\"\n");
  return helpers;
}

std::vector<std::string> runs_with(const fs::path& home, const std::string& part) {
  std::vector<std::string> found;
  std::istringstream lines(corvak::testing::read_file(home / "runs.txt"));
  for (std::string line; std::getline(lines, line);)
    if (line.find(part) != std::string::npos) found.push_back(line);
  return found;
}

std::string probe_size(const fs::path& picture) {
  FILE* pipe = ::popen(("ffprobe -v error -show_entries stream=width,height -of csv=p=0:s=x '" +
                        picture.string() + "'")
                           .c_str(),
                       "r");
  if (!pipe) return "";
  char text[64] = {};
  const bool read = std::fgets(text, sizeof text, pipe) != nullptr;
  ::pclose(pipe);
  std::string s = read ? text : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// The runs that made tiles of the clip's strip or joined them.
std::vector<std::string> strip_runs(const fs::path& home, const fs::path& clip) {
  return runs_with(home, derived_media_key::derived_media_key(clip) + "_strip4");
}

std::size_t count_with(const std::vector<std::string>& runs, const std::string& part) {
  std::size_t n = 0;
  for (const auto& run : runs) n += run.find(part) != std::string::npos;
  return n;
}

class FilmstripsThroughTheDriver : public ::testing::Test {
 protected:
  testing::DriverHome home;
  fs::path footage() const { return home.path() / "footage"; }
  fs::path db_file() const { return home.data() / "corvak.db"; }
  fs::path strip_of(const fs::path& clip) const {
    return home.data() / "filmstrips" /
           (derived_media_key::derived_media_key(clip) + "_strip4.jpg");
  }
  // The driver's background passes write the catalogue at their own pace:
  // this connection waits for their locks instead of failing on them.
  db::SqlResult<db::Connection> catalogue(db::OpenMode mode) {
    auto db = db::Connection::open(db_file(), mode);
    if (db) (void)db->set_busy_timeout(20'000);
    return db;
  }
  std::string column(const fs::path& clip, const std::string& name) {
    auto db = catalogue(db::OpenMode::ReadOnly);
    return db ? testing::file_column_text(*db, clip, name) : "NULL";
  }
  void update(const std::string& sql, const fs::path& clip, const std::string& value) {
    auto db = catalogue(db::OpenMode::ReadWrite);
    ASSERT_TRUE(db);
    const auto done = db->execute(sql, clip.string(), value);
    ASSERT_TRUE(done) << done.error().message;
  }
};

TEST_F(FilmstripsThroughTheDriver, StripsAreBuiltOnceRecordedAndTakenFromACopyWhenThereIsOne) {
  fs::create_directories(footage());
  const fs::path plain = footage() / "A001.mts", kept = footage() / "A002.mts",
                 twice = footage() / "A003.mts", copied = footage() / "A004.mts",
                 broken = footage() / "A005.mts";
  for (const auto& clip : {plain, kept, twice, copied, broken})
    ASSERT_TRUE(make_mpeg2_ts(clip, "320x180"));
  testing::ScopedEnv helpers("CORVAK_DRIVER_HELPERS", recording_helpers(home.path()).string());
  testing::DriverSession driver(home.path());
  ASSERT_TRUE(driver.started());
  const json imported = driver.import_folder(1, footage());
  ASSERT_TRUE(imported.contains("ok")) << imported.dump() << driver.log();
  const auto id = [&](const fs::path& clip) { return std::stoll(column(clip, "id")); };
  fs::remove(home.path() / "runs.txt");

  // A plain build: the strip in the data folder, ten tiles side by side.
  EXPECT_EQ(driver.call(2, "ensure_filmstrip", {{"id", id(plain)}}),
            (json{{"id", 2}, {"ok", strip_of(plain).string()}}))
      << driver.log();
  EXPECT_EQ(probe_size(strip_of(plain)), "7200x540");
  EXPECT_EQ(column(plain, "filmstrip_path"), strip_of(plain).string());
  EXPECT_EQ(runs_with(home.path(), "hstack").size(), 1u);
  EXPECT_EQ(driver.call(3, "ensure_filmstrip", {{"id", id(plain)}}),
            (json{{"id", 3}, {"ok", strip_of(plain).string()}}));
  EXPECT_EQ(runs_with(home.path(), "hstack").size(), 1u) << "an existing strip costs no run";

  // A strip on disk whose row forgot it: recorded, never rebuilt.
  corvak::testing::write_file(strip_of(kept), "made before");
  EXPECT_EQ(driver.call(4, "ensure_filmstrip", {{"id", id(kept)}}),
            (json{{"id", 4}, {"ok", strip_of(kept).string()}}));
  EXPECT_EQ(column(kept, "filmstrip_path"), strip_of(kept).string());
  EXPECT_EQ(corvak::testing::read_file(strip_of(kept)), "made before");
  EXPECT_TRUE(strip_runs(home.path(), kept).empty());

  // Two requests at once share one build.
  driver.send({{"id", 5}, {"cmd", "ensure_filmstrip"}, {"args", {{"id", id(twice)}}}});
  driver.send({{"id", 6}, {"cmd", "ensure_filmstrip"}, {"args", {{"id", id(twice)}}}});
  EXPECT_EQ(driver.answer(5), (json{{"id", 5}, {"ok", strip_of(twice).string()}}));
  EXPECT_EQ(driver.answer(6), (json{{"id", 6}, {"ok", strip_of(twice).string()}}));
  EXPECT_EQ(runs_with(home.path(), "hstack").size(), 2u);
  EXPECT_EQ(count_with(strip_runs(home.path(), twice), "-i " + twice.string()), 10u);

  // An HDR clip with a preview copy on disk: the copy is decoded, untouched by
  // tone mapping, and the strip is still named after the clip.
  const fs::path copy = home.path() / "copy.mp4";
  ASSERT_TRUE(
      ffmpeg_run("-f lavfi -i testsrc2=size=320x180:rate=25:duration=2 '" + copy.string() + "'"));
  update("UPDATE files SET proxy_path = ?2, color_transfer = 'smpte2084' WHERE path = ?1", copied,
         copy.string());
  EXPECT_EQ(driver.call(7, "ensure_filmstrip", {{"id", id(copied)}}),
            (json{{"id", 7}, {"ok", strip_of(copied).string()}}));
  const auto from_copy = strip_runs(home.path(), copied);
  EXPECT_EQ(count_with(from_copy, "-i " + copy.string()), 10u);
  EXPECT_EQ(count_with(from_copy, "-i " + copied.string()), 0u);
  EXPECT_EQ(count_with(from_copy, "zscale"), 0u);

  // A clip that no longer decodes: the key of the failure, the row untouched.
  corvak::testing::write_file(broken, "not video any more");
  EXPECT_EQ(driver.call(8, "ensure_filmstrip", {{"id", id(broken)}}),
            (json{{"id", 8}, {"err", error_key_message("error.backend.filmstrip_failed")}}));
  EXPECT_EQ(column(broken, "filmstrip_path"), "NULL");
  EXPECT_FALSE(fs::exists(strip_of(broken)));
  EXPECT_EQ(driver.call(9, "ensure_filmstrip", {{"id", 999}}),
            (json{{"id", 9}, {"err", "Query returned no rows"}}));

  // Nothing but finished strips (and the cache marker) is left in the folder.
  for (const auto& e : fs::directory_iterator(home.data() / "filmstrips")) {
    const std::string name = e.path().filename().string();
    EXPECT_TRUE(name.ends_with("_strip4.jpg") || name == "CACHEDIR.TAG") << name;
  }
  EXPECT_EQ(driver.close(), 0);
}

TEST_F(FilmstripsThroughTheDriver, ACopysFrameRateIsMeasuredOnlyInsideTheCopiesFolder) {
  fs::create_directories(home.data() / "proxies");
  const fs::path copy = home.data() / "proxies" / "a-v3.mp4", outside = home.path() / "b.mp4";
  ASSERT_TRUE(ffmpeg_run("-f lavfi -i testsrc2=size=64x48:rate=30000/1001:duration=1 '" +
                         copy.string() + "'"));
  fs::copy_file(copy, outside);
  testing::DriverSession driver(home.path());
  ASSERT_TRUE(driver.started());
  const json measured = driver.call(1, "kopya_kare_hizi", {{"yol", copy.string()}});
  ASSERT_TRUE(measured.contains("ok") && measured["ok"].is_number())
      << measured.dump() << driver.log();
  EXPECT_NEAR(measured["ok"].get<double>(), 29.97, 0.001);
  for (const auto& path : {(home.data() / "proxies" / ".." / ".." / ".." / "b.mp4").string(),
                           outside.string(), (home.data() / "proxies" / "missing.mp4").string()})
    EXPECT_EQ(driver.call(2, "kopya_kare_hizi", {{"yol", path}}),
              (json{{"id", 2}, {"ok", nullptr}}))
        << path;
  EXPECT_EQ(driver.close(), 0);
}

class StripsOfAHungCard : public corvak::testing::CatalogueStateTest {};

// A clip on a card that stopped answering: the strip recorded earlier is still
// handed out when it lies in the strips folder, else the card is named, each
// within moments of the stall limit rather than never.
TEST_F(StripsOfAHungCard, AStripMadeEarlierIsStillGivenElseTheCardIsNamed) {
  using namespace std::chrono_literals;
  const fs::path tree = root() / "tree";
  fs::create_directories(tree / "DCIM");
  for (const char* name : {"a.mts", "b.mts", "c.mts", "d.mts"})
    corvak::testing::write_file(tree / "DCIM" / name, "clip");
  corvak::testing::FuseView card(tree, root() / "media" / "KART",
                                 {"attr_timeout=0", "entry_timeout=0"});
  if (!card.mounted()) GTEST_SKIP() << card.why_not();
  corvak::testing::ShortStallLimit limit(1s);
  const fs::path folder = scan::filmstrip_folder(state_->thumbs_dir);
  const fs::path made = folder / "a_strip4.jpg", outside = root() / "d_strip4.jpg";
  fs::create_directories(folder);
  corvak::testing::write_file(made, "strip");
  corvak::testing::write_file(outside, "strip");
  const auto clip = [&](const std::string& name, std::optional<fs::path> strip) {
    const std::int64_t id = add_file((card / "DCIM" / name).string(), 4);
    if (strip)
      must(db().execute("UPDATE files SET filmstrip_path = ?2 WHERE id = ?1", id, strip->string()));
    return id;
  };
  const struct {
    const char* what;
    std::int64_t id;
    std::optional<std::string> strip;  // none: the card's silence is the answer
  } cases[] = {
      {"a strip made earlier", clip("a.mts", made), made.string()},
      {"no strip", clip("b.mts", std::nullopt), std::nullopt},
      {"a recorded strip gone since", clip("c.mts", folder / "c_strip4.jpg"), std::nullopt},
      {"a recorded path outside the strips folder", clip("d.mts", outside), std::nullopt},
  };
  ASSERT_TRUE(card.stop());
  app::CommandCall call;
  call.app = app_;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto asked = std::chrono::steady_clock::now();
    const auto answer = komut::uretim::ensure_filmstrip(call, c.id);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 10s);
    if (c.strip) {
      ASSERT_TRUE(answer) << answer.error();
      EXPECT_EQ(*answer, *c.strip);
    } else {
      ASSERT_FALSE(answer) << *answer;
      EXPECT_NE(answer.error().find("KART"), std::string::npos) << answer.error();
    }
  }
  card.resume();
}

}  // namespace
}  // namespace corvak::komut
