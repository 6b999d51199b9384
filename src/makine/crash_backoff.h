#pragma once
// How an analysis worker recovers from an unexpected failure of one cycle
// instead of ending: it backs off 30 × 2^k seconds (k the crashes in a row
// before this one, at most 5, so 30, 60, 120, 240, 480, 600), the count
// starting over once the previous crash lies more than 600 seconds back, and
// logs why.
//
//   CrashBackoff backoff;
//   if (!run_catching_panic(cycle)) {
//     const auto wait = backoff.record(wall_ms());
//     log_worker_crash("metin", take_last_panic_text(), wait);
//   }
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvak::makine {

struct CrashWait {
  std::uint64_t seconds = 0;
  std::uint64_t in_a_row = 0;  // 1 for the first crash
};

class CrashBackoff {
 public:
  CrashWait record(std::uint64_t now_ms);

 private:
  std::uint64_t in_a_row_ = 0;
  std::optional<std::uint64_t> last_ms_;
};

// "{name} işçisi çöktü ({why}); kanal durumu sıfırlandı, {s} sn sonra yeniden
// kuruluyor (art arda {n}. kez)" at level "uyarı"; "sebep bilinmiyor" without a text.
std::string worker_crash_line(std::string_view worker, const std::optional<std::string>& why,
                              const CrashWait& wait);
void log_worker_crash(std::string_view worker, const std::optional<std::string>& why,
                      const CrashWait& wait);

}  // namespace corvak::makine
