/*
 * Turns whisper-cli's JSON text into a ParsedTranscript in two passes. The first pass checks the
 * text and times of the segments and gives up on the whole output if one is unusable; the second
 * walks the same array again and relies on those checks. Each segment then feeds two results: a
 * raw segment with its trimmed text and timed words, and a cleaned, labelled sentence with one
 * confidence per word. The two split tokens into words by different rules, and each falls back to
 * an empty list when its words do not fit the text. Filtering of sentences comes last, over the
 * complete list.
 */
#include "transcribe/ayristirma.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "dil_kaydi/normalize.h"
#include "dil_kaydi/unicode.h"
#include "konusma_kalibre/text_classes.h"
#include "makine/models.h"
#include "runtime/fill.h"
#include "runtime/log.h"

namespace corvak::transcribe {
namespace {

using konusma_kalibre::SegmentLabel;
using nlohmann::json;

// 2^63 is exact as a double while INT64_MAX is not, so range tests before a cast to int64 compare
// against this with >=. A cast of a larger value would be undefined behaviour.
constexpr double kTwoTo63 = 9223372036854775808.0;
// How far past the end of the audio a segment may start before it counts as a fault rather than
// being pulled back to the end.
constexpr std::int64_t kPastEndSlackMs = 1000;
// Compared with a mean ln p, so it matches a geometric mean probability of about 0.37.
constexpr double kLowConfidence = -1.0;

struct SegmentTimes {
  std::int64_t from = 0;
  std::int64_t to = 0;
};

// Marker tokens such as "[_BEG_]" or "<|endoftext|>" are not spoken text; they must stay out of
// words and scores.
bool is_special(std::string_view t) { return t.starts_with("[_") || t.starts_with("<|"); }

std::string token_text(const json& token) {
  if (!token.is_object()) return {};
  const auto t = token.find("text");
  return t != token.end() && t->is_string() ? t->get<std::string>() : std::string();
}

bool trimmed_empty(std::string_view t) { return dil_kaydi::unicode::trim_white(t).empty(); }

// An empty token does not begin with white space. next_scalar advances its position argument, so a
// local one is passed.
bool begins_white(std::string_view t) {
  std::size_t at = 0;
  return !t.empty() && dil_kaydi::unicode::is_white(dil_kaydi::unicode::next_scalar(t, at));
}

// Steps back over UTF-8 continuation bytes (10xxxxxx) to the lead byte of the last character. For
// U+3000, bytes E3 80 80, it moves from the last 80 to E3 and decodes the whole character.
bool ends_white(std::string_view t) {
  if (t.empty()) return false;
  std::size_t start = t.size() - 1;
  while (start > 0 && (static_cast<unsigned char>(t[start]) & 0xC0) == 0x80) --start;
  return dil_kaydi::unicode::is_white(dil_kaydi::unicode::next_scalar(t, start));
}

bool has_letter_or_digit(std::string_view t) {
  for (std::size_t at = 0; at < t.size();)
    if (konusma_kalibre::is_letter_or_digit(dil_kaydi::unicode::next_scalar(t, at))) return true;
  return false;
}

// Copies the original bytes of each character that is not white space, so the result can be
// compared byte by byte with joined token texts.
std::string without_white(std::string_view t) {
  std::string out;
  for (std::size_t at = 0; at < t.size();) {
    const std::size_t begin = at;
    if (!dil_kaydi::unicode::is_white(dil_kaydi::unicode::next_scalar(t, at)))
      out.append(t.substr(begin, at - begin));
  }
  return out;
}

// A segment time: a non-negative integer as it is, a non-negative finite
// float rounded half away from zero.
std::optional<std::int64_t> segment_time(const json& v) {
  // Tested before is_number_integer, which is also true for unsigned values: read as int64, a
  // number above INT64_MAX would turn negative.
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u < static_cast<std::uint64_t>(INT64_MAX) + 1) return static_cast<std::int64_t>(u);
    return std::nullopt;
  }
  if (v.is_number_integer()) {
    const auto i = v.get<std::int64_t>();
    return i >= 0 ? std::optional(i) : std::nullopt;
  }
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (!std::isfinite(d) || d < 0 || d >= kTwoTo63) return std::nullopt;
    const double r = std::round(d);
    if (r >= kTwoTo63) return std::nullopt;
    return static_cast<std::int64_t>(r);
  }
  return std::nullopt;
}

