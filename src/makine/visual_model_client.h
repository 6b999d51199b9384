#pragma once
// The application's side of the visual model: frames and query texts through
// the image engine into one 768-float space, and the test that tells stored
// vectors of this model from those of others.
//
//   if (auto vec = makine::embed_image(frame)) normalise_and_keep(*vec);
//   auto query = makine::embed_text_query("Deniz", languages);
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "dil_kaydi/language_table.h"
#include "makine/candidates.h"

namespace corvak::makine {

// The vector of one picture as the engine gave it (checked, not normalised),
// or why there is none: the engine's own refusal text, or that no engine
// answered or its vector was unusable.
std::expected<std::vector<float>, std::string> embed_image(const std::filesystem::path& image);

// The reason a refused reply gives ("error", else "hata"), else the reply itself.
std::string engine_refusal_text(const nlohmann::json& reply);

// Longer texts are cut at a character boundary: the encoder reads only its
// first few dozen tokens anyway.
inline constexpr std::size_t kQueryTextBytes = 1024;

// A query text or prompt, lowercased by the rules of `languages`, through
// the text encoder. The calling thread's stop test is asked before and after,
// so superseded work gives up without a vector.
std::optional<std::vector<float>> embed_text_query(std::string_view text, LanguageSet languages);

// The model name itself, or the name followed by "@" and anything (the ids
// stored vectors carry); never a lookalike such as "…+sq".
bool is_visual_model_name(std::string_view model);

}  // namespace corvak::makine
