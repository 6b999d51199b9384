#pragma once
// The manifest of an external plugin (`manifest.json` in its folder), the
// plugin id rule, the ids kept for the built-in plugins, and the checks of
// what a plugin asks for (`needs`) and where it may run (`scopes`).
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvak::plugin {

// One model file the user can choose from.
struct ModelSecenegi {
  std::string id;
  std::string file;
  std::string label;
  std::uint64_t size_mb = 0;
  std::uint64_t ram_gb = 0;
  std::optional<std::string> url;
  std::vector<std::string> does;
  std::optional<std::string> runtime;
};

// The single-model form of a manifest.
struct ModelTanimi {
  std::string file;
  std::string runtime;
  std::optional<std::string> label;
  std::optional<std::string> url;
};

// The manifest as written; absent optional keys stay absent here, the
// effective values come from the functions below.
struct Tanim {
  std::string id;
  std::string name;
  std::string version;
  std::optional<std::string> description;
  std::optional<std::string> author;
  std::optional<std::uint32_t> api;
  std::vector<std::string> enables;
  std::optional<std::string> komut;
  std::vector<std::string> scopes;
  std::vector<std::string> needs;
  std::optional<std::uint64_t> frames;
  std::optional<ModelTanimi> model;
  std::vector<ModelSecenegi> models;
  std::optional<std::uint64_t> timeout;
};

// Frames per clip: 6 when absent, 0 gives 1, at most 24.
std::uint64_t effective_frames(const Tanim& tanim);
// Seconds for one start of the program: 60 when absent, else 5 to 900.
std::uint64_t effective_timeout(const Tanim& tanim);
// The contract version the plugin is written for: 1 when absent.
std::uint32_t effective_api(const Tanim& tanim);

// A missing key, a repeated key, a wrong type, a negative, fractional or
// too large number, or trailing text: the reader's reason.
std::expected<Tanim, std::string> parse_plugin_manifest(std::string_view bytes);

// 1 to 40 ASCII letters, digits, "-" or "_"; case matters.
bool is_valid_plugin_id(std::string_view id);
// The ids of the seven built-in plugins, matched byte for byte.
bool is_reserved_plugin_id(std::string_view id);

struct Ihtiyaclar {
  bool transcript = false;
  bool visual = false;
  bool text = false;
  bool frames = false;
};

// Stops at the first bad entry: "path" has its own plain text, anything
// else unknown is "error.plugin.bad_need".
std::expected<Ihtiyaclar, std::string> parse_plugin_needs(const std::vector<std::string>& needs);
// The distinct scopes in the order they first appear, or "error.plugin.bad_scope".
std::expected<std::vector<std::string>, std::string> parse_plugin_scopes(
    const std::vector<std::string>& scopes);
// Needs first, then scopes; the first refusal.
std::expected<Ihtiyaclar, std::string> check_plugin_contract(
    const std::vector<std::string>& needs, const std::vector<std::string>& scopes);

// `models` when it has entries, else one "default" option built from
// `model`, else none (the plugin needs no model).
std::vector<ModelSecenegi> plugin_model_options(const Tanim& tanim);

// A file name inside the plugin folder: no "/", "\" or ".." anywhere.
bool is_allowed_plugin_file_name(std::string_view name);

}  // namespace corvak::plugin