// Checks a segment's text as well as its times, which is what lets parse_whisper_json read "text"
// later without testing again. A missing or null time gives ZamanYok, one of the wrong type or
// range ZamanGecersiz.
std::expected<SegmentTimes, SegmentFault> read_times(const json& segment,
                                                     std::optional<std::int64_t> audio_ms) {
  // contains must come first: operator[] on a const json may not be used with a key that is
  // absent.
  if (!segment.is_object() || !segment.contains("text") || !segment["text"].is_string())
    return std::unexpected(SegmentFault::MetinYok);
  const auto offsets = segment.find("offsets");
  if (offsets == segment.end() || !offsets->is_object())
    return std::unexpected(SegmentFault::ZamanYok);
  std::array<std::int64_t, 2> times{};
  const std::array<const char*, 2> keys = {"from", "to"};
  for (std::size_t i = 0; i < 2; ++i) {
    const auto v = offsets->find(keys[i]);
    if (v == offsets->end() || v->is_null()) return std::unexpected(SegmentFault::ZamanYok);
    const auto t = segment_time(*v);
    if (!t) return std::unexpected(SegmentFault::ZamanGecersiz);
    times[i] = *t;
  }
  SegmentTimes out{times[0], times[1]};
  if (out.to < out.from) return std::unexpected(SegmentFault::TersAralik);
  // With 10000 ms of audio the limit is 11000: a segment 10400 to 12000 becomes 10000 to 10000,
  // while one starting at 11001 is a fault. Only the start is held against the limit. Cutting both
  // ends at the same value keeps from <= to.
  if (audio_ms) {
    // Saturates instead of adding when the sum would overflow.
    const std::int64_t limit =
        *audio_ms > INT64_MAX - kPastEndSlackMs ? INT64_MAX : *audio_ms + kPastEndSlackMs;
    if (out.from > limit) return std::unexpected(SegmentFault::SureyiAsiyor);
    out.from = std::min(out.from, *audio_ms);
    out.to = std::min(out.to, *audio_ms);
  }
  return out;
}

// Returns a reference, so the fallback has to be static. It is a null value, and iterating over
// null gives no elements, so callers loop without a check of their own.
const json& tokens_of(const json& segment) {
  static const json kNone;
  if (!segment.is_object()) return kNone;
  const auto t = segment.find("tokens");
  return t != segment.end() && t->is_array() ? *t : kNone;
}

// The probabilities a score is made of: real tokens with a numeric "p".
void collect_probabilities(const json& segment, std::vector<double>& out) {
  for (const json& token : tokens_of(segment)) {
    if (!token.is_object() || !token.contains("text") || !token["text"].is_string()) continue;
    if (is_special(token["text"].get_ref<const std::string&>())) continue;
    const auto p = token.find("p");
    if (p != token.end() && p->is_number()) out.push_back(p->get<double>());
  }
}

// The mean of ln p, or none when no probability is above 0. Zeros are left out because ln 0 is
// minus infinity and would swamp the mean. For 0.5 and 0.25: (-0.693 - 1.386) / 2 = -1.04, just
// under kLowConfidence.
std::optional<double> mean_log(const std::vector<double>& ps) {
  double sum = 0;
  std::size_t n = 0;
  for (double p : ps)
    if (p > 0) sum += std::log(p), ++n;
  if (n == 0) return std::nullopt;
  return sum / static_cast<double>(n);
}

// Ten times a DTW time in centiseconds, when it is a usable millisecond time.
std::optional<std::int64_t> dtw_ms(const json& token, std::optional<std::int64_t> audio_ms) {
  if (!token.is_object()) return std::nullopt;
  const auto v = token.find("t_dtw");
  if (v == token.end() || !v->is_number()) return std::nullopt;
  // A t_dtw of 123.4 becomes 1234 ms; a negative one gives none.
  const double ms = 10.0 * v->get<double>();
  if (!std::isfinite(ms) || ms < 0 || ms >= kTwoTo63) return std::nullopt;
  const double r = std::round(ms);
  if (r >= kTwoTo63) return std::nullopt;
  const auto out = static_cast<std::int64_t>(r);
  // No slack here, unlike segment times: a token time past the audio is not usable.
  if (audio_ms && out > *audio_ms) return std::nullopt;
  return out;
}

