#pragma once
// The check every returned embedding passes before it is used or stored:
// numbers only, finite as 32-bit floats, the expected length, a norm above
// 2^-23.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvak::makine {

inline constexpr std::size_t kVisualVectorLength = 768;

// The refusal texts are the log's: "boş vektör", "sayı olmayan eleman",
// "sonlu olmayan eleman", "boyut {}, beklenen {}", "sıfır norm".
std::expected<std::vector<float>, std::string> parse_vector(const nlohmann::json& elements,
                                                            std::size_t expected);

// A reply {"ok":true,"vec":[…]} as a checked 768-value vector; a refused one
// is logged ("görüntü motoru geçersiz vektör döndü: …").
std::optional<std::vector<float>> image_engine_vector(const nlohmann::json& reply);

}  // namespace corvak::makine
