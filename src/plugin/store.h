#pragma once
// The read side of the plugin folders in the data folder: which plugins are
// installed, which model each uses, which runtimes exist, and whether a
// plugin can run now. Every call reads the folders afresh and writes nothing.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plugin/manifest.h"

namespace corvak::db {
class Connection;
}

namespace corvak::plugin {

// One installed plugin as the scan finds it, with the effective values.
struct KuruluEklenti {
  std::string dir;
  Tanim tanim;
  std::uint64_t frames = 6;
  std::uint64_t timeout = 60;
  std::uint32_t api = 1;
};

struct EklentiHazirligi {
  std::optional<std::string> reason;
  std::optional<std::string> selected_model;
  bool has_models = false;
  bool model_required = false;
  bool model_selected = false;
  bool model_file_present = false;
  bool model_ready = false;
  bool runtime_available = false;
  bool has_command = false;
  bool runnable = false;
  std::string model_status = "none";  // none, missing, downloading, ready, invalid
};

// The folder "plugins" in the data folder.
std::filesystem::path plugins_root();

// Sorted by id in byte order; never fails (an unreadable root lists nothing).
std::vector<KuruluEklenti> list_installed_plugins();
std::vector<KuruluEklenti> list_installed_plugins(const std::filesystem::path& root);

// The option named by "plugin.<id>.model", else the only option, else none.
std::optional<ModelSecenegi> selected_plugin_model(db::Connection& db, const KuruluEklenti& plugin);
// The option's file in the plugin folder; none for a name that could leave it.
std::optional<std::filesystem::path> plugin_model_path(const KuruluEklenti& plugin,
                                                       const ModelSecenegi& option);
// The model file with ".indiriliyor" or ".durum" appended: a download runs.
bool model_download_in_progress(const std::filesystem::path& model_path);

// Runtime name -> program path: "ffmpeg" and "ffprobe" where they are found.
std::map<std::string, std::string> plugin_runtimes();

EklentiHazirligi evaluate_plugin_readiness(db::Connection& db, const KuruluEklenti& plugin);

}  // namespace corvak::plugin
