// A whole visual round over real clips (frames by ffmpeg or corvak-atlas),
// with the engine stand-in answering every frame the same way.
#include "visual/worker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "db/settings.h"
#include "makine/bookkeeping.h"
#include "makine/candidates.h"
#include "makine/failures.h"
#include "makine/image_engine.h"
#include "makine/models.h"
#include "makine/pause_bits.h"
#include "makine/stage_counters.h"
#include "ocr/records.h"
#include "runtime/error_text.h"
#include "sense/front_of_queue.h"
#include "support/catalogue_state.h"
#include "support/fuse_view.h"
#include "support/lavfi.h"
#include "support/stall_limit.h"
#include "support/test_paths.h"
#include "visual/vector_sweep.h"

namespace corvak::visual {
namespace {
namespace fs = std::filesystem;

// Runs whole rounds against a real catalogue, with the engine replaced by a Python script. Tests
// change the script's behaviour through a file in the model folder, so that file must be written
// before the round starts.
class VisualRoundTest : public testing::CatalogueStateTest {
 protected:
  // The engine, pause bits, unreachable notes, rest marks and sweep state are kept outside the
  // catalogue. A new catalogue alone would not clear what an earlier test left in them.
  void SetUp() override {
    CatalogueStateTest::SetUp();
    makine::reset_image_engine_for_tests();
    makine::reset_pause_bits();
    makine::forget_unreachable_clips();
    makine::clear_channel_rest_marks();
    reset_vector_sweep_for_tests();
    const fs::path folder = makine::visual_model_dir();
    fs::create_directories(folder);
    // The files hold just the word "model", which no real engine could load, so the tests depend
    // on the script set below.
    for (const char* name : {"vision.onnx", "text.onnx", "tokenizer.json", "manifest.json"})
      corvak::testing::write_file(folder / name, "model");
    makine::set_image_engine_environment({[] {
                                            return std::optional<std::string>(
                                                CORVAK_SOURCE_DIR +
                                                "/tests/fixtures/makine/fake_image_engine.py");
                                          },
                                          [] { return false; }});
    must(db().execute("INSERT INTO settings (key, value) VALUES ('plugin.visual.enabled', '1')"));
  }
  // Runs after a failed assertion as well, so a priority list or engine set by one test does not
  // reach the next.
  void TearDown() override {
    **sense::front_of_queue().lock() = {};
    makine::reset_image_engine_for_tests();
    reset_vector_sweep_for_tests();
  }
  // Makes a real 3 s video and enters it with its true size; the duration is set by hand because
  // add_file is given none. EXPECT is used since ASSERT cannot stand in a function that returns a
  // value.
  std::int64_t clip(const std::string& name) {
    const fs::path file = root() / name;
    EXPECT_TRUE(corvak::testing::make_lavfi_clip(file, "testsrc2", 3));
    const auto id = add_file(file.string(), static_cast<std::int64_t>(fs::file_size(file)));
    must(db().execute("UPDATE files SET duration_ms = 3000 WHERE id = ?1", id));
    return id;
  }
  // Makes the script refuse the frames it is sent, while the engine itself still starts and
  // answers.
  void engine_refuses() {
    corvak::testing::write_file(makine::visual_model_dir() / "davranis",
                                R"({"reply": {"ok": false, "hata": "yok"}})"
                                "\n");
  }
};

// Even a round without clips leaves the vector check marked as done.
TEST_F(VisualRoundTest, NothingToDoAnswersZero) {
  auto handled = run_visual_round(nullptr, *state_, "", std::nullopt);
  ASSERT_TRUE(handled) << handled.error();
  EXPECT_EQ(*handled, 0u);
  EXPECT_EQ(db::read_setting(db(), kVectorCheckSetting), "1");
}

// The bound of 1 stops the first round after one clip; the second round has no bound and reaches
// the other. A vector of 768 floats at 4 bytes each is 3072 bytes long.
TEST_F(VisualRoundTest, EachClipGetsUnitVectorsAndAPassRecordWithinItsBound) {
  const auto first = clip("a.mp4");
  const auto second = clip("b.mp4");
  auto handled = run_visual_round(nullptr, *state_, "", 1);
  ASSERT_TRUE(handled) << handled.error() << log_text();
  EXPECT_EQ(*handled, 1u);
  EXPECT_GT(
      count(
          "SELECT count(*) FROM embeddings WHERE dim = 768 AND length(vec) = 3072 AND file_id = " +
          std::to_string(first)),
      0);
  EXPECT_EQ(count("SELECT count(*) FROM embeddings WHERE file_id = " + std::to_string(second)), 0);
  // The record's encoded count must match the rows stored for the clip, or later readers of the
  // record would be misled about its vectors.
  EXPECT_EQ(count("SELECT kodlanan_kare FROM gorsel_cozumu WHERE surum = 2 AND file_id = " +
                  std::to_string(first)),
            count("SELECT count(*) FROM embeddings WHERE file_id = " + std::to_string(first)));
  EXPECT_EQ(
      count("SELECT count(*) FROM embeddings WHERE model <> '" + makine::visual_model_id() + "'"),
      0);

  ASSERT_TRUE(run_visual_round(nullptr, *state_, "", std::nullopt));
  EXPECT_GT(count("SELECT count(*) FROM embeddings WHERE file_id = " + std::to_string(second)), 0);
}

// A round in which both clips fail returns an error rather than a count of 0, which would look the
// same as having nothing to do. The number of clips travels in the message.
TEST_F(VisualRoundTest, ARoundWhereEveryClipFailsSaysSoWithItsCount) {
  clip("a.mp4");
  clip("b.mp4");
  engine_refuses();
  auto handled = run_visual_round(nullptr, *state_, "", std::nullopt);
  ASSERT_FALSE(handled);
  EXPECT_EQ(handled.error(),
            error_key_message("error.backend.visual_no_vectors", {{"count", "2"}}));
  EXPECT_NE(log_text().find("Görüntü çözümlemesi hiç vektör üretemedi."), std::string::npos);
}

// Whole-round counterpart of FramesGone: the frames vanish during encoding, the round gathers new
// ones for the same clip, and the clip is handled once with no failure against it.
TEST_F(VisualRoundTest, FramesTakenAwayWhileEncodedAreGatheredAgainAndTheClipIsNotFailed) {
  const auto id = clip("a.mp4");
  // The sheet pass left model frames the round takes as they are listed.
  const fs::path frames = ocr::clip_frame_paths(root() / "atlas", root() / "a.mp4").model_folder;
  fs::create_directories(frames);
  for (const char* name : {"00-0000000500.jpg", "01-0000001500.jpg", "02-0000002500.jpg"})
    corvak::testing::write_file(frames / name, "kare");
  // Three seconds scanned and none left unscanned make this a complete dense scan, so the listed
  // frames can be used as they are.
  corvak::testing::write_file(
      frames / "kapsam.json",
      R"({"istenen":3,"yazilan":3,"benzer":0,"hatali":0,"surum":2,"taranan":3,"taranamayan":0})");
  corvak::testing::write_file(makine::visual_model_dir() / "davranis",
                              R"({"take_frames_away": true})"
                              "\n");
  auto handled = run_visual_round(nullptr, *state_, "", std::nullopt);
  ASSERT_TRUE(handled) << handled.error() << log_text();
  EXPECT_EQ(*handled, 1u);
  EXPECT_EQ(count("SELECT count(*) FROM gorsel_cozumu WHERE file_id = " + std::to_string(id)), 1)
      << log_text();
  EXPECT_GT(count("SELECT count(*) FROM embeddings WHERE file_id = " + std::to_string(id)), 0);
  EXPECT_EQ(count("SELECT count(*) FROM cozum_hatasi"), 0);
  // Exactly one renewal is logged, so the clip was not gathered over and over.
  EXPECT_EQ(count_of(log_text(),
                     "görüntü: klip " + std::to_string(id) + " kareleri kodlanırken yenilendi"),
            1u)
      << log_text();
  EXPECT_EQ(log_text().find("kare kodlandı"), std::string::npos) << log_text();
}

// A share that stopped answering after the round's list was made: its clip
// is set aside without a failure and without the round waiting on it, and
// the clip elsewhere gets its vectors.
TEST_F(VisualRoundTest, AClipOnAShareThatStoppedAnsweringIsSetAsideAndTheRoundGoesOn) {
  const fs::path backing = root() / "share";
  fs::create_directories(backing);
  // The video is made in the backing folder and entered under the mounted path. The round
  // therefore reaches it through the share, while the test can read its size without it.
  ASSERT_TRUE(corvak::testing::make_lavfi_clip(backing / "uzak.mp4", "testsrc2", 3));
  corvak::testing::FuseView share(backing, root() / "NAS");
  // Where the view cannot be mounted the test is skipped, not failed.
  if (!share.mounted()) GTEST_SKIP() << share.why_not();
  // With a stall limit of 1 s, the 30 s wait below leaves ample room for a round that gives up on
  // the share.
  const corvak::testing::ShortStallLimit stall(std::chrono::seconds(1));
  const auto remote = add_file((share / "uzak.mp4").string(),
                               static_cast<std::int64_t>(fs::file_size(backing / "uzak.mp4")));
  must(db().execute("UPDATE files SET duration_ms = 3000 WHERE id = ?1", remote));
  const auto local = clip("a.mp4");
  // Stopped after both clips are in the catalogue, so the remote one is still listed as work.
  ASSERT_TRUE(share.stop());
  // Run on its own thread so that the test can stop waiting if the round hangs.
  auto round = std::async(std::launch::async,
                          [&] { return run_visual_round(nullptr, *state_, "", std::nullopt); });
  // Kept in a variable and checked after resume(). An ASSERT here would leave the test with the
  // share stopped, and the future from std::async waits in its destructor for the round to end.
  const bool ended = round.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  share.resume();  // whatever the round did, it can end now
  ASSERT_TRUE(ended) << "the round waited on the share";
  const auto handled = round.get();
  ASSERT_TRUE(handled) << handled.error() << log_text();
  EXPECT_GT(count("SELECT count(*) FROM embeddings WHERE file_id = " + std::to_string(local)), 0);
  EXPECT_EQ(count("SELECT count(*) FROM embeddings WHERE file_id = " + std::to_string(remote)), 0);
  EXPECT_EQ(count("SELECT count(*) FROM cozum_hatasi"), 0) << log_text();
  // The clip is noted as unreachable for this channel instead of being counted as failed.
  EXPECT_TRUE(makine::is_unreachable_noted("gorsel", remote));
}

TEST_F(VisualRoundTest, APausedChannelStopsQuietly) {
  clip("a.mp4");
  // Shows that there is work waiting, so the 0 below comes from the pause and not from an empty
  // list.
  ASSERT_EQ(makine::visual_candidate_sql(db(), makine::visual_model_id())->size(), 1u);
  makine::set_pause_bits(makine::kPauseGorsel);
  auto handled = run_visual_round(nullptr, *state_, "", std::nullopt);
  // Lifted before the assertions, so a failed one does not leave the channel paused.
  makine::reset_pause_bits();
  ASSERT_TRUE(handled) << handled.error();
  EXPECT_EQ(*handled, 0u);
  EXPECT_EQ(count_of(log_text(), "görüntü işi kullanıcı isteğiyle duraklatıldı"), 1u) << log_text();
}

// 999 is no clip in this catalogue, so c is the last entry of the list that can be worked on. It
// is taken first, and the others follow in the order they were added: c, a, b.
TEST_F(VisualRoundTest, ThePriorityListsLastCandidateIsHandledFirst) {
  const auto a = clip("a.mp4");
  const auto b = clip("b.mp4");
  const auto c = clip("c.mp4");
  **sense::front_of_queue().lock() = {c, 999};
  auto handled = run_visual_round(nullptr, *state_, "", std::nullopt);
  ASSERT_TRUE(handled) << handled.error() << log_text();
  EXPECT_EQ(*handled, 3u);
  std::vector<std::int64_t> order;
  // Rows get rising ids as they are stored, so a clip's smallest id shows when its turn came.
  auto stmt = db().prepare("SELECT file_id FROM embeddings GROUP BY file_id ORDER BY MIN(id)");
  while (stmt && *stmt->step()) order.push_back(stmt->column_int64(0));
  EXPECT_EQ(order, (std::vector<std::int64_t>{c, a, b}));
}

// In these totals a is the number of runs, b their summed time and c the round's wall time.
// Encoding happens inside a clip's run, and the clips inside the round, so the times must nest:
// kodla.b <= visual.b <= visual.c <= spent.
TEST_F(VisualRoundTest, ClipsFramesAndTheRoundAreTimedIntoTheirStages) {
  // The counters add up across rounds, so runs from earlier tests would spoil the exact counts
  // below.
  makine::reset_perf_counters();
  clip("a.mp4");
  clip("b.mp4");
  const auto started = std::chrono::steady_clock::now();
  auto handled = run_visual_round(nullptr, *state_, "", std::nullopt);
  // Read straight after the call, from outside the round, which makes it an upper limit for the
  // wall time the round records.
  const auto spent =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now() - started)
                                     .count());
  ASSERT_TRUE(handled) << handled.error() << log_text();
  const auto visual = makine::performance_ledger_totals("visual");
  const auto kodla = makine::performance_ledger_totals("visual_kodla");
  EXPECT_EQ(visual.a, 2u) << "one run per clip, none for the round";
  EXPECT_EQ(kodla.a, static_cast<std::uint64_t>(count("SELECT count(*) FROM embeddings")))
      << "one run per frame encoded";
  EXPECT_LE(kodla.b, visual.b);
  // The round's wall time covers its clips and no more than the call.
  EXPECT_GE(visual.c, visual.b);
  EXPECT_LE(visual.c, spent);
  makine::reset_perf_counters();
}

}  // namespace
}  // namespace corvak::visual
