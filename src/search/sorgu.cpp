/*
 * Splits a search line at white space and turns it into conditions in two passes. The first takes
 * each key:value piece it can read as a field condition; FreeWordReader then walks the other words
 * and picks out dates. Both passes add through merge_same_conditions, so the list holds one
 * condition per kind and a later value overrides an earlier one. What neither pass reads is
 * joined, folded and as typed, into the query's free text. Last, apply_field_conditions copies the
 * finished list into the query's own fields, so it must run after the merging.
 */
#include "search/sorgu.h"

#include <algorithm>
#include <array>

#include "dil_kaydi/normalize.h"
#include "dil_kaydi/unicode.h"
#include "dil_kaydi/word_lists.h"
#include "search/norm.h"
#include "search/sorgu_sayilar.h"

namespace corvak::search {
namespace {

enum class FieldKind { Month, Duration, Camera, Tag, Folder };

struct FieldWord {
  std::string_view word;  // as typed; compared folded
  FieldKind kind;
};
constexpr FieldWord kFieldWords[] = {
    {"ay", FieldKind::Month},          {"mes", FieldKind::Month},
    {"mois", FieldKind::Month},        {"month", FieldKind::Month},
    {"monat", FieldKind::Month},       {"月", FieldKind::Month},
    {"월", FieldKind::Month},          {"süre", FieldKind::Duration},
    {"len", FieldKind::Duration},      {"dauer", FieldKind::Duration},
    {"länge", FieldKind::Duration},    {"durée", FieldKind::Duration},
    {"duração", FieldKind::Duration},  {"duration", FieldKind::Duration},
    {"duración", FieldKind::Duration}, {"尺", FieldKind::Duration},
    {"長さ", FieldKind::Duration},     {"길이", FieldKind::Duration},
    {"cam", FieldKind::Camera},        {"kamera", FieldKind::Camera},
    {"camera", FieldKind::Camera},     {"cámara", FieldKind::Camera},
    {"カメラ", FieldKind::Camera},     {"카메라", FieldKind::Camera},
    {"tag", FieldKind::Tag},           {"etiket", FieldKind::Tag},
    {"etiqueta", FieldKind::Tag},      {"etiquette", FieldKind::Tag},
    {"schlagwort", FieldKind::Tag},    {"タグ", FieldKind::Tag},
    {"태그", FieldKind::Tag},          {"klasör", FieldKind::Folder},
    {"folder", FieldKind::Folder},     {"ordner", FieldKind::Folder},
    {"dossier", FieldKind::Folder},    {"carpeta", FieldKind::Folder},
    {"pasta", FieldKind::Folder},      {"フォルダ", FieldKind::Folder},
    {"フォルダー", FieldKind::Folder}, {"폴더", FieldKind::Folder},
};

// The table is folded once, on the first call. The caller must pass a key folded by the same
// function, or words typed in capitals would not match.
std::optional<FieldKind> field_of(std::string_view folded_key) {
  static const auto folded = [] {
    std::vector<std::pair<std::string, FieldKind>> table;
    for (const FieldWord& row : kFieldWords)
      table.emplace_back(fold_case_turkish(row.word), row.kind);
    return table;
  }();
  for (const auto& [word, kind] : folded) {
    if (word == folded_key) return kind;
  }
  return std::nullopt;
}

struct FreeWord {
  std::string folded;
  std::string typed;
};

QueryCondition new_condition(std::string tur, std::vector<std::string> words) {
  QueryCondition condition;
  condition.tur = std::move(tur);
  for (std::string& word : words) condition.kelimeler.push_back({0, std::move(word)});
  return condition;
}

// Lets "süre：90" read like "süre:90". next_scalar moves `at` past one character, and bytes other
// than U+FF1A are copied unchanged.
std::string replace_fullwidth_colons(std::string_view piece) {
  std::string out;
  for (std::size_t at = 0; at < piece.size();) {
    const std::size_t start = at;
    if (dil_kaydi::unicode::next_scalar(piece, at) == 0xFF1A) {
      out.push_back(':');
    } else {
      out.append(piece.substr(start, at - start));
    }
  }
  return out;
}

// Fills min_secs, max_secs or both from a duration value and returns false when it does not read.
// Strict and inclusive signs give the same bound, and a bare value is a minimum: "90" and ">90"
// both set min_secs to 90.
bool duration_bounds(std::string_view value, QueryCondition& condition) {
  value = dil_kaydi::unicode::trim_white(value);
  auto bound = [](std::string_view rest, std::optional<std::int64_t>& into) {
    into = parse_duration(rest);
    return into.has_value();
  };
  // The longer sign comes first; otherwise ">=90" would match ">" and leave "=90", which
  // parse_duration refuses.
  for (std::string_view at_least : {">=", ">"}) {
    if (value.starts_with(at_least))
      return bound(value.substr(at_least.size()), condition.min_secs);
  }
  for (std::string_view at_most : {"<=", "<"}) {
    if (value.starts_with(at_most)) return bound(value.substr(at_most.size()), condition.max_secs);
  }
  // "30-90" sets both bounds. A reversed range such as "90-30" or a missing side is refused before
  // the condition is changed.
  if (const std::size_t dash = value.find('-'); dash != std::string_view::npos) {
    const auto low = parse_duration(value.substr(0, dash));
    const auto high = parse_duration(value.substr(dash + 1));
    if (!low || !high || *low > *high) return false;
    condition.min_secs = low;
    condition.max_secs = high;
    return true;
  }
  return bound(value, condition.min_secs);
}

// A field piece (key:value) as a condition, or nothing for a free word.
std::optional<QueryCondition> field_condition(std::string_view typed, LanguageSet languages) {
  const std::string piece = replace_fullwidth_colons(typed);
  const std::size_t colon = piece.find(':');
  // Only the first colon splits, so "süre:2:30" keeps "2:30" as its value. A piece with an empty
  // key or value is a free word.
  if (colon == std::string::npos || colon == 0 || colon + 1 == piece.size()) return std::nullopt;
  const std::string_view key = std::string_view(piece).substr(0, colon);
  const std::string_view value = std::string_view(piece).substr(colon + 1);
  if (all_ascii_digits(key)) return std::nullopt;  // a clock time such as 10:30
  const auto kind = field_of(fold_case_turkish(key));
  if (!kind) return std::nullopt;
  const std::vector<std::string> words{std::string(typed)};
  switch (*kind) {
    case FieldKind::Month: {
      // A month name is tried first and a number from 1 to 12 second. With neither, the piece goes
      // on as a free word.
      auto month = month_of_word(fold_case_turkish(value), languages);
      if (!month) {
        if (const auto number = number_in(value, 1, 12)) month = static_cast<int>(*number);
      }
      if (!month) return std::nullopt;
      QueryCondition condition = new_condition("date", words);
      condition.month = static_cast<std::uint32_t>(*month);
      return condition;
    }
    case FieldKind::Duration: {
      QueryCondition condition = new_condition("duration", words);
      if (!duration_bounds(value, condition)) return std::nullopt;
      return condition;
    }
    case FieldKind::Camera:
    case FieldKind::Tag:
    case FieldKind::Folder: {
      QueryCondition condition = new_condition(*kind == FieldKind::Camera ? "camera"
                                               : *kind == FieldKind::Tag  ? "tag"
                                                                          : "folder",
                                               words);
      condition.deger = std::string(value);
      return condition;
    }
  }
  return std::nullopt;
}

// Takes exactly four bytes and the range 1990 to 2100, so "1080" or "2160" stays an ordinary word.
std::optional<std::uint32_t> year_word(std::string_view folded) {
  if (folded.size() != 4) return std::nullopt;
  const auto year = signed_number(folded);
  if (!year || *year < 1990 || *year > 2100) return std::nullopt;
  return static_cast<std::uint32_t>(*year);
}

std::optional<std::uint32_t> day_word(std::string_view folded) {
  if (folded.ends_with('.')) folded.remove_suffix(1);
  const auto day = number_in(folded, 1, 31);
  if (!day) return std::nullopt;
  return static_cast<std::uint32_t>(*day);
}

// 12.03.2023, 2023-03-12, 12/3/23.
std::optional<CjkDate> numeric_date(std::string_view folded) {
  while (!folded.empty() && (folded.back() == ',' || folded.back() == ';')) folded.remove_suffix(1);
  if (folded.empty() || folded.find_first_not_of("0123456789-./") != std::string_view::npos) {
    return std::nullopt;
  }
  const std::size_t first = folded.find_first_of("0123456789");
  if (first == std::string_view::npos) return std::nullopt;
  folded = folded.substr(first, folded.find_last_of("0123456789") - first + 1);
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t separator = folded.find_first_of("-./", start);
    // After the last separator find_first_of gives npos, and substr clamps the huge length to the
    // end of the text.
    parts.push_back(folded.substr(start, separator - start));
    if (separator == std::string_view::npos) break;
    start = separator + 1;
  }
  if (parts.size() != 3 ||
      std::any_of(parts.begin(), parts.end(), [](std::string_view p) { return p.empty(); })) {
    return std::nullopt;
  }
  // A four-digit first part means year, month, day; otherwise the order is day, month, year.
  // "12/3/23" is 12 March, and its two-digit year becomes 23 + 2000 = 2023.
  const bool year_first = parts[0].size() == 4;
  const std::string_view year_text = year_first ? parts[0] : parts[2];
  const std::string_view day_text = year_first ? parts[2] : parts[0];
  if (year_text.size() != 4 && year_text.size() != 2) return std::nullopt;
  const auto year = unsigned_number(year_text);
  const auto month = number_in(parts[1], 1, 12);
  const auto day = number_in(day_text, 1, 31);
  if (!year || !month || !day) return std::nullopt;
  return CjkDate{static_cast<std::uint32_t>(*day), static_cast<std::uint32_t>(*month),
                 static_cast<std::uint32_t>(year_text.size() == 2 ? *year + 2000 : *year)};
}

QueryCondition date_condition(const CjkDate& date, std::vector<std::string> words) {
  QueryCondition condition = new_condition("date", std::move(words));
  condition.day = date.day;
  condition.month = date.month;
  condition.year = date.year;
  return condition;
}

// The second pass: dates written in words and numbers among the free words.
class FreeWordReader {
 public:
  FreeWordReader(const std::vector<FreeWord>& words, LanguageSet languages,
                 std::vector<QueryCondition>& conditions)
      : words_(words), languages_(languages), conditions_(conditions) {}

