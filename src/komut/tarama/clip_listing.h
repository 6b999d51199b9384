#pragma once
// What the video list needs of the clip listing of the search engine: the
// matching rows in order, the anchor scopes and the availability marks. The
// search engine installs its listing; until then a plain listing over
// `files` answers (see clip_listing.cpp).
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/sqlite.h"

namespace corvak::komut {

struct ClipQuery {
  std::string sort, dir, query, filter, tag, scope;
  std::int64_t collection = 0, anchor = 0;
  std::vector<std::string> filters;
};

class ClipListing {
 public:
  virtual ~ClipListing() = default;
  // Ids near the anchor for "retake", "similar" and "semantic" (ranked best
  // first for "semantic"); none for other scopes or anchor 0.
  virtual std::expected<std::optional<std::vector<std::int64_t>>, std::string> similar_clips(
      db::Connection& db, const std::string& scope, std::int64_t anchor) const = 0;
  // The rows (each a ClipRow object with at least "id" and "path").
  virtual std::expected<std::vector<nlohmann::json>, std::string> list_clip_rows(
      db::Connection& db, const ClipQuery& query,
      const std::optional<std::vector<std::int64_t>>& ids) const = 0;
};

// Replaces the listing; null restores the plain one.
void set_clip_listing(const ClipListing* listing);
const ClipListing& clip_listing();

}  // namespace corvak::komut
