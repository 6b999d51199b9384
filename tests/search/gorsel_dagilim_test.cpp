// The visual score report: the cliff walk over sorted scores, and
// `search_scores` over frame vectors written as catalogue rows with a fake
// image engine answering the query vector (only the first axis is 1, so a
// frame's score is its own first value).
#include "search/gorsel_dagilim.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/lib_test_support.h"
#include "makine/candidates.h"
#include "makine/engines.h"
#include "makine/image_engine.h"
#include "makine/models.h"
#include "metin_vektor.h"
#include "runtime/error_text.h"
#include "support/catalogue_state.h"
#include "support/test_paths.h"
#include "visual.h"

namespace corvak::search {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using lib::testing::call_command;

// Ids count from 1, because the size is read before the row goes in. The scores stay in the order
// given, so a caller has to write them from high to low, as the walk expects.
std::vector<makine::ScoreRow> scored(std::initializer_list<float> scores) {
  std::vector<makine::ScoreRow> rows;
  for (const float s : scores) rows.push_back({static_cast<std::int64_t>(rows.size() + 1), s, 0});
  return rows;
}

TEST(ScoreCliff, LargestDropWhileBothNeighboursStayAboveTheFloor) {
  struct Case {
    std::vector<makine::ScoreRow> sorted;
    float floor;
    std::optional<ScoreCliff> expected;
  };
  // The steps of 0.40, 0.38, 0.20, 0.19 lose 0.05, about 0.474 and 0.05 of the higher score. The
  // second is the largest, and `at` is 2, the number of scores above the drop. A NAN floor gives
  // the same cliff as a floor of 0.1 here.
  const std::vector<Case> cases = {
      {scored({}), 0.065f, std::nullopt},
      {scored({0.5f}), 0.065f, std::nullopt},      // the walk needs two scores
      {scored({0.5f, 0.1f}), 0.2f, std::nullopt},  // 0.1 is not above the floor
      {scored({0.40f, 0.38f, 0.20f, 0.19f}), 0.1f, ScoreCliff{2, (0.38f - 0.20f) / 0.38f}},
      {scored({0.40f, 0.38f, 0.20f, 0.19f}), NAN, ScoreCliff{2, (0.38f - 0.20f) / 0.38f}},
      {scored({0.5f, 0.25f, 0.125f}), -1.0f,
       ScoreCliff{1, 0.5f}},                         // a later equal drop does not replace
      {scored({0.3f, -0.2f}), -1.0f, std::nullopt},  // the floor is taken as 0
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto got = find_score_cliff(cases[i].sorted, cases[i].floor);
    ASSERT_EQ(got.has_value(), cases[i].expected.has_value()) << i;
    // Past the assertion both sides agree, so an empty result here is an expected one and there is
    // nothing to dereference.
    if (!got) continue;
    EXPECT_EQ(got->at, cases[i].expected->at) << i;
    EXPECT_FLOAT_EQ(got->drop, cases[i].expected->drop) << i;
  }
}

class SearchScoresTest : public testing::CatalogueStateTest {
 protected:
  // The engine and the frame vector cache outlive a single test, so both are cleared here and
  // again in TearDown. The four model files hold only the word "model", as the fake engine does
  // the answering, but they have to exist: without vision.onnx the command reports visual search
  // as unavailable.
  void SetUp() override {
    CatalogueStateTest::SetUp();
    makine::reset_image_engine_for_tests();
    visual::drop_frame_vector_cache();
    fs::create_directories(makine::visual_model_dir());
    for (const char* name : {"vision.onnx", "text.onnx", "tokenizer.json", "manifest.json"})
      testing::write_file(makine::visual_model_dir() / name, "model");
    use_fake_engine();
  }
  // A fresh fake engine answering the first axis as the query vector.
  static void use_fake_engine() {
    // The reset comes before the environment is set, because a reset also brings back the default
    // program lookup.
    makine::reset_image_engine_for_tests();
    std::vector<float> axis(768, 0.0f);
    // The query vector has length 1 along the first axis, so its product with a frame vector is
    // that frame's first value.
    axis[0] = 1.0f;
    engine_answers(json{{"ok", true}, {"dim", 768}, {"vec", axis}});
    makine::set_image_engine_environment({[] {
                                            return std::optional<std::string>(
                                                CORVAK_SOURCE_DIR +
                                                "/tests/fixtures/makine/fake_image_engine.py");
                                          },
                                          [] { return false; }});
  }
  void TearDown() override {
    makine::reset_image_engine_for_tests();
    visual::drop_frame_vector_cache();
  }
  // The reply is a single JSON line in the model folder, and it has to be there before the query
  // that should receive it.
  static void engine_answers(const json& reply) {
    testing::write_file(makine::visual_model_dir() / "davranis",
                        json{{"reply", reply}}.dump() + "\n");
  }
  // A clip whose one frame scores `score` against the query.
  std::int64_t clip_scoring(const std::string& name, float score, std::size_t dim = 768) {
    const std::int64_t id = add_file("/klipler/" + name, 1000);
    std::vector<float> vec(dim, 0.0f);
    vec[0] = score;
    // The second value brings the vector to unit length: a score of 0.5 gets about 0.866. The
    // score must lie between -1 and 1, or the root is not a number, and `dim` must be at least 2.
    vec[1] = std::sqrt(1 - score * score);
    auto insert = db().prepare(
        "INSERT INTO embeddings (file_id, start_ms, model, dim, vec) VALUES (?1, 0, ?2, ?3, ?4)");
    EXPECT_TRUE(insert);
    // The blob has a bind call of its own, so this one fills parameters 1 to 3 and the next fills
    // ?4.
    EXPECT_TRUE(insert->bind_all(id, makine::visual_model_id(), static_cast<std::int64_t>(dim)));
    EXPECT_TRUE(insert->bind_blob(4, metin_vektor::vector_to_blob(vec)));
    EXPECT_TRUE(insert->run());
    return id;
  }
  json scores() {
    // Clips are inserted straight into the table, so vectors kept from an earlier call in the same
    // test could hide the new rows.
    visual::drop_frame_vector_cache();
    auto answer = call_command(app_, "search_scores", {{"query", "deniz"}});
    EXPECT_TRUE(answer) << answer.error();
    // ASSERT_TRUE cannot be used in a function that returns a value, so a failed command is
    // reported above and a null answer goes back.
    return answer ? json::parse(answer->dump()) : json();
  }
};

TEST_F(SearchScoresTest, ALibraryWithoutVectorsAndOneScoredClip) {
  // Starting from zero makes any later value proof that this query, and no earlier one, set the
  // time.
  makine::image_engine_handle().last_search_use = 0;
  const json none = scores();
  // The query keeps the engine open as a search would.
  EXPECT_GT(makine::image_engine_handle().last_search_use.load(), 0u);
  EXPECT_EQ(none, json::parse(R"({"query":"deniz","total":0,"floor":0.065,"ratio":0.72,"top":0,
      "cliff_at":null,"cliff_drop":null,"ayrisma":0.065,"passing":0,"rows":[]})"));

  const std::int64_t id = clip_scoring("deniz.mov", 0.5f);
  const json one = scores();
  EXPECT_EQ(one["total"], 1);
  EXPECT_NEAR(one["top"].get<double>(), 0.5, 1e-6);
  // One score has no neighbour to fall to, so the cliff stays null although the clip itself
  // passes.
  EXPECT_TRUE(one["cliff_at"].is_null());
  EXPECT_TRUE(one["cliff_drop"].is_null());
  EXPECT_EQ(one["passing"], 1);
  ASSERT_EQ(one["rows"].size(), 1u);
  EXPECT_EQ(one["rows"][0]["id"], id);
  EXPECT_EQ(one["rows"][0]["name"], "deniz.mov");
  EXPECT_EQ(one["rows"][0]["passes"], true);
}

TEST_F(SearchScoresTest, TheCliffOfFourScoresAndVectorsOfAnotherDimensionIgnored) {
  // The clips go in out of score order, so the expected a, b, c, d can only come from sorting by
  // score.
  clip_scoring("c.mov", 0.20f);
  const std::int64_t top = clip_scoring("a.mov", 0.40f);
  clip_scoring("b.mov", 0.38f);
  clip_scoring("d.mov", 0.19f);
  // If this vector were counted, the total would be 5 and the top score 0.99.
  clip_scoring("eski.mov", 0.99f, 512);  // an older model's dimension
  const json got = scores();
  EXPECT_EQ(got["total"], 4);
  EXPECT_NEAR(got["top"].get<double>(), 0.40, 1e-6);
  EXPECT_EQ(got["cliff_at"], 2);
  EXPECT_NEAR(got["cliff_drop"].get<double>(), 0.4737, 1e-3);
  std::vector<std::string> names;
  std::size_t passes = 0;
  for (const json& row : got["rows"]) {
    names.push_back(row["name"]);
    // The bool adds 1 or 0, so the sum is the number of passing rows.
    passes += row["passes"].get<bool>();
  }
  EXPECT_EQ(names, (std::vector<std::string>{"a.mov", "b.mov", "c.mov", "d.mov"}));
  EXPECT_EQ(got["rows"][0]["id"], top);
  EXPECT_EQ(got["passing"], passes);
  // 0.72 of 0.40 is 0.288, which 0.38 clears and both 0.20 and 0.19 miss.
  EXPECT_EQ(got["passing"], 2) << "0.20 is under 0.72 of the top score";
}

TEST_F(SearchScoresTest, SeventyClipsGiveSixtyRowsWhileTheCountsTakeAll) {
  // The scores run from 0.300 for k0 to 0.369 for k69. Sixty rows from the top end at k10, and k0
  // to k9 appear in the total alone.
  for (int i = 0; i < 70; ++i) clip_scoring("k" + std::to_string(i) + ".mov", 0.30f + 0.001f * i);
  const json got = scores();
  EXPECT_EQ(got["total"], 70);
  ASSERT_EQ(got["rows"].size(), 60u);
  EXPECT_EQ(got["rows"][0]["name"], "k69.mov");
  EXPECT_EQ(got["rows"][59]["name"], "k10.mov");
  std::size_t passes = 0;
  for (const json& row : got["rows"]) passes += row["passes"].get<bool>();
  // The robust floor of a long list keeps only the upper part, all of it in the rows.
  EXPECT_EQ(got["passing"], passes);
  EXPECT_GT(passes, 0u);
  // The ratio alone could not bring this about: 0.72 of 0.369 is about 0.266, which is below the
  // lowest score of all 70 clips.
  EXPECT_LT(passes, 60u);
}

TEST_F(SearchScoresTest, FailuresAreStructuredTexts) {
  clip_scoring("a.mov", 0.4f);
  // The helper `scores` expects success, so this test calls the command directly. Each failure is
  // undone before the next is set up, so that every error has one cause.
  engine_answers(json{{"ok", false}, {"hata", "kodlanamadi"}});
  EXPECT_EQ(call_command(app_, "search_scores", {{"query", "deniz"}}).error(),
            error_key_message("error.backend.query_not_encoded"));

  use_fake_engine();  // the refusing engine is closed: the next one answers
  visual::poison_frame_vector_cache_for_tests(true);
  EXPECT_EQ(call_command(app_, "search_scores", {{"query", "deniz"}}).error(),
            error_key_message("error.backend.visual_pending"));
  visual::poison_frame_vector_cache_for_tests(false);

  // Taking away one of the four model files is enough to make the visual model count as absent.
  fs::remove(makine::visual_model_dir() / "vision.onnx");
  EXPECT_EQ(call_command(app_, "search_scores", {{"query", "deniz"}}).error(),
            error_key_message("error.backend.visual_unavailable"));
}

}  // namespace
}  // namespace corvak::search
