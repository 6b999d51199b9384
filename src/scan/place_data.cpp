#include "scan/place_data.h"

// No dataset is generated into the build yet: the lookups answer none until
// one is (the loader logs the refusal once).
namespace corvak {

std::span<const std::uint8_t> embedded_region_dataset() { return {}; }
std::span<const std::uint8_t> embedded_city_gazetteer() { return {}; }

}  // namespace corvak
