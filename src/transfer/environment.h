#pragma once
// What a copy asks of the running application: is the transfer channel paused,
// is the application closing, where do stage reports go. The shell and the
// analysis machine fill these in at start-up; until then a copy runs unpaused
// and reports nowhere.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace corvak::transfer {

// Stage words of the running-item display.
inline constexpr std::string_view kStageCopy = "kopya";
inline constexpr std::string_view kStageDisk = "disk";
inline constexpr std::string_view kStageVerify = "dogrulama";
inline constexpr std::string_view kStageCompare = "karsilastir";
inline constexpr std::string_view kStageRead = "okuma";

struct Environment {
  std::function<bool()> aktarma_paused;
  std::function<bool()> app_closing;
  std::function<void(const std::string& name, std::string_view word, std::uint64_t done,
                     std::uint64_t total)>
      report_stage;
  // Sends an event to every page of the application.
  std::function<void(std::string_view name, const nlohmann::ordered_json& payload)> emit_event;
};

// Replaces the process-wide environment; call before transfers start.
void set_environment(Environment env);

bool is_aktarma_paused();
bool is_app_closing();
void report_transfer_stage(const std::string& name, std::string_view word, std::uint64_t done,
                           std::uint64_t total);
// Without an application the event goes nowhere; a failure to emit is ignored.
void emit_transfer_event(std::string_view name, const nlohmann::ordered_json& payload);

}  // namespace corvak::transfer
