/*
 * Turns a request's JSON and a plugin folder into a bubblewrap command line, and gives an error
 * text at the first path that fails a check. check_sandbox_input resolves the named paths, holds
 * them against the plugin and work roots and returns a SandboxPaths, which build_sandbox_command
 * resolves again before it builds the command. Paths become rules in build_sandbox_profile, and
 * sandbox_rule_arguments writes the rules out in the same order, which matters because bubblewrap
 * mounts in argument order. The only state kept between calls is the set of sandbox programs that
 * passed the probe in sandbox_available.
 */
#include "plugin/calistirma/sandbox.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <set>

#include <nlohmann/json.hpp>

#include "plugin/calistirma/fence.h"
#include "runtime/files.h"
#include "runtime/fill.h"
#include "runtime/strict_json.h"
#include "runtime/text.h"

namespace corvak::plugin::calistirma {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct RequestPaths {
  std::string plugin_dir;
  std::optional<std::string> model_path;
  std::string work_dir;
  std::vector<std::string> runtimes;  // values, in ascending key order
  std::vector<std::string> frames;    // every clip's, in order
};

std::expected<std::string, std::string> text_member(const json& object, const char* key,
                                                    bool required) {
  auto it = object.find(key);
  if (it == object.end() || (!required && it->is_null())) {
    if (required) return std::unexpected(fill_in("missing field `{}`", key));
    return std::string();
  }
  return StrictRecord::value_as<std::string>(*it);
}

std::expected<RequestPaths, std::string> read_request_paths(std::string_view request) {
  auto parsed = read_strict_json(request);
  if (!parsed) return std::unexpected(parsed.error());
  const json& root = *parsed;
  if (!root.is_object()) return std::unexpected(json_invalid_type(root, "struct GirdiYollari"));
  RequestPaths out;
  auto plugin_dir = text_member(root, "plugin_dir", true);
  if (!plugin_dir) return std::unexpected(plugin_dir.error());
  out.plugin_dir = *plugin_dir;
  auto work_dir = text_member(root, "work_dir", true);
  if (!work_dir) return std::unexpected(work_dir.error());
  out.work_dir = *work_dir;
  if (auto it = root.find("model_path"); it != root.end() && !it->is_null()) {
    auto model = StrictRecord::value_as<std::string>(*it);
    if (!model) return std::unexpected(model.error());
    out.model_path = *model;
  }
  // A missing map is fine, but null is not an object and fails, unlike a null model_path, which
  // just means no model.
  if (auto it = root.find("runtimes"); it != root.end()) {
    if (!it->is_object()) return std::unexpected(json_invalid_type(*it, "a map"));
    for (const auto& [name, value] : it->items()) {  // std::map order: ascending keys
      auto path = StrictRecord::value_as<std::string>(value);
      if (!path) return std::unexpected(path.error());
      out.runtimes.push_back(*path);
    }
  }
  if (auto it = root.find("clips"); it != root.end()) {
    if (!it->is_array()) return std::unexpected(json_invalid_type(*it, "a sequence"));
    for (const json& clip : *it) {
      if (!clip.is_object()) return std::unexpected(json_invalid_type(clip, "struct GirdiKlibi"));
      auto frames = clip.find("frames");
      // A clip without frames adds nothing; frames that are null or not an array fail the whole
      // request.
      if (frames == clip.end()) continue;
      if (!frames->is_array()) return std::unexpected(json_invalid_type(*frames, "a sequence"));
      for (const json& frame : *frames) {
        auto path = StrictRecord::value_as<std::string>(frame);
        if (!path) return std::unexpected(path.error());
        out.frames.push_back(*path);
      }
    }
  }
  return out;
}

// fs::canonical follows symbolic links and removes dot parts, so later comparisons see real
// locations. It also fails on a path that does not exist, which makes this the existence check for
// the paths passed in.
std::expected<fs::path, std::string> canonical_path(const fs::path& path, std::string_view label) {
  std::error_code ec;
  fs::path resolved = fs::canonical(path, ec);
  if (ec)
    return std::unexpected(
        fill_in("Eklenti sandbox {} yolu doğrulanamadı: {}", label, ec.message()));
  return resolved;
}

// Creation has to come first, because canonical_path fails on a missing folder. A folder that
// already exists is no error.
std::expected<fs::path, std::string> created_canonical(const fs::path& path,
                                                       std::string_view label) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec)
    return std::unexpected(fill_in("Eklenti çalışma klasörü oluşturulamadı: {}", ec.message()));
  return canonical_path(path, label);
}

