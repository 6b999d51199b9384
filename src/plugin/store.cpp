#include "plugin/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <expected>
#include <fstream>

#include "db/settings.h"
#include "runtime/files.h"
#include "runtime/fill.h"
#include "runtime/log.h"
#include "runtime/text.h"
#include "surec/programs.h"

namespace corvak::plugin {
namespace {

namespace fs = std::filesystem;

bool regular_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);  // follows symbolic links
}

bool has_command(const KuruluEklenti& plugin) {
  const auto& komut = plugin.tanim.komut;
  return komut && !komut->empty() && is_allowed_plugin_file_name(*komut) &&
         regular_file(fs::path(plugin.dir) / *komut);
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// At least one byte and, for "llama", a .gguf name and the GGUF magic.
bool model_file_valid(const fs::path& path, const ModelSecenegi& option) {
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (ec || !fs::is_regular_file(status)) return false;
  const auto size = fs::file_size(path, ec);
  if (ec || size == 0) return false;
  if (option.runtime != "llama") return true;
  const std::string ext = path.extension().string();
  if (!iequals(ext, ".gguf")) return false;
  std::ifstream in(path, std::ios::binary);
  char magic[4] = {};
  if (!in.read(magic, 4)) return false;
  return std::string_view(magic, 4) == "GGUF";
}

// A manifest is a few KiB; this is far above any real one.
constexpr std::size_t kManifestLimit = 1024 * 1024;

bool inside(const fs::path& path, const fs::path& folder) {
  auto [f, p] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return f == folder.end() && p != path.end();
}

// A file of the plugin's folder, read only when it is a regular file there
// of at most `limit` bytes: a FIFO would hold the scan (and every command
// behind it) forever, a device or a link to /dev/zero would never end.
// Nothing when it is absent or cannot be read; the reason when refused.
std::expected<std::optional<std::string>, std::string> read_plugin_file(const fs::path& folder,
                                                                        const std::string& name,
                                                                        std::size_t limit) {
  const fs::path path = folder / name;
  std::error_code ec;
  const auto link = fs::symlink_status(path, ec);
  if (ec || !fs::exists(link)) return std::nullopt;
  if (fs::is_symlink(link)) {
    std::error_code target_ec, folder_ec;
    const fs::path target = fs::weakly_canonical(path, target_ec);
    const fs::path base = fs::canonical(folder, folder_ec);
    if (target_ec || folder_ec) return std::nullopt;
    if (!inside(target, base))
      return std::unexpected(std::string("eklenti klasörünün dışını gösteriyor"));
  }
  const auto kind = fs::status(path, ec);
  if (ec || !fs::exists(kind)) return std::nullopt;
  if (!fs::is_regular_file(kind)) return std::unexpected(std::string("düz bir dosya değil"));
  // Non-blocking: should it have become a FIFO meanwhile, opening it does
  // not wait, and fstat below refuses it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::expected<std::optional<std::string>, std::string> out = std::nullopt;
  if (::fstat(fd, &st) != 0) {
    out = std::nullopt;
  } else if (!S_ISREG(st.st_mode)) {
    out = std::unexpected(std::string("düz bir dosya değil"));
  } else {
    std::string bytes;
    char buffer[65536];
    ssize_t n = 0;
    while (bytes.size() <= limit &&
           ((n = ::read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)))
      if (n > 0) bytes.append(buffer, static_cast<std::size_t>(n));
    if (bytes.size() > limit)
      out = std::unexpected(fill_in("{} bayttan büyük", limit));
    else if (n < 0)
      out = std::nullopt;
    else
      out = std::move(bytes);
  }
  ::close(fd);
  return out;
}

}  // namespace

fs::path plugins_root() { return app_support_dir() / "plugins"; }

std::vector<KuruluEklenti> list_installed_plugins() {
  return list_installed_plugins(plugins_root());
}

