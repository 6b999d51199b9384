/*
 * Connects the usage sender to this application: a set of callbacks is built around a weak
 * reference to the app, and a detached thread runs the sender with it. Only the catalogue callback
 * uses that reference; the clocks, battery, address and posting work without it.
 */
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

olcum::UsageSenderEnv app_usage_sender_env(std::weak_ptr<app::App> app) {
  olcum::UsageSenderEnv env;
  // False means that use was not called, because the app is gone, has no state or its catalogue
  // could not be locked. The lock is held until use returns, so use must not keep the connection
  // reference.
  env.with_catalogue = [app](const std::function<void(db::Connection&)>& use) {
    auto strong = app.lock();
    auto state = strong ? strong->try_state() : nullptr;
    if (!state) return false;
    auto db = state->catalogue.lock();
    if (!db) return false;
    use(**db);
    return true;
  };
  env.unix_seconds = [] { return app::measurement_readings().unix_seconds(); };
  env.uptime = [] { return std::chrono::steady_clock::now(); };
  env.battery = [] { return battery_state(); };
  env.base_url = [] { return app_services::service_base_url(); };
  env.post = [](std::string_view url, std::string_view body) {
    return https::post_json(url, body);
  };
  env.hardware = [] { return olcum::measurement_hardware_text(); };
  env.sleep = [](std::chrono::seconds d) { std::this_thread::sleep_for(d); };
  return env;
}

void start_usage_sender(const std::shared_ptr<app::App>& app) {
  if (auto started = app::spawn_detached(
          "", [env = app_usage_sender_env(app)] { olcum::run_usage_sender(env); });
      !started)
    write_log_line(kLogWarning, fill_in("run_usage_sender başlatılamadı: {}", started.error()));
}

}  // namespace corvak::lib