  // Returns the words that belong to no date, in their order, and adds the dates to conditions_.
  // kept_ is moved out, so a reader is used once.
  std::vector<FreeWord> read() {
    if (words_.size() == 1 && lone_word_date()) return {};
    for (std::size_t i = 0; i < words_.size();) i = read_at(i);
    return std::move(kept_);
  }

 private:
  // Relative dates and bare years count only as the sole free word: "2023" alone sets the year,
  // while in "2023 deniz" it stays text. Field pieces are not free words, so "kamera:gopro 2023"
  // still sets it.
  bool lone_word_date() {
    const FreeWord& word = words_[0];
    if (const auto days = relative_date_word(word.folded, languages_)) {
      QueryCondition condition = new_condition("date", {word.typed});
      condition.relative_day = static_cast<std::uint32_t>(*days);
      merge_same_conditions(conditions_, std::move(condition));
      return true;
    }
    if (const auto year = year_word(word.folded)) {
      QueryCondition condition = new_condition("date", {word.typed});
      condition.year = year;
      merge_same_conditions(conditions_, std::move(condition));
      return true;
    }
    return false;
  }

  // Reads from word i; gives the index of the next word to read.
  std::size_t read_at(std::size_t i) {
    if (const std::size_t after = east_asian_date(i); after != i) return after;
    const FreeWord& word = words_[i];
    if (const auto date = numeric_date(word.folded)) {
      merge_same_conditions(conditions_, date_condition(*date, {word.typed}));
      return i + 1;
    }
    if (const auto month = month_of_word(word.folded, languages_)) return month_date(i, *month);
    kept_.push_back(word);
    return i + 1;
  }

