/*
 * Turns an image path or a search text into a vector by sending a small JSON request to the image
 * engine. Both ways give nothing when the engine gives no reply, and a text query also gives
 * nothing once the thread is asked to stop.
 */
#include "visual/model_client.h"

#include <nlohmann/json.hpp>

#include "makine/image_engine.h"
#include "makine/thread_stop.h"
#include "makine/vectors.h"
#include "runtime/log.h"
#include "search/norm.h"

namespace corvak::visual {
namespace {

std::string_view cut_at_character(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // With limit 2, "aé" (bytes 61 C3 A9) would be cut before A9, a continuation byte, so the end
  // moves back to 1 and "a" is left.
  std::size_t end = limit;
  // Never end inside a multi-byte character.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace

std::optional<std::vector<float>> embed_image(const std::filesystem::path& image) {
  nlohmann::json request = nlohmann::json::object();
  request["op"] = "image";
  request["path"] = image.string();
  auto reply = makine::image_engine_request(std::move(request));
  if (!reply) return std::nullopt;
  return makine::image_engine_vector(*reply);
}

std::optional<std::vector<float>> embed_text_query(std::string_view text, LanguageSet languages) {
  if (makine::thread_stop_check()) return std::nullopt;
  const std::string lowered = search::lowercase_for_language(text, languages);
  nlohmann::json request = nlohmann::json::object();
  request["op"] = "text";
  // Cut after lowercasing, because lowercasing can change the byte length and the limit applies to
  // what is sent.
  request["text"] = std::string(cut_at_character(lowered, kQueryTextBytes));
  auto reply = makine::image_engine_request(std::move(request));
  if (!reply || makine::thread_stop_check()) return std::nullopt;
  if (reply->is_object() && reply->value("kesildi", nlohmann::json()) == true)
    write_log_line(kLogInfo, "görsel sorgu metin kodlayıcının sınırına kısaltıldı");
  return makine::image_engine_vector(*reply);
}

bool is_visual_model_name(std::string_view model) {
  if (model == kVisualModelName) return true;
  return model.size() > kVisualModelName.size() && model.starts_with(kVisualModelName) &&
         model[kVisualModelName.size()] == '@';
}

}  // namespace corvak::visual
