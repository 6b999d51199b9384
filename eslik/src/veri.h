#pragma once
// The data files of a package: the names they may have and the facts the
// catalogue lists for each.
#include <expected>
#include <filesystem>
#include <string_view>

#include "eslik/src/katalog.h"
#include "eslik/src/yardimci.h"

namespace corvak::eslik {

// 1 to 64 bytes of a-z, 0-9, "_" and "-": no extension, no folder.
bool data_file_name_ok(std::string_view name);

// Size and SHA-256 of the named file in `veri`; every refusal is 500 ic_hata.
std::expected<VeriDosyasi, ApiError> describe_data_file(const std::filesystem::path& veri,
                                                        std::string_view name);

}  // namespace corvak::eslik
