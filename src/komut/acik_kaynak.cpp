// The notices window's two commands: the list of shipped licence texts and
// the text of one of them.
#include <array>
#include <future>
#include <memory>

#include "app/app.h"
#include "app/command_args.h"
#include "app_services/notices.h"
#include "komut/command_groups.h"
#include "runtime/error_text.h"
#include "runtime/resource_dir.h"

namespace corvak::komut {
namespace {

std::string missing() { return error_key_message("error.backend.file_missing"); }
std::string unreadable() { return error_key_message("error.backend.file_unreadable"); }

// Only a missing resource folder is an error here; an empty list is a normal answer.
app::CommandResult cmd_acik_kaynak_lisanslari(const app::CommandCall&) {
  const auto resources = app_resource_dir();
  if (!resources) return std::unexpected(missing());
  nlohmann::json list = nlohmann::json::array();
  for (const auto& entry : app_services::list_notices(*resources))
    list.push_back({{"ad", entry.ad}, {"bayt", entry.bayt}});
  return list;
}

// Shared by both ways of reading below, so they report alike: a missing notice keeps its own
// message and any other NoticeError becomes the unreadable one.
app::CommandResult answer_of(const std::expected<std::string, app_services::NoticeError>& text) {
  if (text) return nlohmann::json(*text);
  return std::unexpected(text.error() == app_services::NoticeError::missing ? missing()
                                                                            : unreadable());
}

app::CommandResult cmd_acik_kaynak_lisansi(const app::CommandCall& call) {
  CORVAK_ARG(ad, app::read_arg<std::string>(call, "ad"));
  const auto resources = app_resource_dir();
  if (!resources) return std::unexpected(missing());
  // Without an app there is no pool to hand the read to, so it runs right here.
  if (!call.app) return answer_of(app_services::read_notice(*resources, ad));
  // Up to 16 MiB read from disk: kept off the command's own thread.
  auto promise =
      std::make_shared<std::promise<std::expected<std::string, app_services::NoticeError>>>();
  auto future = promise->get_future();
  // The task has its own copies of the folder and the name and shares ownership of the promise, so
  // nothing it uses depends on this function's frame.
  call.app->blocking().spawn(
      [promise, dir = *resources, ad] { promise->set_value(app_services::read_notice(dir, ad)); });
  try {
    // The command still waits for the text; only the disk read itself moves to the pool.
    return answer_of(future.get());
  } catch (const std::future_error&) {
    return std::unexpected(unreadable());
  }
}

constexpr auto kAcikKaynak = std::to_array<BuiltCommand>({
    {"acik_kaynak_lisanslari", &cmd_acik_kaynak_lisanslari},
    {"acik_kaynak_lisansi", &cmd_acik_kaynak_lisansi},
});

}  // namespace

// The span points into a constant array with static storage, so it stays valid for the whole run.
std::span<const BuiltCommand> acik_kaynak_commands() { return kAcikKaynak; }

}  // namespace corvak::komut
