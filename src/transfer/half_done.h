#pragma once
// What the page does with a half-done transfer: let it resume, or forget it.
// Without an id both act on the half-done job registered last; an id that
// names no half-done job changes nothing. Either way the list is re-emitted.
#include <optional>
#include <string>

namespace corvak::app {
class App;
}

namespace corvak::transfer {

// The job becomes a resume candidate: no longer awaiting confirmation, its
// block text cleared, journalled as "bekliyor".
void confirm_half_done_transfer(const app::App* app, const std::optional<std::string>& id);

// The job ends for good: its journal goes and its leftover temporary copies
// are swept; the copies it verified stay.
void forget_half_done_transfer(const app::App* app, const std::optional<std::string>& id);

}  // namespace corvak::transfer
