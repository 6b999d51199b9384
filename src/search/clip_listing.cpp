/*
 * Passes the video list's three queries on to the search functions, and keeps one process-wide
 * pointer through which another listing can stand in.
 */
#include "search/clip_listing.h"

#include <atomic>

#include "search/benzerlik.h"

namespace corvak::search {

std::expected<std::optional<std::vector<std::int64_t>>, std::string> ClipListing::similar_clips(
    db::Connection& db, const std::string& scope, std::int64_t anchor) const {
  // Without the qualifier the name would find this member and call itself forever.
  return search::similar_clips(db, scope, anchor);
}

db::SqlResult<std::vector<search::VideoRow>> ClipListing::list_clip_rows(
    db::Connection& db, const search::ListingRequest& request) const {
  return search::list(db, request);
}

db::SqlResult<std::vector<search::VideoRow>> ClipListing::list_clips_by_ids(
    db::Connection& db, std::span<const std::int64_t> ids) const {
  return search::list_clips_by_ids(db, ids);
}

namespace {
const ClipListing g_built_in;
std::atomic<const ClipListing*> g_listing{nullptr};
}  // namespace

// Only the pointer is kept, so the listing must outlive its use here.
void set_clip_listing(const ClipListing* listing) { g_listing.store(listing); }
const ClipListing& clip_listing() {
  const ClipListing* l = g_listing.load();
  return l ? *l : g_built_in;
}

}  // namespace corvak::search
