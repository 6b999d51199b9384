#pragma once
// The send gate on the running link: whether phones may take a package now
// (cep_kopya's rule over the copy progress and the open window) and what the
// package would hold, and the phone-copy progress event that goes with it.
#include <memory>

namespace corvak::app {
class App;
}

namespace corvak::eslik_kopru {

void update_send_gate(const std::shared_ptr<app::App>& app);
// The gate, then the "eslik" event with the copy progress ("tur": "cep").
void report_phone_copy_progress(const std::shared_ptr<app::App>& app);

}  // namespace corvak::eslik_kopru
