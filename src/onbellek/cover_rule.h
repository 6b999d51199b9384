#pragma once
// The cover rule check: covers made under an older cover rule (or before the
// rule was recorded, `kapak_kurali` NULL) are measured again and replaced
// where the current rule picks a better frame. It runs inside the maintenance
// after every import and once in the background 20 s after each start,
// followed there by the darkness pass.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_forward.h"

namespace corvak::onbellek {

enum class CoverCheckVariant {
  Maintenance,  // waits for a check already running; 2 to 6 workers
  StartUp,      // returns 0 when one runs; one worker; yields to file moves
};

struct CoverCheckOptions {
  CoverCheckVariant variant = CoverCheckVariant::Maintenance;
  // The stop request of imports and transfers; results are dropped while up.
  std::function<bool()> transfers_stopping;
};

// The cell times of `atlas_hucre_ms`: comma-separated, each piece trimmed,
// pieces that are not whole numbers skipped.
std::vector<std::int64_t> parse_cell_times(std::string_view text);

// Gives the number of covers replaced. Fails on a broken lock or a failed row
// query; a result that cannot be written leaves its clip due.
std::expected<std::uint64_t, std::string> check_cover_rule(app::AppState& state,
                                                           const CoverCheckOptions& options);

using PassSleep = std::function<void(std::chrono::milliseconds)>;

struct StartupCoverPassOptions {
  std::function<bool()> transfers_stopping;
  std::chrono::milliseconds delay = std::chrono::seconds(20);
  PassSleep sleep;  // none: the thread sleeps
};

// The start-up thread's body: after the delay, unless a whole-catalogue
// operation holds the file-mutation flag then (nothing runs at all), the
// start-up check and then the darkness pass, each failure logged.
void startup_cover_pass(const std::weak_ptr<app::App>& app, const StartupCoverPassOptions& options);

}  // namespace corvak::onbellek
