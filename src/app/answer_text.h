#pragma once
// How an answer becomes the text the page and the driver read. A command
// with a very long answer (the library's listing) may write its JSON text
// itself instead of building a tree of values first: the text travels in a
// binary value of its own subtype, and the delivering side writes it as it
// stands. Other binary answers keep reaching the page as bytes.
//
// The bytes of such an answer hold the whole successful reply the page
// reads, {"ok":<value>}, so the page's side hands them over without copying
// the value into a reply again.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvak::app {

inline constexpr std::uint8_t kJsonTextSubtype = 0x4a;

// An answer whose JSON text is already written; the caller vouches that it
// is one complete JSON value.
nlohmann::ordered_json json_text_answer(std::span<const std::uint8_t> text);

// A long answer written where it stays: the value is appended to text(),
// which already holds the reply's opening.
class JsonTextWriter {
 public:
  // Room for a value of about `size` bytes.
  explicit JsonTextWriter(std::size_t size = 0);
  std::vector<std::uint8_t>& text() { return text_; }
  // The caller vouches that one complete JSON value was appended.
  nlohmann::ordered_json answer() &&;

 private:
  std::vector<std::uint8_t> text_;
};

bool is_json_text(const nlohmann::ordered_json& value);
// The value's own text of a ready-written answer (without the reply around it).
std::span<const std::uint8_t> json_text_of(const nlohmann::ordered_json& value);
// The successful reply {"ok":<value>} of a ready-written answer, taken out of it.
std::vector<std::uint8_t> take_json_text_reply(nlohmann::ordered_json& value);

// The answer written as one line of JSON: a ready-written text unchanged,
// any other value as nlohmann writes it (invalid UTF-8 shown as U+FFFD).
std::string answer_json_text(const nlohmann::ordered_json& value);
// The same, appended to `out` (a long text is then copied once, not twice).
void append_answer_json_text(const nlohmann::ordered_json& value, std::string& out);

// The answer as a value, for callers in the process: a ready-written text
// is read back; anything else is returned as it is.
nlohmann::ordered_json answer_value(nlohmann::ordered_json value);

}  // namespace corvak::app
