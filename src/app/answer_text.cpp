/*
 * Carries ready-written JSON inside a binary value, wrapped from the start as a whole reply. The
 * writer lays down the opening when built and the closing in answer(); readers recognise the value
 * by its subtype, then either cut the wrapping off or take the buffer whole.
 */
#include "app/answer_text.h"

#include <string_view>
#include <utility>

namespace corvak::app {
namespace {

// What the page's side writes around a successful answer.
constexpr std::string_view kReplyOpening = "{\"ok\":";
constexpr std::string_view kReplyClosing = "}";

}  // namespace

JsonTextWriter::JsonTextWriter(std::size_t size) {
  text_.reserve(kReplyOpening.size() + size + kReplyClosing.size());
  text_.assign(kReplyOpening.begin(), kReplyOpening.end());
}

// Moves the buffer out, so a writer answers once; hence the call on an rvalue.
nlohmann::ordered_json JsonTextWriter::answer() && {
  text_.insert(text_.end(), kReplyClosing.begin(), kReplyClosing.end());
  return nlohmann::ordered_json::binary(std::move(text_), kJsonTextSubtype);
}

nlohmann::ordered_json json_text_answer(std::span<const std::uint8_t> text) {
  JsonTextWriter writer(text.size());
  writer.text().insert(writer.text().end(), text.begin(), text.end());
  return std::move(writer).answer();
}

bool is_json_text(const nlohmann::ordered_json& value) {
  if (!value.is_binary()) return false;
  const auto& bytes = value.get_binary();
  // The size test keeps the subtraction in json_text_of from wrapping below zero.
  return bytes.has_subtype() && bytes.subtype() == kJsonTextSubtype &&
         bytes.size() >= kReplyOpening.size() + kReplyClosing.size();
}

std::span<const std::uint8_t> json_text_of(const nlohmann::ordered_json& value) {
  const std::span<const std::uint8_t> bytes(value.get_binary());
  // For {"ok":[1]}, 10 bytes long, this skips 6 and keeps 3: [1]. The span points into `value` and
  // lasts only as long as its bytes do.
  return bytes.subspan(kReplyOpening.size(),
                       bytes.size() - kReplyOpening.size() - kReplyClosing.size());
}

std::vector<std::uint8_t> take_json_text_reply(nlohmann::ordered_json& value) {
  std::vector<std::uint8_t> reply = std::move(value.get_binary());
  // Leaves null rather than a moved-from binary.
  value = nullptr;
  return reply;
}

void append_answer_json_text(const nlohmann::ordered_json& value, std::string& out) {
  if (is_json_text(value)) {
    const auto text = json_text_of(value);
    out.append(text.begin(), text.end());
    return;
  }
  // The replace handler matters: the default one throws on invalid UTF-8.
  out += value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string answer_json_text(const nlohmann::ordered_json& value) {
  std::string out;
  append_answer_json_text(value, out);
  return out;
}

nlohmann::ordered_json answer_value(nlohmann::ordered_json value) {
  if (!is_json_text(value)) return value;
  const auto text = json_text_of(value);
  // Throws when the text is not valid JSON.
  return nlohmann::ordered_json::parse(text.begin(), text.end());
}

}  // namespace corvak::app
