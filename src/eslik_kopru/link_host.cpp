/*
 * Answers the phone link's requests on the application's behalf and turns what happens on the link
 * into events for a single listener. The application is held weakly, so work on its catalogue
 * first checks that it still exists and then takes the catalogue lock; package building tries a
 * connection of its own first. The current package's clips have their own lock, apart from the
 * catalogue. A separate part keeps the computer awake: each activity stores a time, and one
 * detached thread holds the machine awake until that time is too old.
 */
#include "eslik_kopru/link_host.h"

#include <pthread.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include "app/app.h"
#include "cep_kopya/kapsam.h"
#include "cep_kopya/worker_flags.h"
#include "db/catalogue_open.h"
#include "eslik_kopru/companion_flags.h"
#include "eslik_kopru/package_build.h"
#include "eslik_kopru/receipt.h"
#include "guc/keep_awake.h"
#include "makine/candidates.h"
#include "runtime/files.h"
#include "runtime/fill.h"
#include "runtime/log.h"
#include "runtime/text.h"

namespace corvak::eslik_kopru {
namespace {

namespace fs = std::filesystem;

std::mutex g_clock_mutex;
std::shared_ptr<KeepAwakeClock> g_clock;
// Time of the last activity in seconds of the keep-awake clock; 0 means there has been none yet.
std::atomic<std::int64_t> g_last_activity{0};
std::atomic<bool> g_keep_awake_running{false};

// Hands out shared ownership, so a clock replaced through set_keep_awake_clock stays alive for a
// thread still using it, and that thread's begin and end calls go to the same clock. The mutex
// covers only the pointer, not the calls.
std::shared_ptr<KeepAwakeClock> keep_awake_clock() {
  std::lock_guard lock(g_clock_mutex);
  if (!g_clock) {
    g_clock = std::make_shared<KeepAwakeClock>(
        KeepAwakeClock{[] { return static_cast<std::int64_t>(eslik::unix_now_secs()); },
                       [](int s) { std::this_thread::sleep_for(std::chrono::seconds(s)); },
                       [] { keep_awake_begin(); }, [] { keep_awake_end(); }});
  }
  return g_clock;
}

// A path that cannot be checked counts as missing instead of throwing.
bool file_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

}  // namespace

nlohmann::ordered_json companion_event_payload(const CompanionEvent& e) {
  using K = CompanionEvent::Kind;
  switch (e.kind) {
    case K::Kod:
      return {{"tur", "kod"}, {"kod", e.text}};
    case K::Baglaniyor:
      return {{"tur", "baglaniyor"}, {"ad", e.text}};
    case K::Tutmadi:
      return {{"tur", "tutmadi"}, {"kod", e.text}};
    case K::Kapandi:
      return {{"tur", "kapandi"}};
    case K::Paket: {
      // Stays JSON null when the event has no list, which differs from an empty array: clips 4 and
      // 9 give [4,9], a cleared package gives null.
      nlohmann::ordered_json clips = nullptr;
      if (e.clips) clips = *e.clips;
      return {{"tur", "paket"}, {"klipler", std::move(clips)}};
    }
    case K::Eslesti:
      return {{"tur", "eslesti"}, {"ad", e.text}};
    case K::Sonuc:
      return {{"tur", "sonuc"},
              {"uygulanan", e.uygulanan},
              {"gecersiz", e.gecersiz},
              {"mac_tuttu", e.mac_tuttu}};
  }
  return {{"tur", "kapandi"}};
}

// The listener runs on the calling thread before this returns, so it also runs under any lock the
// caller holds. With no listener the event is dropped.
void CompanionHostRecord::emit(const CompanionEvent& event) const {
  if (listener_) listener_(event);
}

// The lambda is handed to the build as its way of reading, and each call opens a new connection.
// No connection or catalogue lock is therefore kept between steps.
std::expected<eslik::PaketIcerigi, std::string> CompanionHostRecord::build_package(
    const eslik::PaketIstegi& request, const fs::path& veri) {
  // Each step reads on a connection of its own, so the build does not hold
  // the interface's catalogue lock; the application's one otherwise.
  auto read = [this](const ReadStep& step) -> std::expected<void, std::string> {
    auto own = db::open_catalogue_read_only(app_support_dir() / "corvak.db");
    if (own) {
      // When the busy timeout cannot be set, `own` is overwritten with that error, which closes
      // the connection and lets the one log line below report either failure.
      if (auto busy = own->set_busy_timeout(5000); busy)
        return step(*own);
      else
        own = std::unexpected(busy.error());
    }
    write_log_line(kLogWarning, fill_in("paket hazırlığı: ayrı okuma bağlantısı açılamadı ({}); "
                                        "katalog bağlantısı kullanılıyor",
                                        own.error().message));
    auto app = app_.lock();
    auto state = app ? app->try_state() : nullptr;
    if (!state) return std::unexpected(std::string("uygulama durumu yok"));
    // On this path the catalogue lock is held until the step returns, so the step must not take it
    // again.
    auto db = state->catalogue.lock();
    if (!db) return std::unexpected(db.error());
    return step(**db);
  };
  return eslik_kopru::build_package(real_package_build_services(read), request, veri, language_);
}

// Nothing is written unless both the application state and its catalogue lock are to hand. The
// time passed on is the system's, not that of companion_now, so a clock set for tests does not
// reach it.
std::expected<eslik::Makbuz, std::string> CompanionHostRecord::apply_phone_receipt(
    const std::vector<eslik::YeniKlasor>& yeni_klasorler,
    const std::vector<eslik::KlipSonucu>& klipler, std::int64_t acilis) {
  auto app = app_.lock();
  auto state = app ? app->try_state() : nullptr;
  if (!state) return std::unexpected(std::string("uygulama durumu yok"));
  // Taken under the link's state lock: the catalogue lock always comes after it.
  auto db = state->catalogue.lock();
  if (!db) return std::unexpected(db.error());
  return apply_receipt(**db, yeni_klasorler, klipler, acilis,
                       static_cast<std::int64_t>(eslik::unix_now_secs()));
}

// Gives an existing file or nothing; errors in the query also end as nothing. The requested
// quality is not looked at, so it does not change which file is chosen.
std::optional<eslik::CompanionHost::LocatedFile> CompanionHostRecord::locate_clip_file(
    std::int64_t file_id, ClipFile which, eslik::Kalite) {
  auto app = app_.lock();
  auto state = app ? app->try_state() : nullptr;
  if (!state) return std::nullopt;
  auto db = state->catalogue.lock();
  if (!db) return std::nullopt;
  if (which == ClipFile::Resim) {
    auto thumb = (**db).query_optional_text(
        "SELECT thumb_path FROM files WHERE id = ?1 AND deleted_at IS NULL", file_id);
    // The outer test covers the query's result, the inner one a null thumb_path. The path is then
    // checked on disk, since the catalogue may still name a picture that has been removed.
    if (thumb && *thumb && file_exists(**thumb)) return LocatedFile{**thumb, std::nullopt};
    return std::nullopt;
  }
  // The shared query head must end inside a WHERE clause, call the files table `f` and use no
  // parameters of its own, or this added condition and its ?1 no longer fit.
  auto stmt = (**db).prepare(std::string(cep_kopya::kCompanionFilesHead) + " AND f.id = ?1");
  if (!stmt || !stmt->bind(1, file_id)) return std::nullopt;
  auto row = stmt->step();
  // The first test catches a failed step, the second a query that found no row.
  if (!row || !*row) return std::nullopt;
  const auto clip = cep_kopya::read_companion_file_row(*stmt);
  if (auto copy = cep_kopya::phone_copy_path(clip, cep_kopya::phone_copies_dir());
      file_exists(copy))
    return LocatedFile{copy, std::nullopt};
  // The preview copy stands in while the phone-size copy is not made; the
  // camera file itself is never served.
  if (clip.proxy_path && file_exists(*clip.proxy_path))
    return LocatedFile{*clip.proxy_path, std::nullopt};
  return std::nullopt;
}

// Replaces the package's clips and does not add to them. An empty list clears the package, so
// package_clip_count then gives no value instead of 0.
void CompanionHostRecord::queue_phone_copies(const std::vector<std::int64_t>& file_ids) {
  std::optional<std::vector<std::int64_t>> clips;
  {
    // The lock ends with this block, before the listener is called, so a listener may ask for
    // package_clip_count without blocking itself.
    std::unique_lock lock(package_mutex_);
    if (file_ids.empty()) {
      package_clips_.reset();
    } else {
      package_clips_.emplace(file_ids.begin(), file_ids.end());
      clips = file_ids;
    }
  }
  // Called under the link's state lock: only the flag, never the bridge lock.
  cep_kopya::phone_copy_wake.store(true, std::memory_order_release);
  emit({CompanionEvent::Kind::Paket, {}, std::move(clips)});
}

std::optional<std::size_t> CompanionHostRecord::package_clip_count() const {
  std::shared_lock lock(package_mutex_);
  if (!package_clips_) return std::nullopt;
  return package_clips_->size();
}

void CompanionHostRecord::note_phone_activity() { note_keep_awake_activity(); }

void CompanionHostRecord::pairing_event(const eslik::PairingEvent& event) {
  using K = eslik::PairingEvent::Kind;
  switch (event.kind) {
    case K::AttemptStarted:
      emit({CompanionEvent::Kind::Baglaniyor, event.ad});
      break;
    case K::NewCode:
      emit({CompanionEvent::Kind::Kod, event.code});
      break;
    case K::WindowClosed:
      emit({CompanionEvent::Kind::Kapandi});
      break;
  }
}

void CompanionHostRecord::phone_paired(const std::string& ad) {
  emit({CompanionEvent::Kind::Eslesti, ad});
}

// The event carries numbers, not lists: two entries in `gecersizler` arrive as 2. The full answer
// is not passed on.
void CompanionHostRecord::receipt_applied(const eslik::Makbuz& answer) {
  CompanionEvent event{CompanionEvent::Kind::Sonuc};
  event.uygulanan = answer.uygulanan;
  event.gecersiz = answer.gecersizler.size();
  event.mac_tuttu = answer.mac_tuttu.size();
  emit(event);
}

// The package line appears only when the report names one. White space around the message is
// trimmed and one line end added, so the text ends the same way however it was typed.
std::string problem_report_text(const std::string& phone_name, const eslik::GeriBildirim& report) {
  std::string text = "# Corvak Go — sorun bildirimi\n\n";
  text += fill_in("- Telefon: {}\n", phone_name);
  text += fill_in("- Uygulama: {}\n", report.uygulama);
  text += fill_in("- Cihaz: {}\n", report.cihaz);
  if (report.paket) text += fill_in("- Paket: {}\n", *report.paket);
  text += fill_in("- Zaman (Unix): {}\n\n", report.zaman);
  text += trim_white(report.metin);
  text += "\n";
  return text;
}

// Writes each report to "<zaman>-<kimlik>.md". The search by ending makes a repeat harmless: after
// "1700-a1.md" is stored, the same report sent with time 1800 still ends in "-a1.md", so it
// succeeds without a second file. If the folder cannot be listed, the loop ends and the report is
// written.
std::expected<void, std::string> CompanionHostRecord::problem_report(
    const std::string& phone_name, const eslik::GeriBildirim& report) {
  if (!feedback_folder_) return std::unexpected(std::string("geri bildirim kapalı"));
  std::error_code ec;
  fs::create_directories(*feedback_folder_, ec);
  if (ec) return std::unexpected(ec.message());
  const std::string suffix = "-" + report.kimlik + ".md";
  for (fs::directory_iterator it(*feedback_folder_, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().ends_with(suffix)) return {};
  }
  const std::string name = std::to_string(report.zaman) + suffix;
  std::ofstream out(*feedback_folder_ / name, std::ios::binary | std::ios::trunc);
  const std::string text = problem_report_text(phone_name, report);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Closing writes out what the stream still buffers, so a full disk may show only here; the
  // stream must be tested after it, not before.
  out.close();
  if (!out) return std::unexpected(std::string("geri bildirim yazılamadı: ") + name);
  write_log_line(kLogInfo, fill_in("iPhone sorun bildirimi geldi: {}", name));
  return {};
}

void set_keep_awake_clock(KeepAwakeClock clock) {
  std::lock_guard lock(g_clock_mutex);
  g_clock = std::make_shared<KeepAwakeClock>(std::move(clock));
}

bool keep_awake_thread_running() { return g_keep_awake_running.load(std::memory_order_acquire); }

// The caller must already have set g_keep_awake_running; this function clears it on the way out.
// Each pass makes one begin_hold and one matching end_hold.
void run_keep_awake() {
  auto clock = keep_awake_clock();
  auto recent = [&] {
    const std::int64_t last = g_last_activity.load(std::memory_order_acquire);
    // Activity at 1000 still counts at 1179 and no longer at 1180. As the loop looks every 5
    // seconds, the hold may last a few seconds beyond that.
    return last != 0 && clock->now() - last <= 179;
  };
  for (;;) {
    clock->begin_hold();
    write_log_line(kLogInfo, "iPhone aktarımı sürüyor: Mac uyanık tutuluyor");
    while (recent()) clock->sleep(5);
    write_log_line(kLogInfo, "iPhone aktarımı durdu: uyanık tutma bırakıldı");
    clock->end_hold();
    // Cleared only after end_hold, so a new thread cannot begin its hold while this one is still
    // letting go.
    g_keep_awake_running.store(false, std::memory_order_release);
    // Activity that came while the hold was let go starts it again here,
    // unless a new thread already took the flag.
    if (!recent() || g_keep_awake_running.exchange(true, std::memory_order_acq_rel)) return;
  }
}

void note_keep_awake_activity() {
  // The time is stored before the thread is started: a new thread that found 0 or an old time
  // would let go at once. A thread already running picks the new time up at its next check.
  g_last_activity.store(keep_awake_clock()->now(), std::memory_order_release);
  if (g_keep_awake_running.exchange(true, std::memory_order_acq_rel)) return;
  try {
    std::thread([] {
      // At 12 characters the name fits the 16-byte limit for thread names and needs no cutting.
      pthread_setname_np(pthread_self(), "eslik-uyanik");
      run_keep_awake();
    }).detach();
  } catch (const std::system_error&) {
    // Clears the flag since no thread will do it; the next activity then tries again.
    g_keep_awake_running.store(false, std::memory_order_release);
  }
}

}  // namespace corvak::eslik_kopru
