#pragma once
// The bytes of the built-in region dataset and city gazetteer.
#include <cstdint>
#include <span>

namespace corvak::scan {

std::span<const std::uint8_t> embedded_region_dataset();
std::span<const std::uint8_t> embedded_city_gazetteer();

}  // namespace corvak::scan
