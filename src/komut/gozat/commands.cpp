// The source commands of the import view: folder browsing, the cameras and
// covers of its cards, and the incoming-media watch's folders and candidates.
#include <algorithm>
#include <array>
#include <atomic>
#include <future>
#include <mutex>

#include "app/app.h"
#include "app/app_state.h"
#include "app/command_args.h"
#include "app/dispatcher.h"
#include "app/on_blocking.h"
#include "app/panic_hook.h"
#include "gelen_medya/watcher.h"
#include "iceaktar/browse.h"
#include "iceaktar/import_view.h"
#include "iceaktar/source_looks.h"
#include "iceaktar/taken.h"
#include "komut/command_groups.h"
#include "platform/volume_answers.h"
#include "platform/volumes.h"
#include "runtime/error_text.h"
#include "runtime/files.h"
#include "runtime/fill.h"

namespace corvak::komut::gozat {
namespace {

namespace fs = std::filesystem;
namespace gm = gelen_medya;
using iceaktar::BrowseRow;

template <typename T>
std::expected<T, std::string> on_blocking(const app::CommandCall& call, std::function<T()> work) {
  return app::on_blocking<T>(call, std::move(work), "komut/gozat");
}

// The answer of a look at a source whose volume does not answer: the words
// the job panel uses for it.
app::CommandResult not_answering(const std::filesystem::path& path) {
  return std::unexpected(
      error_key_message("makine.yanit_vermiyor", {{"kart", iceaktar::source_volume_name(path)}}));
}

// The answer of a look that failed inside, as the dispatcher gives it.
std::function<void()> failed_inside(const app::CommandCall& call, app::Responder respond) {
  return [name = call.name, respond] {
    respond(std::unexpected(fill_in("command {} failed inside", name)));
  };
}

// The source commands answer from the worker of the volume they read: the
// command thread is given back at once, whatever the volume does.
app::CommandResult cmd_browse_path(const app::CommandCall& call) {
  CORVAK_ARG(path, app::read_arg<std::string>(call, "path"));
  auto state = app::call_state(call);
  if (!state) return std::unexpected(state.error());
  if (path.size() >= 7 && path.starts_with("iphone:")) {
    auto db = (*state)->catalogue.lock();
    if (!db) return std::unexpected(db.error());
    auto rows = iceaktar::browse_phone(**db, path);
    if (!rows) return std::unexpected(rows.error());
    return iceaktar::browse_rows_json(*rows);
  }
  const app::Responder respond = app::answer_later(call);
  iceaktar::look_at_source(
      path,
      [state = *state, path, respond] {
        auto listed = iceaktar::list_browse_entries(path);
        if (!listed) {
          respond(std::unexpected(listed.error()));
          return;
        }
        // The copies lie on targets that may not answer: they are looked at
        // before and after the catalogue step, never while it holds the lock.
        iceaktar::OffloadedCopies taken =
            iceaktar::find_offloaded_copies(*listed, transfer::read_taken_roots(app_support_dir()));
        iceaktar::CatalogueAnswers known;
        {
          auto db = state->catalogue.lock();
          if (!db) {
            respond(std::unexpected(db.error()));
            return;
          }
          known = iceaktar::catalogue_answers(**db, *listed, taken);
        }
        iceaktar::add_standing_copies(*listed, known, taken);
        std::vector<BrowseRow> rows = iceaktar::browse_rows(*listed, known, taken);
        iceaktar::sort_browse_rows(rows);
        respond(iceaktar::browse_rows_json(rows));
      },
      [path, respond] { respond(not_answering(path)); }, failed_inside(call, respond));
  return nullptr;
}

// The folders grouped by the volume each lies on, in their order.
std::vector<std::vector<std::string>> by_volume(const std::vector<std::string>& paths) {
  std::vector<std::pair<fs::path, std::vector<std::string>>> groups;
  for (const std::string& p : paths) {
    const fs::path volume = mount_point_of(p);
    auto it = std::ranges::find(groups, volume, &decltype(groups)::value_type::first);
    if (it == groups.end()) it = groups.insert(groups.end(), {volume, {}});
    it->second.push_back(p);
  }
  std::vector<std::vector<std::string>> out;
  for (auto& [volume, group] : groups) out.push_back(std::move(group));
  return out;
}

// The cameras of the folders that answered; a volume that does not answer
// adds none.
app::CommandResult cmd_folder_cameras(const app::CommandCall& call) {
  CORVAK_ARG(paths, app::read_arg<std::vector<std::string>>(call, "paths"));
  const auto groups = by_volume(paths);
  if (groups.empty()) return nlohmann::ordered_json::array();
  struct Gathered {
    std::mutex mutex;
    std::size_t left = 0;
    nlohmann::ordered_json pairs = nlohmann::ordered_json::array();
  };
  auto gathered = std::make_shared<Gathered>();
  gathered->left = groups.size();
  const app::Responder respond = app::answer_later(call);
  for (const auto& group : groups) {
    // Each group ends once, by its look or by its volume's silence.
    auto ended = std::make_shared<std::atomic<bool>>(false);
    auto end = [gathered, respond,
                ended](const std::vector<std::pair<std::string, std::string>>& found) {
      if (ended->exchange(true)) return;
      std::lock_guard l(gathered->mutex);
      for (const auto& [folder, camera] : found) gathered->pairs.push_back({folder, camera});
      if (--gathered->left == 0) respond(gathered->pairs);
    };
    iceaktar::look_at_source(
        group.front(), [group, end] { end(iceaktar::folder_cameras(group)); }, [end] { end({}); },
        failed_inside(call, respond));
  }
  return nullptr;
}

app::CommandResult cmd_iceaktar_kapak(const app::CommandCall& call) {
  CORVAK_ARG(yol, app::read_arg<std::string>(call, "yol"));
  const app::Responder respond = app::answer_later(call);
  iceaktar::look_at_source(
      yol,
      [yol, respond] {
        const auto cover =
            iceaktar::import_cover(yol, iceaktar::import_cover_folder(app_support_dir()));
        respond(cover ? nlohmann::ordered_json(*cover) : nlohmann::ordered_json(nullptr));
      },
      [yol, respond] { respond(not_answering(yol)); }, failed_inside(call, respond));
  return nullptr;
}

// The mounted external volumes for the footer's disk menu, in their list's order.
app::CommandResult cmd_takili_diskler(const app::CommandCall& call) {
  auto volumes =
      on_blocking<std::vector<ExternalVolume>>(call, [] { return list_external_volumes(); });
  if (!volumes) return std::unexpected(volumes.error());
  auto out = nlohmann::ordered_json::array();
  for (const ExternalVolume& v : *volumes) {
    nlohmann::ordered_json row;
    row["yol"] = v.yol;
    row["ad"] = v.ad;
    row["kart"] = v.kart;
    row["kapasite"] = static_cast<std::int64_t>(v.kapasite);
    row["bos"] = static_cast<std::int64_t>(v.bos);
    out.push_back(std::move(row));
  }
  return out;
}

std::string incoming_unavailable() {
  return error_key_message("error.backend.incoming_media_unavailable");
}

// How long a command waits for the watcher. Its answering thread never looks
// at a folder, so a list or a change answers at once; an added folder is
// looked at, each look bounded by the stall limit, and may wait behind the
// looks already asked for.
constexpr std::chrono::seconds kWatcherAnswers{2};
std::chrono::milliseconds added_folder_bound() {
  return 2 * reader_stall_limit() + kWatcherAnswers;
}

// Sends one request to the watcher and waits for its answer within `bound`:
// past it the watch counts as unavailable, as when the watcher is gone.
template <typename Request, typename Answer>
std::expected<Answer, std::string> ask_watcher(const app::CommandCall& call, Request request,
                                               std::chrono::milliseconds bound = kWatcherAnswers) {
  auto state = app::call_state(call);
  if (!state) return std::unexpected(state.error());
  auto answer = request.reply.get_future();
  if (!(*state)->incoming_media_tx.send(std::move(request)))
    return std::unexpected(incoming_unavailable());
  if (answer.wait_for(bound) != std::future_status::ready)
    return std::unexpected(incoming_unavailable());
  try {
    if constexpr (std::is_void_v<Answer>) {
      answer.get();
      return {};
    } else {
      return answer.get();
    }
  } catch (const std::future_error&) {
    return std::unexpected(incoming_unavailable());
  }
}

app::CommandResult cmd_incoming_media_sources(const app::CommandCall& call) {
  auto sources = ask_watcher<app::ListSources, std::vector<app::Kaynak>>(call, {});
  if (!sources) return std::unexpected(sources.error());
  return gm::incoming_sources_json(*sources);
}

app::CommandResult cmd_incoming_media_add(const app::CommandCall& call) {
  CORVAK_ARG(path, app::read_arg<std::string>(call, "path"));
  auto added = ask_watcher<app::AddSource, std::expected<app::Kaynak, std::string>>(
      call, {path, {}}, added_folder_bound());
  if (!added) return std::unexpected(added.error());
  if (!*added) return std::unexpected(added->error());
  return gm::incoming_source_json(**added);
}

app::CommandResult cmd_incoming_media_remove(const app::CommandCall& call) {
  CORVAK_ARG(path, app::read_arg<std::string>(call, "path"));
  auto done = ask_watcher<app::RemoveSource, void>(call, {path, {}});
  if (!done) return std::unexpected(done.error());
  return nullptr;
}

std::expected<std::vector<app::Aday>, std::string> incoming_candidates(
    const app::CommandCall& call) {
  return ask_watcher<app::ListCandidates, std::vector<app::Aday>>(call, {});
}

app::CommandResult cmd_incoming_media_candidates(const app::CommandCall& call) {
  auto candidates = incoming_candidates(call);
  if (!candidates) return std::unexpected(candidates.error());
  auto out = nlohmann::ordered_json::array();
  for (const app::Aday& a : *candidates) out.push_back(gm::incoming_candidate_json(a));
  return out;
}

app::CommandResult cmd_incoming_media_acknowledge(const app::CommandCall& call) {
  CORVAK_ARG(paths, app::read_arg<std::vector<std::string>>(call, "paths"));
  auto done = ask_watcher<app::Acknowledge, void>(call, {paths, {}});
  if (!done) return std::unexpected(done.error());
  return nullptr;
}

// The file as it stands now equals the candidate: a regular file, not a
// link, with the candidate's size and modification second.
bool still_the_candidate(const app::Aday& candidate) {
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(candidate.yol, ec))) return false;
  const auto now = gm::incoming_file_signature(candidate.yol);
  return now && now->boyut == candidate.boyut && now->mtime == candidate.mtime;
}

