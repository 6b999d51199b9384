// Hover frames decoded in-process from real clips (size, no enlarging,
// display rotation), and the filmstrip and hover commands through
// corvak-driver after a real import.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include <opencv2/core.hpp>

#include "corvak_tool/picture.h"
#include "db/sqlite.h"
#include "derived_media_key/derived_media_key.h"
#include "komut/hover_kare.h"
#include "support/driver_run.h"
#include "support/driver_session.h"
#include "support/lavfi.h"
#include "support/temp_dir.h"
#include "support/temp_home.h"

namespace corvak::komut {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Clips are generated with ffmpeg, decoded through the hover decoder and checked by size and, for
// rotation, by comparing pixels with a frame ffmpeg extracts itself. The helpers turn a failure
// into false, an empty image or no value, so it surfaces as a failed check in the test that called
// them. The driver test depends on its order: the import creates the database row, the row gives
// the id for the filmstrip request, and the database is then polled because the strip is stored
// after that request is answered.
bool make_clip(const fs::path& file, const std::string& size,
               const std::string& source = "testsrc2") {
  const std::string command =
      "ffmpeg -nostdin -v error -y -f lavfi -i " + source + "=size=" + size +
      ":rate=25:duration=3 -c:v libx264 -pix_fmt yuv420p '" + file.string() + "'";
  return std::system(command.c_str()) == 0;
}

// The bytes must start with the JPEG marker FF D8 before they are decoded, so a frame in another
// format counts as a failure, just like a clip that does not open.
cv::Mat frame_of(const fs::path& clip, double at) {
  auto decoder = open_hover_decoder(clip.string());
  if (!decoder) return {};
  auto bytes = (*decoder)->frame(at);
  if (!bytes || bytes->size() < 2 || (*bytes)[0] != 0xFF || (*bytes)[1] != 0xD8) return {};
  return tools::decode_picture(*bytes).value_or(cv::Mat());
}

// ffmpeg's own upright frame at the time, at the given size.
cv::Mat ffmpeg_frame(const fs::path& clip, double at, const cv::Size& size, const fs::path& out) {
  // ffmpeg applies the display rotation before the scale filter, so the size given here must be
  // that of the upright picture.
  const std::string command = "ffmpeg -nostdin -v error -y -ss " + std::to_string(at) + " -i '" +
                              clip.string() +
                              "' -frames:v 1 -vf scale=" + std::to_string(size.width) + ":" +
                              std::to_string(size.height) + " '" + out.string() + "'";
  if (std::system(command.c_str()) != 0) return {};
  auto bytes = tools::read_file(out.string());
  return bytes ? tools::decode_picture(*bytes).value_or(cv::Mat()) : cv::Mat();
}

// Images of different size or type cannot be subtracted; 1e9 makes such a pair fail any upper
// limit.
double mean_difference(const cv::Mat& a, const cv::Mat& b) {
  if (a.size() != b.size() || a.type() != b.type()) return 1e9;
  const cv::Scalar d = cv::mean(cv::abs(a - b) + cv::abs(b - a));
  return (d[0] + d[1] + d[2]) / 3;
}

class RealHoverFrames : public corvak::testing::HomeTest {};

TEST_F(RealHoverFrames, FramesFitInto480AndAreNeverEnlarged) {
  // The longer side is brought down to 480 and the other follows: 1920x1080 shrinks by 4 to
  // 480x270, and 400x800 by 0.6 to 240x480. 320x180 already fits and stays as it is.
  struct Case {
    std::string size;
    int w, h;
  } cases[] = {{"1920x1080", 480, 270}, {"320x180", 320, 180}, {"400x800", 240, 480}};
  for (const auto& c : cases) {
    const fs::path clip = root() / (c.size + ".mp4");
    ASSERT_TRUE(make_clip(clip, c.size));
    const cv::Mat frame = frame_of(clip, 1.5);
    EXPECT_EQ(frame.cols, c.w) << c.size;
    EXPECT_EQ(frame.rows, c.h) << c.size;
  }
}

TEST_F(RealHoverFrames, ARotatedClipComesOutUpright) {
  const fs::path plain = root() / "plain.mp4", clip = root() / "rotated.mp4";
  // Still bars: every frame alike, and no turn of the picture looks the same.
  ASSERT_TRUE(make_clip(plain, "320x180", "smptehdbars"));
  // This ffmpeg writes the display matrix only when it copies the stream.
  ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -y -i '" + plain.string() +
                         "' -c copy -metadata:s:v:0 rotate=90 '" + clip.string() + "'")
                            .c_str()),
            0);
  const cv::Mat frame = frame_of(clip, 1.0);
  // A quarter turn swaps 320x180 to 180x320. This does not yet tell a turn to the left from one to
  // the right, since both give the same size.
  ASSERT_EQ(frame.cols, 180);
  ASSERT_EQ(frame.rows, 320);
  const cv::Mat upright = ffmpeg_frame(clip, 1.0, frame.size(), root() / "upright.png");
  ASSERT_FALSE(upright.empty());
  cv::Mat turned;
  // Half a turn of the right picture is what a quarter turn in the wrong direction would give.
  cv::rotate(upright, turned, cv::ROTATE_180);
  const double same = mean_difference(frame, upright);
  // The limit leaves room for JPEG loss and for two different scalers; the next check asks that
  // the frame be at least twice as near to the upright picture as to the turned one.
  EXPECT_LT(same, 12.0);
  EXPECT_LT(same * 2, mean_difference(frame, turned)) << "the frame is not the wrong way round";
}

