#pragma once
// The main thread of the process: the one that runs the GLib main context
// the window (or corvak-driver) hands to its App. Work that owns window or
// player objects runs only there.
#include <functional>

#include <glib.h>

#include "app/app.h"

namespace corvak::app {

// Called once on the thread that iterates `context`: from then on
// on_main_thread() is true there and only there.
void mark_main_thread();
bool on_main_thread();

// A runner that invokes each task on `context` (g_main_context_invoke_full);
// the context is kept alive as long as the runner.
App::MainRunner glib_main_runner(GMainContext* context);

// Queues `task` on `context` (nullptr: the global default) and never runs it
// inline, even on the thread that owns the context: library callbacks that
// post while holding their own locks would otherwise re-enter the library.
void post_to_context(GMainContext* context, std::function<void()> task);

// Calls `tick` on `context` (nullptr: the global default) every `interval_ms`
// until the returned stopper runs (on that context's thread).
std::function<void()> repeat_on_context(GMainContext* context, guint interval_ms,
                                        std::function<void()> tick);

}  // namespace corvak::app
