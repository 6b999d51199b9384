/*
 * Answers three test commands that expose the inside of the search: the full-text expressions, the
 * parsed query conditions, and a complete core search with its evidence. The hook picks a handler
 * by command name and sends its result as the response. The handlers read their arguments first
 * and lock the catalogue only if they need it, so a malformed call fails without waiting for the
 * lock. Everything a search returns is copied or moved into one JSON object under fixed keys.
 */
#include "komut/arama_deneme.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/app_state.h"
#include "app/command_args.h"
#include "dil_kaydi/language_table.h"
#include "search/arama.h"
#include "search/cekirdek.h"
#include "search/istek.h"
#include "search/kanit.h"
#include "search/sorgu.h"
#include "search/state_reader.h"

namespace corvak::komut {
namespace {

using Json = app::CommandResult::value_type;

// A missing or null-like list gives an empty set. One unknown code fails the whole call and is
// named in the error, so a typing mistake cannot silently widen or narrow the languages used.
std::expected<LanguageSet, std::string> read_languages(const app::CommandCall& call) {
  CORVAK_ARG(codes, app::read_optional_arg<std::vector<std::string>>(call, "diller"));
  LanguageSet languages;
  for (const std::string& code : codes.value_or(std::vector<std::string>{})) {
    const auto index = parse_language_code(code);
    if (!index)
      return std::unexpected(
          app::invalid_args_text("diller", call.name, "unknown language " + code));
    languages.insert(*index);
  }
  return languages;
}

// Turns an empty optional into JSON null, so the key stays in the answer and a reader can tell
// "not set" from a value such as 0.
template <class T>
Json optional_json(const std::optional<T>& value) {
  if (!value) return nullptr;
  return *value;
}

app::CommandResult full_text(const app::CommandCall& call) {
  CORVAK_ARG(text, app::read_arg<std::string>(call, "metin"));
  CORVAK_ARG(terms, app::read_optional_arg<std::vector<std::string>>(call, "terimler"));
  CORVAK_ARG(limit, app::read_optional_arg<std::int64_t>(call, "sinir"));
  CORVAK_ARG(speech, app::read_optional_arg<bool>(call, "konusma"));
  CORVAK_ARG(ocr, app::read_optional_arg<bool>(call, "yazi"));
  CORVAK_ARG(languages, read_languages(call));
  // Both a call without an application and an application without an open state end up as a null
  // pointer, and share one error.
  auto state = call.app ? call.app->try_state() : nullptr;
  if (!state) return std::unexpected("katalog açık değil");
  auto catalogue = state->catalogue.lock();
  if (!catalogue) return std::unexpected(catalogue.error());

  Json expressions = Json::array();
  // The trace notes each expression it is told of, with its limit, in order of the calls. It
  // writes to `expressions` by reference, so that array must be moved into the answer only after
  // the query has finished.
  const search::FtsTrace trace = [&](std::string_view expression, std::int64_t run_limit) {
    Json entry = Json::object();
    entry["ifade"] = std::string(expression);
    entry["sinir"] = run_limit;
    expressions.push_back(std::move(entry));
  };
  auto result = search::build_fts_query(
      **catalogue, text, terms.value_or(std::vector<std::string>{}), limit.value_or(-1),
      speech.value_or(false), ocr.value_or(false), languages, trace);
  if (!result) return std::unexpected(result.error().message);
  Json answer = Json::object();
  answer["ids"] = result->ids;
  answer["corrected"] = result->corrected;
  answer["primary_count"] = result->primary_count;
  answer["truncated"] = result->truncated;
  answer["ifadeler"] = std::move(expressions);
  return answer;
}

// Needs neither state nor catalogue: the conditions come from the text and the languages alone, so
// it can answer while no catalogue is open.
app::CommandResult query_conditions(const app::CommandCall& call) {
  CORVAK_ARG(text, app::read_arg<std::string>(call, "metin"));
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

// A list of numbers as 32-bit floats.
std::expected<std::vector<float>, std::string> float_list(const nlohmann::json& value,
                                                          std::string_view key) {
  if (!value.is_array()) return std::unexpected(std::string(key) + " bir sayı listesi olmalı");
  std::vector<float> out;
  for (const auto& element : value) {
    if (!element.is_number()) return std::unexpected(std::string(key) + " yalnız sayı içerir");
    out.push_back(element.get<float>());
  }
  return out;
}

std::expected<std::optional<search::Kapsam>, std::string> read_scope(const app::CommandCall& call) {
  CORVAK_ARG(raw, app::read_optional_arg<nlohmann::json>(call, "kapsam"));
  // No scope at all and a scope with default fields are different results: the first is an empty
  // optional, the second, from `{}`, is a scope that is present.
  if (!raw || raw->is_null()) return std::optional<search::Kapsam>{};
  if (!raw->is_object()) return std::unexpected(std::string("kapsam bir nesne olmalı"));
  search::Kapsam scope;
  try {
    // `value` falls back to the default when a key is absent but throws when it is present with an
    // unsuitable type, which the handler below turns into an error. {"tag": "deniz"} gives that
    // tag, no filters and collection 0.
    scope.filter = raw->value("filter", std::string());
    scope.tag = raw->value("tag", std::string());
    scope.filters = raw->value("filters", std::vector<std::string>{});
    scope.collection = raw->value("collection", std::int64_t{0});
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string("kapsam okunamadı: ") + e.what());
  }
  return scope;
}

// The argument takes three forms: absent or null means the vector was not built, a whole number
// from 0 to 255 is passed on as a one-byte code, and an array is the vector itself.
std::expected<search::VisualQuery, std::string> read_visual_query(const app::CommandCall& call) {
  CORVAK_ARG(raw, app::read_optional_arg<nlohmann::json>(call, "gorsel"));
  if (!raw || raw->is_null()) return search::VisualQuery{search::kVisualKurulmadi};
  // The range is tested before the narrowing cast, which would turn 256 into 0. Such a number, or
  // a negative one, falls through to the list reader and is rejected there as not being a list.
  if (raw->is_number_unsigned() && raw->get<std::uint64_t>() <= 255)
    return search::VisualQuery{static_cast<std::uint8_t>(raw->get<std::uint64_t>())};
  auto vector = float_list(*raw, "gorsel");
  if (!vector) return std::unexpected(vector.error());
  return search::VisualQuery{std::move(*vector)};
}

app::CommandResult search_core(const app::CommandCall& call) {
  CORVAK_ARG(terms, app::read_optional_arg<std::vector<std::string>>(call, "terimler"));
  CORVAK_ARG(languages, read_languages(call));
  CORVAK_ARG(keys, app::read_optional_arg<std::vector<std::string>>(call, "suzgecler"));
  CORVAK_ARG(scope, read_scope(call));
  CORVAK_ARG(speech, app::read_optional_arg<bool>(call, "konusma"));
  CORVAK_ARG(ocr, app::read_optional_arg<bool>(call, "yazi"));
  // Read as sent: the argument reader would look for "metinVektoru".
  const auto* args = std::get_if<nlohmann::json>(&call.args);
  // A missing key, null, or arguments that are not a JSON object all give null here, which leaves
  // the query without a text vector.
  const nlohmann::json text_vector =
      args && args->is_object() ? args->value("metin_vektoru", nlohmann::json()) : nlohmann::json();
  CORVAK_ARG(visual, read_visual_query(call));
  search::SearchQuery query =
      search::build_search_request(terms.value_or(std::vector<std::string>{}), languages);
  if (!text_vector.is_null()) {
    auto vector = float_list(text_vector, "metin_vektoru");
    if (!vector) return std::unexpected(vector.error());
    // Must be set before the search below, which takes the query over by move.
    query.text_vector = std::move(*vector);
  }
  auto state = call.app ? call.app->try_state() : nullptr;
  if (!state) return std::unexpected("katalog açık değil");
  // Held until the function returns, so the search and the gathering of evidence work on the same
  // locked catalogue.
  auto catalogue = state->catalogue.lock();
  if (!catalogue) return std::unexpected(catalogue.error());
  const search::SearchChannels channels{speech.value_or(false), ocr.value_or(false)};
  auto outcome =
      search::search_catalogue(**catalogue, channels, keys.value_or(std::vector<std::string>{}),
                               std::move(query), visual, scope, makine::begin_search_generation(),
                               false, search::state_reader_for(*state, **catalogue));
  if (!outcome) return std::unexpected(outcome.error().message());
  // Uses `outcome->query`, because the local `query` has been moved from. The evidence covers the
  // ids the search returned, with the same two channel switches.
  auto evidence =
      search::gather_evidence(**catalogue, outcome->ids, outcome->query, channels.speech_searchable,
                              channels.screen_text_searchable);
  if (!evidence) return std::unexpected(evidence.error().message);

  Json visual_hits = Json::array();
  for (const makine::ScoreRow& row : outcome->visual_hits)
    visual_hits.push_back(Json{{"file_id", row.file_id}, {"score", row.score}, {"time", row.time}});
  Json text_hits = Json::array();
  for (const metin_vektor::TextVectorHit& hit : outcome->text_hits) {
    text_hits.push_back(Json{{"file_id", hit.moment.file_id},
                             {"moment_id", hit.moment.id},
                             {"kind", hit.moment.kind},
                             {"score", hit.score}});
  }
  // The map sorts the marks by numeric id, so 9 is written before 10, and holds one entry per id.
  // The ids become text because JSON object keys must be strings.
  std::map<std::int64_t, bool> marks(outcome->hit_marks.begin(), outcome->hit_marks.end());
  Json hit_marks = Json::object();
  for (const auto& [id, mark] : marks) hit_marks[std::to_string(id)] = mark;
  Json conditions = Json::array();
  for (const search::QueryCondition& condition : outcome->query.conditions)
    conditions.push_back(condition);
  Json items = Json::array();
  for (const search::EvidenceItem& item : *evidence) {
    items.push_back(Json{{"file_id", item.file_id},
                         {"source", item.source},
                         {"timestamp_ms", optional_json(item.timestamp_ms)},
                         {"snippet", item.snippet}});
  }
  // The reason is optional: without one the answer holds null under "visual_skip", and the key is
  // still present.
  const auto skip_word = search::visual_skip_word(outcome->visual_skip);
  Json answer = Json::object();
  answer["ids"] = outcome->ids;
  answer["context_ids"] = outcome->context_ids;
  answer["text_ids"] = outcome->text_ids;
  answer["primary_count"] = outcome->primary_count;
  answer["truncated"] = outcome->truncated;
  answer["corrected"] = outcome->corrected;
  answer["visual_hits"] = std::move(visual_hits);
  answer["clear_visual_hits"] = outcome->clear_visual_hits;
  answer["visual_used"] = outcome->visual_used;
  answer["visual_skip"] = skip_word ? Json(std::string(*skip_word)) : Json();
  answer["gomu_sayisi"] = outcome->gomu_sayisi;
  answer["sicak"] = outcome->sicak;
  answer["text_hits"] = std::move(text_hits);
  answer["hit_marks"] = std::move(hit_marks);
  answer["kosullar"] = std::move(conditions);
  answer["kanitlar"] = std::move(items);
  return answer;
}

}  // namespace

// True means that the call has been answered, with an error as well as with a result, and must not
// be answered again. False leaves an unknown name untouched for the caller to handle.
bool run_search_test_hook(app::CommandCall& call) {
  if (call.name == "__arama_cekirdegi") {
    call.respond(search_core(call));
    return true;
  }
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

}  // namespace corvak::komut
