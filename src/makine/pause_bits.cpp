/*
 * Keeps the live pause bits in one atomic and the value last written to the setting in another, so
 * a save writes only when the two differ. A pause or resume changes the bit, records the channel's
 * state, closes engines or wakes workers, and then tries to save. A save that fails leaves the two
 * values apart, which makes the next one try again. Start-up loads both from the setting.
 */
#include "makine/pause_bits.h"

#include <atomic>
#include <charconv>

#include "app/app_state.h"
#include "db/settings.h"
#include "makine/channel_state.h"
#include "makine/engines.h"
#include "runtime/fill.h"
#include "runtime/log.h"

namespace corvak::makine {
namespace {
std::atomic<std::uint8_t> g_bits{0};
std::atomic<std::uint8_t> g_saved{0};
}  // namespace

std::uint8_t pause_bits() { return g_bits.load(); }
std::uint8_t saved_pause_bits() { return g_saved.load(); }
void set_pause_bits(std::uint8_t bits) { g_bits.fetch_or(bits); }
// The complement widens to int, so the cast brings the mask back to one byte: clearing 4 ANDs with
// 251.
void clear_pause_bits(std::uint8_t bits) { g_bits.fetch_and(static_cast<std::uint8_t>(~bits)); }

std::optional<std::uint8_t> channel_pause_bit(std::string_view name) {
  if (name == "gorsel") return kPauseGorsel;
  if (name == "konusma") return kPauseKonusma;
  if (name == "ocr") return kPauseOcr;
  if (name == "indirme") return kPauseIndirme;
  if (name == "aktarma") return kPauseAktarma;
  return std::nullopt;
}

// Names without a bit of their own follow others: metin is paused once konusma and ocr both are,
// sense and yuz once all three analysis bits are set. With bits 6, metin is paused and yuz is not.
// An unknown name counts as not paused.
bool is_channel_paused(std::string_view name) {
  auto set = [](std::uint8_t bit) { return (g_bits.load() & bit) != 0; };
  if (name == "gorsel") return set(kPauseGorsel);
  if (name == "konusma") return set(kPauseKonusma);
  if (name == "ocr") return set(kPauseOcr);
  if (name == "indirme") return set(kPauseIndirme);
  if (name == "aktarma") return set(kPauseAktarma) || set(kPauseRunningTransfer);
  if (name == "metin") return set(kPauseKonusma) && set(kPauseOcr);
  if (name == "sense" || name == "yuz")
    return set(kPauseGorsel) && set(kPauseKonusma) && set(kPauseOcr);
  return false;
}

void clear_running_transfer_pause() { clear_pause_bits(kPauseRunningTransfer); }
void clear_pauses_after_reset() {
  clear_pause_bits(kPauseGorsel | kPauseKonusma | kPauseOcr | kPauseAktarma);
}

std::uint8_t parse_saved_pause_bits(std::optional<std::string_view> text) {
  if (!text) return 0;
  std::string_view t = *text;
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  std::uint8_t value = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  // The whole text must be one number: "5x" leaves a rest and gives 0, while "31" parses and is
  // then masked to 15.
  if (t.empty() || ec != std::errc() || end != t.data() + t.size()) return 0;
  return value & 15;
}

void restore_pause_bits(db::Connection& db) {
  const auto stored = db::read_setting(db, kPauseSetting);
  const std::uint8_t bits =
      parse_saved_pause_bits(stored ? std::optional<std::string_view>(*stored) : std::nullopt);
  g_bits.store(bits);
  g_saved.store(bits);
}

void save_paused_channels(db::Connection& db) {
  const std::uint8_t bits = g_bits.load() & 15;
  if (bits == g_saved.load()) return;
  // g_saved takes the value written, not a fresh reading, so a bit that another thread changes
  // meanwhile is noticed at the next save.
  if (db::write_setting(db, kPauseSetting, std::to_string(bits))) g_saved.store(bits);
}

void save_paused_channels(app::AppState& state) {
  // Tested before the catalogue lock is taken, so a monitor cycle with nothing new to save never
  // waits for it.
  if ((g_bits.load() & 15) == g_saved.load()) return;
  auto db = state.catalogue.lock();
  if (!db) return;
  save_paused_channels(**db);
}

namespace {
// The state word a pause or resume leaves, unless the channel is opening or
// running (its worker then records what it does itself).
void record_pause_state(std::string_view channel, bool pause) {
  if (const auto st = channel_state_of(channel);
      st && (st->hal == "aciliyor" || st->hal == "calisiyor"))
    return;
  const std::optional<std::string> clip =
      pause ? std::nullopt
            : (channel_state_of(channel) ? channel_state_of(channel)->klip : std::nullopt);
  set_channel_state(channel, pause ? "durdu" : "basliyor", std::nullopt, std::nullopt,
                    clip ? std::optional<std::string_view>(*clip) : std::nullopt);
}

std::expected<void, std::string> pause_step(std::string_view name, bool pause) {
  if (name == "sense") {
    for (auto channel : {"gorsel", "konusma", "ocr"}) {
      if (auto done = pause_step(channel, pause); !done) return done;
    }
    // yuz and metin have no bit, so only their state is recorded, after the three bits they follow
    // have changed.
    for (auto channel : {"yuz", "metin"}) record_pause_state(channel, pause);
    return {};
  }
  const auto bit = channel_pause_bit(name);
  if (!bit) return std::unexpected(fill_in("Bilinmeyen arka plan işi: {}", name));
  const bool analysis = *bit & (kPauseGorsel | kPauseKonusma | kPauseOcr);
  if (pause) {
    set_pause_bits(*bit);
    if (!analysis) return {};
    record_pause_state(name, true);
    // A paused channel's running work stops now, not at its next clip.
    if (name == "gorsel") close_idle_image_engine(0);
    if (name == "ocr") close_idle_text_reader(0);
    return {};
  }
  // The bit is cleared before the wake-up, so a worker that checks it on waking does not find the
  // old pause.
  clear_pause_bits(*bit);
  if (analysis) record_pause_state(name, false);
  wake_analysis_workers();
  return {};
}
}  // namespace

std::expected<void, std::string> set_channel_paused(app::AppState* state, std::string_view name,
                                                    bool pause) {
  auto done = pause_step(name, pause);
  // Without a state the change stays in memory. The result tells of the step alone; a failed write
  // is not reported to the caller.
  if (state) save_paused_channels(*state);
  if (done)
    write_log_line(kLogInfo,
                   fill_in("arka plan işi {}: {}", pause ? "duraklatıldı" : "sürdürüldü", name));
  return done;
}

void reset_pause_bits(std::uint8_t bits, std::uint8_t saved) {
  g_bits.store(bits);
  g_saved.store(saved);
}

}  // namespace corvak::makine
