/*
 * Carries one copied file from temporary to final name: the copy is proven, renamed into place,
 * noted as verified, and a video's path is then handed on. While the proof runs, its stage reports
 * become progress events built from the root's context and the run's shared atomic counters.
 */
#include "transfer/verification_job.h"

#include <unistd.h>

#include <algorithm>

#include "transfer/environment.h"
#include "transfer/target_work.h"
#include "transfer/verified_records.h"

namespace corvak::transfer {

nlohmann::ordered_json transfer_progress_payload(const TransferRootContext& root,
                                                 std::uint64_t done, std::uint64_t failed,
                                                 std::uint64_t source_bytes_before,
                                                 const std::optional<CurrentFile>& current) {
  nlohmann::ordered_json p;
  p["kaynak"] = root.kaynak;
  p["done"] = done;
  p["total"] = root.total;
  p["sira"] = root.sira;
  p["adet"] = root.adet;
  p["atlandi"] = false;
  p["basarisiz"] = failed;
  std::uint64_t read_now = 0;
  if (current) {
    p["bayt_biten"] = std::min(current->bytes_done, current->size);
    p["bayt_toplam"] = current->size;
    p["dosya"] = current->name;
    if (current->stage) p["asama"] = *current->stage;
    // Capped at the size so one file cannot push the root's sum past its own share: with 500 bytes
    // before and a 100-byte file read to 120, the sum below is 600.
    read_now = std::min(current->size, current->source_bytes_read);
  }
  p["kaynak_bayt_biten"] = source_bytes_before + read_now;
  p["kaynak_bayt_toplam"] = root.kaynak_bayt_toplam;
  return p;
}

void emit_transfer_progress(const TransferRootContext& root, std::uint64_t done,
                            std::uint64_t failed, std::uint64_t source_bytes_before,
                            const std::optional<CurrentFile>& current) {
  const auto payload = transfer_progress_payload(root, done, failed, source_bytes_before, current);
  emit_transfer_event("iceaktar-ilerleme", payload);
}

CopyResult run_verification_job(VerificationJob job) {
  // Keeps the destructor of job.copy from unlinking the temporary; the proof and the placing each
  // remove it themselves when they fail.
  job.copy.committed = true;
  const auto report = [&job](int stage, std::uint64_t bytes) {
    // Tested at every report, so reports resume once the next copy no longer holds the display.
    if (!job.size || (job.copy_in_progress && job.copy_in_progress->load())) return;
    const std::uint64_t size = *job.size;
    const std::string word(stage == 0 ? kStageDisk : kStageVerify);
    report_transfer_stage(job.display_name, word, std::min(bytes, size), size);
    if (job.root && job.counters) {
      // The last size stands for source bytes read: the root's sum stays level during the proof
      // while the stage's own bytes climb.
      emit_transfer_progress(*job.root, job.counters->done.load(), job.counters->failed.load(),
                             job.counters->source_bytes_before.load(),
                             CurrentFile{job.display_name, word, bytes, size, size});
    }
  };
  const auto cancel = [&job] {
    return (job.cancel && job.cancel->load()) || (job.stop_requested && job.stop_requested());
  };
  // On the work of a target the thread may be left behind in any call; once
  // back it names nothing and writes nothing of the job that gave up.
  const auto work = TargetWork::current();
  CopyResult result = prove_temp_copy(job.copy.source, job.copy.temp, job.copy.karma,
                                      job.copy.reread_source, report, cancel, is_aktarma_paused);
  // A successful proof leaves the temporary in place, so work abandoned meanwhile must remove it
  // here, before the rename.
  if (result && work && work->left_behind()) {
    ::unlink(job.copy.temp.c_str());
    return std::unexpected(runtime::Error::cancelled(std::string("kopya iptal edildi")));
  }
  if (result) result = place_proven_copy(job.copy.temp, job.copy.final, *result);
  if (!result) return result;
  // The note looks at the target on its own, outside the guard below: a
  // target that hangs in that look must leave the watcher free to give up.
  note_verified_file(job.copy.final);
  // Runs only after the rename, so the receiver gets the path of a file already placed.
  const auto publish = [&] {
    if (job.is_video && job.send_final_path) job.send_final_path(job.final_text);
  };
  if (work) {
    work->unless_left_behind(publish);
  } else {
    publish();
  }
  return result;
}

}  // namespace corvak::transfer
