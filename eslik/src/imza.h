#pragma once
// Signed requests: which paired phone sent a request, that it is exactly
// what the phone signed, that the phone's clock is close and that the same
// request was not accepted before.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "eslik/src/durum.h"

namespace corvak::eslik {

// An optional sign and digits only, within 64 bits.
std::optional<std::int64_t> parse_signed_decimal(std::string_view text);

// The five lines the phone signs.
std::string signed_message(std::string_view method, std::string_view target, std::int64_t zaman,
                           std::string_view tek, std::string_view body);

struct SignatureHeaders {
  std::string_view zaman;
  std::string_view tek;
  std::string_view imza;
};

// Runs under the state lock: the replay test and the record are one step.
std::expected<void, ApiError> verify_request_signature(
    const Key32& key, const SignatureHeaders& headers, std::string_view phone_id,
    std::string_view method, std::string_view target, std::string_view body, std::int64_t now,
    NonceCache& nonces);

std::expected<PairedPhone, ApiError> check_signed_request(CompanionContext& context,
                                                          const Headers& headers,
                                                          std::string_view method,
                                                          std::string_view target,
                                                          std::string_view body);

}  // namespace corvak::eslik
