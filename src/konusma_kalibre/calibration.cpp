/*
 * Finds transcript text that is probably not real speech and decides what of it stays. The text
 * rules label a sentence or shorten stuttering loops in it; the repeat marking then looks at
 * sentences still without a label, so the text labels must be set before it. The filter reads the
 * labels that stand by then, lets detected speech rescue some of them, and adds to process-wide
 * counters that it also logs. The ambience verdict stands apart: it weighs a sentence against
 * scores for music, crowd and speech and changes nothing.
 */
#include "konusma_kalibre/calibration.h"

#include <algorithm>
#include <array>
#include <map>

#include "dil_kaydi/normalize.h"
#include "dil_kaydi/unicode.h"
#include "konusma_kalibre/phrases.h"
#include "konusma_kalibre/text_classes.h"
#include "runtime/fill.h"
#include "runtime/log.h"
#include "runtime/text.h"
#include "runtime/unicode_case.h"

namespace corvak::konusma_kalibre {
namespace {

// The pause counted between two spans in joined time. It must equal the silence put between them
// in the joined audio, or times after the first span shift.
constexpr std::int64_t kJoinGapMs = 600;

// Totals since the process started, one slot per label index. They are atomic so that several
// threads can filter at once; relaxed order is enough because no other data depends on them.
struct Counters {
  std::array<std::atomic<std::uint64_t>, kFilterLabelCount> dropped{};
  std::array<std::atomic<std::uint64_t>, kFilterLabelCount> kept{};
};

Counters& counters() {
  static Counters c;
  return c;
}

// Brackets count in their ASCII, CJK and full-width forms.
bool opens_sound_tag(char32_t c) {
  return c == '(' || c == '*' || c == '[' || c == 0x3010 || c == 0x3014 || c == 0xFF08 ||
         c == 0xFF3B;
}

// The word without its outer punctuation, lower-cased.
std::string loop_key(std::string_view word) {
  std::vector<char32_t> chars = scalars(word);
  auto first = std::find_if(chars.begin(), chars.end(), is_letter_or_digit);
  auto last = std::find_if(chars.rbegin(), chars.rend(), is_letter_or_digit).base();
  // A word without a letter or digit gets the empty key, so such words equal one another: "- - -
  // -" counts as a loop of four.
  if (first >= last) return {};
  return lowercase_unicode(utf8(std::vector<char32_t>(first, last)));
}

// At each position the repeated unit that covers the most words wins and is kept once, in its
// first spelling. One word must come four times in a row, a unit of two to four words three times:
// "evet evet evet evet tamam" becomes "evet tamam". Gives nullopt when nothing was shortened.
std::optional<std::string> collapse_word_loops(const std::vector<std::string>& words) {
  const std::size_t n = words.size();
  if (n < 4) return std::nullopt;
  std::vector<std::string> keys;
  keys.reserve(n);
  for (const std::string& w : words) keys.push_back(loop_key(w));
  std::vector<std::string> kept;
  bool skipped = false;
  for (std::size_t v = 0; v < n;) {
    std::size_t best_k = 0, best_r = 0;
    if (n - v >= 2) {
      std::size_t r1 = 1;
      while (v + r1 < n && keys[v + r1] == keys[v]) ++r1;
      if (r1 >= 4) best_k = 1, best_r = r1;
    }
    for (std::size_t k = 2; k <= 4; ++k) {
      // A longer unit needs still more words, so the search can end here.
      if (n - v < 2 * k) break;
      std::size_t r = 1;
      while (v + (r + 1) * k <= n &&
             std::equal(keys.begin() + v, keys.begin() + v + k, keys.begin() + v + r * k))
        ++r;
      // The comparison is strict, so a tie goes to the shorter unit: six equal words are one word
      // six times, not a pair three times.
      if (r >= 3 && r * k > best_r * best_k) best_k = k, best_r = r;
    }
    if (best_k) {
      kept.insert(kept.end(), words.begin() + v, words.begin() + v + best_k);
      v += best_k * best_r;
      skipped = true;
    } else {
      kept.push_back(words[v]);
      ++v;
    }
  }
  if (!skipped) return std::nullopt;
  return join_texts(kept, " ");
}

// Gives one character for one, so the folded and the written text share their indexes.
char32_t loop_fold(char32_t c) {
  if (c < 0x80) return lower_scalar(c);
  return c >= 0xC0 ? lower_scalar(c) : c;
}

// Empty pieces are kept: "a  b" gives "a", "" and "b", and joining them with a space restores the
// text exactly.
std::vector<std::string> split_spaces(std::string_view text) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(' ', start);
    pieces.emplace_back(
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return pieces;
    start = end + 1;
  }
}

// Joined-WAV time to clip time; a time in a gap goes to the next span's start
// or, for an end, to the end of the span before it.
std::int64_t map_joined_time(std::int64_t t, const std::vector<TimeSpan>& spans, bool as_end) {
  // With the spans 1000-3000 and 5000-6000 the second starts at joined time 2600. So 2700 maps to
  // 5100, while 2500 lies in the gap and maps to 5000 as a start or 3000 as an end. Without spans
  // the time is returned unchanged; past the last span it becomes that span's end.
  if (spans.empty()) return t;
  std::int64_t d = 0;
  for (std::size_t i = 0; i < spans.size(); ++i) {
    const auto [start, end] = spans[i];
    const std::int64_t length = std::max<std::int64_t>(0, end - start);
    if (t <= d + length) return std::clamp(start + t - d, start, start + length);
    if (i + 1 < spans.size() && t < d + length + kJoinGapMs)
      return as_end ? start + length : spans[i + 1].first;
    d += length + kJoinGapMs;
  }
  return spans.back().second;
}

std::size_t label_index(SegmentLabel label) { return static_cast<std::size_t>(label); }

bool channel_phrase_in(std::string_view text) {
  const std::string lower = fold_case_turkish(text);
  const std::vector<std::string> words = alnum_words(lower);
  // match_phrase needs a mask to mark; here only its yes or no counts.
  std::vector<bool> mask(words.size(), false);
  const bool cjk = contains_cjk(lower);
  const std::string compact = cjk ? compact_alnum_text(lower) : std::string();
  for (const PhraseEntry& phrase : channel_phrases()) {
    if (cjk && phrase.compact) {
      if (!phrase.compact->empty() && compact.find(*phrase.compact) != std::string::npos)
        return true;
      // In CJK text a phrase with a compact form is decided by that form alone; the word match is
      // not tried for it.
      continue;
    }
    // Phrases of a single word do not count here, unlike in classify_transcript_text.
    if (phrase.words.size() >= 2 && match_phrase(words, phrase.words, mask)) return true;
  }
  return false;
}

}  // namespace

