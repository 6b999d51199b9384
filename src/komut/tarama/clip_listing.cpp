#include "komut/tarama/clip_listing.h"

#include <atomic>

#include "runtime/error_text.h"

namespace corvak::komut {

std::expected<std::optional<std::vector<std::int64_t>>, std::string> ClipListing::similar_clips(
    db::Connection&, const std::string& scope, std::int64_t anchor) const {
  if (anchor == 0) return std::nullopt;
  // Without the visual model no scene neighbours can be found; near takes
  // need the hash comparison that is not built yet, so they list nothing.
  if (scope == "semantic")
    return std::unexpected(error_key_message("error.backend.visual_unavailable"));
  if (scope == "retake" || scope == "similar") return std::vector<std::int64_t>{};
  return std::nullopt;
}

db::SqlResult<std::vector<search::VideoRow>> ClipListing::list_clip_rows(
    db::Connection& db, const db::ListingRequest& request) const {
  return db::list(db, request);
}

db::SqlResult<std::vector<search::VideoRow>> ClipListing::list_clips_by_ids(
    db::Connection& db, std::span<const std::int64_t> ids) const {
  return search::list_clips_by_ids(db, ids);
}

namespace {
const ClipListing g_built_in;
std::atomic<const ClipListing*> g_listing{nullptr};
}  // namespace

void set_clip_listing(const ClipListing* listing) { g_listing.store(listing); }
const ClipListing& clip_listing() {
  const ClipListing* l = g_listing.load();
  return l ? *l : g_built_in;
}

}  // namespace corvak::komut
