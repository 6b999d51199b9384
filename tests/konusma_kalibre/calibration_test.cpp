// Labels, loop collapsing, repeats and the voice-activity rescue of labelled
// lines, as the parser and the refilter use them.
#include "konusma_kalibre/calibration.h"

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace corvak::konusma_kalibre {
namespace {

using L = SegmentLabel;

// A missing label means the line passes, so the unlabelled rows matter as much as the labelled
// ones. Containing a known phrase is not enough: "Thanks for watching!" is Kalip, but the same
// three words followed by "my friend" get no label here.
TEST(TranscriptLabels, NameWhatIsWrongWithALine) {
  struct Case {
    std::string text;
    std::optional<SegmentLabel> label;
  };
  const Case cases[] = {
      {"[Music]", L::Etiket},
      {"(applause)", L::Etiket},
      {"*laughs*", L::Etiket},
      {"♪♪", L::Etiket},
      {"...", L::Etiket},
      {"   ", L::Etiket},
      {"【拍手】", L::Etiket},
      {"OK", L::Kisa},
      {"はい", std::nullopt},  // two kana are enough in a CJK line
      {"untertitelung des zdf", L::Kunye},
      {"Thanks for watching!", L::Kalip},
      {"thanks for watching my friend", std::nullopt},
      {"Please subscribe, bye", L::Kalip},
      {"ご視聴ありがとうございましたね", L::Kalip},  // through the compact form
      {"We shot the second take at dawn", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(classify_transcript_text(c.text), c.label);
  }
  // The printed name is the ASCII, hyphenated form, the same style that label counts use in the
  // log.
  EXPECT_EQ(label_name(L::BitisikTekrar), "bitisik-tekrar");
}

TEST(TranscriptCleaning, CollapsesWordAndCharacterLoops) {
  struct Case {
    std::string text;
    std::optional<std::string> cleaned;
  };
  const Case cases[] = {
      {"no no no no", "no"},
      {"no no no", std::nullopt},  // fewer than four words
      {"No, no. NO! no?", "No,"},
      {"I see I see I see you", "I see you"},
      {"hahahahaha", "ha"},
      {"2020202020", std::nullopt},            // digits are never units
      {"well hahahahaha  ok", "well ha  ok"},  // runs of spaces survive
      {"aaaaa", std::nullopt},                 // pieces of five characters are left
      {"plain sentence here", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(clean_transcript_text(c.text), c.cleaned);
  }
  // Ç takes two bytes in UTF-8, so this case needs the repeated unit to be cut at character
  // boundaries.
  EXPECT_EQ(collapse_character_loops("ÇokÇokÇok"), "Çok");
}

// Places the texts back to back, one second each: the third of three runs from 2000 to 3000. Tests
// that compare against speech spans depend on these times.
std::vector<TranscriptSentence> sentences(const std::vector<std::string>& texts) {
  std::vector<TranscriptSentence> out;
  std::int64_t at = 0;
  for (const std::string& t : texts) {
    out.push_back({.start_ms = at, .end_ms = at + 1000, .text = t});
    at += 1000;
  }
  return out;
}

std::vector<std::optional<SegmentLabel>> labels(const std::vector<TranscriptSentence>& list) {
  std::vector<std::optional<SegmentLabel>> out;
  for (const auto& s : list) out.push_back(s.label);
  return out;
}

// When the whole list is one sentence said three times, even the first is labelled. Otherwise the
// first occurrence stays: of the four "Go." lines the last three become Tekrar, including the
// final one that directly follows another. A sentence said just twice, side by side, gets
// BitisikTekrar on the second.
TEST(RepeatedSentences, AreMarkedAfterTheirFirstOccurrence) {
  struct Case {
    std::vector<std::string> texts;
    std::vector<std::optional<SegmentLabel>> labels;
  };
  const auto none = std::nullopt;
  const Case cases[] = {
      {{"Yes.", "Yes.", "Yes."}, {L::Tekrar, L::Tekrar, L::Tekrar}},
      {{"Go.", "a", "Go.", "b", "Go.", "Go."}, {none, none, L::Tekrar, none, L::Tekrar, L::Tekrar}},
      {{"Right.", "Right.", "Left."}, {none, L::BitisikTekrar, none}},
      {{"One.", "Two."}, {none, none}},
  };
  for (const Case& c : cases) {
    auto list = sentences(c.texts);
    mark_repeated_sentences(list);
    EXPECT_EQ(labels(list), c.labels) << c.texts.front();
  }
}

TEST(LabelledSegments, AreKeptOnlyOverHeardSpeech) {
  // Joined WAV: (1000, 3000) then, after 600 ms of silence, (10000, 12000).
  const SpeechSpanContext context{{{1000, 3000}, {10000, 12000}}, {{1200, 1500}, {10000, 10100}}};
  struct Case {
    std::int64_t start, end;
    std::optional<SegmentLabel> label;
    std::optional<SpeechSpanContext> context;
    bool kept;
  };
  // Line times are in the joined audio and must be mapped back to clip time before they are
  // compared with speech. The first span fills joined 0 to 2000, the silence 2000 to 2600, and the
  // second span starts at 2600, so joined 2700 is clip 10100. Etiket and Kunye are dropped over
  // the very interval where Kisa is kept, so heard speech does not rescue those two labels.
  const Case cases[] = {
      {0, 1000, std::nullopt, std::nullopt, true},
      {0, 1000, L::Etiket, context, false},
      {0, 1000, L::Kunye, context, false},
      {0, 1000, L::Kisa, std::nullopt, false},  // a whole-audio run has no evidence
      {0, 1000, L::Kisa, context, true},        // 300 ms of speech at 1200-1500
      {1700, 1900, L::Kalip, context, false},   // clip 2700-2900: nothing heard there
      {2100, 2700, L::Tekrar, context, true},   // joined 2100 lies in the gap: clip 10000-10100
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    EXPECT_EQ(keep_labelled_segment(c.start, c.end, c.label, c.context), c.kept);
  }
}

class LabelFilterTest : public testing::HomeTest {};

TEST_F(LabelFilterTest, CountsAndLogsWhatItDropsAndKeeps) {
  // The totals may already hold counts from earlier calls in this process, so the test compares
  // the difference and not an absolute number.
  const LabelTotals before = label_totals(L::Kisa);
  auto list = sentences({"OK", "A real sentence", "[Music]"});
  list[0].label = L::Kisa;
  list[2].label = L::Etiket;
  // Speech is heard from 0 to 400, within the first line's 0 to 1000, which rescues "OK". The
  // unlabelled second line lies outside the speech and is kept all the same.
  const SpeechSpanContext context{{}, {{0, 400}}};
  const auto kept = filter_labelled_sentences(list, context);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].text, "OK");
  EXPECT_EQ(kept[1].text, "A real sentence");
  EXPECT_EQ(label_totals(L::Kisa).kept, before.kept + 1);
  EXPECT_NE(log_text().find(
                "konuşma süzgeci: elenen [etiket:1], VAD konuşma duyduğu için tutulan [kisa:1]"),
            std::string::npos)
      << log_text();
  // The input starts with Tekrar but the text starts with etiket, so the order of the counts does
  // not follow the order of the labels passed in.
  const SegmentLabel mixed[] = {L::Tekrar, L::Etiket, L::Tekrar};
  EXPECT_EQ(label_counts_text(mixed), "etiket:1 tekrar:2");
  EXPECT_EQ(label_counts_text({}), "");
}

TEST(AmbienceVerdicts, DropLinesUnderMusicOnlyForAReason) {
  using W = ses_olcumu::SceneWindow;
  // The first two window sets differ in one score, 0.6 against 0.1, and that alone decides whether
  // a line without confidences is dropped as SpeechNotHeard.
  const std::vector<W> music_and_talk{{0, 5000, 0.9f, 0.0f, 0.6f, 0.0f}};
  const std::vector<W> music_only{{0, 5000, 0.9f, 0.0f, 0.1f, 0.0f}};
  const std::vector<W> quiet{{0, 5000, 0.1f, 0.2f, 0.9f, 0.0f}};
  struct Case {
    std::string text;
    std::vector<std::uint8_t> confidences;
    std::vector<W> windows;
    AmbienceVerdict verdict;
  };
  // The phrase rule here is looser than classify_transcript_text, which leaves "thanks for
  // watching my friend" unlabelled. An empty confidence list is no reason to drop a line. With one
  // value per word, a single 40 among 90, 80, 95 and 70 is tolerated, while 40, 30 and 20 among
  // five give NotSure.
  const Case cases[] = {
      {"thanks for watching my friend", {}, quiet, AmbienceVerdict::Keep},
      {"thanks for watching my friend", {}, music_and_talk, AmbienceVerdict::ChannelPhrase},
      {"we walk to the car", {}, music_only, AmbienceVerdict::SpeechNotHeard},
      {"we walk to the car", {90, 40, 30, 95, 20}, music_and_talk, AmbienceVerdict::NotSure},
      {"we walk to the car", {90, 40, 80, 95, 70}, music_and_talk, AmbienceVerdict::Keep},
      {"subscribe", {}, music_and_talk, AmbienceVerdict::Keep},  // one-word phrases are not tried
      {"今日はご視聴ありがとうございました", {}, music_and_talk, AmbienceVerdict::ChannelPhrase},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The line runs from 1000 to 3000, wholly inside the 0 to 5000 window, so partial overlap
    // plays no part in these verdicts.
    TranscriptSentence s{
        .start_ms = 1000, .end_ms = 3000, .text = c.text, .word_confidences = c.confidences};
    EXPECT_EQ(ambience_verdict(s, c.windows), c.verdict);
  }
}

}  // namespace
}  // namespace corvak::konusma_kalibre
