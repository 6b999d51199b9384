/*
 * Moves rejected or selected clips of the catalogue to the trash and writes the result back to the
 * database. move_rejects_to_trash drives the run: it takes the shared mutation flag, reads the
 * rows, sets aside those that must stay, moves the remaining files one by one and records them.
 * The catalogue lock is taken anew for each database step and is not held during the disk work
 * between them. Each file is compared with its row right before its move. TrashSummary gathers the
 * counts along the way, while TrashOutcome carries what the database has to learn.
 */
#include "trash/trash_run.h"

#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <thread>

#include "db/change_notification.h"
#include "db/content_identity.h"
#include "db/notifications.h"
#include "db/savepoint.h"
#include "makine/generations.h"
#include "platform/path_queries.h"
#include "platform/volume_answers.h"
#include "platform/volume_call.h"
#include "platform/volumes.h"
#include "runtime/clock.h"
#include "runtime/error_text.h"
#include "runtime/fill.h"
#include "runtime/log.h"
#include "runtime/path_order.h"
#include "runtime/text.h"
#include "runtime/try.h"
#include "transfer/run.h"
#include "transfer/source_files.h"
#include "trash/cleanup.h"
#include "trash/trash.h"

namespace corvak::trash {
namespace {

namespace fs = std::filesystem;

// The wait for another file-moving command and the pause between two looks: 20000 ms at 50 ms each
// gives about 400 tries.
constexpr std::uint64_t kMutationWaitMs = 20000;
constexpr std::chrono::milliseconds kMutationPoll{50};

std::uint64_t wall_ms() {
  const auto t = std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
  // A clock set before 1970 gives a negative count, which the cast would turn into a huge number;
  // it reads as 0 instead.
  return t < 0 ? 0 : static_cast<std::uint64_t>(t);
}

// Gives the flag back (and ends the write count) on every way out.
class ExclusiveWrite {
 public:
  // Adopts a flag that is already taken; it does not set it. Build it only after
  // take_mutation_flag has succeeded, or its destructor would free the flag of another command.
  explicit ExclusiveWrite(std::atomic<bool>& flag) : flag_(flag) {}
  ~ExclusiveWrite() { finish_exclusive_catalogue_write(flag_); }
  // A copy would end the write count and clear the flag a second time.
  ExclusiveWrite(const ExclusiveWrite&) = delete;
  ExclusiveWrite& operator=(const ExclusiveWrite&) = delete;

