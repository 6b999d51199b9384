/*
 * Tells whether a word is a filler by a linear search through two constant lists, one of
 * Latin-script words from several languages mixed with clip and camera words, the other Korean.
 * The lists are constexpr views of literals, so a lookup allocates nothing and can run from
 * several threads at once.
 */
#include "scan/filler_words.h"

#include <algorithm>
#include <array>

namespace corvak::scan {

namespace {

// Kept in the order the list was written; the Latin words without accents.
constexpr std::array<std::string_view, 212> kFillerWords = {
    "ve",    "ile",     "bir",   "bu",     "o",      "icin",   "de",     "da",    "ki",
    "mi",    "mu",      "ama",   "fakat",  "lakin",  "cok",    "daha",   "en",    "gibi",
    "kadar", "her",     "hic",   "sey",    "bunu",   "buna",   "bunda",  "ondan", "sonra",
    "once",  "var",     "yok",   "evet",   "hayir",  "tamam",  "oldu",   "olan",  "olarak",
    "ben",   "sen",     "biz",   "siz",    "onlar",  "diye",   "nasil",  "neden", "nerede",
    "the",   "and",     "a",     "an",     "in",     "on",     "at",     "to",    "for",
    "of",    "with",    "is",    "are",    "was",    "were",   "it",     "this",  "that",
    "these", "those",   "from",  "by",     "as",     "be",     "have",   "has",   "had",
    "do",    "does",    "did",   "but",    "not",    "what",   "all",    "when",  "where",
    "who",   "which",   "why",   "how",    "can",    "could",  "will",   "would", "should",
    "there", "their",   "they",  "them",   "und",    "der",    "die",    "das",   "ein",
    "eine",  "ist",     "sind",  "mit",    "fur",    "den",    "dem",    "des",   "nicht",
    "von",   "zu",      "im",    "le",     "la",     "les",    "un",     "une",   "des",
    "et",    "est",     "dans",  "pour",   "avec",   "sur",    "qui",    "que",   "pas",
    "par",   "ce",      "cette", "los",    "las",    "una",    "unos",   "unas",  "del",
    "con",   "por",     "como",  "pero",   "mas",    "muy",    "este",   "esta",  "esto",
    "eso",   "ese",     "esa",   "pues",   "bueno",  "porque", "cuando", "donde", "aqui",
    "ahi",   "tambien", "uma",   "uns",    "umas",   "nos",    "nas",    "com",   "pela",
    "muito", "isso",    "isto",  "esse",   "essa",   "entao",  "tem",    "nao",   "sim",
    "bem",   "quando",  "onde",  "gli",    "della",  "dei",    "delle",  "nel",   "nella",
    "che",   "per",     "non",   "sono",   "questo", "questa", "anche",  "molto", "het",
    "een",   "voor",    "aan",   "dat",    "met",    "niet",   "ook",    "maar",  "zijn",
    "video", "clip",    "rec",   "record", "camera", "kamera", "iphone", "gopro", "dji",
    "canon", "sony",    "nikon", "mov",    "mp4",
};

// Each array's size is written out and has to follow its entries. One entry too many does not
// compile, but one too few leaves an empty view at the end, and an empty word would then count as
// filler.
constexpr std::array<std::string_view, 19> kKoreanFillerWords = {
    "근데",   "이거",   "그거",   "저거",   "우리",   "정말",   "진짜",
    "너무",   "그리고", "그래서", "하지만", "그런데", "있어요", "없어요",
    "합니다", "했어요", "같아요", "이렇게", "그렇게",
};

}  // namespace

// The caller lowercases the word and strips its accents first: "fur" is found, while "Fur" and
// "für" are not. Korean words need the same Unicode form as the list, since bytes are compared.
bool is_filler_word(std::string_view word) {
  // A match must cover the whole word, so "videos" is not filler although "video" is. Order and
  // repeats, such as "des", do not change the answer.
  return std::ranges::find(kFillerWords, word) != kFillerWords.end() ||
         std::ranges::find(kKoreanFillerWords, word) != kKoreanFillerWords.end();
}

}  // namespace corvak::scan
