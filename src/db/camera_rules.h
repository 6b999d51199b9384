#pragma once
// Giving clips without a camera the camera of the user's rule for their
// signature. A brand-only signature ("brand:…") is shared by unrelated
// devices that write the same generic container brand, so its rule reaches
// only clips whose file-name prefix and extension match a clip already under
// that camera; the others wait for the user's own answer in the camera prompt.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/sqlite.h"

namespace corvak::db {

// "<extension in lower case>|<up to 8 leading letters or '_' in upper case,
// trailing '_' dropped>": the file-name part of a signature.
std::string file_name_key(std::string_view file_name);

// For every live clip without a camera (or only the one at `path`); gives
// how many clips received one.
SqlResult<std::int64_t> apply_camera_rules(Connection& db,
                                           std::optional<std::string_view> path = std::nullopt);

}  // namespace corvak::db
