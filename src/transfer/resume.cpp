/*
 * Restarts half-done transfers once their volumes are back, at most one per pass. A pass mirrors
 * the pause bits into the live job, checks volumes with the registry unlocked, claims one job,
 * runs its command on a second thread and waits for it. The job's resume_started flag is the
 * handshake: the claim raises it, the command lowers it on taking the job over, and the pass
 * lowers it if that did not happen. Changes to the list, the restart and its outcome go to the
 * page as events.
 */
#include "transfer/resume.h"

#include <chrono>
#include <future>
#include <thread>
#include <utility>

#include "app/app.h"
#include "app/command_args.h"
#include "app/panic_hook.h"
#include "makine/pause_bits.h"
#include "runtime/error_text.h"
#include "runtime/fill.h"
#include "runtime/log.h"
#include "scan/folder_scan.h"
#include "transfer/moved_cards.h"
#include "transfer/offload.h"
#include "transfer/transfer_jobs.h"
#include "transfer/volume_identity.h"

namespace corvak::transfer {
namespace {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

constexpr auto kPollInterval = std::chrono::seconds(3);
// How often a pass looks whether the restarted command has taken its job over.
constexpr auto kTakeOverLook = std::chrono::milliseconds(200);

// Tested twice, when candidates are collected and again when one is claimed. A job with a block
// text is left out, so a failed restart is not repeated every pass until that text is cleared.
bool is_resume_candidate(const TransferJob& job) {
  return job.hal == TransferState::Bekliyor && !job.onay_bekliyor && !job.resume_started &&
         !job.engel;
}

// The live job follows the pause bits of the transfer channel (16 for the
// whole machine, 32 for the user's pause of the running transfer).
void journal_pause_state() {
  const bool paused =
      (makine::pause_bits() & (makine::kPauseAktarma | makine::kPauseRunningTransfer)) != 0;
  const TransferState wanted = paused ? TransferState::Duraklatildi : TransferState::Calisiyor;
  auto registry = transfer_registry().lock();
  if (!registry) return;
  TransferJob* live = (*registry)->live_job();
  // Writes only on a change; otherwise each pass would add a line to the journal.
  if (live == nullptr || live->hal == wanted) return;
  live->hal = wanted;
  // The count goes along because the replay takes it from the last state line.
  append_journal_line((*registry)->journal_folder, live->id,
                      satir::Hal{wanted, std::nullopt, live->biten});
}

// A copy of what the volume checks need, so they can run after the registry lock is released.
struct Candidate {
  std::string id;
  std::vector<Birim> volumes;
};

std::vector<Candidate> resume_candidates() {
  std::vector<Candidate> found;
  auto registry = transfer_registry().lock();
  if (!registry) return found;
  for (const auto& job : (*registry)->jobs) {
    if (is_resume_candidate(job)) found.push_back({job.id, job.volumes});
  }
  return found;
}

// Outside the registry lock: the checks read the disks.
std::optional<Candidate> first_with_volumes_back(std::vector<Candidate> candidates) {
  // Takes the first candidate in list order whose volumes all pass. One with an empty volume list
  // passes at once.
  for (auto& candidate : candidates) {
    bool all_back = true;
    for (const auto& birim : candidate.volumes) {
      // Availability comes first, so the identity of a volume that is not there is not looked up.
      if (!transfer_path_available(birim.yol) ||
          check_volume_identity(birim) != IdentityCheck::Same) {
        all_back = false;
        break;
      }
    }
    if (all_back) return std::move(candidate);
  }
  return std::nullopt;
}

// The job may have been forgotten, confirmed or changed since its volumes
// were checked; only the job exactly as checked is claimed.
std::optional<TransferJob> claim(const std::optional<Candidate>& picked) {
  if (!picked) return std::nullopt;
  auto registry = transfer_registry().lock();
  if (!registry) return std::nullopt;
  for (auto& job : (*registry)->jobs) {
    if (job.id == picked->id && is_resume_candidate(job) &&
        same_volume_list(job.volumes, picked->volumes)) {
      // Raised under the same lock as the test, so a second claim cannot get the job. The caller
      // receives a snapshot because the list may change once the lock is gone.
      job.resume_started = true;
      return snapshot_transfer_job(job);
    }
  }
  return std::nullopt;
}

// Clears the pass's claim unless the restarted command took the job over
// (which cleared it already); the block text is set or cleared with it.
void release_claim(const std::string& id, const std::optional<std::string>& engel) {
  auto registry = transfer_registry().lock();
  if (!registry) return;
  for (auto& job : (*registry)->jobs) {
    // A job already taken over is skipped whole, so its block text stays as the command left it.
    if (job.id != id || !job.resume_started) continue;
    job.resume_started = false;
    job.engel = engel;
    return;
  }
}

// The restarted command has taken the job over once the claim is gone from
// a job that is still there.
bool taken_over(const std::string& id) {
  auto registry = transfer_registry().lock();
  if (!registry) return false;
  const TransferJob* job = (*registry)->find(id);
  // A job that has vanished from the list does not count as taken over.
  return job != nullptr && !job->resume_started;
}

// Compares what the page would receive, row by row, so a mere change of order also counts as a
// change.
bool same_rows(const std::vector<TransferStatus>& a, const std::vector<TransferStatus>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (serialize_transfer_status(a[i]) != serialize_transfer_status(b[i])) return false;
  }
  return true;
}

// The last component of a path when it is a plain name, else empty ("/").
std::string plain_last_name(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // "/Volumes/A//" has been trimmed to "/Volumes/A" by now; the last slash is at 8, which leaves
  // "A".
  const auto slash = path.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (last.empty() || last == "." || last == "..") return {};
  return std::string(last);
}

void emit_event(const app::App* app, std::string_view name, const ojson& payload) {
  if (app == nullptr) return;
  // An exception getting out of here could end the pass before release_claim and leave the job
  // claimed.
  try {
    app->emit(name, payload);
  } catch (...) {
    // A lost notice changes nothing in the registry.
  }
}

// A missing key, or arguments that are no object, read as null, so each argument's own reader
// decides whether absence is acceptable.
json arg_or_null(const json& args, const char* key) {
  if (!args.is_object()) return nullptr;
  const auto it = args.find(key);
  return it == args.end() ? json(nullptr) : *it;
}

std::string arg_error(std::string_view key, std::string_view message) {
  return fill_in("{}: {}", key, message);
}

std::expected<RestartRunners::Roots, std::string> read_roots(const json& args) {
  auto roots = read_transfer_roots(arg_or_null(args, "kokler"));
  if (!roots) return std::unexpected(arg_error("kokler", roots.error()));
  return roots;
}

struct OffloadArgs {
  RestartRunners::Roots roots;
  std::string hedef;
  std::optional<KaynakOnayi> approval;
};

// Everything is read before anything runs: the first argument that fails is reported and no
// transfer starts.
std::expected<OffloadArgs, std::string> read_offload_args(const json& args) {
  auto roots = read_roots(args);
  if (!roots) return std::unexpected(roots.error());
  auto hedef = app::ArgDecoder<std::string>::decode(arg_or_null(args, "hedef"));
  if (!hedef) return std::unexpected(arg_error("hedef", hedef.error()));
  auto approval = read_source_approval(arg_or_null(args, "kaynak_onayi"));
  if (!approval) return std::unexpected(arg_error("kaynak_onayi", approval.error()));
  return OffloadArgs{std::move(*roots), std::move(*hedef), std::move(*approval)};
}

}  // namespace

