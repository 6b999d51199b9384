#pragma once
// Commands whose arguments must not name a key twice. The bridge and the
// driver parse a call leniently (the last copy of a key would win), so for
// these commands they read the call's raw text again through the strict
// reader before the command runs.
#include <optional>
#include <string>
#include <string_view>

namespace corvak::lib {

// The command's refusal when `raw_call` (the whole call text as it arrived)
// repeats a key anywhere and the command reads its arguments strictly;
// none otherwise.
std::optional<std::string> strict_argument_refusal(std::string_view command,
                                                   std::string_view raw_call);

}  // namespace corvak::lib
