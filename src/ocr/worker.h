#pragma once
// The text-recognition worker: one long-lived thread that, when the "ocr"
// channel may run and the analysis turn is free, reads the screen text of
// the clips that still need it and stores it as time-coded moments.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace corvak::app {
class App;
struct AppState;
}  // namespace corvak::app

namespace corvak::ocr {

// The thread body; never returns.
void run_text_worker(std::weak_ptr<app::App> app);

// One round over the candidates (at most `limit`): the number of clips whose
// text was found and stored, or an error text. `suffix` follows "ocr" in the
// progress kind (":2/3" for a step of the search preparation).
std::expected<std::uint64_t, std::string> run_ocr_round(app::App* app, app::AppState& state,
                                                        std::string_view suffix,
                                                        std::optional<std::uint64_t> limit);

}  // namespace corvak::ocr
