/*
 * Archives copies of the live catalogue in one folder, where the file name alone carries the date
 * text and the optional label, so every query starts from a directory listing. A new copy is
 * written first and old ones are pruned after it. Pruning and the recent list both depend on the
 * listing being newest first. A background loop compares the newest readable snapshot with the
 * live catalogue and takes another copy when enough has changed and no other work is running.
 */
#include "isler/snapshots.h"

#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "app/app_state.h"
#include "isler/backup.h"
#include "isler/swap.h"
#include "runtime/clock.h"
#include "runtime/files.h"
#include "runtime/log.h"
#include "runtime/text.h"
#include "transfer/cleanup.h"

namespace corvak::isler {
namespace fs = std::filesystem;

fs::path job_snapshot_folder() { return app_support_dir() / "isler"; }

// The key order follows the assignments because the type is ordered_json. A missing label is
// written as null, so the "etiket" key is present either way.
nlohmann::ordered_json job_snapshot_json(const JobSnapshotInfo& i) {
  nlohmann::ordered_json j;
  j["ad"] = i.ad;
  j["yol"] = i.yol;
  j["tarih"] = i.tarih;
  j["klip"] = i.klip;
  j["karar"] = i.karar;
  j["bayt"] = i.bayt;
  j["etiket"] = i.etiket ? nlohmann::ordered_json(*i.etiket) : nlohmann::ordered_json(nullptr);
  j["okunamaz"] = i.okunamaz;
  return j;
}

// Works by code point, so accented letters survive while spaces, punctuation and ill-formed bytes
// each become one '-'. Outer hyphens are trimmed but inner runs are not collapsed: " Gün 1/2"
// gives "Gün-1-2", and "a - b" gives "a---b". A label with nothing to keep gives an empty string,
// which the caller treats as no label.
std::string clean_snapshot_label(std::string_view label) {
  std::string out;
  const auto* s = reinterpret_cast<const uint8_t*>(label.data());
  const auto length = static_cast<int32_t>(label.size());
  int32_t i = 0;
  while (i < length) {
    const int32_t start = i;
    UChar32 c = 0;
    // U8_NEXT moves i past the sequence it read and sets c negative for ill-formed UTF-8, so the
    // loop advances even on broken input.
    U8_NEXT(s, i, length, c);
    const int8_t type = c < 0 ? 0 : u_charType(c);
    const bool keep = c >= 0 && (c == '_' || u_hasBinaryProperty(c, UCHAR_ALPHABETIC) ||
                                 type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER ||
                                 type == U_OTHER_NUMBER);
    if (keep) {
      out.append(
          label.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    } else {
      out.push_back('-');
    }
  }
  const auto first = out.find_first_not_of('-');
  if (first == std::string::npos) return {};
  const auto last = out.find_last_not_of('-');
  return out.substr(first, last - first + 1);
}

// Reads the label back from after the first "--": "is-X--Gün-1-2.db" gives "Gün 1 2". The cleaning
// cannot be undone, since each inner hyphen becomes a space whatever character it replaced.
std::optional<std::string> parse_job_snapshot_name(std::string_view name) {
  if (name.size() < 6 || !name.starts_with("is-") || !name.ends_with(".db")) return std::nullopt;
  const std::string_view middle = name.substr(3, name.size() - 6);
  const auto split = middle.find("--");
  if (split == std::string_view::npos) return std::nullopt;
  std::string label(middle.substr(split + 2));
  const auto first = label.find_first_not_of('-');
  if (first == std::string::npos) return std::nullopt;
  label = label.substr(first, label.find_last_not_of('-') - first + 1);
  std::replace(label.begin(), label.end(), '-', ' ');
  return label;
}

namespace {

bool name_taken(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

std::int64_t whole_seconds(const timespec& t) {
  return t.tv_sec < 0 ? 0 : static_cast<std::int64_t>(t.tv_sec);
}

// An existing folder is not an error. The mode is set on each call, so a folder made earlier with
// wider permissions is narrowed to its owner too; a failed chmod is ignored.
bool make_private_folder(const fs::path& folder, std::string& error) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    error = os_error_text(ec.value());
    return false;
  }
  (void)::chmod(folder.c_str(), 0700);
  return true;
}

}  // namespace

// Gives nullopt when the folder or the copy fails, with the reason only in the log. The counts and
// date returned come from the summary of the finished copy, not from the live connection.
std::optional<JobSnapshotInfo> take_job_snapshot(db::Connection& db, std::int64_t now,
                                                 const std::optional<std::string>& label) {
  const fs::path folder = job_snapshot_folder();
  std::string error;
  if (!make_private_folder(folder, error)) {
    write_log_line(kLogWarning, "iş arşivi oluşturulamadı: " + error);
    return std::nullopt;
  }
  std::string base = "is-" + utc_date_text(now);
  if (label) {
    const std::string cleaned = clean_snapshot_label(*label);
    if (!cleaned.empty()) base += "--" + cleaned;
  }
  std::string name = base + ".db";
  // A name already in use gets "-2" up to "-999", and after that the time in seconds. The single
  // hyphen matters: "--" is what marks a label.
  if (name_taken(folder / name)) {
    name.clear();
    for (int k = 2; k <= 999 && name.empty(); ++k) {
      const std::string candidate = base + "-" + std::to_string(k) + ".db";
      if (!name_taken(folder / candidate)) name = candidate;
    }
    if (name.empty()) name = base + "-" + std::to_string(now) + ".db";
  }
  auto copied = backup_catalogue_to(db, folder / name, true);
  if (!copied) {
    write_log_line(kLogWarning, "iş arşivlenemedi: " + copied.error());
    return std::nullopt;
  }
  // Runs only once the new copy exists, so a failed copy does not cost an older snapshot.
  prune_job_snapshots();
  JobSnapshotInfo info;
  info.ad = name;
  info.yol = copied->yol;
  info.etiket = parse_job_snapshot_name(name);
  info.tarih = copied->bilgi.tarih;
  info.klip = copied->bilgi.klip;
  info.karar = copied->bilgi.karar;
  info.bayt = copied->bilgi.bayt;
  return info;
}

// Newest first by modification time, with nanoseconds deciding between files of the same second. A
// missing folder gives an empty list.
std::vector<SnapshotFile> list_snapshot_folder(const fs::path& folder) {
  std::vector<SnapshotFile> out;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with("is-") || !name.ends_with(".db")) continue;
    struct stat st {};
    // lstat does not follow links, so a symbolic link with a matching name is left out, as are
    // folders.
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    out.push_back({name, it->path(), st.st_mtim, whole_seconds(st.st_mtim),
                   static_cast<std::uint64_t>(st.st_size)});
  }
  std::stable_sort(out.begin(), out.end(), [](const SnapshotFile& a, const SnapshotFile& b) {
    if (a.mtime.tv_sec != b.mtime.tv_sec) return a.mtime.tv_sec > b.mtime.tv_sec;
    return a.mtime.tv_nsec > b.mtime.tv_nsec;
  });
  return out;
}

