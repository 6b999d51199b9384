/*
 * Turns two fixed phrase lists into folded words and finds such phrases in text that is already
 * cut into words. prepare_phrase folds a phrase first, then alnum_words and, for CJK,
 * compact_alnum_text cut that same folded text. credit_phrases and channel_phrases each keep one
 * prepared list for the life of the process. match_phrase compares words exactly, so the text's
 * words must come from the same folding and the same cutting, or equal phrases will not meet.
 */
#include "konusma_kalibre/phrases.h"

#include <array>

#include "dil_kaydi/normalize.h"
#include "dil_kaydi/unicode.h"
#include "konusma_kalibre/text_classes.h"

namespace corvak::konusma_kalibre {
namespace {

// The first two credit lines name a subtitling site and a subtitler: their
// words are not settled, so they stay without words and never match.
constexpr std::string_view kUnsettled = "";

// Preparation keeps one entry per item in this order, the two without words included; match_phrase
// turns those away by their length of zero. Three lines, such as "legendado por", also stand in
// the channel list, so a text holding one of them matches in both.
constexpr auto kCreditList = std::to_array<std::string_view>({
    kUnsettled,
    kUnsettled,
    "bu dizinin betimlemesi",
    "untertitel im auftrag des zdf",
    "untertitelung des zdf",
    "untertitelung im auftrag des zdf",
    "sous-titres réalisés par",
    "sous-titrage société radio-canada",
    "sous-titrage st' 501",
    "subtítulos realizados por",
    "subtitulado por la comunidad",
    "subtítulos por la comunidad",
    "legendas pela comunidade",
    "legendado por",
    "sottotitoli creati dalla comunità",
    "sottotitoli a cura di",
});

// Punctuation here only separates words: "abonnez-vous" and "abonnez vous" prepare to the same two
// words, and "don't" becomes "don" and "t", whichever kind of apostrophe is used. Short entries
// such as "subscribe" match as a single word anywhere in a text, so what a match means has to be
// decided from the mask and not from the match alone.
constexpr auto kChannelList = std::to_array<std::string_view>({
    // Turkish, then its sound words
    "altyazı",
    "altyazı çevirmeni",
    "sesli betimleme",
    "abone ol",
    "abone olun",
    "abone olmayı unutmayın",
    "kanalımıza abone olun",
    "beğenmeyi unutmayın",
    "yorumlarda buluşalım",
    "bir sonraki videoda görüşmek üzere",
    "izlediğiniz için teşekkürler",
    "izlediğiniz için teşekkür ederim",
    "iyi seyirler",
    "kanalıma hoş geldiniz",
    "müzik",
    "alkış",
    // English
    "thanks for watching",
    "thank you for watching",
    "thank you so much for watching",
    "please subscribe",
    "subscribe",
    "subscribe to my channel",
    "like and subscribe",
    "don't forget to subscribe",
    "don't forget to like and subscribe",
    "see you in the next video",
    "see you next time",
    "see you in the next one",
    "subtitles by",
    "translated by",
    // German
    "vielen dank fürs zuschauen",
    "danke fürs zuschauen",
    "vielen dank fürs zusehen",
    "danke fürs zusehen",
    "abonniert den kanal",
    "kanal abonnieren",
    "nicht vergessen zu abonnieren",
    "bis zum nächsten mal",
    "bis zum nächsten video",
    "untertitel von",
    "untertitel:",
    "untertitel",
    // French
    "merci d'avoir regardé",
    "merci d'avoir regardé cette vidéo",
    "merci d'avoir visionné cette vidéo",
    "merci de regarder",
    "abonnez-vous",
    "abonnez vous",
    "n'oubliez pas de vous abonner",
    "n'hésitez pas à vous abonner",
    "à bientôt pour une nouvelle vidéo",
    "sous-titres par",
    "sous-titrage",
    "sous-titres",
    // Japanese
    "ご視聴ありがとうございました",
    "ご視聴ありがとうございます",
    "ご覧いただきありがとうございます",
    "ご覧いただきありがとうございました",
    "チャンネル登録よろしくお願いします",
    "チャンネル登録お願いします",
    "チャンネル登録よろしくお願いいたします",
    "高評価とチャンネル登録お願いします",
    "高評価チャンネル登録よろしくお願いします",
    "次の動画でお会いしましょう",
    "字幕",
    // Korean
    "시청해주셔서 감사합니다",
    "시청해 주셔서 감사합니다",
    "시청해 주셔서 고맙습니다",
    "구독과 좋아요 부탁드립니다",
    "구독과 좋아요",
    "좋아요와 구독",
    "구독과 좋아요 눌러주세요",
    "구독과 좋아요 알림설정까지",
    "구독과 좋아요 알림 설정까지",
    "다음 영상에서 만나요",
    "채널에 가입하여 혜택을 누려보세요",
    "자막",
    // Spanish
    "gracias por ver",
    "gracias por ver el video",
    "gracias por ver el vídeo",
    "gracias por ver este video",
    "gracias por ver este vídeo",
    "muchas gracias por ver el video",
    "muchas gracias por ver el vídeo",
    "suscríbete",
    "suscríbete al canal",
    "no olvides suscribirte",
    "dale like y suscríbete",
    "nos vemos en el próximo video",
    "nos vemos en el próximo vídeo",
    "hasta el próximo video",
    "hasta el próximo vídeo",
    "subtítulos por",
    "subtítulos realizados por",
    "subtítulos",
    // Portuguese
    "obrigado por assistir",
    "obrigada por assistir",
    "obrigado por assistir a este vídeo",
    "obrigada por assistir a este vídeo",
    "muito obrigado por assistir",
    "muito obrigada por assistir",
    "inscreva-se",
    "inscreva-se no canal",
    "inscrevam-se no canal",
    "não se esqueça de se inscrever",
    "deixe seu like",
    "deixe o seu like",
    "até o próximo vídeo",
    "até o próximo video",
    "legendado por",
    "legendas por",
    "legendas",
    // Italian
    "grazie per la visione",
    "grazie per aver guardato",
    "grazie per aver guardato questo video",
    "grazie mille per aver guardato",
    "iscriviti al canale",
    "non dimenticare di iscriverti",
    "lascia un like e iscriviti",
    "ci vediamo nel prossimo video",
    "al prossimo video",
    "sottotitoli a cura di",
    "sottotitoli per",
    "sottotitoli",
});

// The array's length is part of its type, so the reserve is exact and a phrase added to a list
// needs no count changed elsewhere.
template <std::size_t N>
std::vector<PhraseEntry> prepare_all(const std::array<std::string_view, N>& list) {
  std::vector<PhraseEntry> entries;
  entries.reserve(N);
  for (std::string_view phrase : list) entries.push_back(prepare_phrase(phrase));
  return entries;
}

}  // namespace

// The compact form makes CJK phrases comparable when spacing differs. The Korean thanks written
// with "시청해주셔서" and with "시청해 주셔서" cut into two and three words, yet both compact to the same
// string. Phrases without CJK characters leave it unset, which differs from an empty string.
PhraseEntry prepare_phrase(std::string_view phrase) {
  const std::string lower = fold_case_turkish(phrase);
  PhraseEntry entry{alnum_words(lower), std::nullopt};
  if (contains_cjk(lower)) entry.compact = compact_alnum_text(lower);
  return entry;
}

// A local static is initialised once even when several threads make the first call together, and
// the vector is const afterwards, so the returned reference can be shared without a lock and stays
// valid until the process ends.
const std::vector<PhraseEntry>& credit_phrases() {
  static const std::vector<PhraseEntry> entries = prepare_all(kCreditList);
  return entries;
}

const std::vector<PhraseEntry>& channel_phrases() {
  static const std::vector<PhraseEntry> entries = prepare_all(kChannelList);
  return entries;
}

// Walks the text one character at a time and copies the original bytes of each kept character, so
// nothing is re-encoded. For example "st' 501" gives "st" and "501": the apostrophe closes the
// first word, and the space after it finds nothing open and adds no empty word. Case is left as it
// was; folding has to come first.
std::vector<std::string> alnum_words(std::string_view text) {
  std::vector<std::string> words;
  std::string current;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t begin = at;
    // next_scalar moves `at` past the character it reads, which is what advances the loop and
    // makes [begin, at) that character's bytes.
    const char32_t c = dil_kaydi::unicode::next_scalar(text, at);
    if (is_letter_or_digit(c)) {
      current.append(text.substr(begin, at - begin));
    } else if (!current.empty()) {
      words.push_back(std::move(current));
      // A moved-from string has an unspecified value, so it is emptied before the next word is
      // collected.
      current.clear();
    }
  }
  // A word that runs to the end of the text has no separator after it to close it.
  if (!current.empty()) words.push_back(std::move(current));
  return words;
}

