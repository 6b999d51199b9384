#include "transfer/volume_identity.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>

#include "app/app.h"
#include "platform/volume_answers.h"
#include "platform/volume_call.h"
#include "platform/volumes.h"
#include "runtime/error_text.h"
#include "transfer/phone_root.h"

namespace corvak::transfer {
namespace {

std::mutex g_phone_mutex;
std::function<bool(const std::string&)> g_phone_answer;

struct CachedIdentity {
  dev_t device = 0;
  std::string identity;
};
// Volume path -> what its root was when the identity last compared equal.
Guarded<std::map<std::string, CachedIdentity>>& identity_cache() {
  static Guarded<std::map<std::string, CachedIdentity>> cache;
  return cache;
}

void cache_forget(const std::string& yol) {
  if (auto c = identity_cache().lock()) (*c)->erase(yol);
}

std::optional<dev_t> device_of(const std::filesystem::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  return st.st_dev;
}

}  // namespace

void set_phone_availability(std::function<bool(const std::string&)> answer) {
  std::lock_guard lock(g_phone_mutex);
  g_phone_answer = std::move(answer);
}

bool transfer_path_available(const std::string& path) {
  return transfer_path_available(path, {}).value_or(false);
}

std::optional<bool> transfer_path_available(const std::string& path,
                                            const std::function<bool()>& stop) {
  if (path.starts_with(kPhonePathPrefix)) {
    std::function<bool(const std::string&)> answer;
    {
      std::lock_guard lock(g_phone_mutex);
      answer = g_phone_answer;
    }
    return answer && answer(path);
  }
  // A mount whose reader died stays in the table, and its root's stat may
  // still be answered from the kernel's cache: the volume is asked afresh,
  // and the mount table whether it is still mounted (a stat of the root of a
  // card that hangs would wait without bound). Nobody waits here for the
  // stall limit: a card that hangs is not there for now, and is asked again
  // at the next look.
  const std::optional<bool> answers = volume_answers_promptly(path, stop);
  if (!answers) return std::nullopt;
  return *answers && is_mount_point_by_table(path);
}

IdentityCheck check_volume_identity(const Birim& b) { return check_volume_identity(b, {}); }

IdentityCheck check_volume_identity(const Birim& b, const std::function<bool()>& stop) {
  const std::optional<bool> available = transfer_path_available(b.yol, stop);
  if (!available) return IdentityCheck::NotAnswering;
  if (!*available) {
    cache_forget(b.yol);
    return IdentityCheck::Same;  // a missing volume is reported by availability
  }
  if (b.yol.starts_with(kPhonePathPrefix)) return IdentityCheck::Same;
  // A source without an identity can never be confirmed, unless it is one
  // of this computer's own disks (outside the removable-media folders, as a
  // tmpfs /tmp or a /home without a UUID): nobody swaps those for others.
  if (!b.kimlik)
    return b.hedef || !volumes_root_of_path(b.yol) ? IdentityCheck::Same
                                                   : IdentityCheck::Unreadable;

  const std::filesystem::path root = volume_root_of(b.yol);
  // Linux gives a card put back into the same reader the same device number,
  // so the number alone never proves the same volume: the identity read now
  // (sysfs and /dev/disk/by-uuid, no outside program) must match as well.
  // Both stat the root, so they are asked as a presence look is: a card that
  // stops answering after the look above must not hold the resume's rounds.
  struct RootFacts {
    std::optional<dev_t> device;
    DiskFacts facts;
  };
  const auto read = call_on_volume_within(
      root, std::min(kPresenceLookLimit, reader_stall_limit()),
      [root] {
        return RootFacts{device_of(root), read_disk_info(root)};
      },
      stop);
  if (!read.answered()) {
    cache_forget(b.yol);
    return IdentityCheck::NotAnswering;
  }
  const auto& [device, facts] = *read.value;
  if (device && facts.identity) {
    if (auto c = identity_cache().lock()) {
      auto it = (*c)->find(b.yol);
      if (it != (*c)->end() && it->second.device == *device &&
          it->second.identity == *facts.identity && *facts.identity == *b.kimlik) {
        return IdentityCheck::Same;
      }
    }
  }
  IdentityCheck result = IdentityCheck::Unreadable;
  if (facts.identity)
    result = *facts.identity == *b.kimlik ? IdentityCheck::Same : IdentityCheck::Different;

  if (result == IdentityCheck::Same && device) {
    if (auto c = identity_cache().lock()) (**c)[b.yol] = CachedIdentity{*device, *facts.identity};
  } else {
    cache_forget(b.yol);
  }
  return result;
}

bool same_volume_list(const std::vector<Birim>& a, const std::vector<Birim>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].hedef != b[i].hedef || a[i].yol != b[i].yol || a[i].kimlik != b[i].kimlik ||
        a[i].ad != b[i].ad) {
      return false;
    }
  }
  return true;
}

