/*
 * Deletes temporary copies that other processes left in transfer folders. Retiring a job collects
 * its folders in the registry; the cleanup thread takes them over, sweeps those on reachable
 * volumes and writes the others to a queue file, which sweep_queued_folders_now works through
 * later. The registry lock guards the collected folders and g_queue_mutex the queue file, and the
 * functions here hold neither while they sweep. A file goes only when its name, the process id in
 * it, its type and its age all allow it.
 */
#include "transfer/cleanup.h"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/volumes.h"
#include "runtime/clock.h"
#include "runtime/files.h"
#include "runtime/log.h"
#include "runtime/text.h"

namespace corvak::transfer {
namespace fs = std::filesystem;

namespace {

// Held over the whole read, change and write of the queue file. Otherwise two threads could start
// from the same list, and the later write would lose the other's entries.
std::mutex g_queue_mutex;

fs::path queue_path() { return app_support_dir() / std::string(kCleanupQueueFile); }

std::vector<Temizlenecek> read_queue() {
  std::ifstream in(queue_path(), std::ios::binary);
  if (!in) return {};
  std::ostringstream buf;
  buf << in.rdbuf();
  // A file that does not parse reads as an empty queue, like one that cannot be opened.
  auto parsed = parse_cleanup_queue(buf.str());
  return parsed ? *parsed : std::vector<Temizlenecek>{};
}

void write_queue(const std::vector<Temizlenecek>& queue, const std::vector<Temizlenecek>& before) {
  if (queue == before) return;
  if (queue.empty()) {
    std::error_code ec;
    fs::remove(queue_path(), ec);
    return;
  }
  const std::string bytes = serialize_cleanup_queue(queue);
  std::ofstream out(queue_path(), std::ios::binary | std::ios::trunc);
  out << bytes;
  out.flush();
  if (!out) write_log_line(kLogWarning, "temizlik kuyruğu yazılamadı: " + os_error_text(errno));
}

void drop_expired(std::vector<Temizlenecek>& queue, std::int64_t now) {
  // An age of exactly 30 days (2,592,000 s) is already expired. A stamp later than now gives a
  // negative age and stays.
  std::erase_if(queue,
                [&](const Temizlenecek& t) { return now - t.eklendi >= kCleanupKeepSeconds; });
}

bool same_components(const fs::path& a, const fs::path& b) {
  // Compares the text of the paths without asking the disk: "x/./y" equals "x/y", but a link and
  // its target differ.
  return a.lexically_normal() == b.lexically_normal();
}

// The current name form: "corvak-" + 16 lower-case hex + "." + hex run.
bool spared_by_name(std::string_view middle, std::uint64_t pid) {
  if (middle.starts_with("corvak-")) {
    const auto rest = middle.substr(7);
    const size_t dot = rest.find('.');
    if (dot == 16 &&
        rest.substr(0, 16).find_first_not_of("0123456789abcdef") == std::string_view::npos) {
      const auto tag = rest.substr(17);
      if (!tag.empty() &&
          tag.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos) {
        // More than 16 hex digits do not fit into 64 bits, and stoull would throw on them.
        if (tag.size() > 16) return false;
        const std::uint64_t value = std::stoull(std::string(tag), nullptr, 16);
        // The upper 32 bits hold the process id: the tag 123400000007 gives 0x1234, so process
        // 4660 spares that file.
        return (value >> 32) == pid;
      }
    }
  }
  // The older form ends in ".<pid>".
  const size_t last = middle.rfind('.');
  const auto digits = last == std::string_view::npos ? std::string_view() : middle.substr(last + 1);
  // Process 4242 spares "film.mov.4242". A 32-bit number has at most ten digits; 4294967296 passes
  // this count and fails the range test below.
  if (digits.empty() || digits.size() > 10 ||
      digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return false;
  }
  const std::uint64_t value = std::stoull(std::string(digits));
  return value <= UINT32_MAX && value == pid;
}

}  // namespace

std::expected<std::vector<Temizlenecek>, std::string> parse_cleanup_queue(std::string_view bytes) {
  try {
    bool duplicate = false;
    std::vector<std::set<std::string>> keys;
    const auto doc = nlohmann::json::parse(
        bytes, [&](int depth, nlohmann::json::parse_event_t e, nlohmann::json& v) {
          if (e == nlohmann::json::parse_event_t::object_start) keys.emplace_back();
          if (e == nlohmann::json::parse_event_t::object_end && !keys.empty()) keys.pop_back();
          // Depth 2 means a key of an object directly inside the outer list. The parser itself
          // accepts a repeated key without an error, so the names seen are kept per open object,
          // and an entry with two "klasor" fields makes the whole text invalid.
          if (e == nlohmann::json::parse_event_t::key && depth == 2 && !keys.empty() &&
              !keys.back().insert(v.get<std::string>()).second) {
            duplicate = true;
          }
          return true;
        });
    if (duplicate) return std::unexpected(std::string("duplicate field"));
    if (!doc.is_array()) return std::unexpected(std::string("not a list"));
    std::vector<Temizlenecek> queue;
    for (const auto& e : doc) {
      // One bad entry refuses the whole list. Further fields are ignored, and a time such as 1.5
      // is not an integer.
      if (!e.is_object() || !e.contains("klasor") || !e.contains("eklendi") ||
          !e["klasor"].is_string() || !e["eklendi"].is_number_integer()) {
        return std::unexpected(std::string("entry without klasor and eklendi"));
      }
      queue.push_back({e["klasor"].get<std::string>(), e["eklendi"].get<std::int64_t>()});
    }
    return queue;
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::string serialize_cleanup_queue(const std::vector<Temizlenecek>& queue) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& t : queue) out.push_back({{"klasor", t.klasor}, {"eklendi", t.eklendi}});
  // Bytes that are not valid UTF-8 are replaced; the default handler would throw.
  return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void retire_transfer_job(TransferRegistry& registry, std::string_view job_id) {
  const auto it = std::find_if(
      registry.jobs.begin(), registry.jobs.end(),
      [&](const TransferJob& j) { return j.id == job_id && j.hal != TransferState::Sirada; });
  // A job in state Sirada is not matched above, so it adds no folders, yet it is dropped below
  // with its journal. The folders are gathered before the erase, because the iterator points into
  // the job list.
  if (it != registry.jobs.end()) {
    std::set<fs::path> folders;
    const fs::path target = it->hedef;
    for (const auto& [source, name] : it->folders) folders.insert(target / name);
    for (const auto* map : {&it->primary, &it->backup}) {
      for (const auto& [yol, record] : *map) folders.insert(fs::path(yol).parent_path());
    }
    folders.insert(target);
    for (const auto& folder : folders) {
      if (folder.empty() || same_components(folder, "/")) continue;
      const bool known = std::any_of(registry.sweep_folders.begin(), registry.sweep_folders.end(),
                                     [&](const fs::path& f) { return same_components(f, folder); });
      if (!known) registry.sweep_folders.push_back(folder);
    }
  }
  std::erase_if(registry.jobs, [&](const TransferJob& j) { return j.id == job_id; });
  std::error_code ec;
  fs::remove(registry.journal_folder / (std::string(job_id) + ".jsonl"), ec);
}

void start_orphan_cleanup_thread() {
  std::vector<fs::path> folders;
  {
    auto registry = transfer_registry().lock();
    if (!registry) return;
    // The swap leaves the registry's list empty, so a later call does not take these folders
    // again.
    folders.swap((*registry)->sweep_folders);
  }
  if (folders.empty()) return;
  try {
    std::thread([folders = std::move(folders)] {
      pthread_setname_np(pthread_self(), "corvak-yetim");
      // An exception that left the thread function would end the whole process.
      try {
        orphan_cleanup_body(folders, wall_seconds());
      } catch (const std::exception& e) {
        write_log_line(kLogError, std::string("yetim temizliği durdu: ") + e.what());
      }
    }).detach();
  } catch (const std::exception&) {
    // Not swept in this run; the name-based sweep of the next copy or the
    // next retirement of these folders catches them.
  }
}

void orphan_cleanup_body(const std::vector<fs::path>& folders, std::int64_t now) {
  std::map<fs::path, bool> available;  // per volume root, for this run
  std::vector<fs::path> reachable, unreachable;
  for (const auto& folder : folders) {
    // Paths without a volume root share the entry "/". The volume is asked once per root, however
    // many folders lie on it.
    const fs::path root = volumes_root_of_path(folder).value_or("/");
    auto [it, inserted] = available.emplace(root, false);
    if (inserted) it->second = volume_available(folder);
    (it->second ? reachable : unreachable).push_back(folder);
  }
  if (!unreachable.empty()) {
    std::lock_guard lock(g_queue_mutex);
    const std::vector<Temizlenecek> before = read_queue();
    std::vector<Temizlenecek> queue = before;
    drop_expired(queue, now);
    for (const auto& folder : unreachable) {
      const std::string text = utf8_lossy(folder.native());
      // A folder queued again moves to the end with a new time, so its 30 days start over and the
      // oldest entries stay in front. The cap below cuts there: of 53 entries the first 3 go.
      std::erase_if(queue, [&](const Temizlenecek& t) { return t.klasor == text; });
      queue.push_back({text, now});
    }
    if (queue.size() > kCleanupMaxEntries)
      queue.erase(queue.begin(), queue.end() - kCleanupMaxEntries);
    write_queue(queue, before);
  }
  log_orphan_temps_removed(reachable);
}

void sweep_queued_folders_now(std::int64_t now) {
  std::vector<fs::path> taken;
  {
    std::lock_guard lock(g_queue_mutex);
    const std::vector<Temizlenecek> before = read_queue();
    std::vector<Temizlenecek> queue = before;
    drop_expired(queue, now);
    std::erase_if(queue, [&](const Temizlenecek& t) {
      // Unreachable folders stay with their old time. Reachable ones leave the queue before the
      // sweep, whatever it then removes.
      if (!volume_available(t.klasor)) return false;
      taken.emplace_back(t.klasor);
      return true;
    });
    write_queue(queue, before);
  }
  log_orphan_temps_removed(taken);
}

void log_orphan_temps_removed(const std::vector<fs::path>& folders) {
  if (folders.empty()) return;
  const std::size_t removed = sweep_stale_temp_copies(folders);
  if (removed != 0)
    write_log_line(kLogInfo, std::to_string(removed) + " yetim geçici kopya temizlendi");
}

std::size_t sweep_stale_temp_copies(const std::vector<fs::path>& folders) {
  // Only repeats are folded away: a dated sub-folder beside its target is swept
  // as well, since the sweep does not descend into sub-folders.
  std::vector<fs::path> kept;
  for (const auto& f : folders) {
    if (std::none_of(kept.begin(), kept.end(),
                     [&](const fs::path& k) { return same_components(k, f); })) {
      kept.push_back(f);
    }
    if (kept.size() == 200) break;
  }
  constexpr std::string_view suffix = ".corvak-gecici";
  const auto pid = static_cast<std::uint64_t>(::getpid());
  const std::int64_t now = wall_seconds();
  std::size_t removed = 0;
  for (const auto& folder : kept) {
    struct stat st {};
    // The volume is asked first, since stat could wait on one that does not answer.
    if (!volume_available(folder) || ::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      continue;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
      const std::string name = it->path().filename().string();
      // The suffix is 14 characters long and starts with a dot itself, so a file named just
      // ".corvak-gecici" passes the first tests. The length test stops it before the subtraction
      // below would wrap below zero.
      if (!is_valid_utf8(name) || !name.starts_with('.') || !name.ends_with(suffix) ||
          name.size() < 15)
        continue;
      const std::string_view middle =
          std::string_view(name).substr(1, name.size() - 1 - suffix.size());
      if (middle.empty() || spared_by_name(middle, pid)) continue;
      struct stat fst {};
      // lstat does not follow links, so a link is skipped and its target is left alone.
      if (::lstat(it->path().c_str(), &fst) != 0 || !S_ISREG(fst.st_mode)) continue;
      // A recent change may mean that another process is still writing the copy. At exactly 1800 s
      // the file stays, at 1801 s it goes.
      if (now - static_cast<std::int64_t>(fst.st_mtim.tv_sec) <= kOrphanAgeSeconds) continue;
      if (::unlink(it->path().c_str()) == 0) ++removed;
    }
  }
  return removed;
}

}  // namespace corvak::transfer
