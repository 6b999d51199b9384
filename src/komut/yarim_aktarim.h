#pragma once
// The commands on half-done and running transfers: list, confirm, forget, stop.
// Wired in the transfer group (aktarim.cpp).
#include "app/command_call.h"

namespace corvak::komut {

lib::CommandResult cmd_yarim_aktarimlar(const lib::CommandCall& call);
lib::CommandResult cmd_yarim_aktarim_surdur(const lib::CommandCall& call);
lib::CommandResult cmd_yarim_aktarim_unut(const lib::CommandCall& call);
lib::CommandResult cmd_import_durdur(const lib::CommandCall& call);
lib::CommandResult cmd_aktarma_birak(const lib::CommandCall& call);

}  // namespace corvak::komut
