#pragma once
// Stored transcripts read back for the transcript view and the exports: a
// clip's sentences and speech spans, sentence times fitted to the speech
// that lies inside them, and subtitle timestamps.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "db/sqlite.h"

namespace corvak::transcribe {

struct FittedSentence {
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  std::string text;
  bool operator==(const FittedSentence&) const = default;
};

struct SentenceTimes {
  std::int64_t start_ms = 0;
  std::optional<std::int64_t> end_ms{};
};

using Span = std::pair<std::int64_t, std::int64_t>;

// The clip's fitted, non-empty sentences in start order (duration 0: none known).
db::SqlResult<std::vector<FittedSentence>> transcript_segments(db::Connection& db,
                                                               std::int64_t file_id,
                                                               std::int64_t duration_ms);
db::SqlResult<std::vector<Span>> speech_activity_spans(db::Connection& db, std::int64_t file_id);
// One (start, end) per sentence, in the same order.
std::vector<Span> fit_sentence_times(const std::vector<SentenceTimes>& sentences,
                                     const std::vector<Span>& spans, std::int64_t duration_ms);

enum class TimestampForm { Comma, Point };
std::string subtitle_timestamp(std::int64_t ms, TimestampForm form);

// A clip's moments of one kind: none at all, only blank ones, or the
// non-blank (start, text) pairs in start order with their text as stored.
struct NoMoments {};
struct OnlyBlank {};
using MomentTexts =
    std::variant<NoMoments, OnlyBlank, std::vector<std::pair<std::int64_t, std::string>>>;
db::SqlResult<MomentTexts> moment_texts(db::Connection& db, std::int64_t file_id,
                                        std::string_view kind);

}  // namespace corvak::transcribe
