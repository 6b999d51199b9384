#pragma once
// The commands on half-done and running transfers: list, confirm, forget, stop.
// Wired in the transfer group (aktarim.cpp).
#include "app/command_call.h"

namespace corvak::lib {

CommandResult cmd_yarim_aktarimlar(const CommandCall& call);
CommandResult cmd_yarim_aktarim_surdur(const CommandCall& call);
CommandResult cmd_yarim_aktarim_unut(const CommandCall& call);
CommandResult cmd_import_durdur(const CommandCall& call);
CommandResult cmd_aktarma_birak(const CommandCall& call);

}  // namespace corvak::lib
