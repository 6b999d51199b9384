// One clip's frames through a scripted encoder: how many must succeed, what
// the pass record says, which grabbed files go, and when the round ends.
#include "visual/frame_encoding.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>

#include "makine/machine_clock.h"
#include "makine/pause_bits.h"
#include "platform/manual_clock.h"
#include "support/catalogue_state.h"
#include "support/test_paths.h"

namespace corvak::visual {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One step of the scripted engine: a vector or the reason for none, after
// `takes`; `before` runs first (another pass acting meanwhile).
struct Answer {
  // The defaults describe a frame encoded at once, so a script needs to spell out just what
  // differs: {false} is an immediate refusal, {false, 12s} a slow one.
  bool vector = true;
  std::chrono::seconds takes = 0s;
  std::string reason = "resim okunamadı";
  std::function<void(const fs::path&)> before = nullptr;
};

class FrameEncoding : public testing::CatalogueStateTest {
 protected:
  // The clock and the pause bits are set through free functions and outlive a test, so they are
  // set here and put back in TearDown. With the manual clock a 12 s engine call costs no real
  // time.
  void SetUp() override {
    CatalogueStateTest::SetUp();
    makine::set_mono_clock(clock_);
    makine::reset_pause_bits();
    must(db().execute("INSERT INTO settings (key, value) VALUES ('plugin.visual.enabled', '1')"));
    // A failure counts only for a file that is there.
    clip_.path = (root() / "a.mp4").string();
    corvak::testing::write_file(clip_.path, "video");
    clip_.id = add_file(clip_.path, 10);
  }
  void TearDown() override {
    makine::reset_clocks();
    makine::reset_pause_bits();
  }

