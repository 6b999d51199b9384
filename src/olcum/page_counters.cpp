/*
 * Turns key and value pairs into usage counters, letting most keys through only if they match a
 * fixed list or a strict form. count_page_pairs limits how many pairs are read and passes each to
 * count_pair. That tries the fixed page keys first, then warnings, then keys of two or three
 * dotted parts. A pair that matches nothing is dropped silently.
 */
#include "olcum/page_counters.h"

#include <algorithm>
#include <array>
#include <vector>

#include "runtime/usage_counts.h"
#include "search/search_measurement.h"

namespace corvak::olcum {
namespace {

constexpr std::uint64_t kCountCap = 10000;
// Shared by the "komut." durations and "lenvor.acilis_ms".
constexpr std::array<std::uint64_t, 6> kCommandBounds = {100, 150, 250, 500, 1000, 2000};

// The size must equal the number of words. With fewer words the spare slots would be empty
// strings, and "ozellik." with nothing after the dot would then match; with more, the array does
// not compile. The same holds for kCullKeys.
constexpr std::array<std::string_view, 22> kFeatures = {"lut",
                                                        "cop",
                                                        "space",
                                                        "arama",
                                                        "lenvor",
                                                        "duello",
                                                        "benzer",
                                                        "eklenti",
                                                        "kilavuz",
                                                        "diske_al",
                                                        "temizlik",
                                                        "klipte_ara",
                                                        "sense_cipi",
                                                        "hizli_kopya",
                                                        "telefon_link",
                                                        "cekim_listesi",
                                                        "kare_yakalama",
                                                        "disa_aktarma_fcp",
                                                        "kisayol_penceresi",
                                                        "disa_aktarma_klasor",
                                                        "disa_aktarma_resolve",
                                                        "disa_aktarma_premiere"};

constexpr std::array<std::string_view, 28> kCullKeys = {
    "k",      "m",         "r",     "z",     "g",   "f",    "d",     "s",  "u",    "i",
    "o",      "p",         "space", "enter", "esc", "left", "right", "up", "down", "tab",
    "delete", "backspace", "1",     "2",     "3",   "4",    "5",     "0"};

// The comparison is exact, case included. This overload serves the constant arrays; the next one
// serves word lists written in braces at the call.
template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& words, std::string_view word) {
  return std::ranges::find(words, word) != words.end();
}
bool one_of(std::initializer_list<std::string_view> words, std::string_view word) {
  return std::ranges::find(words, word) != words.end();
}

bool lower(char c) { return c >= 'a' && c <= 'z'; }
bool digit(char c) { return c >= '0' && c <= '9'; }

// "count c": 1 for a zero value, else the value capped at 10000.
void count_capped(const std::string& key, std::uint64_t v) {
  add_usage_count(key, v == 0 ? 1 : std::min(v, kCountCap));
}

// The length test comes first, so front() is never called on an empty name. "ab" is too short and
// "1ab" starts with a digit; both are refused.
bool command_name(std::string_view name) {
  return name.size() >= 3 && name.size() <= 40 && lower(name.front()) &&
         std::ranges::all_of(name, [](char c) { return lower(c) || digit(c) || c == '_'; });
}

// The accepted value becomes part of the counter key, so this check bounds which "ortam." keys can
// arise. "dil" accepts by shape, not by list: "tr" passes, "tr-TR" does not.
bool environment_value(std::string_view what, std::string_view value) {
  if (what == "dil")
    return (value.size() == 2 || value.size() == 3) && std::ranges::all_of(value, lower);
  if (what == "tema") return one_of({"acik", "koyu", "sistem"}, value);
  if (what == "ekran") return one_of({"1", "2", "3p"}, value);
  if (what == "retina" || what == "ag_diski" || what == "hareket_azalt")
    return one_of({"evet", "hayir"}, value);
  if (what == "kaynak_disk") return one_of({"0", "1", "2", "3p"}, value);
  if (what == "bos_disk_gb") return one_of({"lt10", "lt50", "lt200", "lt1000", "ge1000"}, value);
  if (what == "dusuk_disk_uyari") return value == "goruldu";
  return false;
}

bool question_answer(std::string_view question, std::string_view answer) {
  if (question == "kurgu_program") return one_of({"fcp", "diger", "resolve", "premiere"}, answer);
  if (question == "kurgu") return one_of({"evet", "hayir", "denemedim"}, answer);
  if (question == "fayda") return one_of({"1", "2", "3", "4", "5"}, answer);
  return false;
}

// Empty parts are kept, so "a..b" gives three parts and an empty key gives one empty part. The
// parts are views into `key` and must not outlive it.
std::vector<std::string_view> split_dots(std::string_view key) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const auto dot = key.find('.', start);
    parts.push_back(
        key.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// Returns true once the key has been handled, which tells count_pair to stop. These page keys
// carry no dots and are renamed to dotted counters here, for example "kaydirma_gec" to
// "kaydirma.gec".
bool fixed_page_key(std::string_view key, std::uint64_t v) {
  static constexpr std::array<std::uint64_t, 3> kFreezeBounds = {1000, 2000, 5000};
  static constexpr std::array<std::uint64_t, 5> kCatalogueBounds = {500, 1000, 2000, 4000, 8000};
  static constexpr std::pair<std::string_view, std::string_view> kSums[] = {
      {"kaydirma_gec", "kaydirma.gec"},       {"kaydirma_kare", "kaydirma.kare"},
      {"lenvor_bekleme", "lenvor.bekleme"},   {"oynatma_izlenen", "oynatma.izlenen"},
      {"oynatma_takilma", "oynatma.takilma"},
  };
  for (const auto& [page, counter] : kSums) {
    if (key == page) {
      // The value is added as it came: these counters are sums, so neither the 10000 cap nor the
      // rule that turns 0 into 1 applies.
      add_usage_count(counter, v);
      return true;
    }
  }
  if (key == "donma_ms") {
    add_usage_count("donma.sayi", 1);
    bucket_measure_key("donma.ms", v, kFreezeBounds);
  } else if (key == "lenvor_acilis_ms") {
    search::count_untouched_search();
    bucket_measure_key("lenvor.acilis_ms", v, kCommandBounds);
  } else if (key == "katalog_acilis_ms") {
    bucket_measure_key("katalog.acilis_ms", v, kCatalogueBounds);
  } else {
    return false;
  }
  return true;
}

void count_pair(std::string_view key, std::uint64_t v) {
  if (fixed_page_key(key, v)) return;
  // Handled before the split because the text after the prefix may hold dots itself:
  // "uyari.disk.dolu" is counted as "uyari.disk_dolu" instead of being treated as a three-part
  // key.
  if (key.starts_with("uyari.")) {
    const std::string suffix = warning_counter_suffix(key.substr(6));
    // A warning counts once whatever `v` is; a text without a usable character counts nothing.
    if (!suffix.empty()) add_usage_count("uyari." + suffix, 1);
    return;
  }
  const auto parts = split_dots(key);
  if (parts.size() == 2) {
    const std::string first(parts[0]), second(parts[1]);
    if (first == "huni")
      record_usage_milestone(second);
    else if (first == "eleme" && second == "geri_al")
      count_capped("eleme.geri_al", v);
    else if (first == "komut" && command_name(second))
      bucket_measure_key("komut." + second, v, kCommandBounds);
    else if (first == "ozellik" && one_of(kFeatures, second))
      count_capped("ozellik." + second, v);
    else if (first == "activity" && one_of({"duraklat", "durdur"}, second))
      count_capped("activity." + second, v);
    // A two-part key ends here whether or not it matched.
    return;
  }
  if (parts.size() != 3) return;
  const std::string second(parts[1]), third(parts[2]);
  // The parts are checked together, since the third is valid only for its second: "ortam.ekran.3p"
  // counts, "ortam.retina.3p" does not.
  if (parts[0] == "ortam" && environment_value(second, third))
    count_capped("ortam." + second + "." + third, v);
  else if (parts[0] == "eleme" && second == "tus" && one_of(kCullKeys, third))
    count_capped("eleme.tus." + third, v);
  else if (parts[0] == "eleme" && second == "yuzey" && one_of({"space", "izgara", "lenvor"}, third))
    count_capped("eleme.yuzey." + third, v);
  else if (parts[0] == "soru" && question_answer(second, third))
    count_capped("soru." + second + "." + third, v);
}

}  // namespace

// Lower-cases ASCII letters and folds each run of other characters into one underscore, then trims
// both ends. " Disk DOLU!! (90%)" first becomes "_disk_dolu_90_" and ends as "disk_dolu_90".
std::string warning_counter_suffix(std::string_view message_key) {
  std::string built;
  // Reads at most 120 bytes, one byte at a time, so a letter outside ASCII becomes an underscore,
  // its bytes folding into one.
  for (char c : message_key.substr(0, 120)) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (lower(c) || digit(c))
      built += c;
    else if (!built.ends_with('_'))
      built += '_';
  }
  const auto strip = [](std::string& text) {
    while (text.ends_with('_')) text.pop_back();
  };
  const auto first = built.find_first_not_of('_');
  // Text made only of separators has no first character to keep; passing npos to substr would
  // throw, so it becomes empty here.
  built = first == std::string::npos ? "" : built.substr(first);
  strip(built);
  built = built.substr(0, 56);
  // The cut at 56 can fall right after an underscore, so the end is trimmed a second time.
  strip(built);
  return built;
}

void count_page_pairs(std::span<const PageCounterPair> pairs) {
  // Pairs past kMostPagePairs are ignored. The min is needed because first() must not be asked for
  // more elements than the span holds.
  for (const auto& [key, value] : pairs.first(std::min(pairs.size(), kMostPagePairs)))
    count_pair(key, value);
}

}  // namespace corvak::olcum
