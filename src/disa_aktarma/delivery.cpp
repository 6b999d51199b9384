#include "disa_aktarma/delivery.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <thread>
#include <type_traits>
#include <variant>

#include "disa_aktarma/yan.h"
#include "karma/karma.h"
#include "platform/path_queries.h"
#include "platform/volume_answers.h"
#include "platform/volumes.h"
#include "runtime/files.h"
#include "runtime/fill.h"
#include "runtime/log.h"
#include "runtime/path_order.h"
#include "runtime/text.h"
#include "scan/read_ahead.h"
#include "transfer/dual_copy.h"
#include "transfer/environment.h"
#include "transfer/export_file_ops.h"
#include "transfer/registry.h"
#include "transfer/target_work.h"
#include "transfer/verified_copy.h"
#include "transfer/verified_records.h"
#include "trash/trash.h"

namespace corvak::disa_aktarma {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr std::int64_t kStampSlackNs = 2'000'000'000;

std::string short_path(const fs::path& p) { return short_display_path(utf8_lossy(p.native())); }

// Runs `f` for the job unless this thread's target work was left behind: a
// loop that comes back from a hung target writes nothing of the job.
template <typename F>
bool for_the_job(F&& f) {
  const auto work = transfer::TargetWork::current();
  if (!work) {
    std::forward<F>(f)();
    return true;
  }
  return work->unless_left_behind(std::forward<F>(f));
}

void log_info(const std::string& m) {
  for_the_job([&] { write_log_line(kLogInfo, m); });
}
void log_warn(const std::string& m) {
  for_the_job([&] { write_log_line(kLogWarning, m); });
}
void log_error(const std::string& m) {
  for_the_job([&] { write_log_line(kLogError, m); });
}

// Runs `f` as one call on the volume holding `on` while the loop is
// watched: the watcher then asks the volume the thread waits on (a card, the
// target or the backup), so each call names the path it touches.
template <typename F>
decltype(auto) call_on(const fs::path& on, F&& f) {
  const transfer::TargetWork::Call call(on);
  return std::forward<F>(f)();
}

bool exists_at(const fs::path& p) {
  struct stat st {};
  return call_on(p, [&] { return ::lstat(p.c_str(), &st) == 0; });
}

void make_folders(const fs::path& folder, std::error_code& ec) {
  call_on(folder, [&] { fs::create_directories(folder, ec); });
}

bool same_components(const fs::path& a, const fs::path& b) {
  return a.lexically_normal() == b.lexically_normal();
}

std::expected<std::uint64_t, std::string> digest_of(const transfer::CopyResult& copied,
                                                    const fs::path& file) {
  if (!copied) return std::unexpected(copied.error().message());
  if (*copied) return **copied;
  // The system copy within one volume gives no digest: the proven copy is read once more.
  auto hashed = call_on(file, [&] { return transfer::hash_file_reporting(file, true); });
  if (!hashed) return std::unexpected("kopya okunamadı");
  return *hashed;
}
std::expected<Kayit, std::string> make_hash_record(const fs::path& file, const fs::path& root,
                                                   std::optional<std::string> digest) {
  if (!digest) {
    const auto hashed = call_on(file, [&] { return transfer::hash_file_reporting(file, true); });
    if (!hashed) return std::unexpected("okunamadı");
    digest = hex16(*hashed);
  }
  struct stat st {};
  if (call_on(file, [&] { return ::stat(file.c_str(), &st); }) != 0)
    return std::unexpected(os_error_text(errno));
  Kayit k;
  k.yol = transfer::relative_path_text(file, root);
  k.boyut = static_cast<std::uint64_t>(st.st_size);
  k.karma = *digest;
  if (st.st_mtim.tv_sec >= 0) k.degistirilme = st.st_mtim.tv_sec;
  return k;
}

// The records go to the job that made the copy, and only while it runs: a
// copy that comes back after its job ended is recorded by no job.
void journal_delivered_file(const fs::path& target, const std::string& digest,
                            const std::string& job_id) {
  auto stamp = transfer::stamp_file(target);
  if (!stamp) return;
  stamp->karma = digest;
  for_the_job([&] {
    auto registry = transfer::transfer_registry().lock();
    if (registry) transfer::record_verified_file_in_job(**registry, job_id, *stamp);
  });
}

void journal_backup_file(const fs::path& path, const std::string& job_id) {
  const auto stamp = transfer::stamp_file(path);
  if (!stamp) return;
  for_the_job([&] {
    auto registry = transfer::transfer_registry().lock();
    if (!registry) return;
    transfer::TransferJob* job = (*registry)->find(job_id);
    if (job == nullptr || !job->is_live()) return;
    auto it = job->backup.find(stamp->yol);
    if (it != job->backup.end() && it->second.boy == stamp->boy &&
        it->second.degisme == stamp->degisme)
      return;
    job->backup[stamp->yol] = *stamp;
    transfer::append_journal_line((*registry)->journal_folder, job->id,
                                  transfer::satir::Yedek{*stamp});
  });
}

bool backup_already_verified(const fs::path& source, const fs::path& backup_target) {
  const auto stamp = transfer::stamp_file(backup_target);
  struct stat st {};
  if (!stamp || call_on(source, [&] { return ::stat(source.c_str(), &st); }) != 0) return false;
  auto registry = transfer::transfer_registry().lock();
  return registry && transfer::job_has_verified_backup((*registry)->jobs, *stamp,
                                                       static_cast<std::uint64_t>(st.st_size));
}

struct DeliveredFile {
  fs::path first_target;
  std::optional<std::string> digest;
  std::optional<std::string> backup_digest;
};

struct ExtraError {
  std::string message;
};
struct ExtraAlready {};
struct ExtraCloned {};
struct ExtraCopied {
  std::optional<std::string> digest;
};
using ExtraOutcome = std::variant<ExtraError, ExtraAlready, ExtraCloned, ExtraCopied>;

struct BackupFailed {
  std::string message;
};
struct BackupWritten {
  std::optional<Kayit> record;
};
struct BackupAlready {};
using BackupOutcome = std::variant<BackupFailed, BackupWritten, BackupAlready>;

using CloneFn = std::function<std::expected<void, std::string>(const fs::path&, const fs::path&)>;
using CopyFn =
    std::function<std::expected<std::uint64_t, std::string>(const fs::path&, const fs::path&)>;

// Places `extra` as an independent clone of `clone_source`, or else (with a
// `fallback`) as a verified copy of it. `comparisons`: the content checks
// made of a file found there.
ExtraOutcome place_extra_copy(const fs::path& clone_source, const std::optional<fs::path>& fallback,
                              const fs::path& extra, const CloneFn& clone, const CopyFn& copy,
                              std::uint64_t& comparisons) {
  if (exists_at(extra)) {
    if (call_on(extra, [&] { return transfer::same_file(clone_source, extra); }))
      return ExtraError{"hedef kaynakla aynı dosya; bağımsız klon değil"};
    const auto [outcome, fast] =
        transfer::target_has_verified_copy(fallback.value_or(clone_source), extra);
    if (!fast) ++comparisons;
    if (outcome == transfer::TargetOutcome::Identical) return ExtraAlready{};
    return ExtraError{"hedefte başka bir dosya var; üstüne yazılmadı"};
  }
  std::string clone_error;
  if (auto cloned = call_on(extra, [&] { return clone(clone_source, extra); }); cloned) {
    struct stat a {
    }, b{};
    if (call_on(extra, [&] {
          return !transfer::same_file(clone_source, extra) &&
                 ::stat(clone_source.c_str(), &a) == 0 && ::stat(extra.c_str(), &b) == 0 &&
                 a.st_size == b.st_size;
        }))
      return ExtraCloned{};
    clone_error = "klon oluşturuldu ama bağımsız hedef doğrulanamadı";
  } else {
    clone_error = cloned.error();
  }
  if (!fallback) return ExtraError{clone_error};
  log_info(fill_in("ek klasöre klon oluşturulamadı, doğrulanmış kopya yapılıyor ({}): {}",
                   short_path(extra), clone_error));
  auto copied = copy(*fallback, extra);
  if (!copied) return ExtraError{copied.error()};
  return ExtraCopied{hex16(*copied)};
}

// ---- The backup's pieces. They run on the backup's own watched work (see
// DeliveryRun::on_backup) and may be left behind in a call on a backup that
// stopped answering: they own what they touch, and the stop they are handed
// is the job's, asked through that work (DeliveryRun::backup_stop_), so a
// piece left behind finds it set.

std::optional<Kayit> backup_hash_record(const fs::path& file, const fs::path& root,
                                        std::optional<std::string> digest) {
  auto record = make_hash_record(file, root, std::move(digest));
  if (!record) {
    log_warn(fill_in("yedek MHL kaydı yazılamadı, ölçüm alınamadı ({})", short_path(file)));
    return std::nullopt;
  }
  return *record;
}

// The backup of one delivered file: found verified, found identical, or copied.
BackupOutcome copy_onto_backup(const fs::path& source, const fs::path& backup,
                               const fs::path& backup_root, const std::string& job_id,
                               const std::function<bool()>& stop) {
  std::error_code ec;
  make_folders(backup.parent_path(), ec);
  if (backup_already_verified(source, backup)) return BackupAlready{};
  if (call_on(source, [&] { return transfer::files_identical(source, backup); }) ==
      transfer::TargetOutcome::Identical) {
    journal_backup_file(backup, job_id);
    return BackupWritten{backup_hash_record(backup, backup_root, std::nullopt)};
  }
  auto copied = transfer::copy_file_verified(source, backup, {}, {}, stop);
  if (!copied) return BackupFailed{copied.error().message()};
  journal_backup_file(backup, job_id);
  std::optional<std::string> digest;
  if (*copied) digest = hex16(**copied);
  return BackupWritten{backup_hash_record(backup, backup_root, digest)};
}

// Whether the copy to two targets is to write `backup`: nothing there yet,
// nor verified; its folder made.
bool backup_wanted_by_dual_copy(const fs::path& source, const fs::path& backup) {
  if (exists_at(backup) || backup_already_verified(source, backup)) return false;
  std::error_code ec;
  make_folders(backup.parent_path(), ec);
  return true;
}

// The backup a copy to two targets wrote, journalled and recorded.
BackupWritten record_dual_backup(const fs::path& backup, const fs::path& backup_root,
                                 const std::string& job_id, std::string digest) {
  journal_backup_file(backup, job_id);
  return BackupWritten{backup_hash_record(backup, backup_root, std::move(digest))};
}

struct ExtraBackup {
  BackupOutcome outcome;
  std::uint64_t comparisons = 0;
};
// The backup of a file's copy in an extra folder: a clone of the backup's
// first copy, else a verified copy of the source.
ExtraBackup place_extra_backup(const fs::path& source, const fs::path& backup_source,
                               const fs::path& backup_target, const fs::path& backup_root,
                               const std::string& job_id,
                               const std::optional<std::string>& first_digest,
                               const std::function<bool()>& stop) {
  ExtraBackup out{BackupAlready{}};
  std::error_code ec;
  make_folders(backup_target.parent_path(), ec);
  if (backup_already_verified(source, backup_target)) return out;
  const CloneFn clone = [](const fs::path& a, const fs::path& b) {
    return transfer::clone_file_checked(a, b);
  };
  const CopyFn copy = [&stop](const fs::path& a, const fs::path& b) {
    return digest_of(transfer::copy_file_verified(a, b, {}, {}, stop), b);
  };
  const auto placed =
      place_extra_copy(backup_source, source, backup_target, clone, copy, out.comparisons);
  if (const auto* error = std::get_if<ExtraError>(&placed)) {
    out.outcome = BackupFailed{error->message};
  } else if (std::holds_alternative<ExtraCloned>(placed)) {
    out.outcome = BackupWritten{backup_hash_record(backup_target, backup_root, first_digest)};
  } else if (const auto* copied = std::get_if<ExtraCopied>(&placed)) {
    journal_backup_file(backup_target, job_id);
    out.outcome = BackupWritten{backup_hash_record(backup_target, backup_root, copied->digest)};
  }
  return out;
}

class DeliveryRun {
 public:
  // `publish` gets the tally after each file, so that a watcher that gives
  // up on the loop still knows what reached the target.
  DeliveryRun(const std::vector<PlanItem>& items, const DeliveryContext& ctx,
              const EarlierHashMaps& earlier,
              std::function<void(const AktarmaSayaci&)> publish = {})
      : items_(items), ctx_(ctx), earlier_(earlier), publish_(std::move(publish)) {
    if (ctx_.backup_root)
      backup_watcher_ = std::make_unique<transfer::TargetWatcher>(
          std::make_shared<transfer::TargetWork>(*ctx_.backup_root),
          mount_point_of(*ctx_.backup_root), ctx_.stop_requested, std::function<bool()>{});
    if (backup_watcher_) {
      // The job's stop as soon as it is asked, not at the watcher's next
      // look: a stopped export writes no more blocks to the backup. Asked
      // only while the piece is not left behind (the job may be gone then).
      backup_stop_ = [work = backup_watcher_->work(), job = ctx_.stop_requested] {
        if (work->cancelled()) return true;
        bool stop = false;
        if (!work->unless_left_behind([&] { stop = job && job(); })) return true;
        return stop;
      };
    }
  }

