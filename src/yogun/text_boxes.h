#pragma once
// Text rectangles as corvak-atlas (a dense scan's rows) and corvak-ocr (its
// replies) report them: x, y, width and height, each a share of the frame.
#include <array>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvak::yogun {

using TextBox = std::array<double, 4>;  // x, y, width, height
using TextBoxes = std::vector<TextBox>;

// The member "kutular": null gives none, else an array of four-number arrays.
std::expected<std::optional<TextBoxes>, std::string> read_box_list(const nlohmann::json& value);

}  // namespace corvak::yogun
