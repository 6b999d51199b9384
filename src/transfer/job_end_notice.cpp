/*
 * Decides which notices the end of a job deserves and shows them. notify_job_end first collects
 * candidates from the JobEnd facts, then puts each through the setting, the window focus, the
 * job's length and the repeat rule before building its text. Clock, settings, language and display
 * come in through JobEndServices, while the times of earlier notices sit in one map shared by all
 * calls.
 */
#include "transfer/job_end_notice.h"

#include <chrono>
#include <map>
#include <vector>

#include "app/app_state.h"
#include "app/window_side.h"
#include "db/settings.h"
#include "dil_kaydi/native_language.h"
#include "runtime/guarded.h"

namespace corvak::transfer {
namespace {

// The same notice twice within 10 s is shown once.
constexpr std::uint64_t kRepeatMs = 10000;
// A done notice only for jobs long enough that the user went elsewhere.
constexpr std::uint64_t kShortJobMs = 59999;

// Built on first use and kept for the life of the process, so the repeat rule spans jobs.
Guarded<std::map<std::string, std::uint64_t>>& shown() {
  static Guarded<std::map<std::string, std::uint64_t>> map;
  return map;
}

struct Candidate {
  std::string key;       // the text form, for the repeat rule
  std::string text_key;  // the dictionary key
  std::optional<std::uint64_t> count;
  std::optional<std::string> target;
  bool done = false;
};

void replace_all(std::string& text, std::string_view from, const std::string& to) {
  // The search goes on behind the inserted text; a target named "{target}" would otherwise be
  // replaced without end.
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// The dictionaries keep a ".one" form beside each count text; every interface
// language says 1 with it (Japanese and Korean hold the same words there), and
// these notices never count 0, where French and Portuguese would take it too.
std::string count_text(UiLanguage language, const std::string& key,
                       std::optional<std::uint64_t> count) {
  // An absent count compares unequal to 1, and a missing ".one" text falls back to the plain key.
  if (count == 1u) {
    if (auto one = native_text(language, key + ".one")) return *one;
  }
  return native_text(language, key).value_or("");
}

}  // namespace

JobEndServices job_end_services(app::AppState* state) {
  JobEndServices s;
  // Holds the bare pointer, so a non-null state must outlive the services.
  s.read_setting = [state](std::string_view key) -> std::optional<std::string> {
    if (state == nullptr) return std::nullopt;
    auto db = state->catalogue.lock();
    if (!db) return std::nullopt;
    return db::read_setting(**db, key);
  };
  s.window_focused = [] { return app::main_window_is_focused(); };
  s.show = [](const std::string& text) { return app::show_user_notification(text); };
  s.now_ms = [] {
    const auto t = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
    return t < 0 ? std::uint64_t{0} : static_cast<std::uint64_t>(t);
  };
  s.language = [] { return current_ui_language(); };
  return s;
}

void notify_job_end(const JobEndServices& services, const JobEnd& end) {
  std::vector<Candidate> candidates;
  if (end.full_target) {
    candidates.push_back(
        {"Doldu(" + *end.full_target + ")", "notifications.job_target_full", {}, end.full_target});
  }
  if (end.failures > 0) {
    candidates.push_back({"Dogrulanamadi(" + std::to_string(end.failures) + ")",
                          "notifications.job_verify_failed",
                          end.failures,
                          {}});
  }
  // A full target and failures can both be reported, even for a stopped job; the done notice needs
  // all three absent.
  if (end.failures == 0 && !end.full_target && !end.stopped) {
    Candidate done{
        "Bitti(" + std::string(end.is_offload ? "offload" : "export") + "," +
            std::to_string(end.count) + "," + std::to_string(end.elapsed_ms) + "," + end.target +
            ")",
        end.is_offload ? "notifications.job_offload_done" : "notifications.job_export_done",
        end.count, end.is_offload ? std::nullopt : std::optional<std::string>(end.target)};
    done.done = true;
    candidates.push_back(std::move(done));
  }
  for (const auto& c : candidates) {
    const auto setting = services.read_setting("is.bildirim");
    // Only the stored text "0" turns notices off; a setting that cannot be read leaves them on.
    if ((setting && *setting == "0") || services.window_focused()) continue;
    // With the limit at 59999, a job of 60000 ms is the shortest that gets a done notice.
    if (c.done && (end.elapsed_ms <= kShortJobMs || end.count == 0)) continue;
    const std::uint64_t now = services.now_ms();
    {
      auto map = shown().lock();
      if (!map) continue;
      auto it = (*map)->find(c.key);
      // Shown at 5000, the same key is held back at 14999 and let through at 15000. The first
      // comparison keeps the unsigned subtraction from wrapping.
      if (it != (*map)->end() && (now < it->second || now - it->second < kRepeatMs)) continue;
      (**map)[c.key] = now;
    }
    std::string text = count_text(services.language(), c.text_key, c.count);
    if (c.count) replace_all(text, "{count}", std::to_string(*c.count));
    // Filled in last, so a target whose name contains "{count}" keeps it.
    if (c.target) replace_all(text, "{target}", *c.target);
    if (!text.empty()) services.show(text);
  }
}

void reset_shown_job_notices() {
  if (auto map = shown().lock()) (*map)->clear();
}

}  // namespace corvak::transfer
