/*
 * Sends single marks to the page while a search runs, and matches, orders, merges and serialises
 * them for the final answer. The functions share no state; the caller passes stored and analysed
 * marks in, and the merged list goes on to the JSON builder.
 */
#include "klipte_ara/marks.h"

#include <algorithm>
#include <cmath>

#include "app/app.h"
#include "runtime/json_fields.h"
#include "search/query_word_matcher.h"

namespace corvak::klipte_ara {

void emit_in_clip_mark(const InClipRequest& request, const InClipMark& mark,
                       std::optional<std::int64_t> onceki_ms) {
  // Without an app there is nobody to notify. Once left is set, an abandoned analysis may still
  // reach this point and must show nothing.
  if (!request.app || (request.left && request.left->load())) return;
  nlohmann::json payload = {
      {"clip_id", request.clip_id},
      {"istek", nlohmann::json(request.istek)},
      {"ms", mark.ms},
      {"skor", std::isfinite(mark.skor) ? nlohmann::json(mark.skor) : nlohmann::json(nullptr)},
      {"kanit", nlohmann::json(mark.kanit)},
      {"yaklasik", mark.yaklasik},
      {"kanal", mark.kanal},
      {"onceki_ms", nlohmann::json(onceki_ms)},
  };
  request.app->emit(kInClipMarkEvent, payload);
}

bool text_matches(std::string_view text, std::string_view query, LanguageSet languages) {
  const auto words = search::words_of_text(query);
  // all_of is true for an empty list, so without this check a query made only of punctuation could
  // match every text.
  if (words.empty()) return false;
  const search::TextMatcher matcher = search::text_matcher_new(text, languages);
  return std::ranges::all_of(words, [&](const std::string& w) {
    return search::matcher_hits_word(matcher, w, languages);
  });
}

void sort_marks_by_time(std::vector<InClipMark>& marks) {
  // Stable, so marks at the same millisecond keep their order; in a merged list the stored ones
  // stay ahead of the analysed ones.
  std::ranges::stable_sort(marks, {}, &InClipMark::ms);
}

std::vector<InClipMark> merge_in_clip_marks(std::vector<InClipMark> stored,
                                            std::vector<InClipMark> analysed, bool field_given) {
  std::vector<InClipMark> marks = std::move(stored);
  marks.insert(marks.end(), std::make_move_iterator(analysed.begin()),
               std::make_move_iterator(analysed.end()));
  if (field_given) return marks;
  // One exact mark is enough to drop the approximate ones: a transcript hit at 12000 removes three
  // weak picture marks. If all marks are approximate, they stay as the closest moments. This has
  // to look at the stored and analysed marks together, hence after the insert.
  if (std::ranges::any_of(marks, [](const InClipMark& m) { return !m.yaklasik; }))
    std::erase_if(marks, [](const InClipMark& m) { return m.yaklasik; });
  sort_marks_by_time(marks);
  return marks;
}

nlohmann::ordered_json mark_json(const InClipMark& mark) {
  nlohmann::ordered_json j;
  j["ms"] = mark.ms;
  j["skor"] = mark.skor;
  // Left out when there is no text, as with picture marks.
  if (mark.kanit) j["kanit"] = *mark.kanit;
  j["yaklasik"] = mark.yaklasik;
  j["kanal"] = mark.kanal;
  return j;
}

nlohmann::ordered_json in_clip_answer_json(std::optional<std::uint64_t> istek, std::int64_t clip_id,
                                           const std::vector<InClipMark>& marks,
                                           const std::vector<UnsearchableField>& unsearchable) {
  nlohmann::ordered_json answer;
  answer["istek"] = nlohmann::ordered_json(istek);
  answer["clip_id"] = clip_id;
  // Both lists are created up front, so an answer without marks or failures holds empty arrays,
  // not missing keys.
  answer["isaretler"] = nlohmann::ordered_json::array();
  for (const auto& m : marks) answer["isaretler"].push_back(mark_json(m));
  answer["aranamayan"] = nlohmann::ordered_json::array();
  for (const auto& u : unsearchable)
    answer["aranamayan"].push_back({{"kanal", u.kanal}, {"sebep", u.sebep}});
  return answer;
}

}  // namespace corvak::klipte_ara
