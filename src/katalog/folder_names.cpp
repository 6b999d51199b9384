/*
 * Suggests up to three folder names for a set of clips, drawn from where they were shot, what is
 * said or written in them and what they show. suggest_folder_names gathers evidence from each
 * source as coverage, the share of the clips a name fits, and lift, how much more common it is
 * there than in the catalogue. rank_name_evidence then merges equal names, drops weak ones and
 * orders the rest. An empty id list takes another path, where queue_folder_suggestions simply
 * counts names among the queued clips. Failed reads mostly end as missing evidence, not as errors.
 * The one state kept between calls is the list of place names, guarded by a mutex.
 */
#include "katalog/folder_names.h"

#include <sqlite3.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "dil_kaydi/normalize.h"
#include "dil_kaydi/ui_language.h"
#include "dil_kaydi/unicode.h"
#include "katalog/scopes.h"
#include "makine/gates.h"
#include "scan/filler_words.h"
#include "search/fts.h"
#include "sense/tagger_version.h"

namespace corvak::katalog {

namespace {

using dil_kaydi::unicode::append_utf8;
using dil_kaydi::unicode::next_scalar;

// Joins the ids for an SQL IN list; only decimal numbers enter the statement text. An empty span
// gives an empty string, and SQLite reads "IN ()" as matching no row.
std::string id_list(std::span<const std::int64_t> ids) {
  std::string out;
  for (std::int64_t id : ids) {
    if (!out.empty()) out += ',';
    out += std::to_string(id);
  }
  return out;
}

// Two names with the same key count as one name, so differences in case or outer white space do
// not split their evidence.
std::string name_key(std::string_view name) {
  return fold_case_turkish(dil_kaydi::unicode::trim_white(name));
}

// NaN never wins a maximum.
void keep_max(double& best, double value) {
  // The caller starts with NaN for "nothing seen yet". Comparisons with NaN are false, so that
  // start value needs its own test, or the first real number could not replace it.
  if (!std::isnan(value) && (std::isnan(best) || value > best)) best = value;
}

// Widest first, then the stronger lift, then the tie key ascending (a stable sort).
template <typename Record, typename Tie>
void sort_widest_first(std::vector<Record>& records, Tie tie) {
  // Coverage and lift must not be NaN here, because NaN would break the ordering the sort depends
  // on; rank_name_evidence drops such groups beforehand.
  std::ranges::stable_sort(records, [&](const Record& a, const Record& b) {
    if (a.coverage != b.coverage) return a.coverage > b.coverage;
    if (a.lift != b.lift) return a.lift > b.lift;
    return tie(a) < tie(b);
  });
}

// None means the count could not be read. The text evidence then falls back to the number of
// requested clips, while the place evidence gives up.
std::optional<std::uint64_t> count_live_files(db::Connection& db) {
  auto count = db.query_int64("SELECT COUNT(*) FROM files WHERE deleted_at IS NULL");
  if (!count || *count < 0) return std::nullopt;
  return static_cast<std::uint64_t>(*count);
}

}  // namespace

// Merges the evidence by name, tests each group against limits that depend on how many sources
// agree, and scores the survivors. `n` is the number of requested clips and matters only for names
// known from pictures alone.
std::vector<FolderSuggestion> rank_name_evidence(std::span<const NameEvidence> evidence,
                                                 std::size_t n) {
  // The groups hold pointers into the caller's span, so nothing may move the evidence while this
  // runs. The ordered map also makes the result independent of hashing.
  std::map<std::string, std::vector<const NameEvidence*>> groups;
  for (const auto& e : evidence) groups[name_key(e.name)].push_back(&e);

  struct Kept {
    FolderSuggestion row;
    double coverage, lift;
  };
  std::vector<Kept> kept;
  for (const auto& [key, pieces] : groups) {
    // The spelling shown is that of the heaviest piece. The comparison below is strict, so between
    // equal weights the piece that came first keeps its spelling.
    const NameEvidence* shown = pieces.front();
    std::vector<std::string> sources;
    std::uint64_t clips = 0;
    double c = NAN, l = NAN, weights = 0;
    for (const auto* e : pieces) {
      if (e->weight > shown->weight) shown = e;
      if (std::ranges::find(sources, e->source) == sources.end()) sources.push_back(e->source);
      // The largest count is taken and not the sum, because several sources may speak of the same
      // clips: 4 by speech and 3 by picture gives 4, not 7.
      clips = std::max(clips, e->clip_count);
      keep_max(c, e->coverage);
      keep_max(l, e->lift);
      weights += e->weight;
    }
    if (std::isnan(c) || std::isnan(l)) continue;
    // The weight is the mean of the pieces, so 1.0 and 0.8 give 0.9. More pieces do not raise it;
    // agreement is rewarded through `m` below.
    const double w = weights / static_cast<double>(pieces.size());
    double m = 0;
    if (sources.size() == 1) {
      if (sources[0] == "gorsel") {
        // A name from pictures alone needs three clips or more, half of them covered and a lift of
        // 2. Exactly at the last two limits it scores 1.0 * 2.0 * 0.5 * 1.0 = 1.0, which the score
        // test below still rejects.
        if (n < 3 || c < 0.5 || l < 2.0) continue;
        m = 1.0;
      } else if (sources[0] == "meta") {
        // A place alone needs less lift and gets a bonus of 1.8. At a lift of 1.25 and full
        // coverage it scores 2.25 and passes; at half coverage it scores 1.125 and does not.
        if (l < 1.25) continue;
        m = 1.8;
      } else {
        continue;  // speech or on-screen text alone is too weak
      }
    } else {
      if (l < 1.25) continue;
      // Agreement counts slightly more than in proportion: two sources give about 2.14 and three
      // about 3.35. The number is of distinct sources, so repeated pieces from one source do not
      // add to it.
      m = std::pow(static_cast<double>(sources.size()), 1.1);
    }
    // The lift is capped at 8 so that a name very rare in the catalogue cannot make up for poor
    // coverage without limit. A place with coverage 0.8 and lift 2 scores 1.0 * 2 * 0.8 * 1.8 =
    // 2.88.
    const double puan = w * std::min(l, 8.0) * c * m;
    if (puan < 1.25) continue;
    kept.push_back({{shown->name, clips, std::move(sources), puan}, c, l});
  }
  // The score decides who stays, not who comes first. Order goes by coverage, then by the uncapped
  // lift, then by name, so a row with a lower `puan` can stand above one with a higher.
  sort_widest_first(kept, [](const Kept& k) -> const std::string& { return k.row.ad; });
  std::vector<FolderSuggestion> rows;
  for (auto& k : kept) {
    if (rows.size() == 3) break;
    rows.push_back(std::move(k.row));
  }
  return rows;
}

// --- subjects ---------------------------------------------------------------

namespace {

// Streams the rows without copying their keys: the catalogue-wide count reads
// every chip of every clip.
template <typename Visit>
bool visit_subject_chips(db::Connection& db, std::string_view version,
                         std::string_view extra_condition, Visit&& visit) {
  // The join keeps only clips whose recorded `surum` equals the wanted version, so chips of clips
  // tagged by another version are left out. The extra condition is pasted in as it is and must be
  // empty or a whole "AND ..." clause.
  std::string sql =
      "SELECT se.file_id, se.anahtar FROM sense_etiket se "
      "JOIN sense_etiketlenen sl ON sl.file_id = se.file_id AND sl.surum = ?1 "
      "JOIN files f ON f.id = se.file_id "
      "WHERE f.deleted_at IS NULL AND substr(se.anahtar, 1, ?2) = ?3 ";
  sql += extra_condition;
  auto stmt = db.prepare(sql);
  if (!stmt) return false;
  // SQLite's substr counts characters while size() counts bytes, so the prefix comparison relies
  // on a prefix of ASCII characters.
  if (!stmt->bind_all(version, static_cast<std::int64_t>(kSubjectPrefix.size()), kSubjectPrefix))
    return false;
  while (true) {
    auto more = stmt->step();
    if (!more) return false;
    if (!*more) return true;
    // The text belongs to SQLite and ends with the next step, so a visitor that wants to keep the
    // key must copy it. The text is fetched before its size because fetching may convert the
    // value, and the size has to be that of the converted text.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt->handle(), 1));
    const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt->handle(), 1));
    visit(stmt->column_int64(0), std::string_view(text ? text : "", text ? size : 0));
  }
}

}  // namespace

