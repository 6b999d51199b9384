/*
 * Reads a destination folder from a call's arguments and refuses it unless it is absolute. Both
 * readers share one check and differ only in whether the argument may be absent.
 */
#include "komut/hedef_arg.h"

#include "app/command_args.h"
#include "runtime/fill.h"

namespace corvak::komut {
namespace {

// Looks only at the first character and never at the disk: "/a/b" passes even if no such folder
// exists, while "a/b", "~/a" and an empty text are refused.
std::expected<void, std::string> absolute(const app::CommandCall& call, std::string_view key,
                                          const std::string& path) {
  if (path.starts_with('/')) return {};
  return std::unexpected(app::invalid_args_text(
      app::camel_case_key(key), call.name,
      fill_in("hedef mutlak bir yol olmalı (\"/\" ile başlayan): \"{}\"", path)));
}

}  // namespace

std::expected<std::string, std::string> read_destination_arg(const app::CommandCall& call,
                                                             std::string_view key) {
  auto path = app::read_arg<std::string>(call, key);
  if (!path) return path;
  if (auto ok = absolute(call, key, *path); !ok) return std::unexpected(std::move(ok).error());
  return path;
}

std::expected<std::optional<std::string>, std::string> read_optional_destination_arg(
    const app::CommandCall& call, std::string_view key) {
  auto path = app::read_optional_arg<std::string>(call, key);
  // A reading error and an absent value both go back as they are; only a given path is checked.
  if (!path || !*path) return path;
  if (auto ok = absolute(call, key, **path); !ok) return std::unexpected(std::move(ok).error());
  return path;
}

}  // namespace corvak::komut
