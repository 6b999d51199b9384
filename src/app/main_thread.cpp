/*
 * Moves work onto a GLib main context from other threads. One-shot and repeating tasks share one
 * pattern: the function is boxed on the heap, a GLib source calls it through a captureless lambda,
 * and the destroy notify deletes the box. The main-thread flag is thread-local, so it answers only
 * for the thread that asks.
 */
#include "app/main_thread.h"

#include <memory>

#include "runtime/volume_call_guard.h"

namespace corvak::app {
namespace {
thread_local bool t_main = false;
}

void mark_main_thread() {
  t_main = true;
  // A card that hangs would freeze the window with it.
  forbid_volume_calls_on_this_thread("the main thread");
}
bool on_main_thread() { return t_main; }

App::MainRunner glib_main_runner(GMainContext* context) {
  auto held = std::shared_ptr<GMainContext>(g_main_context_ref(context), g_main_context_unref);
  return [held](std::function<void()> task) {
    auto* boxed = new std::function<void()>(std::move(task));
    // Runs the task inline when the calling thread already owns the context, so a caller must not
    // hold a lock the task needs; post_to_context queues instead.
    g_main_context_invoke_full(
        held.get(), G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          (*static_cast<std::function<void()>*>(p))();
          return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
    return true;
  };
}

void post_to_context(GMainContext* context, std::function<void()> task) {
  auto* boxed = new std::function<void()>(std::move(task));
  GSource* source = g_idle_source_new();
  // An idle source starts at a lower priority and would wait behind default-priority sources.
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
  g_source_attach(source, context ? context : g_main_context_default());
  // The context holds its own reference after the attach, until G_SOURCE_REMOVE ends the source.
  g_source_unref(source);
}

std::function<void()> repeat_on_context(GMainContext* context, guint interval_ms,
                                        std::function<void()> tick) {
  auto* boxed = new std::function<void()>(std::move(tick));
  GSource* source = g_timeout_source_new(interval_ms);
  g_source_set_callback(
      source,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_CONTINUE;
      },
      boxed, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
  g_source_attach(source, context ? context : g_main_context_default());
  // The stopper owns the creation reference, which keeps the pointer valid until it runs. Run it
  // exactly once, since it gives that reference away.
  return [source] {
    g_source_destroy(source);
    g_source_unref(source);
  };
}

}  // namespace corvak::app