  // Joins neighbouring words that each parse alone, so "3월 12일" becomes one date with month 3 and
  // day 12.
  std::size_t east_asian_date(std::size_t i) {
    std::size_t end = i;
    std::string joined;
    while (end < words_.size() && parse_cjk_date(words_[end].folded))
      joined += words_[end++].folded;
    if (end == i) return i;
    const auto date = parse_cjk_date(joined);
    // A lone day such as "12일" is not enough, and a run that repeats a part, such as "3月 4月", does
    // not parse when joined. Both return i, so nothing is taken.
    if (!date || (!date->month && !date->year)) return i;
    std::vector<std::string> typed;
    for (std::size_t k = i; k < end; ++k) typed.push_back(words_[k].typed);
    merge_same_conditions(conditions_, date_condition(*date, std::move(typed)));
    return end;
  }

  // Looks back for the day in kept_, where words already passed over wait, and ahead for the year
  // in words_. "12 de marzo de 2023" takes "12" and "de" back out of kept_, then uses "de" and
  // "2023", and returns i + 3.
  std::size_t month_date(std::size_t i, int month) {
    CjkDate date{std::nullopt, static_cast<std::uint32_t>(month), std::nullopt};
    std::vector<std::string> day_words;
    const auto de = [](const FreeWord& w) { return w.folded == "de" || w.folded == "del"; };
    // The assignment sits in the condition, so a failed try leaves date.day null for the next one.
    if (!kept_.empty() && (date.day = day_word(kept_.back().folded))) {
      day_words = {kept_.back().typed};
      kept_.pop_back();
    } else if (kept_.size() >= 2 && de(kept_.back()) &&
               (date.day = day_word(kept_[kept_.size() - 2].folded))) {
      day_words = {kept_[kept_.size() - 2].typed, kept_.back().typed};
      kept_.resize(kept_.size() - 2);
    }
    std::vector<std::string> year_words;
    if (i + 1 < words_.size() && (date.year = year_word(words_[i + 1].folded))) {
      year_words = {words_[i + 1].typed};
    } else if (i + 2 < words_.size() && de(words_[i + 1]) &&
               (date.year = year_word(words_[i + 2].folded))) {
      year_words = {words_[i + 1].typed, words_[i + 2].typed};
    }
    // A month name with neither day nor year stays free text. No day was popped from kept_ in this
    // case, so no word is lost.
    if (!date.day && !date.year) {
      kept_.push_back(words_[i]);
      return i + 1;
    }
    std::vector<std::string> all = std::move(day_words);
    all.push_back(words_[i].typed);
    all.insert(all.end(), year_words.begin(), year_words.end());
    merge_same_conditions(conditions_, date_condition(date, std::move(all)));
    return i + 1 + year_words.size();
  }

