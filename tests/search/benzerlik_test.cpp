// The similar-clips lookup over a real catalogue: hash neighbourhoods, byte
// copies and removed clips, and the similar scenes of the visual model with
// its retakes by mean vector, its neighbours, errors and usage counts.
#include "search/benzerlik.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "makine/candidates.h"
#include "makine/machine_clock.h"
#include "makine/models.h"
#include "metin_vektor.h"
#include "runtime/error_text.h"
#include "runtime/usage_counts.h"
#include "search/clip_catalogue.h"
#include "search/search_measurement.h"
#include "surec/helper_folder.h"
#include "tekrar/repeats.h"
#include "visual.h"

namespace corvak::search {
namespace {

using Ids = std::vector<std::int64_t>;
// Base pattern for the hash tests. XOR with a mask flips exactly the mask's set bits, so the
// number of those bits is the distance between the two hashes.
constexpr std::int64_t kHash = 0x5a5a'1234'0f0f'ff00;

// The frame cache, clock, helper folder and mean-vector source are set through free functions and
// outlive a single test. TearDown therefore puts all four back, or one test's state would reach
// the next.
class SimilarClipsTest : public testing::ClipCatalogueTest {
 protected:
  void SetUp() override {
    ClipCatalogueTest::SetUp();
    // Dropped before as well as after, so frames cached from another catalogue cannot answer for
    // this one.
    visual::drop_frame_vector_cache();
    makine::set_mono_clock(clock_);
  }
  void TearDown() override {
    visual::drop_frame_vector_cache();
    tekrar::set_clip_mean_vectors(nullptr);
    set_test_helper_folder({});
    makine::reset_clocks();
  }

  // `more` is a piece of SQL with further column assignments, joined by a comma. The hash is
  // written as a signed number, so patterns with the top bit set become negative.
  std::int64_t hashed(const std::string& path, std::int64_t hash, const std::string& more = "") {
    return add(path, "dhash = " + std::to_string(hash) + (more.empty() ? "" : ", " + more));
  }

  // corvak-embedder beside the test and the visual model's files in place;
  // `complete` false leaves the manifest out.
  void install_visual_model(bool complete = true) {
    write_file("helpers/corvak-embedder", "", true);
    set_test_helper_folder(root() / "helpers");
    const auto dir = makine::visual_model_dir();
    std::filesystem::create_directories(dir);
    for (const char* name : {"vision.onnx", "text.onnx", "tokenizer.json", "manifest.json"}) {
      if (!complete && std::string(name) == "manifest.json") continue;
      // One byte per file is enough, since the tests insert their vectors directly and only need
      // the files to be present.
      testing::write_file(dir / name, "x");
    }
  }

  void frame(std::int64_t file, std::int64_t start_ms, std::vector<float> v) {
    auto insert = db().prepare(
        "INSERT INTO embeddings (file_id, start_ms, model, dim, vec) VALUES (?1, ?2, ?3, ?4, ?5)");
    // An ASSERT here leaves only this helper; the test body goes on, already marked as failed.
    ASSERT_TRUE(insert);
    ASSERT_TRUE(insert->bind_all(file, start_ms, makine::visual_model_id(),
                                 static_cast<std::int64_t>(v.size())));
    // bind_all fills parameters 1 to 4; the vector follows separately as a blob in the fifth, and
    // `dim` must match its length.
    ASSERT_TRUE(insert->bind_blob(5, metin_vektor::vector_to_blob(v)));
    ASSERT_TRUE(insert->run());
  }

  void means(tekrar::MeanVectorTable table) {
    auto shared = std::make_shared<const tekrar::MeanVectorTable>(std::move(table));
    // The lambda owns a share of the table, so the vectors live until TearDown replaces the
    // source, and every call gets the same table whatever the connection.
    tekrar::set_clip_mean_vectors([shared](db::Connection&) { return shared; });
  }

