#pragma once
// The image format of frame sheets: HEIC only when the page's web view can
// show a HEIC picture that corvak-atlas wrote here, else JPEG. The page runs
// the test once; its answer is kept in the setting `atlas_bicim`.
#include <filesystem>
#include <optional>
#include <string>

#include "db/sqlite.h"

namespace corvak::atlas {

inline constexpr const char* kFormatSetting = "atlas_bicim";

// `<data>/atlas/sinama.heic`.
std::filesystem::path format_test_path(const std::filesystem::path& thumbs);

// Has `program` write the test picture (`--sinama path`) and waits for it:
// the path when it ended with status 0; none when it is missing, did not
// start or failed.
std::optional<std::string> write_format_test(const std::string& program,
                                             const std::filesystem::path& thumbs);

// Stores "heic" when the page could show the picture, else "jpg".
db::SqlResult<void> store_format_answer(db::Connection& db, bool supported);

}  // namespace corvak::atlas
