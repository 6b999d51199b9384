#pragma once
// A package build: the user's vocabulary, the library's words and the scene
// concepts with their vectors, handed with the request to the contents
// builder.
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include "db/sqlite.h"
#include "eslik/src/arayuz.h"
#include "eslik_kopru/dictionary_cache.h"
#include "sense/concept_vectors.h"

namespace corvak::eslik_kopru {

// Runs one step on a reading connection; the error is the step's or the
// connection's.
using ReadStep = std::function<std::expected<void, std::string>(db::Connection&)>;
using CatalogueReader = std::function<std::expected<void, std::string>(const ReadStep&)>;

struct PackageBuildServices {
  CatalogueReader read;
  std::function<sense::ConceptVectors(std::string_view name, std::span<const std::string> texts)>
      load_concepts;
  std::function<bool()> dictionary_ready;  // the engine program and the visual model are there
  TextEncoder encode;
  std::function<std::string()> model_id;
};
// The real engine, concept tables and model; `read` is left to the caller.
PackageBuildServices real_package_build_services(CatalogueReader read);

std::expected<eslik::PaketIcerigi, std::string> build_package(const PackageBuildServices& services,
                                                              const eslik::PaketIstegi& request,
                                                              const std::filesystem::path& veri,
                                                              const std::string& language);

}  // namespace corvak::eslik_kopru
