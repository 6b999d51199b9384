// The request a plugin reads: its exact bytes, each clip record's members
// and what the needs unlock, frame times, and the helpers that fill them.
#include "plugin/calistirma/request.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "db/sqlite.h"
#include "support/temp_home.h"

namespace corvak::plugin {
namespace {

using nlohmann::ordered_json;

// Fills only the members that the plain record always shows and leaves the optional ones empty, so
// the tests can see which members are left out.
plugin::calistirma::PluginClipRow plain_row() {
  plugin::calistirma::PluginClipRow r;
  r.id = 7;
  r.path = "/media/a/A001.mov";
  r.name = "A001.mov";
  r.shot_at = 1700000000;
  r.size = 1234;
  return r;
}

// Builds one clip record with just the needs given. The frame list is thrown away, and a failure
// is recorded and gives a null JSON value.
ordered_json clip_of(const plugin::calistirma::PluginClipRow& row,
                     plugin::calistirma::PluginNeeds needs = {}) {
  std::vector<std::string> frames;
  auto clip = plugin::calistirma::next_plugin_clip(
      row, plugin::calistirma::PluginClipContext{.needs = needs}, frames);
  EXPECT_TRUE(clip.has_value()) << clip.error();
  return clip ? *clip : ordered_json();
}

TEST(PluginRequest, TheWholeRequestIsCompactInItsFixedOrder) {
  plugin::calistirma::PluginRequest r;
  r.scope = "clip";
  r.plugin_dir = "/d/plugins/p";
  r.work_dir = "/d/work/w";
  r.clips = {clip_of(plain_row())};
  auto text = plugin::calistirma::write_plugin_request(r);
  ASSERT_TRUE(text.has_value()) << text.error();
  // Optional members without a value are left out instead of being written as null, and the row's
  // path does not appear in the record. The batch defaults to index 0 of 1.
  EXPECT_EQ(
      *text,
      R"({"api":1,"op":"analyze","scope":"clip","plugin_dir":"/d/plugins/p","work_dir":"/d/work/w",)"
      R"("batch":{"index":0,"count":1},"runtimes":{},"clips":[{"id":7,"name":"A001.mov",)"
      R"("shot_at":1700000000,"size":1234,"vertical":false,"duplicate":false,"exported":false,)"
      R"("evidence":{"speech":false,"ocr":false,"visual":false,"technical":false}}]})");

  r.batch_index = 1;
  r.batch_count = 3;
  // Given with ffprobe first but written with ffmpeg first, so the runtimes come out sorted by
  // name. The proposal kinds keep the order they were given in.
  r.runtimes = {{"ffprobe", "/usr/bin/ffprobe"}, {"ffmpeg", "/usr/bin/ffmpeg"}};
  r.model_path = "/d/plugins/p/m.onnx";
  r.proposal_kinds = std::vector<std::string>{"tag", "note"};
  // An empty clip list is still written, as [].
  r.clips.clear();
  EXPECT_EQ(
      *plugin::calistirma::write_plugin_request(r),
      R"({"api":1,"op":"analyze","scope":"clip","plugin_dir":"/d/plugins/p","work_dir":"/d/work/w",)"
      R"("batch":{"index":1,"count":3},"runtimes":{"ffmpeg":"/usr/bin/ffmpeg","ffprobe":"/usr/bin/ffprobe"},)"
      R"("model_path":"/d/plugins/p/m.onnx","proposal_kinds":["tag","note"],"clips":[]})");
}

TEST(PluginRequest, ClipMembersFollowTheRowAndTheNeeds) {
  plugin::calistirma::PluginClipRow full = plain_row();
  full.title = "Sahil";
  full.duration_ms = 10000;
  full.width = 1080;
  full.height = 1920;
  full.fps = 30.0;
  full.codec = "hevc";
  full.camera = "Telefon";
  // This measured value is not what the plugin gets: the record shows the rank 0.8, looked up by
  // clip id.
  full.sharpness = 0.5;
  full.audio_db = -20.5;
  full.duplicate = true;
  full.state = "maybe";
  full.rating = 4;
  full.note = "n";
  full.tags = {"a", "b"};
  full.collections = {"c"};
  full.exported = true;
  full.transcript = "merhaba";
  // Text made only of spaces is passed on unchanged, but it does not count as ocr evidence.
  full.text = "   ";
  std::map<std::int64_t, double> ranks = {{7, 0.8}};
  // The similarity is a float, and widened as it stands it would print as 0.800000011920929. The
  // record has to show 0.8.
  std::map<std::int64_t, std::vector<plugin::calistirma::SimilarClip>> similar = {{7, {{9, 0.8f}}}};
  std::map<std::int64_t, bool> has_visual = {{7, true}};
  std::vector<std::string> frames;
  auto clip = plugin::calistirma::next_plugin_clip(
      full,
      plugin::calistirma::PluginClipContext{
          .needs = {.transcript = true, .text = true, .visual = true},
          .sharpness_ranks = &ranks,
          .similarity = &similar,
          .has_visual = &has_visual},
      frames);
  ASSERT_TRUE(clip.has_value()) << clip.error();
  EXPECT_EQ(
      clip->dump(),
      R"({"id":7,"name":"A001.mov","title":"Sahil","shot_at":1700000000,"duration_ms":10000,"width":1080,)"
      R"("height":1920,"fps":30.0,"codec":"hevc","size":1234,"vertical":true,"camera":"Telefon",)"
      R"("sharpness":0.8,"audio_db":-20.5,"duplicate":true,"state":"maybe","rating":4,"note":"n",)"
      R"("tags":["a","b"],"collections":["c"],"exported":true,)"
      R"("evidence":{"speech":true,"ocr":false,"visual":true,"technical":true},)"
      R"("visual_similarity":[{"clip":9,"similarity":0.8}],"transcript":"merhaba","text":"   "})");

  // Without the needs nothing of the evidence is sent.
  const ordered_json bare = clip_of(full);
  for (const char* member : {"transcript", "text", "visual_similarity", "frames"})
    EXPECT_FALSE(bare.contains(member)) << member;
  // The row does have a transcript. Without the need, even the fact that there is speech is held
  // back.
  EXPECT_EQ(bare["evidence"]["speech"], false);

  struct Vertical {
    std::optional<std::int64_t> w, h;
    bool vertical;
  };
  // Vertical means strictly higher than wide, so a square clip is not. A missing height also gives
  // false.
  for (const auto& c : {Vertical{1080, 1920, true}, Vertical{1080, 1080, false},
                        Vertical{1080, std::nullopt, false}}) {
    plugin::calistirma::PluginClipRow r = plain_row();
    r.width = c.w;
    r.height = c.h;
    EXPECT_EQ(clip_of(r)["vertical"], c.vertical);
  }
}

TEST(PluginRequest, EvidenceTextsAreCutToEightThousandCharacters) {
  plugin::calistirma::PluginClipRow r = plain_row();
  std::string long_text;
  // The letter takes two bytes in UTF-8. The limit counts characters, so 8000 of them make 16000
  // bytes and no letter is cut in half.
  for (int i = 0; i < 9000; ++i) long_text += "ş";
  r.transcript = long_text;
  const auto cut = clip_of(r, {.transcript = true})["transcript"].get<std::string>();
  EXPECT_EQ(cut.size(), 8000u * 2);
}

TEST(PluginRequest, FrameTimesSpanTheClip) {
  struct Case {
    std::optional<std::int64_t> duration_ms;
    std::uint64_t frames;
    std::vector<double> times;
  };
  // Several frames are spread evenly from 6% to 94% of the clip: 10 seconds and 3 frames give 0.6,
  // 5.0 and 9.4. One frame takes the middle, and asking for 0 gives one as well. An unknown
  // duration is treated as 6 seconds, hence 0.36 and 5.64. A clip of 0.1 seconds gives 0.15, not
  // its middle.
  const std::vector<Case> cases = {
      {10000, 3, {0.6, 5.0, 9.4}},
      {10000, 1, {5.0}},
      {std::nullopt, 2, {0.36, 5.64}},
      {100, 1, {0.15}},
      {10000, 0, {5.0}},
  };
  for (const Case& c : cases) {
    const auto times = plugin::calistirma::plugin_frame_times(c.duration_ms, c.frames);
    ASSERT_EQ(times.size(), c.times.size());
    for (std::size_t i = 0; i < times.size(); ++i) EXPECT_NEAR(times[i], c.times[i], 1e-9);
  }
  // The number of frames is capped at 24, the same limit as for the manifest's frames.
  EXPECT_EQ(plugin::calistirma::plugin_frame_times(10000, 40).size(), 24u);
}

class PluginFramesTest : public testing::HomeTest {};

TEST_F(PluginFramesTest, FramesComeFromTheClipIntoTheWorkFolderOnlyWithTheNeed) {
  const auto clip = root() / "clip.mp4";
  // Makes a real two second clip, so this test needs ffmpeg at that path. The quotes keep a folder
  // name with spaces in one piece for the shell.
  const std::string make =
      "/usr/bin/ffmpeg -v error -f lavfi -i testsrc=duration=2:size=320x240:rate=25 -pix_fmt "
      "yuv420p '" +
      clip.string() + "'";
  ASSERT_EQ(std::system(make.c_str()), 0);
  plugin::calistirma::PluginClipRow r = plain_row();
  r.path = clip.string();
  r.duration_ms = 2000;
  const auto work = root() / "work" / "w";
  std::filesystem::create_directories(work);

  // Two frames are asked for but the frames need is not set. The call has to refuse with an error
  // rather than return an empty list.
  auto refused = plugin::calistirma::prepare_plugin_frames(
      r, plugin::calistirma::PluginClipContext{.work_dir = work, .plugin_id = "p", .frames = 2});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Eklenti kare izni istemeden kare verisi hazırlanmaya çalışıldı.");

  std::vector<std::string> made;
  auto record = plugin::calistirma::next_plugin_clip(
      r,
      plugin::calistirma::PluginClipContext{
          .needs = {.frames = true}, .work_dir = work, .plugin_id = "p", .frames = 2},
      made);
  ASSERT_TRUE(record.has_value()) << record.error();
  ASSERT_EQ(made.size(), 2u);
  // The paths handed back through made are the same ones the record lists, in the same order.
  EXPECT_EQ((*record)["frames"], ordered_json(made));
  for (const auto& frame : made) {
    EXPECT_TRUE(std::filesystem::is_regular_file(frame)) << frame;
    // The slash at the end keeps a neighbouring folder whose name merely starts with "w" from
    // passing.
    EXPECT_TRUE(frame.starts_with(work.string() + "/")) << frame;
    EXPECT_NE(frame.find("pl-p"), std::string::npos) << frame;
  }
}

TEST(PluginRequest, ListTextsAndRowsReadBack) {
  // Parts are trimmed and empty ones dropped, both between two commas and after the last.
  EXPECT_EQ(plugin::calistirma::split_list_text(" a, b ,,c,"),
            (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(plugin::calistirma::split_list_text("").empty());

  auto db = db::Connection::open_in_memory();
  ASSERT_TRUE(db.has_value());
  // Constants take the place of a table. The reader goes by column position, so the order here has
  // to match the order it expects.
  auto stmt = db->prepare(
      "SELECT 5, '/p/x.mov', 'x.mov', NULL, 99, 10, 2500, 640, 480, 25.0, 'h264', 'Cam', 0.3, "
      "-12.0, 1, "
      "'reject', 2, 'not', 'b, a', 'k', 0, 'söz', NULL");
  ASSERT_TRUE(stmt.has_value());
  ASSERT_TRUE(*stmt->step());
  const plugin::calistirma::PluginClipRow row = plugin::calistirma::read_plugin_clip_row(*stmt);
  EXPECT_EQ(row.id, 5);
  EXPECT_EQ(row.name, "x.mov");
  // An SQL NULL becomes an empty optional, not an empty string.
  EXPECT_FALSE(row.title.has_value());
  EXPECT_EQ(row.duration_ms, 2500);
  EXPECT_EQ(row.fps, 25.0);
  EXPECT_TRUE(row.duplicate);
  EXPECT_EQ(row.state, "reject");
  // The list text "b, a" keeps its stored order and is not sorted.
  EXPECT_EQ(row.tags, (std::vector<std::string>{"b", "a"}));
  EXPECT_FALSE(row.exported);
  EXPECT_EQ(row.transcript, "söz");
  EXPECT_FALSE(row.text.has_value());
}

TEST(PluginRequest, MeanVectorsAreMadeUnitLength) {
  // Each entry holds a sum of vectors and how many were added. For id 1 the sum (6, 8) over 2 is
  // the mean (3, 4) with length 5, which scales to (0.6, 0.8). Id 3 has a count of 0 and is left
  // out, so nothing is divided by zero.
  const auto means = plugin::calistirma::unit_mean_vectors(
      {{1, {{6.0f, 8.0f}, 2}}, {2, {{0.0f, 0.0f}, 3}}, {3, {{1.0f}, 0}}});
  ASSERT_EQ(means.size(), 2u);
  EXPECT_NEAR(means.at(1)[0], 0.6f, 1e-6);
  EXPECT_NEAR(means.at(1)[1], 0.8f, 1e-6);
  EXPECT_EQ(means.at(2), (std::vector<float>{0.0f, 0.0f}));  // too short to scale
}

}  // namespace
}  // namespace corvak::plugin