  // Writes n real files but takes the expected count separately, so a test can act out a grab that
  // fell short, such as 4 files where 8 were wanted. The files must exist because tests check
  // afterwards that the encoder removed them.
  ClipFrames grabbed(std::size_t n, std::size_t expected) {
    ClipFrames f;
    f.source = FrameSource::Ffmpeg;
    f.expected = expected;
    fs::create_directories(root() / "work");
    for (std::size_t i = 0; i < n; ++i) {
      const fs::path file = root() / "work" / (std::to_string(i) + ".jpg");
      corvak::testing::write_file(file, "x");
      f.frames.push_back({file, static_cast<std::int64_t>(i) * 750});
    }
    return f;
  }
  VisualRound round(std::deque<Answer> script) {
    // The script is held through a shared pointer so that copies of the encode function draw from
    // one queue; a test below wraps such a copy.
    auto answers = std::make_shared<std::deque<Answer>>(std::move(script));
    VisualRound r{*state_, makine::visual_model_id()};
    // The generation is taken when the round is built. A later change to the state's counter
    // therefore makes this round out of date.
    r.generation = state_->catalogue_generation.load();
    r.encode = [answers, clock = clock_](
                   const fs::path& frame) -> std::expected<std::vector<float>, std::string> {
      // Once the script has run out, further frames succeed. round({}) is thus an engine that
      // encodes whatever it is given.
      Answer a = answers->empty() ? Answer{} : answers->front();
      if (!answers->empty()) answers->pop_front();
      // Time moves before the answer is returned, so a caller timing the call on this clock sees
      // it last `takes`.
      clock->advance(a.takes);
      if (a.before) a.before(frame);
      if (!a.vector) return std::unexpected(a.reason);
      std::vector<float> v(768, 0.0f);
      // A length of 2 rather than 1 makes the scaling to unit length visible in what is stored.
      v[0] = 2.0f;
      return v;
    };
    return r;
  }
  // Needs grabbed() to have run first: directory_iterator throws if the work folder does not
  // exist.
  std::size_t files_left() {
    std::size_t n = 0;
    for (auto it = fs::directory_iterator(root() / "work"); it != fs::directory_iterator(); ++it)
      ++n;
    return n;
  }
  // Gives the pass record as "method wanted encoded similar failed", for example "ffmpeg 8 4 0 4".
  // A failed query reads as "none" just as a missing row does, so a test expecting "none" cannot
  // tell the two apart.
  std::string record() {
    auto r = db().query_optional_text(
        "SELECT yontem || ' ' || istenen_kare || ' ' || kodlanan_kare || ' ' || benzer_kare || ' ' "
        "|| hatali_kare "
        "FROM gorsel_cozumu WHERE file_id = ?1",
        clip_.id);
    return r && *r ? **r : "none";
  }
  std::int64_t stored() { return count("SELECT count(*) FROM embeddings"); }
  // Adds up the counts in the rows, not the rows, so a clip failed twice in one row would show as
  // 2. COALESCE turns the NULL that SUM gives on no rows into 0.
  std::int64_t failures() {
    return count("SELECT COALESCE(SUM(sayi), 0) FROM cozum_hatasi WHERE kanal = 'gorsel'");
  }

  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  makine::CandidateRow clip_;
};

// The encoder accepts every frame here; the shortfall comes from the grab. With 8 expected, 4
// vectors are enough and the 4 missing frames are recorded as failed. With 3, nothing is stored
// and one failure is counted. Both end as Judged, which says the clip was decided, not that it
// succeeded.
TEST_F(FrameEncoding, HalfTheExpectedFramesIsEnoughAndLessIsAFailure) {
  const struct {
    std::size_t encoded;
    std::int64_t rows;
    const char* record;
    std::int64_t failures;
  } cases[] = {{4, 4, "ffmpeg 8 4 0 4", 0}, {3, 0, "none", 1}};
  for (const auto& c : cases) {
    // Both cases use the same clip, so the first one's rows would otherwise be counted in the
    // second.
    must(db().execute("DELETE FROM embeddings"));
    must(db().execute("DELETE FROM gorsel_cozumu"));
    must(db().execute("DELETE FROM cozum_hatasi"));
    auto r = round({});
    auto frames = grabbed(c.encoded, 8);
    EXPECT_EQ(encode_clip_frames(r, clip_, frames), ClipEnd::Judged);
    EXPECT_EQ(stored(), c.rows) << c.encoded;
    EXPECT_EQ(record(), c.record) << c.encoded;
    EXPECT_EQ(failures(), c.failures) << c.encoded;
    EXPECT_EQ(files_left(), 0u);
    EXPECT_NE(log_text().find("görüntü: klip " + std::to_string(clip_.id) + " için " +
                              std::to_string(c.encoded) + "/8 kare kodlandı"),
              std::string::npos);
  }
  // Stored vectors are scaled to unit length.
  must(db().execute("DELETE FROM embeddings"));
  auto r = round({});
  auto frames = grabbed(1, 1);
  ASSERT_EQ(encode_clip_frames(r, clip_, frames), ClipEnd::Judged);
  // The first four bytes are the first float. Unscaled, 2.0f would read 00000040.
  auto blob = db().query_optional_text("SELECT hex(substr(vec, 1, 4)) FROM embeddings");
  EXPECT_EQ(**blob, "0000803F");  // 1.0f little-endian
  EXPECT_EQ(r.stored_vectors, 1);
}

// After the script the engine would succeed again, so going on would give 13 or 15 vectors out of
// 16, well over half. Nothing stored and one failure therefore show that the clip was given up,
// after three refusals in a row or after a single one that took 12 s.
TEST_F(FrameEncoding, RepeatedOrSlowEngineFailuresAbandonTheClip) {
  const struct {
    std::deque<Answer> script;
    std::size_t calls;
  } cases[] = {
      {{{false}, {false}, {false}}, 3},
      {{{false, 12s}}, 1},
  };
  for (const auto& c : cases) {
    must(db().execute("DELETE FROM cozum_hatasi"));
    // The counter is shared for the same reason as the script: the wrapper may be copied, and the
    // test must see the calls made through the copy.
    auto calls = std::make_shared<std::size_t>(0);
    auto r = round(c.script);
    auto inner = r.encode;
    r.encode = [calls, inner](const fs::path& p) {
      ++*calls;
      return inner(p);
    };
    auto frames = grabbed(16, 16);
    EXPECT_EQ(encode_clip_frames(r, clip_, frames), ClipEnd::Judged);
    EXPECT_EQ(*calls, c.calls);
    EXPECT_EQ(files_left(), 0u) << "the later grabbed frames are removed";
    EXPECT_EQ(stored(), 0);
    EXPECT_EQ(failures(), 1);
  }
}

// For a dense scan the record's wanted and similar counts come from the kept coverage: 120 seconds
// scanned and 90 similar, not the 14 frames expected from the folder.
TEST_F(FrameEncoding, DenseScanFramesRecordTheScanAndTheirFolderGoes) {
  ClipFrames f;
  f.source = FrameSource::Yogun;
  f.model_folder = root() / "atlas" / "model" / "k1";
  f.kept_coverage = yogun::ModelKapsami{14, 14, 90, 0, 2, 120, 0};
  f.expected = 14;
  for (int i = 0; i < 14; ++i) {
    const fs::path file = f.model_folder / (std::to_string(100 + i) + "-1.jpg");
    // The comma operator creates the folder before it yields the path, so the folder is there when
    // write_file runs.
    corvak::testing::write_file((fs::create_directories(f.model_folder), file), "x");
    f.frames.push_back({file, i * 1000});
  }
  auto r = round({});
  EXPECT_EQ(encode_clip_frames(r, clip_, f), ClipEnd::Judged);
  EXPECT_EQ(record(), "yogun 120 14 90 0");
  EXPECT_EQ(stored(), 14);
  EXPECT_FALSE(fs::exists(f.model_folder));
  // The "n/m" line is for clips that fell short; here all 14 frames were encoded.
  EXPECT_EQ(log_text().find("kare kodlandı"), std::string::npos);
}

// A refusal is judged by whether the frame is still there. If it has gone, the clip ends as
// FramesGone with no failure and can be gathered again; if it is there, the refusal counts against
// the clip.
TEST_F(FrameEncoding, AFolderReplacedUnderTheEncoderIsNoFailureButARefusedFrameIsWithItsReason) {
  auto model_frames = [&] {
    ClipFrames f;
    f.source = FrameSource::Yogun;
    f.model_folder = root() / "atlas" / "model" / "k2";
    f.kept_coverage = yogun::ModelKapsami{2, 2, 0, 0, 2, 2, 0};
    f.expected = 2;
    fs::create_directories(f.model_folder);
    for (int i = 0; i < 2; ++i) {
      const fs::path file =
          f.model_folder / ("0" + std::to_string(i) + "-000000" + std::to_string(i) + "000.jpg");
      corvak::testing::write_file(file, "x");
      f.frames.push_back({file, i * 1000});
    }
    return f;
  };
  // The sheet pass puts its own frames in place of the listed ones.
  const auto replace_folder = [](const fs::path& frame) {
    // The new file's name differs from both listed ones (00-0000000000.jpg and 01-0000001000.jpg).
    // The folder therefore exists again while the listed frame does not, which a check on the
    // folder alone would miss.
    fs::remove_all(frame.parent_path());
    corvak::testing::write_file(
        (fs::create_directories(frame.parent_path()), frame.parent_path() / "00-0000000500.jpg"),
        "y");
  };
  const struct {
    std::deque<Answer> script;
    ClipEnd end;
    std::int64_t failures;
    std::size_t reasons;
  } cases[] = {
      {{Answer{.vector = false, .before = replace_folder}}, ClipEnd::FramesGone, 0, 0},
      {{Answer{.vector = false}, Answer{.vector = false, .reason = "başka"}},
       ClipEnd::Judged,
       1,
       1},
  };
  for (const auto& c : cases) {
    must(db().execute("DELETE FROM cozum_hatasi"));
    // The log keeps growing across the cases, so each looks just at what was added since this
    // point.
    const std::string before = log_text();
    auto r = round(c.script);
    auto frames = model_frames();
    EXPECT_EQ(encode_clip_frames(r, clip_, frames), c.end);
    const std::string added = log_text().substr(before.size());
    EXPECT_EQ(failures(), c.failures) << added;
    EXPECT_EQ(stored(), 0);
    EXPECT_EQ(record(), "none");
    EXPECT_EQ(count_of(added, "görüntü: klip " + std::to_string(clip_.id) +
                                  " karesi kodlanamadı: resim okunamadı"),
              c.reasons)
        << added;
    EXPECT_EQ(added.find("başka"), std::string::npos) << "one reason per clip: " << added;
    EXPECT_EQ(added.find("kare kodlandı") != std::string::npos, c.end == ClipEnd::Judged) << added;
    // The replaced folder outlives the FramesGone case and would mix its frame into the next
    // case's folder.
    fs::remove_all(root() / "atlas");
  }
}

// Neither a pause nor a changed catalogue is the clip's fault, so both end the round with no
// vectors and no failure. The grabbed files are still removed on a pause.
TEST_F(FrameEncoding, APauseOrANewCatalogueEndsTheRoundWithoutWriting) {
  auto r = round({});
  auto frames = grabbed(4, 4);
  makine::set_pause_bits(makine::kPauseGorsel);
  EXPECT_EQ(encode_clip_frames(r, clip_, frames), ClipEnd::EndRound);
  EXPECT_EQ(files_left(), 0u);
  makine::reset_pause_bits();

  // Built before the counter moves, so it carries the old generation.
  auto moved = round({});
  frames = grabbed(4, 4);
  state_->catalogue_generation.fetch_add(1);
  EXPECT_EQ(encode_clip_frames(moved, clip_, frames), ClipEnd::EndRound);
  EXPECT_EQ(stored(), 0);
  EXPECT_EQ(failures(), 0);
}

// The twin starts with a vector of its own, so a total of 0 afterwards shows that the failure
// removed the twin's row and not just withheld the clip's. The shared content_id is what ties the
// two files together.
TEST_F(FrameEncoding, AFailingClipLeavesItsTwinsWithoutVectorsToo) {
  const auto twin = add_file("/yedek/a.mp4", 10);
  must(db().execute("UPDATE files SET content_id = 'c1' WHERE id IN (?1, ?2)", clip_.id, twin));
  must(
      db().execute("INSERT INTO embeddings (file_id, start_ms, model, dim, vec) VALUES (?1, 0, ?2, "
                   "1, x'0000803f')",
                   twin, makine::visual_model_id()));
  // Two refusals stay under the three that abandon a clip, so this failure comes from 0 of 2
  // frames encoded.
  auto failing = round({{false}, {false}});
  auto frames = grabbed(2, 2);
  ASSERT_EQ(encode_clip_frames(failing, clip_, frames), ClipEnd::Judged);
  EXPECT_EQ(failures(), 1);
  EXPECT_EQ(stored(), 0);
}

}  // namespace
}  // namespace corvak::visual
