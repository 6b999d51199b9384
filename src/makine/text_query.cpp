/*
 * Turns a query text into a vector by one request to the image engine, and gives no vector at all
 * if the reply is refused or a single element is unusable.
 */
#include "makine/text_query.h"

#include <cmath>
#include <string>

#include <nlohmann/json.hpp>

#include "makine/image_engine.h"
#include "makine/thread_stop.h"

namespace corvak::makine {
namespace {

// With "aé" (three bytes) and a limit of 2, the byte at 2 continues the "é", so the cut moves back
// to 1 and leaves "a".
std::string_view cut_at_character(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  // Never end inside a multi-byte character.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace

std::optional<std::vector<float>> embed_text_query(std::string_view text, LanguageSet) {
  if (thread_stop_check()) return std::nullopt;
  nlohmann::json request = {{"op", "text"},
                            {"text", std::string(cut_at_character(text, kQueryTextBytes))}};
  auto reply = image_engine_request(std::move(request));
  if (!reply || thread_stop_check()) return std::nullopt;
  // A missing "ok" reads as null, which is not equal to true, so it counts as a refusal.
  if (!reply->is_object() || reply->value("ok", nlohmann::json()) != true) return std::nullopt;
  const auto vec = reply->find("vec");
  if (vec == reply->end() || !vec->is_array() || vec->empty()) return std::nullopt;
  std::vector<float> out;
  out.reserve(vec->size());
  for (const auto& element : *vec) {
    if (!element.is_number()) return std::nullopt;
    const float value = element.get<float>();
    if (!std::isfinite(value)) return std::nullopt;
    out.push_back(value);
  }
  return out;
}

}  // namespace corvak::makine
