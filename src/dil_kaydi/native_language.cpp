/*
 * Looks up interface texts by key in per-language JSON dictionaries and builds the start-up alerts
 * from them. Each lookup tries the asked language, then English. Malformed dictionaries and
 * missing required keys end the process with a line on stderr.
 */
#include "dil_kaydi/native_language.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <nlohmann/json.hpp>

namespace corvak {
inline namespace dil_kaydi {

extern const std::array<std::string_view, 8> kSharedDictionaries;

namespace {

// Parses a language's dictionary on its first request, under that language's own once_flag, so
// concurrent first callers wait for one parse. The reference stays good until the process ends.
const nlohmann::json& dictionary(UiLanguage language) {
  static std::array<std::once_flag, kUiLanguageCount> once;
  static std::array<nlohmann::json, kUiLanguageCount> parsed;
  const auto i = static_cast<std::size_t>(language);
  std::call_once(once[i], [i] {
    // With exceptions off, malformed JSON yields a discarded value, which fails the object test
    // below just as an array would.
    auto doc = nlohmann::json::parse(kSharedDictionaries[i], nullptr, false);
    if (!doc.is_object()) {
      std::fputs("validated i18n dictionary\n", stderr);
      std::abort();
    }
    parsed[i] = std::move(doc);
  });
  return parsed[i];
}

// A value that is not a string counts as missing, so native_text can still fall back to English.
std::optional<std::string> lookup(UiLanguage language, std::string_view key) {
  const auto& d = dictionary(language);
  const auto it = d.find(key);
  if (it == d.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The bodies name the support address through a placeholder.
std::string with_email(std::string text) {
  for (auto at = text.find("{email}"); at != std::string::npos; at = text.find("{email}", at)) {
    text.replace(at, 7, kSupportEmail);
    // Resumes after the inserted address, so replaced text is not searched again.
    at += kSupportEmail.size();
  }
  return text;
}

}  // namespace

std::optional<std::string> native_text(UiLanguage language, std::string_view key) {
  if (auto text = lookup(language, key)) return text;
  if (language != UiLanguage::En) return lookup(UiLanguage::En, key);
  return std::nullopt;
}

std::string required_native_text(UiLanguage language, std::string_view key) {
  auto text = native_text(language, key);
  if (!text) {
    std::fputs("native key must exist in the shared i18n dictionaries\n", stderr);
    std::abort();
  }
  return *text;
}

NativeAlertText already_open_alert_text(UiLanguage l) {
  return {required_native_text(l, "native.already_open_title"),
          with_email(required_native_text(l, "native.already_open_body")),
          required_native_text(l, "common.ok"), false};
}

NativeAlertText catalog_error_alert_text(UiLanguage l, bool newer_catalogue) {
  return {required_native_text(l, "native.catalog_error_title"),
          with_email(required_native_text(
              l, newer_catalogue ? "native.catalog_newer_body" : "native.catalog_error_body")),
          required_native_text(l, "common.ok"), true};
}

// The data directory body is optional: when neither the language nor English has it, the general
// catalogue body stands in. Title and button remain required.
NativeAlertText fatal_alert_text(UiLanguage l) {
  auto body = native_text(l, "native.data_dir_body");
  return {required_native_text(l, "native.catalog_error_title"),
          with_email(body ? *body : required_native_text(l, "native.catalog_error_body")),
          required_native_text(l, "common.ok"), true};
}

}  // namespace dil_kaydi
}  // namespace corvak
