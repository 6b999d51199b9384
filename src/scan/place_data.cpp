#include "scan/place_data.h"

// The datasets are made by tools/place_data at build time; the assembler pulls
// their bytes in whole (a 5 MB array in C++ source would cost the compiler
// minutes). The build passes the two file paths.
#ifndef CORVAK_PLACE_REGIONS_BIN
#error "CORVAK_PLACE_REGIONS_BIN names the region dataset the build made"
#endif
#ifndef CORVAK_PLACE_GAZETTEER_BIN
#error "CORVAK_PLACE_GAZETTEER_BIN names the city gazetteer the build made"
#endif

// One hidden label per end of each file, so the spans below can point at them.
#define CORVAK_PLACE_LABEL(name) ".globl " name "\n.hidden " name "\n" name ":\n"

// clang-format off
asm(".pushsection .rodata.corvak_place_data, \"a\"\n"
    ".balign 16\n"
    CORVAK_PLACE_LABEL("corvak_place_regions_begin")
    ".incbin \"" CORVAK_PLACE_REGIONS_BIN "\"\n"
    CORVAK_PLACE_LABEL("corvak_place_regions_end")
    ".balign 16\n"
    CORVAK_PLACE_LABEL("corvak_place_gazetteer_begin")
    ".incbin \"" CORVAK_PLACE_GAZETTEER_BIN "\"\n"
    CORVAK_PLACE_LABEL("corvak_place_gazetteer_end")
    ".popsection\n");
// clang-format on

extern "C" {
extern const std::uint8_t corvak_place_regions_begin[];
extern const std::uint8_t corvak_place_regions_end[];
extern const std::uint8_t corvak_place_gazetteer_begin[];
extern const std::uint8_t corvak_place_gazetteer_end[];
}

namespace corvak::scan {

std::span<const std::uint8_t> embedded_region_dataset() {
  return {corvak_place_regions_begin, corvak_place_regions_end};
}
std::span<const std::uint8_t> embedded_city_gazetteer() {
  return {corvak_place_gazetteer_begin, corvak_place_gazetteer_end};
}

}  // namespace corvak::scan
