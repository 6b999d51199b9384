#include "komut/arama_deneme.h"

#include <string>
#include <vector>

#include "db/arama.h"
#include "dil_kaydi/registry.h"
#include "lib/app.h"
#include "lib/app_state.h"
#include "lib/command_args.h"
#include "search/sorgu.h"

namespace corvak::lib {
namespace {

using Json = CommandResult::value_type;

std::expected<LanguageSet, std::string> read_languages(const CommandCall& call) {
  CORVAK_ARG(codes, read_optional_arg<std::vector<std::string>>(call, "diller"));
  LanguageSet languages;
  for (const std::string& code : codes.value_or(std::vector<std::string>{})) {
    const auto index = parse_language_code(code);
    if (!index)
      return std::unexpected(invalid_args_text("diller", call.name, "unknown language " + code));
    languages.insert(*index);
  }
  return languages;
}

template <class T>
Json optional_json(const std::optional<T>& value) {
  if (!value) return nullptr;
  return *value;
}

CommandResult full_text(const CommandCall& call) {
  CORVAK_ARG(text, read_arg<std::string>(call, "metin"));
  CORVAK_ARG(terms, read_optional_arg<std::vector<std::string>>(call, "terimler"));
  CORVAK_ARG(limit, read_optional_arg<std::int64_t>(call, "sinir"));
  CORVAK_ARG(speech, read_optional_arg<bool>(call, "konusma"));
  CORVAK_ARG(ocr, read_optional_arg<bool>(call, "yazi"));
  CORVAK_ARG(languages, read_languages(call));
  auto state = call.app ? call.app->try_state() : nullptr;
  if (!state) return std::unexpected("katalog açık değil");
  auto catalogue = state->catalogue.lock();
  if (!catalogue) return std::unexpected(catalogue.error());

  Json expressions = Json::array();
  const db::FtsTrace trace = [&](std::string_view expression, std::int64_t run_limit) {
    Json entry = Json::object();
    entry["ifade"] = std::string(expression);
    entry["sinir"] = run_limit;
    expressions.push_back(std::move(entry));
  };
  auto result = db::build_fts_query(**catalogue, text, terms.value_or(std::vector<std::string>{}),
                                    limit.value_or(-1), speech.value_or(false), ocr.value_or(false),
                                    languages, trace);
  if (!result) return std::unexpected(result.error().message);
  Json answer = Json::object();
  answer["ids"] = result->ids;
  answer["corrected"] = result->corrected;
  answer["primary_count"] = result->primary_count;
  answer["truncated"] = result->truncated;
  answer["ifadeler"] = std::move(expressions);
  return answer;
}

CommandResult query_conditions(const CommandCall& call) {
  CORVAK_ARG(text, read_arg<std::string>(call, "metin"));
  CORVAK_ARG(languages, read_languages(call));
  const search::SearchQuery query = search::parse_query_conditions(text, languages);
  Json conditions = Json::array();
  for (const search::QueryCondition& condition : query.conditions) conditions.push_back(condition);
  Json answer = Json::object();
  answer["free_text"] = query.free_text;
  answer["query_text"] = query.query_text;
  answer["kosullar"] = std::move(conditions);
  answer["min_secs"] = optional_json(query.min_secs);
  answer["max_secs"] = optional_json(query.max_secs);
  answer["camera"] = optional_json(query.camera);
  answer["tag"] = optional_json(query.tag);
  answer["folder"] = optional_json(query.folder);
  answer["day"] = optional_json(query.day);
  answer["month"] = optional_json(query.month);
  answer["year"] = optional_json(query.year);
  answer["relative_day"] = optional_json(query.relative_day);
  return answer;
}

}  // namespace

bool run_search_test_hook(CommandCall& call) {
  if (call.name == "__tam_metin") {
    call.respond(full_text(call));
    return true;
  }
  if (call.name == "__sorgu_kosullari") {
    call.respond(query_conditions(call));
    return true;
  }
  return false;
}

}  // namespace corvak::lib
