#pragma once
// Which lines of a recogniser's output are worth keeping as searchable
// speech: labels for invented lines (sound tags, credits, channel phrases,
// too short, repeats), loop collapsing, and the voice-activity evidence that
// can still save a labelled line.
#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ses_olcumu/classifier.h"

namespace corvak::konusma_kalibre {

// In this order everywhere a list of labels is counted.
enum class SegmentLabel { Etiket, Kunye, Kalip, Kisa, Tekrar, BitisikTekrar, Guvensiz };
inline constexpr std::size_t kFilterLabelCount = 6;  // "etiket" to "bitisik-tekrar"
std::string_view label_name(SegmentLabel label);

// One future transcript moment.
struct TranscriptSentence {
  std::string kind = "transcript";
  std::int64_t start_ms = 0;
  std::optional<std::int64_t> end_ms{};
  std::optional<std::string> text{};
  std::vector<std::uint8_t> word_confidences{};  // one per word, or empty
  std::optional<SegmentLabel> label{};           // only while parsing
  bool operator==(const TranscriptSentence&) const = default;
};

using TimeSpan = std::pair<std::int64_t, std::int64_t>;

// Voice activity of a speech-span run: the clip-time spans in the order they
// were joined (600 ms of silence between two), and the clip's speech spans.
struct SpeechSpanContext {
  std::vector<TimeSpan> span_map;
  std::vector<TimeSpan> speech_spans;
};

std::optional<SegmentLabel> classify_transcript_text(std::string_view text);
// None when nothing changes.
std::optional<std::string> clean_transcript_text(std::string_view text);
std::string collapse_character_loops(std::string_view piece);
void mark_repeated_sentences(std::vector<TranscriptSentence>& sentences);

bool keep_labelled_segment(std::int64_t start_ms, std::int64_t end_ms,
                           std::optional<SegmentLabel> label,
                           const std::optional<SpeechSpanContext>& context);
// The kept sentences in order; counts into the process totals and logs one line.
std::vector<TranscriptSentence> filter_labelled_sentences(
    std::vector<TranscriptSentence> sentences, const std::optional<SpeechSpanContext>& context);
std::string label_counts_text(std::span<const SegmentLabel> labels);

// Dropped and kept totals of one filter label since the process started.
struct LabelTotals {
  std::uint64_t dropped = 0;
  std::uint64_t kept = 0;
};
LabelTotals label_totals(SegmentLabel label);

enum class AmbienceVerdict { Keep, SpeechNotHeard, NotSure, ChannelPhrase };
AmbienceVerdict ambience_verdict(const TranscriptSentence& sentence,
                                 std::span<const ses_olcumu::SceneWindow> windows);

}  // namespace corvak::konusma_kalibre
