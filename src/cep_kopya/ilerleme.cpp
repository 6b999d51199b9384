#include "cep_kopya/ilerleme.h"

#include <time.h>

#include <cmath>
#include <mutex>

#include "cep_kopya/kapsam.h"
#include "db/catalogue_open.h"
#include "eslik_kopru/companion_flags.h"
#include "eslik_kopru/lifecycle.h"
#include "app/app.h"
#include "runtime/files.h"
#include "runtime/fill.h"
#include "runtime/guarded.h"
#include "runtime/log.h"

namespace corvak::cep_kopya {
namespace {

struct PassTiming {
  std::optional<double> start;
  std::uint64_t ready = 0;
};

Guarded<PhoneCopyProgress> g_progress;
Guarded<PassTiming> g_timing;
std::mutex g_clock_mutex;
std::function<double()> g_clock;

double uptime_now() {
  {
    std::lock_guard lock(g_clock_mutex);
    if (g_clock) return g_clock();
  }
  // CLOCK_MONOTONIC does not run while the machine sleeps.
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::expected<SendSummary, std::string> read_summary(const std::shared_ptr<lib::App>& app,
                                                     const CompanionScope& scope) {
  const auto folder = phone_copies_dir();
  auto own = db::open_catalogue_read_only(app_support_dir() / "corvak.db");
  if (own && own->set_busy_timeout(5000)) return scope_send_summary(*own, folder, scope);
  write_log_line(kLogWarning,
                 fill_in("paket hazırlığı: ayrı okuma bağlantısı açılamadı ({}); katalog bağlantısı kullanılıyor",
                         own ? std::string("meşgul süresi") : own.error().message));
  auto state = app ? app->try_state() : nullptr;
  if (!state) return std::unexpected(std::string("uygulama durumu yok"));
  auto db = state->catalogue.lock();
  if (!db) return std::unexpected(db.error());
  return scope_send_summary(**db, folder, scope);
}

}  // namespace

void set_progress_clock(std::function<double()> clock) {
  std::lock_guard lock(g_clock_mutex);
  g_clock = std::move(clock);
}

void progress_begin_pass(std::uint64_t hazir, std::uint64_t toplam, bool has_work) {
  if (auto p = g_progress.lock()) **p = PhoneCopyProgress{hazir, toplam, 0, has_work, 0, std::nullopt};
  if (auto t = g_timing.lock()) **t = PassTiming{has_work ? std::optional<double>(uptime_now()) : std::nullopt, 0};
}

void progress_clip_ready() {
  if (auto p = g_progress.lock()) ++(*p)->hazir;
  if (auto t = g_timing.lock(); t && (*t)->start) ++(*t)->ready;
}

void progress_clip_failed(std::uint64_t failures_so_far) {
  if (auto p = g_progress.lock()) (*p)->eksik = failures_so_far;
}

void progress_end_pass() {
  if (auto p = g_progress.lock()) (*p)->calisiyor = false;
}

void progress_set_working() {
  if (auto p = g_progress.lock()) (*p)->calisiyor = true;
}

void progress_reset() {
  if (auto p = g_progress.lock()) **p = PhoneCopyProgress{};
  if (auto t = g_timing.lock()) **t = PassTiming{};
}

PhoneCopyProgress phone_copy_progress_snapshot() {
  PhoneCopyProgress copy;
  if (auto p = g_progress.lock()) copy = **p;
  PassTiming timing;
  if (auto t = g_timing.lock()) timing = **t;
  if (!timing.start) return copy;
  const double elapsed = std::max(0.0, uptime_now() - *timing.start);
  copy.gecen_sn = static_cast<std::uint64_t>(elapsed);
  if (timing.ready > 0 && copy.calisiyor) {
    const std::uint64_t done = copy.hazir + copy.eksik;
    const std::uint64_t remaining = copy.toplam > done ? copy.toplam - done : 0;
    copy.kalan_sn = static_cast<std::uint64_t>(
        std::llround(elapsed / static_cast<double>(timing.ready) * static_cast<double>(remaining)));
  }
  return copy;
}

nlohmann::ordered_json progress_json(const PhoneCopyProgress& p) {
  return {{"hazir", p.hazir},         {"toplam", p.toplam},     {"eksik", p.eksik},
          {"calisiyor", p.calisiyor}, {"gecen_sn", p.gecen_sn},
          {"kalan_sn", p.kalan_sn ? nlohmann::ordered_json(*p.kalan_sn) : nlohmann::ordered_json(nullptr)}};
}

bool send_gate_ready(const PhoneCopyProgress& p, bool window_open) {
  return !p.calisiyor && p.toplam > 0 && window_open && p.hazir + p.eksik >= p.toplam;
}

void update_send_gate(const std::shared_ptr<lib::App>& app) {
  const bool ready = send_gate_ready(phone_copy_progress_snapshot(),
                                     eslik_kopru::send_window_open.load(std::memory_order_acquire));
  {
    auto slot = eslik_kopru::companion_slot().lock();
    if (!slot || !**slot) return;
  }
  // The catalogue is read without the bridge lock.
  std::optional<std::expected<SendSummary, std::string>> summary;
  if (ready) summary = read_summary(app, eslik_kopru::cached_companion_scope().value_or(CompanionScope{}));

  auto slot = eslik_kopru::companion_slot().lock();
  if (!slot || !**slot) return;
  auto state = eslik::lock_companion_state((**slot)->service->context());
  if (!state) return;
  if (summary && *summary) {
    const auto& s = **summary;
    (*state)->send = eslik::SendWindow{static_cast<eslik::Kapsam>(s.kind), s.collection_name, s.klip,
                                       static_cast<std::uint64_t>(std::max<std::int64_t>(0, s.bayt))};
  } else {
    if (summary) write_log_line(kLogWarning, fill_in("iPhone gönderim özeti okunamadı: {}", summary->error()));
    (*state)->send.reset();
  }
  if ((*state)->send_open != ready) {
    (*state)->send_open = ready;
    write_log_line(kLogInfo, ready ? "iPhone'a gönderim açık" : "iPhone'a gönderim kapalı");
  }
}

void report_phone_copy_progress(const std::shared_ptr<lib::App>& app) {
  update_send_gate(app);
  nlohmann::json payload = progress_json(phone_copy_progress_snapshot());
  payload["tur"] = "cep";
  if (app) app->emit("eslik", payload);
}

}  // namespace corvak::cep_kopya