// Copies the keys so that they outlive the statement. If the read fails halfway, the rows gathered
// so far are thrown away, and the caller sees the same as for clips without chips.
std::vector<std::pair<std::int64_t, std::string>> subject_chip_rows(
    db::Connection& db, std::string_view version, std::string_view extra_condition) {
  std::vector<std::pair<std::int64_t, std::string>> rows;
  if (!visit_subject_chips(db, version, extra_condition,
                           [&](std::int64_t file, std::string_view key) {
                             rows.emplace_back(file, std::string(key));
                           }))
    return {};
  return rows;
}

// The names are copied by position, so the concept's names and the label's texts have to share one
// language order. The result is an owned string because `label` ends with this call.
std::string concept_name_for(const sense::SceneConcept& concept_entry, std::string_view language) {
  LocalizedLabel label;
  for (std::size_t i = 0; i < kUiLanguageCount; ++i) label.texts[i] = concept_entry.names[i];
  return std::string(localized_label(label, language));
}

// Works on values already read, without the database. Clips missing from `per_file` still count in
// the divisor, so untagged clips lower the coverage.
std::vector<SubjectRecord> subject_evidence(
    std::span<const std::int64_t> ids,
    const std::map<std::int64_t, std::vector<std::uint16_t>>& per_file,
    std::span<const std::uint32_t> catalogue_counts, std::uint64_t tagged_total,
    std::span<const sense::SceneConcept> concepts, std::string_view language) {
  std::map<std::uint16_t, std::uint64_t> clip_counts;
  for (std::int64_t id : ids) {
    auto it = per_file.find(id);
    if (it == per_file.end()) continue;
    // A clip that carries the same concept twice counts once, which keeps coverage at 1 or below.
    const std::set<std::uint16_t> distinct(it->second.begin(), it->second.end());
    for (auto index : distinct) ++clip_counts[index];
  }
  // The floor of 1 keeps the division defined when no ids are given.
  const double n = static_cast<double>(std::max<std::size_t>(1, ids.size()));
  std::vector<SubjectRecord> records;
  for (const auto& [index, count] : clip_counts) {
    if (count == 0 || index >= concepts.size()) continue;
    const double k = index < catalogue_counts.size() ? catalogue_counts[index] : 0;
    SubjectRecord r;
    r.concept_id = concepts[index].kimlik;
    r.name = concept_name_for(concepts[index], language);
    r.clip_count = count;
    r.coverage = static_cast<double>(count) / n;
    // One is added on both sides so that a concept absent from the catalogue counts does not
    // divide by zero. With 4 of 5 clips, and 9 of 99 tagged clips in the catalogue, this is 0.8 /
    // (10 / 100) = 8.
    r.lift = r.coverage / ((k + 1) / (static_cast<double>(tagged_total) + 1));
    records.push_back(std::move(r));
  }
  sort_widest_first(records,
                    [](const SubjectRecord& r) -> const std::string& { return r.concept_id; });
  return records;
}

