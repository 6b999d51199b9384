#pragma once
// The picture of one phone file: from the application's own cache when it
// has one, else asked of corvak-telefon and waited for (8 s at most).
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "iceaktar/phone_helper.h"

namespace corvak::link {

// The cache name of a phone file: a new name whenever its size or date changes.
std::string phone_thumbnail_name(std::string_view device_id, const iceaktar::PhoneFile& file);

// The JPEG's path, or nothing when there is none to show. "bad path" when
// `yol` is not a phone path.
std::expected<std::optional<std::string>, std::string> phone_thumbnail_for(
    std::string_view yol, const std::filesystem::path& thumbnail_folder,
    std::chrono::milliseconds answer_wait = std::chrono::seconds(8));

}  // namespace corvak::link