// Component by component; the folder itself counts as inside.
bool lies_inside(const fs::path& path, const fs::path& folder) {
  // Whole components are compared: for folder /w/job, the path /w/job2/a stops at job against job2
  // and is outside, though a plain text prefix test would accept it. Both sides have to be
  // canonical, or a link or a .. part could hide the true place.
  auto [f, p] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return f == folder.end();
}

bool regular_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

bool has_control_character(std::string_view raw) {
  // Invalid bytes are replaced first, so the loop walks valid UTF-8, where 0xC2 can only start a
  // two-byte character. C2 85 (U+0085) is found, while C3 85 (Å) passes because its lead byte is
  // not C2.
  const std::string text = utf8_lossy(raw);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) return true;
    // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
    if (byte == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

// What every program needs to start: the loader, its libraries and the
// programs a plugin may call, plus the zone file. Debian picks some
// libraries through /etc/alternatives (ffmpeg's BLAS). Device nodes and
// /proc come from bubblewrap's own --dev and --proc.
constexpr std::array<std::string_view, 8> kSystemPaths = {"/usr",           "/bin",
                                                          "/lib",           "/lib64",
                                                          "/sbin",          "/etc/ld.so.cache",
                                                          "/etc/localtime", "/etc/alternatives"};

// The last two entries are one option and its value. The probe and the real command both start
// with this list, so a passed probe shows that these flags work here.
constexpr std::array<std::string_view, 5> kSandboxFlags = {"--unshare-all", "--die-with-parent",
                                                           "--new-session", "--cap-drop", "ALL"};

}  // namespace

// The plugin folder is settled first, because the model check depends on it, then the work folder,
// on which the frame check depends. Model and frame paths are only tested, not handed on.
std::expected<SandboxPaths, std::string> check_sandbox_input(std::string_view request,
                                                             const fs::path& plugin_dir) {
  auto input = read_request_paths(request);
  if (!input) return std::unexpected("Eklenti sandbox girdisi okunamadı: " + input.error());

  auto plugin = canonical_path(plugin_dir, "plugin");
  if (!plugin) return std::unexpected(plugin.error());
  auto plugin_root = canonical_path(app_support_dir() / "plugins", "plugin kökü");
  if (!plugin_root) return std::unexpected(plugin_root.error());
  // After links are resolved, plugins/a passes, while plugins/a/b fails because its parent is
  // plugins/a. A link in plugins to a folder outside it fails too, since the target has another
  // parent.
  if (!plugin->has_relative_path() || plugin->parent_path() != *plugin_root)
    return std::unexpected(
        std::string("Eklenti klasörü Corvak plugin kökünün doğrudan çocuğu değil."));

  auto named_plugin = canonical_path(input->plugin_dir, "bildirilen plugin");
  if (!named_plugin) return std::unexpected(named_plugin.error());
  if (named_plugin->native() != plugin->native())
    return std::unexpected(std::string("Eklenti sandbox girdisindeki plugin klasörü eşleşmiyor."));

  auto work_root = created_canonical(app_support_dir() / "work", "çalışma kökü");
  if (!work_root) return std::unexpected(work_root.error());
  auto work = created_canonical(input->work_dir, "çalışma");
  if (!work) return std::unexpected(work.error());
  if (work->parent_path() != *work_root || *work == *work_root)
    return std::unexpected(
        std::string("Eklenti çalışma klasörü Corvak iş alanının doğrudan çocuğu değil."));

  if (input->model_path) {
    auto model = canonical_path(*input->model_path, "model");
    if (!model) return std::unexpected(model.error());
    if (!lies_inside(*model, *plugin))
      return std::unexpected(std::string("Eklenti modeli plugin klasörünün dışında."));
  }

  for (const std::string& frame : input->frames) {
    auto resolved = canonical_path(frame, "geçici kare");
    if (!resolved) return std::unexpected(resolved.error());
    if (!lies_inside(*resolved, *work))
      return std::unexpected(std::string("Eklenti karesi kontrollü çalışma alanının dışında."));
  }

  SandboxPaths out{work->string(), {}};
  for (const std::string& runtime : input->runtimes) {
    auto resolved = canonical_path(runtime, "runtime");
    if (!resolved) return std::unexpected(resolved.error());
    if (!regular_file(*resolved))
      return std::unexpected(std::string("Eklenti runtime yolu bir dosya değil."));
    // Two names may resolve to one file; the first keeps its place. The linear search preserves
    // key order, which a sorted set of paths would lose.
    if (std::ranges::find(out.runtime_files, resolved->string()) == out.runtime_files.end())
      out.runtime_files.push_back(resolved->string());
  }
  return out;
}

