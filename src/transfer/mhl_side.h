#pragma once
// Gives the hash-list check and repair this engine's pause, exit, stage
// reports and verified copy (they sit below it and cannot call it directly).
namespace corvak::transfer {

void install_mhl_transfer_side();

}  // namespace corvak::transfer
