/*
 * Decides whether a request comes from a paired phone. check_signed_request collects the four
 * headers, finds the phone's key and, under the state lock, has verify_request_signature test the
 * time, the one-time value and the HMAC over signed_message. The lock covers the nonce lookup and
 * insert together, so of two equal requests arriving at once only one passes. On success the phone
 * is returned with its key.
 */
#include "eslik/src/imza.h"

#include <limits>

namespace corvak::eslik {
namespace {

ApiError unauthorised(std::string message) { return {std::move(message), "yetkisiz", 401}; }

}  // namespace

std::optional<std::int64_t> parse_signed_decimal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Accumulated as a negative number, so the most negative value fits too.
  std::int64_t value = 0;
  // The smallest value is -9223372036854775808. With -922337203685477580 gathered so far, a next
  // digit of 8 still fits and 9 is refused before the multiplication could overflow.
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    int digit = c - '0';
    if (value < (kMin + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (negative) return value;
  // Without a minus sign this would be 9223372036854775808, one more than the type holds.
  if (value == kMin) return std::nullopt;
  return -value;
}

// The phone must build the same text byte for byte: four lines, then the body's SHA-256 in hex.
// The time is written from the parsed number, so "+5" in the header is signed as "5".
std::string signed_message(std::string_view method, std::string_view target, std::int64_t zaman,
                           std::string_view tek, std::string_view body) {
  std::string out;
  // The 100 covers 64 hex digits, four line breaks and up to 20 characters of time.
  out.reserve(method.size() + target.size() + tek.size() + 100);
  out.append(method).push_back('\n');
  out.append(target).push_back('\n');
  out.append(std::to_string(zaman)).push_back('\n');
  out.append(tek).push_back('\n');
  out.append(hex_encode(sha256(as_bytes(body))));
  return out;
}

std::expected<void, ApiError> verify_request_signature(
    const Key32& key, const SignatureHeaders& headers, std::string_view phone_id,
    std::string_view method, std::string_view target, std::string_view body, std::int64_t now,
    NonceCache& nonces) {
  auto zaman = parse_signed_decimal(headers.zaman);
  if (!zaman) return std::unexpected(unauthorised("zaman okunamadı"));
  // In 128 bits: two 64-bit times may lie further apart than 63 bits hold.
  __int128 difference = static_cast<__int128>(now) - static_cast<__int128>(*zaman);
  if (difference > 900 || difference < -900)
    return std::unexpected(ApiError{"telefonun saati Mac'ten çok farklı", "saat_farki", 401});
  if (headers.tek.size() != 32 || !hex_decode(headers.tek))
    return std::unexpected(unauthorised("tek değer 16 bayt olmalı"));
  auto imza = hex_decode(headers.imza);
  if (!imza) return std::unexpected(unauthorised("imza okunamadı"));
  const std::string message = signed_message(method, target, *zaman, headers.tek, body);
  const Key32 expected = hmac_parts(key, {as_bytes(message)});
  // Checked before the cache is touched, so an unsigned request can't use up a one-time value or
  // fill the cache.
  if (!same_bytes(expected, *imza)) return std::unexpected(unauthorised("imza tutmadı"));

  if (nonces.size() > 4096) {
    // A request timed 1000 is accepted from 100 to 1900, so its one-time value must be remembered
    // for 1800 after the earliest acceptance; only older entries go. 4096 is where sweeping
    // starts, not a cap.
    std::erase_if(nonces, [now](const auto& entry) { return now - entry.second > 1800; });
  }
  // The phone id is part of the key, so two phones may use the same value. The value's text is
  // signed as sent, so changing its letter case breaks the signature.
  std::string nonce_key = std::string(phone_id) + ":" + std::string(headers.tek);
  if (nonces.contains(nonce_key))
    return std::unexpected(unauthorised("bu istek daha önce kullanıldı"));
  nonces.emplace(std::move(nonce_key), now);
  return {};
}

std::expected<PairedPhone, ApiError> check_signed_request(CompanionContext& context,
                                                          const Headers& headers,
                                                          std::string_view method,
                                                          std::string_view target,
                                                          std::string_view body) {
  const std::string* telefon = find_header(headers, "x-corvak-telefon");
  const std::string* zaman = find_header(headers, "x-corvak-zaman");
  const std::string* tek = find_header(headers, "x-corvak-tek");
  const std::string* imza = find_header(headers, "x-corvak-imza");
  if (!telefon || !zaman || !tek || !imza)
    return std::unexpected(unauthorised("imza başlıkları eksik"));
  auto phone = context.registry->find_phone(*telefon);
  if (!phone)
    return std::unexpected(ApiError{"bu telefon bu Mac'le eşleşmemiş", "eslesmemis", 401});
  const auto now = static_cast<std::int64_t>(context.clock());
  {
    auto state = lock_companion_state(context);
    if (!state) {
      // The key copy is wiped on both failure paths; after success it belongs to the caller.
      wipe(phone->anahtar);
      return std::unexpected(state.error());
    }
    auto checked = verify_request_signature(phone->anahtar, {*zaman, *tek, *imza}, phone->id,
                                            method, target, body, now, (*state)->nonces);
    if (!checked) {
      wipe(phone->anahtar);
      return std::unexpected(checked.error());
    }
  }
  // Called after the block has released the lock, and only for requests that passed.
  context.host->note_phone_activity();
  return std::move(*phone);
}

}  // namespace corvak::eslik
