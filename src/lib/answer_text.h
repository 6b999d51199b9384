#pragma once
// How an answer becomes the text the page and the driver read. A command
// with a very long answer (the library's listing) may write its JSON text
// itself instead of building a tree of values first: the text travels in a
// binary value of its own subtype, and the delivering side writes it as it
// stands. Other binary answers keep reaching the page as bytes.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvak::lib {

inline constexpr std::uint8_t kJsonTextSubtype = 0x4a;

// An answer whose JSON text is already written; the caller vouches that it
// is one complete JSON value.
nlohmann::ordered_json json_text_answer(std::vector<std::uint8_t> text);
bool is_json_text(const nlohmann::ordered_json& value);

// The answer written as one line of JSON: a ready-written text unchanged,
// any other value as nlohmann writes it (invalid UTF-8 shown as U+FFFD).
std::string answer_json_text(const nlohmann::ordered_json& value);
// The same, appended to `out` (a long text is then copied once, not twice).
void append_answer_json_text(const nlohmann::ordered_json& value, std::string& out);

// The answer as a value, for callers in the process: a ready-written text
// is read back; anything else is returned as it is.
nlohmann::ordered_json answer_value(nlohmann::ordered_json value);

}  // namespace corvak::lib