const RestartRunners& entry_restart_runners() {
  // Built once and kept for the life of the process, so the reference stays valid as a default
  // argument. Each entry converts its operation's result to plain JSON and passes a failure on as
  // the error.
  static const RestartRunners runners{
      .import_batch = [](const app::App* app,
                         RestartRunners::Roots roots) -> RestartRunners::Result {
        auto report = spawn_import_batch(app, std::move(roots), std::nullopt, {});
        if (!report) return std::unexpected(std::move(report).error());
        return json(serialize_scan_report(*report));
      },
      .offload_apply = [](const app::App* app, RestartRunners::Roots roots, std::string target,
                          std::optional<KaynakOnayi> approval) -> RestartRunners::Result {
        auto result =
            spawn_offload_apply(app, std::move(roots), std::move(target), std::move(approval));
        if (!result) return std::unexpected(std::move(result).error());
        return json(offload_result_json(*result));
      },
      .offload_then_import = [](const app::App* app, RestartRunners::Roots roots,
                                std::string target,
                                std::optional<KaynakOnayi> approval) -> RestartRunners::Result {
        auto result = spawn_offload_then_import(app, std::move(roots), std::move(target),
                                                std::move(approval));
        if (!result) return std::unexpected(std::move(result).error());
        return json(offload_import_result_json(*result));
      },
      .export_apply = [](const app::App* app, const json& args) -> RestartRunners::Result {
        return restart_export_apply(app, args);
      },
  };
  return runners;
}

runtime::Expected<json> restart_transfer_command(const app::App* app, const std::string& komut,
                                                 const json& args, const RestartRunners& runners) {
  if (komut == "import_batch") {
    auto roots = read_roots(args);
    if (!roots) return std::unexpected(roots.error());
    return runners.import_batch(app, std::move(*roots));
  }
  if (komut == "offload_apply" || komut == "offload_ve_aktar") {
    auto read = read_offload_args(args);
    if (!read) return std::unexpected(read.error());
    // Both commands take the same three arguments, so only the choice of runner differs.
    const auto& run =
        komut == "offload_apply" ? runners.offload_apply : runners.offload_then_import;
    return run(app, std::move(read->roots), std::move(read->hedef), std::move(read->approval));
  }
  if (komut == "export_apply") {
    // Calling an empty std::function would throw, so a table without an export runner answers with
    // an error instead.
    if (!runners.export_apply)
      return std::unexpected(error_key_message("error.backend.not_built", {{"komut", komut}}));
    return runners.export_apply(app, args);
  }
  // In a resume pass this text ends up as the job's block text, which stops further tries.
  return std::unexpected(fill_in("bilinmeyen komut: {}", komut));
}

