#pragma once
// The sandbox a plugin program runs in. Plugins are unsigned folders copied
// in by hand, so every path the request names is checked first, and the
// program only ever starts inside bubblewrap: it sees the system's programs
// and libraries, its own folder, its work folder and the programs it was
// lent (all read-only but the work folder), no network but a private
// loopback, and none of the caller's environment.
//
//   auto paths = check_sandbox_input(request, plugin_dir);
//   auto command = build_sandbox_command(plugin_dir / "run", plugin_dir, *paths);
//   auto out = run_plugin_process(id, *command, request, 60, context);
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/child_process.h"

namespace corvak::plugin::calistirma {

inline constexpr std::string_view kSandboxProgram = "/usr/bin/bwrap";
inline constexpr std::string_view kSandboxUnavailable =
    "Plugin güvenlik katmanı bu sistemde kullanılamıyor.";

// The checked paths of one request: the canonical work folder and the lent
// program files (canonical, in key order of `runtimes`, without repeats).
struct SandboxPaths {
  std::string work_dir;
  std::vector<std::string> runtime_files;
  bool operator==(const SandboxPaths&) const = default;
};

// Reads back `plugin_dir`, `model_path`, `work_dir`, `runtimes` and the
// clips' `frames` of the request and checks each against the plugin root,
// the work root and the plugin's own folder. Nothing is started here.
std::expected<SandboxPaths, std::string> check_sandbox_input(
    std::string_view request, const std::filesystem::path& plugin_dir);

// One line of the profile: a read-only bind, the one writable bind, or a
// link the system keeps (/bin → usr/bin on a merged-/usr system).
struct SandboxRule {
  enum class Access { Read, Write, Link };
  Access access = Access::Read;
  std::string path;
  std::string link_target;  // only for Link
  bool directory = false;
  bool operator==(const SandboxRule&) const = default;
};

// Refuses a path with a control character; a symbolic link becomes a link
// rule, anything else a read rule (a folder covers what lies below it).
std::expected<SandboxRule, std::string> sandbox_path_rule(const std::string& path);

// The ordered rules: the system paths that exist here, the plugin folder,
// each read-only file, then the work folder as the only writable place.
// Repeats are dropped.
std::expected<std::vector<SandboxRule>, std::string> build_sandbox_profile(
    const std::string& plugin_dir, const std::string& work_dir,
    const std::vector<std::string>& read_only_files);

// The bubblewrap arguments of the rules, in order.
std::vector<std::string> sandbox_rule_arguments(const std::vector<SandboxRule>& rules);

// Whether bubblewrap at `program` can make a sandbox on this system (it may
// be missing, or user namespaces may be off); one short run of /usr/bin/true
// inside it. A success is remembered for the process.
bool sandbox_available(const std::string& program);

// The bubblewrap command that runs the program with the checked paths; the
// child is to lead its own process group and to get the run's fence (its
// seccomp program on descriptor 3), as run_plugin_process gives them.
std::expected<Command, std::string> build_sandbox_command(
    const std::filesystem::path& program, const std::filesystem::path& plugin_dir,
    const SandboxPaths& paths, const std::string& sandbox_program = std::string(kSandboxProgram));

}  // namespace corvak::plugin::calistirma
