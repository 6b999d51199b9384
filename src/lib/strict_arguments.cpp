/*
 * Looks the command up in a short table and, for a listed one, puts the raw call through the
 * strict reader, whose error becomes the refusal.
 */
#include "lib/strict_arguments.h"

#include <array>
#include <utility>

#include "app/command_args.h"
#include "runtime/strict_json.h"

namespace corvak::lib {
namespace {

// The command and the argument a refusal names.
constexpr std::array<std::pair<std::string_view, std::string_view>, 2> kStrict = {{
    {"sense_olcum_kaydet", "cevap"},
    {"link_hazirla", "sozluk"},
}};

}  // namespace

std::optional<std::string> strict_argument_refusal(std::string_view command,
                                                   std::string_view raw_call) {
  for (const auto& [name, argument] : kStrict) {
    if (name != command) continue;
    auto read = read_strict_json(raw_call);
    // The value read is dropped; success here means just that there is nothing to refuse.
    if (read) return std::nullopt;
    return app::invalid_args_text(argument, command, read.error());
  }
  return std::nullopt;
}

}  // namespace corvak::lib
