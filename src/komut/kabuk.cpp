// Commands of the shell and of the catalogue at run time: the ones the
// dispatcher answers itself, notifications, the theme and settings.
#include <array>
#include <utility>

#include "app/command_args.h"
#include "app/window_theme.h"
#include "db/notifications.h"
#include "db/settings.h"
#include "komut/command_groups.h"
#include "komut/kabuk_internal.h"
#include "runtime/json_fields.h"

namespace corvak::komut {
namespace {

// ---- notifications ----

app::CommandResult cmd_notify(const app::CommandCall& call) {
  // These reads fix what a caller has to send: seviye, anahtar and the three flags are read as
  // required, while veri, eylem, kaynak and imza may be absent.
  CORVAK_ARG(seviye, app::read_arg<std::string>(call, "seviye"));
  CORVAK_ARG(anahtar, app::read_arg<std::string>(call, "anahtar"));
  CORVAK_ARG(veri, app::read_optional_arg<std::string>(call, "veri"));
  CORVAK_ARG(eylem, app::read_optional_arg<std::string>(call, "eylem"));
  CORVAK_ARG(kaynak, app::read_optional_arg<std::string>(call, "kaynak"));
  CORVAK_ARG(imza, app::read_optional_arg<std::string>(call, "imza"));
  CORVAK_ARG(yeni_olay, app::read_arg<bool>(call, "yeni_olay"));
  CORVAK_ARG(tekrar_say, app::read_arg<bool>(call, "tekrar_say"));
  CORVAK_ARG(durum, app::read_arg<bool>(call, "durum"));
  // durum stays out of the input and goes to the upsert as its own argument. The strings are moved
  // into input, so the locals are spent after this point and the lambda reads only input and
  // durum.
  const db::NotificationInput input{
      .seviye = std::move(seviye),
      .anahtar = std::move(anahtar),
      .veri = std::move(veri),
      .eylem = std::move(eylem),
      .kaynak = std::move(kaynak),
      .imza = std::move(imza),
      .yeni_olay = yeni_olay,
      .tekrar_say = tekrar_say,
  };
  return app::with_catalogue(call, [&](db::Connection& db) -> app::CommandResult {
    auto outcome = db::upsert_source_notification(db, input, durum);
    // Shared by the catalogue commands here: a database error leaves as SQLite's message,
    // otherwise the value itself is the answer.
    if (!outcome) return sql_error(outcome.error());
    return db::to_json(*outcome);
  });
}

app::CommandResult cmd_notifications(const app::CommandCall& call) {
  return app::with_catalogue(call, [](db::Connection& db) -> app::CommandResult {
    auto rows = db::notifications(db);
    if (!rows) return sql_error(rows.error());
    // Made an array explicitly, because a default-built JSON value is null: with no notifications
    // the caller gets [] and can still iterate.
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& row : *rows) out.push_back(db::to_json(row));
    // The answer keeps the row's member order.
    return out;
  });
}

app::CommandResult cmd_notifications_mark_read(const app::CommandCall& call) {
  CORVAK_ARG(ids, app::read_optional_arg<std::vector<std::int64_t>>(call, "ids"));
  return app::with_catalogue(call, [&](db::Connection& db) -> app::CommandResult {
    // The optional list is handed on as it was read, so what an absent list means is settled in
    // db::notifications_mark_read. The answer is the value that call returns.
    auto changed = db::notifications_mark_read(db, ids);
    if (!changed) return sql_error(changed.error());
    return *changed;
  });
}

app::CommandResult cmd_notifications_clear(const app::CommandCall& call) {
  return app::with_catalogue(call, [](db::Connection& db) -> app::CommandResult {
    auto deleted = db::notifications_clear(db);
    if (!deleted) return sql_error(deleted.error());
    return *deleted;
  });
}

// ---- settings and the theme ----

app::CommandResult cmd_get_setting(const app::CommandCall& call) {
  CORVAK_ARG(key, app::read_arg<std::string>(call, "key"));
  return app::with_catalogue(call, [&](db::Connection& db) -> app::CommandResult {
    auto value = db::read_setting(db, key);
    // There is no error branch here: whatever read_setting makes of a key it cannot find is what
    // the caller gets, converted to JSON.
    return nlohmann::json(value);
  });
}

app::CommandResult cmd_set_setting(const app::CommandCall& call) {
  CORVAK_ARG(key, app::read_arg<std::string>(call, "key"));
  CORVAK_ARG(value, app::read_arg<std::string>(call, "value"));
  return app::with_catalogue(call, [&](db::Connection& db) -> app::CommandResult {
    if (auto written = db::write_setting(db, key, value); !written)
      return sql_error(written.error());
    // Null is the answer of a command that succeeded and has nothing to report.
    return nullptr;
  });
}

app::CommandResult cmd_get_tema(const app::CommandCall& call) {
  return app::with_catalogue(
      call, [](db::Connection& db) -> app::CommandResult { return db::get_tema(db); });
}

// Koyu leaves the switch and shares the final return, so a value outside the three enumerators
// also becomes Dark. Without a default label, compilers can warn here when db::Tema gains an
// enumerator.
app::ThemeMode theme_mode(db::Tema tema) {
  switch (tema) {
    case db::Tema::Acik:
      return app::ThemeMode::Light;
    case db::Tema::Sistem:
      return app::ThemeMode::System;
    case db::Tema::Koyu:
      break;
  }
  return app::ThemeMode::Dark;
}

app::CommandResult cmd_set_tema(const app::CommandCall& call) {
  CORVAK_ARG(tema, app::read_arg<std::string>(call, "tema"));
  // Carries the theme out of the lambda. It stays empty when the lock or the write fails, and the
  // windows are then left as they are.
  std::optional<db::Tema> stored;
  auto done = app::with_catalogue(call, [&](db::Connection& db) -> app::CommandResult {
    auto set = db::set_tema(db, tema);
    if (!set) return std::unexpected(std::move(set).error());
    // Keeps the value set_tema returned, not the text the caller sent, so the windows follow what
    // the database layer accepted.
    stored = *set;
    return nullptr;
  });
  // The windows change only after the lock is released.
  if (done && stored) app::apply_theme_to_windows(theme_mode(*stored));
  return done;
}

// A command of this file is offered only through its row here; adding a function without a row
// leaves it out of kabuk_commands.
constexpr auto kKabuk = std::to_array<BuiltCommand>({
    {"notify", &cmd_notify},
    {"notifications", &cmd_notifications},
    {"notifications_mark_read", &cmd_notifications_mark_read},
    {"notifications_clear", &cmd_notifications_clear},
    {"get_setting", &cmd_get_setting},
    {"set_setting", &cmd_set_setting},
    {"get_tema", &cmd_get_tema},
    {"set_tema", &cmd_set_tema},
});

}  // namespace

// Joins this file's table with the dispatcher's internal one. The vector is built once, on the
// first call, and is not changed afterwards, so the returned span stays valid while the program
// runs.
std::span<const BuiltCommand> kabuk_commands() {
  static const auto all = [] {
    std::vector<BuiltCommand> commands(kKabuk.begin(), kKabuk.end());
    for (const auto& command : dispatcher_internal_commands()) commands.push_back(command);
    return commands;
  }();
  return all;
}

}  // namespace corvak::komut
