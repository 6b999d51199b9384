/*
 * Turns program names into absolute paths, wraps them in commands that run at a lower priority,
 * and finds out whether such a command works by running it with -version. A lookup goes through
 * the process-wide path list first and searches the folders on a miss. The availability checks
 * build the same wrapped command a real run uses, so a wrapper that fails counts as a program that
 * fails. Guarded globals hold the shared state; the path list stays locked while the search takes
 * the test folder's lock, so nothing may take those two in the opposite order.
 */
#include "surec/programs.h"

#include "surec/helper_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <system_error>
#include <utility>
#include <vector>

#include "guc/power_state.h"
#include "runtime/guarded.h"
#include "runtime/log.h"
#include "runtime/text.h"

namespace corvak {
inline namespace surec {
namespace fs = std::filesystem;

namespace {

// (name, resolved path), in the order first asked; never refreshed.
using HelperPathCache = std::vector<std::pair<std::string, std::string>>;
Guarded<HelperPathCache> g_cache;
Guarded<std::optional<fs::path>> g_test_folder;

// The file a program check ran, as far as a change to it shows: a program
// replaced, rewritten or made unrunnable differs in one of these.
struct ProgramFile {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  mode_t mode = 0;
  std::int64_t mtime_ns = 0;
  // Moves even when a rewrite is followed by setting the old mtime back.
  std::int64_t ctime_ns = 0;
  bool operator==(const ProgramFile&) const = default;
};

// The cast comes before the multiplication so the product is 64-bit: 1 s and 500'000'000 ns give
// 1'500'000'000.
std::int64_t nanoseconds_of(const timespec& t) {
  return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// stat follows links, so the record describes the target; a missing path or a folder gives
// nullopt.
std::optional<ProgramFile> program_file(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return ProgramFile{st.st_dev,
                     st.st_ino,
                     st.st_size,
                     st.st_mode,
                     nanoseconds_of(st.st_mtim),
                     nanoseconds_of(st.st_ctim)};
}

// A check that answered yes, kept for the life of the process while the same
// file sits at the program's path. A no is never kept: it may come from a
// start the system refused for a moment.
struct KeptCheck {
  // Part of the key: the same program behind nice and behind chrt is checked separately.
  Command command;
  std::string program;
  ProgramFile file;
};
Guarded<std::vector<KeptCheck>> g_checks;

bool is_regular_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);  // follows links, as a start would
}

// Build-target suffixes that packaged copies of a program may carry.
constexpr std::array<std::string_view, 3> kTargetSuffixes = {
    "-aarch64-apple-darwin", "-x86_64-unknown-linux-gnu", "-aarch64-unknown-linux-gnu"};

constexpr std::array<std::string_view, 10> kReportIds = {
    "ffmpeg",          "ffprobe",           "whisper_cli", "corvak_atlas",     "corvak_elisareti",
    "corvak_embedder", "corvak_eslik_kapi", "corvak_ocr",  "corvak_ruruvazed", "corvak_telefon"};

}  // namespace

// Only the parent is used, so the result holds even when Linux appends " (deleted)" to the link of
// a replaced executable.
std::optional<fs::path> executable_folder() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

// A path comes back even when no candidate was accepted, so a caller that needs the file must look
// again. With /opt/app as the folder, "ffmpeg" tries /opt/app/ffmpeg, then the system folders, and
// falls back to /opt/app/ffmpeg.
std::string helper_search_paths(std::string_view name, const std::optional<fs::path>& exe_folder,
                                const std::function<bool(const fs::path&)>& accept) {
  std::vector<fs::path> candidates;
  // The stars open the lock result, the guard and the optional in turn. The lock ends with this
  // statement, so `accept` runs without it.
  if (auto test = g_test_folder.lock(); test && **test) candidates.push_back(***test / name);
  if (exe_folder) candidates.push_back(*exe_folder / name);
  for (const char* dir : {"/usr/bin", "/bin", "/usr/sbin"})
    candidates.push_back(fs::path(dir) / name);
  for (const auto& c : candidates) {
    if (accept(c)) return utf8_lossy(c.native());
  }
  if (exe_folder) return utf8_lossy((*exe_folder / name).native());
  return "/" + std::string(name);
}

// Passing no executable folder keeps a bundled program of the same name from being picked.
std::string system_program_path(std::string_view name) {
  return helper_search_paths(name, std::nullopt,
                             [](const fs::path& p) { return ::access(p.c_str(), X_OK) == 0; });
}

// Names already in the path cache keep their old path until the cache is cleared.
void set_test_helper_folder(fs::path folder) {
  if (auto test = g_test_folder.lock()) **test = std::move(folder);
}

bool is_expected_program(std::string_view name) {
  return name.starts_with("corvak-") || name == "ffmpeg" || name == "ffprobe" ||
         name == "whisper-cli";
}

std::string locate_helper_program(std::string_view name) {
  std::string path = helper_search_paths(name, executable_folder(), is_regular_file);
  if (!is_regular_file(path) && is_expected_program(name)) {
    write_log_line(kLogError, "uygulama paketi eksik: " + std::string(name) +
                                  " program klasöründe yok — Corvak yeniden kurulmalı");
  }
  return path;
}

std::string resolve_helper_program(std::string_view name) {
  // The lock is held during the search, so two first lookups of one name
  // cannot both log it as missing.
  auto cache = g_cache.lock();
  // A holder that failed inside may have left the list half-written.
  if (!cache) return locate_helper_program(name);
  for (const auto& [cached_name, path] : **cache) {
    if (cached_name == name) return path;
  }
  // A miss is stored as well: it is logged once, and a program installed later goes unnoticed
  // while the entry stays.
  std::string path = locate_helper_program(name);
  (*cache)->emplace_back(std::string(name), path);
  return path;
}

// Looks at the disk on each call, so a program added or removed while the process runs is noticed.
std::optional<std::string> embedder_program_path() {
  std::string path = helper_search_paths("corvak-embedder", executable_folder(), is_regular_file);
  if (!is_regular_file(path)) return std::nullopt;
  return path;
}

namespace {

// chrt starts ionice, which starts the program. The program path must stay last, so that arguments
// appended later reach the program and not a wrapper.
Command idle_command(std::string_view program_path) {
  return Command{std::string(kChrtPath),
                 {"--idle", "0", std::string(kIonicePath), "-c", "3", std::string(program_path)}};
}

}  // namespace

bool idle_priority_available() {
  // A sandbox may refuse the classes: chrt then fails before the program runs.
  static const bool available = [] {
    // true succeeds whatever -version means to it, so a failure here points to the wrappers.
    const bool runs = answers_version(idle_command("/bin/true"));
    if (!runs)
      write_log_line(kLogWarning, "boşta önceliği kullanılamıyor; baskı altında da nice 10");
    return runs;
  }();
  return available;
}

// The probe behind idle_priority_available is reached only under pressure.
Command low_priority_command(std::string_view program_path, bool under_pressure) {
  if (under_pressure && idle_priority_available()) return idle_command(program_path);
  return Command{std::string(kNicePath), {"-n", "10", std::string(program_path)}};
}

Command ffmpeg_command_for(std::string_view ffmpeg_path, bool under_pressure) {
  Command c = low_priority_command(ffmpeg_path, under_pressure);
  c.arg("-threads").arg("1").arg("-filter_threads").arg("1");
  return c;
}

Command ffmpeg_command() {
  return ffmpeg_command_for(resolve_helper_program("ffmpeg"), power_pressure().has_value());
}

// Takes a copy, so the caller's command stays without -version; program_answers_version compares
// and stores it in that form. A failed start or wait counts as no.
bool answers_version(Command command) {
  command.arg("-version");
  SpawnOptions options;  // output is not needed, only the exit status
  auto child = ChildProcess::spawn(command, options);
  if (!child) return false;
  auto status = child->wait();
  return status && status->success();
}

bool program_answers_version(const Command& command, const std::string& program,
                             std::chrono::nanoseconds settled_age) {
  const auto before = program_file(program);
  if (before) {
    // The lock is released before the program runs, so a slow start does not hold up other checks.
    // Two threads may then run the same check at once.
    auto kept = g_checks.lock();
    if (kept) {
      for (const auto& k : **kept)
        if (k.command == command && k.program == program && k.file == *before) return true;
    }
  }
  timespec started{};
  ::clock_gettime(CLOCK_REALTIME, &started);  // the clock file times are taken from
  // With an age of 1 s and a start at 100.0 s the bound is 99.0 s: a file changed at 98.9 s is
  // settled, one changed at exactly 99.0 s is not.
  const std::int64_t settled_before = nanoseconds_of(started) - settled_age.count();
  const bool answered = answers_version(command);
  const bool settled =
      before && before->mtime_ns < settled_before && before->ctime_ns < settled_before;
  // The second look catches a file replaced during the run. The answer is still returned, but it
  // cannot be tied to one file and is not kept.
  if (answered && settled && program_file(program) == before) {
    // Erasing first leaves one entry per command and program, even after a concurrent check or a
    // replaced file.
    if (auto kept = g_checks.lock()) {
      std::erase_if(
          **kept, [&](const KeptCheck& k) { return k.command == command && k.program == program; });
      (*kept)->push_back({command, program, *before});
    }
  }
  return answered;
}

// The path is passed beside the command because the command itself starts nice or chrt. A change
// in power pressure can change the command and so ask again.
bool ffmpeg_available() {
  const std::string ffmpeg = resolve_helper_program("ffmpeg");
  return program_answers_version(ffmpeg_command_for(ffmpeg, power_pressure().has_value()), ffmpeg);
}

bool ffprobe_available() {
  const std::string ffprobe = resolve_helper_program("ffprobe");
  return program_answers_version(low_priority_command(ffprobe, power_pressure().has_value()),
                                 ffprobe);
}

// Each check may start a child and wait for it. A plain json object would sort its keys and put
// ffmpeg first.
nlohmann::ordered_json tooling() {
  nlohmann::ordered_json answer;
  answer["ffprobe"] = ffprobe_available();
  answer["ffmpeg"] = ffmpeg_available();
  return answer;
}

// Example: "/opt/app/corvak-ocr-x86_64-unknown-linux-gnu" loses its folder and suffix, and
// "corvak-ocr" becomes "corvak_ocr".
std::string helper_report_id(std::string_view path_or_name) {
  std::string_view name = path_or_name;
  if (auto slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  // Repeats until a full pass strips nothing, so stacked suffixes go in any order; each strip
  // shortens the name, so the loop ends.
  for (bool stripped = true; stripped;) {
    stripped = false;
    for (std::string_view suffix : kTargetSuffixes) {
      if (name.ends_with(suffix)) {
        name.remove_suffix(suffix.size());
        stripped = true;
      }
    }
  }
  // Reached by an empty input, a path ending in "/" or a name that was nothing but suffixes.
  if (name.empty()) return "diger";
  std::string id(name);
  for (char& c : id) {
    if (c == '-') c = '_';
  }
  // The match is exact, which keeps the set of possible ids fixed whatever path comes in.
  for (std::string_view known : kReportIds) {
    if (id == known) return id;
  }
  return "diger";
}

namespace programs_detail {
// The two locks are taken one after the other, not together. The test folder and the idle priority
// answer are left as they are.
void clear_helper_path_cache() {
  if (auto cache = g_cache.lock()) (*cache)->clear();
  if (auto kept = g_checks.lock()) (*kept)->clear();
}
}  // namespace programs_detail

}  // namespace surec
}  // namespace corvak
