/*
 * Gathers words with their vectors from the user's names, the library's text index and the
 * built-in phrase tables, then has the package contents built from them. The engine, the model and
 * the catalogue reader come in as functions, so the steps below do not depend on how these are
 * provided. Catalogue access goes through `read` in three separate steps, and the encoding happens
 * between them, outside a reading step. Missing vectors only shorten the concept list, while a
 * failed read of the names or of the contents ends the build.
 */
#include "eslik_kopru/package_build.h"

#include "dil_kaydi/language_table.h"
#include "eslik_kopru/package_contents.h"
#include "eslik_kopru/package_vocabulary.h"
#include "makine/candidates.h"
#include "makine/models.h"
#include "makine/visual_model_client.h"
#include "runtime/fill.h"
#include "runtime/log.h"
#include "sense/sahne.h"
#include "surec/programs.h"

namespace corvak::eslik_kopru {

PackageBuildServices real_package_build_services(CatalogueReader read) {
  PackageBuildServices s;
  s.read = std::move(read);
  s.load_concepts = [](std::string_view name, std::span<const std::string> texts) {
    return sense::load_concept_vectors(name, texts);
  };
  s.dictionary_ready = [] {
    return embedder_program_path().has_value() && makine::visual_model_ready();
  };
  // The language set is a function-local static, so it is built once, on the first word, and
  // shared by later calls.
  s.encode = [](const std::string& word) {
    // Dictionary words are already in lower case, as a typed query reaches the engine.
    static const LanguageSet english = LanguageSet::of(*parse_language_code("en"));
    return makine::embed_text_query(word, english);
  };
  s.model_id = [] { return makine::visual_model_id(); };
  return s;
}

std::expected<eslik::PaketIcerigi, std::string> build_package(const PackageBuildServices& services,
                                                              const eslik::PaketIstegi& request,
                                                              const std::filesystem::path& veri,
                                                              const std::string& language) {
  const auto kavramlar = services.load_concepts("kavramlar", sense::photo_prompts());
  const auto telefon = services.load_concepts("telefon", sense::phone_word_texts());

  std::vector<std::string> names;
  if (auto read = services.read([&](db::Connection& db) -> std::expected<void, std::string> {
        auto r = tag_and_collection_names(db);
        if (!r) return std::unexpected(r.error().message);
        names = std::move(*r);
        return {};
      });
      !read)
    return std::unexpected(read.error());
  // An empty result here only leaves the user's own names out; the build goes on.
  const auto own_vectors = services.load_concepts("telefon-kullanici", names);

  // Unlike the names above, an unreadable index is only logged: `index` stays empty, the encoding
  // is skipped and the package is built without these words.
  std::vector<IndexWord> index;
  if (auto read = services.read([&](db::Connection& db) -> std::expected<void, std::string> {
        auto r = package_text_index(db);
        if (!r) return std::unexpected(r.error().message);
        index = std::move(*r);
        return {};
      });
      !read)
    write_log_line(kLogWarning, fill_in("kütüphane sözlüğü okunamadı: {}", read.error()));

  std::vector<std::vector<float>> dictionary;
  if (!index.empty() && services.dictionary_ready()) {
    std::vector<std::string> words;
    words.reserve(index.size());
    for (const auto& w : index) words.push_back(w.word);
    auto encoded = dictionary_through_cache(words, dictionary_cache_path(services.model_id()),
                                            services.encode);
    if (encoded)
      dictionary = std::move(*encoded);
    else
      write_log_line(kLogWarning, fill_in("kütüphane sözlüğü: {}", encoded.error()));
  }

  ConceptInput concepts;
  // Words and vectors are matched by position, so each loop stops at the shorter list: 10 names
  // with 8 vectors give 8 records.
  if (own_vectors)
    for (std::size_t i = 0; i < names.size() && i < own_vectors->size(); ++i)
      concepts.records.push_back({names[i], language, (*own_vectors)[i]});
  // An index word without a language of its own takes the package language. The vectors are moved
  // out, so `dictionary` must not be read after this loop.
  for (std::size_t i = 0; i < index.size() && i < dictionary.size(); ++i)
    concepts.records.push_back({index[i].word,
                                index[i].language.empty() ? language : index[i].language,
                                std::move(dictionary[i])});
  if (telefon) {
    const auto& phrases = sense::telefon_kelimeleri();
    for (std::size_t i = 0; i < phrases.size() && i < telefon->size(); ++i)
      concepts.records.push_back({phrases[i].word, phrases[i].dil, (*telefon)[i]});
  }
  if (kavramlar) concepts.kavramlar = *kavramlar;

  // The step reports success even when the builder failed, since the builder's own error travels
  // in `result`. An error from `read` therefore means that the contents step could not be carried
  // through.
  std::expected<eslik::PaketIcerigi, std::string> result = std::unexpected(std::string());
  if (auto read = services.read([&](db::Connection& db) -> std::expected<void, std::string> {
        result = build_package_contents(db, request, veri, language, services.model_id(), concepts);
        return {};
      });
      !read)
    return std::unexpected(read.error());
  return result;
}

}  // namespace corvak::eslik_kopru
