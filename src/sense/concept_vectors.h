#pragma once
// Text vectors of the vocabulary's lists, made by the visual model's text
// side. Each named list is encoded once per model and content: the result is
// kept in a process-wide memory cache (one entry per name) and in a "CKK1"
// file in the data folder's "sense", so a later launch reads it back instead
// of asking the engine again.
//
//   if (auto vectors = load_concept_vectors("kavramlar", photo_prompts())) tag_with(*vectors);
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvak::sense {

// One vector per input text, in input order, all of one length (never 0).
using ConceptVectors = std::shared_ptr<const std::vector<std::vector<float>>>;

// "<data folder>/sense/<name>-<model>.bin", every character of the model id
// that is not an ASCII letter, digit, "-" or "." written as "_".
std::filesystem::path concept_cache_path(std::string_view name, std::string_view model_id);

// Blocking: may read and write the cache file and, on a miss, asks the text
// engine once per text. None when the engine or the visual model is missing,
// the list is empty or a text cannot be encoded (nothing is cached then).
ConceptVectors load_concept_vectors(std::string_view name, std::span<const std::string> texts);

// Fills both caches for the scene prompts ("kavramlar") and the phone words
// ("telefon") ahead of the companion's need.
void warm_companion_concept_vectors();

// The file image and its reading, exposed for tests: none unless the bytes
// are a valid file for this digest and number of texts.
std::string concept_file_image(std::uint64_t digest,
                               const std::vector<std::vector<float>>& vectors);
std::optional<std::vector<std::vector<float>>> read_concept_file(std::string_view bytes,
                                                                 std::uint64_t digest,
                                                                 std::size_t count);

// What the loader reaches the engine through; the defaults are the real
// corvak-embedder beside the application and the visual model folder.
struct ConceptEngine {
  std::function<bool()> available;        // program and model present
  std::function<std::string()> model_id;  // visual_model_id
  std::function<std::optional<std::vector<float>>(const std::string&)> encode;  // one text
};
// Tests replace the engine; an empty member keeps the default. The memory
// cache is emptied too.
void set_concept_engine_for_tests(ConceptEngine engine);

}  // namespace corvak::sense
