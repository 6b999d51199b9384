#pragma once
// The camera signatures of live clips that no camera was found for: what the
// camera prompt asks the user about and what an import reports as unknown.
#include <cstdint>
#include <string>
#include <vector>

#include "db/sqlite.h"

namespace corvak::scan {

struct UnknownSignature {
  std::string signature;
  std::string sample;  // the smallest file name, " · ", width "x" height
  std::int64_t count = 0;
  bool operator==(const UnknownSignature&) const = default;
};

// Most files first. A signature of a single file is listed only when it is a
// bare container brand ("brand:…"): a lone clip of another kind is not worth
// a question yet.
db::SqlResult<std::vector<UnknownSignature>> unknown_camera_signatures(db::Connection& db);

}  // namespace corvak::scan