  // While the loop is watched, each look, folder, copy and hash record is a
  // call on the volume it touches (call_on, and the copies' own calls): a
  // card that stops answering under a copy is asked, not the target, which
  // still answers.
  AktarmaSayaci run() {
    {
      const transfer::TargetWork::Call call;
      for (const auto& item : items_) {
        const fs::path target = planned_target_path(ctx_.target_root, item);
        if (exists_at(target) && !already_verified_at_target(target, item_size(item))) ++precount_;
        if (item.yan_dosya) companion_ids_.insert(item.file_id);
      }
    }
    for (const auto& item : items_) {
      const bool more = deliver(item);
      if (publish_) for_the_job([&] { publish_(t_); });
      if (!more) break;
    }
    if (timer_) log_resume_done();
    finish_sidecar_groups(items_, ctx_, t_);
    return std::move(t_);
  }

 private:
  bool stopped() const { return ctx_.stop_requested && ctx_.stop_requested(); }
  bool main(const PlanItem& item) const { return !item.yan_dosya.has_value(); }
  void progress(const PlanItem& item) {
    if (ctx_.progress) ctx_.progress(processed_, item.new_name);
  }
  void log_resume_done() {
    const auto secs =
        std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - *timer_).count();
    log_info(fill_in("kaldığı yer doğrulandı: {} dosya, {} sn", comparisons_, secs));
    timer_.reset();
  }
  void end_by_stop(std::string_view message) {
    log_info(fill_in(message, processed_));
    t_.durduruldu = true;
  }
  std::vector<TeslimKalemi>& delivered_list(const PlanItem& item) {
    return main(item) ? t_.manifest : t_.yan_manifest;
  }
  void push_skipped_item(const PlanItem& item, TeslimKalemi entry) {
    (main(item) ? t_.atlananlar : t_.yan_atlananlar).push_back(std::move(entry));
  }

