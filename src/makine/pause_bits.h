#pragma once
// The pause bits of the background work: one process-wide byte that any
// thread tests without a lock. Bits 1-8 survive a restart through the setting
// "makine.duraklatilan"; 16 (transfers) and 32 (the running transfer) do not.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_forward.h"

namespace corvak::db {
class Connection;
}

namespace corvak::makine {

inline constexpr std::uint8_t kPauseGorsel = 1;
inline constexpr std::uint8_t kPauseKonusma = 2;
inline constexpr std::uint8_t kPauseOcr = 4;
inline constexpr std::uint8_t kPauseIndirme = 8;
inline constexpr std::uint8_t kPauseAktarma = 16;
inline constexpr std::uint8_t kPauseRunningTransfer = 32;
inline constexpr std::string_view kPauseSetting = "makine.duraklatilan";

std::uint8_t pause_bits();
std::uint8_t saved_pause_bits();
void set_pause_bits(std::uint8_t bits);    // an atomic OR
void clear_pause_bits(std::uint8_t bits);  // an atomic AND with the complement

std::optional<std::uint8_t> channel_pause_bit(std::string_view name);
bool is_channel_paused(std::string_view name);

// Clears bit 32 (the running transfer's pause).
void clear_running_transfer_pause();
// After a catalogue reset: clears 1, 2, 4 and 16; 8 and 32 stay.
void clear_pauses_after_reset();

// "+5" -> 5; letters, negatives and values above 255 -> 0; the result & 15.
std::uint8_t parse_saved_pause_bits(std::optional<std::string_view> text);
// At start-up: restores bits 1-8 from the setting (a failed read gives 0).
void restore_pause_bits(db::Connection& db);
// Writes the setting when bits & 15 changed since the last successful write.
// A failed write changes nothing and is retried at the next save.
void save_paused_channels(app::AppState& state);
void save_paused_channels(db::Connection& db);

// Pauses or resumes a channel ("sense" means gorsel, konusma and ocr together),
// then saves. A name without a bit fails with "Bilinmeyen arka plan işi: {}".
std::expected<void, std::string> set_channel_paused(app::AppState* state, std::string_view name,
                                                    bool pause);

// Tests only.
void reset_pause_bits(std::uint8_t bits = 0, std::uint8_t saved = 0);

}  // namespace corvak::makine