namespace {

// The keys are views into `concepts`, which must outlive the map. Indexes are stored in 16 bits,
// so the concept list has to stay within 65536 entries.
std::unordered_map<std::string_view, std::uint16_t> concept_lookup(
    std::span<const sense::SceneConcept> concepts) {
  std::unordered_map<std::string_view, std::uint16_t> lookup;
  for (std::size_t i = 0; i < concepts.size(); ++i)
    lookup[concepts[i].kimlik] = static_cast<std::uint16_t>(i);
  return lookup;
}

std::optional<std::uint16_t> concept_of_key(
    const std::unordered_map<std::string_view, std::uint16_t>& lookup, std::string_view key) {
  // substr throws when asked to start past the end, so a key shorter than the prefix is turned
  // away first.
  if (key.size() < kSubjectPrefix.size()) return std::nullopt;
  auto it = lookup.find(key.substr(kSubjectPrefix.size()));
  if (it == lookup.end()) return std::nullopt;
  return it->second;
}

}  // namespace

// Reads the chips of the requested clips, then counts the same concepts over the whole catalogue
// for comparison. Chips whose concept is not in `concepts` are ignored in both counts.
std::vector<SubjectRecord> subject_records(db::Connection& db, std::span<const std::int64_t> ids,
                                           std::string_view version,
                                           std::span<const sense::SceneConcept> concepts,
                                           std::string_view language) {
  const auto lookup = concept_lookup(concepts);
  std::map<std::int64_t, std::vector<std::uint16_t>> per_file;
  for (const auto& [file, key] :
       subject_chip_rows(db, version, "AND se.file_id IN (" + id_list(ids) + ")"))
    if (auto index = concept_of_key(lookup, key)) per_file[file].push_back(*index);
  // Leaves before the catalogue-wide pass, which is the costly part, when no requested clip has a
  // known subject.
  if (per_file.empty()) return {};

  // One counter per concept. Indexes from the lookup fit because it was built from the same list.
  std::vector<std::uint32_t> counts(concepts.size(), 0);
  if (!visit_subject_chips(db, version, "", [&](std::int64_t, std::string_view key) {
        if (auto index = concept_of_key(lookup, key)) ++counts[*index];
      }))
    std::fill(counts.begin(), counts.end(), 0);  // a failed read counts nothing, as no rows

  // Counts tagged clips, including those that got no subject chip. If this stays 0 and the counts
  // are zero too, lift equals coverage, at most 1, and a subject with no other source fails the
  // 2.0 limit in the ranking.
  std::uint64_t total = 0;
  if (auto tagged = db.query_int64(
          "SELECT COUNT(*) FROM sense_etiketlenen sl JOIN files f ON f.id = sl.file_id "
          "WHERE sl.surum = ?1 AND f.deleted_at IS NULL",
          version);
      tagged && *tagged > 0)
    total = static_cast<std::uint64_t>(*tagged);
  return subject_evidence(ids, per_file, counts, total, concepts, language);
}

// --- speech and on-screen text ----------------------------------------------

namespace {

// Decides what can be part of a word. No character between 0x80 and 0xA9 is alphabetic and none up
// to 0xB1 beyond ASCII is a number, so the two bounds spare the ICU lookups without changing the
// answer.
bool is_candidate_char(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  if (c > 0xA9 && u_isUAlphabetic(static_cast<UChar32>(c))) return true;
  return c > 0xB1 && (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_N_MASK) != 0;
}

bool is_hangul_syllable(char32_t c) { return c >= 0xAC00 && c <= 0xD7A3; }

// Covers hiragana, katakana with its half-width forms, and the common blocks of Han characters.
bool is_kana_or_han(char32_t c) {
  return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) ||
         (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFF66 && c <= 0xFF9F);
}

// The next maximal run of candidate characters, as a view into `text`.
std::optional<std::string_view> next_run(std::string_view text, std::size_t& at) {
  // On return `at` stands just behind the run, so repeated calls walk the text. For "ab, cd" the
  // first call gives "ab" and leaves `at` at 2; the next skips the comma and space and gives "cd".
  while (at < text.size()) {
    std::size_t start = at;
    if (!is_candidate_char(next_scalar(text, at))) continue;
    std::size_t end = at;
    while (end < text.size()) {
      // The probe moves ahead first and `end` follows only once the character is accepted, so the
      // run stops before the character that ended it.
      std::size_t probe = end;
      if (!is_candidate_char(next_scalar(text, probe))) break;
      end = probe;
    }
    at = end;
    return text.substr(start, end - start);
  }
  return std::nullopt;
}

// Length is counted in characters, not bytes. Three are needed, or two when one is a Hangul
// syllable, since Korean words are often that short.
bool keeps_word(std::string_view folded) {
  std::size_t length = 0;
  bool hangul = false, digits_only = true;
  for (std::size_t at = 0; at < folded.size();) {
    const char32_t c = next_scalar(folded, at);
    ++length;
    if (is_hangul_syllable(c)) hangul = true;
    // One such character rejects the whole run. These scripts are written without spaces, so a run
    // is usually a phrase and not one word.
    if (is_kana_or_han(c)) return false;
    if (!(c >= '0' && c <= '9')) digits_only = false;
  }
  if (length < 3 && !(length >= 2 && hangul)) return false;
  // Plain numbers such as "2024" are dropped, while letters mixed with digits go on to the filler
  // test. Only ASCII digits count as digits here.
  if (digits_only) return false;
  return !scan::is_filler_word(folded);
}

}  // namespace

