#pragma once
// A command fails with one text. Structured failures carry a message key and
// named values the page translates: "corvak:error:" + {"key":…,"params":{…}}.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvak {
inline namespace runtime {

inline constexpr std::string_view kErrorPrefix = "corvak:error:";

using ErrorParam = std::pair<std::string, std::string>;

// Params are sorted by name; a repeated name keeps the later value; an empty
// list leaves out "params" altogether. Never fails.
std::string error_key_message(std::string_view key, std::vector<ErrorParam> params = {});

}  // namespace runtime
}  // namespace corvak
