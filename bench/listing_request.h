#pragma once
// The library's listing as the page first asks for it: every clip, newest
// first.
#include "search/listing.h"

namespace corvak::bench {

inline search::ListingRequest all_by_mtime() {
  search::ListingRequest r;
  r.sort = "mtime";
  r.dir = "desc";
  r.filter = "all";
  r.view.scope = "all";
  return r;
}

}  // namespace corvak::bench
