/*
 * Answers one test command with a JSON reading of two counters; another name gives false and no
 * response.
 */
#include "komut/uretim/uretim_deneme.h"

#include "app/app.h"
#include "app/app_state.h"
#include "runtime/guarded.h"

namespace corvak::komut::uretim {

bool run_copy_test_hook(app::CommandCall& call) {
  if (call.name != "__etkilesim_sayaclari") return false;
  const auto state = call.app ? call.app->try_state() : nullptr;
  if (!state) {
    // The error is an answer too, so the call still counts as taken.
    call.respond(std::unexpected(std::string(kPoisonedLock)));
    return true;
  }
  nlohmann::ordered_json counters;
  counters["user_jobs_running"] = state->user_jobs_running.load();
  counters["foreground_requests"] = state->foreground_requests.load();
  call.respond(std::move(counters));
  return true;
}

}  // namespace corvak::komut::uretim