  std::optional<std::string> earlier_primary_digest(const fs::path& target) const {
    auto it = earlier_.primary.find(transfer::relative_path_text(target, ctx_.target_root));
    return it == earlier_.primary.end() ? std::nullopt : std::optional(it->second);
  }
  std::optional<std::string> earlier_backup_digest(const fs::path& backup) const {
    if (!ctx_.backup_root) return std::nullopt;
    auto it = earlier_.backup.find(transfer::relative_path_text(backup, *ctx_.backup_root));
    return it == earlier_.backup.end() ? std::nullopt : std::optional(it->second);
  }

  std::optional<std::string> known_digest_of_target(const fs::path& target,
                                                    std::uint64_t size) const {
    if (auto d = earlier_primary_digest(target)) return d;
    const auto stamp = transfer::stamp_file(target);
    if (!stamp || stamp->boy != size) return std::nullopt;
    auto registry = transfer::transfer_registry().lock();
    if (!registry) return std::nullopt;
    for (const auto& job : (*registry)->jobs) {
      if (!job.is_live()) continue;
      auto it = job.primary.find(stamp->yol);
      if (it == job.primary.end() || it->second.boy != size || !it->second.karma) continue;
      const std::int64_t gap = it->second.degisme - stamp->degisme;
      if (gap <= kStampSlackNs && gap >= -kStampSlackNs) return it->second.karma;
    }
    return std::nullopt;
  }