std::vector<SnapshotFile> list_job_snapshot_files() {
  return list_snapshot_folder(job_snapshot_folder());
}

// Marks first and deletes afterwards. Labelled and unlabelled files are ranked separately, so many
// automatic snapshots cannot push out labelled ones by count; the size cap then applies to both
// groups together.
std::size_t prune_job_snapshots() {
  const auto files = list_job_snapshot_files();
  std::vector<std::size_t> rank(files.size());
  std::vector<bool> marked(files.size(), false);
  std::size_t labelled = 0, unlabelled = 0;
  std::uint64_t kept_total = 0, listed_total = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const bool has_label = parse_job_snapshot_name(files[i].name).has_value();
    // The list is newest first, so rank 0 is the newest of its group. With a limit of 3, ranks 0
    // to 2 stay and rank 3 is marked.
    rank[i] = has_label ? labelled++ : unlabelled++;
    marked[i] = rank[i] >= (has_label ? kLabelledKept : kUnlabelledKept);
    listed_total += files[i].size;
    if (!marked[i]) kept_total += files[i].size;
  }
  // Each round marks the oldest file still kept, labelled or not, until the total fits. The newest
  // kProtectedNewest of each group are passed over, so the archive may stay above the cap when
  // only those remain.
  while (kept_total > kArchiveCapBytes) {
    bool found = false;
    for (std::size_t i = files.size(); i-- > 0;) {
      if (marked[i] || rank[i] < kProtectedNewest) continue;
      marked[i] = true;
      kept_total -= std::min(kept_total, files[i].size);
      found = true;
      break;
    }
    if (!found) break;
  }
  std::size_t deleted = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!marked[i]) continue;
    // A file that cannot be deleted is logged and the rest are still tried; it is not counted as
    // deleted.
    if (auto failed = delete_job_snapshot(files[i].name)) {
      write_log_line(kLogWarning, "eski iş silinemedi (" + files[i].name + "): " + *failed);
    } else {
      ++deleted;
    }
  }
  if (deleted > 0) {
    write_log_line(kLogInfo, std::to_string(deleted) + " eski iş fotoğrafı budandı");
  } else if (files.size() >= kUnlabelledKept) {
    write_log_line(kLogInfo, std::to_string(files.size()) + " iş fotoğrafı duruyor (" +
                                 std::to_string(listed_total) + " bayt), budanacak yok — " +
                                 std::to_string(kUnlabelledKept) + " adsız ve " +
                                 std::to_string(kLabelledKept) + " etiketli en yeni korunuyor");
  }
  return deleted;
}