// Where the last word of a segment ends under DTW, since a token has only one time point. That is
// the first real token of the next segment, or for the last segment the end of the audio, or its
// own end if the length is unknown. None when the next segment has no real token or that token has
// no usable time.
std::optional<std::int64_t> dtw_end_limit(const json& all, std::size_t index, std::int64_t to,
                                          std::optional<std::int64_t> audio_ms) {
  if (index + 1 >= all.size()) return audio_ms.value_or(to);
  for (const json& token : tokens_of(all[index + 1])) {
    if (!token.is_object() || !token.contains("text") || !token["text"].is_string()) continue;
    const std::string& t = token["text"].get_ref<const std::string&>();
    if (trimmed_empty(t) || is_special(t)) continue;
    return dtw_ms(token, audio_ms);
  }
  return std::nullopt;
}

// Accepts integers only and may return a negative one; timed_words rejects it by comparing with
// the segment's start.
std::optional<std::int64_t> integer_offset(const json& token, const char* key) {
  if (!token.is_object()) return std::nullopt;
  const auto offsets = token.find("offsets");
  if (offsets == token.end() || !offsets->is_object()) return std::nullopt;
  const auto v = offsets->find(key);
  if (v == offsets->end() || !v->is_number_integer()) return std::nullopt;
  if (v->is_number_unsigned() && v->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
    return std::nullopt;
  return v->get<std::int64_t>();
}

// Joins tokens into words with times, all or nothing: a token with a bad probability or time, or
// words that do not add up to the text, gives an empty list rather than partly timed words.
std::vector<Kelime> timed_words(const json& all, std::size_t index, const std::string& text,
                                SegmentTimes times, std::optional<std::int64_t> audio_ms,
                                WordTiming timing) {
  const bool dtw = timing == WordTiming::Dtw;
  const std::string kaynak(dtw ? kWordTimesDtw : kWordTimesTokenOffset);
  const std::optional<std::int64_t> limit =
      dtw ? dtw_end_limit(all, index, times.to, audio_ms) : times.to;
  std::vector<Kelime> words;
  bool after_white = false;
  for (const json& token : tokens_of(all[index])) {
    const std::string t = token_text(token);
    if (is_special(t)) continue;
    const std::string trimmed(dil_kaydi::unicode::trim_white(t));
    if (trimmed.empty()) {
      // A token of white space alone makes no word but still separates its neighbours. An empty
      // token changes nothing.
      if (!t.empty()) after_white = true;
      continue;
    }
    const auto p = token.find("p");
    if (p == token.end() || !p->is_number() || p->get<double>() < 0 || p->get<double>() > 1)
      return {};
    const double probability = p->get<double>();
    std::int64_t start = 0, end = 0;
    if (dtw) {
      const auto at = dtw_ms(token, audio_ms);
      if (!at) return {};
      start = end = *at;
    } else {
      const auto from = integer_offset(token, "from");
      const auto to = integer_offset(token, "to");
      // Token offsets must lie inside the segment's times as read_times returned them, so after
      // cutting to the audio length.
      if (!from || !to || !limit || *from < times.from || *from > *to || *to > *limit) return {};
      start = *from;
      end = *to;
    }
    const bool alnum = has_letter_or_digit(trimmed);
    // A new word needs a letter or digit after white space; punctuation joins the word before it,
    // even when spaced. " Hello", ",", " world" gives "Hello," and "world".
    if (words.empty() || (alnum && (after_white || begins_white(t)))) {
      words.push_back({trimmed, start, end, alnum ? probability : 1.0, kaynak});
    } else {
      Kelime& w = words.back();
      w.metin += trimmed;
      w.bitis = std::max(w.bitis, end);
      // A word is as probable as its weakest token with a letter or digit. Punctuation does not
      // lower it, and a word that opens with punctuation starts at 1.0 for the same reason.
      if (alnum) w.olasilik = std::min(w.olasilik, probability);
    }
    after_white = ends_white(t);
  }
  // DTW gives only start points, so each word runs up to the start of the next. Words starting at
  // 500 and 800 ms with a limit of 1200 become 500 to 800 and 800 to 1200.
  if (dtw && !words.empty()) {
    if (!limit) return {};
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
      // Up to here bitis is the latest token time in the word, so a next word starting before it
      // means the times run backwards.
      if (words[i + 1].baslangic < words[i].bitis) return {};
      words[i].bitis = words[i + 1].baslangic;
    }
    words.back().bitis = *limit;
  }
  // The words must spell the segment text exactly, white space aside. This catches lost or altered
  // tokens, and also a token with white space inside, which stays in metin.
  std::string joined;
  for (const Kelime& w : words) joined += w.metin;
  if (joined != without_white(text)) return {};
  for (std::size_t i = 0; i < words.size(); ++i) {
    // A word must have a length above zero, and starts may not go back. Two words at the same DTW
    // time therefore empty the list.
    if (words[i].baslangic >= words[i].bitis) return {};
    if (i && words[i].baslangic < words[i - 1].baslangic) return {};
  }
  return words;
}

