#include "komut/konusma_deneme.h"

#include "lib/app.h"
#include "lib/app_state.h"
#include "transcribe/konusma_turu.h"
#include "transcribe/languages.h"

namespace corvak::lib {

bool run_speech_test_hook(CommandCall& call) {
  if (call.name != "__konusma_turu") return false;
  auto state = call.app ? call.app->try_state() : nullptr;
  if (!state) {
    call.respond(std::unexpected(std::string("state() called before manage() for ") + kAppStateTypeName));
    return true;
  }
  const auto languages = transcribe::load_speech_languages(*state);
  auto count = transcribe::speech_round(state, languages, "", std::nullopt);
  call.respond(count ? CommandResult(nlohmann::ordered_json(*count)) : CommandResult(std::unexpected(count.error())));
  return true;
}

}  // namespace corvak::lib
