/*
 * Tests the stop conditions in a fixed order and returns the text of the first that holds, or
 * nothing when defect work may go on.
 */
#include "defo/gate.h"

#include "app/app_state.h"
#include "makine/gate_readings.h"
#include "makine/pause_bits.h"

namespace corvak::defo {

std::optional<std::string_view> defect_stop_reason(app::AppState& state) {
  constexpr std::uint8_t sense = makine::kPauseGorsel | makine::kPauseKonusma | makine::kPauseOcr;
  if (state.stop_passes.load() || makine::catalogue_reset_running()) return "durdurma kapısı";
  // The pause stops this work when all three bits are set; one or two are not enough.
  if ((makine::pause_bits() & sense) == sense) return "Sense kullanıcı tarafından duraklatıldı";
  if (makine::battery_below_threshold()) return "pil eşiğin altında";
  if (state.mutation_running.load()) return "katalog değişiyor";
  if (state.analysis_rounds_running.load() > 0) return "başka bir ağır iş başladı";
  return std::nullopt;
}

}  // namespace corvak::defo
