/*
 * Starts, watches and stops the single companion runtime kept in a process-wide slot. A start
 * builds the runtime in a local variable while holding the slot's lock and moves it in only once
 * the service, the gateway and the relay thread all exist. From then on the relay thread turns
 * gateway events into log lines, stored errors and interface events, and empties the slot when the
 * gateway ends. Pairing events come back in here to renew the gateway's keys and to start or wake
 * the phone copy worker.
 */
#include "eslik_kopru/lifecycle.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "app/app.h"
#include "cep_kopya/worker.h"
#include "cep_kopya/worker_flags.h"
#include "db/catalogue_open.h"
#include "dil_kaydi/ui_language.h"
#include "eslik_kopru/companion_flags.h"
#include "eslik_kopru/send_gate.h"
#include "platform/computer_name.h"
#include "runtime/files.h"
#include "runtime/fill.h"
#include "runtime/log.h"
#include "sense/concept_vectors.h"
#include "surec/programs.h"

namespace corvak::eslik_kopru {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Numbers the starts from 1; a runtime that has not reached the relay step still has 0.
std::atomic<std::uint64_t> g_generation{0};
std::mutex g_clock_mutex;
std::function<std::uint64_t()> g_clock;
Guarded<std::optional<cep_kopya::CompanionScope>> g_scope_cache;

// Gives a path only when it names an existing regular file. The error code keeps a failed file
// check from throwing; it then counts as no program.
std::optional<std::string> gateway_program() {
  const std::string path = resolve_helper_program(kGatewayProgram);
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  return path;
}

// Once the application is gone the payload is dropped without a word, so a relay thread that
// outlives it needs no check of its own.
void emit(const std::weak_ptr<app::App>& app, const nlohmann::json& payload) {
  if (auto a = app.lock()) a->emit("eslik", payload);
}

void set_last_error(const std::string& text) {
  if (auto last = last_companion_error().lock()) **last = text;
}

// A failed read is ignored on purpose of the return type: the start then goes on with a
// default-constructed scope.
cep_kopya::CompanionScope read_scope_for_start(const std::shared_ptr<app::App>& app) {
  cep_kopya::CompanionScope scope;
  (void)with_package_reader(
      app, [&](db::Connection& db) { scope = cep_kopya::read_companion_scope(db); });
  return scope;
}

// This form of pthread_setname_np refuses names over 16 bytes with the terminator, hence the cut
// to 15: "eslik-kapi-olaylari" becomes "eslik-kapi-olay".
void name_this_thread(const char* name) {
  std::string cut(name);
  cut.resize(std::min<std::size_t>(cut.size(), 15));
  pthread_setname_np(pthread_self(), cut.c_str());
}

}  // namespace

// The clock runs with g_clock_mutex held, so a clock set by a test must not call back into
// companion_now or set_companion_clock. Without one, the system time is used.
std::uint64_t companion_now() {
  std::lock_guard lock(g_clock_mutex);
  return g_clock ? g_clock() : eslik::unix_now_secs();
}

void set_companion_clock(std::function<std::uint64_t()> clock) {
  std::lock_guard lock(g_clock_mutex);
  g_clock = std::move(clock);
}

// Left to the language, members go in reverse order of declaration, which would end the gateway
// before the service. The explicit resets turn that round; on a moved-from runtime both pointers
// are null and nothing happens.
CompanionRuntime::~CompanionRuntime() {
  service.reset();
  gateway.reset();
}

Guarded<std::optional<CompanionRuntime>>& companion_slot() {
  static Guarded<std::optional<CompanionRuntime>> slot;
  return slot;
}

Guarded<std::optional<std::string>>& last_companion_error() {
  static Guarded<std::optional<std::string>> last;
  return last;
}

Guarded<std::optional<ReceiptResult>>& last_receipt_result() {
  static Guarded<std::optional<ReceiptResult>> last;
  return last;
}

void remember_companion_scope(const cep_kopya::CompanionScope& scope) {
  if (auto cache = g_scope_cache.lock()) **cache = scope;
}

// Empty both when no scope has been remembered yet and when the lock cannot be taken.
std::optional<cep_kopya::CompanionScope> cached_companion_scope() {
  auto cache = g_scope_cache.lock();
  if (!cache) return std::nullopt;
  return **cache;
}

