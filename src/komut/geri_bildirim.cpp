// The crash notice's record (check, save, delete), the previous run's unclean
// end, and the feedback form's report.
#include "app/command_args.h"
#include "app/panic_hook.h"
#include "app/run_markers.h"
#include "app/system_description.h"
#include "app_services/crash_report.h"
#include "komut/command_groups.h"
#include "runtime/fill.h"
#include "runtime/log.h"
#include "runtime/try.h"

namespace corvak::lib {

template <>
struct ArgDecoder<FeedbackPayload> {
  static std::expected<FeedbackPayload, std::string> decode(const nlohmann::json& v) {
    return parse_feedback_payload(v);
  }
};

}  // namespace corvak::lib

namespace corvak::komut {

namespace {

lib::CommandResult cmd_last_crash(const lib::CommandCall&) {
  if (auto activity = lib::previous_run_activity()) return nlohmann::json(*activity);
  return nullptr;
}

lib::CommandResult cmd_feedback_url(const lib::CommandCall&) {
  return nlohmann::json(feedback_address());
}

lib::CommandResult cmd_check_crash_report(const lib::CommandCall&) {
  if (auto record = check_crash_report()) return feedback_payload_json(*record);
  return nullptr;
}

lib::CommandResult cmd_save_crash_report(const lib::CommandCall& call) {
  CORVAK_ARG(payload, lib::read_arg<FeedbackPayload>(call, "payload"));
  // The page cannot know either; ours are the ones that count.
  payload.surum = std::string(lib::kAppVersion);
  payload.macos_surumu = describe_system();
  write_log_line(kLogError, fill_in("ön yüz çökmesi (kayıt) — {}", payload.metin));
  CORVAK_TRY(write_crash_report(payload));
  return nullptr;
}

lib::CommandResult cmd_delete_crash_report(const lib::CommandCall&) {
  CORVAK_TRY(delete_crash_report());
  return nullptr;
}

lib::CommandResult cmd_send_feedback(const lib::CommandCall& call) {
  CORVAK_ARG(payload, lib::read_arg<FeedbackPayload>(call, "payload"));
  CORVAK_TRY(send_feedback(std::move(payload)));
  return nullptr;
}

constexpr auto kGeriBildirim = std::to_array<BuiltCommand>({
    {"last_crash", &cmd_last_crash},
    {"feedback_url", &cmd_feedback_url},
    {"check_crash_report", &cmd_check_crash_report},
    {"save_crash_report", &cmd_save_crash_report},
    {"delete_crash_report", &cmd_delete_crash_report},
    {"send_feedback", &cmd_send_feedback},
});

}  // namespace

std::span<const BuiltCommand> geri_bildirim_commands() { return kGeriBildirim; }

}  // namespace corvak::komut
