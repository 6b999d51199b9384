#include "transfer/verified_records.h"

#include <sys/stat.h>

#include <cstdlib>
#include <utility>

#include "runtime/text.h"
#include "transfer/target_work.h"

namespace corvak::transfer {
namespace {

constexpr std::int64_t kTimeTolerance = 2'000'000'000;  // 2 s, as copies on FAT round times

bool same_time(std::int64_t a, std::int64_t b) {
  const std::int64_t d = a > b ? a - b : b - a;
  return d <= kTimeTolerance;
}

bool map_has(const std::map<std::string, Dogrulanan>& map, const Dogrulanan& stamp,
             std::uint64_t size) {
  if (stamp.boy != size) return false;
  auto it = map.find(stamp.yol);
  return it != map.end() && it->second.yol == stamp.yol && it->second.boy == size &&
         same_time(it->second.degisme, stamp.degisme);
}

const TransferJob* live(const std::vector<TransferJob>& jobs) {
  for (const auto& j : jobs) {
    if (j.is_live()) return &j;
  }
  return nullptr;
}

// Records for the job unless this thread's work was left behind meanwhile.
// Only the record runs under the guard: the look at the target that made it
// is a watched call before, as the guard's holder must never wait on a
// volume (the watcher takes the same guard to leave the work behind).
template <typename F>
void for_the_job(F&& record) {
  if (const auto work = TargetWork::current()) {
    work->unless_left_behind(std::forward<F>(record));
  } else {
    std::forward<F>(record)();
  }
}

}  // namespace

std::optional<Dogrulanan> stamp_file(const std::filesystem::path& path) {
  struct stat st {};
  int looked;
  {
    TargetWork::Call call;
    looked = ::stat(path.c_str(), &st);
  }
  if (looked != 0 || st.st_mtim.tv_sec < 0) return std::nullopt;
  return Dogrulanan{
      utf8_lossy(path.native()), static_cast<std::uint64_t>(st.st_size),
      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
      std::nullopt};
}

namespace {

void record_in(TransferRegistry& registry, TransferJob& job, const Dogrulanan& record) {
  if (auto it = job.primary.find(record.yol); it != job.primary.end()) {
    const Dogrulanan& known = it->second;
    const bool same = known.yol == record.yol && known.boy == record.boy &&
                      same_time(known.degisme, record.degisme) &&
                      (!record.karma || known.karma == record.karma);
    if (same) return;
  }
  job.primary[record.yol] = record;
  job.biten = std::max<std::uint64_t>(job.biten, job.primary.size());
  append_journal_line(registry.journal_folder, job.id, satir::Dosya{record});
}

}  // namespace

void record_verified_file_in_jobs(TransferRegistry& registry, const Dogrulanan& record) {
  if (TransferJob* job = registry.live_job()) record_in(registry, *job, record);
}

void record_verified_file_in_job(TransferRegistry& registry, std::string_view job_id,
                                 const Dogrulanan& record) {
  TransferJob* job = registry.find(job_id);
  if (job != nullptr && job->is_live()) record_in(registry, *job, record);
}

void note_verified_file(const std::filesystem::path& final) {
  const auto record = stamp_file(final);
  if (!record) return;
  for_the_job([&] {
    if (auto registry = transfer_registry().lock())
      record_verified_file_in_jobs(**registry, *record);
  });
}

void note_verified_file(const std::filesystem::path& final, std::string_view job_id) {
  const auto record = stamp_file(final);
  if (!record) return;
  for_the_job([&] {
    if (auto registry = transfer_registry().lock())
      record_verified_file_in_job(**registry, job_id, *record);
  });
}

bool job_has_verified_copy(const std::vector<TransferJob>& jobs, const Dogrulanan& stamp,
                           std::uint64_t size) {
  const TransferJob* job = live(jobs);
  return job && map_has(job->primary, stamp, size);
}

bool job_has_verified_backup(const std::vector<TransferJob>& jobs, const Dogrulanan& stamp,
                             std::uint64_t size) {
  const TransferJob* job = live(jobs);
  return job && map_has(job->backup, stamp, size);
}

std::pair<TargetOutcome, bool> target_has_verified_copy(const std::filesystem::path& source,
                                                        const std::filesystem::path& target) {
  const auto stamp = stamp_file(target);
  // The source is looked at only for a copy in place, as a call on its card:
  // a card that hangs there is watched as the target is.
  const auto source_looked = [&](struct stat& ss) {
    TargetWork::Call call(source);
    return ::stat(source.c_str(), &ss) == 0;
  };
  struct stat ss {};
  if (stamp && source_looked(ss)) {
    if (auto registry = transfer_registry().lock()) {
      if (job_has_verified_copy((*registry)->jobs, *stamp,
                                static_cast<std::uint64_t>(ss.st_size))) {
        return {TargetOutcome::Identical, true};
      }
    }
  }
  const TargetOutcome outcome = files_identical(source, target);
  if (outcome == TargetOutcome::Identical) {
    if (const auto again = stamp_file(target)) {
      for_the_job([&] {
        if (auto registry = transfer_registry().lock())
          record_verified_file_in_jobs(**registry, *again);
      });
    }
  }
  return {outcome, false};
}

}  // namespace corvak::transfer