// The names stand in the numeric order of SegmentLabel and the index is not checked, so a new
// label needs its name at the matching place.
std::string_view label_name(SegmentLabel label) {
  static constexpr std::array<std::string_view, 7> kNames = {
      "etiket", "kunye", "kalip", "kisa", "tekrar", "bitisik-tekrar", "guvensiz"};
  return kNames[label_index(label)];
}

std::optional<SegmentLabel> classify_transcript_text(std::string_view text) {
  const std::string_view t = dil_kaydi::unicode::trim_white(text);
  const std::vector<char32_t> chars = scalars(t);
  // Also true for empty text, which is why chars.front() below has a character to read.
  if (std::none_of(chars.begin(), chars.end(), is_transcript_letter)) return SegmentLabel::Etiket;
  if (opens_sound_tag(chars.front())) return SegmentLabel::Etiket;
  const auto alnum = std::count_if(chars.begin(), chars.end(), is_letter_or_digit);
  const bool cjk = std::any_of(chars.begin(), chars.end(), is_cjk);
  // Three letters or digits are the least, or two as soon as one CJK character is present.
  if (alnum < (cjk ? 2 : 3)) return SegmentLabel::Kisa;
  const std::string lower = fold_case_turkish(t);
  const std::vector<std::string> words = alnum_words(lower);
  std::vector<bool> mask(words.size(), false);
  // Credits come before channel phrases because the label decides the fate: keep_labelled_segment
  // drops Kunye whatever was heard, but may keep Kalip.
  for (const PhraseEntry& credit : credit_phrases())
    if (match_phrase(words, credit.words, mask)) return SegmentLabel::Kunye;
  std::fill(mask.begin(), mask.end(), false);
  // The marks of all phrases gather in one mask, so a word covered by two phrases counts once.
  for (const PhraseEntry& phrase : channel_phrases()) match_phrase(words, phrase.words, mask);
  const auto flagged = static_cast<std::size_t>(std::count(mask.begin(), mask.end(), true));
  const std::size_t unflagged = words.size() - flagged;
  // Phrases must cover more words than they leave, and at most one may be left: three covered and
  // one left is Kalip, one and one is not, nor is five and two.
  if (unflagged < flagged && unflagged < 2) return SegmentLabel::Kalip;
  if (cjk) {
    std::string compact = compact_alnum_text(lower);
    bool removed = false;
    for (const PhraseEntry& phrase : channel_phrases()) {
      if (!phrase.compact || phrase.compact->empty()) continue;
      // Each pass shortens the text, so the loop ends. An empty phrase would be found forever,
      // which is why it is skipped above.
      for (std::size_t at; (at = compact.find(*phrase.compact)) != std::string::npos;) {
        compact.erase(at, phrase.compact->size());
        removed = true;
      }
    }
    if (removed && dil_kaydi::unicode::scalar_count(compact) <= 3) return SegmentLabel::Kalip;
  }
  return std::nullopt;
}

