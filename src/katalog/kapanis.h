#pragma once
// The closing view's summary at the end of culling: what went into folders,
// was rejected or is still maybe, with a few pictures of each group, and how
// many of them lie on disks that are not plugged in. It only reads.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/sqlite.h"

namespace corvak::katalog {

struct SummaryThumb {
  std::optional<std::string> thumb_path, atlas_path;
  std::optional<std::int64_t> atlas_hucre_w, atlas_hucre_h, atlas_sutun, atlas_hucre_sayisi;
};

struct CategorySummary {
  std::int64_t count = 0;
  std::vector<SummaryThumb> thumbs;
};

struct UnreachableSummary {
  std::int64_t foldered = 0, rejected = 0, maybe = 0, sirada = 0, listede_sirada = 0,
               listede_maybe = 0;
  std::vector<std::string> birimler;
};

struct ClosingSummary {
  CategorySummary foldered, rejected, maybe;
  std::int64_t listede_sirada = 0, listede_maybe = 0;
  UnreachableSummary ulasilamayan;
};

inline constexpr std::size_t kThumbsPerGroup = 8;

// The group's live clips and the pictures of the `limit` most recently decided.
db::SqlResult<CategorySummary> count_with_thumbnails(db::Connection& db,
                                                     const std::string& condition,
                                                     std::size_t limit);
// Live clips under the scope condition whose path lies below one of `roots`.
db::SqlResult<std::int64_t> count_in_scope_and(db::Connection& db, const std::string& scope,
                                               std::span<const std::string> roots);
// The disks' names, sorted by bytes, without repeats.
std::vector<std::string> volume_names(std::span<const std::string> roots);

// The counts once the source folders' unreachable roots are known.
db::SqlResult<ClosingSummary> summarise_closing(db::Connection& db,
                                                std::span<const std::string> unreachable);

nlohmann::ordered_json to_json(const ClosingSummary& summary);

}  // namespace corvak::katalog
