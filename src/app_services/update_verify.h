#pragma once
// Proving an update package before it is kept or installed: the record must
// name a newer version on the maker's update host with a size and digest,
// signed with the maker's Ed25519 key; the file must match size and digest.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app_services/update_record.h"

namespace corvak {

// Label, 0x00, trimmed version, 0x00, decimal size, 0x00, lower-case digest.
std::string update_signed_message(std::string_view label, std::string_view version, const MacPaketi& package);
// The build's key text as bytes (blanks trimmed, two hex digits a byte).
std::optional<std::vector<unsigned char>> update_verification_key();
// The package record, or the error key of the first failed check.
std::expected<MacPaketi, std::string> verify_update_record(const GuncellemeBilgisi& record);
std::expected<void, std::string> verify_update_file(const std::filesystem::path& path, const MacPaketi& package);

}  // namespace corvak
