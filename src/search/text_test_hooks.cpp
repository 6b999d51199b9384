#include "search/text_test_hooks.h"

#include <filesystem>
#include <vector>

#include "app/app.h"
#include "app/app_state.h"
#include "makine/models.h"
#include "metin_motoru/metin_motoru.h"
#include "search/text_index.h"

namespace corvak::search {
namespace {

using Answer = std::expected<nlohmann::json, std::string>;

Answer install_model_sizes(const nlohmann::json& args) {
  const auto sizes = args.value("boyutlar", nlohmann::json::object());
  if (!sizes.is_object()) return std::unexpected("boyutlar bir nesne olmalı");
  const std::filesystem::path root = makine::models_dir();
  std::vector<makine::ModelSource> sources = makine::text_model_sources(makine::text_model_dir());
  for (auto& s : makine::visual_model_sources()) sources.push_back(s);
  for (auto& s : makine::speech_model_sources()) sources.push_back(s);
  std::vector<std::pair<std::string, makine::SourceFacts>> table;
  for (const auto& source : sources) {
    auto facts = makine::model_source_digest(source.url).value_or(makine::SourceFacts{});
    const std::string relative = source.hedef.lexically_relative(root).generic_string();
    if (auto it = sizes.find(relative); it != sizes.end()) {
      if (!it->is_number_unsigned()) return std::unexpected("boyut bir sayı olmalı: " + relative);
      facts = makine::SourceFacts{it->get<std::uint64_t>(), std::nullopt};
    }
    table.emplace_back(source.url, facts);
  }
  makine::set_model_source_table_for_tests(std::move(table));
  return nlohmann::json::object();
}

Answer embed_texts(const nlohmann::json& args) {
  const auto op = args.value("op", nlohmann::json());
  const auto texts = args.value("metinler", nlohmann::json());
  if (!op.is_string() || !texts.is_array()) return std::unexpected("op ve metinler gerekli");
  std::vector<std::string> list;
  for (const auto& t : texts) {
    if (!t.is_string()) return std::unexpected("metinler yalnız metin içerir");
    list.push_back(t.get<std::string>());
  }
  auto vectors = metin_motoru::text_engine_request(op.get<std::string>(), list, {});
  if (!vectors) return std::unexpected(vectors.error());
  return nlohmann::json(*vectors);
}

Answer index_cycle(app::App& app) {
  auto state = app.try_state();
  if (!state) return std::unexpected("no state");
  const TextIndexCycle cycle = run_text_index_cycle(*state);
  if (cycle.error) return std::unexpected(*cycle.error);
  return nlohmann::json{{"saklanan", cycle.stored}};
}

}  // namespace

std::optional<Answer> run_text_test_hook(app::App& app, std::string_view name,
                                         const nlohmann::json& args) {
  if (name == "__model_boyutlari") return install_model_sizes(args);
  if (name == "__metin_motoru") return embed_texts(args);
  if (name == "__metin_indeksi") return index_cycle(app);
  return std::nullopt;
}

}  // namespace corvak::search