  void add_primary_hash_record(const fs::path& target, const std::string& digest) {
    auto record = make_hash_record(target, ctx_.target_root, digest);
    if (!record) {
      log_warn(fill_in("MHL kaydı yazılamadı, ölçüm alınamadı ({})", short_path(target)));
      return;
    }
    t_.mhl_kayitlari.push_back(std::move(*record));
  }
  std::optional<std::string> record_delivered_hash(const fs::path& target,
                                                   std::optional<std::string> digest) {
    auto record = make_hash_record(target, ctx_.target_root, std::move(digest));
    if (!record) {
      log_warn(fill_in("MHL kaydı yazılamadı, ölçüm alınamadı ({})", short_path(target)));
      return std::nullopt;
    }
    journal_delivered_file(target, record->karma, ctx_.job_id);
    t_.mhl_kayitlari.push_back(*record);
    return record->karma;
  }
  // Answers the backup digest the booking gives.
  std::optional<std::string> settle_backup_outcome(const BackupOutcome& outcome) {
    if (const auto* failed = std::get_if<BackupFailed>(&outcome)) {
      ++t_.yedek_basarisiz;
      // A backup that stopped answering is named so, not by the copy's error.
      note_backup_gone();
      if (!t_.yedek_hata) t_.yedek_hata = failed->message;
      return std::nullopt;
    }
    ++t_.yedek_yazildi;
    if (const auto* written = std::get_if<BackupWritten>(&outcome); written && written->record) {
      t_.yedek_mhl.push_back(*written->record);
      return written->record->karma;
    }
    return std::nullopt;
  }

  // True once the backup volume went away or stopped answering. A pulled
  // one leaves its empty mount folder behind, and a copy made there would
  // land on another disk; one that hangs would hold each later file the
  // stall limit.
  bool note_backup_gone() {
    if (t_.yedek_koptu || !ctx_.backup_root) return t_.yedek_koptu;
    if (backup_silent_ || on_stuck_volume(*ctx_.backup_root)) {
      const std::string silent =
          fill_in("{} birimi {}", display_file_name(mount_point_of(*ctx_.backup_root)),
                  std::string(scan::kNotAnswering));
      t_.yedek_koptu = true;
      if (!t_.yedek_hata) t_.yedek_hata = silent;
      log_warn(fill_in("yedek {}: kalan dosyalar yalnız asıl hedefe yazılıyor", silent));
    } else if (ctx_.backup_gone && ctx_.backup_gone()) {
      t_.yedek_koptu = true;
      log_warn("yedek birimi çıkarıldı: kalan dosyalar yalnız asıl hedefe yazılıyor");
    }
    return t_.yedek_koptu;
  }

  // Runs a backup piece on the backup's own watcher, whose work's calls are
  // the backup's: a backup that stops answering is lost alone and the files
  // go on to the target, and a card that stops answering under a backup
  // copy is named by the loop's watcher. None: no outcome (the backup lost,
  // the card silent or the stop).
  template <typename Piece>
  auto on_backup(Piece piece) -> std::optional<std::invoke_result_t<Piece&>> {
    auto done = backup_watcher_->run(std::move(piece));
    if (done || backup_watcher_->verdict() != transfer::TargetVerdict::NotAnswering) return done;
    const fs::path silent = backup_watcher_->silent_volume();
    if (silent == backup_watcher_->volume_root()) {
      backup_silent_ = true;
    } else {
      transfer::TargetWork::note_not_answering(silent);
      source_silent_ = true;
    }
    return done;
  }

  // Books a backup piece that gave no outcome; true when the backup was lost.
  bool backup_lost_now() {
    if (!backup_silent_) return false;
    ++t_.yedek_basarisiz;
    note_backup_gone();
    return true;
  }

  fs::path backup_path_of(const fs::path& target) const {
    return *ctx_.backup_root / fs::path(transfer::relative_path_text(target, ctx_.target_root));
  }

  std::optional<std::string> write_backup_copy(const fs::path& source, const fs::path& target) {
    if (!ctx_.backup_root) return std::nullopt;
    if (note_backup_gone()) {
      ++t_.yedek_basarisiz;
      return std::nullopt;
    }
    auto outcome = on_backup(
        [source, backup = backup_path_of(target), root = *ctx_.backup_root, job = ctx_.job_id,
         stop = backup_stop_] { return copy_onto_backup(source, backup, root, job, stop); });
    if (!outcome) {
      backup_lost_now();
      return std::nullopt;
    }
    return settle_backup_outcome(*outcome);
  }

