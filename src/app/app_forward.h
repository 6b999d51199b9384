#pragma once
// The application and its state, declared for the headers that only pass
// them on.

namespace corvak::lib {
class App;
struct AppState;
}  // namespace corvak::lib
