// The picture field of the in-clip search over a real clip and real ffmpeg
// frame grabs: a stand-in image engine gives the scores the test chooses, and
// one search runs on the real corvak-embedder with the tiny test models.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "klipte_ara/klipte_ara.h"
#include "klipte_ara/registry.h"
#include "makine/image_engine.h"
#include "makine/models.h"
#include "makine/worker_gate.h"
#include "support/catalogue_state.h"
#include "support/fake_ffmpeg.h"
#include "support/lavfi.h"
#include "support/test_paths.h"

namespace corvak::klipte_ara {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using Outcomes = std::vector<std::pair<std::string, FieldMarks>>;

class InClipPictureTest : public testing::CatalogueStateTest {
 protected:
  void SetUp() override {
    CatalogueStateTest::SetUp();
    makine::reset_image_engine_for_tests();
    makine::set_catalogue_reset_running(false);
    fs::create_directories(model_folder());
    use_program(CORVAK_SOURCE_DIR + "/tests/fixtures/klipte_ara/score_engine.py");
    const fs::path clip = root() / "lavfi" / "a.mp4";
    fs::create_directories(clip.parent_path());
    ASSERT_TRUE(testing::make_lavfi_clip(clip, "testsrc2", 10));
    clip_ = add_file(clip.string(), 1);
    must(db().execute("UPDATE files SET duration_ms = 10000 WHERE id = ?1", clip_));
    for (const auto& [name, on] : {std::pair{"visual", "1"}, {"text", "1"}, {"speech", "0"}})
      must(db().execute("INSERT OR REPLACE INTO settings (key, value) VALUES (?1, ?2)",
                        std::string("plugin.") + name + ".enabled", on));
  }
  void TearDown() override {
    makine::reset_image_engine_for_tests();
    makine::set_catalogue_reset_running(false);
  }
  static fs::path model_folder() { return makine::visual_model_dir(); }
  void fake_model(const json& scores) {
    for (const char* name : {"vision.onnx", "text.onnx", "tokenizer.json", "manifest.json"})
      testing::write_file(model_folder() / name, "model");
    testing::write_file(model_folder() / "skorlar", scores.dump());
    // The engine reads its scores when it starts.
    makine::reset_image_engine_for_tests();
    use_program(CORVAK_SOURCE_DIR + "/tests/fixtures/klipte_ara/score_engine.py");
  }
  static void use_program(std::string path) {
    makine::set_image_engine_environment(
        {[path] { return std::optional<std::string>(path); }, [] { return false; }});
  }
  std::vector<std::string> grabbed() const {
    std::vector<std::string> out;
    std::istringstream in(testing::read_file(model_folder() / "kareler"));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  std::expected<nlohmann::ordered_json, std::string> search(const InClipArgs& args,
                                                            std::function<void()> before = {}) {
    const FieldRunner runner =
        [before](const std::function<Outcomes()>& work) -> std::expected<Outcomes, std::string> {
      if (before) before();
      return work();
    };
    return klipte_ara(app_.get(), *state_, args, runner);
  }
  std::vector<json> mark_events() {
    std::vector<json> out;
    for (const auto& [name, payload] : events())
      if (name == "klipte-ara-isaret") out.push_back(payload);
    return out;
  }
  static std::vector<std::pair<std::int64_t, bool>> ms_and_closest(
      const nlohmann::ordered_json& answer) {
    std::vector<std::pair<std::int64_t, bool>> out;
    for (const auto& m : answer["isaretler"])
      out.emplace_back(m["ms"].get<std::int64_t>(), m["yaklasik"].get<bool>());
    return out;
  }
  std::int64_t clip_ = 0;
};

// Coarse frames 1.5, 4.5 and 7.5 s all below the match threshold; each has a
// better fine neighbour.
const json kLowScores = {{"1500", 0.01},  {"4500", 0.03}, {"7500", 0.02},
                         {"1200", 0.015}, {"4800", 0.05}, {"7200", 0.06}};

TEST_F(InClipPictureTest, TheBestThreeAreRefinedAndTheCacheSavesEveryGrabNextTime) {
  fake_model(kLowScores);
  // A vector of an earlier model goes before anything is read.
  must(
      db().execute("INSERT INTO moments (file_id, start_ms, kind, vec, source, model) VALUES (?1, "
                   "1500, 'visual', "
                   "zeroblob(3072), 'clip_search', 'eski-model')",
                   clip_));
  auto answer = search({clip_, "goruntu", "deniz", 7});
  ASSERT_TRUE(answer) << answer.error() << log_text();
  // Falling score; all three are closest moments only.
  EXPECT_EQ(ms_and_closest(*answer),
            (std::vector<std::pair<std::int64_t, bool>>{{7200, true}, {4800, true}, {1200, true}}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM moments WHERE model = 'eski-model'"), 0);

  // Three coarse marks while scanning, then each replaced by its neighbour.
  const auto events = mark_events();
  ASSERT_EQ(events.size(), 6u);
  std::vector<std::pair<std::int64_t, json>> sent;
  for (const auto& e : events) sent.emplace_back(e["ms"].get<std::int64_t>(), e["onceki_ms"]);
  EXPECT_EQ(sent, (std::vector<std::pair<std::int64_t, json>>{{4500, nullptr},
                                                              {7500, nullptr},
                                                              {1500, nullptr},
                                                              {4800, 4500},
                                                              {7200, 7500},
                                                              {1200, 1500}}));
  EXPECT_EQ(events[3]["istek"], 7);
  EXPECT_EQ(events[3]["kanit"], nullptr);

  // Every grabbed frame is cached once; a second search grabs nothing.
  const auto first = grabbed();
  EXPECT_EQ(first.front(), "1500");
  EXPECT_EQ(count("SELECT COUNT(*) FROM moments WHERE source = 'clip_search' AND model = "
                  "'siglip2-base-p16-384@s3'"),
            static_cast<std::int64_t>(first.size()));
  auto again = search({clip_, "goruntu", "deniz", 8});
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(ms_and_closest(*again), ms_and_closest(*answer));
  EXPECT_EQ(grabbed(), first);
  // No frame file is left in the work folder.
  for (const auto& entry : fs::recursive_directory_iterator(root() / "work"))
    EXPECT_FALSE(entry.is_regular_file()) << entry.path();
}

TEST_F(InClipPictureTest, MatchesAreSentAtOnceAndATextMatchDropsClosestMoments) {
  fake_model({{"4500", 0.2}, {"4200", 0.3}});
  auto answer = search({clip_, "goruntu", "deniz", 1});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(ms_and_closest(*answer), (std::vector<std::pair<std::int64_t, bool>>{
                                         {4200, false}, {3000, true}, {9000, true}}));

  // Equal scores refine to the later neighbour: 1.5 s to 3.0 s, 7.5 s to 9.0 s.
  // Without a field: the stored text match stays, the closest moments go.
  must(db().execute(
      "INSERT INTO moments (file_id, start_ms, kind, text, source, model) VALUES (?1, 9000, 'ocr', "
      "'Deniz', 'ai', 'vision-tr')",
      clip_));
  auto merged = search({clip_, std::nullopt, "deniz", 2});
  ASSERT_TRUE(merged) << merged.error();
  EXPECT_EQ(ms_and_closest(*merged),
            (std::vector<std::pair<std::int64_t, bool>>{{4200, false}, {9000, false}}));
  // With no match anywhere, the closest moments stay, in time order.
  fake_model(json::object());
  must(db().execute("DELETE FROM moments WHERE source = 'clip_search'"));
  auto none = search({clip_, std::nullopt, "orman", 3});
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(ms_and_closest(*none),
            (std::vector<std::pair<std::int64_t, bool>>{{3000, true}, {6000, true}, {9000, true}}));
}

TEST_F(InClipPictureTest, ANewerSearchOrACancelStopsItBeforeTheNextFrame) {
  fake_model(kLowScores);
  struct Case {
    std::string name;
    std::function<void(std::int64_t)> meanwhile;
    bool cancelled;
  };
  const std::vector<Case> cases = {
      {"a newer search of the clip", [](std::int64_t id) { register_in_clip_search(id, 99); },
       true},
      {"a cancel without istek",
       [](std::int64_t id) { EXPECT_TRUE(cancel_in_clip_search(id, std::nullopt)); }, true},
      {"a cancel of another istek",
       [](std::int64_t id) { EXPECT_FALSE(cancel_in_clip_search(id, 6)); }, false},
  };
  for (const auto& c : cases) {
    const auto before = grabbed().size();
    auto answer = search({clip_, "goruntu", "deniz", 5}, [&] { c.meanwhile(clip_); });
    if (c.cancelled) {
      ASSERT_FALSE(answer) << c.name;
      EXPECT_EQ(answer.error(), "__iptal__") << c.name;
      EXPECT_EQ(grabbed().size(), before) << c.name << ": no frame after the cancel";
    } else {
      EXPECT_TRUE(answer) << c.name;
    }
    cancel_in_clip_search(clip_, std::nullopt);
    must(db().execute("DELETE FROM moments WHERE source = 'clip_search'"));
  }
}

// Frames grabbed side by side: a stand-in ffmpeg that takes longer the
// earlier the frame, so later frames are ready first.
TEST_F(InClipPictureTest, FramesGrabbedSideBySideAreScoredInPassOrder) {
  fake_model(kLowScores);
  must(db().execute("UPDATE files SET duration_ms = 30000 WHERE id = ?1", clip_));
  std::atomic<int> running{0}, most{0};
  testing::FakeFfmpeg ffmpeg([&](const testing::FfmpegArgs& args) {
    const int now = ++running;
    for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
    }
    const double t = std::stod(testing::arg_after(args, "-ss"));
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(60 - 2 * t)));
    testing::touch(args.back());
    --running;
    return std::expected<RunOutput, RunFailure>(RunOutput{"", "", true});
  });
  auto answer = search({clip_, "goruntu", "deniz", 1});
  ASSERT_TRUE(answer) << answer.error();

