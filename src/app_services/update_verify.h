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

namespace corvak::app_services {

// Label, 0x00, trimmed version, 0x00, decimal size, 0x00, lower-case digest.
std::string update_signed_message(std::string_view label, std::string_view version,
                                  const MacPaketi& package);
// The build's key text as bytes (blanks trimmed, two hex digits a byte).
std::optional<std::vector<unsigned char>> update_verification_key();
// The package record, or the error key of the first failed check.
std::expected<MacPaketi, std::string> verify_update_record(const GuncellemeBilgisi& record);
// The build key when it is 32 bytes of a valid Ed25519 point.
std::optional<std::vector<unsigned char>> valid_update_key();
// The hex signature (64 bytes) of the message verifies with that key.
bool signed_with_update_key(std::string_view message, std::string_view signature_hex);
// Lower-case hex SHA-256 of the file, read in 8192-byte pieces; `updates.error_download` when
// unreadable.
std::expected<std::string, std::string> file_sha256(const std::filesystem::path& path);
std::expected<void, std::string> verify_update_file(const std::filesystem::path& path,
                                                    const MacPaketi& package);

}  // namespace corvak::app_services
