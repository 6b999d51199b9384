#pragma once
// The sense tag writer: the idle turn of the analysis workers tags clips'
// sense chips from their frame vectors.
#include "db/sqlite.h"

namespace corvak::sense {

// Caller holds the catalogue lock.
void write_sense_tags(db::Connection& db);

}  // namespace corvak::sense
