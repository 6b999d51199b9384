#include "komut/uretim/on_demand.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <system_error>

#include "app/app.h"
#include "app/app_state.h"
#include "app/on_blocking.h"
#include "db/connection_access.h"
#include "disa_aktarma/source_check.h"
#include "makine/heavy_slots.h"
#include "platform/path_queries.h"
#include "runtime/error_text.h"
#include "runtime/fill.h"
#include "runtime/log.h"
#include "runtime/text.h"
#include "surec/programs.h"
#include "uretim/copy_catalogue.h"
#include "uretim/interactive_work.h"
#include "uretim/render_bookkeeping.h"

namespace corvak::komut::uretim {
namespace fs = std::filesystem;
using corvak::uretim::StreamChoice;
namespace {

std::atomic<bool> refresh_running{false};

bool exists_now(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec) && !ec;
}

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

nlohmann::json ready_payload(std::int64_t id, const fs::path& copy) {
  return {{"id", id}, {"path", text_of(copy)}};
}

void emit(const std::shared_ptr<app::App>& app, std::string_view name,
          const nlohmann::json& payload) {
  if (app) app->emit(name, payload);
}

std::optional<std::string> read_color_transfer(db::Connection& db, std::int64_t id) {
  auto text = db.query_optional_text("SELECT color_transfer FROM files WHERE id = ?1", id);
  return text ? *text : std::nullopt;
}

bool render_full(const fs::path& source, const fs::path& copy,
                 const std::optional<std::string>& transfer, const StreamChoice& streams) {
  return corvak::uretim::render_once(
      copy, [&] { return corvak::uretim::render_proxy_copy(source, copy, transfer, streams); });
}

// The full copy of a clip the user opened: it counts as work the user waits
// for, so background holders of every heavy slot do not keep it waiting.
bool render_requested_full(const fs::path& source, const fs::path& copy,
                           const std::optional<std::string>& transfer,
                           const StreamChoice& streams) {
  const makine::ForegroundScope heavy_request;
  return render_full(source, copy, transfer, streams);
}

void full_copy_job(std::shared_ptr<app::App> app, std::int64_t id, fs::path source, fs::path copy,
                   std::optional<std::string> transfer, StreamChoice streams) {
  if (!render_requested_full(source, copy, transfer, streams)) {
    emit(app, "proxy-failed",
         {{"error", error_key_message("error.backend.preview_failed")}, {"id", id}});
    return;
  }
  if (auto state = app ? app->try_state() : nullptr) {
    auto held = state->catalogue.lock();
    if (!held) {
      write_log_line(kLogWarning,
                     fill_in("tam önizleme kopyası için katalog kilidi alınamadı: id={} hata={}",
                             id, held.error()));
    } else if (auto done = (*held)->execute("UPDATE files SET proxy_path = ?2 WHERE id = ?1", id,
                                            text_of(copy));
               !done) {
      write_log_line(kLogWarning, fill_in("tam önizleme kopyası kataloğa yazılamadı: id={} hata={}",
                                          id, done.error().message));
    }
  }
  emit(app, "proxy-ready", ready_payload(id, copy));
}

void refresh_copy_job(std::shared_ptr<app::App> app, std::int64_t id, fs::path source,
                      fs::path copy, std::optional<std::string> transfer) {
  struct Release {
    ~Release() { refresh_running.store(false); }
  } release;
  auto state = app ? app->try_state() : nullptr;
  if (!state) return;
  const StreamChoice streams = corvak::uretim::load_stream_choice(state->catalogue, id, source);
  if (!render_full(source, copy, transfer, streams)) {
    write_log_line(
        kLogWarning,
        fill_in("önizleme kopyası yenilenemedi (eskisi oynamaya devam ediyor): id={}", id));
    return;
  }
  if (auto held = state->catalogue.lock()) {
    if (auto done =
            (*held)->execute("UPDATE files SET proxy_path = ?2 WHERE id = ?1", id, text_of(copy));
        !done)
      write_log_line(kLogWarning,
                     fill_in("yenilenen önizleme kopyası kataloğa yazılamadı: id={} hata={}", id,
                             done.error().message));
  }
  write_log_line(kLogInfo, fill_in("önizleme kopyası yenilendi: id={}", id));
  emit(app, "proxy-ready", ready_payload(id, copy));
}

void refresh_old_proxy(const std::shared_ptr<app::App>& app, app::AppState& state, std::int64_t id,
                       const fs::path& source, const fs::path& folder,
                       const std::optional<std::string>& transfer) {
  const fs::path copy = corvak::uretim::copy_path_for(folder, source);
  if (exists_now(copy)) {
    if (auto held = state.catalogue.lock()) corvak::uretim::set_proxy_path(**held, id, copy);
    emit(app, "proxy-ready", ready_payload(id, copy));
    return;
  }
  std::error_code ec;
  (void)fs::status(source, ec);
  if (ec || !ffmpeg_available() || check_data_volume_space()) return;
  bool idle = false;
  if (!refresh_running.compare_exchange_strong(idle, true)) return;
  write_log_line(kLogInfo, fill_in("eski önizleme kopyası arkada yenileniyor: id={}", id));
  auto job = [app, id, source, copy, transfer] {
    refresh_copy_job(app, id, source, copy, transfer);
  };
  if (app)
    app->blocking().spawn(std::move(job));
  else
    refresh_running.store(false);
}

bool regular_file(const fs::path& p) {
  struct ::stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::expected<ProxyPaths, std::string> proxy_paths_for_file(db::Connection& db,
                                                            std::int64_t file_id) {
  auto stmt = db.prepare("SELECT path, proxy_path FROM files WHERE id = ?1");
  if (!stmt) return std::unexpected(stmt.error().message);
  if (auto bound = stmt->bind_all(file_id); !bound) return std::unexpected(bound.error().message);
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error().message);
  if (!*row) return std::unexpected(std::string("Query returned no rows"));
  return ProxyPaths{stmt->column_text(0), stmt->column_optional_text(1)};
}

bool path_inside_folder(const fs::path& path, const fs::path& folder) {
  for (const auto& part : path)
    if (part == "..") return false;
  auto p = path.begin();
  for (const auto& f : folder) {
    if (f.empty()) continue;
    while (p != path.end() && p->empty()) ++p;
    if (p == path.end() || *p != f) return false;
    ++p;
  }
  return true;
}

void touch_copy(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return;
  const timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
  (void)::futimens(fd, times);
  ::close(fd);
}

bool render_head_copy(const fs::path& source, const fs::path& head,
                      const std::optional<std::string>& transfer, const StreamChoice& streams) {
  const auto tmp = corvak::uretim::temporary_path(head);
  if (!tmp) return false;
  remove_quietly(*tmp);
  if (corvak::uretim::render_copy_chain(source, *tmp, true, transfer, streams)) {
    std::error_code ec;
    fs::rename(*tmp, head, ec);
    if (!ec) return exists_now(head);
  }
  remove_quietly(*tmp);
  return false;
}

std::expected<std::string, std::string> ensure_proxy(const app::CommandCall& call, std::int64_t id,
                                                     bool yenile) {
  const std::shared_ptr<app::AppState> state = call.app ? call.app->try_state() : nullptr;
  if (!state) return std::unexpected(std::string(kPoisonedLock));
  const corvak::uretim::InteractiveWork interactive(*state, corvak::uretim::PreviewWork::Counted);

  {
    auto refreshed = app::on_blocking<std::expected<bool, std::string>>(
        call,
        [state, id] {
          return corvak::disa_aktarma::source_changed_since_import(
              db::guarded_access(state->catalogue), id);
        },
        "ensure_proxy");
    if (!refreshed)
      write_log_line(kLogWarning, fill_in("klip {} tazelemesi düştü: {}", id, refreshed.error()));
    else if (!*refreshed)
      write_log_line(kLogWarning,
                     fill_in("klip {} diskle karşılaştırılamadı: {}", id, refreshed->error()));
  }

  ProxyPaths paths;
  std::optional<std::string> transfer;
  fs::path folder;
  {
    auto held = state->catalogue.lock();
    if (!held) return std::unexpected(held.error());
    auto row = proxy_paths_for_file(**held, id);
    if (!row) return std::unexpected(row.error());
    paths = std::move(*row);
    transfer = read_color_transfer(**held, id);
    folder = corvak::uretim::catalogue_copies_folder(**held);
  }
  write_log_line(kLogInfo, fill_in("önizleme kopyası istendi: id={}", id));
  const fs::path source = paths.path;
  const fs::path copy = corvak::uretim::copy_path_for(folder, source);
  const fs::path head = corvak::uretim::head_copy_path(copy);

  std::optional<fs::path> stored;
  if (paths.proxy_path) stored = fs::path(*paths.proxy_path);
  if (stored && yenile && path_inside_folder(*stored, folder) && regular_file(source)) {
    if (exists_now(*stored)) {
      remove_quietly(*stored);
      write_log_line(
          kLogInfo,
          fill_in("açılamayan önizleme kopyası siliniyor, yeniden üretilecek: id={}", id));
    }
    // The head copy the page could not open either must not be handed out again.
    remove_quietly(head);
    stored.reset();
  }
  if (stored && exists_now(*stored)) {
    if (path_inside_folder(*stored, folder)) touch_copy(*stored);
    write_log_line(kLogInfo, fill_in("önizleme kopyası zaten var: id={}", id));
    if (paths.proxy_path->find(corvak::uretim::kCopyVersion) == std::string::npos)
      refresh_old_proxy(call.app, *state, id, source, folder, transfer);
    return *paths.proxy_path;
  }

  if (auto key = file_error_key(source, "error.backend.file_missing")) {
    write_log_line(
        kLogWarning,
        fill_in("önizleme kopyası üretilemedi — kaynak dosyaya ulaşılamıyor: id={} yol={}", id,
                short_display_path(paths.path)));
    return std::unexpected(error_key_message(*key));
  }
  if (!ffmpeg_available()) {
    write_log_line(kLogWarning, fill_in("önizleme kopyası üretilemedi — ffmpeg yok: id={}", id));
    return std::unexpected(error_key_message("error.backend.preview_tool_missing"));
  }
  if (auto full = check_data_volume_space()) return std::unexpected(*full);
  {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(ec.message());
  }
  const std::uint64_t generation = corvak::uretim::cancel_generation(copy);
  const StreamChoice streams =
      app::on_blocking<StreamChoice>(
          call,
          [state, id, source] {
            return corvak::uretim::load_stream_choice(state->catalogue, id, source);
          },
          "ensure_proxy")
          .value_or(StreamChoice{});

  if (exists_now(copy)) {
    {
      auto held = state->catalogue.lock();
      if (!held) return std::unexpected(held.error());
      corvak::uretim::set_proxy_path(**held, id, copy);
    }
    remove_quietly(head);
    emit(call.app, "proxy-ready", ready_payload(id, copy));
    return text_of(copy);
  }

  if (!exists_now(head)) {
    (void)app::on_blocking<bool>(
        call,
        [source, head, transfer, streams] {
          return corvak::uretim::render_once(
              head, [&] { return render_head_copy(source, head, transfer, streams); });
        },
        "ensure_proxy");
  }
  if (corvak::uretim::cancel_generation(copy) > generation) {
    write_log_line(kLogInfo,
                   fill_in("önizleme kopyası iptal edildi, tam kopya başlatılmıyor: id={}", id));
    return std::unexpected(error_key_message("error.backend.preview_failed"));
  }
  if (call.app) {
    call.app->blocking().spawn([app = call.app, id, source, copy, transfer, streams] {
      full_copy_job(app, id, source, copy, transfer, streams);
    });
  }
  if (exists_now(head)) {
    write_log_line(kLogInfo, fill_in("önizleme kopyasının başı hazır: id={}", id));
    return text_of(head);
  }
  write_log_line(kLogWarning,
                 fill_in("önizleme kopyasının başı üretilemedi, tam kopya bekleniyor: id={}", id));
  auto made = app::on_blocking<bool>(
      call,
      [source, copy, transfer, streams] {
        return render_requested_full(source, copy, transfer, streams);
      },
      "ensure_proxy");
  if (!made) return std::unexpected(made.error());
  if (!*made) {
    write_log_line(kLogWarning, fill_in("önizleme kopyası üretimi başarısız: id={}", id));
    return std::unexpected(error_key_message("error.backend.preview_failed"));
  }
  write_log_line(kLogInfo, fill_in("önizleme kopyası hazır: id={}", id));
  auto held = state->catalogue.lock();
  if (!held) return std::unexpected(held.error());
  corvak::uretim::set_proxy_path(**held, id, copy);
  return text_of(copy);
}

bool cancel_proxy(app::AppState& state, std::optional<std::int64_t> file_id) {
  std::optional<fs::path> target;
  if (file_id) {
    if (auto held = state.catalogue.lock()) {
      if (auto row = proxy_paths_for_file(**held, *file_id))
        target = corvak::uretim::copy_path_for(corvak::uretim::catalogue_copies_folder(**held),
                                               row->path);
    }
  }
  return corvak::uretim::kill_proxy_renders(target);
}

}  // namespace corvak::komut::uretim
