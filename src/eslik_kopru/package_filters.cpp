/*
 * Builds the filter part of a package: which filters match which of its clips, how they are
 * arranged in sections and rows, and the labels of the keys. The chips come first, because the
 * layout shows mainly keys that have one and the label functions leave out keys that a chip
 * already covers. Section, group and label are worked out from the key's text, so the prefixes and
 * lists below decide where a filter appears. Only the chip building reads the database; the rest
 * works on the values passed in.
 */
#include "eslik_kopru/package_filters.h"

#include <algorithm>
#include <charconv>
#include <set>
#include <unordered_map>

#include "dil_kaydi/native_language.h"
#include "dil_kaydi/ui_language.h"
#include "runtime/try.h"
#include "search/facets.h"
#include "search/filter_keys.h"
#include "sense/scene_sense.h"

namespace corvak::eslik_kopru {
namespace {

using eslik::Suzgec;
using eslik::SuzgecBolumu;
using eslik::SuzgecSatiri;
using Keys = std::vector<std::string_view>;

// The order within these lists is the order in which the keys appear in their rows. `kLight` also
// decides the section of its keys in `filter_section`, and `kStatus` gives the sort order of the
// status row, so a change there reaches further than one row.
const Keys kLight = {"morning", "noon", "evening", "night_shot", "zamansiz"};
const Keys kPlace = {"konumlu", "konumsuz"};
const Keys kSound = {"voiced", "silent"};
const Keys kOrientation = {"vertical", "horizontal", "square"};
const Keys kDuration = {"short", "dur_broll", "dur_scene", "dur_take", "long"};
const Keys kResolution = {"res_8k", "uhd", "res_2k", "fhd", "res_hd", "lowres"};
const Keys kFrameRate = {"fps_cine", "fps_standard", "fps_smooth", "fps_slowmo"};
const Keys kCodec = {"codec_h264", "codec_hevc", "codec_prores", "codec_other"};
const Keys kColour = {"hdr", "log", "sdr"};
const Keys kContainer = {"mp4", "mov", "mxf", "insv", "raw_format", "bicim_diger"};
const Keys kFraming = {"sense_yakin", "sense_genis"};
const Keys kSetting = {"sense_ic", "sense_dis"};
const Keys kFlaws = {"broken", "onizlenemiyor", "karanlik", "blurry", "clipped", "no_audio"};
const Keys kStatus = {"unanalyzed", "analyzed", "titled", "untagged", "exported", "last_import"};
const Keys kCapture = {"sense_selfie", "sense_drone"};
const Keys kSenseFlaws = {"sense_yarim", "windy"};

bool starts_with_any(std::string_view key, std::initializer_list<std::string_view> prefixes) {
  return std::ranges::any_of(prefixes, [&](std::string_view p) { return key.starts_with(p); });
}

// Only the part before the first "_" or "-" is compared, so "pt-BR" counts as "pt". A language
// outside the list gives none, and callers then do without translated text.
std::optional<UiLanguage> interface_language(std::string_view code) {
  const auto cut = code.substr(0, code.find_first_of("_-"));
  for (std::string_view known : {"tr", "en", "de", "fr", "ja", "ko", "es", "pt"})
    if (cut == known) return ui_language_for_code(cut);
  return std::nullopt;
}

// Falls back to the key itself, so a missing translation shows up as for example "axis.light"
// instead of a blank heading.
std::string title(std::string_view language, std::string_view key) {
  if (auto ui = interface_language(language))
    if (auto text = native_text(*ui, key)) return *text;
  return std::string(key);
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// Reads the number between the prefix and the next "-": "session:1700-1800" gives 1700. A leading
// "-" is taken as a sign, so "session:-50-20" gives -50. Text that is not a plain number gives 0.
// The key must carry the prefix, as its length is cut off unchecked.
std::int64_t session_start(std::string_view key) {
  std::string_view rest = key.substr(std::string_view("session:").size());
  rest = rest.substr(0, rest.find('-', rest.starts_with('-') ? 1 : 0));
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
  return ec == std::errc() && end == rest.data() + rest.size() ? n : 0;
}

}  // namespace

// The first match wins. The prefix "sense_" is tested before anything else, the lists and prefixes
// of the second section come before the filter groups, and a key that fits nowhere lands in "ne".
std::string_view filter_section(std::string_view key) {
  if (key.starts_with("sense_") || key == "voiced" || key == "silent" || key == "windy")
    return "sense";
  if (starts_with_any(key, {"cam:", "parti:", "kaynak:", "session:", "date:", "yer:"}) ||
      std::ranges::find(kLight, key) != kLight.end() || key == "konumlu" || key == "konumsuz" ||
      key == "nocamera")
    return "nereden";
  const auto group = search::filter_group(key);
  if ((group && (*group == "renk" || *group == "kodek" || *group == "bicim" ||
                 *group == "kareHizi" || *group == "cozunurluk")) ||
      key == "bit10")
    return "teknik";
  return "ne";
}

// A label that came with the filter wins, then the text after "cam:", then the translated text.
// None means that no label was found, and the chip is then sent without one.
std::optional<std::string> filter_label(std::string_view language, std::string_view key,
                                        std::string_view own) {
  if (!own.empty()) return std::string(own);
  if (key.starts_with("cam:")) return std::string(key.substr(4));
  auto ui = interface_language(language);
  if (!ui) return std::nullopt;
  auto text = native_text(*ui, "filter." + std::string(key));
  if (!text) return std::nullopt;
  std::string_view t = *text;
  // A translated text may carry an explanation in brackets, which is cut off for the short label:
  // "Long (over 60 s)" becomes "Long". A text that is nothing but such an explanation counts as no
  // label.
  t = trim(t.substr(0, t.find(" (")));
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// Collects candidate filters from four counts over the library, then runs each filter's own
// condition against the package's ids. The library count only rules out empty filters early; the
// clips listed in a chip come from the second query. The chips keep the order in which the counts
// delivered them.
db::SqlResult<std::vector<Suzgec>> build_filter_chips(db::Connection& db, const std::string& ids,
                                                      std::string_view language) {
  const search::FacetContext all;
  std::vector<search::FilterChip> items;
  // Appends one result list or passes its error on. With `drop_gate` set, names starting with
  // "kapi:" are left out, which is asked for the facet counts only.
  auto add = [&](db::SqlResult<std::vector<search::FilterChip>> more,
                 bool drop_gate) -> db::SqlResult<void> {
    if (!more) return std::unexpected(more.error());
    for (auto& item : *more)
      if (!drop_gate || !item.name.starts_with("kapi:")) items.push_back(std::move(item));
    return {};
  };
  CORVAK_TRY(add(search::count_clips_per_filter(db, all), false));
  CORVAK_TRY(add(search::count_clips_per_sense_chip(db, all, language, true, true), false));
  CORVAK_TRY(add(search::count_filter_facets(db, all, "all"), true));
  CORVAK_TRY(add(search::count_clips_per_place(db, all, language), false));

  std::vector<Suzgec> chips;
  std::set<std::string> seen;
  for (const auto& item : items) {
    // A name that occurs in several lists is taken once, from the first list with a count above 0.
    // The count is tested first, so an entry with 0 does not block a later one of the same name.
    if (item.count < 1 || !seen.insert(item.name).second) continue;
    const std::string condition = search::filter_clause_sql(item.name);
    // A filter without a condition is passed over, because its query would match the whole
    // package. The condition is appended directly to the WHERE clause and so has to bring its own
    // leading AND.
    if (condition.empty()) continue;
    auto stmt = db.prepare("SELECT f.id FROM files f WHERE f.deleted_at IS NULL " + condition +
                           " AND f.id IN (" + ids + ")");
    if (!stmt) return std::unexpected(stmt.error());
    std::vector<std::int64_t> matched;
    for (;;) {
      auto more = stmt->step();
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      matched.push_back(stmt->column_int64(0));
    }
    if (matched.empty()) continue;
    std::ranges::sort(matched);
    Suzgec chip;
    chip.anahtar = item.name;
    chip.ad = filter_label(language, item.name, item.label);
    chip.klipler = std::move(matched);
    if (auto group = search::filter_group(item.name)) chip.eksen = std::string(*group);
    chip.grup = std::string(filter_section(item.name));
    chips.push_back(std::move(chip));
  }
  return chips;
}

// Arranges the chips in four fixed sections. Rows without keys and sections without filled rows
// are dropped, with the exceptions made below for "etiketler" and "ne".
std::vector<SuzgecBolumu> build_filter_layout(std::string_view language,
                                              const std::vector<Suzgec>& chips) {
  // The map's keys are views into the strings of `chips`, so that list must stay unchanged while
  // the map is in use.
  std::unordered_map<std::string_view, const Suzgec*> present;
  for (const auto& c : chips) present.emplace(c.anahtar, &c);
  auto of = [&](const Keys& list) {
    std::vector<std::string> out;
    for (auto k : list)
      if (present.contains(k)) out.emplace_back(k);
    return out;
  };
  auto with_prefix = [&](std::string_view prefix) {
    std::vector<std::string> out;
    for (const auto& c : chips)
      if (c.anahtar.starts_with(prefix)) out.push_back(c.anahtar);
    return out;
  };
  // Puts the filter with the most clips first; equal counts keep the chip order because the sort
  // is stable. Each key must have a chip, since `at` throws on an unknown one.
  auto by_count = [&](std::vector<std::string> keys) {
    std::ranges::stable_sort(keys, [&](const std::string& a, const std::string& b) {
      return present.at(a)->klipler.size() > present.at(b)->klipler.size();
    });
    return keys;
  };

  std::vector<std::string> status = of(kStatus);
  // These two keys belong in the status row even when no clip matches them now. They are added at
  // the end and sorted into place: "analyzed", "last_import" becomes "analyzed", "titled",
  // "untagged", "last_import".
  for (std::string_view always : {"titled", "untagged"})
    if (std::ranges::find(status, always) == status.end()) status.emplace_back(always);
  // Back into the list's order.
  std::ranges::stable_sort(status, [](const std::string& a, const std::string& b) {
    return std::ranges::find(kStatus, a) < std::ranges::find(kStatus, b);
  });

  // Sessions take the row if there are any, and dates fill it only otherwise. Sessions are
  // compared by their start as a number, because as text 900 would come before 1700 in descending
  // order; dates are sorted as text, descending.
  std::vector<std::string> shoot = with_prefix("session:");
  if (shoot.empty()) {
    shoot = with_prefix("date:");
    std::ranges::sort(shoot, std::greater<>());
  } else {
    std::ranges::stable_sort(shoot, [](const std::string& a, const std::string& b) {
      return session_start(a) > session_start(b);
    });
  }
  // The two general location keys lead, followed by the named places. A "yer:" key without a "/"
  // gets no entry in this row, although its chip stays in the package.
  std::vector<std::string> places = of(kPlace);
  std::vector<std::string> named_places;
  for (const auto& c : chips)
    if (c.anahtar.starts_with("yer:") && c.anahtar.find('/') != std::string::npos)
      named_places.push_back(c.anahtar);
  std::ranges::stable_sort(named_places, [&](const std::string& a, const std::string& b) {
    const auto *x = present.at(a), *y = present.at(b);
    if (x->klipler.size() != y->klipler.size()) return x->klipler.size() > y->klipler.size();
    return x->ad < y->ad;  // no label sorts first
  });
  places.insert(places.end(), named_places.begin(), named_places.end());
  std::vector<std::string> cameras = with_prefix("cam:");
  if (present.contains("nocamera")) cameras.emplace_back("nocamera");
  std::vector<std::string> subjects;
  for (const auto& c : chips)
    if (c.anahtar.starts_with("sense_konu_") && c.anahtar.size() > 10)
      subjects.push_back(c.anahtar);
  std::vector<std::string> codecs = of(kCodec);
  if (present.contains("bit10")) codecs.emplace_back("bit10");

  struct Row {
    const char* id;
    const char* title_key;
    std::vector<std::string> keys;
  };
  struct Section {
    const char* id;
    const char* title_key;
    bool sense;
    std::vector<Row> rows;
  };
  const Section sections[] = {
      {"ne",
       "tumsuz.section.what",
       false,
       {{"kusur", "tumsuz.row.flaws", of(kFlaws)},
        {"yon", "axis.orientation", of(kOrientation)},
        {"sure", "axis.duration", of(kDuration)},
        {"durum", "axis.status", status},
        {"etiketler", "axis.tags", {}}}},
      {"nereden",
       "tumsuz.section.where",
       false,
       {{"cekim", "axis.shoot", shoot},
        {"isik", "axis.light", of(kLight)},
        {"konum", "axis.location", places},
        {"kamera", "axis.camera", cameras},
        {"kaynak", "axis.source", with_prefix("kaynak:")},
        {"parti", "axis.import", with_prefix("parti:")}}},
      {"sense",
       "tumsuz.section.sense",
       true,
       {{"ses", "axis.sound", of(kSound)},
        {"sense-kadraj", "tumsuz.row.framing", of(kFraming)},
        {"sense-cekim", "tumsuz.row.capture", of(kCapture)},
        {"sense-mekan", "tumsuz.row.place", of(kSetting)},
        {"sense-kusur", "tumsuz.row.flaws", of(kSenseFlaws)},
        {"sense-konu", "tumsuz.row.topic", by_count(subjects)}}},
      {"teknik",
       "tumsuz.section.tech",
       false,
       {{"cozunurluk", "axis.resolution", of(kResolution)},
        {"kareHizi", "axis.framerate", of(kFrameRate)},
        {"kodek", "axis.codec", codecs},
        {"renk", "axis.color", of(kColour)},
        {"bicim", "axis.container", of(kContainer)}}},
  };
  // "etiketler" stays although its key list is empty here, and "ne" is kept whatever its rows
  // hold. For the other sections, `any` turns true with the first row that has keys.
  std::vector<SuzgecBolumu> layout;
  for (const auto& section : sections) {
    SuzgecBolumu out{section.id, title(language, section.title_key), section.sense, {}};
    bool any = false;
    for (const auto& row : section.rows) {
      if (row.keys.empty() && std::string_view(row.id) != "etiketler") continue;
      any = any || !row.keys.empty();
      out.satirlar.push_back({row.id, title(language, row.title_key), row.keys});
    }
    if (std::string_view(section.id) == "ne" || any) layout.push_back(std::move(out));
  }
  return layout;
}

// Supplies labels for keys that clips carry but no chip explains. The label step for the search
// rules must run after it, because that one adds only what is still missing here.
std::map<std::string, std::string> build_key_labels(std::string_view language,
                                                    const std::vector<eslik::KlipKaydi>& clips,
                                                    const std::vector<Suzgec>& chips) {
  std::set<std::string_view> chip_keys;
  for (const auto& c : chips) chip_keys.insert(c.anahtar);
  std::map<std::string, std::string> labels;
  // The first text for a key stays; later ones, empty texts and keys with a chip are ignored.
  auto label = [&](const std::string& key, std::optional<std::string> text) {
    if (chip_keys.contains(key) || labels.contains(key) || !text || text->empty()) return;
    labels.emplace(key, std::move(*text));
  };
  for (const auto& clip : clips) {
    for (const auto& key : clip.sense) {
      if (chip_keys.contains(key) || labels.contains(key)) continue;
      if (key.starts_with("sense_konu_")) {
        // The prefix is 11 characters long, so "sense_konu_abc" is looked up among the subjects as
        // "abc". A key without a matching subject gets no label.
        const std::string_view concept_id = std::string_view(key).substr(11);
        for (const auto& subject : sense::sense_subjects())
          if (subject.key == concept_id)
            label(key, std::string(localized_label(subject.label, language)));
      } else {
        label(key, filter_label(language, key, ""));
      }
    }
  }
  // These keys are offered a label even if no clip or chip mentions them.
  for (const char* key :
       {"noted", "titled", "tagged", "untagged", "has_scenes", "collected", "uncollected"})
    label(key, filter_label(language, key, ""));
  return labels;
}

void complete_key_labels(std::string_view language, const eslik::AramaKurallari& rules,
                         const std::vector<Suzgec>& chips,
                         std::map<std::string, std::string>& labels) {
  std::set<std::string_view> chip_keys;
  for (const auto& c : chips) chip_keys.insert(c.anahtar);
  // Several phrases can lead to the same key; the first one adds the label and the check skips the
  // rest. A key without a translated text is left unlabelled rather than shown as its raw name.
  for (const auto& [phrase, key] : rules.sozluk) {
    if (chip_keys.contains(key) || labels.contains(key)) continue;
    if (auto text = filter_label(language, key, ""); text && !text->empty())
      labels.emplace(key, std::move(*text));
  }
}

}  // namespace corvak::eslik_kopru