std::vector<KuruluEklenti> list_installed_plugins(const fs::path& root) {
  std::vector<KuruluEklenti> out;
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::directory_entry& entry = *it;
    std::error_code kind_ec;
    if (!entry.is_directory(kind_ec)) continue;
    const std::string name = utf8_lossy(entry.path().filename().string());
    if (!is_valid_plugin_id(name)) {
      write_log_line(kLogWarning, fill_in("eklenti atlandı: geçersiz kimlik '{}'", name));
      continue;
    }
    if (is_reserved_plugin_id(name)) {
      write_log_line(kLogWarning,
                     fill_in("eklenti atlandı: '{}' gömülü bir eklentinin kimliği", name));
      continue;
    }
    const auto bytes = read_plugin_file(entry.path(), "manifest.json", kManifestLimit);
    if (!bytes) {
      write_log_line(kLogWarning,
                     fill_in("eklenti atlandı: '{}' içindeki manifest.json okunmadı: {}", name,
                             bytes.error()));
      continue;
    }
    if (!*bytes) continue;
    auto tanim = parse_plugin_manifest(**bytes);
    if (!tanim) {
      write_log_line(kLogWarning,
                     fill_in("eklenti tanımı okunamadı ({}): {}", name, tanim.error()));
      continue;
    }
    if (tanim->id != name) {
      write_log_line(kLogWarning,
                     fill_in("eklenti atlandı: klasör '{}' ama kimlik '{}'", name, tanim->id));
      continue;
    }
    if (tanim->enables.empty()) {
      write_log_line(kLogWarning, fill_in("eklenti '{}' hiçbir şey açmıyor, atlandı", name));
      continue;
    }
    KuruluEklenti plugin;
    plugin.dir = (root / entry.path().filename()).string();
    plugin.frames = effective_frames(*tanim);
    plugin.timeout = effective_timeout(*tanim);
    plugin.api = effective_api(*tanim);
    plugin.tanim = std::move(*tanim);
    out.push_back(std::move(plugin));
  }
  std::ranges::sort(out, {},
                    [](const KuruluEklenti& p) -> const std::string& { return p.tanim.id; });
  return out;
}

std::optional<ModelSecenegi> selected_plugin_model(db::Connection& db,
                                                   const KuruluEklenti& plugin) {
  auto options = plugin_model_options(plugin.tanim);
  if (const auto stored = db::read_setting(db, fill_in("plugin.{}.model", plugin.tanim.id))) {
    for (auto& option : options)
      if (option.id == *stored) return std::move(option);
  }
  if (options.size() == 1) return std::move(options.front());
  return std::nullopt;
}

std::optional<fs::path> plugin_model_path(const KuruluEklenti& plugin,
                                          const ModelSecenegi& option) {
  if (!is_allowed_plugin_file_name(option.file)) return std::nullopt;
  return fs::path(plugin.dir) / option.file;
}

bool model_download_in_progress(const fs::path& model_path) {
  return regular_file(model_path.string() + ".indiriliyor") ||
         regular_file(model_path.string() + ".durum");
}

std::map<std::string, std::string> plugin_runtimes() {
  std::map<std::string, std::string> out;
  for (const char* name : {"ffmpeg", "ffprobe"}) {
    const std::string path = resolve_helper_program(name);
    if (!path.empty() && regular_file(path)) out.emplace(name, path);
  }
  return out;
}

EklentiHazirligi evaluate_plugin_readiness(db::Connection& db, const KuruluEklenti& plugin) {
  EklentiHazirligi r;
  r.has_command = has_command(plugin);
  const bool needs_model = plugin.tanim.model.has_value() || !plugin.tanim.models.empty();
  r.has_models = r.model_required = needs_model;
  const auto chosen = needs_model ? selected_plugin_model(db, plugin) : std::nullopt;
  if (!needs_model) {
    r.model_status = "none";
    r.runtime_available = true;
  } else if (!chosen) {
    r.model_status = "missing";
  } else {
    r.runtime_available = !chosen->runtime || plugin_runtimes().contains(*chosen->runtime);
    const auto path = plugin_model_path(plugin, *chosen);
    if (!path) {
      r.model_status = "invalid";
    } else if (model_download_in_progress(*path)) {
      r.model_status = "downloading";
      r.model_file_present = regular_file(*path);
    } else if (!regular_file(*path)) {
      r.model_status = "missing";
    } else {
      r.model_file_present = true;
      r.model_status = model_file_valid(*path, *chosen) ? "ready" : "invalid";
    }
  }
  r.model_ready = r.model_status == "ready" || !needs_model;
  if (chosen) {
    r.selected_model = chosen->id;
    r.model_selected = true;
  }

  if (!r.has_command) {
    r.reason = "Eklentinin çalıştırma programı bulunamadı.";
  } else if (!check_plugin_contract(plugin.tanim.needs, plugin.tanim.scopes)) {
    r.reason = "Eklenti sözleşmesi bu Corvak sürümüyle uyumlu değil.";
  } else {
    r.runnable = r.runtime_available && r.model_ready;
    if (r.model_status == "missing")
      r.reason = chosen ? "Seçili model dosyası bulunamadı."
                        : "Bu eklenti için bir model seçip indirmen gerekiyor.";
    else if (r.model_status == "downloading")
      r.reason = "Model indiriliyor.";
    else if (r.model_status == "invalid")
      r.reason = "Seçili model dosyası geçerli değil.";
    else if (!r.runtime_available)
      r.reason = "Bu model için gereken çalışma motoru bulunamadı.";
  }
  return r;
}

}  // namespace corvak::plugin
