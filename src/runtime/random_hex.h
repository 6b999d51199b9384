#pragma once
// 128 bits from the kernel's random source, as 32 lowercase hex digits.
#include <expected>
#include <string>

namespace corvak {
inline namespace runtime {

std::expected<std::string, std::string> random_hex_128();

}  // namespace runtime
}  // namespace corvak
