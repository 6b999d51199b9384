#pragma once
// The token language of an export's folder layout and file names, and the
// name operations that keep delivered names apart: every folder level and
// name an export creates is cleaned here, so no clip value can reach outside
// its folder.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "disa_aktarma/records.h"
#include "transfer/source_files.h"

namespace corvak::disa_aktarma {

// Safe as one file or folder name; possibly empty.
std::string clean_path_component(std::string_view text);

// Stem and extension at the last "." (none when that is the first character).
std::pair<std::string, std::string> split_name_extension(std::string_view name);

struct LocalDateParts {
  std::int64_t year = 1970;
  unsigned month = 1, day = 1;
  std::int64_t seconds_of_day = 0;
};
// The capture instant in the clip's own zone, else the machine's at that instant.
LocalDateParts local_date_parts(std::int64_t captured, std::optional<std::int32_t> zone);
// "2026-06-02".
std::string capture_date_folder(const ExportRow& row);
// "maybe", "reject", "queued" or none, for a clip without a folder name.
std::optional<std::string> bucket_word(const ExportRow& row);
bool has_queued_bucket(const Rules& rules);

enum class TokenPlace { Folder, Name };
std::string render_token(std::string_view token, const ExportRow& row,
                         const std::optional<std::string>& folder, const Rules& rules,
                         std::uint64_t sequence, TokenPlace place = TokenPlace::Name);
std::string render_folder_path(const std::vector<std::string>& folder_tokens, const ExportRow& row,
                               const std::optional<std::string>& folder, const Rules& rules);
std::string render_file_name(const std::string& name_template, const ExportRow& row,
                             const std::optional<std::string>& folder, const Rules& rules,
                             std::uint64_t sequence);

using NameTest = std::function<bool(const std::string&)>;
// The name when free, else "stem n.ext" or "stem n" from 2 upwards (the
// transfer engine's quick copy numbers its names by the same rule).
using transfer::unique_numbered_name;

// An entry of that name is in the folder and is not a file of the source's size.
bool name_taken_on_disk(const std::filesystem::path& folder, const std::string& name,
                        const std::filesystem::path& source);

using TakenNames = std::unordered_set<std::string>;  // lower-cased
NameTest folder_name_taken(const TakenNames& taken);
NameTest plan_name_taken(const TakenNames& taken, const std::filesystem::path& folder,
                         const std::filesystem::path& source);

}  // namespace corvak::disa_aktarma
