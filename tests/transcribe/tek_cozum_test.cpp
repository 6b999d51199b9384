// Language acceptance of one clip run through the stand-in whisper-cli (found
// through the helper lookup), and mapping joined-WAV times back to the clip.
#include "transcribe/tek_cozum.h"

#include <gtest/gtest.h>

#include <sstream>

#include "fake_whisper.h"
#include "support/temp_home.h"
#include "surec/helper_folder.h"
#include "surec/programs.h"

namespace corvak::transcribe {
namespace {

namespace fs = std::filesystem;

// One whisper answer with two words. Both words get the probability `p`, so `p` decides how this
// answer ranks when several language runs are compared.
std::string json_in(const std::string& language, double p) {
  const std::string token = std::to_string(p);
  return R"({"result":{"language":")" + language +
         R"("},"transcription":[{"offsets":{"from":0,"to":900},"text":" deniz kenarında","tokens":[)"
         R"({"text":" deniz","p":)" +
         token + R"(},{"text":" kenarında","p":)" + token + "}]}]}";
}

class LanguageAcceptanceTest : public testing::HomeTest {
 protected:
  void SetUp() override {
    write_file("bin/whisper-cli", testing::kFakeWhisper, true);
    set_test_helper_folder(root() / "bin");
    programs_detail::clear_helper_path_cache();
    // 44 bytes where a WAV header would be, then 32000 bytes: one second of 16 kHz mono 16-bit
    // sound.
    wav_ = write_file("work/a.wav", std::string(44 + 32000, '\0'));
  }
  void TearDown() override {
    set_test_helper_folder({});
    programs_detail::clear_helper_path_cache();
  }

  // The auto run detects `code` with probability `p`; each language run answers in its own words.
  void auto_run_detects(const std::string& code, std::optional<double> p) const {
    // The words' probability of 0.5 is unrelated to how sure the detection is. That number is
    // given only on stderr, in the line whisper prints for it, and is absent when `p` is empty.
    write_file("bin/json.auto", json_in(code, 0.5));
    if (p)
      write_file("bin/stderr.auto", "processing '" + wav_.string() +
                                        "' (16000 samples)\nauto-detected language: " + code +
                                        " (p = " + std::to_string(*p) + ")\n");
  }

  std::vector<std::string> languages_run() const {
    std::vector<std::string> langs;
    std::istringstream in(testing::read_file(root() / "bin" / "runs"));
    for (std::string l; std::getline(in, l);) {
      const auto at = l.find(" -l ");
      langs.push_back(l.substr(at + 4, l.find(' ', at + 4) - at - 4));
    }
    return langs;
  }

  std::optional<TranscriptionOutcome> transcribe(const SpeechLanguageChoice& choice) const {
    return transcribe_with_language_choice(wav_, root() / "work" / "a", choice, std::nullopt);
  }

  fs::path wav_;
};

TEST_F(LanguageAcceptanceTest, UnlistedLanguageWithoutAutoDetectionIsForcedToTheFirstChoice) {
  // Even 0.95 does not help here: with detection off, a language outside the list is refused, and
  // the clip is run again with the first listed one.
  auto_run_detects("de", 0.95);
  write_file("bin/json.tr", json_in("tr", 0.9));
  const auto outcome = transcribe({{"tr", "en"}, false});
  ASSERT_TRUE(outcome);
  EXPECT_EQ(languages_run(), (std::vector<std::string>{"auto", "tr"}));
  // The tag names the forced language without "auto", while heard_language keeps what was
  // detected.
  EXPECT_EQ(outcome->model_tag, "whisper-base:tr@turbo-b3-s4");
  EXPECT_EQ(outcome->heard_language, "de");
  EXPECT_NE(log_text().find(
                "konuşma dili de algılandı (olasılık 0.95), kabul edilmedi — tr,en ile çözülüyor"),
            std::string::npos);
  // The JSON that whisper writes beside the clip is removed once it has been read.
  EXPECT_FALSE(fs::exists(root() / "work" / "a.json"));
}

TEST_F(LanguageAcceptanceTest, AutoDetectionTakesAConfidentLanguageElseHints) {
  struct Case {
    double p;
    std::vector<std::string> runs;
    std::string tag;
  };
  // The two cases lie on either side of the acceptance limit: 0.85 is taken as it stands, while
  // 0.79 leads to a second run with the listed language. "ipucu" in the tag marks a result that
  // came from such a run.
  for (const auto& c : {Case{0.85, {"auto"}, "whisper-base:auto:de@turbo-b3-s4"},
                        Case{0.79, {"auto", "tr"}, "whisper-base:ipucu:tr@turbo-b3-s4"}}) {
    SCOPED_TRACE(c.p);
    fs::remove(root() / "bin" / "runs");
    auto_run_detects("de", c.p);
    const auto outcome = transcribe({{"tr"}, true});
    ASSERT_TRUE(outcome);
    EXPECT_EQ(languages_run(), c.runs);
    EXPECT_EQ(outcome->model_tag, c.tag);
    EXPECT_FALSE(outcome->heard_language);
  }
}

TEST_F(LanguageAcceptanceTest, AListedLanguageNeedsNoProbability) {
  // No probability is printed at all, and the detected "pt" is still accepted because it is in the
  // list. Listed languages are not limited to the first one.
  auto_run_detects("pt", std::nullopt);
  const auto outcome = transcribe({{"en", "pt"}, false});
  ASSERT_TRUE(outcome);
  EXPECT_EQ(languages_run(), (std::vector<std::string>{"auto"}));
  EXPECT_EQ(outcome->model_tag, "whisper-base:auto:pt@turbo-b3-s4");
}

TEST_F(LanguageAcceptanceTest, HintsKeepTheBestScoreAndAnyFailedHintLosesTheClip) {
  auto_run_detects("de", 0.5);
  write_file("bin/json.tr", json_in("tr", 0.4));
  write_file("bin/json.en", json_in("en", 0.9));
  write_file("bin/json.fr", json_in("fr", 0.9));  // a tie keeps the earlier language
  // "es" is listed but not run: three hints are tried at most. "tr" scores 0.4, and "en" and "fr"
  // both score 0.9, so "en" wins by coming first.
  auto outcome = transcribe({{"tr", "en", "fr", "es"}, true});
  ASSERT_TRUE(outcome);
  EXPECT_EQ(languages_run(), (std::vector<std::string>{"auto", "tr", "en", "fr"}));
  EXPECT_EQ(outcome->model_tag, "whisper-base:ipucu:en@turbo-b3-s4");

  fs::remove(root() / "bin" / "runs");
  write_file("bin/json.en", "not json");
  // "tr" and "fr" still give usable answers, but the broken "en" run leaves the clip without an
  // outcome. Choosing among the rest could store a worse language as if it were the best.
  EXPECT_FALSE(transcribe({{"tr", "en", "fr"}, true}));
}

TEST_F(LanguageAcceptanceTest, ASingleLanguageIsForcedFromTheStart) {
  write_file("bin/json.tr", json_in("tr", 0.9));
  // With one language and detection off there is nothing to detect, so the auto run is skipped.
  const auto outcome = transcribe({{"tr"}, false});
  ASSERT_TRUE(outcome);
  EXPECT_EQ(languages_run(), (std::vector<std::string>{"tr"}));
  EXPECT_EQ(outcome->model_tag, "whisper-base:tr@turbo-b3-s4");
}

TEST_F(LanguageAcceptanceTest, AFailedRunGivesNoOutcome) {
  write_file("bin/mode", "fail");
  // An empty outcome is not an empty transcript: the log says that the clip stays in the queue.
  EXPECT_FALSE(transcribe({{"tr"}, true}));
  EXPECT_NE(log_text().find("konuşma çözümlemesi zaman aşımına uğradı — klip kuyrukta bırakılıyor"),
            std::string::npos);
}

TEST(LanguageArgument, FollowsTheChoice) {
  // "auto" is used when detection is on or when there are several languages to tell apart. A
  // single language is passed as it is, and an empty list falls back to "en".
  EXPECT_EQ(language_argument({{"tr"}, true}), "auto");
  EXPECT_EQ(language_argument({{"tr", "en"}, false}), "auto");
  EXPECT_EQ(language_argument({{"de"}, false}), "de");
  EXPECT_EQ(language_argument({{}, false}), "en");
}

TEST(ClipTime, JoinedTimesMapIntoTheSpans) {
  // In the joined audio the first span fills 0-2000, then come 600 ms of silence, and the second
  // fills 2600-4600. So 3600 is 1000 ms into the second span, which is 11000 in the clip.
  const std::vector<konusma_kalibre::TimeSpan> spans{{1000, 3000}, {10000, 12000}};
  struct Case {
    std::int64_t joined, as_start, as_end;
  };
  // 2300 lies in the silence, where the clip has no matching time: a start moves on to the next
  // span (10000) and an end moves back to the previous one (3000). A time past the end, 9999, is
  // held at the last span's end.
  for (const auto& c :
       {Case{0, 1000, 1000}, Case{500, 1500, 1500}, Case{2000, 3000, 3000}, Case{2300, 10000, 3000},
        Case{2600, 10000, 10000}, Case{3600, 11000, 11000}, Case{9999, 12000, 12000}}) {
    SCOPED_TRACE(c.joined);
    EXPECT_EQ(map_start_to_clip(c.joined, spans), c.as_start);
    EXPECT_EQ(map_end_to_clip(c.joined, spans), c.as_end);
  }
}

TEST(ClipTime, SegmentsThatCollapseAreDroppedAndNoSpansChangeNothing) {
  const std::vector<konusma_kalibre::TimeSpan> spans{{1000, 3000}, {10000, 12000}};
  TranscriptionOutcome outcome;
  outcome.raw_segments = {
      HamBolut{"a", 0, 500, {Kelime{"a", 0, 500, 0.9, "dtw"}}},
      // The word lies wholly in the gap: the segment keeps its text, not its words.
      HamBolut{"b", 1900, 2700, {Kelime{"b", 2100, 2400, 0.9, "dtw"}}},
      HamBolut{"c", 2100, 2400, {}},  // inside the gap: start after end
  };
  outcome.sentences = {konusma_kalibre::TranscriptSentence{.start_ms = 2300, .end_ms = 2400}};
  const auto mapped = map_to_clip_time(outcome, spans);
  ASSERT_EQ(mapped.raw_segments.size(), 2u);
  EXPECT_EQ(mapped.raw_segments[0],
            (HamBolut{"a", 1000, 1500, {Kelime{"a", 1000, 1500, 0.9, "dtw"}}}));
  // The start, 1900, is still in the first span and gives 2900; the end, 2700, is 100 ms into the
  // second and gives 10100. The segment now covers the cut-out part of the clip as well.
  EXPECT_EQ(mapped.raw_segments[1].baslangic, 2900);
  EXPECT_EQ(mapped.raw_segments[1].bitis, 10100);
  EXPECT_TRUE(mapped.raw_segments[1].kelimeler.empty());
  // Sentences are mapped but not filtered: this one lies in the gap and stays in the list with its
  // start after its end.
  EXPECT_EQ(mapped.sentences[0].start_ms, 10000);
  EXPECT_EQ(mapped.sentences[0].end_ms, 3000);
  // No spans means that the audio was not cut, so joined time already is clip time.
  const auto unchanged = map_to_clip_time(outcome, {});
  EXPECT_EQ(unchanged.raw_segments, outcome.raw_segments);
  EXPECT_EQ(unchanged.sentences, outcome.sentences);
}

}  // namespace
}  // namespace corvak::transcribe
