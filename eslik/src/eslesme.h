#pragma once
// Pairing a phone with the six-digit code the Mac shows: X25519 keys, twenty
// commit/reveal rounds (one per bit of the code), confirmations both ways.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "eslik/src/durum.h"

namespace corvak::eslik {

struct EslesmeBir {
  std::string ad;
  std::string telefon_acik;
};
struct EslesmeTaahhut {
  std::string telefon;
  std::uint8_t tur = 0;
  std::string taahhut;
};
struct EslesmeAcikla {
  std::string telefon;
  std::uint8_t tur = 0;
  std::string nonce;
};
struct EslesmeSon {
  std::string telefon;
  std::string onay;
};

std::expected<EslesmeBir, ApiError> read_eslesme_bir(std::string_view body);
std::expected<EslesmeTaahhut, ApiError> read_eslesme_taahhut(std::string_view body);
std::expected<EslesmeAcikla, ApiError> read_eslesme_acikla(std::string_view body);
std::expected<EslesmeSon, ApiError> read_eslesme_son(std::string_view body);

std::expected<Key32, ApiError> decode_hex_key32(std::string_view text, std::string_view label);
// Uniform over 0..999999.
std::expected<std::uint32_t, std::string> random_pairing_code();

// X25519 (RFC 7748): the public key of a secret, and the shared secret; an
// all-zero result (a low-order peer key) is refused.
std::expected<Key32, std::string> x25519_public(const Key32& secret);
std::expected<Key32, std::string> x25519_shared(const Key32& secret, const Key32& peer_public);

// The values both sides compute; the phone simulator of the tests uses them too.
Key32 round_commitment(const std::array<std::uint8_t, 16>& nonce, const Key32& own_public,
                       const Key32& other_public, std::uint8_t round, std::uint8_t bit);
Key32 phone_confirmation(const Key32& shared, const Key32& phone_public, const Key32& mac_public,
                         std::uint32_t code);
Key32 mac_confirmation(const Key32& shared, const Key32& phone_public, const Key32& mac_public,
                       std::uint32_t code);
Key32 phone_key(const Key32& shared, const Key32& phone_public, const Key32& mac_public);

// What a step asks to be done once the state lock is released, in order.
struct PairingFollowUp {
  std::vector<PairingEvent> events;
  std::optional<PairedPhone> save;
};
struct PairingStep {
  std::expected<nlohmann::ordered_json, ApiError> answer;
  PairingFollowUp after;
};

// The handlers, run under the state lock on the window with now.
PairingStep pair_begin(std::optional<PairingWindow>& window, const EslesmeBir& request,
                       std::uint64_t now);
PairingStep pair_commit(std::optional<PairingWindow>& window, const EslesmeTaahhut& request,
                        std::uint64_t now);
PairingStep pair_reveal(std::optional<PairingWindow>& window, const EslesmeAcikla& request,
                        std::uint64_t now);
PairingStep pair_finish(std::optional<PairingWindow>& window, const EslesmeSon& request,
                        std::uint64_t now);

// The front of the four steps ("bir", "taahhut", "acikla", "son"): reads the
// body, runs the step under the lock, then announces and stores outside it.
std::expected<nlohmann::ordered_json, ApiError> pairing_request(CompanionContext& context,
                                                                std::string_view step,
                                                                std::string_view body);
// A paired phone removing itself (after its signed request was checked).
std::expected<nlohmann::ordered_json, ApiError> forget_paired_phone(CompanionContext& context,
                                                                    const PairedPhone& phone);

}  // namespace corvak::eslik