  // True: the export must end. Whether the file's volume went away or
  // stopped answering is asked before the file is booked: its copy failed
  // because of that, and it is booked as that volume's file, not as a failed copy.
  bool record_failed_file(const PlanItem& item, const fs::path& path, const std::string& reason) {
    ++t_.failed;
    if (std::ranges::find(t_.eksik_klipler, item.file_id) == t_.eksik_klipler.end())
      t_.eksik_klipler.push_back(item.file_id);
    if (ctx_.removed_volume) {
      if (auto name = ctx_.removed_volume()) {
        append_failed_file(t_, item.new_name, "disk_removed");
        log_error(fill_in("aktarma durduruldu: {} birimi çıkarıldı ({} dosya işlenmişti)", *name,
                          processed_));
        t_.kopan_birim = *name;
        return true;
      }
    }
    // A read left stuck in the kernel on the clip's card or on the target:
    // that volume stopped answering, and every further file on it would wait
    // the stall limit again, so the export ends as for a pulled one.
    // After the user's stop nothing blames a volume: the stop came first.
    if (auto silent = stopped() ? std::nullopt : silent_volume_of(item, path)) {
      const std::string name = display_file_name(*silent);
      append_failed_file(t_, item.new_name, "not_answering");
      log_error(fill_in("aktarma durduruldu: {} birimi {} ({} dosya işlenmişti)", name,
                        std::string(scan::kNotAnswering), processed_));
      t_.kopan_birim = name;
      t_.yanit_vermiyor = true;
      return true;
    }
    const std::size_t listed = t_.hatali_dosyalar.size();
    append_failed_file(t_, item.new_name, reason);
    const bool appended = t_.hatali_dosyalar.size() > listed;
    if (ctx_.full_volume) {
      if (auto name = call_on(path, [&] { return ctx_.full_volume(path, item_size(item)); })) {
        if (appended) t_.hatali_dosyalar.back().neden = "no_space";
        log_error(fill_in("aktarma durduruldu: {} doldu ({} dosya işlenmişti)", *name, processed_));
        t_.dolan_hedef = *name;
        return true;
      }
    }
    return false;
  }

  // The mount point of the clip's card or of the target folder when a read
  // of it is left stuck, by the mount table alone.
  static std::optional<fs::path> silent_volume_of(const PlanItem& item, const fs::path& folder) {
    for (const fs::path& on : {fs::path(item.old_path), folder})
      if (on_stuck_volume(on)) return mount_point_of(on);
    return std::nullopt;
  }

  // False: the loop ends.
  bool extra_folder_copy(const PlanItem& item, const fs::path& folder, const DeliveredFile& first) {
    const fs::path extra = folder / item.new_name;
    TeslimKalemi entry{item.file_id, item.old_path, extra.native(), true};
    const fs::path source(item.old_path);
    fs::path clone_source = first.first_target;
    std::optional<fs::path> fallback = source;
    if (ctx_.mode == "link") {
      clone_source = source;
      fallback.reset();
    } else if (ctx_.mode == "move") {
      fallback = first.first_target;
    }
    const CopyFn copy = ctx_.verified_copy;
    const auto outcome =
        place_extra_copy(clone_source, fallback, extra, ctx_.clone, copy, comparisons_);
    if (const auto* error = std::get_if<ExtraError>(&outcome)) {
      log_warn(fill_in("ek klasöre konamadı ({}): {}", short_path(extra), error->message));
      if (record_failed_file(item, folder, "extra")) return false;
      progress(item);
      return true;
    }
    if (std::holds_alternative<ExtraAlready>(outcome)) {
      if (auto digest = known_digest_of_target(extra, item_size(item))) {
        delivered_list(item).push_back(entry);
        add_primary_hash_record(extra, *digest);
      } else {
        push_skipped_item(item, entry);
      }
    } else {
      std::optional<std::string> digest;
      if (std::holds_alternative<ExtraCloned>(outcome)) {
        if (main(item)) ++t_.ek_baglanan;
        digest = first.digest;
      } else {
        if (main(item)) ++t_.ek_kopyalanan;
        t_.tasinan_bayt += item_size(item);
        transfer::note_verified_file(extra, ctx_.job_id);
        digest = std::get<ExtraCopied>(outcome).digest;
      }
      record_delivered_hash(extra, digest);
      delivered_list(item).push_back(entry);
    }
    if (ctx_.backup_root) extra_backup(item, first, extra);
    progress(item);
    return true;
  }

  void extra_backup(const PlanItem& item, const DeliveredFile& first, const fs::path& extra) {
    if (note_backup_gone()) {
      ++t_.yedek_basarisiz;
      return;
    }
    auto placed = on_backup([source = fs::path(item.old_path),
                             backup_source = backup_path_of(first.first_target),
                             backup_target = backup_path_of(extra), root = *ctx_.backup_root,
                             job = ctx_.job_id, digest = first.backup_digest, stop = backup_stop_] {
      return place_extra_backup(source, backup_source, backup_target, root, job, digest, stop);
    });
    if (!placed) {
      backup_lost_now();
      return;
    }
    comparisons_ += placed->comparisons;
    settle_backup_outcome(placed->outcome);
  }

  void update_catalogue(const PlanItem& item, const fs::path& target, bool forced_copy) {
    if (ctx_.mode != "move" || forced_copy || !main(item) || !ctx_.update_catalogue_path) return;
    if (auto failure = ctx_.update_catalogue_path(item.file_id, target.native(), item.new_name)) {
      ++t_.yol_yazilamadi;
      log_error(
          fill_in("katalog yolu güncellenemedi ({}): {}", short_path(item.old_path), *failure));
    }
  }