// The same search as for words, on characters and with units of up to 20. One character must come
// six times, a pair four times, a longer unit three times: "hahahaha" becomes "ha". Case is
// ignored in the comparison, and the first spelling is kept.
std::string collapse_character_loops(std::string_view piece) {
  const std::vector<char32_t> written = scalars(piece);
  std::vector<char32_t> folded(written.size());
  std::transform(written.begin(), written.end(), folded.begin(), loop_fold);
  const std::size_t n = written.size();
  std::vector<char32_t> out;
  out.reserve(n);
  for (std::size_t b = 0; b < n;) {
    std::size_t best_h = 0, best_i = 0;
    for (std::size_t h = 1; h <= 20 && b + 2 * h <= n; ++h) {
      // A unit with a digit in it is not collapsed, so a number keeps its zeros.
      if (std::any_of(written.begin() + b, written.begin() + b + h, is_transcript_digit)) continue;
      std::size_t i = 1;
      while (b + (i + 1) * h <= n &&
             std::equal(folded.begin() + b, folded.begin() + b + h, folded.begin() + b + i * h))
        ++i;
      const std::size_t needed = h == 1 ? 6 : h == 2 ? 4 : 3;
      if (i >= needed && h * i > best_h * best_i) best_h = h, best_i = i;
    }
    if (best_h) {
      out.insert(out.end(), written.begin() + b, written.begin() + b + best_h);
      b += best_h * best_i;
    } else {
      out.push_back(written[b]);
      ++b;
    }
  }
  return utf8(out);
}

// Word loops go first, then loops inside the remaining pieces. Gives nullopt when neither step
// changed anything, so the caller can keep its text.
std::optional<std::string> clean_transcript_text(std::string_view text) {
  const std::optional<std::string> first =
      collapse_word_loops(dil_kaydi::unicode::split_white(text));
  const std::string_view base = first ? std::string_view(*first) : text;
  std::vector<std::string> pieces = split_spaces(base);
  bool changed = false;
  for (std::string& piece : pieces) {
    // The shortest loop that can collapse is one character six times, so a piece of five or fewer
    // cannot change.
    if (dil_kaydi::unicode::scalar_count(piece) <= 5) continue;
    std::string collapsed = collapse_character_loops(piece);
    if (collapsed != piece) {
      piece = std::move(collapsed);
      changed = true;
    }
  }
  if (changed) return join_texts(pieces, " ");
  return first;
}