// Skips runs that fail keeps_word until one passes or the text ends. The folded form is for
// grouping; the written one is kept so that a good spelling can be chosen later.
std::optional<CandidateWord> next_candidate_word(std::string_view text, std::size_t& at) {
  while (auto run = next_run(text, at)) {
    std::string folded = fold_case_turkish(*run);
    if (keeps_word(folded)) return CandidateWord{std::move(folded), std::string(*run)};
  }
  return std::nullopt;
}

// The result has single spaces between words and none at the ends, which the whole-word search in
// text_name_candidates relies on. "New-York!" becomes "new york".
std::string normalize_for_match(std::string_view text) {
  const std::string folded = fold_case_turkish(text);
  std::string out;
  std::size_t at = 0;
  while (auto run = next_run(folded, at)) {
    if (!out.empty()) out += ' ';
    out += *run;
  }
  return out;
}

// Builds pairs of search key and display name. Regions can be found by their main name and by
// their alternates, but are shown under the name for the wanted language; countries are searched
// only by the name in that language.
PlaceNameList place_names_for_match(const scan::Gazetteer& places, std::string_view language) {
  PlaceNameList names;
  std::set<std::string> seen;
  auto add = [&](std::string_view name, const std::string& display) {
    std::string key = normalize_for_match(name);
    // Keys of three characters or fewer are left out, as they would match ordinary short words too
    // easily. A key is taken once, and regions come first, so a region wins over a country of the
    // same name.
    if (dil_kaydi::unicode::scalar_count(key) <= 3 || !seen.insert(key).second) return;
    names.emplace_back(std::move(key), display);
  };
  for (const auto& region : places.regions().regions) {
    const std::string display = scan::subdivision_name_for_language(region, language);
    add(region.name, display);
    for (const auto& alternate : region.alternates) add(alternate.name, display);
  }
  for (const auto& country : places.regions().countries) {
    const std::string name = scan::country_name_for_language(country.names, language);
    add(name, name);
  }
  return names;
}

namespace {

// The names of the last gazetteer and language asked for: every suggestion
// matches texts against the same few thousand names.
std::shared_ptr<const PlaceNameList> kept_place_names(const scan::Gazetteer& places,
                                                      std::string_view language) {
  // One list is kept, tied to the gazetteer's instance number and the language; a request for
  // another pair replaces it. Callers hold a shared pointer, so a list in use outlives its
  // replacement.
  static std::mutex lock;
  static std::uint64_t kept_for = 0;
  static std::string kept_language;
  static std::shared_ptr<const PlaceNameList> kept;
  {
    std::lock_guard held(lock);
    if (kept && kept_for == places.instance() && kept_language == language) return kept;
  }
  // Built without the lock, so other callers do not wait for it. Two threads may build the same
  // list at once; each returns its own and the later one stays.
  auto made = std::make_shared<const PlaceNameList>(place_names_for_match(places, language));
  std::lock_guard held(lock);
  kept_for = places.instance();
  kept_language = std::string(language);
  kept = made;
  return made;
}

}  // namespace

// Words and places are sought separately in the same text, so a place name of one word can turn up
// in both lists under the same key.
TextCandidates text_name_candidates(std::string_view text, const PlaceNameList& names) {
  TextCandidates found;
  std::size_t at = 0;
  while (auto word = next_candidate_word(text, at)) found.words.push_back(std::move(*word));
  // The added spaces give the first and last word a border too, so one test serves the whole text.
  const std::string haystack = " " + normalize_for_match(text) + " ";
  // A name counts only as whole words: some occurrence stands between spaces.
  const auto whole_words = [&](const std::string& key) {
    // An empty key matches only where two spaces meet, which happens when the normalized text is
    // empty and the haystack is just the two borders.
    if (key.empty()) return haystack.find("  ") != std::string::npos;
    // Starting at 1 keeps the look back at `at - 1` inside the string. In " romanya roma " the key
    // "roma" first hits inside "romanya" and fails on the following "n"; the search goes on and
    // accepts the second hit.
    for (std::size_t at = haystack.find(key, 1); at != std::string::npos;
         at = haystack.find(key, at + 1))
      if (haystack[at - 1] == ' ' && at + key.size() < haystack.size() &&
          haystack[at + key.size()] == ' ')
        return true;
    return false;
  };
  for (const auto& [key, display] : names)
    if (whole_words(key)) found.places.emplace_back(key, display);
  return found;
}

// Builds the list of names anew on each call; for many texts it is cheaper to make the list once
// and use the overload above.
TextCandidates text_name_candidates(std::string_view text, const scan::Gazetteer& places,
                                    std::string_view language) {
  return text_name_candidates(text, place_names_for_match(places, language));
}

// Builds an FTS5 query. The words stand in quotes as one phrase, so they must be adjacent, and the
// column filter limits the search to what was asked for: "new york" with both gives speech : "new
// york" OR ocr : "new york". With neither flag the result is empty, which speech_text_evidence
// rules out at its start.
std::string term_match_expression(std::string_view key, bool speech, bool text) {
  std::string phrase;
  for (const auto& piece : dil_kaydi::unicode::split_white(strip_diacritics(key))) {
    if (!phrase.empty()) phrase += ' ';
    phrase += piece;
  }
  std::string expression;
  if (speech) expression = "speech : \"" + phrase + "\"";
  if (text) {
    if (!expression.empty()) expression += " OR ";
    expression += "ocr : \"" + phrase + "\"";
  }
  return expression;
}

