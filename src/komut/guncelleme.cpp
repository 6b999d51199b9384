// The page's update commands: the daily check (only when allowed), the
// check-now button, the package download, its status and its cancel.
#include <array>
#include <chrono>
#include <future>
#include <memory>

#include "app/app.h"
#include "app/command_args.h"
#include "app/dispatcher.h"
#include "app/exit_flags.h"
#include "app/on_blocking.h"
#include "app/panic_hook.h"
#include "app_services/update_download.h"
#include "app_services/update_feed.h"
#include "app_services/update_install.h"
#include "app_services/update_state.h"
#include "app_services/update_verify.h"
#include "app_services/versions.h"
#include "db/settings.h"
#include "indirme/indirme.h"
#include "komut/command_groups.h"
#include "makine/models.h"
#include "runtime/clock.h"
#include "runtime/error_text.h"
#include "runtime/guarded.h"
#include "transfer/registry.h"

namespace corvak::komut {
namespace {

// In seconds, the unit of wall_seconds(): one day.
constexpr std::uint64_t kCheckInterval = 86400;

// A missing setting and a text that plain_decimal refuses both give none, which the daily check
// treats as never checked.
std::optional<std::uint64_t> unsigned_setting(const std::optional<std::string>& text) {
  return text ? app_services::plain_decimal(*text) : std::nullopt;
}

// The feed is asked on a blocking worker; the command waits for it.
std::expected<app_services::CheckResult, std::string> on_worker(
    const app::CommandCall& call, std::function<app_services::CheckResult()> work) {
  // Without an application there is no worker pool, so the work runs on the calling thread.
  if (!call.app) return work();
  auto promise = std::make_shared<std::promise<app_services::CheckResult>>();
  auto future = promise->get_future();
  call.app->blocking().spawn([promise, work = std::move(work)] { promise->set_value(work()); });
  try {
    return future.get();
  } catch (const std::future_error& e) {
    return std::unexpected(std::string(e.what()));
  }
}

// Each check counts once as "denetim", and a new version or an unreachable feed adds a second
// count. An up-to-date answer adds nothing more.
void count_check(const app_services::CheckResult& result) {
  app_services::record_update_outcome("denetim");
  if (result.outcome == app_services::CheckOutcome::yeni)
    app_services::record_update_outcome("yeni_surum");
  if (result.outcome == app_services::CheckOutcome::ulasilamadi)
    app_services::record_update_failure("ulasilamadi");
}

// After a check that read the feed: its time, and the newest known update.
void store_check(const app::CommandCall& call, const app_services::CheckResult& result,
                 std::uint64_t now) {
  (void)app::with_catalogue(call, [&](db::Connection& db) -> app::CommandResult {
    (void)db::write_setting(db, "updates.last_check_time", std::to_string(now));
    // Any outcome but a new version deletes the known update. Both callers therefore skip this
    // function when the feed was unreachable; otherwise one failed check would hide an update
    // found earlier.
    if (result.outcome == app_services::CheckOutcome::yeni)
      (void)db::write_setting(db, "updates.available",
                              app_services::write_update_record(*result.record));
    else
      (void)db::delete_setting(db, "updates.available");
    return nullptr;
  });
}

// Goes through the same text that is stored in the settings, so the page gets one shape for a
// fresh record and a stored one.
nlohmann::json record_json(const app_services::GuncellemeBilgisi& record) {
  return nlohmann::ordered_json::parse(app_services::write_update_record(record));
}

// Works in three stages: read the settings, ask the feed if a check is due, then answer with a
// record or null. Null covers both a check that isn't allowed and no update to show.
app::CommandResult cmd_check_for_updates(const app::CommandCall& call) {
  CORVAK_ARG(force, app::read_optional_arg<bool>(call, "force"));
  bool allowed = false;
  std::optional<std::uint64_t> last;
  std::optional<app_services::GuncellemeBilgisi> stored;
  // The settings are copied out first, so the catalogue isn't held during the feed request, which
  // may be slow.
  auto read = app::with_catalogue(call, [&](db::Connection& db) -> app::CommandResult {
    // Only the exact text "1" allows the check; a missing setting forbids it. Force doesn't
    // override this, it only skips the interval.
    allowed = db::read_setting(db, "updates.check_enabled") == "1";
    last = unsigned_setting(db::read_setting(db, "updates.last_check_time"));
    if (auto text = db::read_setting(db, "updates.available"))
      stored = app_services::read_update_record(*text);
    return nullptr;
  });
  if (!read) return read;
  if (!allowed) return nullptr;
  const std::uint64_t now = static_cast<std::uint64_t>(wall_seconds());
  // The inner comparison keeps the unsigned subtraction from wrapping when the clock was set back.
  // With last at 1000, now at 87400 gives 86400 and is due, 87399 gives 86399 and is not, and 900
  // gives 0 and is not.
  const bool due =
      force.value_or(false) || !last || (now > *last ? now - *last : 0) >= kCheckInterval;
  std::optional<app_services::CheckResult> result;
  if (due) {
    auto checked = on_worker(call, [] { return app_services::check_update_feed(); });
    if (!checked) return std::unexpected(checked.error());
    result = std::move(*checked);
    count_check(*result);
  }
  // An unreachable feed stores nothing, so the last check time stays old and the next call tries
  // again instead of waiting a day.
  if (result && result->outcome != app_services::CheckOutcome::ulasilamadi) {
    store_check(call, *result, now);
    if (result->outcome == app_services::CheckOutcome::yeni) return record_json(*result->record);
    return nullptr;
  }
  // Not due or unreachable: a known newer update stays visible.
  if (stored && app_services::compare_versions(stored->version, app::kAppVersion) > 0)
    return record_json(*stored);
  return nullptr;
}

// Asks the feed whatever the permission setting and the interval say. Unlike the daily check it
// names its outcome in "durum", so the page can tell an unreachable feed from an up-to-date
// application.
app::CommandResult cmd_check_for_updates_now(const app::CommandCall& call) {
  auto checked = on_worker(call, [] { return app_services::check_update_feed(); });
  if (!checked) return std::unexpected(checked.error());
  count_check(*checked);
  if (checked->outcome != app_services::CheckOutcome::ulasilamadi)
    store_check(call, *checked, static_cast<std::uint64_t>(wall_seconds()));
  switch (checked->outcome) {
    case app_services::CheckOutcome::guncel:
      return nlohmann::ordered_json{{"durum", "guncel"}};
    case app_services::CheckOutcome::ulasilamadi:
      return nlohmann::ordered_json{{"durum", "ulasilamadi"}};
    case app_services::CheckOutcome::yeni:
      break;
  }
  return nlohmann::ordered_json{{"durum", "yeni"}, {"bilgi", record_json(*checked->record)}};
}

// A running download wins over a ready package, and "bos" is the answer when neither applies.
app::CommandResult cmd_update_status(const app::CommandCall&) {
  // The two locks one after the other, never together; a poisoned one counts as absent.
  if (auto progress = app_services::update_progress().lock(); progress && **progress) {
    // One star each for the lock's result, the guard and the optional. The reference is valid only
    // while the guard lives, so the answer is built inside this block.
    const app_services::UpdateProgress& p = ***progress;
    return nlohmann::ordered_json{
        {"tur", "iniyor"}, {"version", p.version}, {"inen", p.inen}, {"toplam", p.toplam}};
  }
  if (auto ready = app_services::ready_update().lock(); ready && **ready) {
    std::error_code ec;
    // The slot may outlive its file, for example after an install removed the package, so the file
    // itself decides whether an update is ready.
    if (std::filesystem::is_regular_file((**ready)->path, ec))
      return nlohmann::ordered_json{{"tur", "hazir"}, {"version", (**ready)->record.version}};
  }
  return nlohmann::ordered_json{{"tur", "bos"}};
}

// Does nothing when no download runs, so no cancel flag is left standing for a later one.
app::CommandResult cmd_update_cancel(const app::CommandCall&) {
  if (makine::download_running(app_services::kUpdateDownloadId)) {
    // Raised before the pause is asked for, so the flag is already up when the download reacts to
    // the pause.
    app_services::update_cancel_requested().store(true, std::memory_order_release);
    indirme::request_download_pause(app_services::kUpdateDownloadId);
  }
  return nullptr;
}

app::CommandResult cmd_update_download(const app::CommandCall& call) {
  CORVAK_ARG(value, app::read_arg<nlohmann::json>(call, "bilgi"));
  // The record reader takes text, so the argument is turned back into JSON text and passes the
  // same reader as the stored setting.
  const auto bilgi = app_services::read_update_record(value.dump());
  if (!bilgi)
    return std::unexpected(app::invalid_args_text("bilgi", call.name, "not an update record"));
  const std::shared_ptr<app::App> app = call.app;
  auto done = app::on_blocking<std::expected<std::string, std::string>>(
      call,
      [app, bilgi = *bilgi] {
        return app_services::update_download(
            app ? app->try_state().get() : nullptr, bilgi,
            [app](std::string_view name, const nlohmann::json& payload) {
              // Without an application the download still runs, but its progress events are
              // dropped.
              if (app) app->emit(name, payload);
            });
      },
      "update_download");
  // Two layers of failure: the outer one is the worker's, the inner one the download's own error.
  if (!done) return std::unexpected(done.error());
  if (!*done) return std::unexpected(done->error());
  return nlohmann::ordered_json(**done);
}

// Turns a message key into the error form and leaves other text alone: "updates.error_busy" is
// wrapped, while a system message from an error code passes unchanged.
std::string keyed(const std::string& key) {
  return key.starts_with("updates.") ? error_key_message(key) : key;
}

// Proves the ready package once more and puts it in place of the running
// install folder; on success the relauncher is started and the application
// asked to end, still holding the mutation flag.
std::expected<void, std::string> install_ready_update(app::AppState& state,
                                                      const std::shared_ptr<app::App>& app) {
  if (transfer::any_live_transfer_job()) return std::unexpected(keyed("updates.error_busy"));
  bool expected = false;
  // The flag admits one mutation at a time. A refusal here returns directly and not through fail,
  // which would clear a flag that another operation holds.
  if (!state.mutation_running.compare_exchange_strong(expected, true, std::memory_order_acq_rel))
    return std::unexpected(error_key_message("error.backend.busy_mutation"));
  // Every failure after the flag is taken must leave through here; a plain return would keep the
  // flag up and block later mutations until the application ends.
  auto fail = [&](const std::string& text) {
    state.mutation_running.store(false, std::memory_order_release);
    return std::unexpected(keyed(text));
  };
  // Work the user waits for (a frame saved, a search inside a clip, an export)
  // would be cut off by the restart.
  if (state.foreground_requests.load(std::memory_order_acquire) != 0 ||
      state.user_jobs_running.load(std::memory_order_acquire) != 0)
    return fail("updates.error_busy");
  std::optional<app_services::ReadyUpdate> ready;
  {
    // The record is copied out and the lock released at the end of this block, so status calls
    // aren't held up by the verification and installation below.
    auto slot = app_services::ready_update().lock();
    if (!slot) return fail(slot.error());
    ready = **slot;
  }
  if (!ready) return fail("updates.error_download");
  // The record is proved first because the package description it yields is what the file is then
  // checked against. Both checks come before anything is installed.
  const auto package = app_services::verify_update_record(ready->record);
  if (!package) return fail(package.error());
  if (auto file = app_services::verify_update_file(ready->path, *package); !file)
    return fail(file.error());
  std::error_code ec;
  // The link gives the path of the running executable, from which the folder to replace is found.
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(ec.message());
  const auto bundle = app_services::check_not_translocated(executable);
  if (!bundle) return fail(bundle.error());
  if (auto installed =
          app_services::install_update_bundle(ready->path, ready->record.version, *bundle);
      !installed)
    return fail(installed.error());
  // A failed removal is ignored, since the new version is already in place. Once the file is gone,
  // the status command stops answering "hazir".
  std::filesystem::remove(ready->path, ec);
  // Started before the exit is requested, so if it fails the application keeps running and can
  // report the error.
  if (auto relaunched = app_services::relaunch_after_update(*bundle); !relaunched)
    return fail(relaunched.error());
  app_services::record_update_outcome("kuruldu");
  // Set before the exit request, so the confirmation is already visible when that request is
  // handled.
  app::quit_confirmed().store(true, std::memory_order_release);
  if (app) app->request_exit(0);
  return {};
}

// Refusals are recorded as update failures just like real errors, so an install turned away as
// busy counts too.
app::CommandResult cmd_update_install(const app::CommandCall& call) {
  CORVAK_ARG(state, app::call_state(call));
  const std::shared_ptr<app::App> app = call.app;
  auto done = app::on_blocking<std::expected<void, std::string>>(
      call,
      [state, app] {
        auto installed = install_ready_update(*state, app);
        if (!installed) app_services::record_update_failure(installed.error());
        return installed;
      },
      "update_install");
  if (!done) return std::unexpected(done.error());
  if (!*done) return std::unexpected(done->error());
  return nullptr;
}

constexpr auto kGuncelleme = std::to_array<BuiltCommand>({
    {"check_for_updates", &cmd_check_for_updates},
    {"check_for_updates_now", &cmd_check_for_updates_now},
    {"update_status", &cmd_update_status},
    {"update_cancel", &cmd_update_cancel},
    {"update_download", &cmd_update_download},
    {"update_install", &cmd_update_install},
});

}  // namespace

std::span<const BuiltCommand> guncelleme_commands() { return kGuncelleme; }

}  // namespace corvak::komut
