#pragma once
// Whether the volumes a half-done transfer recorded are back, and whether they
// are still the same volumes: a card put back under the same name but
// formatted in between is another card. Also the list of half-done transfers
// the page shows.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "transfer/registry.h"

namespace corvak::app {
class App;
}

namespace corvak::transfer {

// NotAnswering: the volume answered the look at whether it is there, then
// not the read of its identity (it hung in between); it is not there for now.
enum class IdentityCheck { Same, Different, Unreadable, NotAnswering };

// A phone path ("iphone:…") is available while the phone is connected,
// unlocked and its catalogue has arrived. The sources subsystem answers that;
// until it installs its answer no phone is connected.
void set_phone_availability(std::function<bool(const std::string& phone_path)> answer);

bool transfer_path_available(const std::string& path);
// The same for a job, carrying its stop: none when the stop came first.
std::optional<bool> transfer_path_available(const std::string& path,
                                            const std::function<bool()>& stop);

// Compares the recorded file-system UUID with the one mounted at the path now.
// Recorded without one: a target is the same, and so is a source outside the
// removable-media folders; any other source is Unreadable.
IdentityCheck check_volume_identity(const Birim& birim);
// The same for a job, carrying its stop: a look the stop came first to
// answers NotAnswering (no other volume is taken for it).
IdentityCheck check_volume_identity(const Birim& birim, const std::function<bool()>& stop);

bool same_volume_list(const std::vector<Birim>& a, const std::vector<Birim>& b);

// A full copy, taken under the registry lock by the caller or here.
TransferJob snapshot_transfer_job(const TransferJob& job);

// Newest job first.
std::vector<TransferStatus> list_half_done_transfers();
// Emits "yarim-aktarim"; a missing application or a failed emit is ignored.
void emit_half_done_transfers(const app::App* app, const std::vector<TransferStatus>& rows);

namespace volume_identity_detail {
// Entries of the identity cache, for tests: whether the path is held.
bool cache_holds(const std::string& yol);
}  // namespace volume_identity_detail

}  // namespace corvak::transfer