  // A vanished source in move mode whose target an earlier run vouches for.
  // Only a file the journal or an earlier run's hash record knows counts: a
  // file of the same size that merely lies there is not the moved clip.
  bool move_already_done(const PlanItem& item, const fs::path& target, bool forced_copy,
                         const TeslimKalemi& entry) {
    const std::uint64_t size = item_size(item);
    if (!move_target_vouched(target, ctx_.target_root, size, earlier_.primary)) return false;
    log_info(fill_in("taşıma sürdürülüyor: {} önceki turda taşınmış, katalog bağlanıyor",
                     short_path(target)));
    const auto digest = known_digest_of_target(target, size);
    if (main(item) && digest) ++t_.moved;
    if (!digest && main(item)) ++t_.skipped;
    t_.tasinan_bayt += size;
    if (digest) {
      delivered_list(item).push_back(entry);
      add_primary_hash_record(target, *digest);
    } else {
      push_skipped_item(item, entry);
    }
    update_catalogue(item, target, forced_copy);
    delivered_[{item.file_id, item.old_path}] =
        DeliveredFile{target, digest ? digest : earlier_primary_digest(target), std::nullopt};
    progress(item);
    return true;
  }

  enum class RenameAnswer { Renamed, CopyInstead, Failed };
  RenameAnswer move_by_rename(const fs::path& source, const fs::path& target,
                              std::string& message) {
    if (exists_at(target)) {
      message = "hedefte bu arada bir dosya belirdi; üstüne yazılmadı";
      return RenameAnswer::Failed;
    }
    auto renamed = call_on(target, [&] { return rename_no_replace(source, target); });
    if (renamed) return RenameAnswer::Renamed;
    if (renamed.error().kind == FsError::Kind::AlreadyExists) {
      message = "hedefte bu arada bir dosya belirdi; üstüne yazılmadı";
      return RenameAnswer::Failed;
    }
    if (renamed.error().os_errno == EXDEV) return RenameAnswer::CopyInstead;
    message = renamed.error().message();
    return RenameAnswer::Failed;
  }

  struct CopyStep {
    bool ok = false;
    std::optional<std::string> digest;
    std::optional<std::expected<std::uint64_t, std::string>> backup_half;
  };
  CopyStep verified_copy_step(const fs::path& source, const fs::path& target,
                              const std::optional<fs::path>& backup) {
    CopyStep step;
    std::expected<std::uint64_t, std::string> primary =
        std::unexpected(std::string("kopyalanamadı"));
    bool done = false;
    if (backup && ctx_.dual_copy) {
      if (auto dual = ctx_.dual_copy(source, target, *backup)) {
        primary = std::move(dual->primary);
        step.backup_half = std::move(dual->backup);
        done = true;
      }
    }
    if (!done) primary = ctx_.verified_copy(source, target);
    if (!primary) {
      log_warn(fill_in("aktarılamadı ({}): {}", short_path(source), primary.error()));
      return step;
    }
    step.ok = true;
    step.digest = hex16(*primary);
    // Bare: its look at the target is a watched call, and it records only
    // while this loop is not left behind.
    transfer::note_verified_file(target, ctx_.job_id);
    return step;
  }

