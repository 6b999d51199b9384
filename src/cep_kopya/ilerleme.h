#pragma once
// The phone-copy worker's progress, its elapsed and remaining time, its page
// form, and the send gate's rule: phones may take a package only while the
// copies of the scope are in place and the window is open (the companion
// bridge applies it, eslik_kopru/send_gate.h).
#include <cstdint>
#include <functional>
#include <optional>

#include <nlohmann/json.hpp>

namespace corvak::cep_kopya {

struct PhoneCopyProgress {
  std::uint64_t hazir = 0;
  std::uint64_t toplam = 0;
  std::uint64_t eksik = 0;
  bool calisiyor = false;
  std::uint64_t gecen_sn = 0;
  std::optional<std::uint64_t> kalan_sn;
};

// The uptime clock in seconds (the test sets its own).
void set_progress_clock(std::function<double()> clock);

void progress_begin_pass(std::uint64_t hazir, std::uint64_t toplam, bool has_work);
void progress_clip_ready();
void progress_clip_failed(std::uint64_t failures_so_far);
void progress_end_pass();
void progress_set_working();
void progress_reset();

PhoneCopyProgress phone_copy_progress_snapshot();
// {"hazir","toplam","eksik","calisiyor","gecen_sn","kalan_sn"} in that order.
nlohmann::ordered_json progress_json(const PhoneCopyProgress& p);

// Whether the gate would open for this progress and window.
bool send_gate_ready(const PhoneCopyProgress& p, bool window_open);

}  // namespace corvak::cep_kopya