// Uses the same character test as alnum_words, so the result equals that function's words joined
// without gaps: "a b, 1" gives "ab1". Word borders are lost, so a search in this form can also hit
// across two words.
std::string compact_alnum_text(std::string_view text) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t begin = at;
    if (is_letter_or_digit(dil_kaydi::unicode::next_scalar(text, at)))
      out.append(text.substr(begin, at - begin));
  }
  return out;
}

// Tries each start position from the left and stops at the first full match. With the words
// "lütfen", "abone", "ol" and the phrase "abone", "ol", start 0 fails, start 1 matches, and flags
// 1 and 2 are set. Flags are only ever set, never cleared, so one mask can be passed through many
// phrases to collect all the words they cover.
bool match_phrase(std::span<const std::string> words, std::span<const std::string> phrase,
                  std::vector<bool>& mask) {
  const std::size_t n = phrase.size();
  // Without the zero test an empty phrase would compare equal at the first position and count as
  // found.
  if (n == 0 || n > words.size()) return false;
  for (std::size_t i = 0; i + n <= words.size(); ++i) {
    bool equal = true;
    for (std::size_t k = 0; k < n && equal; ++k) equal = words[i + k] == phrase[k];
    if (!equal) continue;
    // The mask grows only on a match and keeps the flags it had. After calls that all fail, a mask
    // that came in empty is still empty, so callers must not index it by word without checking its
    // size.
    if (mask.size() < words.size()) mask.resize(words.size(), false);
    for (std::size_t k = 0; k < n; ++k) mask[i + k] = true;
    return true;
  }
  return false;
}

}  // namespace corvak::konusma_kalibre