  // False: the loop ends.
  bool deliver(const PlanItem& item) {
    const bool forced_copy = ctx_.mode == "move" && companion_ids_.contains(item.file_id);
    const std::string mode = forced_copy ? "copy" : ctx_.mode;
    while (transfer::is_aktarma_paused() && !stopped()) {
      if (!pause_logged_) log_info("aktarma duraklatıldı — dosyalar arasında bekliyor");
      pause_logged_ = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    pause_logged_ = false;
    // The loop's watcher names the card that stopped answering under a backup copy.
    if (source_silent_) return false;
    if (stopped()) {
      end_by_stop("aktarma durduruldu: {} dosya işlenmişti");
      return false;
    }
    const fs::path folder = item.dir.empty() ? ctx_.target_root : ctx_.target_root / item.dir;
    ++processed_;
    // A pulled card leaves its empty mount folder behind: what would be
    // written there lands on another disk, so a gone volume fails the file.
    if (ctx_.removed_volume && ctx_.removed_volume())
      return !record_failed_file(item, folder, "disk_removed");
    std::error_code ec;
    make_folders(folder, ec);
    if (ec) {
      log_warn(fill_in("klasör açılamadı ({}): {}", short_path(folder), ec.message()));
      return !record_failed_file(item, folder, "folder");
    }
    if (auto it = delivered_.find({item.file_id, item.old_path}); it != delivered_.end())
      return extra_folder_copy(item, folder, it->second);

    const fs::path source(item.old_path);
    const fs::path target = folder / item.new_name;
    const std::uint64_t size = item_size(item);
    TeslimKalemi entry{item.file_id, item.old_path, target.native(), false};

    if (ctx_.mode == "move" && !same_components(source, target) && !exists_at(source) &&
        move_already_done(item, target, forced_copy, entry))
      return true;

    bool present = false, fast = false;
    if (!(mode == "link" && call_on(source, [&] { return transfer::same_file(source, target); }))) {
      const bool at_target = exists_at(target);
      if (precount_ != 0 && !timer_ && at_target && !already_verified_at_target(target, size)) {
        log_info(fill_in("kaldığı yer doğrulanıyor: {} dosya", precount_));
        timer_ = Clock::now();
      }
      if (at_target) {
        const auto [outcome, from_journal] = transfer::target_has_verified_copy(source, target);
        if (!from_journal) ++comparisons_;
        present = outcome == transfer::TargetOutcome::Identical;
        fast = from_journal;
      }
    }
    if (stopped()) {
      if (timer_) log_resume_done();
      end_by_stop("aktarma durduruldu: {} dosya işlenmişti");
      return false;
    }
    if (present) {
      std::optional<std::string> digest;
      if (fast) digest = known_digest_of_target(target, size);
      if (digest) {
        if (main(item)) {
          ++t_.moved;
          ++t_.verified;
        }
        delivered_list(item).push_back(entry);
        add_primary_hash_record(target, *digest);
      } else {
        if (main(item)) ++t_.skipped;
        push_skipped_item(item, entry);
        digest = earlier_primary_digest(target);
        // A resumed run may find a copy whose rename was on its way when an
        // earlier run was left behind, so that no run recorded it: compared
        // with its source just now, it is listed in the hash lists too.
        if (!digest && earlier_.resumed) {
          if (auto record = make_hash_record(target, ctx_.target_root, std::nullopt)) {
            digest = record->karma;
            t_.mhl_kayitlari.push_back(std::move(*record));
          }
        }
      }
      t_.tasinan_bayt += size;
      auto backup_digest = write_backup_copy(source, target);
      if (!backup_digest && ctx_.backup_root)
        backup_digest = earlier_backup_digest(backup_path_of(target));
      delivered_[{item.file_id, item.old_path}] = DeliveredFile{target, digest, backup_digest};
      progress(item);
      return true;
    }
    return deliver_fresh(item, mode, forced_copy, source, target, folder, entry);
  }

  bool deliver_fresh(const PlanItem& item, const std::string& mode, bool forced_copy,
                     const fs::path& source, const fs::path& target, const fs::path& folder,
                     const TeslimKalemi& entry) {
    const std::uint64_t size = item_size(item);
    if (timer_) log_resume_done();
    std::optional<fs::path> dual_backup;
    if (ctx_.backup_root && ctx_.dual_copy && ctx_.mode == "copy" && !note_backup_gone()) {
      const fs::path backup = backup_path_of(target);
      const auto wanted =
          on_backup([source, backup] { return backup_wanted_by_dual_copy(source, backup); });
      // A backup lost here is booked with the file's single backup copy below.
      if (wanted.value_or(false)) dual_backup = backup;
      if (!wanted) note_backup_gone();
    }
    enum class Outcome { Delivered, Rename, SourceKept, Failed } outcome = Outcome::Failed;
    CopyStep copy;
    if (mode == "move") {
      std::string message;
      switch (move_by_rename(source, target, message)) {
        case RenameAnswer::Renamed:
          outcome = Outcome::Rename;
          break;
        case RenameAnswer::Failed:
          log_warn(fill_in("taşınamadı ({}): {}", short_path(source), message));
          break;
        case RenameAnswer::CopyInstead:
          copy = verified_copy_step(source, target, std::nullopt);
          if (!copy.ok) break;
          // A loop left behind keeps the source: the catalogue still points there.
          if (for_the_job([] {}) && call_on(source, [&] { return trash::move_to_trash(source); })) {
            outcome = Outcome::Delivered;
          } else {
            log_warn(fill_in("kopyalandı ama kaynak çöpe taşınamadı ({}) — iki kopya var",
                             short_path(source)));
            outcome = Outcome::SourceKept;
          }
          break;
      }
    } else if (mode == "link") {
      if (auto cloned = call_on(target, [&] { return ctx_.clone(source, target); }); cloned) {
        outcome = Outcome::Delivered;
      } else {
        log_warn(fill_in("klon oluşturulamadı ({}): {}", short_path(source), cloned.error()));
      }
    } else if (mode == "copy") {
      copy = verified_copy_step(source, target, dual_backup);
      if (copy.ok) outcome = Outcome::Delivered;
    } else {
      log_error(fill_in("bilinmeyen aktarma kipi: {}", mode));
    }
    if (copy.ok && main(item)) ++t_.verified;
    if (outcome == Outcome::Failed) {
      if (stopped()) {
        end_by_stop("aktarma dosya ortasında durduruldu: {} dosya işlenmişti");
        return false;
      }
      if (record_failed_file(item, folder, "copy")) return false;
      progress(item);
      return true;
    }
    if (outcome == Outcome::Rename) ++t_.renamed;
    if (outcome == Outcome::SourceKept) ++t_.kaynak_kaldi;
    if (main(item)) ++t_.moved;
    t_.tasinan_bayt += size;

    std::optional<std::string> backup_digest;
    if (copy.backup_half) {
      if (*copy.backup_half) {
        auto recorded = on_backup([backup = *dual_backup, root = *ctx_.backup_root,
                                   job = ctx_.job_id, digest = hex16(**copy.backup_half)] {
          return record_dual_backup(backup, root, job, digest);
        });
        if (recorded) {
          backup_digest = settle_backup_outcome(*recorded);
        } else {
          backup_lost_now();
        }
      } else {
        settle_backup_outcome(BackupFailed{copy.backup_half->error()});
      }
    } else {
      backup_digest = write_backup_copy(outcome == Outcome::Rename ? target : source, target);
    }
    delivered_list(item).push_back(entry);
    const auto digest = record_delivered_hash(target, copy.digest);
    update_catalogue(item, target, forced_copy);
    delivered_[{item.file_id, item.old_path}] = DeliveredFile{target, digest, backup_digest};
    progress(item);
    return true;
  }

  const std::vector<PlanItem>& items_;
  const DeliveryContext& ctx_;
  const EarlierHashMaps& earlier_;
  std::function<void(const AktarmaSayaci&)> publish_;
  AktarmaSayaci t_;
  std::map<std::pair<std::int64_t, std::string>, DeliveredFile> delivered_;
  std::set<std::int64_t> companion_ids_;
  std::uint64_t precount_ = 0, comparisons_ = 0, processed_ = 0;
  std::optional<Clock::time_point> timer_;
  bool pause_logged_ = false;
  // The backup's own watcher, with a backup.
  std::unique_ptr<transfer::TargetWatcher> backup_watcher_;
  std::function<bool()> backup_stop_;
  // The backup stopped answering under a backup piece; a card did.
  bool backup_silent_ = false, source_silent_ = false;
};

}  // namespace

