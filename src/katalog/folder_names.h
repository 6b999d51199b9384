#pragma once
// Folder names for a set of clips: evidence from the clips' subject chips,
// their speech and on-screen text and their shooting place, grouped by name
// and scored; with no clips, names for groups inside the review queue. It
// sits with the collections it names, above the search whose full-text index
// it counts terms in.
//
//   auto rows = suggest_folder_names(db, {4, 7, 9}, "tr");  // [{"Plaj", 3, {"gorsel"}, 8.0}]
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "db/sqlite.h"
#include "runtime/json_fields.h"
#include "scan/place_names.h"
#include "sense/sahne.h"

namespace corvak::katalog {

struct NameEvidence {
  std::string name;
  std::string source;  // "gorsel", "ses", "yazi" or "meta"
  double weight = 1.0;
  std::uint64_t clip_count = 0;
  double coverage = 0;
  double lift = 0;
};

struct FolderSuggestion {
  std::string ad;
  std::uint64_t klip_sayisi = 0;
  std::vector<std::string> kaynaklar;
  double puan = 0;
  bool operator==(const FolderSuggestion&) const = default;
};
CORVAK_JSON_WRITER(FolderSuggestion, ad, klip_sayisi, kaynaklar, puan)

// Groups, gates and scores evidence for n requested clips; best three first.
std::vector<FolderSuggestion> rank_name_evidence(std::span<const NameEvidence> evidence,
                                                 std::size_t n);

// --- subjects ---------------------------------------------------------------

inline constexpr std::string_view kSubjectPrefix = "sense_konu_";

struct SubjectRecord {
  std::string name;
  std::string concept_id;
  std::uint64_t clip_count = 0;
  double coverage = 0;
  double lift = 0;
};

// (file id, chip key) of live files tagged under `version` whose key is a
// subject chip; `extra_condition` is appended as it stands (our own SQL only).
std::vector<std::pair<std::int64_t, std::string>> subject_chip_rows(
    db::Connection& db, std::string_view version, std::string_view extra_condition);

// The concept's name for the language code (tr/en/de/fr/ja/ko/es/pt up to the
// first "_" or "-", English otherwise).
std::string concept_name_for(const sense::SceneConcept& concept_entry, std::string_view language);

// Concept indices per file, counts per concept index over the catalogue.
std::vector<SubjectRecord> subject_evidence(
    std::span<const std::int64_t> ids,
    const std::map<std::int64_t, std::vector<std::uint16_t>>& per_file,
    std::span<const std::uint32_t> catalogue_counts, std::uint64_t tagged_total,
    std::span<const sense::SceneConcept> concepts, std::string_view language);

// Reads the chips of the ids and the catalogue, then calls subject_evidence.
std::vector<SubjectRecord> subject_records(db::Connection& db, std::span<const std::int64_t> ids,
                                           std::string_view version,
                                           std::span<const sense::SceneConcept> concepts,
                                           std::string_view language);

// --- speech and on-screen text ----------------------------------------------

struct CandidateWord {
  std::string key;      // folded
  std::string written;  // as it stood in the text
};

// The next word at or after `at` that may name a folder, advancing `at`.
std::optional<CandidateWord> next_candidate_word(std::string_view text, std::size_t& at);
// Folded, word runs joined by single spaces.
std::string normalize_for_match(std::string_view text);

struct TextCandidates {
  std::vector<CandidateWord> words;
  std::vector<std::pair<std::string, std::string>> places;  // (normalised name, display name)
};
// The place tables' names, normalised once per call: (key, display name) in
// table order, each key once.
using PlaceNameList = std::vector<std::pair<std::string, std::string>>;
PlaceNameList place_names_for_match(const scan::Gazetteer& places, std::string_view language);
TextCandidates text_name_candidates(std::string_view text, const PlaceNameList& names);
TextCandidates text_name_candidates(std::string_view text, const scan::Gazetteer& places,
                                    std::string_view language);

struct TermRecord {
  std::string name;
  std::uint64_t speech_clips = 0;
  std::uint64_t text_clips = 0;
  std::uint64_t clip_count = 0;
  double coverage = 0;
  double lift = 0;
  bool known = false;
};

// The FTS5 expression counted for a term: `speech : "…"` and/or `ocr : "…"`.
std::string term_match_expression(std::string_view key, bool speech, bool text);
// Capitalised with Turkish rules when asked or when the word shows Turkish letters.
std::string capitalise_name(std::string_view written, std::string_view language);

std::vector<TermRecord> speech_text_evidence(db::Connection& db, std::span<const std::int64_t> ids,
                                             std::string_view language, bool speech, bool text,
                                             const scan::Gazetteer& places);

// --- places -------------------------------------------------------------------

// Nothing for "no usable coordinate"; an empty PlaceLabel::country_code for
// "unplaced"; else the place.
struct ClipPlace {
  enum class Kind { None, Unplaced, Place } kind = Kind::None;
  scan::PlaceLabel label;
};
ClipPlace clip_place(const scan::Gazetteer& places, scan::PlaceLabelContext& context,
                     std::optional<double> lat, std::optional<double> lon);

struct PlaceEvidence {
  std::string name;
  std::uint64_t clip_count = 0;
  double coverage = 0;
  double lift = 0;
};
std::optional<PlaceEvidence> place_evidence(std::span<const ClipPlace> requested,
                                            std::span<const ClipPlace> catalogue,
                                            std::uint64_t live_files);

std::optional<PlaceEvidence> place_evidence_for(db::Connection& db,
                                                std::span<const std::int64_t> ids,
                                                std::string_view language,
                                                const scan::Gazetteer& places);

// --- driver -------------------------------------------------------------------

std::vector<FolderSuggestion> queue_folder_suggestions(db::Connection& db,
                                                       std::string_view language, bool visual,
                                                       const scan::Gazetteer& places);

// Never fails: a step whose query fails adds no evidence.
std::vector<FolderSuggestion> suggest_folder_names(db::Connection& db,
                                                   std::vector<std::int64_t> ids,
                                                   std::string_view language);
std::vector<FolderSuggestion> suggest_folder_names(db::Connection& db,
                                                   std::vector<std::int64_t> ids,
                                                   std::string_view language,
                                                   const scan::Gazetteer& places);

}  // namespace corvak::katalog
