#pragma once
// Storing what a clip's reading found: its text moments of kind 'ocr' and
// its pass record in yazi_cozumu, both handed on to the clip's content twins.
// A partial reading (the missing ranges of an earlier one) only adds texts
// the clip does not show yet. The caller holds the catalogue lock.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"
#include "ocr/clip_text.h"

namespace corvak::ocr {

inline constexpr std::int64_t kTextPassVersion = 2;

struct TextPassRecord {
  std::optional<std::int64_t> revizyon;
  std::string istenen, kullanilan, yontem;
  MsRanges missing;
  std::optional<std::string> isletim;
  std::int64_t surum = kTextPassVersion;
  std::uint64_t istenen_kare = 0, okunan_kare = 0, benzer_kare = 0, eksik_kare = 0;
};

TextPassRecord ocr_request_options(const ClipTextResult& result,
                                   const std::vector<std::string>& codes);

db::SqlResult<void> store_ocr_text(db::Connection& db, std::int64_t file_id, std::string_view model,
                                   const std::vector<OcrMoment>& moments,
                                   const TextPassRecord& record, bool partial);

// Marks the clips' screen text to be read again, in one unit; answers how many
// rows were marked.
db::SqlResult<std::int64_t> mark_for_reread(db::Connection& db,
                                            const std::vector<std::int64_t>& ids);

}  // namespace corvak::ocr