  // The coarse pass in time order, then the fine pass in time order.
  const std::vector<std::string> coarse = {"1500",  "4500",  "7500",  "10500", "13500",
                                           "16500", "19500", "22500", "25500", "28500"};
  const auto scored = grabbed();
  ASSERT_GT(scored.size(), coarse.size());
  EXPECT_EQ(std::vector<std::string>(scored.begin(), scored.begin() + coarse.size()), coarse);
  std::vector<std::int64_t> fine;
  for (auto it = scored.begin() + coarse.size(); it != scored.end(); ++it)
    fine.push_back(std::stoll(*it));
  EXPECT_TRUE(std::ranges::is_sorted(fine));
  // Each frame is grabbed once, under its own time.
  EXPECT_EQ(ffmpeg.calls().size(), scored.size());
  EXPECT_EQ(ms_and_closest(*answer),
            (std::vector<std::pair<std::int64_t, bool>>{{7200, true}, {4800, true}, {1200, true}}));
  if (std::thread::hardware_concurrency() > 1)
    EXPECT_GT(most.load(), 1) << "the grabs ran one after another";
}

TEST_F(InClipPictureTest, ACancelDuringAPassStartsNoLaterGrabAndLeavesNoFrame) {
  fake_model(kLowScores);
  must(db().execute("UPDATE files SET duration_ms = 240000 WHERE id = ?1", clip_));
  std::atomic<bool> cancelled{false};
  std::atomic<int> after{0};
  // Each grab takes a while, as a real seek does. The grab of 4.5 s cancels
  // once the scoring waits for it, and then holds the scoring long enough for
  // helpers that ignored the cancel to grab much of the rest of the pass.
  testing::FakeFfmpeg ffmpeg([&](const testing::FfmpegArgs& args) {
    if (cancelled) ++after;
    testing::touch(args.back());
    if (testing::arg_after(args, "-ss") == "4.500") {
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
      EXPECT_TRUE(cancel_in_clip_search(clip_, std::nullopt));
      cancelled = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(600));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::expected<RunOutput, RunFailure>(RunOutput{"", "", true});
  });
  auto answer = search({clip_, "goruntu", "deniz", 4});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "__iptal__");
  // At most a grab per helper that was already past its check.
  EXPECT_LE(after.load(), 3) << ffmpeg.calls().size() << " grabs in all";
  // Only frames taken before the check that ended the pass were scored.
  for (const auto& ms : grabbed()) EXPECT_TRUE(ms == "1500" || ms == "4500") << ms;
  // Frames grabbed ahead and never scored are gone.
  for (const auto& entry : fs::recursive_directory_iterator(root() / "work"))
    EXPECT_FALSE(entry.is_regular_file()) << entry.path();
}