TransferJob snapshot_transfer_job(const TransferJob& job) { return job; }

std::vector<TransferStatus> list_half_done_transfers() {
  std::vector<TransferJob> snapshots;
  {
    auto registry = transfer_registry().lock();
    if (!registry) return {};
    for (const auto& job : (*registry)->jobs) {
      if (job.is_half_done()) snapshots.push_back(snapshot_transfer_job(job));
    }
  }
  // One check per distinct volume, however many jobs share it.
  using Key = std::tuple<std::string, std::optional<std::string>, bool>;
  std::map<Key, IdentityCheck> memo;
  auto checked = [&](const Birim& b) {
    const Key key{b.yol, b.kimlik, b.hedef};
    auto it = memo.find(key);
    if (it == memo.end()) it = memo.emplace(key, check_volume_identity(b)).first;
    return it->second;
  };
  for (const auto& job : snapshots) {
    for (const auto& b : job.volumes) checked(b);
  }
  auto rows = half_done_status_rows(snapshots, [&](const TransferJob& job) {
    VolumeFindings f;
    for (const auto& b : job.volumes) {
      if (checked(b) == IdentityCheck::NotAnswering) {
        f.eksik.push_back(b.ad);
        if (b.hedef) f.eksik_hedef = true;
        f.yanit_vermiyor = true;
      } else if (!transfer_path_available(b.yol)) {
        f.eksik.push_back(b.ad);
        if (b.hedef) f.eksik_hedef = true;
        // Still in the mount table: there, but its reader or server hangs.
        if (!b.yol.starts_with(kPhonePathPrefix) && mount_table_lists(b.yol))
          f.yanit_vermiyor = true;
      } else if (checked(b) == IdentityCheck::Different) {
        f.farkli.push_back(b.ad);
      }
    }
    return f;
  });
  for (auto& row : rows) {
    if (row.engel) continue;
    for (const auto& job : snapshots) {
      if (job.id != row.id) continue;
      for (const auto& b : job.volumes) {
        if (checked(b) == IdentityCheck::Unreadable) {
          row.engel = error_key_message("error.backend.disk_identity_unreadable");
          break;
        }
      }
    }
  }
  return rows;
}

void emit_half_done_transfers(const app::App* app, const std::vector<TransferStatus>& rows) {
  if (app == nullptr) return;
  nlohmann::ordered_json rows_json = nlohmann::ordered_json::array();
  for (const auto& row : rows) rows_json.push_back(serialize_transfer_status(row));
  const nlohmann::json payload = nlohmann::json(rows_json);
  try {
    app->emit("yarim-aktarim", payload);
  } catch (...) {
    // The next emission carries the whole list again.
  }
}

namespace volume_identity_detail {
bool cache_holds(const std::string& yol) {
  auto c = identity_cache().lock();
  return c && (*c)->contains(yol);
}
}  // namespace volume_identity_detail

}  // namespace corvak::transfer
