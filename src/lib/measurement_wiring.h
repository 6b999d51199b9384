#pragma once
// The usage-measurement sender over the application's own catalogue, clocks,
// battery and reporting address.
#include <memory>

#include "olcum/usage_sender.h"

namespace corvak::lib {

class App;

UsageSenderEnv app_usage_sender_env(std::weak_ptr<App> app);
// Starts the sender's thread (worker phase of the start-up).
void start_usage_sender(const std::shared_ptr<App>& app);

}  // namespace corvak::lib