// First pass: when three or more unlabelled sentences all have the same text, all of them become
// Tekrar; otherwise a text met three times or more keeps its first sentence. A missing text counts
// as empty.
void mark_repeated_sentences(std::vector<TranscriptSentence>& sentences) {
  std::vector<TranscriptSentence*> unlabelled;
  std::map<std::string, std::size_t> occurrences;
  for (TranscriptSentence& s : sentences) {
    if (s.label) continue;
    unlabelled.push_back(&s);
    ++occurrences[s.text.value_or("")];
  }
  const bool all_same = unlabelled.size() >= 3 && occurrences.size() == 1;
  std::map<std::string, bool> met;
  for (TranscriptSentence* s : unlabelled) {
    const std::string text = s->text.value_or("");
    if (all_same || (occurrences[text] >= 3 && met[text])) s->label = SegmentLabel::Tekrar;
    met[text] = true;
  }
  const TranscriptSentence* previous = nullptr;
  // Second pass, for repeats the first one left, such as a text said just twice in a row. Labelled
  // sentences are stepped over, so two equal ones with a labelled one between them still count as
  // neighbours.
  for (TranscriptSentence& s : sentences) {
    if (s.label) continue;
    if (previous && previous->text.value_or("") == s.text.value_or(""))
      s.label = SegmentLabel::BitisikTekrar;
    previous = &s;
  }
}

bool keep_labelled_segment(std::int64_t start_ms, std::int64_t end_ms,
                           std::optional<SegmentLabel> label,
                           const std::optional<SpeechSpanContext>& context) {
  if (!label) return true;
  if (*label == SegmentLabel::Etiket || *label == SegmentLabel::Kunye) return false;
  // Without speech spans nothing can speak for a labelled sentence, so it is dropped.
  if (!context) return false;
  const std::int64_t start = map_joined_time(start_ms, context->span_map, false);
  // At least 1 ms long, so that a sentence without length still needs some overlap to be kept.
  const std::int64_t end = std::max(map_joined_time(end_ms, context->span_map, true), start + 1);
  std::int64_t overlap = 0;
  for (const auto& [s, e] : context->speech_spans)
    overlap += std::max<std::int64_t>(0, std::min(e, end) - std::max(s, start));
  // Either 300 ms of speech or 40 percent of the sentence is enough: one of 500 ms needs 200 ms,
  // and from 750 ms on the fixed 300 ms is the lower bar.
  return overlap >= 300 || static_cast<double>(overlap) >= 0.4 * static_cast<double>(end - start);
}

std::string label_counts_text(std::span<const SegmentLabel> labels) {
  std::vector<std::string> parts;
  // Guvensiz must remain the last label, or those after it are missing from the text.
  for (std::size_t i = 0; i <= label_index(SegmentLabel::Guvensiz); ++i) {
    const auto label = static_cast<SegmentLabel>(i);
    const auto n = std::count(labels.begin(), labels.end(), label);
    if (n) parts.push_back(fill_in("{}:{}", label_name(label), n));
  }
  return join_texts(parts, " ");
}

LabelTotals label_totals(SegmentLabel label) {
  const std::size_t i = label_index(label);
  if (i >= kFilterLabelCount) return {};
  return {counters().dropped[i].load(std::memory_order_relaxed),
          counters().kept[i].load(std::memory_order_relaxed)};
}

