#pragma once
// whisper-cli's full JSON output (-ojf) read into what the catalogue keeps:
// calibrated sentences with word confidences, raw segments with timed words,
// the language whisper reported and a confidence score for the whole run.
// Times stay in the timeline of the WAV whisper-cli was given.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "konusma_kalibre/calibration.h"
#include "transcribe/ham_desifre.h"

namespace corvak::transcribe {

using konusma_kalibre::SpeechSpanContext;
using konusma_kalibre::TranscriptSentence;

// Why a segment's times cannot be used, in the order they are tested.
enum class SegmentFault { MetinYok, ZamanYok, ZamanGecersiz, TersAralik, SureyiAsiyor };
std::string_view segment_fault_name(SegmentFault fault);

struct ParsedTranscript {
  std::optional<double> clip_score{};  // mean ln p over every token probability above 0
  std::vector<TranscriptSentence> sentences{};
  std::vector<HamBolut> raw_segments{};
  std::optional<std::string> language{};
};

enum class WordTiming { TokenOffsets, Dtw };

// None when the output is unusable: not JSON, no "transcription" array, or
// any segment with unusable times (logged).
std::optional<ParsedTranscript> parse_whisper_json(std::string_view json,
                                                   std::optional<std::int64_t> audio_ms,
                                                   const std::optional<SpeechSpanContext>& context,
                                                   WordTiming timing);

}  // namespace corvak::transcribe