 private:
  std::atomic<bool>& flag_;
};

std::expected<void, std::string> take_mutation_flag(const TrashRunEnv& env) {
  const std::uint64_t deadline = env.now_ms() + kMutationWaitMs;
  for (;;) {
    // Set anew on each turn: a failed exchange writes the flag's current value, true, into
    // expected, and the next try would then match a flag that someone else holds.
    bool expected = false;
    if (env.mutation_running->compare_exchange_strong(expected, true, std::memory_order_acq_rel))
      return {};
    // Tested after the attempt, so the flag is tried at least once and once more after the last
    // sleep.
    if (env.now_ms() >= deadline)
      return std::unexpected(error_key_message("error.backend.busy_mutation"));
    env.sleep(kMutationPoll);
  }
}

template <class Work>
auto under_catalogue_lock(const TrashRunEnv& env, Work work)
    -> decltype(work(std::declval<db::Connection&>())) {
  // The guard lives until the work returns, so the work should hold nothing but database steps.
  // Its result must be an expected with a text error, since a failed lock is returned through the
  // same type.
  auto guard = env.catalogue->lock();
  if (!guard) return std::unexpected(std::move(guard).error());
  return work(**guard);
}

std::optional<struct stat> stat_of(const std::string& path) {
  struct stat st {};
  // Follows symbolic links, so a link and its target give the same device and inode.
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

bool is_cloud_only(const FilePresence& presence) {
  return std::holds_alternative<FileCloudOnly>(presence);
}

// The identity to compare with: the stored one, or one computed now while
// the file still has the catalogued size and time.
std::optional<std::string> identity_to_compare(const CleanupRow& row) {
  if (row.content_id) return row.content_id;
  const FilePresence presence = file_presence(row.path);
  const auto* present = std::get_if<FilePresent>(&presence);
  // Today's bytes can stand for the catalogued ones only while size and time agree. If the row
  // says time 50 and the disk says 60, nothing is computed and verification_failure reports a
  // changed file, unless the row's size is 0. A stored identity skips this test, so a file that
  // was merely touched can still pass by its content.
  if (present == nullptr || present->size != static_cast<std::uint64_t>(row.size) ||
      static_cast<std::int64_t>(present->mtime) != row.mtime)
    return std::nullopt;
  return db::compute_content_id(row.path, row.size);
}

// The reason the file no longer matches its row, or none when it does.
std::optional<std::string> verification_failure(const CleanupRow& row,
                                                const std::optional<std::string>& identity) {
  // The checks run from cheap to costly: presence, then size, and the content is read only when
  // both fit.
  const FilePresence presence = file_presence(row.path);
  if (is_cloud_only(presence)) return error_key_message("transfer.cloud_only", {{"count", "1"}});
  const auto* present = std::get_if<FilePresent>(&presence);
  if (present == nullptr) return error_key_message("error.backend.file_missing");
  if (present->size != static_cast<std::uint64_t>(row.size))
    return error_key_message("error.backend.file_changed");
  // Zero bytes leave no content to compare, so a matching size is enough and a missing identity
  // does no harm.
  if (row.size == 0) return std::nullopt;
  if (!identity) return error_key_message("error.backend.file_changed");
  // Computed from the disk even when identity_to_compare has just done so; the two values then
  // show whether the content changed between the reads.
  const auto now = db::compute_content_id(row.path, row.size);
  if (!now) return error_key_message("error.backend.file_unreadable");
  if (*now != *identity) return error_key_message("error.backend.file_changed");
  return std::nullopt;
}

// Another live row names the same disk file (a hard link, a second path).
bool shared_with_other_row(const CleanupRow& row, const SameSizePaths& same_size) {
  // same_size_paths leaves the other candidates out of these lists, so two paths to one file that
  // are both on their way to the trash do not hold each other back.
  const auto it = same_size.find(row.id);
  if (it == same_size.end() || it->second.empty()) return false;
  const auto own = stat_of(row.path);
  if (!own) return false;
  return std::ranges::any_of(it->second, [&](const std::string& other) {
    const auto st = stat_of(other);
    // An inode number is unique only within its device, so both must agree. A path that cannot be
    // looked at does not count as shared.
    return st && st->st_dev == own->st_dev && st->st_ino == own->st_ino;
  });
}

// Runs a nested unit; a failure rolls it back and is handed on.
template <class Body>
std::expected<void, std::string> nested_unit(db::Connection& db, Body body) {
  // Units nest: record_trashed_files opens one around write_inside, which opens two of its own.
  // What an inner unit has released is still undone when the outer one rolls back.
  if (auto opened = db::open_savepoint(db); !opened) return std::unexpected(opened.error().message);
  if (auto done = body(); !done) {
    db::rollback_savepoint(db);
    return done;
  }
  // A failed release is treated like a failed body, so the savepoint does not stay open.
  if (auto released = db.exec(db::kSavepointRelease); !released) {
    db::rollback_savepoint(db);
    return std::unexpected(released.error().message);
  }
  return {};
}

std::expected<void, std::string> write_inside(db::Connection& db, const TrashOutcome& outcome,
                                              std::int64_t now_seconds) {
  // First of three steps: mark the files deleted, fill in identities, add the trash records. They
  // share the unit opened by record_trashed_files, so a failure in a later step takes this one
  // back too.
  auto removed = nested_unit(db, [&]() -> std::expected<void, std::string> {
    auto stmt = db.prepare("UPDATE files SET deleted_at = ?2 WHERE id = ?1");
    if (!stmt) return std::unexpected(stmt.error().message);
    for (const std::int64_t id : outcome.moved) {
      // The statement is prepared once and has to be reset before it takes the next row's values.
      stmt->reset();
      auto ran = stmt->bind_all(id, now_seconds);
      if (ran) ran = stmt->run();
      if (!ran) return std::unexpected(ran.error().message);
    }
    return {};
  });
  if (!removed) return removed;
  db::record_changed_file_ids(outcome.moved);
  makine::raise_search_data_generation();
  {
    // The NULL condition keeps an identity that was stored while the files were moving, when the
    // catalogue lock was free.
    auto stmt = db.prepare("UPDATE files SET content_id = ?2 WHERE id = ?1 AND content_id IS NULL");
    if (!stmt) return std::unexpected(stmt.error().message);
    for (const auto& [id, identity] : outcome.identities) {
      stmt->reset();
      auto ran = stmt->bind_all(id, identity);
      if (ran) ran = stmt->run();
      if (!ran) return std::unexpected(ran.error().message);
    }
  }
  // Keeps both the old and the new place of each moved file, tied to its row by file_id.
  return nested_unit(db, [&]() -> std::expected<void, std::string> {
    auto stmt = db.prepare(
        "INSERT INTO trashed (file_id, original_path, trash_path, size, content_id, trashed_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    if (!stmt) return std::unexpected(stmt.error().message);
    for (const auto& r : outcome.records) {
      stmt->reset();
      auto ran = stmt->bind_all(r.file_id, r.original_path, r.trash_path, r.size, r.content_id,
                                r.trashed_at);
      if (ran) ran = stmt->run();
      if (!ran) return std::unexpected(ran.error().message);
    }
    return {};
  });
}

// What became of one candidate, decided on its volume.
struct CandidateEnd {
  // failed is the default, and end_candidate relies on it: the branches for a call left behind and
  // for a refused move set only the failure text.
  enum class Kind { changed, shared, moved, failed } kind = Kind::failed;
  // Filled before the checks, so it can be present whatever the kind; trash_candidates uses it
  // only for a moved file.
  std::optional<std::string> identity;
  std::string failure;  // changed or failed: why
  fs::path trashed;     // moved: where to
};

// The candidate's file and the files of its size may lie on cards or shares
// that stop answering: its checks, its hash and its move are one watched
// call over their volumes, which owns what it touches. One left behind moves
// nothing once it comes back.
VolumeAnswer<CandidateEnd> end_candidate(const CleanupRow& row, const SameSizePaths& same_size) {
  // Only this candidate's entry is copied for the call, because a call left behind may outlive the
  // caller's map.
  SameSizePaths own;
  std::vector<fs::path> on{fs::path(row.path)};
  if (const auto it = same_size.find(row.id); it != same_size.end()) {
    own.insert(*it);
    // The other paths' volumes belong to the call as well, since shared_with_other_row looks at
    // each of those files.
    on.insert(on.end(), it->second.begin(), it->second.end());
  }
  auto left = std::make_shared<std::atomic<bool>>(false);
  auto answer = call_on_volumes_while_they_answer(on, [row, own, left] {
    CandidateEnd end;
    end.identity = identity_to_compare(row);
    if (auto failure = verification_failure(row, end.identity)) {
      end.kind = CandidateEnd::Kind::changed;
      end.failure = std::move(*failure);
    } else if (shared_with_other_row(row, own)) {
      // Comes after the match with the row and before the move, so a file another live row depends
      // on is not taken away from it.
      end.kind = CandidateEnd::Kind::shared;
    } else if (left->load()) {
      // The flag is set only once the caller has stopped waiting, so this text reaches no count
      // and no log.
      end.failure = "left behind";
    } else if (auto moved = trash::move_to_trash(row.path); moved) {
      end.kind = CandidateEnd::Kind::moved;
      end.trashed = std::move(*moved);
    } else {
      end.failure = std::move(moved).error();
    }
    return end;
  });
  if (!answer.answered()) left->store(true);
  return answer;
}

void record_notice(db::Connection& db, const TrashSummary& s) {
  // Rows set aside before the move do not count as skipped. With 8 done, 1 failed, 1 changed and 5
  // in kartta, skipped is 2 and the partial notice is chosen.
  const std::int64_t skipped = s.failed + s.changed + s.paylasilan;
  const std::string values =
      fill_in(R"({"done":{},"skipped":{},"bytes":{}})", s.done, skipped, s.bytes);
  // Tied to a source whose signature is the values, so an identical run counts
  // as a repeat of the notice instead of piling up another one.
  const db::NotificationInput input{
      .seviye = skipped == 0 ? "bilgi" : "eksik",
      .anahtar = skipped == 0 ? "notify.trash_purged" : "notify.trash_purged_partial",
      .veri = values,
      .eylem = std::nullopt,
      .kaynak = "cop.tasima",
      .imza = values,
      .yeni_olay = false,
      .tekrar_say = true,
  };
  // The files are moved and recorded by now, so a notice that cannot be stored is logged and does
  // not fail the run.
  if (auto noted = db::record_notification(db, input); !noted)
    write_log_line(kLogWarning, "Bildirim kaydedilemedi: " + noted.error().message);
}

}  // namespace

TrashRunEnv default_trash_run_env(Guarded<db::Connection>& catalogue,
                                  std::atomic<bool>& mutation_running) {
  // The environment keeps pointers to both arguments, which must outlive it. The two progress
  // callbacks start empty, and report_trash_progress tests each before calling it.
  return TrashRunEnv{
      .catalogue = &catalogue,
      .mutation_running = &mutation_running,
      .now_ms = wall_ms,
      // sleep_for resumes after a signal for the rest of the time.
      .sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
      .progress = {},
      .bytes_progress = {},
  };
}

void finish_exclusive_catalogue_write(std::atomic<bool>& mutation_running) {
  // The destructor runs after finish_catalogue_write, so the flag is freed last and the next
  // holder finds this write already ended. The release pairs with the acquire in
  // take_mutation_flag.
  struct Clear {
    std::atomic<bool>& flag;
    ~Clear() { flag.store(false, std::memory_order_release); }
  } clear{mutation_running};
  transfer::finish_catalogue_write();
}

std::vector<CleanupRow> classify_trash_candidates(const std::vector<CleanupRow>& rows,
                                                  const TrashRequest& request,
                                                  TrashSummary& counts) {
  std::set<std::int64_t> wanted;
  // No ids means every row, while an empty list means none. Rows that were not asked for appear in
  // no count.
  if (request.ids) wanted.insert(request.ids->begin(), request.ids->end());
  VolumeAvailabilityMemo memo;
  std::vector<CleanupRow> candidates;
  for (const auto& row : rows) {
    if (request.ids && !wanted.contains(row.id)) continue;
    // The first rule that fits decides, so a row is counted once: a clip in a collection on an
    // unplugged disk adds to korunan, not to takili_degil. The tests on the row itself come before
    // those that ask its volume.
    if (row.in_collection) {
      ++counts.korunan;
    } else if (request.haric_kok && lies_under(row.path, *request.haric_kok)) {
      ++counts.teslimde;
    } else if (!volume_there(memo, row.path)) {
      ++counts.takili_degil;
    } else if (const auto support = support_on_volume(row.path); !support.answered()) {
      ++counts.takili_degil;
    } else if (*support.value != trash::TrashSupport::Available) {
      // None and Undetermined both end here: a file moves only where a restorable trash is known
      // to exist.
      ++counts.kartta;
    } else {
      candidates.push_back(row);
    }
  }
  return candidates;
}

db::SqlResult<SameSizePaths> same_size_paths(db::Connection& db,
                                             const std::vector<CleanupRow>& candidates) {
  std::set<std::int64_t> candidate_ids;
  for (const auto& c : candidates) candidate_ids.insert(c.id);
  auto stmt = db.prepare("SELECT id, path FROM files WHERE deleted_at IS NULL AND size = ?1");
  if (!stmt) return std::unexpected(std::move(stmt).error());
  SameSizePaths out;
  for (const auto& c : candidates) {
    stmt->reset();
    CORVAK_TRY(stmt->bind(1, c.size));
    // Creates the entry even when no other row has this size. For candidates 1 and 2 and a live
    // row 3, all of 500 bytes, both lists hold just the path of row 3.
    auto& paths = out[c.id];
    for (;;) {
      auto row = stmt->step();
      if (!row) return std::unexpected(std::move(row).error());
      if (!*row) break;
      if (!candidate_ids.contains(stmt->column_int64(0))) paths.push_back(stmt->column_text(1));
    }
  }
  return out;
}

void report_trash_progress(const TrashRunEnv& env, std::uint64_t handled, std::uint64_t candidates,
                           std::int64_t bytes, std::int64_t total) {
  // Reports the first of every five and the last: with 12 candidates, at 1, 6, 11 and 12.
  if (handled % 5 != 1 && handled != candidates) return;
  if (env.progress) env.progress(handled, candidates);
  // done counts only the bytes of moved files, so it ends below total when a file was skipped.
  if (env.bytes_progress)
    env.bytes_progress(
        nlohmann::ordered_json{{"done", bytes}, {"total", total}, {"hedef", "system_trash"}});
}

TrashOutcome trash_candidates(const TrashRunEnv& env, const std::vector<CleanupRow>& candidates,
                              const SameSizePaths& same_size, TrashSummary& counts) {
  std::int64_t total = 0;
  for (const auto& c : candidates) total += c.size;
  TrashOutcome outcome;
  std::uint64_t handled = 0;
  for (const auto& row : candidates) {
    // Raised before the outcome is known, so skipped files advance the progress too.
    ++handled;
    const std::string shown = short_display_path(row.path);
    auto ended = end_candidate(row, same_size);
    if (!ended.answered()) {
      // A volume that stopped answering is one that is not there now.
      ++counts.takili_degil;
      write_log_line(kLogWarning, fill_in("çöpe taşıma atlandı ({}): {}", shown,
                                          volume_not_answering_error(ended.volume)));
      report_trash_progress(env, handled, candidates.size(), counts.bytes, total);
      // Goes on with the next row, unlike leftover_trash, which ends its walk at such a volume.
      continue;
    }
    CandidateEnd& end = *ended.value;
    const std::optional<std::string>& identity = end.identity;
    if (end.kind == CandidateEnd::Kind::changed) {
      ++counts.changed;
      write_log_line(kLogWarning, fill_in("çöpe taşıma atlandı ({}): {}", shown, end.failure));
    } else if (end.kind == CandidateEnd::Kind::shared) {
      ++counts.paylasilan;
      write_log_line(kLogWarning,
                     fill_in("çöpe taşıma atlandı ({}): dosya kütüphanedeki başka bir klibin de "
                             "dosyası",
                             shown));
    } else if (end.kind == CandidateEnd::Kind::moved) {
      ++counts.done;
      counts.bytes += row.size;
      outcome.moved.push_back(row.id);
      // Only a row without a stored identity needs one written back; the trash record below takes
      // the identity from either source.
      if (!row.content_id && identity) outcome.identities.emplace_back(row.id, *identity);
      // trash_path can be the trash folder itself, because move_to_trash returns that when it does
      // not find the entry again.
      outcome.records.push_back(TrashedRecord{.file_id = row.id,
                                              .original_path = row.path,
                                              .trash_path = utf8_lossy(end.trashed.native()),
                                              .size = row.size,
                                              .content_id = identity,
                                              .trashed_at = wall_seconds()});
    } else {
      ++counts.failed;
      write_log_line(kLogWarning, fill_in("çöpe taşınamadı ({}): {}", shown, end.failure));
    }
    report_trash_progress(env, handled, candidates.size(), counts.bytes, total);
  }
  return outcome;
}

std::expected<void, std::string> record_trashed_files(db::Connection& db,
                                                      const TrashOutcome& outcome,
                                                      std::int64_t now_seconds) {
  // now_seconds becomes deleted_at for the whole batch, while each record keeps the time of its
  // own move.
  auto written = nested_unit(db, [&] { return write_inside(db, outcome, now_seconds); });
  // The rollback concerns rows alone and brings no file back from the trash, so the error is
  // logged here as well as returned.
  if (!written) write_log_line(kLogError, "çöpe taşıma kataloğa yazılamadı: " + written.error());
  return written;
}

std::expected<TrashSummary, std::string> move_rejects_to_trash(const TrashRunEnv& env,
                                                               const TrashRequest& request) {
  transfer::begin_catalogue_write();
  if (auto taken = take_mutation_flag(env); !taken) {
    // The write count was begun before the wait and no ExclusiveWrite exists yet, so it is ended
    // by hand. The flag is left alone because another command holds it.
    transfer::finish_catalogue_write();
    return std::unexpected(std::move(taken).error());
  }
  // From here on every return ends the write count and frees the flag.
  const ExclusiveWrite hold(*env.mutation_running);

  auto rows = under_catalogue_lock(env, [&](db::Connection& db) {
    return request.scopes ? select_cleanup_rows(db, *request.scopes) : select_rejected_rows(db);
  });
  if (!rows) return std::unexpected(std::move(rows).error());

  TrashSummary summary;
  const std::vector<CleanupRow> candidates = classify_trash_candidates(*rows, request, summary);

  std::vector<std::string> paths;
  for (const auto& c : candidates) paths.push_back(c.path);
  // The look at whether each file is only in a cloud waits on its volume.
  if (!paths.empty()) {
    // The call gets its own copy of the paths, as it may be left behind. An error from the look
    // ends the whole run, not just one file.
    auto cloud = call_on_volumes_while_they_answer(
        std::vector<fs::path>(paths.begin(), paths.end()),
        [paths] { return transfer::find_cloud_only_sources(paths, transfer::KaynakOnayi{}); });
    // Nothing has moved yet, so giving up here leaves files and rows as they were.
    if (!cloud.answered()) return std::unexpected(volume_not_answering_error(cloud.volume));
    if (!*cloud.value) return std::unexpected(cloud.value->error());
  }

  auto same_size = under_catalogue_lock(
      env, [&](db::Connection& db) -> std::expected<SameSizePaths, std::string> {
        auto found = same_size_paths(db, candidates);
        if (!found) return std::unexpected(found.error().message);
        return std::move(*found);
      });
  if (!same_size) return std::unexpected(std::move(same_size).error());

  // Runs without the catalogue lock, since hashing and moving can take long and may wait on a slow
  // volume.
  const TrashOutcome outcome = trash_candidates(env, candidates, *same_size, summary);

  auto written =
      under_catalogue_lock(env, [&](db::Connection& db) -> std::expected<void, std::string> {
        // The notice is written only after the rows are in place; when recording fails, the caller
        // gets the error in place of the counts.
        if (auto done = record_trashed_files(db, outcome, wall_seconds()); !done) return done;
        record_notice(db, summary);
        return {};
      });
  if (!written) return std::unexpected(std::move(written).error());

  write_log_line(kLogInfo,
                 fill_in("Çöpe taşıma: {} taşındı, {} hata, {} değişmiş, {} paylaşılan, {} takılı "
                         "değil, {} kartta, {} korunan, {} teslimde",
                         summary.done, summary.failed, summary.changed, summary.paylasilan,
                         summary.takili_degil, summary.kartta, summary.korunan, summary.teslimde));
  return summary;
}

}  // namespace corvak::trash