// Raises the first character and lowers the rest. ICU's single-character mappings know no
// language, so the dotted and dotless i are handled by hand: "istanbul" becomes "İstanbul" for
// Turkish and "Istanbul" otherwise.
std::string capitalise_name(std::string_view written, std::string_view language) {
  // Turkish letters in the word switch the Turkish rules on whatever the language asked for, so
  // "ısparta" becomes "Isparta" and "IŞIK" becomes "Işık" in an English interface too.
  bool turkish = language == "tr";
  for (std::string_view letter : {"İ", "ı", "Ş", "ş", "Ğ", "ğ"})
    if (written.find(letter) != std::string_view::npos) turkish = true;
  std::string out;
  bool first = true;
  for (std::size_t at = 0; at < written.size();) {
    const char32_t c = next_scalar(written, at);
    char32_t mapped;
    if (first) {
      mapped = turkish && c == U'i'   ? U'İ'
               : turkish && c == U'ı' ? U'I'
                                      : static_cast<char32_t>(u_toupper(static_cast<UChar32>(c)));
    } else {
      mapped = turkish && c == U'I'   ? U'ı'
               : turkish && c == U'İ' ? U'i'
                                      : static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
    }
    append_utf8(out, mapped);
    first = false;
  }
  return out;
}

namespace {

// What is gathered about one key over the clips. `display` is set only when the key matched a
// place name; `forms` counts the spellings seen in the texts.
struct Term {
  std::optional<std::string> display;
  std::set<std::int64_t> speech_files, text_files;
  std::map<std::string, std::uint64_t> forms;
};

// The fields are compared in this order, so a spelling with a lower-case letter beats one in
// capitals however often the latter occurs: "Roma" seen once wins over "ROMA" seen five times.
struct FormRank {
  bool has_lower;
  std::uint64_t count;
  std::size_t non_ascii;
};

FormRank rank_form(const std::string& form, std::uint64_t count) {
  FormRank r{false, count, 0};
  for (std::size_t at = 0; at < form.size();) {
    const char32_t c = next_scalar(form, at);
    if (u_islower(static_cast<UChar32>(c))) r.has_lower = true;
    if (c >= 0x80) ++r.non_ascii;
  }
  return r;
}

// None comes back only for an empty map, which is the case for a key found as a place name and not
// as a word.
std::optional<std::string> best_form(const std::map<std::string, std::uint64_t>& forms) {
  const std::pair<const std::string, std::uint64_t>* best = nullptr;
  FormRank best_rank{};
  for (const auto& entry : forms) {  // byte order, so the first of a tie is the smallest
    const FormRank r = rank_form(entry.first, entry.second);
    if (best == nullptr ||
        std::tie(r.has_lower, r.count, r.non_ascii) >
            std::tie(best_rank.has_lower, best_rank.count, best_rank.non_ascii)) {
      best = &entry;
      best_rank = r;
    }
  }
  if (best == nullptr) return std::nullopt;
  return best->first;
}

}  // namespace

// Joins each clip's texts, collects words and place names from them, then keeps those clearly more
// common here than in the whole catalogue. A failed read of the texts gives no evidence at all,
// not evidence from part of the clips.
std::vector<TermRecord> speech_text_evidence(db::Connection& db, std::span<const std::int64_t> ids,
                                             std::string_view language, bool speech, bool text,
                                             const scan::Gazetteer& places) {
  // A single clip gives nothing to compare, so at least two are needed.
  if ((!speech && !text) || ids.size() < 2) return {};
  const double n = static_cast<double>(ids.size());
  const double total = static_cast<double>(count_live_files(db).value_or(ids.size()));

  // The kinds are fixed literals chosen by the flags. The early return above ensures at least one
  // is present, so the IN list is not empty.
  std::string kinds;
  if (speech) kinds = "'transcript'";
  if (text) kinds += std::string(kinds.empty() ? "" : ",") + "'ocr'";
  auto stmt = db.prepare(
      "SELECT m.file_id, m.kind, m.text FROM moments m JOIN files f ON f.id = m.file_id "
      "WHERE f.deleted_at IS NULL AND m.file_id IN (" +
      id_list(ids) + ") AND m.kind IN (" + kinds +
      ") AND m.text IS NOT NULL ORDER BY m.file_id, m.start_ms, m.id");
  if (!stmt) return {};
  std::map<std::int64_t, std::pair<std::string, std::string>> texts;  // speech, on-screen
  while (true) {
    auto more = stmt->step();
    if (!more) return {};
    if (!*more) break;
    // Texts are joined with a line break so that the last word of one moment and the first of the
    // next do not run together.
    auto& slot = texts[stmt->column_int64(0)];
    (stmt->column_text(1) == "transcript" ? slot.first : slot.second) +=
        stmt->column_text(2) + "\n";
  }

  std::map<std::string, Term> terms;
  const auto place_names_kept = kept_place_names(places, language);
  const PlaceNameList& place_names = *place_names_kept;
  // Words and places go into the same map. A place name of one word therefore has both spellings
  // and a display name, and the display name is preferred when the record is made.
  auto take = [&](std::int64_t file, const std::string& body, bool is_speech) {
    if (body.empty()) return;
    auto found = text_name_candidates(body, place_names);
    for (auto& word : found.words) {
      auto& term = terms[word.key];
      (is_speech ? term.speech_files : term.text_files).insert(file);
      ++term.forms[word.written];
    }
    for (auto& [key, display] : found.places) {
      auto& term = terms[key];
      (is_speech ? term.speech_files : term.text_files).insert(file);
      term.display = display;
    }
  };
  for (const auto& [file, bodies] : texts) {
    take(file, bodies.first, true);
    take(file, bodies.second, false);
  }

  std::vector<TermRecord> records;
  for (const auto& [key, term] : terms) {
    // The union counts a clip once even if the term is both spoken and shown in it.
    std::set<std::int64_t> all = term.speech_files;
    all.insert(term.text_files.begin(), term.text_files.end());
    const double c = static_cast<double>(all.size());
    // A term needs two clips, or one if that is half of them: one clip of two is enough, one of
    // three is not.
    if (c < 2 && 2 * c < n) continue;
    auto counted =
        db.query_int64(search::fts_live_file_count_sql(), term_match_expression(key, speech, text));
    if (!counted) continue;
    const double df = static_cast<double>(std::max<std::int64_t>(*counted, 0));
    // Three of 4 clips, against 6 of 100 in the catalogue, give 0.75 / 0.06 = 12.5. Taking the
    // larger value on both sides keeps the divisor above zero when the search index reports fewer
    // clips than were found here.
    const double lift = (c / n) / (std::max(c, df) / std::max(n, total));
    if (lift < 1.3) continue;
    TermRecord r;
    if (term.display) {
      r.name = *term.display;
      r.known = true;
    } else if (auto form = best_form(term.forms)) {
      // Capitals are set only on ordinary words; a place name above keeps the gazetteer's own
      // spelling.
      r.name = capitalise_name(*form, language);
    } else {
      continue;
    }
    r.speech_clips = term.speech_files.size();
    r.text_clips = term.text_files.size();
    r.clip_count = all.size();
    r.coverage = c / n;
    r.lift = lift;
    records.push_back(std::move(r));
  }
  sort_widest_first(records, [](const TermRecord& r) -> const std::string& { return r.name; });
  return records;
}