std::expected<SandboxRule, std::string> sandbox_path_rule(const std::string& path) {
  if (has_control_character(path))
    return std::unexpected(std::string("Eklenti sandbox yolu kontrol karakteri içeriyor."));
  std::error_code ec;
  // is_symlink looks at the path itself, without following it. If reading the link then fails, ec
  // is set and the path falls through to a read rule.
  if (fs::is_symlink(path, ec)) {
    SandboxRule rule{SandboxRule::Access::Link, path, fs::read_symlink(path, ec).string(), false};
    if (!ec) return rule;
  }
  return SandboxRule{SandboxRule::Access::Read, path, {}, fs::is_directory(path, ec)};
}

// The work folder goes last so that its writable bind is mounted over any read-only bind of a
// folder above it; placed earlier, it would be covered by that bind.
std::expected<std::vector<SandboxRule>, std::string> build_sandbox_profile(
    const std::string& plugin_dir, const std::string& work_dir,
    const std::vector<std::string>& read_only_files) {
  std::vector<std::string> read_list(kSystemPaths.begin(), kSystemPaths.end());
  read_list.push_back(plugin_dir);
  read_list.insert(read_list.end(), read_only_files.begin(), read_only_files.end());

  std::vector<SandboxRule> rules;
  auto add = [&](SandboxRule rule) {
    // Rules count as repeats only if every field matches, so one path can hold both a read and a
    // write rule. With /usr as plugin and work folder, the second read rule is dropped and the
    // write rule stays.
    if (std::ranges::find(rules, rule) == rules.end()) rules.push_back(std::move(rule));
  };
  for (const std::string& path : read_list) {
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link still gets its rule; a system
    // without /lib64 simply goes without one.
    if (!fs::exists(fs::symlink_status(path, ec))) continue;  // absent here: no rule
    auto rule = sandbox_path_rule(path);
    if (!rule) return std::unexpected(rule.error());
    add(std::move(*rule));
  }
  auto work = sandbox_path_rule(work_dir);
  if (!work) return std::unexpected(work.error());
  work->access = SandboxRule::Access::Write;
  add(std::move(*work));
  return rules;
}

// A bind names the same path as source and destination, so a canonical path means the same file
// inside as outside. A link takes its target first: /bin pointing to usr/bin gives --symlink
// usr/bin /bin.
std::vector<std::string> sandbox_rule_arguments(const std::vector<SandboxRule>& rules) {
  std::vector<std::string> args;
  for (const SandboxRule& rule : rules) {
    switch (rule.access) {
      case SandboxRule::Access::Read:
        args.insert(args.end(), {"--ro-bind", rule.path, rule.path});
        break;
      case SandboxRule::Access::Write:
        args.insert(args.end(), {"--bind", rule.path, rule.path});
        break;
      case SandboxRule::Access::Link:
        args.insert(args.end(), {"--symlink", rule.link_target, rule.path});
        break;
    }
  }
  return args;
}