  Ids ids(std::string_view mode, std::int64_t anchor) {
    auto answer = similar_clips(db(), mode, anchor);
    // The answer has two layers: the outer one fails with an error, the inner one is empty when
    // the mode gives no similar listing. Both differ from a list with no clips in it.
    EXPECT_TRUE(answer) << answer.error();
    EXPECT_TRUE(answer && *answer) << "no list for " << mode;
    return answer && *answer ? **answer : Ids{};
  }

  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
};

// A unit vector at the angle whose cosine against (1, 0) is c.
std::vector<float> at_cosine(float c) { return {c, std::sqrt(1.0f - c * c)}; }

TEST_F(SimilarClipsTest, ModesAreExactWordsAndNeedAnAnchor) {
  const std::int64_t a = hashed("/a.mov", kHash);
  for (const char* mode : {"Retake", " retake", "retake ", "", "all", "SEMANTIC"}) {
    auto answer = similar_clips(db(), mode, a);
    ASSERT_TRUE(answer) << mode;
    EXPECT_FALSE(*answer) << "'" << mode << "' is not a similar listing";
  }
  // Anchor 0 means that none was given and yields no listing. An unknown id such as 9999 yields an
  // empty list instead, as the next test shows.
  for (const char* mode : {"retake", "similar", "semantic"}) {
    auto answer = similar_clips(db(), mode, 0);
    ASSERT_TRUE(answer) << mode;
    EXPECT_FALSE(*answer) << mode << " without an anchor";
  }
}

TEST_F(SimilarClipsTest, HashNeighbourhoodsKeepCopiesAndRemovedClipsOut) {
  const std::int64_t anchor = hashed("/a.mov", kHash, "content_id = 'c1'");
  const std::int64_t six = hashed("/six.mov", kHash ^ 0b111111);
  const std::int64_t seven = hashed("/seven.mov", kHash ^ 0b1111111);
  // Flips the top twelve bits, the sign bit among them, so the stored number is negative; the
  // distance must count bits, not compare values.
  const std::int64_t twelve = hashed("/twelve.mov", kHash ^ 0xfff0'0000'0000'0000);
  hashed("/thirteen.mov", kHash ^ 0x1fff);
  const std::int64_t copy = hashed("/copy.mov", kHash, "content_id = 'c1'");
  hashed("/gone.mov", kHash, "deleted_at = 5");
  add("/unhashed.mov");

  // Six differing bits are still a retake, seven are not. The copy has distance 0 but shares
  // `content_id` with the anchor, so it is left out here.
  EXPECT_EQ(ids("retake", anchor), (Ids{anchor, six}));
  // The wider limit takes twelve bits and refuses thirteen. Byte copies are allowed in this mode,
  // and the order is not by distance, as the identical copy comes last.
  EXPECT_EQ(ids("similar", anchor), (Ids{anchor, six, seven, twelve, copy}));
  // The copy's own retakes leave out the clip it copies, whatever the hash.
  EXPECT_EQ(ids("retake", copy), (Ids{six, copy}));

  const std::int64_t unhashed = add("/plain.mov");
  EXPECT_EQ(ids("similar", unhashed), Ids{});
  EXPECT_EQ(ids("similar", 9999), Ids{});
  EXPECT_EQ(ids("retake", 9999), Ids{});

  // A removed anchor is no longer its own retake.
  sql("UPDATE files SET deleted_at = 9 WHERE id = " + std::to_string(anchor));
  // The removed clip's hash still serves as the point of comparison, so `six` is found.
  EXPECT_EQ(ids("retake", anchor), (Ids{six}));
}

TEST_F(SimilarClipsTest, ScenesWithoutTheVisualModelOrFramesFailOnlyWithoutRetakes) {
  const std::int64_t anchor = hashed("/a.mov", kHash);
  // All 64 bits differ from the anchor, so this clip has no retakes and an error of the visual
  // part has nothing to hide behind.
  const std::int64_t lone = hashed("/lone.mov", ~kHash);

  auto unavailable = similar_clips(db(), "semantic", lone);
  ASSERT_FALSE(unavailable);
  EXPECT_EQ(unavailable.error(), error_key_message("error.backend.visual_unavailable"));
  install_visual_model(false);
  EXPECT_EQ(similar_clips(db(), "semantic", lone).error(),
            error_key_message("error.backend.visual_unavailable"))
      << "a model folder without its manifest is not a model";

  install_visual_model();
  // The model is complete now but the clip has no frame vectors, which is reported as pending
  // rather than unavailable.
  auto pending = similar_clips(db(), "semantic", lone);
  ASSERT_FALSE(pending);
  EXPECT_EQ(pending.error(), error_key_message("error.backend.visual_pending"));

  const std::int64_t retake = hashed("/b.mov", kHash ^ 1);
  EXPECT_EQ(ids("semantic", anchor), (Ids{anchor, retake}));
  // A failing frame cache must not cost the anchor the retakes found by hash, and must not change
  // the pending message of a clip without frames.
  visual::poison_frame_vector_cache_for_tests(true);
  EXPECT_EQ(ids("semantic", anchor), (Ids{anchor, retake}));
  EXPECT_EQ(similar_clips(db(), "semantic", lone).error(),
            error_key_message("error.backend.visual_pending"));
  // Undone here, as TearDown makes no such call.
  visual::poison_frame_vector_cache_for_tests(false);
}

TEST_F(SimilarClipsTest, MeanVectorRetakesNeedCloseCaptureTimesAndLikeness) {
  install_visual_model();
  const std::int64_t anchor = add("/a.mov", "captured_at = 10000");
  const std::int64_t edge = add("/edge.mov", "captured_at = 10900");
  const std::int64_t late = add("/late.mov", "captured_at = 10901");
  // Exactly 900 before the anchor, so its time is accepted, and only the cosine just below 0.95
  // keeps it out. `late` is the reverse: the same vector, but 901 after.
  const std::int64_t unlike = add("/unlike.mov", "captured_at = 9100");
  const std::int64_t close = add("/close.mov", "captured_at = 10010");
  const std::int64_t undated = add("/undated.mov");
  // `undated` matches perfectly but has no capture time to compare. Entry 777 has three dimensions
  // instead of two and must be passed over without spoiling the rest.
  means({{anchor, {1.0f, 0.0f}},
         {edge, at_cosine(0.95f)},
         {late, {1.0f, 0.0f}},
         {unlike, at_cosine(0.9499f)},
         {close, at_cosine(0.99f)},
         {undated, {1.0f, 0.0f}},
         {777, {1.0f, 0.0f, 0.0f}}});
  // The anchor has no frames yet: with retakes found, that is no error.
  EXPECT_EQ(ids("semantic", anchor), (Ids{anchor, close, edge}));
}

TEST_F(SimilarClipsTest, VisualNeighboursFollowTheRetakesBestFirstAndOnce) {
  install_visual_model();
  const std::int64_t anchor = hashed("/a.mov", kHash);
  const std::int64_t retake = hashed("/r.mov", kHash ^ 3);
  const std::int64_t near = add("/near.mov");
  const std::int64_t far = add("/far.mov");
  frame(anchor, 0, {1.0f, 0.0f});
  frame(anchor, 500, {0.0f, 1.0f});
  frame(retake, 0, {1.0f, 0.0f});
  frame(near, 0, at_cosine(0.9f));
  // This vector is about (0.2, 0.98), so it scores 0.98 against the anchor's second frame. That
  // beats the 0.9 of `near` and puts `far` ahead of it.
  frame(far, 0, at_cosine(0.2f));
  frame(far, 400, at_cosine(0.5f));  // its best frame against either anchor frame counts
  // The retake also has a frame equal to the anchor's, so both searches find it; it must keep its
  // place among the retakes and appear once.
  EXPECT_EQ(ids("semantic", anchor), (Ids{anchor, retake, far, near}))
      << "far's second frame is 0.87 from the anchor's second frame";
}

TEST_F(SimilarClipsTest, OnlyTheBestTwentyFourNeighboursAreConsidered) {
  install_visual_model();
  const std::int64_t anchor = add("/a.mov");
  frame(anchor, 0, {1.0f, 0.0f});
  Ids by_likeness;
  for (int i = 0; i < 60; ++i) {
    const std::int64_t id = add("/n" + std::to_string(i) + ".mov");
    // Cosines fall from 0.99 to 0.40 in steps of 0.01, so the order of insertion is also the order
    // of likeness.
    frame(id, 0, at_cosine(0.99f - 0.01f * static_cast<float>(i)));
    by_likeness.push_back(id);
  }
  // Plenty of unlike clips keep the frame's own floor low, so all 60 reach
  // the list that is cut to 24; uncut, its floor would let more than 24 through.
  for (int i = 0; i < 100; ++i) frame(add("/u" + std::to_string(i) + ".mov"), 0, at_cosine(-0.9f));
  const Ids answer = ids("semantic", anchor);
  ASSERT_GE(answer.size(), 2u);
  // The anchor and at most 24 neighbours. The exact number stays open, because the likeness floor
  // may cut further.
  ASSERT_LE(answer.size(), 25u);
  EXPECT_EQ(answer.front(), anchor);
  // Whatever the number, the neighbours must be the best ones in order, with no gap. The two size
  // checks above keep both ranges valid.
  EXPECT_EQ(Ids(answer.begin() + 1, answer.end()),
            Ids(by_likeness.begin(), by_likeness.begin() + (answer.size() - 1)));
}

TEST_F(SimilarClipsTest, ScenesCountTheirUseAndStampTheLookup) {
  install_visual_model();
  const std::int64_t anchor = hashed("/a.mov", kHash);
  frame(anchor, 0, {1.0f, 0.0f});
  clear_usage_records();
  (void)take_usage_counts();

  EXPECT_EQ(ids("semantic", anchor), Ids{anchor});
  EXPECT_EQ(usage_count("benzer.kullanim"), 1u);
  // The anchor itself counts as a result, so a lookup that finds nothing else falls into the class
  // below ten.
  EXPECT_EQ(usage_count("benzer.sonuc.lt10"), 1u);
  {
    auto timing = decision_timing().lock();
    ASSERT_TRUE(timing);
    EXPECT_EQ((*timing)->last_similar_lookup, clock_->now());
  }

  // Each hash differs from the anchor in one bit, which makes nine retakes. With the anchor that
  // is ten, the first size outside `lt10`.
  for (int i = 0; i < 9; ++i) hashed("/r" + std::to_string(i) + ".mov", kHash ^ (1 << i));
  EXPECT_EQ(ids("semantic", anchor).size(), 10u);
  EXPECT_EQ(usage_count("benzer.sonuc.lt50"), 1u);
  EXPECT_EQ(usage_count("benzer.kullanim"), 2u);

  // The hash modes leave the counters and the timing alone.
  clear_usage_records();
  (void)ids("retake", anchor);
  (void)ids("similar", anchor);
  // Still the two semantic lookups from above: clear_usage_records() leaves the counts standing
  // but empties the time stamp, so a stamp found below could only come from the hash modes.
  EXPECT_EQ(usage_count("benzer.kullanim"), 2u);
  EXPECT_FALSE((*decision_timing().lock())->last_similar_lookup);
}

}  // namespace
}  // namespace corvak::search
