#pragma once
// The commands on half-done and running transfers: list, confirm, forget, stop.
// Wired in the transfer group (aktarim.cpp).
#include "app/command_call.h"

namespace corvak::komut {

app::CommandResult cmd_yarim_aktarimlar(const app::CommandCall& call);
app::CommandResult cmd_yarim_aktarim_surdur(const app::CommandCall& call);
app::CommandResult cmd_yarim_aktarim_unut(const app::CommandCall& call);
app::CommandResult cmd_import_durdur(const app::CommandCall& call);
app::CommandResult cmd_aktarma_birak(const app::CommandCall& call);

}  // namespace corvak::komut
