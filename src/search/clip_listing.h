#pragma once
// What the video list needs of the search engine: the anchor scopes' clip ids
// (search/benzerlik.h) and the listing query's rows. Tests may put another
// listing in its place.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "db/sqlite.h"
#include "search/listing.h"

namespace corvak::search {

class ClipListing {
 public:
  virtual ~ClipListing() = default;
  // Ids near the anchor for "retake", "similar" and "semantic" (ranked best
  // first for "semantic"); none for other scopes or anchor 0.
  virtual std::expected<std::optional<std::vector<std::int64_t>>, std::string> similar_clips(
      db::Connection& db, const std::string& scope, std::int64_t anchor) const;
  // The listing query's rows in order.
  virtual db::SqlResult<std::vector<search::VideoRow>> list_clip_rows(
      db::Connection& db, const search::ListingRequest& request) const;
  // Live rows for the ids in the caller's order.
  virtual db::SqlResult<std::vector<search::VideoRow>> list_clips_by_ids(
      db::Connection& db, std::span<const std::int64_t> ids) const;
};

// Replaces the listing; null restores the built-in one.
void set_clip_listing(const ClipListing* listing);
const ClipListing& clip_listing();

}  // namespace corvak::search
