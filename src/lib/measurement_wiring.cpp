#include "lib/measurement_wiring.h"

#include <thread>

#include "app/app.h"
#include "app/outcome_counts.h"
#include "app/threads.h"
#include "app_services/service_address.h"
#include "https/curl.h"
#include "runtime/fill.h"
#include "runtime/log.h"

namespace corvak::lib {

UsageSenderEnv app_usage_sender_env(std::weak_ptr<App> app) {
  UsageSenderEnv env;
  env.with_catalogue = [app](const std::function<void(db::Connection&)>& use) {
    auto strong = app.lock();
    auto state = strong ? strong->try_state() : nullptr;
    if (!state) return false;
    auto db = state->catalogue.lock();
    if (!db) return false;
    use(**db);
    return true;
  };
  env.unix_seconds = [] { return measurement_readings().unix_seconds(); };
  env.uptime = [] { return std::chrono::steady_clock::now(); };
  env.battery = [] { return battery_state(); };
  env.base_url = [] { return service_base_url(); };
  env.post = [](std::string_view url, std::string_view body) { return post_json(url, body); };
  env.hardware = [] { return measurement_hardware_text(); };
  env.sleep = [](std::chrono::seconds d) { std::this_thread::sleep_for(d); };
  return env;
}

void start_usage_sender(const std::shared_ptr<App>& app) {
  if (auto started =
          spawn_detached("", [env = app_usage_sender_env(app)] { run_usage_sender(env); });
      !started)
    write_log_line(kLogWarning, fill_in("run_usage_sender başlatılamadı: {}", started.error()));
}

}  // namespace corvak::lib
