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

namespace corvak::app {

// Has to stand in this namespace and before the first read_arg of this type below, since a
// specialisation must be declared before it is used.
template <>
struct ArgDecoder<app::FeedbackPayload> {
  static std::expected<app::FeedbackPayload, std::string> decode(const nlohmann::json& v) {
    return app::parse_feedback_payload(v);
  }
};

}  // namespace corvak::app

namespace corvak::komut {

namespace {

// Null tells the page that there is no activity of a previous run to report.
app::CommandResult cmd_last_crash(const app::CommandCall&) {
  if (auto activity = app::previous_run_activity()) return nlohmann::json(*activity);
  return nullptr;
}

app::CommandResult cmd_feedback_url(const app::CommandCall&) {
  return nlohmann::json(app_services::feedback_address());
}

app::CommandResult cmd_check_crash_report(const app::CommandCall&) {
  if (auto record = app::check_crash_report()) return app::feedback_payload_json(*record);
  return nullptr;
}

// Whatever version and system the page sent are overwritten before the record is written, so only
// the rest of the payload comes from the page.
app::CommandResult cmd_save_crash_report(const app::CommandCall& call) {
  CORVAK_ARG(payload, app::read_arg<app::FeedbackPayload>(call, "payload"));
  // The page cannot know either; ours are the ones that count.
  payload.surum = std::string(app::kAppVersion);
  payload.macos_surumu = app::describe_system();
  // Logged before the write, so the crash text is in the log even when the record can't be
  // written.
  write_log_line(kLogError, fill_in("ön yüz çökmesi (kayıt) — {}", payload.metin));
  CORVAK_TRY(app::write_crash_report(payload));
  return nullptr;
}

app::CommandResult cmd_delete_crash_report(const app::CommandCall&) {
  CORVAK_TRY(app::delete_crash_report());
  return nullptr;
}

// Unlike the saved crash record, the payload goes on as decoded: version and system aren't filled
// in here. A failed sending becomes the command's error, and null means that it went through.
app::CommandResult cmd_send_feedback(const app::CommandCall& call) {
  CORVAK_ARG(payload, app::read_arg<app::FeedbackPayload>(call, "payload"));
  CORVAK_TRY(app_services::send_feedback(std::move(payload)));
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
