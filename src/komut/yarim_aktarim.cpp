#include "komut/yarim_aktarim.h"

#include <functional>

#include "app/app.h"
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
app::CommandResult stop_running_transfer(const app::CommandCall& call, std::string_view log_line) {
  CORVAK_ARG(id, app::read_arg<std::uint64_t>(call, "id"));
  CORVAK_TRY(app::call_state(call));
  const makine::RunningOutcome outcome =
      makine::stop_transfer_job(id, &transfer::transfer_stop_flag());
  if (outcome == makine::RunningOutcome::Uygulandi) write_log_line(kLogInfo, log_line);
  return std::string(makine::running_outcome_word(outcome));
}

nlohmann::ordered_json half_done_rows() {
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  for (const auto& row : transfer::list_half_done_transfers())
    rows.push_back(transfer::serialize_transfer_status(row));
  return rows;
}

// Each of these asks the half-done jobs' volumes whether they answer (a look
// bounded at a couple of seconds for one that hangs, to list the rows or to
// send them again): answered from a blocking thread, so the window's thread
// never waits on a volume.
app::CommandResult off_the_main_thread(const app::CommandCall& call,
                                       std::function<app::CommandResult()> work) {
  if (!call.app) return work();
  const app::Responder respond = app::answer_later(call);
  call.app->blocking().spawn([respond, work = std::move(work)] { respond(work()); });
  return nullptr;
}

}  // namespace

app::CommandResult cmd_yarim_aktarimlar(const app::CommandCall& call) {
  return off_the_main_thread(call, [] { return app::CommandResult(half_done_rows()); });
}

app::CommandResult cmd_yarim_aktarim_surdur(const app::CommandCall& call) {
  CORVAK_ARG(id, app::read_optional_arg<std::string>(call, "id"));
  return off_the_main_thread(call, [app = call.app, id] {
    transfer::confirm_half_done_transfer(app.get(), id);
    return app::CommandResult(nullptr);
  });
}

app::CommandResult cmd_yarim_aktarim_unut(const app::CommandCall& call) {
  CORVAK_ARG(id, app::read_optional_arg<std::string>(call, "id"));
  return off_the_main_thread(call, [app = call.app, id] {
    transfer::forget_half_done_transfer(app.get(), id);
    return app::CommandResult(nullptr);
  });
}

app::CommandResult cmd_import_durdur(const app::CommandCall& call) {
  return stop_running_transfer(call, "içe aktarma kullanıcı isteğiyle durduruldu");
}

app::CommandResult cmd_aktarma_birak(const app::CommandCall& call) {
  return stop_running_transfer(call, "aktarma kullanıcı isteğiyle bırakıldı");
}

}  // namespace corvak::komut