// --- places -------------------------------------------------------------------

ClipPlace clip_place(const scan::Gazetteer& places, scan::PlaceLabelContext& context,
                     std::optional<double> lat, std::optional<double> lon) {
  // Missing, non-finite and exactly 0, 0 coordinates are treated as no position. That differs from
  // Unplaced below, which means real coordinates without a label and makes place_target give up.
  if (!lat || !lon || !std::isfinite(*lat) || !std::isfinite(*lon) || (*lat == 0 && *lon == 0))
    return {};
  auto label = places.place_label(context, lat, lon);
  if (!label) return {ClipPlace::Kind::Unplaced, {}};
  return {ClipPlace::Kind::Place, std::move(*label)};
}

namespace {

// What the requested clips' places can be named by, before the catalogue is
// counted: one town, or one country when they lie in several of its towns.
struct PlaceTarget {
  std::string name;
  std::string country_code;
  bool whole_country = false;
  std::size_t placed = 0, requested = 0;

  // The country code is compared along with the name, so towns of the same name in two countries
  // are kept apart.
  bool holds(const ClipPlace& c) const {
    return c.kind == ClipPlace::Kind::Place && c.label.country_code == country_code &&
           (whole_country || c.label.place == name);
  }
};

// Picks the narrowest name that fits the placed clips: the town if they share one, else the
// country if they share that, else nothing. Clips without a position are tolerated, but one
// Unplaced clip rules out a name for the set.
std::optional<PlaceTarget> place_target(std::span<const ClipPlace> requested) {
  const std::size_t count = requested.size();
  if (count == 0) return std::nullopt;
  std::vector<const scan::PlaceLabel*> placed;
  for (const auto& p : requested) {
    if (p.kind == ClipPlace::Kind::Unplaced) return std::nullopt;
    if (p.kind == ClipPlace::Kind::Place) placed.push_back(&p.label);
  }
  std::set<std::pair<std::string, std::string>> pairs;
  std::set<std::string> countries;
  for (const auto* p : placed) {
    pairs.emplace(p->country_code, p->place);
    countries.insert(p->country_code);
  }
  PlaceTarget target;
  // With no placed clip both sets are empty and the last branch returns, so front() is reached
  // only when there is something in the list.
  if (pairs.size() == 1) {
    target.name = placed.front()->place;
  } else if (countries.size() == 1) {
    target.name = placed.front()->country;
    target.whole_country = true;
  } else {
    return std::nullopt;
  }
  target.country_code = placed.front()->country_code;
  const std::size_t j = placed.size();
  // Two placed clips are enough, or one if it is at least half of the request: one of two passes,
  // one of three does not.
  if (j < 2 && 2 * j < count) return std::nullopt;
  target.placed = j;
  target.requested = count;
  return target;
}

// `same` is the number of catalogue clips the target's name also describes.
PlaceEvidence evidence_of(PlaceTarget target, std::uint64_t same, std::uint64_t live_files) {
  const std::size_t j = target.placed, count = target.requested;
  PlaceEvidence e;
  e.name = std::move(target.name);
  e.clip_count = j;
  e.coverage = static_cast<double>(j) / static_cast<double>(count);
  // With 3 of 4 clips placed, and 10 of 200 live files in the same place, the lift is 0.75 / 0.05
  // = 15. The larger values are used so that a catalogue count below the request's own cannot push
  // the divisor to zero.
  e.lift = e.coverage / (static_cast<double>(std::max<std::uint64_t>(same, j)) /
                         static_cast<double>(std::max<std::uint64_t>(live_files, count)));
  return e;
}

}  // namespace

