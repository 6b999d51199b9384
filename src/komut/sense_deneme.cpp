#include "komut/sense_deneme.h"

#include "sense/front_of_queue.h"

namespace corvak::lib {

bool run_sense_test_hook(CommandCall& call) {
  if (call.name != "__sense_oncelik_listesi") return false;
  auto list = sense::front_of_queue().lock();
  if (!list) {
    call.respond(std::unexpected(list.error()));
    return true;
  }
  call.respond(nlohmann::ordered_json(**list));
  return true;
}

}  // namespace corvak::lib
