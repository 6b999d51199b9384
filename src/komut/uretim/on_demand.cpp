/*
 * Hands the page a playable preview copy of a clip, as early as one can be had. A usable recorded
 * copy is returned at once; otherwise a short head copy is rendered and returned while the full
 * copy is made in the background and announced by an event. The catalogue lock is held only for
 * short reads and writes, and looks at the clip and renders within the request run as watched
 * calls, so a silent volume gives an error text instead of a hang. Renders are keyed by their
 * target path through render_once, and a cancel generation keeps a cancelled request from starting
 * the full copy.
 */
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
#include "platform/volume_answers.h"
#include "platform/volume_call.h"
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

// One flag for the whole process, not one per clip: at most one old copy is being refreshed at a
// time. refresh_old_proxy sets it and refresh_copy_job clears it when it ends.
std::atomic<bool> refresh_running{false};

// A path whose status cannot be read counts as absent.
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

// A failed query and a NULL column both come back empty, so the render then goes ahead without a
// known transfer.
std::optional<std::string> read_color_transfer(db::Connection& db, std::int64_t id) {
  auto text = db.query_optional_text("SELECT color_transfer FROM files WHERE id = ?1", id);
  return text ? *text : std::nullopt;
}

// render_once is keyed by the copy's path, so the background job and a request that wants the same
// copy meet here instead of writing it twice.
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
  // Must stay alive across the render, so it is a named local and not a temporary.
  const makine::ForegroundScope heavy_request;
  return render_full(source, copy, transfer, streams);
}