  const std::vector<FreeWord>& words_;
  LanguageSet languages_;
  std::vector<QueryCondition>& conditions_;
  // Words passed over so far that are in no date; month_date may still take a day back from the
  // end.
  std::vector<FreeWord> kept_;
};

// Shared by both JSON types. The insertion order matters for ordered_json, which keeps it;
// nlohmann::json sorts its keys.
template <class Json>
void write_condition(Json& out, const QueryCondition& c) {
  const auto optional = [](const auto& value) -> Json {
    if (!value) return nullptr;
    return *value;
  };
  Json words = Json::array();
  for (const ConditionWord& word : c.kelimeler) {
    Json entry = Json::object();
    entry["terim"] = word.terim;
    entry["metin"] = word.metin;
    words.push_back(std::move(entry));
  }
  out = Json::object();
  out["tur"] = c.tur;
  out["kelimeler"] = std::move(words);
  out["deger"] = optional(c.deger);
  out["min_secs"] = optional(c.min_secs);
  out["max_secs"] = optional(c.max_secs);
  out["day"] = optional(c.day);
  out["month"] = optional(c.month);
  out["year"] = optional(c.year);
  out["relative_day"] = optional(c.relative_day);
  out["bulunamadi"] = c.bulunamadi;
}

}  // namespace

