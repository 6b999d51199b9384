#pragma once
// The application as the companion link calls it: one host record per
// running link, the companion events it raises, the keep-awake hold while a
// phone is active and the problem reports written as Markdown files.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <variant>
#include <vector>

#include "eslik/src/arayuz.h"

namespace corvak::app {
class App;
}

namespace corvak::eslik_kopru {

struct CompanionEvent {
  enum class Kind { Kod, Baglaniyor, Tutmadi, Kapandi, Paket, Eslesti, Sonuc };
  Kind kind = Kind::Kapandi;
  std::string text;                                // kod, baglaniyor, tutmadi, eslesti
  std::optional<std::vector<std::int64_t>> clips;  // paket; none when it was closed
  std::uint32_t uygulanan = 0;                     // sonuc
  std::uint64_t gecersiz = 0;
  std::uint64_t mac_tuttu = 0;
};

// The page payload of the event `eslik` for one companion event.
nlohmann::ordered_json companion_event_payload(const CompanionEvent& event);

class CompanionHostRecord final : public eslik::CompanionHost {
 public:
  using Listener = std::function<void(const CompanionEvent&)>;
  CompanionHostRecord(std::weak_ptr<app::App> app, std::string mac_name, std::string language,
                      std::optional<std::filesystem::path> feedback_folder, Listener listener)
      : app_(std::move(app)),
        mac_name_(std::move(mac_name)),
        language_(std::move(language)),
        feedback_folder_(std::move(feedback_folder)),
        listener_(std::move(listener)) {}

  std::string mac_display_name() override { return mac_name_; }
  std::expected<eslik::PaketIcerigi, std::string> build_package(
      const eslik::PaketIstegi& request, const std::filesystem::path& veri) override;
  std::optional<LocatedFile> locate_clip_file(std::int64_t file_id, ClipFile which,
                                              eslik::Kalite kalite) override;
  std::expected<eslik::Makbuz, std::string> apply_phone_receipt(
      const std::vector<eslik::YeniKlasor>& yeni_klasorler,
      const std::vector<eslik::KlipSonucu>& klipler, std::int64_t acilis) override;
  void queue_phone_copies(const std::vector<std::int64_t>& file_ids) override;
  void note_phone_activity() override;
  void pairing_event(const eslik::PairingEvent& event) override;
  void phone_paired(const std::string& ad) override;
  void receipt_applied(const eslik::Makbuz& answer) override;
  std::expected<void, std::string> problem_report(const std::string& phone_name,
                                                  const eslik::GeriBildirim& report) override;

  // The open package's clips, for the status; none while no package is open.
  std::optional<std::size_t> package_clip_count() const;
  const std::string& language() const { return language_; }

 private:
  void emit(const CompanionEvent& event) const;
  std::weak_ptr<app::App> app_;
  std::string mac_name_;
  std::string language_;
  std::optional<std::filesystem::path> feedback_folder_;
  Listener listener_;
  mutable std::shared_mutex package_mutex_;
  std::optional<std::set<std::int64_t>> package_clips_;
};

// The problem report's Markdown text.
std::string problem_report_text(const std::string& phone_name, const eslik::GeriBildirim& report);

// The keep-awake hold while a phone is active: held from the first activity
// until 180 s pass without one. The clock and the sleep are the test's to set.
struct KeepAwakeClock {
  std::function<std::int64_t()> now;  // Unix seconds
  std::function<void(int seconds)> sleep;
  std::function<void()> begin_hold;
  std::function<void()> end_hold;
};
void set_keep_awake_clock(KeepAwakeClock clock);  // tests; the default is the real one
// Records the activity and starts the hold's thread when none runs.
void note_keep_awake_activity();
// The thread's body (exposed so a test can run it on its own thread).
void run_keep_awake();
bool keep_awake_thread_running();

}  // namespace corvak::eslik_kopru
