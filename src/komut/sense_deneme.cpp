/*
 * Answers two test commands by calling the call's own respond function instead of returning a
 * result. One replies at once with the list it reads under its lock; the other leaves the reply to
 * a detached thread that sleeps while holding the catalogue lock. For another name
 * run_sense_test_hook gives false and leaves the call unanswered.
 */
#include "komut/sense_deneme.h"

#include <chrono>
#include <future>
#include <thread>

#include "app/app_state.h"
#include "app/command_args.h"
#include "app/dispatcher.h"
#include "sense/front_of_queue.h"

namespace corvak::komut {
namespace {

void hold_catalogue_lock(app::CommandCall& call) {
  auto ms = app::read_arg<std::int64_t>(call, "ms");
  if (!ms) {
    call.respond(std::unexpected(ms.error()));
    return;
  }
  auto state = app::call_state(call);
  if (!state) {
    call.respond(std::unexpected(state.error()));
    return;
  }
  std::promise<void> held;
  auto taken = held.get_future();
  std::thread([state = *state, ms = *ms, respond = call.respond, held = std::move(held)]() mutable {
    {
      auto db = state->catalogue.lock();
      // Signalled before the result is tested, so the caller's wait ends once the lock attempt is
      // over, failed or not.
      held.set_value();
      if (!db) {
        respond(std::unexpected(db.error()));
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
    // The block above has ended, so the lock is already free when this answer goes out.
    respond(nlohmann::ordered_json("birakildi"));
  }).detach();
  taken.wait();
}

}  // namespace

bool run_sense_test_hook(app::CommandCall& call) {
  if (call.name == "__sense_kilit_tut") {
    hold_catalogue_lock(call);
    return true;
  }
  if (call.name != "__sense_oncelik_listesi") return false;
  auto list = sense::front_of_queue().lock();
  if (!list) {
    call.respond(std::unexpected(list.error()));
    return true;
  }
  call.respond(nlohmann::ordered_json(**list));
  return true;
}

}  // namespace corvak::komut