std::vector<TranscriptSentence> filter_labelled_sentences(
    std::vector<TranscriptSentence> sentences, const std::optional<SpeechSpanContext>& context) {
  std::vector<TranscriptSentence> kept;
  std::vector<SegmentLabel> dropped_labels, kept_labels;
  for (TranscriptSentence& s : sentences) {
    if (!s.label) {
      kept.push_back(std::move(s));
      continue;
    }
    const SegmentLabel label = *s.label;
    // An index past the counted labels goes to the last slot instead of past the array.
    const std::size_t i = std::min(label_index(label), kFilterLabelCount - 1);
    // A sentence without an end is judged as a point at its start.
    if (keep_labelled_segment(s.start_ms, s.end_ms.value_or(s.start_ms), label, context)) {
      counters().kept[i].fetch_add(1, std::memory_order_relaxed);
      kept_labels.push_back(label);
      kept.push_back(std::move(s));
    } else {
      counters().dropped[i].fetch_add(1, std::memory_order_relaxed);
      dropped_labels.push_back(label);
    }
  }
  if (!dropped_labels.empty() || !kept_labels.empty()) {
    std::vector<std::string> totals;
    for (std::size_t i = 0; i < kFilterLabelCount; ++i) {
      const LabelTotals t = label_totals(static_cast<SegmentLabel>(i));
      if (t.dropped + t.kept)
        totals.push_back(
            fill_in("{}:{}/{}", label_name(static_cast<SegmentLabel>(i)), t.dropped, t.kept));
    }
    write_log_line(kLogInfo,
                   fill_in("konuşma süzgeci: elenen [{}], VAD konuşma duyduğu için tutulan [{}]; "
                           "süreç toplamı elenen/tutulan [{}]",
                           label_counts_text(dropped_labels), label_counts_text(kept_labels),
                           join_texts(totals, " ")));
  }
  return kept;
}

// Asks first whether the sentence lies in loud surroundings; if not, it is kept without further
// tests. Then the first sign against it gives the verdict: little speech heard, unsure words, or a
// channel phrase.
AmbienceVerdict ambience_verdict(const TranscriptSentence& sentence,
                                 std::span<const ses_olcumu::SceneWindow> windows) {
  const std::int64_t s = sentence.start_ms;
  const std::int64_t e = sentence.end_ms.value_or(s);
  const std::int64_t last = std::max(s, e);
  std::size_t points = 0, loud = 0;
  // Samples every 100 ms and always the last moment too: 0 to 250 gives 0, 100, 200 and 250. An
  // end before the start leaves one point.
  for (std::int64_t p = s;; p = std::min(p + 100, last)) {
    ++points;
    double sum = 0;
    std::size_t covering = 0;
    for (const auto& w : windows) {
      if (w.start_ms <= p && p < w.end_ms) {
        sum += std::max(w.music_score, w.crowd_score);
        ++covering;
      }
    }
    // A point no window covers is not loud but still counts among the points.
    if (covering && sum / static_cast<double>(covering) >= 0.5) ++loud;
    if (p >= last) break;
  }
  if (static_cast<double>(loud) / static_cast<double>(points) < 0.5) return AmbienceVerdict::Keep;
  // Gives a sentence without length 1 ms, so the window around its start still overlaps it.
  const std::int64_t until = std::max(e, s + 1);
  double speech = 0;
  std::size_t overlapping = 0;
  for (const auto& w : windows) {
    if (w.start_ms < until && s < w.end_ms) {
      speech += w.speech_score;
      ++overlapping;
    }
  }
  if (overlapping && speech / static_cast<double>(overlapping) < 0.3)
    return AmbienceVerdict::SpeechNotHeard;
  const auto& conf = sentence.word_confidences;
  // Half of the words below 50 is enough: one of two, or two of three. Without confidences this
  // test is passed over.
  if (!conf.empty() && 2 * static_cast<std::size_t>(std::count_if(
                               conf.begin(), conf.end(), [](std::uint8_t c) { return c < 50; })) >=
                           conf.size())
    return AmbienceVerdict::NotSure;
  if (channel_phrase_in(sentence.text.value_or(""))) return AmbienceVerdict::ChannelPhrase;
  return AmbienceVerdict::Keep;
}

}  // namespace corvak::konusma_kalibre
