/*
 * Drives the cover rule check and the start-up cover pass against a temporary catalogue, with
 * ffmpeg replaced by a scripted handler. Each test stores clip rows, lets the handler decide how
 * dark or sharp a picture looks, runs the check, and compares the stored row with an exact text. A
 * row is due while kapak_kurali is NULL or 0; a 1 takes it out of the work. The tests on stopping
 * and on overlapping checks change shared state from inside the handler, so the change is sure to
 * fall in the middle of a check.
 */
#include "onbellek/cover_rule.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "derived_media_key/derived_media_key.h"
#include "support/catalogue_state.h"
#include "support/fake_ffmpeg.h"

namespace corvak::onbellek {
namespace {

namespace fs = std::filesystem;
using testing::arg_after;
using testing::FakeFfmpeg;
using testing::FfmpegArgs;

TEST(CellTimes, PiecesAreTrimmedAndWhatIsNoNumberIsSkipped) {
  // Bad entries cost only themselves: "0, 500,x,1000" still gives three times, and " -5 ,7" shows
  // that spaces on both sides go while the minus sign stays.
  const std::vector<std::pair<std::string, std::vector<std::int64_t>>> cases = {
      {"0, 500,x,1000", {0, 500, 1000}}, {"", {}}, {"x,y", {}}, {" -5 ,7", {-5, 7}}, {"12", {12}}};
  for (const auto& [text, times] : cases) EXPECT_EQ(parse_cell_times(text), times) << text;
}

class CoverRule : public testing::CatalogueStateTest {
 protected:
  // A catalogued clip with a dark cover; `rule` is its kapak_kurali.
  std::int64_t clip(const std::string& name, std::optional<int> rule) {
    const fs::path path = root() / name;
    fs::create_directories(state_->thumbs_dir);
    testing::write_file(path, "video");
    const auto id = add_file(path.string(), 5);
    // The clip length of 10000 and the old cover time of 1000 are what the expected rows build on:
    // a replaced cover moves to 5000, a kept one stays at 1000.
    must(db().execute(
        "UPDATE files SET duration_ms = 10000, thumb_path = ?2, thumb_ms = 1000, kapak_kurali = ?3 "
        "WHERE id = ?1",
        id, (root() / (name + ".jpg")).string(), rule));
    return id;
  }
  std::string row(std::int64_t id) {
    // In SQL, joining text with NULL gives NULL, so the nullable columns become '-' first.
    // thumb_path is left bare: a row without a cover makes the whole text NULL and comes back as
    // "?", as does a failed query.
    auto text = db().query_optional_text(
        "SELECT thumb_path || '|' || COALESCE(thumb_ms, '-') || '|' || COALESCE(kapak_kurali, '-') "
        "|| '|' || COALESCE(dhash, '-') || '|' || COALESCE(sharpness, '-') FROM files WHERE id = "
        "?1",
        id);
    return text && *text ? **text : "?";
  }
  // Dark covers; every sample of a clip at its middle is sharp.
  static std::expected<RunOutput, RunFailure> scene(const FfmpegArgs& a) {
    // The input path picks the answer. For weak.mp4 the old cover weak.mp4.jpg reads as flat grey
    // 5, the clip itself yields a striped candidate, and other inputs, such as a freshly written
    // candidate, read as striped.
    const std::string input = arg_after(a, "-i");
    if (input.ends_with(".mp4.jpg"))
      return RunOutput{testing::grey_read_answer(testing::uniform_gray(5)), "", true};
    if (input.ends_with(".mp4")) return testing::wrote_candidate(a, testing::striped_gray());
    return RunOutput{testing::grey_read_answer(testing::striped_gray()), "", true};
  }
  static CoverCheckOptions maintenance() { return {CoverCheckVariant::Maintenance, {}}; }
  static CoverCheckOptions startup() { return {CoverCheckVariant::StartUp, {}}; }
  static StartupCoverPassOptions sleeping(PassSleep sleep) {
    StartupCoverPassOptions options;
    options.sleep = std::move(sleep);
    return options;
  }
};

TEST_F(CoverRule, DueCoversAreReplacedOrConfirmedAndRuleOneIsNotRead) {
  const auto done = clip("done.mp4", 1);
  const auto weak = clip("weak.mp4", std::nullopt);
  const auto older = clip("older.mp4", 0);
  FakeFfmpeg ffmpeg(scene);
  auto changed = check_cover_rule(*state_, maintenance());
  ASSERT_TRUE(changed) << changed.error();
  // NULL and 0 both count as due, so two of the three clips change.
  EXPECT_EQ(*changed, 2u);
  const auto new_cover = [&](const std::string& name) {
    return (state_->thumbs_dir / (derived_media_key::derived_media_key(root() / name) + "-k1.jpg"))
        .string();
  };
  // The time is the middle of the clip, 10000 / 2 = 5000. The -k1 name keeps the new cover apart
  // from the file the row pointed to before.
  EXPECT_EQ(row(weak), new_cover("weak.mp4") + "|5000|1|0|160000.0");
  EXPECT_EQ(row(older), new_cover("older.mp4") + "|5000|1|0|160000.0");
  EXPECT_EQ(row(done), (root() / "done.mp4.jpg").string() + "|1000|1|-|-");
  // An unchanged row alone would not show that the old cover was left unread, so the recorded
  // ffmpeg inputs are searched too.
  for (const auto& call : ffmpeg.calls())
    EXPECT_NE(arg_after(call, "-i"), (root() / "done.mp4.jpg").string());
  EXPECT_NE(log_text().find("kapak kuralı: 2 klibin kapağı yeniden seçildi"), std::string::npos);
  EXPECT_EQ(state_->catalogue_passes_running.load(), 0u);
}

TEST_F(CoverRule, AGoodCoverIsKeptAndOnlyMarked) {
  const auto id = clip("good.mp4", std::nullopt);
  FakeFfmpeg ffmpeg([](const FfmpegArgs&) {
    return RunOutput{testing::grey_read_answer(testing::striped_gray()), "", true};
  });
  // Comparing the result with a number also fails when it holds an error, so no separate check is
  // needed.
  EXPECT_EQ(check_cover_rule(*state_, startup()), 0u);
  // Only the mark moves, from NULL to 1. The path and the time stay, and dhash and sharpness are
  // not filled in for a kept cover.
  EXPECT_EQ(row(id), (root() / "good.mp4.jpg").string() + "|1000|1|-|-");
}

TEST_F(CoverRule, ResultsAreDroppedWhileAStopIsRequested) {
  const auto id = clip("weak.mp4", std::nullopt);
  FakeFfmpeg ffmpeg(scene);
  std::atomic<bool> stopping{false};
  ffmpeg.respond([&](const FfmpegArgs& a) {
    stopping = true;  // the stop comes while the clip is being measured
    return scene(a);
  });
  EXPECT_EQ(
      check_cover_rule(*state_, {CoverCheckVariant::Maintenance, [&] { return stopping.load(); }}),
      0u);
  // The mark must stay NULL as well; a 1 here would keep a later check from taking the clip again.
  EXPECT_EQ(row(id), (root() / "weak.mp4.jpg").string() + "|1000|-|-|-");
}

TEST_F(CoverRule, TheStartUpCheckDoesNotWaitForARunningCheckAndTheDarknessPassStillRuns) {
  clip("weak.mp4", std::nullopt);
  const auto dark = add_file("/clips/sheet.mp4", 5);
  // This row is for the darkness pass alone. With a cell width of 0 the pass stores -1, which is
  // enough to tell that it reached the row.
  must(db().execute(
      "UPDATE files SET atlas_path = '/sheets/s.jpg', atlas_hucre_w = 0, atlas_hucre_h = 2, "
      "atlas_sutun = 1, atlas_hucre_sayisi = 1 WHERE id = ?1",
      dark));
  std::mutex m;
  std::condition_variable cv;
  bool entered = false, release = false;
  FakeFfmpeg ffmpeg([&](const FfmpegArgs& a) {
    std::unique_lock l(m);
    entered = true;
    cv.notify_all();
    // Every ffmpeg call waits here until release is set, which happens only after the start-up
    // pass has returned. A start-up pass that called ffmpeg or waited for the running check would
    // therefore hang the test.
    cv.wait(l, [&] { return release; });
    return scene(a);
  });
  // Declared after the mutex, the condition variable and the fake, so it is joined before they are
  // destroyed.
  std::jthread maintenance_check([&] { (void)check_cover_rule(*state_, maintenance()); });
  {
    std::unique_lock l(m);
    // Once entered is set, the maintenance check is known to be in the middle of its work, so the
    // two really overlap.
    cv.wait(l, [&] { return entered; });
  }
  startup_cover_pass(app_, sleeping([](std::chrono::milliseconds) {}));
  EXPECT_EQ(count("SELECT karanlik_oran FROM files WHERE id = " + std::to_string(dark)), -1);
  {
    std::lock_guard l(m);
    release = true;
  }
  cv.notify_all();
}

TEST_F(CoverRule, TheStartUpPassWaitsItsDelayAndDoesNothingWhileFilesAreBeingMoved) {
  const auto id = clip("weak.mp4", std::nullopt);
  FakeFfmpeg ffmpeg(scene);
  std::vector<std::chrono::milliseconds> slept;
  state_->mutation_running = true;
  // The replaced sleep only records the delay, so the test sees the 20 seconds without spending
  // them.
  startup_cover_pass(app_, sleeping([&](std::chrono::milliseconds d) { slept.push_back(d); }));
  EXPECT_EQ(slept, (std::vector<std::chrono::milliseconds>{std::chrono::seconds(20)}));
  EXPECT_TRUE(ffmpeg.calls().empty());
  EXPECT_EQ(row(id), (root() / "weak.mp4.jpg").string() + "|1000|-|-|-");

  state_->mutation_running = false;
  // The same row is taken once the flag is down, so the skipped pass has lost nothing.
  startup_cover_pass(app_, sleeping([](std::chrono::milliseconds) {}));
  EXPECT_EQ(count("SELECT kapak_kurali FROM files WHERE id = " + std::to_string(id)), 1);
  EXPECT_FALSE(state_->mutation_running.load()) << "the pass does not keep the flag";
}

TEST_F(CoverRule, ABrokenLockIsTheCheckError) {
  poison_catalogue_lock();
  EXPECT_EQ(check_cover_rule(*state_, maintenance()).error(),
            "poisoned lock: another task failed inside");
}

}  // namespace
}  // namespace corvak::onbellek
