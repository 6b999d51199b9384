/*
 * Finds live catalogue rows that share a content id, chooses the one that stays, and proves each
 * other copy equal to it byte by byte before it is handed on for rejection. Groups from
 * load_duplicate_groups become plans in plan_duplicate_groups, and verify_and_reject_copies takes
 * those plans one pair at a time through compare_on_volumes. Confirmed ids reach
 * reject_verified_copies only after the last comparison, because the catalogue lock is taken then
 * and not during the reads. One Reading per run carries the byte count and the progress emitter,
 * while the cancel flag is shared by the whole process.
 */
#include "kopya/duplicates.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>

#include "platform/path_queries.h"
#include "platform/volume_answers.h"
#include "platform/volume_call.h"
#include "platform/volumes.h"
#include "runtime/fill.h"
#include "runtime/log.h"

namespace corvak::kopya {
namespace {

// The unit of comparison, 8 MiB per file: a comparison holds two such buffers, and the cancel flag
// is looked at once per unit.
constexpr std::size_t kChunk = 8 << 20;
// Limits how many ids one state lookup gets: 1200 rows are asked for as 500, 500 and 200.
constexpr std::size_t kStateBatch = 500;

// Thins out progress events. The sink runs with the mutex held, so it must not call emit on the
// same emitter.
class ProgressEmitter {
 public:
  explicit ProgressEmitter(ProgressSink sink) : sink_(std::move(sink)) {}
  void emit(bool force, std::uint64_t okunan, std::uint64_t toplam) {
    std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    // The first event passes because last_ is still empty. A forced event passes too and restarts
    // the 150 ms window.
    if (!force && last_ && now - *last_ < std::chrono::milliseconds(150)) return;
    last_ = now;
    if (!sink_) return;
    try {
      sink_({{"okunan", okunan}, {"toplam", toplam}});
    } catch (...) {
      // A lost progress event costs nothing: the next one carries the totals.
    }
  }