bool has_unspaced_script(std::string_view t) {
  for (std::size_t at = 0; at < t.size();)
    if (is_unspaced_script_char(dil_kaydi::unicode::next_scalar(t, at))) return true;
  return false;
}

std::uint8_t confidence_byte(double c) {
  const double r = std::round(100.0 * c);
  return static_cast<std::uint8_t>(std::clamp(r, 0.0, 100.0));
}

// Counts runs of characters between white space: " a  b " gives 2.
std::size_t white_pieces(std::string_view text) {
  std::size_t n = 0;
  bool in_word = false;
  for (std::size_t at = 0; at < text.size();) {
    const bool white = dil_kaydi::unicode::is_white(dil_kaydi::unicode::next_scalar(text, at));
    if (!white && !in_word) ++n;
    in_word = !white;
  }
  return n;
}

// One value from 0 to 100 per white-space piece of the cleaned sentence. Unlike timed_words, each
// token that begins with white space opens a word here, spaced punctuation too, because that is
// how white_pieces counts.
std::vector<std::uint8_t> word_confidences(const json& segment, std::string_view cleaned) {
  struct Word {
    std::string text;
    std::vector<double> ps;
  };
  std::vector<Word> words;
  for (const json& token : tokens_of(segment)) {
    if (!token.is_object() || !token.contains("text") || !token["text"].is_string()) continue;
    const std::string& t = token["text"].get_ref<const std::string&>();
    if (trimmed_empty(t) || is_special(t)) continue;
    const auto p = token.find("p");
    if (p == token.end() || !p->is_number()) continue;
    const bool alnum = has_letter_or_digit(t);
    if (words.empty() || begins_white(t)) {
      words.push_back({t, {}});
    } else {
      words.back().text += t;
    }
    if (alnum) words.back().ps.push_back(p->get<double>());
  }
  // Values are matched to words by position alone, so if cleaning changed the number of words, or
  // a token was skipped, none are returned.
  if (words.size() != white_pieces(cleaned)) return {};
  std::vector<std::uint8_t> out;
  out.reserve(words.size());
  for (const Word& w : words) {
    // Punctuation alone has no probabilities and keeps full confidence.
    double c = 1.0;
    if (!w.ps.empty()) {
      // In a script without spaces one piece can be a whole sentence, and its minimum would let
      // one weak token mark all of it. For 0.5 and 0.9 the geometric mean gives 67, the minimum
      // 50.
      if (has_unspaced_script(w.text)) {
        const auto m = mean_log(w.ps);
        c = m ? std::exp(*m) : 1.0;
      } else {
        c = *std::min_element(w.ps.begin(), w.ps.end());
      }
    }
    out.push_back(confidence_byte(c));
  }
  return out;
}

std::optional<std::string> reported_language(const json& root) {
  const auto result = root.find("result");
  if (result == root.end() || !result->is_object()) return std::nullopt;
  const auto language = result->find("language");
  if (language == result->end() || !language->is_string()) return std::nullopt;
  std::string code(dil_kaydi::unicode::trim_white(language->get_ref<const std::string&>()));
  if (code.empty()) return std::nullopt;
  // Lowers ASCII letters only, independent of the locale.
  for (char& c : code)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return code;
}

}  // namespace

