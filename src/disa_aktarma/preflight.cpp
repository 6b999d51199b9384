/*
 * Answers whether a destination can take an export, as one JSON object. export_preflight first
 * collects the folders involved, then runs preflight_now on a watched thread. That step takes the
 * plan of an earlier job with the same arguments, or else plans anew, and measures the destination
 * against the bytes the plan still needs. dest2 and profile only take part in finding the earlier
 * job; the measuring looks at dest alone.
 */
#include "disa_aktarma/preflight.h"

#include <algorithm>
#include <array>

#include "disa_aktarma/job_records.h"
#include "disa_aktarma/onizleme.h"
#include "disa_aktarma/plan.h"
#include "disa_aktarma/planning_volumes.h"
#include "disa_aktarma/run_bookkeeping.h"
#include "runtime/error_text.h"
#include "runtime/fill.h"
#include "runtime/log.h"
#include "transfer/registry.h"
#include "transfer/target_checks.h"
#include "transfer/verified_records.h"
#include "transfer/volume_identity.h"

namespace corvak::disa_aktarma {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using ojson = nlohmann::ordered_json;
// The largest gap between a recorded and a current degisme at which a file still counts as the one
// the job wrote. A gap of exactly this much passes.
constexpr std::int64_t kStampSlackNs = 2'000'000'000;

// A journalled plan with the bytes still to write for it, so files already in place are not asked
// for twice.
struct Resumable {
  IsPlani plan;
  std::uint64_t bytes = 0;
};

// Takes the first job that is not live and has equal arguments. If that job fails a later check no
// other is tried: nullopt makes the caller plan from scratch.
std::optional<Resumable> resumable_export(const json& args, const std::string& dest,
                                          const transfer::LinkTest& clone_test) {
  std::optional<transfer::TransferJob> job;
  {
    // The registry lock ends with this block. The volume and file checks below work on the
    // snapshot, so a slow disk does not hold the registry.
    auto registry = transfer::transfer_registry().lock();
    if (!registry) return std::nullopt;
    for (const auto& j : (*registry)->jobs) {
      if (j.komut != "export_apply" || j.is_live() || j.args != args) continue;
      job = transfer::snapshot_transfer_job(j);
      break;
    }
  }
  if (!job) return std::nullopt;
  // One volume that is no longer the same rules the whole job out, since its records would
  // describe files on another disk.
  for (const auto& b : job->volumes)
    if (transfer::check_volume_identity(b) != transfer::IdentityCheck::Same) return std::nullopt;
  auto stored = job->extras.find(std::string(kPlanExtra));
  if (stored == job->extras.end()) return std::nullopt;
  auto plan = read_export_plan_json(stored->second);
  if (!plan) return std::nullopt;
  const fs::path root =
      plan->plan.proje_klasoru.empty() ? fs::path(dest) : fs::path(dest) / plan->plan.proje_klasoru;
  std::uint64_t main = 0, extra = 0;
  for (const auto& item : plan->plan.items) {
    const fs::path target = planned_target_path(root, item);
    const auto stamp = transfer::stamp_file(target);
    bool written = false;
    // Size alone proves nothing: the job must also have recorded this path with the same size and
    // a close degisme. Otherwise the item counts as still to write.
    if (stamp && stamp->boy == item_size(item)) {
      auto it = job->primary.find(stamp->yol);
      written = it != job->primary.end() && it->second.boy == stamp->boy &&
                std::abs(it->second.degisme - stamp->degisme) <= kStampSlackNs;
    }
    if (!written) (item.ek ? extra : main) += item_size(item);
  }
  // Extra copies cost nothing where files can be cloned. With 10 main bytes already written and 5
  // extra bytes missing, the result is 0 with clones and 5 without. The test runs only when its
  // answer matters.
  if (extra != 0 && plan->plan.mode != "link" && !clone_test(root)) main += extra;
  return Resumable{std::move(*plan), main};
}

std::expected<ojson, std::string> preflight_now(app::AppState& state,
                                                const std::vector<std::int64_t>& ids,
                                                const Rules& rules, const std::string& dest,
                                                const std::optional<std::string>& dest2,
                                                const std::optional<std::string>& profile,
                                                const PlanningLeft& left) {
  // Must be built as the job's own arguments were, because resumable_export compares the two for
  // equality.
  const json args = export_job_args(ids, rules, dest, dest2, profile);
  // Left behind, the checks make no test file on the destination any more.
  const transfer::LinkTest clone_test = [&left](const fs::path& at) {
    return left && left() ? false : probe_clone_support(at);
  };
  Plan plan;
  std::uint64_t bytes = 0;
  if (auto resumable = resumable_export(args, dest, clone_test)) {
    plan = std::move(resumable->plan.plan);
    bytes = resumable->bytes;
  } else {
    auto planned = plan_export_now(state, ids, rules, dest, left);
    if (!planned) return std::unexpected(std::move(planned).error());
    plan = std::move(*planned);
    // A negative total becomes 0 first; cast directly it would turn into a huge unsigned need.
    bytes = static_cast<std::uint64_t>(std::max<std::int64_t>(plan.total_bytes, 0));
  }
  // Holds for a resumed plan as well as a new one. The detail goes to the log, and the caller gets
  // the keyed message.
  if (plan.yan_dosya_hatasi) {
    write_log_line(kLogWarning, fill_in("yan dosyalar listelenemedi: {}", *plan.yan_dosya_hatasi));
    return std::unexpected(error_key_message("export.sidecar_scan_failed"));
  }
  const fs::path root =
      plan.proje_klasoru.empty() ? fs::path(dest) : fs::path(dest) / plan.proje_klasoru;
  std::vector<std::string> folders;
  for (const auto& f : plan_source_folders(plan.items)) folders.push_back(f.native());
  auto findings = transfer::probe_target_writable(folders, root, static_cast<std::int64_t>(bytes),
                                                  rules.mode, clone_test, left);
  // Links write no file contents, so the size limit matters in the other modes alone. The largest
  // single item decides, not the total.
  if (rules.mode != "link") {
    std::uint64_t largest = 0;
    for (const auto& item : plan.items) largest = std::max(largest, item_size(item));
    if (over_fat_file_limit(fs::path(dest), largest))
      findings.codes.push_back(transfer::kFourGibLimit);
  }
  ojson out = ojson::object();
  out["gerekli"] = static_cast<std::uint64_t>(std::max<std::int64_t>(findings.needed, 0));
  // Null says the free space could not be learned, which is not the same as 0 bytes free.
  out["bos"] =
      findings.free_known ? ojson(static_cast<std::int64_t>(findings.free)) : ojson(nullptr);
  out["ayni_disk"] = findings.sources_on_target_device;
  ojson blocks = ojson::array();
  for (std::uint8_t code : findings.codes) blocks.push_back(block_code_name(code));
  out["engeller"] = std::move(blocks);
  ojson durability = ojson::object();
  durability["tam_indirme"] = findings.full_sync_accepted;
  durability["ezmeyen_adlandirma"] = findings.exclusive_rename_accepted;
  out["kalicilik"] = std::move(durability);
  out["paylasimli"] = findings.network_volume;
  return out;
}

}  // namespace

std::expected<ojson, std::string> export_preflight(const std::shared_ptr<app::AppState>& state,
                                                   const std::vector<std::int64_t>& ids,
                                                   const Rules& rules, const std::string& dest,
                                                   const std::optional<std::string>& dest2,
                                                   const std::optional<std::string>& profile) {
  auto places = planning_places(*state, ids, dest);
  if (!places) return std::unexpected(std::move(places).error());
  // The lambda holds copies and a share of the state, because its thread may still be running
  // after this call has returned.
  return on_planning_volumes<ojson>(
      *places, [state, ids, rules, dest, dest2, profile](const PlanningLeft& left) {
        return preflight_now(*state, ids, rules, dest, dest2, profile, left);
      });
}

}  // namespace corvak::disa_aktarma
