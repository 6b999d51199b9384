#pragma once
// The few texts the application shows itself (start-up alerts, the Edit
// menu), looked up in the interface dictionaries the page translates with.
#include <optional>
#include <string>
#include <string_view>

#include "dil_kaydi/ui_language.h"

namespace corvak {
inline namespace dil_kaydi {

// The language's text, else the English one, else none. Each dictionary is
// parsed once, on first use.
std::optional<std::string> native_text(UiLanguage language, std::string_view key);
// For keys the build guarantees: a missing one stops the program.
std::string required_native_text(UiLanguage language, std::string_view key);

// Title, body and button of a start-up alert.
struct NativeAlertText {
  std::string title;
  std::string body;
  std::string button;
  bool critical = true;
};
NativeAlertText already_open_alert_text(UiLanguage language);
NativeAlertText catalog_error_alert_text(UiLanguage language, bool newer_catalogue);
NativeAlertText fatal_alert_text(UiLanguage language);

// "write to" addresses end in this; the page builds mail drafts to it too.
inline constexpr std::string_view kSupportEmail = "destek@corvak.app";

}  // namespace dil_kaydi
}  // namespace corvak
