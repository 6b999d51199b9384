/*
 * Answers a library search by fusing up to three ranked lists: text matches, picture similarity
 * and text-vector similarity. search_catalogue gathers them in that order, merges them into one
 * ranking, sets the hit marks, and only then narrows the result by conditions, filter keys and
 * scope. Without free text both vector channels are skipped, and the search starts from the whole
 * library if it is filtered or returns empty if not. Query and clip texts go through the same
 * folding, so accented query words can lift the primary text hits that really contain them. A
 * supersede token lets the vector channels give up early.
 */
#include "db/arama_cekirdek.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <unordered_set>

#include "db/arama.h"
#include "db/search_rows.h"
#include "dil_kaydi/normalize.h"
#include "dil_kaydi/unicode.h"
#include "runtime/fill.h"
#include "runtime/log.h"
#include "search/govde.h"
#include "search/norm.h"
#include "search/rank_fusion.h"
#include "visual.h"

namespace corvak::db {
namespace {

using Clock = std::chrono::steady_clock;

// The text and visual caps hold only for unfiltered searches: narrowing comes after ranking, so a
// capped list could already have lost clips the filters would keep. The `uncapped` argument lifts
// the text cap alone.
constexpr std::int64_t kTextCap = 800;
constexpr std::size_t kVisualCap = 400;
constexpr float kVisualBase = 0.065f;
constexpr float kVisualShare = 0.72f;

constexpr std::string_view kWholeLibrarySql =
    "SELECT id FROM files WHERE deleted_at IS NULL\n         ORDER BY COALESCE(captured_at, mtime) "
    "DESC";

// The precomposed letters a combining mark may merge into, found by the
// pair (base letter, mark) they decompose to.
constexpr std::u32string_view kMergedLetters =
    U"àáâãāăäåą"
    U"ćĉċčç"
    U"ď"
    U"èéêēĕėëěę"
    U"ĝğġģ"
    U"ĥ"
    U"ìíîĩīĭïį"
    U"ĵ"
    U"ķ"
    U"ĺľļ"
    U"ñńňņ"
    U"òóôõōŏöő"
    U"ŕřŗ"
    U"śŝšșş"
    U"ťțţ"
    U"ùúûũūŭüůűų"
    U"ŵ"
    U"ýŷÿ"
    U"źżž";

// Base in the high half and mark in the low half keep each pair distinct: "e" with U+0301 gives
// 0x6500000301.
std::uint64_t pair_key(char32_t base, char32_t mark) {
  return (std::uint64_t(base) << 32) | std::uint64_t(mark);
}

// Built once on first use, which C++ makes thread-safe for a local static, and only read
// afterwards. If ICU gives no normalizer the table stays empty, and fold_for_matching then drops
// combining marks.
const std::unordered_map<std::uint64_t, char32_t>& merged_pairs() {
  static const auto table = [] {
    std::unordered_map<std::uint64_t, char32_t> pairs;
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    for (const char32_t letter : kMergedLetters) {
      icu::UnicodeString parts;
      // The status is tested first so that `nfd` is not used after a failure. Only letters that
      // split into exactly one base and one mark fit the pair key.
      if (U_FAILURE(status) || !nfd->getDecomposition(static_cast<UChar32>(letter), parts) ||
          parts.countChar32() != 2)
        continue;
      // moveIndex32 steps over a whole code point, not a UTF-16 unit, to reach the mark.
      pairs.emplace(pair_key(parts.char32At(0), parts.char32At(parts.moveIndex32(0, 1))), letter);
    }
    return pairs;
  }();
  return table;
}

// These count as letters of their own, not as accented spellings. The second set applies only
// while Turkish is active: there the "ö" in "görsel" does not make the word accented.
bool accent_kept_as_letter(char32_t c, bool turkish) {
  static constexpr std::u32string_view kOwnLetters = U"ßæðøþıĳœſ";
  static constexpr std::u32string_view kTurkishLetters = U"çğöşü";
  return kOwnLetters.find(c) != std::u32string_view::npos ||
         (turkish && kTurkishLetters.find(c) != std::u32string_view::npos);
}

bool is_accented(std::string_view word, bool turkish) {
  // next_scalar moves `at` past the character it returns, so the loop has no step of its own.
  for (std::size_t at = 0; at < word.size();) {
    const char32_t c = dil_unicode::next_scalar(word, at);
    if (fold_ligatures(c) && !accent_kept_as_letter(c, turkish)) return true;
  }
  return false;
}

double elapsed_ms(Clock::time_point since) {
  const auto now = Clock::now();
  if (now < since) return 0;
  return std::chrono::duration<double, std::milli>(now - since).count();
}

std::size_t word_count(std::string_view text) { return search::white_pieces(text).size(); }

std::string decimals(double value, int places) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", places, value);
  return buffer;
}

SqlResult<Ids> whole_library(Connection& db) {
  auto stmt = db.prepare(kWholeLibrarySql);
  if (!stmt) return std::unexpected(std::move(stmt).error());
  return statement_ids(*stmt);
}

// A plain scope does not count as a filter. The answer decides whether the caps apply and whether
// a search without text lists the library.
bool filtered_search(const search::SearchQuery& query, const std::vector<std::string>& keys,
                     const std::optional<Kapsam>& scope) {
  return (scope && !scope->plain()) || has_field_conditions(query) || !keys.empty();
}

// Moves the primary hits whose own texts hold every accented query word
// ahead of the other primary hits; answers the new primary count.
SqlResult<std::uint64_t> promote_accented_hits(Connection& db, const search::SearchQuery& query,
                                               const SearchChannels& channels, Ids& hits,
                                               std::uint64_t primary_count) {
  // Only the first primary_count hits are reordered, and each group keeps its order: A, B, C, D
  // with B and D passing becomes B, D, A, C, and the new count is 2. Without accented words the
  // list and count stay as they were.
  const std::vector<std::string> accented = accented_query_words(query.query_text, query.languages);
  const std::size_t examined = std::min<std::size_t>(primary_count, hits.size());
  if (accented.empty() || examined == 0) return primary_count;
  auto texts = collect_search_texts(db, std::span<const std::int64_t>(hits.data(), examined));
  if (!texts) return std::unexpected(std::move(texts).error());
  std::unordered_map<std::int64_t, const SearchTexts*> by_id;
  for (const SearchTexts& t : *texts) by_id.emplace(t.file_id, &t);
  const auto passes = [&](std::int64_t id) {
    // A hit with no collected texts cannot show the accented words, so it goes behind those that
    // do.
    const auto found = by_id.find(id);
    if (found == by_id.end()) return false;
    // Only texts of searchable channels may count. The added space keeps the last word of one text
    // from joining the first of the next.
    std::string text = found->second->core;
    if (channels.speech_searchable) text += " " + found->second->speech;
    if (channels.screen_text_searchable) text += " " + found->second->ocr;
    const std::vector<std::string> words = search::query_words(fold_for_matching(text));
    // Every accented word must begin some word of the clip: "café" is met by "cafés" but not by
    // "cafe".
    return std::ranges::all_of(accented, [&](const std::string& wanted) {
      return std::ranges::any_of(words,
                                 [&](const std::string& w) { return w.starts_with(wanted); });
    });
  };
  Ids passing, failing;
  for (std::size_t i = 0; i < examined; ++i)
    (passes(hits[i]) ? passing : failing).push_back(hits[i]);
  const std::uint64_t promoted = passing.size();
  passing.insert(passing.end(), failing.begin(), failing.end());
  // `passing` now holds exactly `examined` ids, so this overwrites the primary part and leaves
  // later hits in place.
  std::copy(passing.begin(), passing.end(), hits.begin());
  return promoted;
}

// `used` turns true only after a completed scoring; before that, `skip` carries the reason.
struct VisualChannel {
  std::vector<search::ScoreRow> hits;
  std::uint64_t clear = 0;
  std::uint8_t skip = kVisualNoSkip;
  bool used = false;
  std::uint64_t count = 0;
  bool warm = false;
};

VisualChannel run_visual_channel(Connection& db, std::span<const float> query, bool filtered,
                                 const std::optional<search::SupersedeToken>& generation) {
  VisualChannel channel;
  const auto superseded = [&] { return generation && generation->superseded(); };
  // The guard lives to the end of the function because the scoring reads its rows straight from
  // the cache.
  auto guard = visual::lock_frame_vector_cache(db);
  if (!guard) {
    channel.skip = guard.error();
    return channel;
  }
  channel.warm = guard->warm();
  channel.count = guard->count();
  if (guard->count() == 0) {
    write_log_line(kLogInfo, "görsel arama: indeks boş");
    channel.skip = kVisualIndeksBos;
    return channel;
  }
  search::ScoreCut cut;
  // When scoring gives no result, `cut` stays empty; the supersede check that follows keeps an
  // abandoned run from passing as a search without hits.
  if (auto scored = search::score_rows_against_vector(query, guard->rows(), superseded)) {
    cut = search::cut_unsorted_scores(std::move(*scored), filtered ? search::kNoCap : kVisualCap,
                                      kVisualBase, kVisualShare);
  }
  if (superseded()) {
    channel.skip = kVisualMesgul;
    return channel;
  }
  write_log_line(kLogInfo,
                 fill_in("görsel arama: {} gömü, {} vuruş ({} kesin), en iyi {}, taban {}",
                         guard->count(), cut.rows.size(), cut.clear_count,
                         decimals(cut.rows.empty() ? 0.0 : cut.rows.front().score, 4),
                         decimals(kVisualBase, 3)));
  // When the cut reports no cliff, no hit is counted as clear, though the rows themselves are
  // still handed on.
  channel.clear = cut.no_cliff ? 0 : cut.clear_count;
  channel.hits = std::move(cut.rows);
  channel.used = true;
  return channel;
}

// Unlike the visual channel, which records a skip code, this one returns an error when superseded
// or given an unusable vector, and that ends the whole search. With neither speech nor screen text
// searchable it gives an empty list instead.
std::expected<std::vector<metin_vektor::TextVectorHit>, std::string> run_text_vector_channel(
    Connection& db, std::span<const float> vector, const SearchChannels& channels,
    const std::optional<search::SupersedeToken>& generation) {
  if (generation && generation->superseded()) return std::unexpected(search::kSuperseded);
  if (!channels.speech_searchable && !channels.screen_text_searchable)
    return std::vector<metin_vektor::TextVectorHit>{};
  if (auto problem = metin_vektor::stored_vector_problem(vector)) return std::unexpected(*problem);
  return metin_vektor::text_vector_lookup(
      db, vector, metin_vektor::vector_norm(vector),
      {channels.speech_searchable, channels.screen_text_searchable}, generation);
}

// The primary candidates whose speech-free texts hold a query word are
// marked as plain hits again.
SqlResult<void> recheck_primary_marks(Connection& db, std::string_view free_text,
                                      std::span<const std::int64_t> examined,
                                      std::unordered_map<std::int64_t, bool>& marks) {
  // Builds one OR expression over the two speech-free columns. The words "deniz a" give
  // (core:"deniz"* OR ocr:"deniz"*) OR (core:"a" OR ocr:"a"). The quotes make the full-text parser
  // read a word such as OR as text.
  std::string expression;
  for (const std::string& word : search::query_words(free_text)) {
    // Counted in characters, not bytes, so a lone "ş" gets no prefix star, which would match every
    // word starting with it.
    const std::string star = dil_unicode::scalar_count(word) >= 2 ? "*" : "";
    if (!expression.empty()) expression += " OR ";
    expression += "(core:\"" + word + "\"" + star + " OR ocr:\"" + word + "\"" + star + ")";
  }
  if (expression.empty() || examined.empty()) return {};
  auto stmt =
      db.prepare("SELECT file_id FROM search_fts WHERE search_fts MATCH ?1 AND file_id IN (" +
                 id_list(examined) + ")");
  if (!stmt) return std::unexpected(std::move(stmt).error());
  if (auto bound = stmt->bind(1, expression); !bound) return bound;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(std::move(row).error());
    if (!*row) return {};
    // Assigned directly instead of through merge_flag, so it overrides what the lists agreed on.
    marks[stmt->column_int64(0)] = true;
  }
}

}  // namespace

