/*
 * Runs one update download from record to verified package, and keeps the counters for update
 * steps. The record is checked before a path or address is taken from it, and the file is checked
 * before it becomes the ready update. Progress, the cancel request and the ready update live in
 * shared slots, so the order in which update_download resets, fills and clears them matters.
 * Results go out as the return value and as a status event, except "suruyor", which sends no
 * status event.
 */
#include "app_services/update_download.h"

#include <array>
#include <atomic>
#include <variant>

#include "app_services/update_state.h"
#include "app_services/update_verify.h"
#include "db/file_upsert.h"
#include "indirme/indirme.h"
#include "makine/models.h"
#include "makine/pause_bits.h"
#include "runtime/error_text.h"
#include "runtime/files.h"
#include "runtime/usage_counts.h"

namespace corvak::app_services {
namespace {

constexpr std::string_view kProgressEvent = "guncelleme-ilerleme";
constexpr std::string_view kStatusEvent = "guncelleme-durumu";

// The checks answer bare keys; the page reads structured error texts.
std::string as_error_text(const std::string& key) { return error_key_message(key); }

// If the slot can't be locked, the change is skipped without an error and the download goes on.
void set_progress(std::optional<UpdateProgress> value) {
  if (auto slot = update_progress().lock()) **slot = std::move(value);
}

// after_transfer also uses the outcome "suruyor", which makes update_download return without
// clearing the progress.
struct Finished {
  std::string outcome;  // "hazir", "iptal", or empty with an error
  std::string error;
};

Finished after_transfer(const indirme::Outcome& result, const std::filesystem::path& target,
                        const GuncellemeBilgisi& bilgi, const MacPaketi& package) {
  if (const auto* error = std::get_if<std::string>(&result)) return {{}, *error};
  switch (std::get<indirme::Status>(result)) {
    case indirme::Status::Done: {
      // A package that fails the check is deleted; a failure to delete it is ignored and the
      // check's error is still returned.
      if (auto checked = verify_update_file(target, package); !checked) {
        std::error_code ec;
        std::filesystem::remove(target, ec);
        return {{}, as_error_text(checked.error())};
      }
      auto ready = ready_update().lock();
      if (!ready) return {{}, ready.error()};
      **ready = ReadyUpdate{target, bilgi};
      return {"hazir", {}};
    }
    case indirme::Status::Paused:
      // A cancel and a general pause both arrive as Paused, and the flag tells them apart.
      // exchange also clears it, so one request cancels one download.
      if (update_cancel_requested().exchange(false, std::memory_order_acq_rel)) {
        indirme::remove_download_leftovers(target);
        return {"iptal", {}};
      }
      // Paused by the user's pause of all downloads: the partial file stays for a resume.
      return {{}, as_error_text("updates.error_download")};
    case indirme::Status::AlreadyRunning:
      break;
  }
  return {"suruyor", {}};
}

}  // namespace

std::filesystem::path update_package_path(std::string_view version) {
  return app_support_dir() / "guncelleme" / ("Corvak-" + db::trim_unicode_white(version) + ".zip");
}

void record_update_outcome(std::string_view word) {
  constexpr std::array<std::string_view, 4> kWords = {"denetim", "kuruldu", "indirildi",
                                                      "yeni_surum"};
  for (auto known : kWords)
    if (word == known) add_usage_count("guncelleme." + std::string(word), 1);
}

std::string update_failure_tail(std::string_view text) {
  if (const auto at = text.find("updates.error_"); at != std::string_view::npos) {
    std::string tail;
    // 8 is the length of "updates.", so "updates.error_download" gives "error_download". Stopping
    // at the first character outside a-z and "_", and at 32 characters, keeps stray text out of
    // the counter name.
    for (std::size_t i = at + 8; i < text.size() && tail.size() < 32; ++i) {
      const char c = text[i];
      if (!((c >= 'a' && c <= 'z') || c == '_')) break;
      tail += c;
    }
    return tail;
  }
  return text == "ulasilamadi" ? "ulasilamadi" : "diger";
}

void record_update_failure(std::string_view error_text) {
  add_usage_count("guncelleme.hata." + update_failure_tail(error_text), 1);
}

std::expected<std::string, std::string> update_download(app::AppState* state,
                                                        const GuncellemeBilgisi& bilgi,
                                                        const UpdateEvents& events) {
  // Returning here leaves the running transfer's cancel request and progress record untouched.
  if (makine::download_running(kUpdateDownloadId)) return "suruyor";
  const auto emit = [&](std::string_view name, const nlohmann::json& payload) {
    if (events) events(name, payload);
  };
  Finished finished;
  if (auto package = verify_update_record(bilgi); !package) {
    finished.error = as_error_text(package.error());
  } else {
    const std::filesystem::path target = update_package_path(bilgi.version);
    // A request left from earlier would turn a later pause into a cancel and delete the partial
    // file.
    update_cancel_requested().store(false, std::memory_order_release);
    (void)makine::set_channel_paused(state, "indirme", false);
    set_progress(UpdateProgress{bilgi.version, 0, package->size});
    const std::uint64_t size = package->size;
    const auto report = [&emit, size](std::uint64_t inen, std::uint64_t toplam) {
      // A reported total of 0 is replaced by the size in the checked package record.
      if (toplam == 0) toplam = size;
      // The lock ends with this if, so emit runs without holding it. The slot may hold no record,
      // and then there is nothing to update.
      if (auto slot = update_progress().lock(); slot && **slot) {
        (**slot)->inen = inen;
        (**slot)->toplam = toplam;
      }
      emit(kProgressEvent, {{"inen", inen}, {"toplam", toplam}});
    };
    const auto result =
        indirme::download_model_file(kUpdateDownloadId, "Güncelleme", package->url, target, report);
    finished = after_transfer(result, target, bilgi, *package);
    // The transfer that is running clears the record when it ends.
    if (finished.outcome == "suruyor") return "suruyor";
  }
  // Also reached when the record was refused, before any progress was set.
  set_progress(std::nullopt);
  if (finished.outcome == "hazir") {
    record_update_outcome("indirildi");
    emit(kStatusEvent, {{"tur", "hazir"}, {"version", bilgi.version}});
    return finished.outcome;
  }
  if (finished.outcome == "iptal") {
    emit(kStatusEvent, {{"tur", "bos"}});
    return finished.outcome;
  }
  record_update_failure(finished.error);
  emit(kStatusEvent, {{"tur", "hata"}, {"mesaj", finished.error}});
  return std::unexpected(finished.error);
}

}  // namespace corvak::app_services
