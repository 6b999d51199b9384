#pragma once
// Test-only command of the speech cycle, taken by corvak-driver under
// CORVAK_TEST_HOOKS=1:
//   __konusma_turu {}: one speech cycle with the stored language choice;
//     answers the clips that got a transcript, or the cycle's error.
//   __ses_duzeyleri {"sinir"?: N}, __ses_izleri {"sinir"?: N}: one audio-level
//     or sound-trace pass over at most N clips; answers the rows written.
#include "app/command_call.h"

namespace corvak::komut {

// Answers the call and gives true when it names this command.
bool run_speech_test_hook(app::CommandCall& call);

}  // namespace corvak::komut
