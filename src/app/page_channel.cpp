/*
 * Connects a running command to a message handler in the page. read_channel_arg turns the marked
 * argument into a PageChannel holding the call's App and the id, and each send passes through that
 * App; without one it returns false. The test hook runs this path from a detached task.
 */
#include "app/page_channel.h"

#include "app/app.h"
#include "app/command_args.h"
#include "app/threads.h"

namespace corvak::app {

bool PageChannel::send(const nlohmann::json& message) const {
  return app_ && app_->send_to_channel(id_, message);
}

bool PageChannel::send_text(std::string_view message_json) const {
  return app_ && app_->send_text_to_channel(id_, message_json);
}

std::expected<PageChannel, std::string> read_channel_arg(const CommandCall& call,
                                                         std::string_view snake_key) {
  const std::string key = camel_case_key(snake_key);
  auto found = args_detail::member(call, key);
  if (!found) return std::unexpected(std::move(found).error());
  if (!*found) return std::unexpected(missing_key_text(key, call.name));
  const nlohmann::json& value = **found;
  // The marker must be the sole member and its id unsigned, so {"__kanal": 7} is taken but an
  // extra member or a negative id is refused.
  if (value.is_object() && value.size() == 1 && value.contains(kChannelMember) &&
      value[kChannelMember].is_number_unsigned()) {
    return PageChannel(call.app, value[kChannelMember].get<std::uint64_t>());
  }
  return std::unexpected(
      invalid_args_text(key, call.name, invalid_type_text(value, "a message channel")));
}

void run_channel_test_hook(CommandCall call) {
  auto channel = read_channel_arg(call, "kanal");
  if (!channel) {
    call.respond(std::unexpected(channel.error()));
    return;
  }
  auto count_read = read_optional_arg<std::int64_t>(call, "sayi");
  if (!count_read) {
    call.respond(std::unexpected(count_read.error()));
    return;
  }
  // A missing count is 0; zero or a negative count sends nothing and is still answered.
  const std::int64_t count = count_read->value_or(0);
  // From a task, as a long job would; the answer comes after the last message.
  auto respond = call.respond;
  auto started = spawn_detached("deneme-kanali", [channel = *channel, count, respond] {
    for (std::int64_t i = 0; i < count; ++i) channel.send({{"sira", i}});
    respond(nlohmann::json(count));
  });
  // The task never ran, so its respond was not called; the command is answered here instead.
  if (!started) call.respond(std::unexpected(started.error()));
}

}  // namespace corvak::app
