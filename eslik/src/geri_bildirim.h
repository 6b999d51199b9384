#pragma once
// Problem reports sent from the phone, handed to the application as read.
#include <expected>
#include <string_view>

#include <nlohmann/json.hpp>

#include "eslik/src/durum.h"

namespace corvak::eslik {

std::expected<GeriBildirim, ApiError> read_problem_report(std::string_view body);
std::expected<void, ApiError> check_problem_report(const GeriBildirim& report);
// After the signature check named the phone.
std::expected<nlohmann::ordered_json, ApiError> receive_problem_report(CompanionContext& context,
                                                                       const PairedPhone& phone,
                                                                       std::string_view body);

}  // namespace corvak::eslik