bool already_verified_at_target(const fs::path& target, std::uint64_t size) {
  const auto stamp = transfer::stamp_file(target);
  if (!stamp) return false;
  auto registry = transfer::transfer_registry().lock();
  return registry && transfer::job_has_verified_copy((*registry)->jobs, *stamp, size);
}

void use_verified_file_ops(DeliveryContext& ctx) {
  const auto stop = ctx.stop_requested;
  ctx.verified_copy = [stop](const fs::path& source, const fs::path& target) {
    // On the watched loop the watched work's stop, which a loop left behind
    // finds set; the job's own stop may be gone by then.
    const auto work = transfer::TargetWork::current();
    return digest_of(
        transfer::copy_file_verified(source, target, {}, {}, work ? work->cancel_test() : stop),
        target);
  };
  ctx.clone = [](const fs::path& source, const fs::path& target) {
    return transfer::clone_file_checked(source, target);
  };
  ctx.dual_copy = [stop](const fs::path& source, const fs::path& target,
                         const fs::path& backup) -> std::optional<DeliveryContext::DualOutcome> {
    // The job's stop, as the single copy's: a stopped export writes no more
    // blocks and places neither copy.
    const auto work = transfer::TargetWork::current();
    auto both = transfer::copy_to_two_targets(source, target, backup, {},
                                              work ? work->cancel_test() : stop);
    if (!both) return std::nullopt;
    return DeliveryContext::DualOutcome{digest_of(both->primary, target),
                                        digest_of(both->backup, backup)};
  };
}

namespace {

// What the loop works on, owned by the loop's thread: left behind on a hung
// target, it must not reach into the job that gave up on it.
struct WatchedDelivery {
  std::vector<PlanItem> items;
  DeliveryContext context;
  EarlierHashMaps earlier;
  // The tally after the last file the loop finished; written only while the
  // loop is not left behind, read once it is.
  AktarmaSayaci last;
};

}  // namespace

AktarmaSayaci deliver_export_files(const std::vector<PlanItem>& items,
                                   const DeliveryContext& context, const EarlierHashMaps& earlier) {
  auto work = std::make_shared<transfer::TargetWork>(context.target_root);
  auto shared = std::make_shared<WatchedDelivery>(items, context, earlier);
  // The loop's stop: the job's own, asked only while the loop is not left
  // behind (the job may be gone then), and the watched work's, which a loop
  // left behind finds set.
  shared->context.stop_requested = [work, inner = context.stop_requested] {
    if (work->cancelled()) return true;
    bool stop = false;
    if (!work->unless_left_behind([&] { stop = inner && inner(); })) return true;
    return stop;
  };
  // What reaches into the job goes through the work, so that a loop left
  // behind neither reports progress nor rewrites the catalogue.
  if (context.progress)
    shared->context.progress = [work, inner = context.progress](std::uint64_t done,
                                                                const std::string& current) {
      work->unless_left_behind([&] { inner(done, current); });
    };
  if (context.update_catalogue_path)
    shared->context.update_catalogue_path =
        [work, inner = context.update_catalogue_path](
            std::int64_t id, const std::string& path,
            const std::string& name) -> std::optional<std::string> {
      std::optional<std::string> failure;
      work->unless_left_behind([&] { failure = inner(id, path, name); });
      return failure;
    };
  transfer::TargetWatcher watcher(work, mount_point_of(context.target_root), context.stop_requested,
                                  {});
  auto tally = watcher.run([shared] {
    DeliveryRun run(shared->items, shared->context, shared->earlier,
                    [&shared = *shared](const AktarmaSayaci& t) { shared.last = t; });
    return run.run();
  });
  if (tally) return std::move(*tally);
  // Left behind: what reached the target by the last finished file.
  AktarmaSayaci t = shared->last;
  if (watcher.stop_seen()) t.durduruldu = true;
  // The volume that did not answer: the target, or a card of the clips.
  const fs::path silent =
      watcher.silent_volume().empty() ? watcher.volume_root() : watcher.silent_volume();
  const std::string name = display_file_name(silent);
  if (watcher.verdict() == transfer::TargetVerdict::NotAnswering) {
    write_log_line(kLogError, fill_in("aktarma durduruldu: {} birimi {}", name,
                                      std::string(scan::kNotAnswering)));
    t.kopan_birim = name;
    t.yanit_vermiyor = true;
  } else {
    write_log_line(kLogInfo, "aktarma dosya ortasında durduruldu");
  }
  return t;
}

}  // namespace corvak::disa_aktarma
