#include "komut/yarim_aktarim.h"

#include "app/command_args.h"
#include "app/dispatcher.h"
#include "makine/job_table.h"
#include "runtime/log.h"
#include "runtime/try.h"
#include "transfer/half_done.h"
#include "transfer/registry.h"
#include "transfer/run.h"
#include "transfer/volume_identity.h"

namespace corvak::komut {
namespace {

// Both stop commands raise the running transfer's stop flag; they differ in
// the line they log, for the two kinds of row in the job panel.
lib::CommandResult stop_running_transfer(const lib::CommandCall& call, std::string_view log_line) {
  CORVAK_ARG(id, lib::read_arg<std::uint64_t>(call, "id"));
  CORVAK_TRY(lib::call_state(call));
  const makine::RunningOutcome outcome =
      makine::stop_transfer_job(id, &transfer::transfer_stop_flag());
  if (outcome == makine::RunningOutcome::Uygulandi) write_log_line(kLogInfo, log_line);
  return std::string(makine::running_outcome_word(outcome));
}

}  // namespace

lib::CommandResult cmd_yarim_aktarimlar(const lib::CommandCall&) {
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  for (const auto& row : transfer::list_half_done_transfers())
    rows.push_back(transfer::serialize_transfer_status(row));
  return rows;
}

lib::CommandResult cmd_yarim_aktarim_surdur(const lib::CommandCall& call) {
  CORVAK_ARG(id, lib::read_optional_arg<std::string>(call, "id"));
  transfer::confirm_half_done_transfer(call.app.get(), id);
  return nullptr;
}

lib::CommandResult cmd_yarim_aktarim_unut(const lib::CommandCall& call) {
  CORVAK_ARG(id, lib::read_optional_arg<std::string>(call, "id"));
  transfer::forget_half_done_transfer(call.app.get(), id);
  return nullptr;
}

lib::CommandResult cmd_import_durdur(const lib::CommandCall& call) {
  return stop_running_transfer(call, "içe aktarma kullanıcı isteğiyle durduruldu");
}

lib::CommandResult cmd_aktarma_birak(const lib::CommandCall& call) {
  return stop_running_transfer(call, "aktarma kullanıcı isteğiyle bırakıldı");
}

}  // namespace corvak::komut