// For a catalogue whose places are already labelled. place_evidence_for reaches the same formula
// without labelling each catalogue clip first.
std::optional<PlaceEvidence> place_evidence(std::span<const ClipPlace> requested,
                                            std::span<const ClipPlace> catalogue,
                                            std::uint64_t live_files) {
  auto target = place_target(requested);
  if (!target) return std::nullopt;
  const auto same = static_cast<std::uint64_t>(
      std::ranges::count_if(catalogue, [&](const ClipPlace& c) { return target->holds(c); }));
  return evidence_of(std::move(*target), same, live_files);
}

namespace {

// Calls `each` with the id and numeric coordinates of every live file the
// condition keeps; false when the query fails.
template <typename Each>
bool for_each_position(db::Connection& db, const std::string& condition, Each each) {
  // The condition is appended as it stands, so it must be empty or start with AND.
  auto stmt = db.prepare("SELECT id, lat, lon FROM files WHERE deleted_at IS NULL " + condition);
  if (!stmt) return false;
  while (true) {
    auto more = stmt->step();
    if (!more) return false;
    if (!*more) return true;
    // SQLite would turn a text value into a number on reading, often 0, so the stored type is
    // checked before the coordinates are used.
    const auto numeric = [&](int column) {
      const auto type = stmt->column_type(column);
      return type == SQLITE_INTEGER || type == SQLITE_FLOAT;
    };
    if (!numeric(1) || !numeric(2)) continue;  // read as no coordinate
    each(stmt->column_int64(0), stmt->column_double(1), stmt->column_double(2));
  }
}

// Places of the live files the condition keeps; nothing when the query fails.
std::optional<std::vector<std::pair<std::int64_t, ClipPlace>>> read_places(
    db::Connection& db, const std::string& condition, const scan::Gazetteer& places,
    scan::PlaceLabelContext& context) {
  // Files without numeric coordinates get no entry, so the result can be shorter than the set the
  // condition selects.
  std::vector<std::pair<std::int64_t, ClipPlace>> out;
  if (!for_each_position(db, condition, [&](std::int64_t id, double lat, double lon) {
        out.emplace_back(id, clip_place(places, context, lat, lon));
      }))
    return std::nullopt;
  return out;
}

}  // namespace

// Labels the requested clips first and reads the catalogue's coordinates only once a target name
// is certain.
std::optional<PlaceEvidence> place_evidence_for(db::Connection& db,
                                                std::span<const std::int64_t> ids,
                                                std::string_view language,
                                                const scan::Gazetteer& places) {
  // One context serves the requested clips and the catalogue count, so both are labelled in the
  // same language.
  scan::PlaceLabelContext context{std::string(language), {}};
  auto rows = read_places(db, "AND id IN (" + id_list(ids) + ")", places, context);
  if (!rows) return std::nullopt;
  std::map<std::int64_t, ClipPlace> by_id(rows->begin(), rows->end());
  std::vector<ClipPlace> requested;
  bool any_place = false;
  for (std::int64_t id : ids) {
    auto it = by_id.find(id);
    // A clip with no row read stays in the list as one without position, so it still counts in the
    // coverage.
    requested.push_back(it == by_id.end() ? ClipPlace{} : it->second);
    any_place = any_place || requested.back().kind == ClipPlace::Kind::Place;
  }
  if (!any_place) return std::nullopt;
  auto target = place_target(requested);
  if (!target) return std::nullopt;
  // Only the catalogue's clips of the same town or country count, so the
  // rest need no label of their own.
  std::vector<std::pair<double, double>> all;
  if (!for_each_position(db, "AND lat IS NOT NULL AND lon IS NOT NULL",
                         [&](std::int64_t, double lat, double lon) { all.emplace_back(lat, lon); }))
    return std::nullopt;
  auto live = count_live_files(db);
  if (!live) return std::nullopt;
  // For a whole country no town name is passed, which leaves the country code as the only test, as
  // in PlaceTarget::holds.
  const std::uint64_t same = places.count_labelled(
      context, all, target->country_code,
      target->whole_country ? std::nullopt : std::optional<std::string_view>(target->name));
  return evidence_of(std::move(*target), same, *live);
}

// --- driver -------------------------------------------------------------------

