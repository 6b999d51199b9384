/*
 * Builds image and text requests for the image engine and passes accepted replies through the
 * shared vector check. Pictures report why they failed, while query texts yield just a vector or
 * none. The model-name test works on names alone and sends nothing to the engine.
 */
#include "makine/visual_model_client.h"

#include <nlohmann/json.hpp>

#include "dil_kaydi/normalize.h"
#include "makine/image_engine.h"
#include "makine/thread_stop.h"
#include "makine/vectors.h"
#include "runtime/log.h"

namespace corvak::makine {
namespace {

// The result is a view into the argument, so callers copy it into a string before the source goes
// away.
std::string_view cut_at_character(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  // Never end inside a multi-byte character.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// Enough of an engine's reason for one log line.
constexpr std::size_t kReasonBytes = 300;

}  // namespace

std::string engine_refusal_text(const nlohmann::json& reply) {
  // Empty or non-string reasons are passed over: {"error":"","hata":"x"} gives "x".
  if (reply.is_object())
    for (const char* key : {"error", "hata"})
      if (auto it = reply.find(key);
          it != reply.end() && it->is_string() && !it->get_ref<const std::string&>().empty())
        return std::string(cut_at_character(it->get_ref<const std::string&>(), kReasonBytes));
  // The replace handler substitutes invalid UTF-8; the default one would throw while a failure is
  // being reported.
  return std::string(cut_at_character(
      reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), kReasonBytes));
}

std::expected<std::vector<float>, std::string> embed_image(const std::filesystem::path& image) {
  nlohmann::json request = nlohmann::json::object();
  request["op"] = "image";
  request["path"] = image.string();
  auto reply = makine::image_engine_request(std::move(request));
  if (!reply) return std::unexpected(std::string("görüntü motoru yanıt vermedi"));
  if (!reply->is_object() || reply->value("ok", nlohmann::json()) != true)
    return std::unexpected(engine_refusal_text(*reply));
  // The exact defect of the vector goes to the log inside this call; the caller gets the general
  // text below.
  if (auto vec = makine::image_engine_vector(*reply)) return std::move(*vec);
  return std::unexpected(std::string("görüntü motoru geçersiz vektör döndü"));
}

std::optional<std::vector<float>> embed_text_query(std::string_view text, LanguageSet languages) {
  if (makine::thread_stop_check()) return std::nullopt;
  const std::string lowered = lowercase_for_language(text, languages);
  nlohmann::json request = nlohmann::json::object();
  request["op"] = "text";
  // Cut after lowercasing, because changing case can change the byte length and the limit applies
  // to what is sent.
  request["text"] = std::string(cut_at_character(lowered, kQueryTextBytes));
  auto reply = makine::image_engine_request(std::move(request));
  if (!reply || makine::thread_stop_check()) return std::nullopt;
  // A shortened query is only noted in the log; its vector is still checked and returned.
  if (reply->is_object() && reply->value("kesildi", nlohmann::json()) == true)
    write_log_line(kLogInfo, "görsel sorgu metin kodlayıcının sınırına kısaltıldı");
  return makine::image_engine_vector(*reply);
}

bool is_visual_model_name(std::string_view model) {
  if (model == kVisualModelName) return true;
  // The size test guarantees that the character after the name exists before it is indexed. The
  // name followed by a bare "@" passes too.
  return model.size() > kVisualModelName.size() && model.starts_with(kVisualModelName) &&
         model[kVisualModelName.size()] == '@';
}

}  // namespace corvak::makine
