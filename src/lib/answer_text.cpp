/*
 * Carries JSON text inside a binary value marked by a subtype, and turns such a value, or an
 * ordinary one, into text or back into a value.
 */
#include "lib/answer_text.h"

namespace corvak::lib {

nlohmann::ordered_json json_text_answer(std::vector<std::uint8_t> text) {
  return nlohmann::ordered_json::binary(std::move(text), kJsonTextSubtype);
}

bool is_json_text(const nlohmann::ordered_json& value) {
  if (!value.is_binary()) return false;
  const auto& bytes = value.get_binary();
  return bytes.has_subtype() && bytes.subtype() == kJsonTextSubtype;
}

void append_answer_json_text(const nlohmann::ordered_json& value, std::string& out) {
  if (is_json_text(value)) {
    const auto& bytes = value.get_binary();
    out.append(bytes.begin(), bytes.end());
    return;
  }
  // The replace handler matters: by default dump throws on invalid UTF-8.
  out += value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string answer_json_text(const nlohmann::ordered_json& value) {
  std::string out;
  append_answer_json_text(value, out);
  return out;
}

nlohmann::ordered_json answer_value(nlohmann::ordered_json value) {
  if (!is_json_text(value)) return value;
  const auto& bytes = value.get_binary();
  // Parsing throws if the text is not one complete JSON value.
  return nlohmann::ordered_json::parse(bytes.begin(), bytes.end());
}

}  // namespace corvak::lib
