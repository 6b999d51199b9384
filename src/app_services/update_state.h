#pragma once
// The process-wide records of the update download: the one in progress and
// the verified package ready to install, each behind its own lock, and the
// page's request to cancel the download.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "app_services/update_record.h"
#include "runtime/guarded.h"

namespace corvak::app_services {

struct UpdateProgress {
  std::string version;
  std::uint64_t inen = 0;
  std::uint64_t toplam = 0;
};
struct ReadyUpdate {
  std::filesystem::path path;
  GuncellemeBilgisi record;
};

// A holder that fails inside poisons the slot; readers then count it absent.
template <typename T>
using UpdateSlot = Guarded<std::optional<T>>;

UpdateSlot<UpdateProgress>& update_progress();
UpdateSlot<ReadyUpdate>& ready_update();
std::atomic<bool>& update_cancel_requested();

// The registry id of the update download.
inline constexpr std::string_view kUpdateDownloadId = "guncelleme";

}  // namespace corvak::app_services
