#pragma once
// One-way message channels from a running command to the page. The page opens
// a channel with a handler and passes it as an ordinary argument, written
// {"__kanal": <id>}; the handler reads it with read_channel_arg and sends zero
// or more JSON messages while it runs. Messages reach the page's handler in
// the order sent, and anything sent before the command answers arrives before
// the answer. The window delivers them into the page; corvak-driver prints
// each as a line {"channel": <id>, "message": …}.
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/command_call.h"

namespace corvak::app {

class App;

// The member name that marks a channel inside the arguments.
inline constexpr const char* kChannelMember = "__kanal";

class PageChannel {
 public:
  PageChannel(std::shared_ptr<App> app, std::uint64_t id) : app_(std::move(app)), id_(id) {}
  std::uint64_t id() const { return id_; }
  // Callable from any thread. false when nothing can deliver it (no window,
  // or a call made without an application handle): the work goes on regardless.
  bool send(const nlohmann::json& message) const;
  // The same for a message already written: the caller vouches that it is
  // the text of one complete JSON value (a listing's rows are not read back
  // only to be written again).
  bool send_text(std::string_view message_json) const;

 private:
  std::shared_ptr<App> app_;
  std::uint64_t id_;
};

// A required channel parameter; the key is the logic's snake_case name. A
// missing member or any other value is refused before the handler works.
std::expected<PageChannel, std::string> read_channel_arg(const CommandCall& call,
                                                         std::string_view snake_key);

// Test hook behind CORVAK_TEST_HOOKS (the window and the driver): the command
// `__deneme_kanali` {kanal, sayi} sends {"sira": 0 … sayi-1} on `kanal` from a
// task and then answers `sayi`.
inline constexpr const char* kChannelTestHook = "__deneme_kanali";
void run_channel_test_hook(CommandCall call);

}  // namespace corvak::app