void run_snapshot_pruning() {
  // A steady clock keeps the measured duration right even if the system time is changed meanwhile.
  const auto start = std::chrono::steady_clock::now();
  const std::size_t swept = transfer::sweep_stale_temp_copies({job_snapshot_folder()});
  if (swept > 0)
    write_log_line(kLogInfo, "iş arşivinde " + std::to_string(swept) + " yarım yedek temizlendi");
  const std::size_t deleted = prune_job_snapshots();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
  write_log_line(kLogInfo, "iş arşivi budama tamamlandı — " + std::to_string(ms) + "ms · " +
                               std::to_string(deleted) + " eski iş kaldırıldı");
}

// Accepts a bare file name only, so the joined path stays directly in the snapshot folder. ".." is
// refused anywhere, even in "a..b.db". A NUL is refused because c_str() would end there and name a
// different file.
std::optional<fs::path> job_snapshot_path(std::string_view name) {
  if (name.empty() || name.find('/') != std::string_view::npos ||
      name.find('\\') != std::string_view::npos || name.find("..") != std::string_view::npos ||
      name.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  const fs::path path = job_snapshot_folder() / std::string(name);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return path;
}

// The result is the error text, so nullopt means the file was deleted.
std::optional<std::string> delete_job_snapshot(std::string_view name) {
  auto path = job_snapshot_path(name);
  if (!path) return std::string(kJobNotFound);
  if (::unlink(path->c_str()) != 0) return os_error_text(errno);
  return std::nullopt;
}

// A file that cannot be inspected still gives an entry, dated by its modification time and flagged
// okunamaz, so it stays visible in lists.
JobSnapshotInfo read_job_snapshot(const SnapshotFile& file) {
  JobSnapshotInfo info;
  info.ad = file.name;
  info.yol = text_of(file.path);
  info.etiket = parse_job_snapshot_name(file.name);
  auto summary = inspect_catalogue_file(file.path);
  if (summary) {
    info.tarih = summary->tarih;
    info.klip = summary->klip;
    info.karar = summary->karar;
    info.bayt = summary->bayt;
  } else {
    write_log_line(kLogWarning, "iş fotoğrafı okunamadı (" + file.name + "): " + summary.error());
    info.tarih = file.seconds;
    info.bayt = file.size;
    info.okunamaz = true;
  }
  return info;
}

// The limit is applied by modification time before any file is opened, which bounds the number of
// catalogues read. The survivors are then ordered by the date in their summary, which can differ
// from the file time.
std::vector<JobSnapshotInfo> recent_job_snapshots(std::size_t limit) {
  auto files = list_job_snapshot_files();
  if (files.size() > limit) files.resize(limit);
  std::vector<JobSnapshotInfo> out;
  out.reserve(files.size());
  for (const auto& f : files) out.push_back(read_job_snapshot(f));
  std::stable_sort(out.begin(), out.end(), [](const JobSnapshotInfo& a, const JobSnapshotInfo& b) {
    return a.tarih > b.tarih;
  });
  return out;
}

// Uses names and file metadata only and opens no catalogue. Times before 1970 do not count towards
// newest, which stays unset in an empty folder.
JobArchiveStats job_archive_stats() {
  JobArchiveStats stats;
  std::error_code ec;
  for (fs::directory_iterator it(job_snapshot_folder(), ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with("is-") || !name.ends_with(".db")) continue;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    ++stats.count;
    stats.bytes += static_cast<std::uint64_t>(st.st_size);
    if (st.st_mtim.tv_sec >= 0) {
      const auto s = static_cast<std::int64_t>(st.st_mtim.tv_sec);
      stats.newest = stats.newest ? std::max(*stats.newest, s) : s;
    }
  }
  return stats;
}

// Ignores the retention limits, labels included. Files that cannot be removed are skipped, so the
// result counts actual removals.
std::uint64_t clear_all_job_snapshots() {
  std::uint64_t removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(job_snapshot_folder(), ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!is_valid_utf8(name) || !name.starts_with("is-") || !name.ends_with(".db")) continue;
    if (::unlink(it->path().c_str()) == 0) ++removed;
  }
  return removed;
}