void resume_half_done_transfers(const app::App* app, ResumeMemory& memory,
                                const RestartRunners& runners) {
  journal_pause_state();
  // Has to precede the copying of the volume lists: claim refuses a job whose list no longer
  // matches the checked copy.
  follow_moved_cards();
  // Collecting and claiming each take the lock briefly; the slow disk checks run between them
  // without it.
  const std::optional<TransferJob> claimed = claim(first_with_volumes_back(resume_candidates()));

  std::vector<TransferStatus> rows = list_half_done_transfers();
  // Memory starts empty, so a first pass that finds no half-done job sends nothing.
  if (!same_rows(rows, memory.emitted)) {
    emit_half_done_transfers(app, rows);
    memory.emitted = std::move(rows);
  }
  if (!claimed) return;

  // A recorded dropped volume gives the reason "geri_geldi" and that volume's name. Otherwise the
  // reason is "onaylandi" and the name is the last part of the target, "Yedek" for
  // "/Volumes/Yedek".
  const bool dropped_volume = claimed->kopan.has_value();
  const std::string neden = dropped_volume ? "geri_geldi" : "onaylandi";
  const std::string ad = dropped_volume ? *claimed->kopan : plain_last_name(claimed->hedef);
  // The notice goes out once the restart is accepted: when the command has
  // taken the job over (its start clears the claim), or at the latest when it
  // succeeded. A restart refused before that says nothing; a busy refusal is
  // tried again at the next pass.
  bool announced = false;
  // Called only from the pass's own thread, so the plain flag is enough to keep the notice to one.
  const auto announce = [&] {
    if (announced) return;
    announced = true;
    write_log_line(kLogInfo, fill_in("yarım aktarım sürüyor: {} ({})", claimed->komut, neden));
    ojson payload;
    payload["komut"] = claimed->komut;
    payload["ad"] = ad;
    payload["neden"] = neden;
    emit_event(app, "aktarim-surdu", payload);
  };

  // Needs its own thread because this one watches for the takeover meanwhile. Capturing locals by
  // reference holds up since the pass does not leave before the command ends; even on an exception
  // the destructor of a std::async future waits.
  auto restart = std::async(std::launch::async, [&] {
    return restart_transfer_command(app, claimed->komut, claimed->args, runners);
  });
  while (restart.wait_for(kTakeOverLook) != std::future_status::ready) {
    // A command that ends within the first 200 ms may never reach this check; a successful one is
    // then announced after the loop.
    if (!announced && taken_over(claimed->id)) announce();
  }
  const runtime::Expected<json> result = restart.get();

  // Releasing without a block text keeps the job a candidate for the next pass. Once the restart
  // has been announced, Busy is handled like any other failure.
  if (!result && !announced && result.error().is(runtime::ErrorKind::Busy)) {
    release_claim(claimed->id, std::nullopt);
    return;
  }
  if (result) announce();
  const std::optional<std::string> failure =
      result ? std::nullopt : std::optional<std::string>(result.error().message());
  if (failure) write_log_line(kLogWarning, fill_in("yarım aktarım sürdürülemedi: {}", *failure));
  // Success clears the block text, failure stores it. If the command took the job over, the flag
  // is already down and this call changes nothing.
  release_claim(claimed->id, failure);
  // Sent without comparing, as the restart has probably changed the list.
  emit_half_done_transfers(app, list_half_done_transfers());

  ojson finished;
  finished["komut"] = claimed->komut;
  finished["hedef"] = claimed->hedef;
  // On failure sonuc is null and hata holds the message; on success hata is null.
  finished["sonuc"] = result ? ojson(*result) : ojson(nullptr);
  finished["hata"] = failure ? ojson(*failure) : ojson(nullptr);
  emit_event(app, "aktarim-surdu-bitti", finished);
}

void run_resume_poller(std::weak_ptr<app::App> weak_app) {
  // Lives outside the loop so that the last list sent is remembered from pass to pass.
  ResumeMemory memory;
  for (;;) {
    std::this_thread::sleep_for(kPollInterval);
    // The strong reference lasts for one round only, so the sleeping thread does not keep the
    // application alive; once it is gone the thread ends.
    const std::shared_ptr<app::App> app = weak_app.lock();
    if (!app) return;
    // No transfer is started while the application is closing.
    if (const auto state = app->try_state(); state && state->stopping.load()) continue;
    app::run_catching_panic([&] { resume_half_done_transfers(app.get(), memory); });
  }
}

}  // namespace corvak::transfer
