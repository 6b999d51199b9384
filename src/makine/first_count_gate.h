#pragma once
// The machine monitor's first count of the library waits for the window's
// first listing: with a large library that count holds the catalogue for
// seconds, and the grid's first rows would wait behind it. Only the window
// holds the gate (the page says when it is ready); without a window, or when
// the page never says so, the count starts as before.
#include <chrono>

namespace corvak::makine {

// The window's start-up, before the monitor starts.
void hold_first_count_for_page();
// The page showed its first listing (its start timing line); any thread.
void release_first_count();
// True while the window's first listing is awaited: `makine_durumu` then
// answers without counting, and the monitor's first cycle publishes the counts.
bool first_count_held();
// The monitor: waits while the gate is held, at most `limit`; true when it was
// released (or never held), false when the limit passed.
bool wait_for_first_count(std::chrono::milliseconds limit);

}  // namespace corvak::makine