std::string_view segment_fault_name(SegmentFault fault) {
  // Indexed by the enum value without a check, so the order must follow SegmentFault and a new
  // fault needs its name here.
  static constexpr std::array<std::string_view, 5> kNames = {
      "MetinYok", "ZamanYok", "ZamanGecersiz", "TersAralik", "SureyiAsiyor"};
  return kNames[static_cast<std::size_t>(fault)];
}

std::optional<ParsedTranscript> parse_whisper_json(std::string_view text,
                                                   std::optional<std::int64_t> audio_ms,
                                                   const std::optional<SpeechSpanContext>& context,
                                                   WordTiming timing) {
  // With exceptions off, bad JSON comes back as a discarded value.
  const json root = json::parse(text, nullptr, false);
  if (root.is_discarded() || !root.is_object()) return std::nullopt;
  const auto found = root.find("transcription");
  if (found == root.end() || !found->is_array()) return std::nullopt;
  const json& all = *found;

  // Holds one entry per segment only when no segment is faulty. The return below guarantees that,
  // so times[i] belongs to all[i]. An empty array is no fault and gives a result without
  // sentences.
  std::vector<SegmentTimes> times;
  std::size_t faulty = 0;
  std::optional<SegmentFault> first_fault;
  for (const json& segment : all) {
    auto t = read_times(segment, audio_ms);
    if (t) {
      times.push_back(*t);
      continue;
    }
    ++faulty;
    if (!first_fault) first_fault = t.error();
  }
  if (faulty) {
    write_log_line(kLogWarning,
                   fill_in("whisper çıktısı geçersiz: {}/{} segment bozuk (ilk neden {}) — "
                           "çözümlenemedi sayılıyor",
                           faulty, all.size(), segment_fault_name(*first_fault)));
    return std::nullopt;
  }

  ParsedTranscript parsed;
  std::vector<double> all_probabilities;
  std::size_t low_confidence = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const json& segment = all[i];
    std::vector<double> ps;
    collect_probabilities(segment, ps);
    all_probabilities.insert(all_probabilities.end(), ps.begin(), ps.end());
    // A segment with no usable probability has no score and is not counted as low.
    if (const auto score = mean_log(ps); score && *score < kLowConfidence) ++low_confidence;

    const std::string seg_text(
        dil_kaydi::unicode::trim_white(segment["text"].get_ref<const std::string&>()));
    const auto raw_label = konusma_kalibre::classify_transcript_text(seg_text);
    // Raw segments are kept or dropped by the label of the uncleaned text; every segment still
    // yields a sentence, filtered further down.
    if (konusma_kalibre::keep_labelled_segment(times[i].from, times[i].to, raw_label, context))
      parsed.raw_segments.push_back({seg_text, times[i].from, times[i].to,
                                     timed_words(all, i, seg_text, times[i], audio_ms, timing)});

    std::string cleaned = konusma_kalibre::clean_transcript_text(seg_text).value_or(seg_text);
    TranscriptSentence sentence;
    sentence.start_ms = times[i].from;
    sentence.end_ms = times[i].to;
    // Confidences and label both read cleaned, so they come before the move.
    sentence.word_confidences = word_confidences(segment, cleaned);
    sentence.label = konusma_kalibre::classify_transcript_text(cleaned);
    sentence.text = std::move(cleaned);
    parsed.sentences.push_back(std::move(sentence));
  }

  makine::wait_speech_model_lock();
  // Repeats are marked while the list is complete, then the filter acts on the labels. Filtering
  // first would hide the sentences that were removed from the marking.
  konusma_kalibre::mark_repeated_sentences(parsed.sentences);
  parsed.sentences =
      konusma_kalibre::filter_labelled_sentences(std::move(parsed.sentences), context);
  // Labels only serve the filter and do not leave this function.
  for (TranscriptSentence& s : parsed.sentences) s.label.reset();
  if (low_confidence)
    write_log_line(kLogInfo,
                   fill_in("güven eşiğinin altında {} segment — tutuldu, kelimeleri işaretli",
                           low_confidence));
  parsed.language = reported_language(root);
  // Covers the segments dropped above as well, and weighs by token, so a long segment counts for
  // more than a short one.
  parsed.clip_score = mean_log(all_probabilities);
  return parsed;
}

}  // namespace corvak::transcribe
