/*
 * Turns the bytes of a plugin manifest into a Tanim and answers questions about it. Parsing goes
 * through Fields, which looks up one key at a time and words each refusal, and it checks shape
 * only: the id rule, the reserved ids, needs, scopes and file names have checks of their own that
 * callers must run. Absent optional keys stay empty in Tanim, so defaults and limits are applied
 * later by the effective_ functions and plugin_model_options.
 */
#include "plugin/manifest.h"

#include <algorithm>
#include <array>
#include <limits>

#include <nlohmann/json.hpp>

#include "runtime/error_text.h"
#include "runtime/strict_json.h"
#include "runtime/try.h"

namespace corvak::plugin {
namespace {

using json = nlohmann::json;
using Failure = std::unexpected<std::string>;

constexpr std::array<std::string_view, 7> kReservedIds = {"go",     "text",   "link",  "proof",
                                                          "speech", "visual", "recall"};

// Describes the value actually found, for the middle of a type error. Scalars show their content,
// while arrays and objects are named by kind only, which keeps the message short.
std::string described(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "integer `" + v.dump() + "`";
    case json::value_t::number_float:
      return "floating point `" + v.dump() + "`";
    case json::value_t::string:
      return "string " + v.dump();
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

// A timeout of 2.5 gives "invalid type: floating point `2.5`, expected u64 at `timeout`".
std::string wrong_type(const json& v, std::string_view expected, std::string_view key) {
  return "invalid type: " + described(v) + ", expected " + std::string(expected) + " at `" +
         std::string(key) + "`";
}

// Reads the members of one object; keys it is not asked for are ignored.
class Fields {
 public:
  // Keeps a reference to the object, so the parsed document must outlive this reader. The where
  // text is appended to missing-field messages: a model without a file gives "missing field `file`
  // in `model`".
  Fields(const json& object, std::string_view where) : object_(object), where_(where) {}

  // Returns null for an absent key, while a key written as null gives a pointer to a null value.
  // The readers below rely on that difference.
  const json* find(std::string_view key) const {
    auto it = object_.find(std::string(key));
    return it == object_.end() ? nullptr : &*it;
  }

  // Required text: an explicit null is refused as a wrong type, not as a missing field. An empty
  // string is accepted.
  std::expected<std::string, std::string> text(std::string_view key) const {
    const json* v = find(key);
    if (v == nullptr) return Failure("missing field `" + std::string(key) + "`" + where_);
    if (!v->is_string()) return Failure(wrong_type(*v, "a string", key));
    return v->get<std::string>();
  }
  // Null counts as absent.
  std::expected<std::optional<std::string>, std::string> optional_text(std::string_view key) const {
    const json* v = find(key);
    if (v == nullptr || v->is_null()) return std::optional<std::string>{};
    if (!v->is_string()) return Failure(wrong_type(*v, "a string", key));
    return std::optional<std::string>(v->get<std::string>());
  }
  // An empty array satisfies a required list, because only the absence of the key is tested. Null
  // is refused even for an optional list, and one item that is not a string refuses the whole list
  // under the list's own key.
  std::expected<std::vector<std::string>, std::string> texts(std::string_view key,
                                                             bool required) const {
    const json* v = find(key);
    if (v == nullptr) {
      if (required) return Failure("missing field `" + std::string(key) + "`" + where_);
      return std::vector<std::string>{};
    }
    if (!v->is_array()) return Failure(wrong_type(*v, "a sequence", key));
    std::vector<std::string> out;
    for (const auto& item : *v) {
      if (!item.is_string()) return Failure(wrong_type(item, "a string", key));
      out.push_back(item.get<std::string>());
    }
    return out;
  }
  // An unsigned whole number of at most `max`; null counts as absent only
  // where `null_is_absent`.
  std::expected<std::optional<std::uint64_t>, std::string> number(std::string_view key,
                                                                  std::uint64_t max,
                                                                  bool null_is_absent) const {
    const json* v = find(key);
    if (v == nullptr || (null_is_absent && v->is_null())) return std::optional<std::uint64_t>{};
    // The limit also chooses the type name in the message. An api of 5000000000 exceeds the u32
    // limit of 4294967295 and is reported as an invalid value, expected u32.
    const std::string_view expected =
        max == std::numeric_limits<std::uint32_t>::max() ? "u32" : "u64";
    if (v->is_number_unsigned()) {
      const auto n = v->get<std::uint64_t>();
      if (n > max)
        return Failure("invalid value: integer `" + v->dump() + "`, expected " +
                       std::string(expected) + " at `" + std::string(key) + "`");
      return std::optional<std::uint64_t>(n);
    }
    if (v->is_number_integer())  // only negative values stay signed
      return Failure("invalid value: integer `" + v->dump() + "`, expected " +
                     std::string(expected) + " at `" + std::string(key) + "`");
    return Failure(wrong_type(*v, expected, key));
  }

 private:
  const json& object_;
  std::string where_;
};

// Reads one entry of `models`. Unlike frames or timeout in the root object, size_mb and ram_gb
// refuse an explicit null; when the key is left out they become 0.
std::expected<ModelSecenegi, std::string> read_option(const json& v) {
  if (!v.is_object()) return Failure(wrong_type(v, "struct ModelSecenegi", "models"));
  const Fields f(v, " in `models`");
  ModelSecenegi out;
  CORVAK_TRY_INTO(out.id, f.text("id"));
  CORVAK_TRY_INTO(out.file, f.text("file"));
  CORVAK_TRY_INTO(out.label, f.text("label"));
  std::optional<std::uint64_t> n;
  CORVAK_TRY_INTO(n, f.number("size_mb", std::numeric_limits<std::uint64_t>::max(), false));
  out.size_mb = n.value_or(0);
  CORVAK_TRY_INTO(n, f.number("ram_gb", std::numeric_limits<std::uint64_t>::max(), false));
  out.ram_gb = n.value_or(0);
  CORVAK_TRY_INTO(out.url, f.optional_text("url"));
  CORVAK_TRY_INTO(out.does, f.texts("does", false));
  CORVAK_TRY_INTO(out.runtime, f.optional_text("runtime"));
  return out;
}

// An absent or null model is a success holding an empty optional, so a manifest without a model is
// not mistaken for a broken one.
std::expected<std::optional<ModelTanimi>, std::string> read_model(const json* v) {
  if (v == nullptr || v->is_null()) return std::optional<ModelTanimi>{};
  if (!v->is_object()) return Failure(wrong_type(*v, "struct ModelTanimi", "model"));
  const Fields f(*v, " in `model`");
  ModelTanimi out;
  CORVAK_TRY_INTO(out.file, f.text("file"));
  CORVAK_TRY_INTO(out.runtime, f.text("runtime"));
  CORVAK_TRY_INTO(out.label, f.optional_text("label"));
  CORVAK_TRY_INTO(out.url, f.optional_text("url"));
  return std::optional<ModelTanimi>(std::move(out));
}

}  // namespace

// Fields are read in a fixed order, so a manifest with several faults reports the one that comes
// first here, not the one that comes first in the text.
std::expected<Tanim, std::string> parse_plugin_manifest(std::string_view bytes) {
  auto parsed = read_strict_json(bytes);
  if (!parsed) return Failure(std::move(parsed).error());
  const json& root = *parsed;
  if (!root.is_object()) return Failure(wrong_type(root, "struct Tanim", "manifest"));
  const Fields f(root, "");
  constexpr auto kU64 = std::numeric_limits<std::uint64_t>::max();
  Tanim t;
  CORVAK_TRY_INTO(t.id, f.text("id"));
  CORVAK_TRY_INTO(t.name, f.text("name"));
  CORVAK_TRY_INTO(t.version, f.text("version"));
  CORVAK_TRY_INTO(t.description, f.optional_text("description"));
  CORVAK_TRY_INTO(t.author, f.optional_text("author"));
  std::optional<std::uint64_t> api;
  CORVAK_TRY_INTO(api, f.number("api", std::numeric_limits<std::uint32_t>::max(), true));
  // The cast loses nothing, since the read above already refused values beyond 32 bits.
  if (api) t.api = static_cast<std::uint32_t>(*api);
  CORVAK_TRY_INTO(t.enables, f.texts("enables", true));
  CORVAK_TRY_INTO(t.komut, f.optional_text("komut"));
  CORVAK_TRY_INTO(t.scopes, f.texts("scopes", false));
  CORVAK_TRY_INTO(t.needs, f.texts("needs", false));
  CORVAK_TRY_INTO(t.frames, f.number("frames", kU64, true));
  CORVAK_TRY_INTO(t.model, read_model(f.find("model")));
  // Null is not treated as absent here, unlike `model`: `models` must be an array whenever the key
  // exists. An empty array is accepted and leaves plugin_model_options to fall back to `model`.
  if (const json* models = f.find("models")) {
    if (!models->is_array()) return Failure(wrong_type(*models, "a sequence", "models"));
    for (const auto& item : *models) {
      ModelSecenegi option;
      CORVAK_TRY_INTO(option, read_option(item));
      t.models.push_back(std::move(option));
    }
  }
  CORVAK_TRY_INTO(t.timeout, f.number("timeout", kU64, true));
  return t;
}

// Out-of-range values are pulled to the nearest limit and not refused: 100 frames become 24.
std::uint64_t effective_frames(const Tanim& tanim) {
  if (!tanim.frames) return 6;
  return std::clamp<std::uint64_t>(*tanim.frames, 1, 24);
}

// A timeout of 0 becomes 5 seconds, so it cannot be used to ask for no limit.
std::uint64_t effective_timeout(const Tanim& tanim) {
  if (!tanim.timeout) return 60;
  return std::clamp<std::uint64_t>(*tanim.timeout, 5, 900);
}

std::uint32_t effective_api(const Tanim& tanim) { return tanim.api.value_or(1); }

// The length is counted in bytes. The explicit ranges do not depend on the locale, and the bytes
// of a non-ASCII letter fall outside them. Dots and slashes are excluded too, which matters
// because ids become part of folder names.
bool is_valid_plugin_id(std::string_view id) {
  if (id.empty() || id.size() > 40) return false;
  return std::ranges::all_of(id, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
  });
}

bool is_reserved_plugin_id(std::string_view id) {
  return std::ranges::find(kReservedIds, id) != kReservedIds.end();
}

// Each entry only switches a flag on, so repeats change nothing and an empty list leaves all flags
// off.
std::expected<Ihtiyaclar, std::string> parse_plugin_needs(const std::vector<std::string>& needs) {
  Ihtiyaclar out;
  for (const auto& need : needs) {
    if (need == "transcript")
      out.transcript = true;
    else if (need == "visual")
      out.visual = true;
    else if (need == "text")
      out.text = true;
    else if (need == "frames")
      out.frames = true;
    else if (need == "path")
      // A plugin never learns where a clip lives on disk; frames stand in.
      return Failure(
          "Eklenti 'path' istiyor. Orijinal video yolu güvenlik nedeniyle paylaşılmıyor; kare "
          "erişimi için 'frames' kullan.");
    else
      return Failure(error_key_message("error.plugin.bad_need", {{"need", need}}));
  }
  return out;
}

// Repeats are dropped, so clip, archive, clip becomes clip, archive. An empty list is valid here;
// check_run_scope decides what undeclared scopes allow.
std::expected<std::vector<std::string>, std::string> parse_plugin_scopes(
    const std::vector<std::string>& scopes) {
  std::vector<std::string> out;
  for (const auto& scope : scopes) {
    if (scope != "clip" && scope != "selected" && scope != "archive")
      return Failure(error_key_message("error.plugin.bad_scope", {{"scope", scope}}));
    if (std::ranges::find(out, scope) == out.end()) out.push_back(scope);
  }
  return out;
}

std::expected<Ihtiyaclar, std::string> check_plugin_contract(
    const std::vector<std::string>& needs, const std::vector<std::string>& scopes) {
  auto checked = parse_plugin_needs(needs);
  if (!checked) return checked;
  // The scopes are parsed just for their error; the list is thrown away and the caller gets the
  // needs.
  if (auto s = parse_plugin_scopes(scopes); !s) return Failure(std::move(s).error());
  return checked;
}

// When both forms are present, `models` wins and `model` is ignored. The option built from the
// single form takes the plugin's name if it has no label, and its sizes stay 0 because that form
// does not carry them.
std::vector<ModelSecenegi> plugin_model_options(const Tanim& tanim) {
  if (!tanim.models.empty()) return tanim.models;
  if (!tanim.model) return {};
  ModelSecenegi only;
  only.id = "default";
  only.file = tanim.model->file;
  only.url = tanim.model->url;
  only.label = tanim.model->label.value_or(tanim.name);
  only.runtime = tanim.model->runtime;
  return {only};
}

// The test for two dots covers the whole name, so a harmless-looking "a..b.bin" is refused as
// well.
bool is_allowed_plugin_file_name(std::string_view name) {
  return name.find('/') == std::string_view::npos && name.find('\\') == std::string_view::npos &&
         name.find("..") == std::string_view::npos;
}

}  // namespace corvak::plugin