// Succeeds at once when a companion is already running. The service must come before the gateway,
// because the gateway is started with the service's ports and its mac_id. An early return destroys
// the local runtime, which stops whatever had been started.
std::expected<void, std::string> start_companion(const std::shared_ptr<app::App>& app) {
  auto slot = companion_slot().lock();
  if (!slot) return std::unexpected(std::string("kilit"));
  if (**slot) return {};

  auto fail = [](std::string text) -> std::expected<void, std::string> {
    set_last_error(text);
    return std::unexpected(std::move(text));
  };
  // Tested before anything is started, so a missing program costs nothing. It is looked up again
  // just before the launch, as the file may have gone in the meantime.
  if (!gateway_program()) return fail("kapi_yok");

  const std::string mac_name = computer_display_name("Mac");
  CompanionRuntime runtime;
  runtime.registry = load_paired_phones();
  const fs::path folder = app_support_dir() / "eslik";
  std::weak_ptr<app::App> weak = app;
  runtime.host = std::make_shared<CompanionHostRecord>(
      weak, mac_name, std::string(ui_language_code(current_ui_language())),
      folder / "geri-bildirim",
      [weak](const CompanionEvent& e) { forward_companion_event(weak, e); });

  // Port 0 lets the system pick a free loopback port; the real port numbers are read back from the
  // service when the gateway is started.
  eslik::CompanionConfig config{
      folder,
      {"127.0.0.1", 0},
      [] { return companion_now(); },
      std::make_shared<std::function<void(const std::string&)>>(
          [](const std::string& line) { write_log_line(kLogInfo, line); })};
  auto service = eslik::start_companion_service(std::move(config), runtime.host, runtime.registry);
  if (!service) return fail(service.error().text());
  runtime.service = std::move(*service);

  // Read before the link's state lock is taken, so a database that is slow to answer does not hold
  // up the link.
  const cep_kopya::CompanionScope scope = read_scope_for_start(app);
  remember_companion_scope(scope);
  {
    auto state = eslik::lock_companion_state(runtime.service->context());
    if (!state) return fail(state.error().text());
    (*state)->mac_scope = eslik::MacScope{static_cast<eslik::Kapsam>(scope.kind), scope.collection};
  }

  auto program = gateway_program();
  if (!program) return fail("kapi_yok");
  auto gateway = eslik::start_gateway(
      *program, runtime.service->context().mac_id, mac_name, runtime.service->main_address().port,
      runtime.service->pairing_address().port, eslik::derive_tls_psk(*runtime.registry));
  if (!gateway) return fail(fill_in("kapı açılamadı: {}", gateway.error()));
  runtime.gateway = std::move(gateway->first);
  // fetch_add returns the old value, so the first start gets 1. The number must be set before the
  // thread below is made, since the thread takes a copy of it.
  runtime.generation = g_generation.fetch_add(1, std::memory_order_acq_rel) + 1;

  try {
    // The thread may run before the runtime is in the slot. If the gateway ends that early, the
    // relay waits for the slot's lock, held here until the return, and then finds its own
    // generation in place.
    std::thread([weak, events = std::move(gateway->second),
                 generation = runtime.generation]() mutable {
      name_this_thread("eslik-kapi-olaylari");
      relay_gateway_events(weak, std::move(events), generation);
    }).detach();
  } catch (const std::system_error& e) {
    return fail(e.what());
  }

  write_log_line(kLogInfo, "iPhone eşliği açık");
  **slot = std::move(runtime);
  // The companion runs now: a poisoned error lock must not report otherwise.
  if (auto last = last_companion_error().lock()) last->operator*().reset();
  return {};
}

// A failed start is only logged, and the copy thread is then not asked for. That request comes
// after start_companion has returned because it takes the slot's lock itself.
void start_companion_if_paired(const std::shared_ptr<app::App>& app) {
  if (load_paired_phones()->list_phones().empty()) {
    write_log_line(kLogInfo, "iPhone eşliği: eşleşmiş telefon yok, pencere açılınca başlayacak");
    return;
  }
  if (auto started = start_companion(app); !started) {
    write_log_line(kLogInfo, fill_in("iPhone eşliği açılmadı: {}", started.error()));
    return;
  }
  ensure_phone_copy_thread(app);
}

void stop_companion() {
  std::optional<CompanionRuntime> taken;
  {
    auto slot = companion_slot().lock();
    if (!slot) return;
    // Moving out of an optional leaves it holding an emptied runtime. Without the reset the slot
    // would still count as running and its registry pointer would be null.
    taken = std::move(**slot);
    slot->operator*().reset();
  }
  taken.reset();
}

// Also false when no companion runs or the slot's lock cannot be taken. It takes that lock, so
// call it without holding it.
bool companion_has_phones() {
  auto slot = companion_slot().lock();
  if (!slot || !**slot) return false;
  return !(**slot)->registry->list_phones().empty();
}

// Derives the keys from the registry as it is now and sends them to the running gateway. With no
// companion running nothing is lost: the next start derives them again.
void push_gateway_keys() {
  auto slot = companion_slot().lock();
  if (!slot || !**slot) return;
  auto& runtime = ***slot;
  if (auto sent =
          eslik::send_gateway_keys(*runtime.gateway, eslik::derive_tls_psk(*runtime.registry));
      !sent)
    write_log_line(kLogWarning, fill_in("iPhone kapısına anahtar gönderilemedi: {}", sent.error()));
}

