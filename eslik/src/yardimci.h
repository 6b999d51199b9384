#pragma once
// Small pieces every part of the companion link uses: the failure value,
// hexadecimal text, random bytes, the clock, HMAC-SHA256 and SHA-256.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/try.h"

namespace corvak::eslik {

// Every failure of the companion API: answered as {"hata":code,"mesaj":message}.
struct ApiError {
  std::string message;
  std::string code;
  std::uint16_t status = 500;

  // "code (status): message", for log lines.
  std::string text() const;
  bool operator==(const ApiError&) const = default;
};

ApiError internal_error(std::string message);  // 500 ic_hata
ApiError bad_request(std::string message);     // 400 bicim

using Key32 = std::array<std::uint8_t, 32>;

struct PairedPhone {
  std::string id;   // 32 lower-case hex digits
  std::string ad;   // 1 to 64 characters
  Key32 anahtar{};  // agreed at pairing
  bool operator==(const PairedPhone&) const = default;
};

// Labels shared with the phone application; each keeps one HMAC use apart.
inline constexpr std::string_view kRoundLabel = "corvak-eslesme-tur1";
inline constexpr std::string_view kPhoneConfirmLabel = "corvak-eslesme-telefon-onayi";
inline constexpr std::string_view kMacConfirmLabel = "corvak-eslesme-mac-onayi";
inline constexpr std::string_view kPhoneKeyLabel = "corvak-eslesme-anahtar1";
inline constexpr std::string_view kTlsPskLabel = "corvak-eslik-tls-psk-v1";

inline constexpr const char* kNoRandom = "işletim sistemi rastgele bayt veremedi";

using Bytes = std::span<const std::uint8_t>;
inline Bytes as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string hex_encode(Bytes bytes);
std::optional<std::vector<std::uint8_t>> hex_decode(std::string_view text);

// From getentropy; the error is kNoRandom.
std::expected<void, std::string> random_fill(std::span<std::uint8_t> out);
std::expected<std::array<std::uint8_t, 16>, std::string> random_bytes16();

std::uint64_t unix_now_secs();

// HMAC-SHA256 over the parts joined with nothing between them.
Key32 hmac_parts(Bytes key, std::initializer_list<Bytes> parts);
Key32 sha256(Bytes bytes);
// SHA-256 of a file's content through one 1 MiB buffer, as 64 lower-case
// hexadecimal digits; the error is the system's text.
std::expected<std::string, std::string> file_sha256_hex(const std::filesystem::path& path);

// Constant-time equality of two byte strings of the same length.
bool same_bytes(Bytes a, Bytes b);
// Overwrites secrets before their memory is given back.
void wipe(std::span<std::uint8_t> bytes);

class PhoneRegistry;
struct PhoneKeyEntry {
  std::string id;
  Key32 psk{};
  bool operator==(const PhoneKeyEntry&) const = default;
};
// One TLS pre-shared key per paired phone, in the registry's order.
std::vector<PhoneKeyEntry> derive_tls_psk(PhoneRegistry& registry);

}  // namespace corvak::eslik