TEST_F(InClipPictureTest, WhileACatalogueSwapWaitsNothingIsStoredAndTheStopFlagStays) {
  fake_model(kLowScores);
  state_->stop_passes.store(true);
  makine::set_catalogue_reset_running(true);
  auto answer = search({clip_, "goruntu", "deniz", 1});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->at("isaretler").size(), 3u);
  EXPECT_TRUE(state_->stop_passes.load());
  EXPECT_EQ(count("SELECT COUNT(*) FROM moments WHERE source = 'clip_search'"), 0);
  EXPECT_EQ(state_->user_jobs_running.load(), 0u);
  EXPECT_EQ(state_->foreground_requests.load(), 0u);
  // Afterwards the same search stores its frames and lowers the flag.
  makine::set_catalogue_reset_running(false);
  ASSERT_TRUE(search({clip_, "goruntu", "deniz", 2}));
  EXPECT_FALSE(state_->stop_passes.load());
  EXPECT_GT(count("SELECT COUNT(*) FROM moments WHERE source = 'clip_search'"), 0);
}

TEST_F(InClipPictureTest, MissingEngineOrModelMakesThePictureUnsearchable) {
  // No model files: with the field given the search fails, without it the
  // field is named and the rest still answers.
  auto given = search({clip_, "goruntu", "deniz", 1});
  ASSERT_FALSE(given);
  EXPECT_NE(given.error().find("klipte.needs_visual"), std::string::npos);
  must(
      db().execute("INSERT INTO moments (file_id, start_ms, kind, text, source, model) VALUES (?1, "
                   "0, 'ocr', '', 'ai', "
                   "'vision-tr')",
                   clip_));
  auto open = search({clip_, std::nullopt, "deniz", 2});
  ASSERT_TRUE(open) << open.error();
  EXPECT_EQ(open->at("isaretler").size(), 0u);
  ASSERT_EQ(open->at("aranamayan").size(), 1u);
  EXPECT_EQ(open->at("aranamayan")[0]["kanal"], "goruntu");
}