std::optional<nlohmann::ordered_json> probe_candidate(const app::Aday& candidate) {
  if (!still_the_candidate(candidate)) return std::nullopt;
  const scan::MediaProbe probe = iceaktar::timed_probe(candidate.yol);
  if (!still_the_candidate(candidate)) return std::nullopt;
  const auto positive = [](const std::optional<std::int64_t>& v) {
    return v && *v > 0 ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
  };
  nlohmann::ordered_json out;
  out["yol"] = candidate.yol;
  out["boyut"] = candidate.boyut;
  out["mtime"] = candidate.mtime;
  out["sure_ms"] = positive(probe.duration_ms);
  out["en"] = positive(probe.width);
  out["boy"] = positive(probe.height);
  out["video_tarihi"] = positive(probe.captured_at);
  out["cekim_saat_dilimi"] = probe.cekim_saat_dilimi
                                 ? nlohmann::ordered_json(*probe.cekim_saat_dilimi)
                                 : nlohmann::ordered_json(nullptr);
  return out;
}

app::CommandResult cmd_incoming_media_probe(const app::CommandCall& call) {
  CORVAK_ARG(path, app::read_arg<std::string>(call, "path"));
  auto candidates = incoming_candidates(call);
  if (!candidates) return std::unexpected(incoming_unavailable());
  const auto found = std::ranges::find(*candidates, path, &app::Aday::yol);
  if (found == candidates->end()) return nullptr;
  auto answer = on_blocking<std::optional<nlohmann::ordered_json>>(
      call, [candidate = *found] { return probe_candidate(candidate); });
  if (!answer) return std::unexpected(answer.error());
  return *answer ? **answer : nlohmann::ordered_json(nullptr);
}

constexpr auto kGozat = std::to_array<BuiltCommand>({
    {"browse_path", &cmd_browse_path},
    {"folder_cameras", &cmd_folder_cameras},
    {"iceaktar_kapak", &cmd_iceaktar_kapak},
    {"takili_diskler", &cmd_takili_diskler},
    {"incoming_media_sources", &cmd_incoming_media_sources},
    {"incoming_media_add", &cmd_incoming_media_add},
    {"incoming_media_remove", &cmd_incoming_media_remove},
    {"incoming_media_candidates", &cmd_incoming_media_candidates},
    {"incoming_media_acknowledge", &cmd_incoming_media_acknowledge},
    {"incoming_media_probe", &cmd_incoming_media_probe},
});

}  // namespace

std::span<const BuiltCommand> gozat_commands() { return kGozat; }

}  // namespace corvak::komut::gozat
