/*
 * Checks embeddings that arrive as JSON. The reply check looks at the envelope and passes the
 * array to the element check, whose refusal text it logs before returning none.
 */
#include "makine/vectors.h"

#include <cmath>
#include <limits>

#include "makine/models.h"
#include "runtime/fill.h"
#include "runtime/log.h"

namespace corvak::makine {

std::expected<std::vector<float>, std::string> parse_vector(const nlohmann::json& elements,
                                                            std::size_t expected) {
  if (!elements.is_array() || elements.empty()) return std::unexpected("boş vektör");
  std::vector<float> values;
  values.reserve(elements.size());
  for (const auto& e : elements) {
    if (!e.is_number()) return std::unexpected("sayı olmayan eleman");
    // A double beyond float's range has no defined conversion: it counts as infinite.
    const double d = e.get<double>();
    values.push_back(std::fabs(d) > std::numeric_limits<float>::max()
                         ? std::numeric_limits<float>::infinity()
                         : static_cast<float>(d));
  }
  // Also catches the elements turned into infinity above. This runs before the length test, so a
  // short vector with such an element is reported as not finite.
  for (float v : values) {
    if (!std::isfinite(v)) return std::unexpected("sonlu olmayan eleman");
  }
  if (values.size() != expected)
    return std::unexpected(fill_in("boyut {}, beklenen {}", values.size(), expected));
  double sum = 0;
  // Summed in double: the square of a large finite float, about 1e77 at most, would overflow a
  // float but fits here.
  for (float v : values) sum += static_cast<double>(v) * v;
  const double norm = std::sqrt(sum);
  if (!std::isfinite(norm) || !(norm > 1.1920928955078125e-7)) return std::unexpected("sıfır norm");
  return values;
}

std::optional<std::vector<float>> image_engine_vector(const nlohmann::json& reply) {
  wait_visual_model_lock();
  // The object test must come first, since value() throws on any other JSON type.
  if (!reply.is_object() || reply.value("ok", nlohmann::json()) != true || !reply.contains("vec") ||
      !reply["vec"].is_array()) {
    return std::nullopt;
  }
  auto vec = parse_vector(reply["vec"], kVisualVectorLength);
  if (!vec) {
    write_log_line(kLogWarning, fill_in("görüntü motoru geçersiz vektör döndü: {}", vec.error()));
    return std::nullopt;
  }
  // The explicit move hands over the vector inside the expected without copying its elements.
  return std::move(*vec);
}

}  // namespace corvak::makine