// Codes without a word, kVisualNoSkip among them, give nullopt. The views point at string literals
// and stay valid.
std::optional<std::string_view> visual_skip_word(std::uint8_t code) {
  switch (code) {
    case kVisualKurulmadi:
      return "kurulmadi";
    case kVisualKodlanmadi:
      return "kodlanmadi";
    case kVisualIndeksBos:
      return "indeks_bos";
    case kVisualMesgul:
      return "mesgul";
    default:
      return std::nullopt;
  }
}

// Writes one folded character at a time and remembers where the last one starts, so that a
// following mark can replace it: "E" then U+0301 is written as "e", cut back and rewritten as "é".
std::string fold_for_matching(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t last_start = std::string::npos;  // where the last written character begins
  char32_t last = 0;
  for (std::size_t at = 0; at < text.size();) {
    char32_t c = dil_unicode::next_scalar(text, at);
    if (c >= 0x0300 && c <= 0x036F) {
      // A mark with nothing before it, or with no merged letter in the table, is dropped: "q" with
      // U+0301 stays "q".
      if (last_start == std::string::npos) continue;
      const auto merged = merged_pairs().find(pair_key(last, c));
      if (merged == merged_pairs().end()) continue;
      out.resize(last_start);
      c = merged->second;
    } else if (c == U'I' || c == 0x0130 || c == 0x0131) {
      // All forms of i meet in the plain one. The general lower-casing below would leave the
      // dotless ı as it is. A decomposed İ ends up here too, as its dot has no table entry and is
      // dropped.
      c = U'i';
    } else if (c >= U'A' && c <= U'Z') {
      c = c - U'A' + U'a';
    } else if (c >= 0x00C0) {
      c = static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
    }
    last_start = out.size();
    last = c;
    dil_unicode::append_utf8(out, c);
  }
  return out;
}

