/*
 * Turns a JSON value into rectangles, all or nothing: one bad item rejects the whole list, and the
 * error names the shape that was expected.
 */
#include "yogun/text_boxes.h"

namespace corvak::yogun {

std::expected<std::optional<TextBoxes>, std::string> read_box_list(const nlohmann::json& value) {
  if (value.is_null()) return std::optional<TextBoxes>{};
  if (!value.is_array()) return std::unexpected("a sequence");
  TextBoxes boxes;
  boxes.reserve(value.size());
  for (const auto& item : value) {
    if (!item.is_array() || item.size() != 4) return std::unexpected("an array of length 4");
    TextBox box{};
    for (std::size_t i = 0; i < 4; ++i) {
      // Only the type is checked; shares below 0 or above 1 pass through.
      if (!item[i].is_number()) return std::unexpected("an array of length 4");
      box[i] = item[i].get<double>();
    }
    boxes.push_back(box);
  }
  return std::optional<TextBoxes>(std::move(boxes));
}

}  // namespace corvak::yogun
