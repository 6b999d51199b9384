/*
 * Takes one specially named call and runs a plugin's program in the sandbox on a detached thread,
 * which answers through the call's own responder. Checking the request, building the command and
 * running it follow one another, and the first error ends the chain and becomes the answer.
 */
#include "komut/eklenti_deneme.h"

#include <thread>

#include "plugin/calistirma/runner.h"
#include "plugin/calistirma/sandbox.h"
#include "plugin/cancel_requests.h"
#include "plugin/store.h"

namespace corvak::komut {

// On false the call is untouched. On true its responder has been moved into the thread, so the
// caller must not answer the call itself.
bool run_plugin_sandbox_test_hook(app::CommandCall& call) {
  if (call.name != "__eklenti_sandbox") return false;
  const auto& args = std::get<nlohmann::json>(call.args);
  auto text = [&](const char* key) {
    auto it = args.find(key);
    return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  const std::string id = text("plugin");
  const std::string program = text("program");
  const std::string request = text("request");
  const auto timeout_it = args.find("timeout");
  // Only an unsigned JSON number counts: 5 gives 5, while -5, 2.5, "5" or a missing key gives 60.
  const std::uint64_t timeout = timeout_it != args.end() && timeout_it->is_number_unsigned()
                                    ? timeout_it->get<std::uint64_t>()
                                    : 60;
  std::thread([respond = std::move(call.respond), id, program, request, timeout]() mutable {
    const auto folder = plugin::plugins_root() / id;
    auto result = [&]() -> runtime::Expected<std::string> {
      auto paths = plugin::calistirma::check_sandbox_input(request, folder);
      if (!paths) return std::unexpected(paths.error());
      auto command = plugin::calistirma::build_sandbox_command(folder / program, folder, *paths);
      if (!command) return std::unexpected(command.error());
      auto out = plugin::calistirma::run_plugin_process(id, *command, request, timeout, {id, 0, 0});
      // As after every run of a plugin's program: a cancel ends this run only.
      plugin::forget_plugin_cancel(id);
      return out;
    }();
    respond(result ? app::CommandResult(nlohmann::ordered_json(*result))
                   : app::CommandResult(std::unexpected(result.error().message())));
  }).detach();
  return true;
}

}  // namespace corvak::komut