TEST_F(RealHoverFrames, AFileThatIsNoVideoGivesAReason) {
  const fs::path noise = write_file("noise.mp4", std::string(2048, 'x'));
  // The failure has to come from opening the file, before a frame is asked for.
  auto decoder = open_hover_decoder(noise.string());
  ASSERT_FALSE(decoder);
  EXPECT_FALSE(decoder.error().empty());
}

// No value covers a database that does not open, a failed query, a missing row and a NULL alike,
// so callers can poll with it. A new read-only connection per call sees what the driver has
// committed by then. The column name is pasted into the SQL because names cannot be bound, so pass
// only fixed expressions.
std::optional<std::string> column(const fs::path& db_file, const fs::path& clip,
                                  const std::string& name) {
  auto db = db::Connection::open(db_file, db::OpenMode::ReadOnly);
  if (!db) return std::nullopt;
  auto text =
      db->query_optional_text("SELECT " + name + " FROM files WHERE path = ?1", clip.string());
  if (!text || !*text) return std::nullopt;
  return **text;
}

TEST(FilmstripsAndHoverThroughTheDriver, AnImportedClipGetsItsStripAndItsFrames) {
  testing::DriverHome home;
  const fs::path folder = home.path() / "footage";
  fs::create_directories(folder);
  const fs::path clip = folder / "pattern.mp4";
  ASSERT_TRUE(testing::make_lavfi_clip(clip, "testsrc2", 6));
  // corvak-atlas stands aside, so the clip gets no frame sheet.
  testing::ScopedEnv no_sheets("CORVAK_DRIVER_HELPERS",
                               testing::helpers_without_sheets(home.path()).string());
  testing::DriverSession driver(home.path());
  ASSERT_TRUE(driver.started());
  const json imported = driver.import_folder(1, folder);
  ASSERT_TRUE(imported.contains("ok")) << imported.dump() << driver.log();

  const fs::path db_file = home.data() / "corvak.db";
  // Cast to text because the helper reads text; it is turned back into a number for the request.
  const auto id = column(db_file, clip, "CAST(id AS TEXT)");
  ASSERT_TRUE(id);
  // The null answer only says the request was taken; the strip itself is waited for below.
  EXPECT_EQ(driver.call(2, "prioritize_filmstrips", {{"ids", {std::stoll(*id)}}}),
            (json{{"id", 2}, {"ok", nullptr}}));
  const std::string want =
      (home.data() / "filmstrips" / (derived_media_key::derived_media_key(clip) + "_strip4.jpg"))
          .string();
  std::optional<std::string> stored;
  // Looks every 200 ms for at most three minutes.
  for (auto until = std::chrono::steady_clock::now() + std::chrono::minutes(3);
       std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(std::chrono::milliseconds(200))) {
    stored = column(db_file, clip, "filmstrip_path");
    if (stored) break;
  }
  // After a timeout `stored` is empty, which never equals a path, so the failure shows here
  // together with the driver's log.
  ASSERT_EQ(stored, want) << driver.log();
  EXPECT_TRUE(fs::is_regular_file(want));

  // A length of 6 seconds at position 0.5 asks for the frame at 3 seconds.
  const json frame =
      driver.call(3, "hover_kare", {{"yol", clip.string()}, {"sureSn", 6.0}, {"oran", 0.5}});
  ASSERT_TRUE(frame.contains("ok")) << frame.dump();
  // This is how the JSON library writes a binary value as text: an object with the bytes as
  // numbers and a subtype, null when none is set.
  ASSERT_TRUE(frame["ok"].contains("bytes")) << frame.dump().substr(0, 200);
  const json& bytes = frame["ok"]["bytes"];
  ASSERT_GT(bytes.size(), 2u);
  EXPECT_EQ(bytes[0], 0xFF);
  EXPECT_EQ(bytes[1], 0xD8);
  EXPECT_EQ(frame["ok"]["subtype"], nullptr);
  EXPECT_EQ(driver.call(4, "hover_kare_birak"), (json{{"id", 4}, {"ok", nullptr}}));
  // A clip that cannot be opened is no error for the caller: the bytes are empty and the reason
  // goes to the log, checked at the end.
  const json gone =
      driver.call(5, "hover_kare", {{"yol", "/nonexistent.mp4"}, {"sureSn", 1}, {"oran", 0}});
  EXPECT_EQ(gone["ok"]["bytes"], json::array()) << gone.dump();
  // The length is text here, where the call before passed a plain integer; a wrong type is refused
  // with an error that names the field.
  const json bad =
      driver.call(6, "hover_kare", {{"yol", clip.string()}, {"sureSn", "6"}, {"oran", 0}});
  ASSERT_TRUE(bad.contains("err")) << bad.dump();
  EXPECT_NE(bad["err"].get<std::string>().find("sureSn"), std::string::npos) << bad.dump();
  EXPECT_EQ(driver.close(), 0);
  EXPECT_NE(driver.log().find("hover karesi alınamadı (/nonexistent.mp4)"), std::string::npos);
}

}  // namespace
}  // namespace corvak::komut