// Within a day of the reference only 150 more decisions count. Later, or with no reference, one
// undo is enough as well. For example, going from 400 to 520 decisions is a growth of 120: not due
// after two hours, but due after 25 hours if something was undone.
bool automatic_snapshot_due(std::optional<std::int64_t> reference_time,
                            std::int64_t reference_decisions, std::int64_t decided_now,
                            bool undo_since_reference, std::int64_t now) {
  const std::int64_t growth = decided_now - reference_decisions;
  const std::int64_t since = reference_time.value_or(0);
  if (reference_time && now - since <= 86399) return growth >= 150;
  return growth >= 150 || undo_since_reference;
}

namespace {
bool machine_busy(const app::AppState& state) {
  return state.user_jobs_running.load(std::memory_order_acquire) != 0 ||
         state.analysis_rounds_running.load(std::memory_order_acquire) != 0 ||
         state.heavy_copy_running.load(std::memory_order_acquire);
}
}  // namespace

// The snapshot files are read before the catalogue lock is taken, so the lock is not held while
// they are opened. A null clock means wall time.
std::optional<JobSnapshotInfo> automatic_snapshot_pass(app::AppState& state,
                                                       std::int64_t (*clock)()) {
  auto now_of = [clock] { return clock ? clock() : wall_seconds(); };
  if (machine_busy(state)) return std::nullopt;
  std::optional<std::int64_t> reference_time;
  std::int64_t reference_decisions = 0;
  // Unreadable snapshots carry no usable decision count, so the first readable one of three is the
  // reference. If none is readable, the pass goes on as if there were no earlier snapshot.
  for (const auto& info : recent_job_snapshots(3)) {
    if (info.okunamaz) continue;
    reference_time = info.tarih;
    reference_decisions = info.karar;
    break;
  }
  auto lock = state.catalogue.lock();
  if (!lock) return std::nullopt;
  db::Connection& db = **lock;
  const std::int64_t decided = count_decided_files(db);
  // Without a reference the bound is 0, so any row with a positive time counts. A failed query is
  // taken as no undo.
  auto undo = db.query_int64("SELECT count(*) FROM eylemler WHERE created_at > ?1",
                             reference_time.value_or(0));
  const bool undo_since = undo && *undo >= 1;
  if (!automatic_snapshot_due(reference_time, reference_decisions, decided, undo_since, now_of()))
    return std::nullopt;
  // Checked again because work may have started during the file reads or the wait for the lock.
  if (machine_busy(state) || state.mutation_running.load(std::memory_order_acquire))
    return std::nullopt;
  auto made = take_job_snapshot(db, now_of(), std::nullopt);
  if (made) {
    write_log_line(kLogInfo, "otomatik arşiv: " + made->ad + " (" + std::to_string(made->klip) +
                                 " klip, " + std::to_string(made->karar) + " karar — arşivdeki " +
                                 std::to_string(reference_decisions) + ")");
  }
  return made;
}

// Holds only a weak pointer while sleeping, so the loop does not keep the application state alive;
// it ends at the first wake-up after the state is gone. Two waits come before the first pass.
void job_snapshot_activity(std::weak_ptr<app::AppState> state) {
  catalogue_workers().sleep_unless_woken(std::chrono::seconds(120), false);
  for (;;) {
    catalogue_workers().sleep_unless_woken(std::chrono::seconds(120), true);
    auto live = state.lock();
    if (!live) return;
    (void)automatic_snapshot_pass(*live);
  }
}

}  // namespace corvak::isler
