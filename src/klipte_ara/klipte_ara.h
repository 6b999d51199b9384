#pragma once
// Searching inside one clip: its stored screen text and transcript first,
// then whatever is still missing analysed on the spot (picture always), the
// marks merged into one answer.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "klipte_ara/marks.h"

namespace corvak::klipte_ara {

struct InClipArgs {
  std::int64_t id = 0;
  std::optional<std::string> alan;
  std::string sorgu;
  std::optional<std::uint64_t> istek;
};

// Runs the field analyses somewhere else (the blocking pool) and waits.
using FieldRunner =
    std::function<std::expected<std::vector<std::pair<std::string, FieldMarks>>, std::string>(
        const std::function<std::vector<std::pair<std::string, FieldMarks>>()>&)>;

std::expected<nlohmann::ordered_json, std::string> klipte_ara(app::App* app, app::AppState& state,
                                                              const InClipArgs& args,
                                                              const FieldRunner& on_blocking);

}  // namespace corvak::klipte_ara
