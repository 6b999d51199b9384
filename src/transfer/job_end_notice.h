#pragma once
// At the end of an offload or export: at most a few desktop notifications, so
// a user working elsewhere learns the card may come out, files failed or a
// disk filled up.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "dil_kaydi/ui_language.h"

namespace corvak::app {
struct AppState;
}

namespace corvak::transfer {

struct JobEndServices {
  std::function<std::optional<std::string>(std::string_view key)> read_setting;
  std::function<bool()> window_focused;
  std::function<bool(const std::string& text)> show;
  std::function<std::uint64_t()> now_ms;
  std::function<UiLanguage()> language;
};
// The catalogue's settings (none when state is null), the main window and the
// desktop's notifications, the wall clock.
JobEndServices job_end_services(app::AppState* state);

struct JobEnd {
  bool is_offload = true;
  std::string target;  // display name of the target
  std::uint64_t count = 0;
  std::uint64_t failures = 0;
  std::optional<std::string> full_target;
  bool stopped = false;
  std::uint64_t elapsed_ms = 0;
};
void notify_job_end(const JobEndServices& services, const JobEnd& end);

// Tests only: forget which notices were shown.
void reset_shown_job_notices();

}  // namespace corvak::transfer
