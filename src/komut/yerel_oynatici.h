#pragma once
// The native player's commands hand their work to the main thread, where the
// ring of players lives. The window (or corvak-driver) installs the ring's
// environment there once, from the thread that iterates its main context.
#include <functional>
#include <memory>
#include <optional>

#include "app/app.h"
#include "yerel_oynatici/katman.h"

namespace corvak::komut {

// What only the window can give the ring: the web view's parent and the host
// view under the web view. Without a window both are empty and yerel_ac and
// yerel_konum answer that the web view has no parent.
struct YerelPencere {
  std::function<std::optional<yerel_oynatici::UstGorunum>()> superview;
  std::function<std::unique_ptr<yerel_oynatici::Yuzey>(const yerel_oynatici::Cerceve&)>
      create_host_view;
};

// Main thread only: the environment over the app (events, the main runner,
// a 0.25 s GLib timeout on this thread's main context, the log).
void install_native_player(std::shared_ptr<app::App> app, YerelPencere window);

}  // namespace corvak::komut
