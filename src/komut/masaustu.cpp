// Desktop-side commands of the shell and runtime: notifications, opening
// allowed addresses and mail drafts, the version, the data folder, the
// native language of the Edit menu, keyboard diagnosis, the system line, the
// outside programs and the power state.
// The window's part goes through lib::WindowSide; without a window (the
// headless driver) each answers as the desktop would with no main window.
#include <array>
#include <chrono>
#include <filesystem>
#include <future>

#include "app/app.h"
#include "app/command_args.h"
#include "app/panic_hook.h"
#include "app/system_description.h"
#include "app/window_side.h"
#include "app_services/desktop_links.h"
#include "guc/power_state.h"
#include "komut/command_groups.h"
#include "platform/desktop_open.h"
#include "platform/user_defaults.h"
#include "runtime/error_text.h"
#include "runtime/files.h"
#include "runtime/text.h"
#include "surec/programs.h"

namespace corvak::komut {
namespace {

constexpr std::int64_t kVersionDate = 1796027747;
// This bounds the wait of both commands that go through on_main_thread, so a busy main thread
// holds the caller for about three seconds at most.
constexpr auto kMainThreadWait = std::chrono::seconds(3);
constexpr std::string_view kEditMenuNotReady = "Native edit menu is not ready";
constexpr std::string_view kDiagnosisTimeout = "teşhis zaman aşımı — ana iş parçacığı meşgul";

// The same text answers a refused address and a failed open, so the page can't tell the two apart.
std::string bad_url() { return error_key_message("error.backend.bad_url"); }

// Runs `work` on the main thread and waits for its answer: none after the
// deadline; a dropped task gives the channel's closed text.
template <typename T>
std::expected<T, std::string> on_main_thread(app::WindowSide& side, std::function<T()> work) {
  // The task and this function share the promise because the task may run after the deadline, when
  // this function has already returned. A late set_value then fills a state nobody reads and
  // touches no dead stack memory.
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  // False means the task was not taken, so waiting for an answer would be pointless.
  if (!side.post_to_main([promise, work = std::move(work)] { promise->set_value(work()); })) {
    return std::unexpected(std::string("channel is empty and sending half is closed"));
  }
  // Giving up does not cancel the posted task. Its work may still run later, so a caller must
  // expect side effects even after this error.
  if (future.wait_for(kMainThreadWait) != std::future_status::ready) {
    return std::unexpected(std::string("timed out waiting on channel"));
  }
  try {
    return future.get();
  } catch (const std::future_error&) {
    return std::unexpected(std::string("channel is empty and sending half is closed"));
  }
}

app::CommandResult cmd_sistem_bildirimi(const app::CommandCall& call) {
  CORVAK_ARG(metin, app::read_arg<std::string>(call, "metin"));
  // What the notification call reports becomes the answer itself; past the argument read this
  // handler has no error path.
  return nlohmann::json(app::show_user_notification(metin));
}

app::CommandResult cmd_open_url(const app::CommandCall& call) {
  CORVAK_ARG(url, app::read_arg<std::string>(call, "url"));
  // The address comes from the call, so the test must stay ahead of the open: a refused one never
  // reaches the desktop.
  if (!app_services::is_allowed_web_address(url)) return std::unexpected(bad_url());
  // open_with_desktop gives a value only when it fails. Its text is dropped here in favour of the
  // fixed key.
  if (open_with_desktop(url)) return std::unexpected(bad_url());
  return nullptr;
}

app::CommandResult cmd_eposta_taslagi_ac(const app::CommandCall& call) {
  CORVAK_ARG(url, app::read_arg<std::string>(call, "url"));
  // Mail drafts have their own test, so an address that passes here need not pass in cmd_open_url,
  // and the other way round.
  if (!app_services::is_valid_mail_draft(url)) return std::unexpected(bad_url());
  if (open_with_desktop(url)) return std::unexpected(bad_url());
  return nullptr;
}

app::CommandResult cmd_uygulama_surumu(const app::CommandCall&) {
  // The answer is a two-element array, version text first and number second; readers depend on the
  // positions.
  return nlohmann::json::array({std::string(app::kAppVersion), kVersionDate});
}

app::CommandResult cmd_kutuphane_klasorunu_goster(const app::CommandCall&) {
  const auto folder = app_support_dir();
  std::error_code ec;
  // With the error code passed in, a missing folder or a failing lookup gives false instead of
  // throwing, and both end as file_missing.
  if (!std::filesystem::is_directory(folder, ec))
    return std::unexpected(error_key_message("error.backend.file_missing"));
  // Not waited for: the command answers on the window's main thread.
  if (auto failed = open_with_desktop(folder.string())) return std::unexpected(std::move(*failed));
  return nullptr;
}

app::CommandResult cmd_sistem_bilgisi(const app::CommandCall& call) {
  std::string description(app::kUnknownSystem);
  if (call.app) {
    auto promise = std::make_shared<std::promise<std::string>>();
    auto future = promise->get_future();
    call.app->blocking().spawn([promise] { promise->set_value(app::describe_system()); });
    try {
      description = future.get();
    } catch (const std::future_error&) {
    }
  } else {
    // Without an application there is no pool to hand the work to, so the description is made on
    // the calling thread.
    description = app::describe_system();
  }
  return nlohmann::json("Corvak " + std::string(app::kAppVersion) + "\n" + description);
}

// Codes are compared exactly, so "pt" and "EN" are both refused. Each entry must also be known to
// ui_language_for_code, whose answer is dereferenced without a test in the handler below.
constexpr std::array<std::string_view, 8> kNativeLanguages = {"tr", "en", "de", "fr",
                                                              "ja", "ko", "es", "pt-BR"};

app::CommandResult cmd_set_native_language(const app::CommandCall& call) {
  CORVAK_ARG(language, app::read_arg<std::string>(call, "language"));
  if (std::ranges::find(kNativeLanguages, language) == kNativeLanguages.end()) {
    // The list is built from the table, so it follows any change there. For "it" the text reads:
    // unknown variant `it`, expected one of `tr`, `en`, `de` and so on up to `pt-BR`.
    std::string expected;
    for (auto l : kNativeLanguages)
      expected += (expected.empty() ? "`" : ", `") + std::string(l) + "`";
    return std::unexpected(app::invalid_args_text(
        "language", call.name, "unknown variant `" + language + "`, expected one of " + expected));
  }
  const UiLanguage chosen = *ui_language_for_code(language);
  // The language is captured by copy because this may run on the main thread after the handler has
  // returned. The result of the write is ignored, so a failed write does not change the answer.
  auto store = [language] { (void)write_user_default_string(kUiLanguageDefaultKey, language); };
  auto side = app::installed_window_side();
  // The choice is stored even without a window, although the answer is an error.
  if (!side) {
    store();
    return std::unexpected(std::string(kEditMenuNotReady));
  }
  // The menu is retitled first and the choice stored after it, whether or not the retitling
  // worked. After a timeout both may still happen.
  auto ready = on_main_thread<bool>(*side, [side, chosen, store] {
    const auto retitled = side->retitle_edit_menu(chosen);
    store();
    // Only a present value of exactly 4 counts as success. No value, or 3, gives false and ends as
    // kEditMenuNotReady below.
    return retitled && *retitled == 4;
  });
  if (!ready) return std::unexpected(std::move(ready).error());
  if (!*ready) return std::unexpected(std::string(kEditMenuNotReady));
  return nullptr;
}

app::CommandResult cmd_klavye_teshisi(const app::CommandCall&) {
  auto side = app::installed_window_side();
  // No window is not an error here: the page gets a fixed diagnosis text as a normal answer.
  if (!side) {
    return nlohmann::json(
        "webview bir pencereye bağlı değil!\n— menü: keyEquivalent v/a/z olan öğeler —\nana iş "
        "parçacığı değil!\n");
  }
  auto text = on_main_thread<std::string>(*side, [side] { return side->keyboard_diagnosis(); });
  // Any failure of the wait gets this one text, including a task that was never taken.
  if (!text) return std::unexpected(std::string(kDiagnosisTimeout));
  return nlohmann::json(*text);
}

app::CommandResult cmd_tooling(const app::CommandCall&) { return tooling(); }

app::CommandResult cmd_power_state(const app::CommandCall&) { return power_state(); }

constexpr auto kMasaustu = std::to_array<BuiltCommand>({
    {"sistem_bildirimi", &cmd_sistem_bildirimi},
    {"open_url", &cmd_open_url},
    {"eposta_taslagi_ac", &cmd_eposta_taslagi_ac},
    {"uygulama_surumu", &cmd_uygulama_surumu},
    {"kutuphane_klasorunu_goster", &cmd_kutuphane_klasorunu_goster},
    {"sistem_bilgisi", &cmd_sistem_bilgisi},
    {"set_native_language", &cmd_set_native_language},
    {"klavye_teshisi", &cmd_klavye_teshisi},
    {"tooling", &cmd_tooling},
    {"power_state", &cmd_power_state},
});

}  // namespace

// The table has static storage, so the span stays valid for the whole run.
std::span<const BuiltCommand> masaustu_commands() { return kMasaustu; }

}  // namespace corvak::komut