TEST_F(InClipPictureTest, TheRealEngineScoresAndCachesEveryFrame) {
  const fs::path data = CORVAK_BINARY_DIR + "/tests/embedder-data/visual_model";
  for (const char* name : {"vision.onnx", "text.onnx", "tokenizer.json", "manifest.json"})
    fs::copy_file(data / name, model_folder() / name, fs::copy_options::overwrite_existing);
  use_program(CORVAK_BINARY_DIR + "/bin/corvak-embedder");
  auto answer = search({clip_, "goruntu", "deniz kenarı", 1});
  ASSERT_TRUE(answer) << answer.error() << log_text();
  // At least the best three, each refined within 1.5 s of a coarse frame.
  ASSERT_GE(answer->at("isaretler").size(), 3u);
  for (const auto& m : answer->at("isaretler")) {
    EXPECT_EQ(m["kanal"], "goruntu");
    EXPECT_EQ(m["yaklasik"].get<bool>(), m["skor"].get<double>() < 0.065);
  }
  const auto cached =
      count("SELECT COUNT(*) FROM moments WHERE source = 'clip_search' AND length(vec) = 3072");
  EXPECT_GE(cached, 3 + 11);
  EXPECT_EQ(count("SELECT COUNT(*) FROM moments WHERE source = 'clip_search'"), cached);
}

}  // namespace
}  // namespace corvak::klipte_ara
