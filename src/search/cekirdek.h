#pragma once
// The core of one search: a parsed query, the filter chips and a scope
// become one ranked list of clip ids. Four stages, always in this order:
// text candidates (full-text hits with accent promotion, or the whole
// library when only filters are given), the vector channels (frame vectors,
// then text vectors), weighted reciprocal-rank fusion, and the sieves of
// conditions, filter keys and scope. The outcome also carries the
// per-channel lists, the hit marks and the timings the search command
// builds its answer from.
//
//   auto outcome = search_catalogue(db, channels, chips, std::move(query),
//                                   VisualQuery{vector}, scope, token, false);
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "db/sqlite.h"
#include "makine/generations.h"
#include "makine/score_cut.h"
#include "metin_vektor.h"
#include "search/grading.h"
#include "search/okuyucu.h"
#include "search/sorgu.h"
#include "search/suzgec.h"

namespace corvak::search {

// Which stored texts take part besides the core texts.
struct SearchChannels {
  bool speech_searchable = false;       // transcripts
  bool screen_text_searchable = false;  // recognised on-screen text
};

// Why the visual channel did not run.
inline constexpr std::uint8_t kVisualKurulmadi = 0;   // engine or model not ready
inline constexpr std::uint8_t kVisualKodlanmadi = 1;  // the query text gave no vector
inline constexpr std::uint8_t kVisualIndeksBos = 2;   // no frame vectors stored
inline constexpr std::uint8_t kVisualMesgul = 3;      // superseded, or the cache was unusable
inline constexpr std::uint8_t kVisualNoSkip = 255;

// The "kurulmadi", "kodlanmadi", "indeks_bos" or "mesgul" of a code;
// nothing for 255 (and for codes that name no reason).
std::optional<std::string_view> visual_skip_word(std::uint8_t code);

// The query's visual vector, or the skip code of the step that could not
// make one.
using VisualQuery = std::variant<std::uint8_t, std::vector<float>>;

struct SearchOutcome {
  search::SearchQuery query;
  SearchChannels channels;
  std::vector<std::int64_t> ids;                         // the final ranking
  std::unordered_map<std::int64_t, search::Band> bands;  // the grade of each id (search/grading.h)
  std::vector<std::int64_t> context_ids;  // fused order after the condition sieve only
  std::vector<std::int64_t> text_ids;     // text candidates, then text-hit clips
  std::uint64_t primary_count = 0;
  bool truncated = false;
  std::vector<std::string> corrected;
  std::vector<makine::ScoreRow> visual_hits;  // best first
  std::uint64_t clear_visual_hits = 0;
  bool visual_used = false;
  std::uint8_t visual_skip = kVisualNoSkip;
  std::uint64_t gomu_sayisi = 0;
  bool sicak = false;
  std::vector<metin_vektor::TextVectorHit> text_hits;
  std::unordered_map<std::int64_t, bool> hit_marks;
  double fts_ms = 0;
  double kosinus_ms = 0;
  double kapsam_ms = 0;
  double vektor_ms = 0;
  double kanit_ms = 0;
};

// `generation`: the search's token; a search whose generation moved on
// drops its visual hits, or ends Cancelled ("iptal") at the text-vector channel.
// `uncapped`: no cap on full-text hits. `reader`: the search's reader of
// the catalogue's file (SearchReader::for_search), on which a filtered
// search sieves the library while `db` runs full text, and whose lent read
// connections run the full-text statements after the first one beside `db`;
// the outcome is the same with or without it.
runtime::Expected<SearchOutcome> search_catalogue(
    db::Connection& db, const SearchChannels& channels, const std::vector<std::string>& filter_keys,
    search::SearchQuery query, const VisualQuery& visual_query, const std::optional<Kapsam>& scope,
    const std::optional<makine::SupersedeToken>& generation, bool uncapped,
    SearchReader* reader = nullptr);

// The folding of accent promotion: the Turkish i forms to i, lowercase, and
// a combining mark merged into the letter before it where that gives one of
// the common precomposed Latin letters (dropped otherwise).
std::string fold_for_matching(std::string_view text);

// The accented words of a query that promotion looks for (after
// fold_for_matching): those with a letter the ligature fold changes, apart
// from letters written as their own letters (ß, æ, ø …, and ç ğ ö ş ü for
// Turkish).
std::vector<std::string> accented_query_words(std::string_view query_text, LanguageSet languages);

}  // namespace corvak::search
