#pragma once
// What goes into a package from the catalogue: one record per clip of the
// scope with its card, state, texts, sense chips, sound summary and frame
// vectors, the groups of copies and repeats, the tags and collections, and
// the side files "sesler" and "vektorler" written into the package.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "db/sqlite.h"
#include "eslik/src/arayuz.h"
#include "eslik_kopru/phone_dictionary.h"

namespace corvak::eslik_kopru {

inline constexpr float kVectorBase = 0.065f;
inline constexpr float kVectorScale = 0.72f;

// "hdr", "log", "sdr" or none, by the exact recorded transfer.
std::optional<std::string> colour_class(const std::optional<std::string>& transfer);
// "maybe" → askida, "reject" → reddet, anything else none.
std::optional<eslik::Karar> decision_karar(const std::optional<std::string>& state);

// Reads only; the side files go into `veri`. `vector_model` is the model
// whose frame vectors the package carries (the current visual model).
std::expected<eslik::PaketIcerigi, std::string> build_package_contents(
    db::Connection& db, const eslik::PaketIstegi& request, const std::filesystem::path& veri,
    const std::string& language, const std::string& vector_model,
    const ConceptInput& concepts = {});

}  // namespace corvak::eslik_kopru