void ensure_phone_copy_thread(const std::shared_ptr<app::App>& app) {
  if (!companion_has_phones()) return;
  // An earlier request to stop is withdrawn first, so that it does not end the worker wanted now.
  cep_kopya::phone_copy_stop.store(false, std::memory_order_release);
  // The exchange lets one caller own the start. When the flag was already set, a worker exists and
  // is only woken, so two never copy at the same time.
  if (cep_kopya::phone_copy_running.exchange(true, std::memory_order_acq_rel)) {
    cep_kopya::phone_copy_wake.store(true, std::memory_order_release);
    return;
  }
  try {
    std::thread([app] {
      name_this_thread("cep-kopyasi");
      cep_kopya::run_phone_copy_worker(
          app, {[] { return companion_has_phones(); }, [app] { report_phone_copy_progress(app); }});
    }).detach();
  } catch (const std::system_error&) {
    // No thread exists to clear the flag, and leaving it set would turn later calls into mere
    // wake-ups.
    cep_kopya::phone_copy_running.store(false, std::memory_order_release);
  }
}

bool start_concept_warm_up(std::function<void()> work) {
  static std::atomic<bool> started{false};
  // Of several callers at once, the exchange lets exactly one through.
  if (started.exchange(true, std::memory_order_acq_rel)) return false;
  if (!work) work = [] { sense::warm_companion_concept_vectors(); };
  try {
    std::thread(std::move(work)).detach();
  } catch (const std::system_error& e) {
    write_log_line(kLogWarning, fill_in("kavram vektörleri önceden hesaplanamadı: {}", e.what()));
  }
  return true;
}

// The work for pairings and receipts is done before the interface hears of the event, so an
// interface that asks for the last result on "sonuc" finds the new one. It is also done when the
// application has gone and only the sending fails.
void forward_companion_event(const std::weak_ptr<app::App>& app, const CompanionEvent& event) {
  if (event.kind == CompanionEvent::Kind::Eslesti) {
    push_gateway_keys();
    if (auto a = app.lock()) ensure_phone_copy_thread(a);
  } else if (event.kind == CompanionEvent::Kind::Sonuc) {
    if (auto last = last_receipt_result().lock())
      **last = ReceiptResult{event.uygulanan, event.mac_tuttu,
                             static_cast<std::int64_t>(companion_now())};
  }
  auto a = app.lock();
  if (!a) {
    write_log_line(kLogError, "eşlik olayı gönderilemedi: uygulama kapandı");
    return;
  }
  a->emit("eslik", companion_event_payload(event));
}

void relay_gateway_events(std::weak_ptr<app::App> app, eslik::GatewayEvents events,
                          std::uint64_t generation) {
  using Kind = eslik::GatewayEvent::Kind;
  for (;;) {
    // An empty result only starts another wait; Ended is the one event that leaves the loop.
    auto event = events.receive(1s);
    if (!event) continue;
    switch (event->kind) {
      case Kind::Ready:
        // Ready clears just the "yerel_ag_izni" text stored by the Error case below; any other
        // stored error stays.
        if (auto last = last_companion_error().lock();
            last && **last == std::optional<std::string>("yerel_ag_izni"))
          last->operator*().reset();
        emit(app, {{"tur", "hazir"}});
        break;
      case Kind::Connection:
        break;
      case Kind::Error:
        write_log_line(kLogWarning, fill_in("iPhone kapısı: {}", event->text));
        if (event->text == "yerel_ag_izni") set_last_error(event->text);
        emit(app, {{"tur", "kapi_hatasi"}, {"mesaj", event->text}});
        break;
      case Kind::Note:
        write_log_line(kLogInfo, fill_in("iPhone kapısı: {}", event->text));
        break;
      case Kind::Ended: {
        write_log_line(kLogWarning, "iPhone kapısı kapandı");
        std::optional<CompanionRuntime> taken;
        // If start 1 was stopped and start 2 has taken the slot, the relay of start 1 sees 2
        // against its own 1 and leaves the slot alone. The lock lasts only as long as this if
        // statement, so the runtime is destroyed after it is released.
        if (auto slot = companion_slot().lock();
            slot && **slot && (**slot)->generation == generation) {
          taken = std::move(**slot);
          slot->operator*().reset();
        }
        taken.reset();
        emit(app, {{"tur", "kapandi"}});
        return;
      }
    }
  }
}

std::expected<void, std::string> with_package_reader(
    const std::shared_ptr<app::App>& app, const std::function<void(db::Connection&)>& read) {
  auto own = db::open_catalogue_read_only(app_support_dir() / "corvak.db");
  // The own connection is used only if the busy timeout could be set as well; otherwise the read
  // falls through to the shared one.
  if (own && own->set_busy_timeout(5000)) {
    read(*own);
    return {};
  }
  write_log_line(
      kLogWarning,
      fill_in(
          "paket hazırlığı: ayrı okuma bağlantısı açılamadı ({}); katalog bağlantısı kullanılıyor",
          own ? std::string("meşgul süresi") : own.error().message));
  auto state = app ? app->try_state() : nullptr;
  if (!state) return std::unexpected(std::string("uygulama durumu yok"));
  // Held for the whole of `read`, so the caller must not hold the catalogue lock already, and a
  // long read blocks its other users.
  auto db = state->catalogue.lock();
  if (!db) return std::unexpected(db.error());
  read(**db);
  return {};
}

}  // namespace corvak::eslik_kopru
