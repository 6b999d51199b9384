#pragma once
// The usage-measurement sender over the application's own catalogue, clocks,
// battery and reporting address.
#include <memory>

#include "olcum/usage_sender.h"

namespace corvak::app {
class App;
}  // namespace corvak::app

namespace corvak::lib {

olcum::UsageSenderEnv app_usage_sender_env(std::weak_ptr<app::App> app);
// Starts the sender's thread (worker phase of the start-up).
void start_usage_sender(const std::shared_ptr<app::App>& app);

}  // namespace corvak::lib
