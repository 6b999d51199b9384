/*
 * Runs the speech cycle, the audio-level pass or the sound-trace pass when a call bears one of
 * three reserved names, and answers with the pass's count or its error. A call of another name
 * gets false and no answer, so the caller can still handle it. Once a name matches, each path
 * responds exactly once and gives true, failures included.
 */
#include "komut/konusma_deneme.h"

#include "app/app.h"
#include "app/app_state.h"
#include "app/command_args.h"
#include "transcribe/konusma_turu.h"
#include "transcribe/languages.h"
#include "transcribe/passes.h"

namespace corvak::komut {

namespace {

app::CommandResult answer(const std::expected<std::uint64_t, std::string>& count) {
  return count ? app::CommandResult(nlohmann::ordered_json(*count))
               : app::CommandResult(std::unexpected(count.error()));
}

}  // namespace

bool run_speech_test_hook(app::CommandCall& call) {
  const bool levels = call.name == "__ses_duzeyleri";
  const bool traces = call.name == "__ses_izleri";
  if (call.name != "__konusma_turu" && !levels && !traces) return false;
  auto state = call.app ? call.app->try_state() : nullptr;
  if (!state) {
    call.respond(std::unexpected(std::string("state() called before manage() for ") +
                                 app::kAppStateTypeName));
    return true;
  }
  if (levels || traces) {
    // An absent limit is no error: the empty optional goes on to the pass as it is.
    const auto limit = app::read_optional_arg<std::uint64_t>(call, "sinir");
    if (!limit)
      call.respond(std::unexpected(limit.error()));
    else
      call.respond(answer(levels ? transcribe::measure_audio_levels(call.app, *state, *limit)
                                 : transcribe::build_sound_traces(call.app, *state, *limit)));
    return true;
  }
  const auto languages = transcribe::load_speech_languages(*state);
  auto count = transcribe::speech_round(state, languages, "", std::nullopt);
  call.respond(answer(count));
  return true;
}

}  // namespace corvak::komut
