#pragma once
// Why a result matched: for the result clips, every stored text that could
// explain it (file name, title, note, tags, collections, camera, capture
// day, scenes, plugin texts, and transcripts and screen text when they take
// part) is read in one statement, the texts holding a query word are taken
// (at most four per clip and source), and each is cut to a short snippet
// around its first matching word.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"
#include "search/query_word_matcher.h"
#include "search/sorgu.h"

namespace corvak::search {

struct EvidenceItem {
  std::int64_t file_id = 0;
  std::string source;  // "filename", "title", "note", "tag", "folder", "camera", "date",
                       // "scene", "plugin", "speech" or "ocr"
  std::optional<std::int64_t> timestamp_ms;
  std::string snippet;
  bool operator==(const EvidenceItem&) const = default;
};

// Items in the order of file id, then start time (whole-file texts first).
db::SqlResult<std::vector<EvidenceItem>> gather_evidence(db::Connection& db,
                                                         std::span<const std::int64_t> ids,
                                                         const search::SearchQuery& query,
                                                         bool speech_searchable,
                                                         bool screen_text_searchable);

// A text of more than 180 characters cut to a window around the first word
// run a query word hits, at blanks, with "…" where it was cut.
std::string evidence_snippet(std::string_view text, std::string_view free_text,
                             LanguageSet languages);
// The same with the free text's words prepared by the caller.
std::string evidence_snippet(std::string_view text, const search::QueryWords& words);

}  // namespace corvak::search
