// The native player's six commands: each checks its arguments where it runs,
// hands the work to the main thread and waits for the answer on the blocking
// pool. Refusals of yerel_komut's arguments reach the page only as
// error.unknown, with the reason on the standard error stream.
#include "komut/yerel_oynatici.h"

#include <sys/stat.h>

#include <array>
#include <cmath>
#include <future>
#include <limits>
#include <system_error>

#include <glib.h>

#include "app/app_state.h"
#include "app/command_args.h"
#include "app/local_files.h"
#include "app/main_thread.h"
#include "app/on_blocking.h"
#include "app/volume_silent.h"
#include "db/file_rows.h"
#include "komut/command_groups.h"
#include "platform/volume_answers.h"
#include "platform/volume_call.h"
#include "runtime/error_text.h"
#include "runtime/files.h"
#include "runtime/log.h"
#include "uretim/lut_files.h"
#include "yerel_oynatici/halka.h"

namespace corvak::komut {
namespace {
namespace yo = corvak::yerel_oynatici;
namespace fs = std::filesystem;

using MainAnswer = std::expected<nlohmann::ordered_json, std::string>;

std::string unknown_error() { return error_key_message("error.unknown"); }

// on_main also ends here when the hand-over itself fails or the work throws. An error that the
// player's work returns does not pass through here and reaches the page as its own text.
app::CommandResult refuse(const std::string& reason) {
  yo::report_to_stderr(reason);
  return std::unexpected(unknown_error());
}

// Runs `work` on the main thread; a blocking worker waits for its answer
// without a time limit.
app::CommandResult on_main(const app::CommandCall& call, std::function<MainAnswer()> work) {
  if (!call.app) return refuse("ana iş parçacığı yok");
  // A promise and a future can only be moved; behind shared pointers both lambdas can be copied
  // and still own what they use.
  auto promise = std::make_shared<std::promise<MainAnswer>>();
  auto future = std::make_shared<std::future<MainAnswer>>(promise->get_future());
  if (!call.app->run_on_main([promise, work = std::move(work)] {
        // An exception from the work travels through the promise to the waiting worker, which
        // turns it into text, so it does not unwind into the main loop.
        try {
          promise->set_value(work());
        } catch (...) {
          promise->set_exception(std::current_exception());
        }
      }))
    return refuse("ana iş parçacığına taşınamadı");
  auto waited = app::on_blocking<std::expected<MainAnswer, std::string>>(
      call,
      [future]() -> std::expected<MainAnswer, std::string> {
        try {
          return future->get();
        } catch (const std::future_error& e) {
          return std::unexpected(std::string(e.what()));
        } catch (const std::exception& e) {
          return std::unexpected(std::string(e.what()));
        }
      },
      "komut/yerel_oynatici.cpp");
  // Three layers are opened in order: the pool's own failure, an exception caught while waiting,
  // and last the answer of the work. The first two become error.unknown, the third is passed on
  // word for word.
  if (!waited) return refuse(waited.error());
  if (!*waited) return refuse(waited->error());
  if (!**waited) return std::unexpected((**waited).error());
  return std::move(***waited);
}

// Turns a result without a value into the page's answer: JSON null on success, the error text
// otherwise.
MainAnswer done(std::expected<void, std::string> result) {
  if (!result) return std::unexpected(std::move(result).error());
  return nullptr;
}

// A missing state or a lock that cannot be had counts as not catalogued, so a failure here does
// not widen the scope. The lock is held for this one query.
bool is_catalogued(const app::CommandCall& call, const fs::path& file) {
  auto state = app::call_state(call);
  if (!state) return false;
  auto db = (*state)->catalogue.lock();
  if (!db) return false;
  return db::is_path_catalogued(**db, file.string());
}

// The page's path, only when it is an absolute path of a regular file inside
// the media endpoint's scope (the catalogue's clips): libmpv would also open
// addresses and protocol strings, so nothing else is handed to it. The clip
// may lie on a card or share that stopped answering: its look goes the
// watched way, and such a volume is named (the error) instead of waited on.
std::expected<std::optional<std::string>, std::string> playable_path(const app::CommandCall& call,
                                                                     const std::string& yol) {
  // nullopt means the path is not playable, an error means its volume does not answer. A NUL
  // inside the string would cut the path short in the C calls below, so it is turned down here.
  if (yol.empty() || yol.front() != '/' || yol.find('\0') != std::string::npos) return std::nullopt;
  // Asked before the file is touched, so a volume named here gets no further look.
  if (const auto volume = app::volume_left_waiting({yol}))
    return std::unexpected(volume_not_answering_error(*volume));
  // The lambda owns its copy of the path and refers to nothing in this frame, so it does not
  // depend on the caller still waiting. canonical resolves links and "..", and the stat then turns
  // down folders, devices and pipes.
  auto looked = call_on_volume(yol, [yol]() -> std::optional<fs::path> {
    std::error_code ec;
    fs::path canonical = fs::canonical(yol, ec);
    struct ::stat st {};
    if (ec || ::stat(canonical.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return canonical;
  });
  if (!looked.answered()) return std::unexpected(volume_not_answering_error(looked.volume));
  if (!*looked.value) return std::nullopt;
  const fs::path canonical = **looked.value;
  app::LocalFileScope scope;
  scope.data_folder = app_support_dir();
  scope.home = fs::path(g_get_home_dir());
  scope.allowed_folders = app::cache_folders(scope.data_folder);
  scope.is_catalogue_media = [&call](const fs::path& f) { return is_catalogued(call, f); };
  if (app::check_scope(scope, canonical, yol) != app::ScopeAnswer::Allowed) return std::nullopt;
  // The resolved path goes on to the player, not the page's spelling of it.
  return canonical.string();
}

// The first key that cannot be read ends the reading with its error. Ranges are not checked here:
// cmd_yerel_ac asks valid_frame, and cmd_yerel_konum hands the frame on to place_surface.
std::expected<yo::Cerceve, std::string> read_frame(const app::CommandCall& call) {
  yo::Cerceve f;
  for (auto [key, slot] : {std::pair{"x", &f.x}, {"y", &f.y}, {"w", &f.w}, {"h", &f.h}}) {
    auto v = app::read_arg<double>(call, key);
    if (!v) return std::unexpected(v.error());
    *slot = *v;
  }
  return f;
}

app::CommandResult cmd_yerel_ac(const app::CommandCall& call) {
  CORVAK_ARG(yol, app::read_arg<std::string>(call, "yol"));
  CORVAK_ARG(frame, read_frame(call));
  CORVAK_ARG(acilis, app::read_optional_arg<std::uint64_t>(call, "acilis"));
  CORVAK_ARG(gecis, app::read_optional_arg<std::int64_t>(call, "gecis_yon"));
  CORVAK_ARG(hareket_az, app::read_optional_arg<bool>(call, "hareket_az"));
  // The number is read as 64 bits so that one too large for i32 gets its own text: 3000000000
  // fails here, 5 fails at the next check with kBadDirection, and 2 passes.
  if (gecis && (*gecis < std::numeric_limits<std::int32_t>::min() ||
                *gecis > std::numeric_limits<std::int32_t>::max()))
    return std::unexpected(app::invalid_args_text(
        "gecisYon", call.name,
        "invalid value: integer `" + std::to_string(*gecis) + "`, expected i32"));
  if (gecis && (*gecis < -1 || *gecis > 2)) return std::unexpected(std::string(yo::kBadDirection));
  if (!yo::valid_frame(frame)) return std::unexpected(std::string(yo::kBadFrame));
  // The checks that need no disk come first; this one looks at the file and may have to wait for
  // its volume.
  auto looked = playable_path(call, yol);
  if (!looked) return std::unexpected(looked.error());
  const auto& path = *looked;
  if (!path)
    return std::unexpected(std::string("yerel oynatıcı: oynatılabilir bir katalog dosyası değil"));
  // An absent hareketAz counts as reduced motion: no animation.
  std::optional<std::int32_t> direction;
  // The value lies within -1..2 by now, so the narrowing loses nothing.
  if (gecis && hareket_az && !*hareket_az) direction = static_cast<std::int32_t>(*gecis);
  // A call without acilis opens the clip under number 0.
  return on_main(call, [path = *path, frame, acilis, direction] {
    return done(yo::open_clip(path, frame, acilis.value_or(0), direction));
  });
}

// Paths that are empty or not playable are left out without an error, and the rest keep the page's
// order. A list that ends up empty is still handed to the ring.
app::CommandResult cmd_yerel_hazirla(const app::CommandCall& call) {
  CORVAK_ARG(yollar, app::read_arg<std::vector<std::string>>(call, "yollar"));
  std::vector<std::string> paths;
  for (const auto& yol : yollar) {
    if (yol.empty()) continue;
    // A neighbour on a volume that does not answer is not prepared.
    if (auto path = playable_path(call, yol); path && *path) paths.push_back(**path);
  }
  return on_main(call, [paths] { return done(yo::prepare_neighbours(paths)); });
}

app::CommandResult cmd_yerel_komut(const app::CommandCall& call) {
  CORVAK_ARG(tur, app::read_arg<std::string>(call, "tur"));
  CORVAK_ARG(deger, app::read_optional_arg<double>(call, "deger"));
  CORVAK_ARG(lut, app::read_optional_arg<nlohmann::json>(call, "lut"));
  // The LUT is read and prepared on the calling thread; the main thread only applies the result.
  // Without a lut argument `prepared` stays empty, and apply_native_lut is called with no LUT.
  if (tur == "lut") {
    std::optional<yo::HazirLut> prepared;
    if (lut) {
      auto read = yo::read_yerel_lut(*lut);
      if (!read) return refuse(read.error());
      auto ready = yo::prepare_native_lut(*read);
      if (!ready) return refuse(ready.error());
      prepared = std::move(*ready);
    }
    return on_main(
        call, [prepared = std::move(prepared)] { return done(yo::apply_native_lut(prepared)); });
  }
  // The word and its value are turned into an action before the hop, so a bad command is refused
  // without reaching the main thread.
  auto action = yo::read_player_action(tur, deger);
  if (!action) return refuse(action.error());
  return on_main(call, [action = *action]() -> MainAnswer {
    yo::run_player_action(action);
    return nullptr;
  });
}

app::CommandResult cmd_yerel_konum(const app::CommandCall& call) {
  CORVAK_ARG(frame, read_frame(call));
  CORVAK_ARG(gorunur, app::read_arg<bool>(call, "gorunur"));
  CORVAK_ARG(yuzey, app::read_optional_arg<std::string>(call, "yuzey"));
  return on_main(
      call, [frame, gorunur, yuzey] { return done(yo::place_surface(frame, gorunur, yuzey)); });
}

// The answer comes after the close has run on the main thread, not when it is queued.
app::CommandResult cmd_yerel_kapat(const app::CommandCall& call) {
  return on_main(call, []() -> MainAnswer {
    yo::close_native_player();
    return nullptr;
  });
}

// Snapshot and JSON are both made on the main thread, where the players live, so no other
// command's main-thread work runs in between.
app::CommandResult cmd_yerel_durum(const app::CommandCall& call) {
  return on_main(call, []() -> MainAnswer { return yo::to_json(yo::take_snapshot()); });
}

constexpr auto kYerelOynatici = std::to_array<BuiltCommand>({
    {"yerel_ac", &cmd_yerel_ac},
    {"yerel_durum", &cmd_yerel_durum},
    {"yerel_hazirla", &cmd_yerel_hazirla},
    {"yerel_kapat", &cmd_yerel_kapat},
    {"yerel_komut", &cmd_yerel_komut},
    {"yerel_konum", &cmd_yerel_konum},
});

}  // namespace

// The span looks into the constexpr table, which lives as long as the program.
std::span<const BuiltCommand> yerel_oynatici_commands() { return kYerelOynatici; }

void install_native_player(std::shared_ptr<app::App> app, YerelPencere window) {
  // The environment is given away to the ring, so it holds the app weakly and does not prolong its
  // life. Once the app is gone, emit sends nothing and gives false.
  std::weak_ptr<app::App> weak = app;
  yo::YerelOrtam ortam;
  ortam.emit = [weak](std::string_view name, const nlohmann::json& payload) {
    auto held = weak.lock();
    if (!held) return false;
    held->emit(name, payload);
    return true;
  };
  // Players post from libmpv's callbacks, some inside libmpv's own locks: the
  // task is always queued, never run at once.
  auto context =
      std::shared_ptr<GMainContext>(g_main_context_ref_thread_default(), g_main_context_unref);
  // The lambda shares ownership of the context, so the context stays alive as long as the
  // environment can post to it. It is the context of the thread that runs this function.
  ortam.post_to_main = [context](std::function<void()> task) {
    app::post_to_context(context.get(), std::move(task));
    return true;
  };
  ortam.superview = std::move(window.superview);
  ortam.create_host_view = std::move(window.create_host_view);
  ortam.every_quarter_second = [context](std::function<void()> tick) {
    return app::repeat_on_context(context.get(), 250, std::move(tick));
  };
  ortam.log_info = [](const std::string& line) { write_log_line(kLogInfo, line); };
  ortam.native_lut_folder = corvak::uretim::lut_folder() / "yerel";
  // Comes last because the environment is moved away here; a field set later would not reach the
  // ring.
  yo::install_environment(std::move(ortam));
}

}  // namespace corvak::komut
