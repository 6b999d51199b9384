#pragma once
// Gives the hash-list check and repair this engine's pause, exit, stage
// reports and verified copy (they sit below it and cannot call it directly);
// start-up's wiring hands it to mhl::set_transfer_side.
#include "mhl/transfer_side.h"

namespace corvak::transfer {

mhl::TransferSide mhl_transfer_side();

}  // namespace corvak::transfer