std::vector<std::string> accented_query_words(std::string_view query_text, LanguageSet languages) {
  const bool turkish = search::turkish_active(languages);
  std::vector<std::string> words;
  // Folding comes before splitting, so an accent typed as a separate mark is recognised as well.
  for (std::string& word : search::query_words(fold_for_matching(query_text))) {
    if (is_accented(word, turkish)) words.push_back(std::move(word));
  }
  return words;
}

// A failed catalogue read ends the search with an error, while a visual channel that cannot run
// only leaves its skip code in the outcome.
std::expected<SearchOutcome, std::string> search_catalogue(
    Connection& db, const SearchChannels& channels, const std::vector<std::string>& filter_keys,
    search::SearchQuery query, const VisualQuery& visual_query, const std::optional<Kapsam>& scope,
    const std::optional<search::SupersedeToken>& generation, bool uncapped) {
  const bool filtered = filtered_search(query, filter_keys, scope);
  const Clock::time_point started = Clock::now();
  SearchOutcome outcome;
  outcome.channels = channels;
  const std::string free_text(dil_unicode::trim_white(query.free_text));

  // Text candidates.
  Ids candidates;
  // A limit of -1 asks for no cap. The primary count that comes back is lowered to the promoted
  // hits when the query has accented words.
  if (!free_text.empty()) {
    auto fts = build_fts_query(db, free_text, query.terms, filtered || uncapped ? -1 : kTextCap,
                               channels.speech_searchable, channels.screen_text_searchable,
                               query.languages);
    if (!fts) return std::unexpected(fts.error().message);
    candidates = std::move(fts->ids);
    outcome.truncated = fts->truncated;
    outcome.corrected = std::move(fts->corrected);
    auto promoted = promote_accented_hits(db, query, channels, candidates, fts->primary_count);
    if (!promoted) return std::unexpected(promoted.error().message);
    outcome.primary_count = *promoted;
  } else if (filtered) {
    // Filters without text start from all undeleted clips, newest first, and all of them count as
    // primary.
    auto all = whole_library(db);
    if (!all) return std::unexpected(all.error().message);
    candidates = std::move(*all);
    outcome.primary_count = candidates.size();
  } else {
    outcome.query = std::move(query);
    return outcome;
  }
  outcome.fts_ms = elapsed_ms(started);
  const Clock::time_point vectors_started = Clock::now();

  std::vector<search::RankedList> lists;
  // From five words on, the text list weighs 0.125 instead of 0.5, against 1.0 for the visual
  // list, so long queries lean on similarity. The words of the full query text are counted, not
  // just the free part.
  lists.push_back({candidates, word_count(query.query_text) >= 5 ? 0.125 : 0.5});
  // A query that looks like a camera file name is left to the text search alone.
  const bool camera_file = search::looks_like_camera_file_name(free_text);
  const bool vector_channels = !free_text.empty() && !camera_file;

  if (vector_channels) {
    // The caller passes either a ready query vector or the code saying why there is none.
    if (const auto* skip = std::get_if<std::uint8_t>(&visual_query)) {
      outcome.visual_skip = *skip;
    } else {
      VisualChannel visual =
          run_visual_channel(db, std::get<std::vector<float>>(visual_query), filtered, generation);
      outcome.visual_skip = visual.skip;
      outcome.gomu_sayisi = visual.count;
      outcome.sicak = visual.warm;
      outcome.visual_used = visual.used;
      outcome.clear_visual_hits = visual.clear;
      outcome.visual_hits = std::move(visual.hits);
      if (!outcome.visual_hits.empty()) {
        Ids visual_ids;
        for (const search::ScoreRow& row : outcome.visual_hits) visual_ids.push_back(row.file_id);
        lists.push_back({visual_ids, 1.0});
      }
    }
  }

  if (vector_channels && query.text_vector) {
    auto hits = run_text_vector_channel(db, *query.text_vector, channels, generation);
    if (!hits) return std::unexpected(std::move(hits).error());
    outcome.text_hits = std::move(*hits);
    Ids hit_ids;
    for (const metin_vektor::TextVectorHit& hit : outcome.text_hits)
      hit_ids.push_back(hit.moment.file_id);
    lists.push_back({std::move(hit_ids), 0.5});
  }

  // Every list has a positive weight, so every id of every list is in the
  // fused list: nothing is left over to append.
  const Ids fused = search::fuse_ranked_lists(lists);
  outcome.kosinus_ms = elapsed_ms(vectors_started);

  // Hit marks: a clip is a plain hit only while every list agrees.
  outcome.hit_marks.reserve(candidates.size() + outcome.visual_hits.size() +
                            outcome.text_hits.size());
  // Text hits within the primary count enter with false, later ones with true; the two vector
  // lists below add true for theirs.
  for (std::size_t i = 0; i < candidates.size(); ++i)
    merge_flag(outcome.hit_marks, candidates[i], i >= outcome.primary_count);
  for (const search::ScoreRow& row : outcome.visual_hits)
    merge_flag(outcome.hit_marks, row.file_id, true);
  for (const metin_vektor::TextVectorHit& hit : outcome.text_hits)
    merge_flag(outcome.hit_marks, hit.moment.file_id, true);
  // With speech searchable, a primary hit may rest on speech alone, so its other texts are asked
  // separately.
  if (channels.speech_searchable && !free_text.empty() && outcome.primary_count != 0) {
    const std::size_t examined = std::min<std::size_t>(outcome.primary_count, candidates.size());
    auto rechecked = recheck_primary_marks(
        db, free_text, std::span<const std::int64_t>(candidates.data(), examined),
        outcome.hit_marks);
    if (!rechecked) return std::unexpected(rechecked.error().message);
  }

  // Conditions, filter keys, scope.
  Ids kept;
  if (filtered) {
    auto sieved = apply_conditions_and_keys(db, query, fused, filter_keys);
    if (!sieved) return std::unexpected(sieved.error().message);
    // The context holds the clips that meet the conditions, before the filter keys narrow them
    // further.
    outcome.context_ids = std::move(sieved->conditioned);
    kept = std::move(sieved->keyed);
  } else {
    outcome.context_ids = fused;
    auto keyed = filter_ids_by_keys(db, fused, filter_keys);
    if (!keyed) return std::unexpected(keyed.error().message);
    kept = std::move(*keyed);
  }
  // The scope narrows only the final ids; context_ids keeps clips outside it.
  if (scope) {
    auto scoped = apply_scope(db, kept, *scope);
    if (!scoped) return std::unexpected(scoped.error().message);
    kept = std::move(*scoped);
  }
  outcome.ids = std::move(kept);

  // Text candidates come first in their own order, then files found only by text vectors.
  // insert().second is true just the first time, so a file with several matching moments is added
  // once. The filters do not narrow this list.
  outcome.text_ids = candidates;
  std::unordered_set<std::int64_t> listed;
  listed.reserve(candidates.size() + outcome.text_hits.size());
  listed.insert(candidates.begin(), candidates.end());
  for (const metin_vektor::TextVectorHit& hit : outcome.text_hits) {
    if (listed.insert(hit.moment.file_id).second) outcome.text_ids.push_back(hit.moment.file_id);
  }
  // Moved out last, because the steps above still read the query.
  outcome.query = std::move(query);
  return outcome;
}

}  // namespace corvak::db