// Runs in the background after ensure_proxy has answered, so its arguments are owned copies and
// its outcome reaches the page only as an event: proxy-failed with the row untouched, or
// proxy-ready.
void full_copy_job(std::shared_ptr<app::App> app, std::int64_t id, fs::path source, fs::path copy,
                   std::optional<std::string> transfer, StreamChoice streams) {
  if (!render_requested_full(source, copy, transfer, streams)) {
    emit(app, "proxy-failed",
         {{"error", error_key_message("error.backend.preview_failed")}, {"id", id}});
    return;
  }
  // The copy is on disk by now, so trouble with the catalogue is only logged and the page is still
  // told that the copy is ready.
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
  // Declared first and so destroyed last: each way out of the job clears the flag, after the other
  // locals are gone. Without it one failed refresh would block the later ones for the rest of the
  // run.
  struct Release {
    ~Release() { refresh_running.store(false); }
  } release;
  auto state = app ? app->try_state() : nullptr;
  if (!state) return;
  const StreamChoice streams = corvak::uretim::load_stream_choice(state->catalogue, id, source);
  // Uses render_full without the foreground scope, because the user already has the old copy to
  // play.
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

// Called when the recorded copy's name lacks the current version mark. The caller hands out the
// old copy in any case, so each obstacle here just ends the attempt without an error.
void refresh_old_proxy(const std::shared_ptr<app::App>& app, app::AppState& state, std::int64_t id,
                       const fs::path& source, const fs::path& folder,
                       const std::optional<std::string>& transfer) {
  const fs::path copy = corvak::uretim::copy_path_for(folder, source);
  // A copy under the current name is already on disk, so only the row has to be pointed at it.
  if (exists_now(copy)) {
    if (auto held = state.catalogue.lock()) corvak::uretim::set_proxy_path(**held, id, copy);
    emit(app, "proxy-ready", ready_payload(id, copy));
    return;
  }
  std::error_code ec;
  (void)fs::status(source, ec);
  // These checks come before the flag is taken, since from then on only the job or the branch
  // without an app gives it back.
  if (ec || !ffmpeg_available() || check_data_volume_space()) return;
  bool idle = false;
  // A request that finds the flag set is not queued. The row still names the old copy, so the next
  // request for the clip tries again.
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

// What a copy of the clip needs to know of its file, looked at on its volume.
struct SourceLooks {
  std::string path;
  // The starting value false is not an error, so a look without an id does not count as a failed
  // refresh.
  std::expected<bool, std::string> refreshed = false;  // its row refreshed from the disk
  std::optional<std::string> missing;                  // the error key when it cannot be read
  bool regular = false;
  std::optional<std::uint64_t> size;  // none when its status could not be read
};

// With an id, the clip's row is first compared with the disk and refreshed.
// A look left behind on a card that does not answer writes nothing once it
// comes back.
VolumeAnswer<SourceLooks> look_at_source(const std::shared_ptr<app::AppState>& state,
                                         std::optional<std::int64_t> id, const std::string& path) {
  // Shared between this function and the lambda, because the lambda may outlive the function when
  // the volume is silent.
  auto left = std::make_shared<std::atomic<bool>>(false);
  auto answer = call_on_volume(fs::path(path), [state, id, path, left] {
    SourceLooks out;
    out.path = path;
    if (id) {
      const db::ConnectionAccess access = [state,
                                           left](const std::function<void(db::Connection&)>& body)
          -> std::expected<void, std::string> {
        // Checked each time the comparison asks for the catalogue, and before the lock is taken,
        // so a late look neither waits for the lock nor runs the body.
        if (left->load()) return std::unexpected(std::string("left behind"));
        auto held = state->catalogue.lock();
        if (!held) return std::unexpected(std::move(held).error());
        body(**held);
        return {};
      };
      out.refreshed = corvak::disa_aktarma::source_changed_since_import(access, *id);
    }
    out.missing = file_error_key(fs::path(path), "error.backend.file_missing");
    struct ::stat st {};
    // When stat fails, regular stays false and size stays empty.
    if (::stat(path.c_str(), &st) == 0) {
      out.regular = S_ISREG(st.st_mode);
      out.size = static_cast<std::uint64_t>(st.st_size);
    }
    return out;
  });
  // Set only after the wait was given up; a look that answered has already finished with the
  // catalogue.
  if (!answer.answered()) left->store(true);
  return answer;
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

// Compares whole path parts, not characters: /a/proxies/x.mp4 is inside /a/proxies, while
// /a/proxies2/x.mp4 is not. A path with ".." in it is refused outright, since the comparison does
// not resolve it. The folder itself counts as inside.
bool path_inside_folder(const fs::path& path, const fs::path& folder) {
  for (const auto& part : path)
    if (part == "..") return false;
  auto p = path.begin();
  for (const auto& f : folder) {
    // A trailing slash gives an empty last part, which would otherwise never match.
    if (f.empty()) continue;
    while (p != path.end() && p->empty()) ++p;
    if (p == path.end() || *p != f) return false;
    ++p;
  }
  return true;
}

// Moves the modification time to now and leaves the access time and the contents alone. There is
// no create flag, so a copy that has vanished is not brought back as an empty file.
void touch_copy(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return;
  const timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
  (void)::futimens(fd, times);
  ::close(fd);
}

// Renders into a temporary file and renames it at the end, so a file under the head's name is a
// finished one. ensure_proxy relies on this when it takes the head's mere existence as success.
bool render_head_copy(const fs::path& source, const fs::path& head,
                      const std::optional<std::string>& transfer, const StreamChoice& streams) {
  const auto tmp = corvak::uretim::temporary_path(head);
  if (!tmp) return false;
  // Clears a leftover from an earlier attempt before the render writes there.
  remove_quietly(*tmp);
  if (corvak::uretim::render_copy_chain(source, *tmp, true, transfer, streams)) {
    std::error_code ec;
    fs::rename(*tmp, head, ec);
    if (!ec) return exists_now(head);
  }
  // Reached when the render or the rename failed; no partial file stays behind.
  remove_quietly(*tmp);
  return false;
}

// The order of the steps matters: look at the source, read the row again, serve a stored copy, and
// only then report a silent volume or a missing source. This way an existing copy can still be
// played when the clip itself is out of reach.
std::expected<std::string, std::string> ensure_proxy(const app::CommandCall& call, std::int64_t id,
                                                     bool yenile) {
  const std::shared_ptr<app::AppState> state = call.app ? call.app->try_state() : nullptr;
  if (!state) return std::unexpected(std::string(kPoisonedLock));
  const corvak::uretim::InteractiveWork interactive(*state, corvak::uretim::PreviewWork::Counted);

  // The clip may lie on a card that stopped answering: each look at it and
  // each render from it is a watched call, and the command answers that the
  // card does not answer instead of waiting on it. A copy made earlier is
  // still handed out then.
  std::optional<SourceLooks> looks;
  std::optional<fs::path> silent;
  {
    std::optional<std::string> recorded;
    // A failure here only means that no look is made now; the second read further down reports it.
    // The lock ends before the look, because the look takes the same lock to refresh the row.
    if (auto held = state->catalogue.lock()) {
      if (auto row = proxy_paths_for_file(**held, id)) recorded = row->path;
    }
    if (recorded) {
      auto looked = look_at_source(state, id, *recorded);
      if (looked.answered()) {
        looks = std::move(*looked.value);
      } else {
        silent = looked.volume;
        write_log_line(kLogWarning, fill_in("klip {} diskle karşılaştırılamadı: {}", id,
                                            volume_not_answering_error(looked.volume)));
      }
    }
  }
  if (looks && !looks->refreshed)
    write_log_line(kLogWarning,
                   fill_in("klip {} diskle karşılaştırılamadı: {}", id, looks->refreshed.error()));

  ProxyPaths paths;
  std::optional<std::string> transfer;
  fs::path folder;
  {
    auto held = state->catalogue.lock();
    if (!held) return std::unexpected(held.error());
    // Read again because the look may have changed the row, including its path.
    auto row = proxy_paths_for_file(**held, id);
    if (!row) return std::unexpected(row.error());
    paths = std::move(*row);
    transfer = read_color_transfer(**held, id);
    folder = corvak::uretim::catalogue_copies_folder(**held);
  }
  write_log_line(kLogInfo, fill_in("önizleme kopyası istendi: id={}", id));
  const fs::path source = paths.path;
  // The copy's name is keyed by the source's size, as the look read it.
  const auto copy_of = [&folder, &source](const SourceLooks& looked) {
    return corvak::uretim::copy_path_for(folder, source, looked.size);
  };

  std::optional<fs::path> stored;
  if (paths.proxy_path) stored = fs::path(*paths.proxy_path);
  // Deleting the stored copy needs a source to rebuild it from, so yenile is honoured only if this
  // request saw the row's current path as a regular file. Otherwise the stored copy is kept and
  // handed out as usual.
  const bool source_there = looks && looks->path == paths.path && looks->regular;
  if (stored && yenile && path_inside_folder(*stored, folder) && source_there) {
    const fs::path head = corvak::uretim::head_copy_path(copy_of(*looks));
    if (exists_now(*stored)) {
      remove_quietly(*stored);
      write_log_line(
          kLogInfo,
          fill_in("açılamayan önizleme kopyası siliniyor, yeniden üretilecek: id={}", id));
    }
    // The head copy the page could not open either must not be handed out again.
    remove_quietly(head);
    // Forgets the deleted copy so that the next block does not serve it and the request goes on to
    // render.
    stored.reset();
  }
  if (stored && exists_now(*stored)) {
    // Only files in the copies folder get a new time; a recorded path elsewhere is returned
    // untouched.
    if (path_inside_folder(*stored, folder)) touch_copy(*stored);
    write_log_line(kLogInfo, fill_in("önizleme kopyası zaten var: id={}", id));
    // The old copy is returned right away, and the newer one replaces it later through the
    // proxy-ready event.
    if (paths.proxy_path->find(corvak::uretim::kCopyVersion) == std::string::npos)
      refresh_old_proxy(call.app, *state, id, source, folder, transfer);
    return *paths.proxy_path;
  }

  if (silent) return std::unexpected(volume_not_answering_error(*silent));
  // The row may have been refreshed to another path since the look.
  if (!looks || looks->path != paths.path) {
    // No id this time: the path was just read from the row, so only the file is looked at and the
    // row is not compared again.
    auto looked = look_at_source(state, std::nullopt, paths.path);
    if (!looked.answered()) return std::unexpected(volume_not_answering_error(looked.volume));
    looks = std::move(*looked.value);
  }
  const fs::path copy = copy_of(*looks);
  const fs::path head = corvak::uretim::head_copy_path(copy);
  // The source is checked before the tool and the free space, so the user hears of an unreachable
  // clip first.
  if (auto key = looks->missing) {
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
  // Taken before any rendering so that it can be compared afterwards. If it reads 3 here and 4
  // after the head render, a cancel came in between and the full copy is not started.
  const std::uint64_t generation = corvak::uretim::cancel_generation(copy);
  auto chosen = call_on_volume(source, [state, id, source] {
    return corvak::uretim::load_stream_choice(state->catalogue, id, source);
  });
  if (!chosen.answered()) return std::unexpected(volume_not_answering_error(chosen.volume));
  const StreamChoice streams = *chosen.value;

  // The full copy can be on disk without the row naming it. The row is then pointed at it, and the
  // head is removed because the full copy replaces it.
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

  // A head left by an earlier request is used again. The render's own result is not read below;
  // whether the head exists decides.
  if (!exists_now(head)) {
    // Rendering reads the clip as long as it takes, while the card answers.
    auto rendered = call_on_volume_while_it_answers(source, [source, head, transfer, streams] {
      return corvak::uretim::render_once(
          head, [&] { return render_head_copy(source, head, transfer, streams); });
    });
    if (!rendered.answered()) return std::unexpected(volume_not_answering_error(rendered.volume));
  }
  if (corvak::uretim::cancel_generation(copy) > generation) {
    write_log_line(kLogInfo,
                   fill_in("önizleme kopyası iptal edildi, tam kopya başlatılmıyor: id={}", id));
    return std::unexpected(error_key_message("error.backend.preview_failed"));
  }
  if (call.app) {
    // Queued before the head is returned, so the page can play the start while the rest is made.
    // The lambda owns copies of what it needs, as this function will have returned by then.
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
  // With no head to show, the request waits for the full copy itself. The job queued above asks
  // for the same path, and render_once brings the two together.
  auto made = call_on_volume_while_it_answers(source, [source, copy, transfer, streams] {
    return render_requested_full(source, copy, transfer, streams);
  });
  if (!made.answered()) return std::unexpected(volume_not_answering_error(made.volume));
  if (!*made.value) {
    write_log_line(kLogWarning, fill_in("önizleme kopyası üretimi başarısız: id={}", id));
    return std::unexpected(error_key_message("error.backend.preview_failed"));
  }
  write_log_line(kLogInfo, fill_in("önizleme kopyası hazır: id={}", id));
  auto held = state->catalogue.lock();
  if (!held) return std::unexpected(held.error());
  // Recorded here as well as in the background job; both write the same path, so their order does
  // not matter.
  corvak::uretim::set_proxy_path(**held, id, copy);
  return text_of(copy);
}

// With an id, the target is the path the clip's full copy would have, worked out from its row
// under the lock. The lock is released before the renders are stopped.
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
