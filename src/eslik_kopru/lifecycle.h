#pragma once
// The one running companion of the process: the link service, the gateway
// program, the paired phones and the host record, started in a fixed order
// and stopped when the `go` plugin is switched off or the gateway goes away.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "cep_kopya/kapsam.h"
#include "eslik/src/kapi.h"
#include "eslik/src/sunucu.h"
#include "eslik_kopru/link_host.h"
#include "eslik_kopru/phone_registry.h"
#include "runtime/guarded.h"

namespace corvak::db {
class Connection;
}
namespace corvak::app {
class App;
}

namespace corvak::eslik_kopru {

inline constexpr const char* kGatewayProgram = "corvak-eslik-kapi";

struct CompanionRuntime {
  std::unique_ptr<eslik::CompanionService> service;
  std::unique_ptr<eslik::GatewayHandle> gateway;
  std::shared_ptr<PairedPhoneRegistry> registry;
  std::shared_ptr<CompanionHostRecord> host;
  // Which start this is: a relay thread stops only the runtime it came with.
  std::uint64_t generation = 0;

  CompanionRuntime() = default;
  CompanionRuntime(CompanionRuntime&&) = default;
  CompanionRuntime& operator=(CompanionRuntime&&) = default;
  // The link first, so no request reaches a gateway that is already gone.
  ~CompanionRuntime();
};

struct ReceiptResult {
  std::uint32_t uygulanan = 0;
  std::uint64_t mac_tuttu = 0;
  std::int64_t zaman = 0;
};

// The bridge lock around the slot. Taken before the link's state lock and
// the catalogue lock, never after them.
Guarded<std::optional<CompanionRuntime>>& companion_slot();
Guarded<std::optional<std::string>>& last_companion_error();
Guarded<std::optional<ReceiptResult>>& last_receipt_result();
std::optional<cep_kopya::CompanionScope> cached_companion_scope();

// The Unix-seconds clock the link and the pairing window run on (tests set their own).
std::uint64_t companion_now();
void set_companion_clock(std::function<std::uint64_t()> clock);

std::expected<void, std::string> start_companion(const std::shared_ptr<app::App>& app);
void start_companion_if_paired(const std::shared_ptr<app::App>& app);
// Takes the runtime out under the bridge lock and stops it after releasing
// it: the link's threads that are being joined may be waiting for that lock.
void stop_companion();
void ensure_phone_copy_thread(const std::shared_ptr<app::App>& app);
// The first call in the process starts `work` on a background thread (by
// default the concept vectors the first package needs, so they are cached
// before it is asked for); later calls do nothing. True when this call started it.
bool start_concept_warm_up(std::function<void()> work = {});
bool companion_has_phones();
void push_gateway_keys();
// Runs `read` on a reading connection of its own, so preparing a package
// never waits on the catalogue lock; on the application's catalogue
// connection when no own connection opens. An error text when neither can.
std::expected<void, std::string> with_package_reader(
    const std::shared_ptr<app::App>& app, const std::function<void(db::Connection&)>& read);
void remember_companion_scope(const cep_kopya::CompanionScope& scope);
void forward_companion_event(const std::weak_ptr<app::App>& app, const CompanionEvent& event);
void relay_gateway_events(std::weak_ptr<app::App> app, eslik::GatewayEvents events,
                          std::uint64_t generation);

}  // namespace corvak::eslik_kopru
