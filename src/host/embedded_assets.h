#pragma once
// The asset table generated from the built page at build time.
#include "app/asset_table.h"

namespace corvak::host {

const app::AssetTable& embedded_asset_table();

}  // namespace corvak::host