void to_json(nlohmann::ordered_json& out, const QueryCondition& condition) {
  write_condition(out, condition);
}
void to_json(nlohmann::json& out, const QueryCondition& condition) {
  write_condition(out, condition);
}

// Dates in free words merge into those from fields: "ay:3 2023" gives one date condition with
// month 3 and year 2023.
SearchQuery parse_query_conditions(std::string_view text, LanguageSet languages) {
  SearchQuery query;
  query.languages = languages;
  std::vector<FreeWord> free;
  for (std::string_view piece : white_pieces(text)) {
    if (auto condition = field_condition(piece, languages)) {
      merge_same_conditions(query.conditions, std::move(*condition));
    } else {
      free.push_back({fold_case_turkish(piece), std::string(piece)});
    }
  }
  // Runs after the loop because it needs the full list: whether a word is a date can depend on its
  // neighbours.
  const std::vector<FreeWord> kept = FreeWordReader(free, languages, query.conditions).read();
  for (const FreeWord& word : kept) {
    if (!query.free_text.empty()) query.free_text += ' ', query.query_text += ' ';
    query.free_text += word.folded;
    query.query_text += word.typed;
  }
  query.texts = {query.query_text};
  apply_field_conditions(query);
  return query;
}

// Keeps the list at one condition per tur; a second of the same kind adds its words to the first,
// which keeps its place.
void merge_same_conditions(std::vector<QueryCondition>& conditions, QueryCondition added) {
  const auto same = std::find_if(conditions.begin(), conditions.end(),
                                 [&](const QueryCondition& c) { return c.tur == added.tur; });
  if (same == conditions.end()) {
    conditions.push_back(std::move(added));
    return;
  }
  QueryCondition& old = *same;
  old.kelimeler.insert(old.kelimeler.end(), added.kelimeler.begin(), added.kelimeler.end());
  if (old.tur == "date") {
    // A relative day and a calendar date exclude each other, so the newer one replaces all four
    // values. Without this, 12 March followed by a relative day would keep both.
    if (old.relative_day || added.relative_day) {
      old.day = added.day, old.month = added.month, old.year = added.year;
      old.relative_day = added.relative_day;
    } else {
      // Only parts the new condition has are overwritten, so month 3 survives a later year 2023.
      if (added.day) old.day = added.day;
      if (added.month) old.month = added.month;
      if (added.year) old.year = added.year;
    }
  } else if (old.tur == "duration") {
    if (added.min_secs) old.min_secs = added.min_secs;
    if (added.max_secs) old.max_secs = added.max_secs;
  }
  // The later text wins outright: "tag:a tag:b" leaves deger "b" while kelimeler holds both
  // pieces.
  old.deger = std::move(added.deger);
  old.bulunamadi = added.bulunamadi;
}

// Writes only the fields of kinds present in the list; the others keep what they held, so removing
// a condition and calling this again does not clear its field.
void apply_field_conditions(SearchQuery& query) {
  for (const QueryCondition& c : query.conditions) {
    if (c.tur == "tag") {
      query.tag = c.deger;
    } else if (c.tur == "camera") {
      query.camera = c.deger;
    } else if (c.tur == "folder") {
      query.folder = c.deger;
    } else if (c.tur == "date") {
      query.day = c.day, query.month = c.month, query.year = c.year;
      query.relative_day = c.relative_day;
    } else if (c.tur == "duration") {
      query.min_secs = c.min_secs;
      query.max_secs = c.max_secs;
    }
  }
}

}  // namespace corvak::search
