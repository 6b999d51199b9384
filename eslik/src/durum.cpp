/*
 * Helpers that the steps of the link share. The state is reached through lock_companion_state, and
 * pairing steps then pass its window to check_pairing_window, which also does the closing: no
 * timer here ends a window, the next check after expiry does. The pointers that it and find_header
 * return point into the caller's data and live no longer than that.
 */
#include "eslik/src/durum.h"

#include <cstdio>

#include <xxhash.h>

namespace corvak::eslik {

nlohmann::ordered_json send_window_json(const SendWindow& w) {
  nlohmann::ordered_json out;
  out["kapsam"] = kapsam_text(w.kapsam);
  // Without a folder name the key is left out, not written as null.
  if (w.klasor_adi) out["klasor_adi"] = *w.klasor_adi;
  out["klip"] = w.klip;
  out["bayt"] = w.bayt;
  return out;
}

std::size_t SeededHash::operator()(const std::string& key) const {
  return static_cast<std::size_t>(XXH64(key.data(), key.size(), seed));
}

NonceCache make_nonce_cache() {
  std::uint64_t seed = 0;
  std::span<std::uint8_t> bytes(reinterpret_cast<std::uint8_t*>(&seed), sizeof seed);
  // Without the random source the seed stays fixed; the cache still works.
  (void)random_fill(bytes);
  return NonceCache(16, SeededHash{seed});
}

std::expected<StateGuard, ApiError> lock_companion_state(CompanionContext& context) {
  auto guard = context.state.lock();
  if (!guard) return std::unexpected(internal_error("eşlik durumu kilidi zehirlendi"));
  return std::move(*guard);
}

std::expected<PairingWindow*, ApiError> check_pairing_window(std::optional<PairingWindow>& window,
                                                             std::uint64_t now) {
  if (!window)
    return std::unexpected(ApiError{"Mac'te eşleşme penceresi açık değil", "eslesme_kapali", 403});
  // The expiry moment itself still counts: with expiry 500, a now of 500 passes and 501 closes the
  // window.
  if (now > window->expiry) {
    window.reset();
    return std::unexpected(ApiError{"eşleşme süresi doldu", "eslesme_kapali", 403});
  }
  return &*window;
}

const std::string* find_header(const Headers& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (key.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < key.size() && same; ++i) {
      // Folds only A to Z, so the match doesn't depend on the process locale.
      auto lower = [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
      };
      same = lower(key[i]) == lower(name[i]);
    }
    if (same) return &value;
  }
  return nullptr;
}

std::string code_text(std::uint32_t code) {
  char text[16];
  // 42 becomes "000042"; the buffer would hold even the ten digits of the largest 32-bit value.
  std::snprintf(text, sizeof text, "%06u", static_cast<unsigned>(code));
  return text;
}

}  // namespace corvak::eslik