// The lock is not held while the probe runs, so two threads may probe the same program at once;
// the set absorbs the second insert. A failure is not stored, so the next call tries again.
bool sandbox_available(const std::string& program) {
  static std::mutex mutex;
  static std::set<std::string> working;
  {
    std::lock_guard l(mutex);
    if (working.contains(program)) return true;
  }
  if (!regular_file(program)) return false;
  auto rules = build_sandbox_profile("/usr", "/usr", {});
  if (!rules) return false;
  // /usr stands in for both folders, and dropping the write rule leaves it bound read-only. The
  // probe's program needs nothing writable.
  std::erase_if(*rules,
                [](const SandboxRule& r) { return r.access == SandboxRule::Access::Write; });
  Command probe{program, {kSandboxFlags.begin(), kSandboxFlags.end()}};
  for (auto& a : sandbox_rule_arguments(*rules)) probe.arg(std::move(a));
  probe.arg("--dev").arg("/dev").arg("--proc").arg("/proc").arg("--").arg("/usr/bin/true");
  auto ran = run_and_capture(probe);
  if (!ran || !ran->status.success()) return false;
  std::lock_guard l(mutex);
  working.insert(program);
  return true;
}

std::expected<Command, std::string> build_sandbox_command(const fs::path& program,
                                                          const fs::path& plugin_dir,
                                                          const SandboxPaths& paths,
                                                          const std::string& sandbox_program) {
  // Without a working sandbox the plugin does not run at all.
  if (!sandbox_available(sandbox_program)) return std::unexpected(std::string(kSandboxUnavailable));

  auto plugin = canonical_path(plugin_dir, "plugin");
  if (!plugin) return std::unexpected(plugin.error());
  auto canonical_program = canonical_path(program, "program");
  if (!canonical_program) return std::unexpected(canonical_program.error());
  auto work = canonical_path(paths.work_dir, "çalışma");
  if (!work) return std::unexpected(work.error());

  if (!regular_file(*canonical_program) || !lies_inside(*canonical_program, *plugin))
    return std::unexpected(std::string("Eklenti programı plugin klasörünün dışında."));
  // Tested both ways: the writable bind comes last, so a plugin folder inside the work folder
  // would become writable, and a work folder inside the plugin folder would open part of it to
  // writing.
  if (lies_inside(*work, *plugin) || lies_inside(*plugin, *work))
    return std::unexpected(std::string("Eklenti çalışma alanı plugin klasörünü kapsayamaz."));

  std::vector<std::string> read_only;
  for (const std::string& file : paths.runtime_files) {
    auto resolved = canonical_path(file, "salt-okunur kaynak");
    if (!resolved) return std::unexpected(resolved.error());
    // These files are already visible through the bind of the folder that holds them.
    if (lies_inside(*resolved, *work) || lies_inside(*resolved, *plugin)) continue;
    if (std::ranges::find(read_only, resolved->string()) == read_only.end())
      read_only.push_back(resolved->string());
  }

  auto rules = build_sandbox_profile(plugin->string(), work->string(), read_only);
  if (!rules) return std::unexpected(rules.error());

  Command command{sandbox_program, {kSandboxFlags.begin(), kSandboxFlags.end()}};
  for (auto& a : sandbox_rule_arguments(*rules)) command.arg(std::move(a));
  // --clearenv has to stand before the --setenv options below, since bubblewrap handles them in
  // order and would otherwise drop the new values too.
  command.arg("--dev").arg("/dev").arg("--proc").arg("/proc").arg("--clearenv");
  // The run hands the system-call filter over on this descriptor (plugin/calistirma/fence.h).
  command.arg("--seccomp").arg(std::to_string(kSandboxSeccompFd));
  // Home, temporary files and caches all point at the one host folder the program may write to.
  const std::string w = work->string();
  // C.UTF-8 is the UTF-8 locale every Linux system has.
  const std::array<std::pair<std::string_view, std::string>, 9> env = {{
      {"HOME", w},
      {"TMPDIR", w},
      {"XDG_CACHE_HOME", w},
      {"PYTHONPYCACHEPREFIX", w},
      {"PATH", "/usr/bin:/bin"},
      {"LANG", "C.UTF-8"},
      {"LC_ALL", "C.UTF-8"},
      {"PYTHONNOUSERSITE", "1"},
      {"PYTHONDONTWRITEBYTECODE", "1"},
  }};
  for (const auto& [name, value] : env) command.arg("--setenv").arg(std::string(name)).arg(value);
  // The -- ends bubblewrap's own options, so what follows is the program and, after it, its
  // arguments.
  command.arg("--chdir").arg(w).arg("--").arg(canonical_program->string());
  return command;
}

}  // namespace corvak::plugin::calistirma