std::vector<FolderSuggestion> queue_folder_suggestions(db::Connection& db,
                                                       std::string_view language, bool visual,
                                                       const scan::Gazetteer& places) {
  // The queue is read in full before the other queries, because its size sets the limits and its
  // ids are used in both the place and the subject read.
  auto condition = katalog::scope_condition_sql("sirada");
  if (!condition) return {};
  std::vector<std::int64_t> queue;
  {
    auto stmt = db.prepare("SELECT f.id FROM files f WHERE f.deleted_at IS NULL AND (" +
                           *condition + ") ORDER BY f.id");
    if (!stmt) return {};
    while (true) {
      auto more = stmt->step();
      if (!more) return {};
      if (!*more) break;
      queue.push_back(stmt->column_int64(0));
    }
  }
  const std::size_t total = queue.size();
  // A name needs three clips below, so a shorter queue could not yield one.
  if (total < 3) return {};
  const std::string in_list = id_list(queue);

  struct Candidate {
    std::string name, source;
    std::uint64_t count;
  };
  std::vector<Candidate> candidates;
  scan::PlaceLabelContext context{std::string(language), {}};
  // If the places cannot be read, the suggestions go on with subjects alone.
  if (auto rows =
          read_places(db, "AND lat IS NOT NULL AND lon IS NOT NULL AND id IN (" + in_list + ")",
                      places, context)) {
    std::map<std::pair<std::string, std::string>, std::uint64_t> per_place;
    for (const auto& [id, place] : *rows)
      if (place.kind == ClipPlace::Kind::Place)
        ++per_place[{place.label.country_code, place.label.place}];
    for (const auto& [pair, count] : per_place) candidates.push_back({pair.second, "meta", count});
  }
  if (visual) {
    const auto& concepts = sense::scene_concepts();
    const auto lookup = concept_lookup(concepts);
    std::vector<std::uint64_t> counts(concepts.size(), 0);
    // Pairs of file and key are made unique first, so a repeated chip does not count its clip
    // twice.
    std::set<std::pair<std::int64_t, std::string>> distinct;
    for (auto& row : subject_chip_rows(db, sense::sense_tagger_version(),
                                       "AND se.file_id IN (" + in_list + ")"))
      distinct.insert(std::move(row));
    for (const auto& [file, key] : distinct)
      if (auto index = concept_of_key(lookup, key)) ++counts[*index];
    for (std::size_t i = 0; i < concepts.size(); ++i)
      if (counts[i] > 0)
        candidates.push_back({concept_name_for(concepts[i], language), "gorsel", counts[i]});
  }

  struct Group {
    std::string name, best_source;
    std::uint64_t count;
    std::vector<std::string> sources;
  };
  std::map<std::string, Group> groups;
  std::vector<std::string> order;
  for (auto& c : candidates) {
    // Names on fewer than three clips are dropped. A subject on more than 60% of the queue is
    // dropped as well, as it hardly tells clips apart: 7 of 10 is too many, 6 is not. A place has
    // no such limit, since a whole queue may come from one town.
    if (c.count < 3) continue;
    if (c.source != "meta" && static_cast<double>(c.count) > 0.6 * static_cast<double>(total))
      continue;
    std::string key = name_key(c.name);
    if (key.empty()) continue;
    // Candidates with the same key share one group, and the first gives it its name. Places were
    // added before subjects and the count test below is strict, so a place keeps its name when
    // counts are equal.
    auto [it, fresh] = groups.try_emplace(key, Group{c.name, c.source, c.count, {c.source}});
    if (fresh) continue;
    auto& g = it->second;
    // The larger count replaces the smaller and they are not added, because both may describe the
    // same clips.
    if (c.count > g.count) {
      g.name = c.name;
      g.best_source = c.source;
      g.count = c.count;
    }
    if (std::ranges::find(g.sources, c.source) == g.sources.end()) g.sources.push_back(c.source);
  }
  std::vector<Group> sorted;
  for (auto& [key, g] : groups) sorted.push_back(std::move(g));
  // By count, then names backed by a place, then by name. Equal names have already been merged
  // into one group, so the order is fully settled without a stable sort.
  std::ranges::sort(sorted, [](const Group& a, const Group& b) {
    if (a.count != b.count) return a.count > b.count;
    const bool am = a.best_source == "meta", bm = b.best_source == "meta";
    if (am != bm) return am;
    return a.name < b.name;
  });
  std::vector<FolderSuggestion> rows;
  for (auto& g : sorted) {
    if (rows.size() == 3) break;
    // Here `puan` is the share of the queue, so 6 of 12 clips give 0.5. It is not on the same
    // scale as the score from rank_name_evidence.
    const double puan =
        static_cast<double>(g.count) / static_cast<double>(std::max<std::size_t>(total, 1));
    rows.push_back({std::move(g.name), g.count, std::move(g.sources), puan});
  }
  return rows;
}

std::vector<FolderSuggestion> suggest_folder_names(db::Connection& db,
                                                   std::vector<std::int64_t> ids,
                                                   std::string_view language) {
  return suggest_folder_names(db, std::move(ids), language, scan::embedded_gazetteer());
}

std::vector<FolderSuggestion> suggest_folder_names(db::Connection& db,
                                                   std::vector<std::int64_t> ids,
                                                   std::string_view language,
                                                   const scan::Gazetteer& places) {
  // Repeated ids would inflate the number of clips that coverage is divided by, so they are
  // removed once here for the steps below.
  std::ranges::sort(ids);
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  const bool visual = makine::plugin_enabled(db, "visual");
  const bool speech = makine::plugin_enabled(db, "speech");
  const bool text = makine::plugin_enabled(db, "text");
  // With all three plugins off nothing is suggested, not even a place, although places need none
  // of them.
  if (!visual && !speech && !text) return {};
  if (ids.empty()) return queue_folder_suggestions(db, language, visual, places);

  std::vector<NameEvidence> evidence;
  if (auto place = place_evidence_for(db, ids, language, places))
    evidence.push_back({place->name, "meta", 1.0, place->clip_count, place->coverage, place->lift});
  for (const auto& term : speech_text_evidence(db, ids, language, speech, text, places)) {
    // A known place name weighs more than a plain word, so its spelling wins when both fall under
    // one key. A term found in speech and in pictures becomes two pieces with the same numbers,
    // which makes it two sources in the ranking; found in one alone, it is dropped there unless
    // another source agrees.
    const double weight = term.known ? 0.95 : 0.8;
    if (term.speech_clips > 0)
      evidence.push_back({term.name, "ses", weight, term.clip_count, term.coverage, term.lift});
    if (term.text_clips > 0)
      evidence.push_back({term.name, "yazi", weight, term.clip_count, term.coverage, term.lift});
  }
  if (visual)
    for (const auto& subject :
         subject_records(db, ids, sense::sense_tagger_version(), sense::scene_concepts(), language))
      evidence.push_back(
          {subject.name, "gorsel", 1.0, subject.clip_count, subject.coverage, subject.lift});
  return rank_name_evidence(evidence, ids.size());
}

}  // namespace corvak::katalog
