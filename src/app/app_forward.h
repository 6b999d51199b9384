#pragma once
// The application and its state, declared for the headers that only pass
// them on.

namespace corvak::app {
class App;
struct AppState;
}  // namespace corvak::app