 private:
  const ProgressSink sink_;
  std::mutex mutex_;
  std::optional<std::chrono::steady_clock::time_point> last_;
};

// Empty until a hook is set, which is why compare_copy tests it before calling.
std::function<void(const std::string&)>& after_chunk_hook() {
  static std::function<void(const std::string&)> hook;
  return hook;
}

// The side decides the cost of a failure in verify_and_reject_copies: one on the copy loses that
// copy, an unreachable or unreadable kept file loses the whole group.
struct Failure {
  Outcome outcome;
  Side side;
};

// Fills the buffer from the file until it is full or the file ends.
std::expected<std::size_t, int> fill(int fd, char* buf, std::size_t want) {
  std::size_t have = 0;
  // A single read may return fewer bytes than asked for. Looping until the buffer is full keeps
  // the two files' chunks aligned, so a result below `want` means the file ended.
  while (have < want) {
    const ssize_t n = ::read(fd, buf + have, want - have);
    if (n < 0) {
      // A signal interrupted the read before any data came; it is simply tried again.
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  return have;
}

// Closes the descriptor on every return path of compare_copy. It must not be copied, or two
// holders would close the same descriptor.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// One copy against the copy that stays; nothing on the way is a command error.
// `left`: the caller no longer waits for it, and it stops reading.
std::optional<Failure> compare_copy(const CopyCheckItem& kept, const CopyCheckItem& copy,
                                    std::atomic<std::uint64_t>& okunan,
                                    const std::function<void()>& tick,
                                    const std::atomic<bool>& left) {
  // The kept file is looked at first, so when both files are gone the failure is charged to the
  // kept side and the group ends at once.
  auto k1 = stat_for_copy_check(kept.path);
  if (!k1) return Failure{k1.error(), Side::Kept};
  auto c1 = stat_for_copy_check(copy.path);
  if (!c1) return Failure{c1.error(), Side::Copy};
  // Two rows naming one physical file (a hard link, a folder reached through
  // a link and its real path, a volume mounted twice) would confirm each
  // other, and rejecting one could later send the only copy to the trash.
  if (k1->device == c1->device && k1->inode == c1->inode)
    return Failure{Outcome::Different, Side::Copy};
  // These are the sizes on disk now, not the catalogue's, and a mismatch settles the answer
  // without reading a byte.
  if (k1->size != c1->size) return Failure{Outcome::Different, Side::Copy};
  Fd kf{::open(kept.path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (kf.fd < 0) return Failure{Outcome::Unreadable, Side::Kept};
  Fd cf{::open(copy.path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (cf.fd < 0) return Failure{Outcome::Unreadable, Side::Copy};
  // Read from the medium, and leave the page cache to the user's work.
  ::posix_fadvise(kf.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  ::posix_fadvise(cf.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  // The buffers start uninitialised; memcmp below looks only at the bytes that fill has written.
  auto a = std::make_unique_for_overwrite<char[]>(kChunk);
  auto b = std::make_unique_for_overwrite<char[]>(kChunk);
  std::int64_t compared = 0;
  for (;;) {
    if (copy_check_cancel_flag().load(std::memory_order_acquire) || left.load())
      return Failure{Outcome::Cancelled, Side::Copy};
    auto na = fill(kf.fd, a.get(), kChunk);
    if (!na) return Failure{Outcome::Unreadable, Side::Kept};
    auto nb = fill(cf.fd, b.get(), kChunk);
    if (!nb) return Failure{Outcome::Unreadable, Side::Copy};
    // The counts are compared first: if one file gives 8388608 bytes and the other 100, they
    // differ, and memcmp never runs past what both buffers hold.
    if (*na != *nb || std::memcmp(a.get(), b.get(), *na) != 0)
      return Failure{Outcome::Different, Side::Copy};
    // Both files ended together, since a longer one would have failed the test above.
    if (*na == 0) break;
    ::posix_fadvise(kf.fd, compared, static_cast<off_t>(*na), POSIX_FADV_DONTNEED);
    ::posix_fadvise(cf.fd, compared, static_cast<off_t>(*na), POSIX_FADV_DONTNEED);
    // Advanced only after the cache advice above, which needs the offset where this chunk began.
    compared += static_cast<std::int64_t>(*na);
    // Counts the bytes of both files, matching the total, which is twice each copy's size.
    okunan.fetch_add(2 * *na);
    tick();
    if (after_chunk_hook()) after_chunk_hook()(copy.path);
  }
  // The kept file ended at another length than its stamp said, so it changed while being read.
  if (compared != k1->size) return Failure{Outcome::Unreadable, Side::Kept};
  // Second stamps catch a rewrite that left the size alone but moved the modification time. A
  // failure at this point counts as unreadable, even when the disk has just gone.
  auto k2 = stat_for_copy_check(kept.path);
  if (!k2) return Failure{Outcome::Unreadable, Side::Kept};
  auto c2 = stat_for_copy_check(copy.path);
  if (!c2) return Failure{Outcome::Unreadable, Side::Copy};
  // A file rewritten during the read is never confirmed.
  if (k2->size != k1->size || c2->size != k1->size || k2->mtime != k1->mtime ||
      c2->mtime != c1->mtime) {
    return Failure{Outcome::Unreadable, Side::Copy};
  }
  return std::nullopt;
}

// The check's progress, shared with the comparisons, which may be left
// behind on a volume.
struct Reading {
  explicit Reading(ProgressSink sink) : emitter(std::move(sink)) {}
  std::atomic<std::uint64_t> okunan{0};
  ProgressEmitter emitter;
};

// The copy and the copy that stays may lie on a card or share that stops
// answering: the comparison is one watched call over both volumes, which
// owns what it touches, and the check's stop ends the wait. One left behind
// reports no progress and stops reading once it comes back. A file whose
// volume does not answer counts as one whose disk is not connected.
std::optional<Failure> compare_on_volumes(const std::shared_ptr<Reading>& reading,
                                          const CopyCheckItem& kept, const CopyCheckItem& copy,
                                          std::uint64_t toplam) {
  // Shared with the call, which may outlive this function; for the same reason the call captures
  // its inputs by value.
  auto left = std::make_shared<std::atomic<bool>>(false);
  auto answer = call_on_volumes_while_they_answer(
      {std::filesystem::path(kept.path), std::filesystem::path(copy.path)},
      [reading, kept, copy, toplam, left] {
        const auto tick = [&] {
          if (!left->load()) reading->emitter.emit(false, reading->okunan.load(), toplam);
        };
        return compare_copy(kept, copy, reading->okunan, tick, *left);
      },
      [] { return copy_check_cancel_flag().load(std::memory_order_acquire); });
  // The value is itself optional: an empty one means the copy is proven identical.
  if (answer.answered()) return *answer.value;
  // Set for a stop and for a silent volume alike, so an abandoned comparison quits at its next
  // chunk and its ticks stay quiet.
  left->store(true);
  if (answer.end == VolumeEnd::stopped) return Failure{Outcome::Cancelled, Side::Copy};
  write_log_line(kLogWarning, fill_in("kopya karşılaştırılamadı ({}): {}", copy.path,
                                      volume_not_answering_error(answer.volume)));
  // When both files lie on the silent volume this picks the kept side, and the whole group is
  // given up.
  const bool on_kept = answer.volume == volume_of_call(kept.path);
  return Failure{Outcome::Disconnected, on_kept ? Side::Kept : Side::Copy};
}

}  // namespace

std::atomic<bool>& copy_check_cancel_flag() {
  static std::atomic<bool> flag{false};
  return flag;
}

nlohmann::ordered_json copy_check_result_json(const CopyCheckResult& r) {
  nlohmann::ordered_json j;
  j["grup"] = r.grup;
  j["elenen"] = r.elenen;
  j["farkli"] = r.farkli;
  j["baglanti_yok"] = r.baglanti_yok;
  j["iki_keep"] = r.iki_keep;
  j["iptal"] = r.iptal;
  return j;
}

Sql<std::vector<DuplicateGroup>> load_duplicate_groups(db::Connection& db) {
  // The inner query counts live rows only, so one live and one deleted row form no group. Ordering
  // by content id is required by the grouping loop below, which compares neighbours only.
  auto stmt = db.prepare(
      "SELECT f.id, f.path, f.size, COALESCE(f.captured_at, f.mtime), f.content_id FROM files f "
      "WHERE f.deleted_at IS NULL AND f.content_id IS NOT NULL AND f.content_id IN ("
      "SELECT content_id FROM files WHERE deleted_at IS NULL AND content_id IS NOT NULL "
      "GROUP BY content_id HAVING COUNT(*) > 1) ORDER BY f.content_id, f.id");
  if (!stmt) return std::unexpected(stmt.error());
  std::vector<DuplicateGroupRow> rows;
  auto read = step_rows(*stmt, [&](db::Statement& r) {
    // The row's fields start with the path, then the id, so columns 1 and 0 are read in swapped
    // order.
    rows.push_back({r.column_text(1), r.column_int64(0), r.column_int64(2), r.column_int64(3),
                    r.column_text(4), std::nullopt});
  });
  if (!read) return std::unexpected(read.error());
  for (std::size_t at = 0; at < rows.size(); at += kStateBatch) {
    Ids ids;
    for (std::size_t i = at; i < std::min(rows.size(), at + kStateBatch); ++i)
      ids.push_back(rows[i].id);
    auto states = file_state_flags(db, ids);
    if (!states) return std::unexpected(states.error());
    for (std::size_t i = at; i < std::min(rows.size(), at + kStateBatch); ++i) {
      // A row without an entry keeps an empty state, which the planner treats as an undecided
      // candidate.
      if (auto it = states->find(rows[i].id); it != states->end()) rows[i].state = it->second;
    }
  }
  std::vector<DuplicateGroup> groups;
  for (auto& row : rows) {
    // The content id is compared before the row is moved into its group; afterwards it could no
    // longer be relied on.
    if (groups.empty() || groups.back().front().content_id != row.content_id) groups.emplace_back();
    groups.back().push_back(std::move(row));
  }
  return groups;
}

// Rejected rows take no part. A single keep stays; otherwise the choice falls among the maybes, or
// among all candidates when there are none.
Plans plan_duplicate_groups(const std::vector<DuplicateGroup>& groups) {
  Plans out;
  for (const auto& group : groups) {
    std::vector<const DuplicateGroupRow*> candidates, keeps, maybes;
    for (const auto& row : group) {
      if (row.state == "reject") continue;
      candidates.push_back(&row);
      if (row.state == "keep") keeps.push_back(&row);
      if (row.state == "maybe") maybes.push_back(&row);
    }
    if (candidates.size() < 2) continue;
    // Two keeps in one group contradict each other, so the group is only counted and gets no plan.
    if (keeps.size() > 1) {
      ++out.iki_keep;
      continue;
    }
    const DuplicateGroupRow* stays = nullptr;
    if (keeps.size() == 1) {
      stays = keeps.front();
    } else {
      for (const auto* row : maybes.empty() ? candidates : maybes) {
        // The earliest time wins, then the lower id: of (when 200, id 5), (when 100, id 9) and
        // (when 100, id 7), id 7 stays.
        if (!stays || row->when < stays->when || (row->when == stays->when && row->id < stays->id))
          stays = row;
      }
    }
    CopyCheckPlan plan{{stays->path, stays->id, stays->size}, {}};
    for (const auto& row : group) {
      // Rows are told apart by address, so `stays` must point into this very group and not into a
      // copy of it.
      if (&row != stays && row.state != "reject")
        plan.copies.push_back({row.path, row.id, row.size});
    }
    out.plans.push_back(std::move(plan));
  }
  return out;
}

nlohmann::ordered_json duplicate_summary(const Plans& plans) {
  // Leaves out the files that stay: groups of three and two candidates give 2 groups and 3 copies.
  std::uint64_t kopya = 0;
  for (const auto& p : plans.plans) kopya += p.copies.size();
  nlohmann::ordered_json j;
  j["gruplar"] = plans.plans.size();
  j["kopya"] = kopya;
  j["iki_keep"] = plans.iki_keep;
  return j;
}

std::expected<FileStamp, Outcome> stat_for_copy_check(const std::string& path) {
  const FilePresence presence = file_presence(path);
  if (std::holds_alternative<FilePresent>(presence)) {
    struct stat st {};
    // stat follows symbolic links, so the device and inode belong to the real file, which the
    // same-file test in compare_copy depends on. Anything but a regular file is refused.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
      return std::unexpected(Outcome::Unreadable);
    return FileStamp{st.st_size,
                     std::pair<std::int64_t, std::int64_t>(st.st_mtim.tv_sec, st.st_mtim.tv_nsec),
                     st.st_dev, st.st_ino};
  }
  if (std::holds_alternative<FileMissing>(presence)) {
    // A file on a removable volume that is not mounted now is not lost:
    // its disk is simply not connected.
    if (!volume_available(path)) return std::unexpected(Outcome::Disconnected);
  }
  // Reached by a file missing from an available volume and by any presence answer other than
  // present or missing.
  return std::unexpected(Outcome::Unreadable);
}

std::expected<CopyCheckResult, std::string> verify_and_reject_copies(
    Guarded<db::Connection>& catalogue, const std::vector<CopyCheckPlan>& plans,
    std::uint64_t iki_keep, bool respect_keep, const Ids& extra_ids, const ProgressSink& progress) {
  // Clears a stop left from an earlier run; one raised before this line has no effect on this run.
  copy_check_cancel_flag().store(false, std::memory_order_release);
  // An estimate from catalogue sizes, with negative ones counted as 0 so that the unsigned sum
  // does not wrap. The bytes read can stay below it, as a mismatch ends a comparison early.
  std::uint64_t toplam = 0;
  for (const auto& p : plans) {
    for (const auto& c : p.copies)
      toplam += 2 * static_cast<std::uint64_t>(std::max<std::int64_t>(c.size, 0));
  }
  const auto reading = std::make_shared<Reading>(progress);
  ProgressEmitter& emitter = reading->emitter;
  std::atomic<std::uint64_t>& okunan = reading->okunan;
  emitter.emit(true, 0, toplam);

  CopyCheckResult result;
  result.iki_keep = iki_keep;
  std::vector<ConfirmedGroup> confirmed;
  for (const auto& plan : plans) {
    ConfirmedGroup group{plan.kept.id, {}};
    // Kept per group until its end, because losing the kept file replaces these counts.
    std::uint64_t farkli = 0, baglanti_yok = 0;
    bool group_lost = false;
    for (const auto& copy : plan.copies) {
      const auto failure = compare_on_volumes(reading, plan.kept, copy, toplam);
      if (!failure) {
        group.copies.push_back(copy.id);
        continue;
      }
      // A stop drops the groups already confirmed as well: nothing is written, and the result
      // keeps only the counts of finished groups.
      if (failure->outcome == Outcome::Cancelled) {
        emitter.emit(true, okunan.load(), toplam);
        result.iptal = true;
        return result;
      }
      if (failure->side == Side::Kept &&
          (failure->outcome == Outcome::Disconnected || failure->outcome == Outcome::Unreadable)) {
        // Without the copy that stays nothing of its group can be proven.
        group.copies.clear();
        // Earlier verdicts are replaced, not added to: with four copies, one confirmed and one
        // different before the kept disk vanishes, the group counts 4 disconnected and 0
        // different.
        farkli = baglanti_yok = 0;
        (failure->outcome == Outcome::Disconnected ? baglanti_yok : farkli) = plan.copies.size();
        group_lost = true;
        break;
      }
      (failure->outcome == Outcome::Disconnected ? baglanti_yok : farkli) += 1;
    }
    result.farkli += farkli;
    result.baglanti_yok += baglanti_yok;
    if (!group_lost && !group.copies.empty()) confirmed.push_back(std::move(group));
  }
  emitter.emit(true, okunan.load(), toplam);
  // Extra ids go to the writer even when no copy was confirmed.
  if (confirmed.empty() && extra_ids.empty()) return result;

  auto db = catalogue.lock();
  if (!db) return std::unexpected(db.error());
  // std::time returns -1 on failure, which becomes 0 here.
  const auto now = std::max<std::int64_t>(0, static_cast<std::int64_t>(std::time(nullptr)));
  auto written = reject_verified_copies(**db, confirmed, extra_ids, respect_keep, now);
  if (!written) return std::unexpected(written.error());
  result.grup = written->grup;
  result.elenen = written->rejected;
  // Copies the writer drops join the mismatches: 2 found here and 1 dropped there give 3.
  result.farkli += written->dropped;
  return result;
}

namespace copy_check_detail {
// Passing an empty function switches the hook off. It runs on the thread doing the comparison,
// between two chunks.
void set_after_chunk_hook(std::function<void(const std::string&)> hook) {
  after_chunk_hook() = std::move(hook);
}
}  // namespace copy_check_detail

}  // namespace corvak::kopya
