// Plugin packages: installing from ZIP files is closed in this version, so
// those commands refuse before touching anything; uninstalling removes one
// plugin folder from the store after checking that it really is that plugin.
#include <filesystem>
#include <string>

#include "app/app_state.h"
#include "app/command_args.h"
#include "app/dispatcher.h"
#include "db/settings.h"
#include "komut/eklenti/handlers.h"
#include "plugin/manifest.h"
#include "plugin/store.h"
#include "runtime/error_text.h"
#include "runtime/files.h"
#include "runtime/fill.h"
#include "runtime/log.h"

namespace corvak::komut::eklenti {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNotInstalled = "Eklenti kurulu değil.";

app::CommandResult install_closed(const app::CommandCall& call) {
  CORVAK_ARG(path, app::read_arg<std::string>(call, "path"));
  (void)path;
  return std::unexpected(error_key_message("error.backend.plugin_install_closed"));
}

app::CommandResult refuse(std::string_view text) { return std::unexpected(std::string(text)); }

// Removes the rows "plugin.<id>.*", matched literally: "_" in an id is no
// wildcard here, so a neighbour such as "aXb" keeps its settings.
void forget_plugin_settings(const app::CommandCall& call, const std::string& id) {
  auto state = app::call_state(call);
  if (!state) return;
  auto db = (*state)->catalogue.lock();
  if (!db) return;
  const std::string prefix = "plugin." + id + ".";
  auto removed = db::delete_settings_with_prefix(**db, prefix);
  if (!removed) {
    write_log_line(kLogWarning,
                   fill_in("{}: eklenti ayarları silinemedi: {}", id, removed.error().message));
    return;
  }
  if (*removed > 0) write_log_line(kLogInfo, fill_in("{}: {} eklenti ayarı silindi", id, *removed));
}

}  // namespace

app::CommandResult cmd_install_plugin_zip(const app::CommandCall& call) {
  return install_closed(call);
}
app::CommandResult cmd_update_plugin_zip(const app::CommandCall& call) {
  return install_closed(call);
}
app::CommandResult cmd_inspect_plugin_zip(const app::CommandCall& call) {
  return install_closed(call);
}

app::CommandResult cmd_uninstall_plugin(const app::CommandCall& call) {
  CORVAK_ARG(id, app::read_arg<std::string>(call, "id"));
  if (!plugin::is_valid_plugin_id(id))
    return std::unexpected(error_key_message("error.plugin.bad_id"));
  std::error_code ec;
  const fs::path root = fs::canonical(plugin::plugins_root(), ec);
  if (ec) return refuse(kNotInstalled);
  const fs::path folder = root / id;
  const auto own = fs::symlink_status(folder, ec);
  if (ec || !fs::exists(own)) return refuse(kNotInstalled);
  if (!fs::is_directory(own))
    return std::unexpected(error_key_message("error.plugin.not_a_folder"));
  const fs::path real = fs::canonical(folder, ec);
  if (ec) return refuse(kNotInstalled);
  if (real.parent_path() != root)
    return std::unexpected(error_key_message("error.plugin.outside_root"));

  const auto bytes = read_whole_file(real / "manifest.json");
  auto tanim = bytes ? plugin::parse_plugin_manifest(*bytes)
                     : std::expected<plugin::Tanim, std::string>(std::unexpected(std::string()));
  if (!tanim) return refuse("Bu klasör geçerli bir eklenti değil.");
  if (tanim->id != id || tanim->enables.empty())
    return refuse("Eklenti kimliği klasörüyle uyuşmuyor.");

  // remove_all deletes links inside as links and never follows them.
  fs::remove_all(real, ec);
  if (ec) return std::unexpected(ec.message());
  write_log_line(kLogInfo, fill_in("eklenti kaldırıldı: {}", id));
  forget_plugin_settings(call, id);
  return nullptr;
}

}  // namespace corvak::komut::eklenti
