/*
 * Works out whether phones may fetch a package now and what it would hold, and stores both in the
 * running link's companion state. The catalogue is read between two separate holds of the bridge
 * lock. A progress report runs the same update first and then sends its event.
 */
#include "eslik_kopru/send_gate.h"

#include <algorithm>
#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "cep_kopya/ilerleme.h"
#include "cep_kopya/kapsam.h"
#include "eslik_kopru/companion_flags.h"
#include "eslik_kopru/lifecycle.h"
#include "runtime/files.h"
#include "runtime/fill.h"
#include "runtime/log.h"

namespace corvak::eslik_kopru {
namespace {

// Two failures come back the same way: the reader couldn't be had, or the summary failed inside
// the callback.
std::expected<cep_kopya::SendSummary, std::string> read_summary(
    const std::shared_ptr<app::App>& app, const cep_kopya::CompanionScope& scope) {
  const auto folder = cep_kopya::phone_copies_dir();
  std::expected<cep_kopya::SendSummary, std::string> summary;
  const auto read = with_package_reader(
      app, [&](db::Connection& db) { summary = cep_kopya::scope_send_summary(db, folder, scope); });
  if (!read) return std::unexpected(read.error());
  return summary;
}

}  // namespace

void update_send_gate(const std::shared_ptr<app::App>& app) {
  const bool ready = cep_kopya::send_gate_ready(cep_kopya::phone_copy_progress_snapshot(),
                                                send_window_open.load(std::memory_order_acquire));
  {
    // Only checks that a bridge is running, so no catalogue is read in vain; the lock ends with
    // this block.
    auto slot = companion_slot().lock();
    if (!slot || !**slot) return;
  }
  // The catalogue is read without the bridge lock.
  std::optional<std::expected<cep_kopya::SendSummary, std::string>> summary;
  if (ready)
    summary = read_summary(app, cached_companion_scope().value_or(cep_kopya::CompanionScope{}));

  // Checked again, since the bridge may have gone during the read. The companion state is locked
  // while the bridge lock is held, in that order.
  auto slot = companion_slot().lock();
  if (!slot || !**slot) return;
  auto state = eslik::lock_companion_state((**slot)->service->context());
  if (!state) return;
  if (summary && *summary) {
    const auto& s = **summary;
    (*state)->send =
        eslik::SendWindow{static_cast<eslik::Kapsam>(s.kind), s.collection_name, s.klip,
                          static_cast<std::uint64_t>(std::max<std::int64_t>(0, s.bayt))};
  } else {
    // A closed gate and a failed read both empty send, but only the failed read is logged.
    if (summary)
      write_log_line(kLogWarning, fill_in("iPhone gönderim özeti okunamadı: {}", summary->error()));
    (*state)->send.reset();
  }
  // Progress reports come through here repeatedly, so the log gets a line only when the gate
  // changes.
  if ((*state)->send_open != ready) {
    (*state)->send_open = ready;
    write_log_line(kLogInfo, ready ? "iPhone'a gönderim açık" : "iPhone'a gönderim kapalı");
  }
}

void report_phone_copy_progress(const std::shared_ptr<app::App>& app) {
  update_send_gate(app);
  // A fresh snapshot, which may be newer than the one the gate was judged by.
  nlohmann::json payload = cep_kopya::progress_json(cep_kopya::phone_copy_progress_snapshot());
  payload["tur"] = "cep";
  if (app) app->emit("eslik", payload);
}

}  // namespace corvak::eslik_kopru
