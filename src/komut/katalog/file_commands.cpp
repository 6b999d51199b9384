/*
 * Answers the page's requests about catalogued files by calling the catalogue library and turning
 * its results into JSON. The dosya_hali, missing_count and sessions commands share one helper,
 * which runs the work through on_blocking and builds the JSON after it has returned. The relink,
 * remaining_files and capability_report commands call the library without that helper. A failed
 * step returns its error text as the command result, so no partial JSON goes out. The table at the
 * end ties command names to handlers.
 */
#include "komut/katalog/file_commands.h"

#include <array>

#include "app/app_state.h"
#include "app/command_args.h"
#include "app/on_blocking.h"
#include "app/read_beside.h"
#include "katalog/file_states.h"
#include "katalog/relink.h"
#include "katalog/remaining.h"
#include "makine/progress.h"
#include "search/sessions.h"

namespace corvak::komut::katalog {
namespace {

using Ids = std::vector<std::int64_t>;

// Work on the blocking pool: a slow or sleeping disk holds up no other command.
template <typename T>
app::CommandResult blocking_answer(
    const app::CommandCall& call, std::string_view location,
    std::function<std::expected<T, std::string>(app::AppState&)> work,
    std::function<nlohmann::ordered_json(const T&)> to_json) {
  auto state = app::call_state(call);
  if (!state) return std::unexpected(std::move(state).error());
  using Outcome = std::expected<T, std::string>;
  // The lambda holds its own copy of the state handle and takes over work by move, so it does not
  // lean on this function's locals.
  auto done = app::on_blocking<Outcome>(
      call, [state = *state, work = std::move(work)] { return work(*state); }, location);
  // Two results are nested here: the outer one belongs to on_blocking, the inner one to the work.
  // Both must be tested before **done is read.
  if (!done) return std::unexpected(std::move(done).error());
  if (!*done) return std::unexpected(std::move(*done).error());
  return to_json(**done);
}

app::CommandResult cmd_dosya_hali(const app::CommandCall& call) {
  CORVAK_ARG(ids, app::read_arg<Ids>(call, "ids"));
  return blocking_answer<std::vector<kayip_izci::FileState>>(
      call, "dosya_hali",
      [ids = std::move(ids)](app::AppState& state) {
        return corvak::katalog::file_states_of(state.catalogue, ids);
      },
      [](const std::vector<kayip_izci::FileState>& states) {
        // file_states_json yields JSON text, so it is parsed back into a value; passed on as it
        // is, the answer would be one quoted string instead of a structure.
        return nlohmann::ordered_json::parse(kayip_izci::file_states_json(states));
      });
}

app::CommandResult cmd_missing_count(const app::CommandCall& call) {
  return blocking_answer<std::int64_t>(
      call, "missing_count",
      [](app::AppState& state) { return corvak::katalog::count_missing_files(state); },
      [](const std::int64_t& count) { return nlohmann::ordered_json(count); });
}

app::CommandResult cmd_sessions(const app::CommandCall& call) {
  return blocking_answer<std::vector<search::Session>>(
      call, "sessions",
      [](app::AppState& state) -> std::expected<std::vector<search::Session>, std::string> {
        db::SqlResult<std::vector<search::Session>> sessions;
        auto read = app::read_beside_lock(
            state, [&](db::Connection& db) { sessions = search::capture_times(db); });
        // The first test covers read_beside_lock itself, the second the SQL run inside the
        // callback. Either can fail alone, and sessions means nothing if the callback did not run.
        if (!read) return std::unexpected(std::move(read).error());
        if (!sessions) return std::unexpected(sessions.error().message);
        return std::move(*sessions);
      },
      [](const std::vector<search::Session>& sessions) {
        // Starting from array() makes a library without sessions answer [] and not null.
        nlohmann::ordered_json out = nlohmann::ordered_json::array();
        for (const auto& s : sessions)
          out.push_back({{"start", s.start}, {"end", s.end}, {"count", s.count}});
        return out;
      });
}

app::CommandResult cmd_relink(const app::CommandCall& call) {
  CORVAK_ARG(folder, app::read_arg<std::string>(call, "folder"));
  auto state = app::call_state(call);
  if (!state) return std::unexpected(std::move(state).error());
  // A foreground job: the analysis workers wait until it ends.
  (*state)->stop_passes.store(false, std::memory_order_release);
  // The guard needs a name: an unnamed temporary would be destroyed at the end of this statement,
  // before relink starts. As a local it covers both returns below, the failing one included.
  app::CountedScope foreground((*state)->user_jobs_running);
  // The application's quit stops it between files.
  auto counts = corvak::katalog::relink(
      (*state)->catalogue, folder,
      [app = call.app.get()](std::uint64_t done, std::uint64_t total) {
        makine::report_progress(app,
                                {.current = "", .kind = "relink", .done = done, .total = total});
      },
      [state = *state] { return state->stopping.load(std::memory_order_acquire); });
  if (!counts) return std::unexpected(std::move(counts).error());
  return nlohmann::ordered_json{{"missing", counts->missing},
                                {"relinked", counts->relinked},
                                {"still_missing", counts->still_missing},
                                {"zaten_katalogda", counts->zaten_katalogda}};
}

app::CommandResult cmd_remaining_files(const app::CommandCall& call) {
  auto state = app::call_state(call);
  if (!state) return std::unexpected(std::move(state).error());
  auto report = corvak::katalog::remaining_files((*state)->catalogue);
  if (!report) return std::unexpected(std::move(report).error());
  nlohmann::ordered_json groups = nlohmann::ordered_json::array();
  for (const auto& g : report->kumeler)
    groups.push_back(
        {{"tur", g.tur}, {"adet", g.adet}, {"bayt", g.bayt}, {"ornekler", g.ornekler}});
  return nlohmann::ordered_json{{"toplam", report->toplam},
                                {"bayt", report->bayt},
                                {"kumeler", std::move(groups)},
                                {"okunamadi", report->okunamadi}};
}

app::CommandResult cmd_capability_report(const app::CommandCall& call) {
  // The return type is spelled out because the branches return different types, an unexpected and
  // a JSON value, so it could not be deduced.
  return app::with_catalogue(call, [](db::Connection& db) -> app::CommandResult {
    auto rows = corvak::katalog::capability_report(db);
    if (!rows) return std::unexpected(rows.error().message);
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& r : *rows)
      out.push_back(
          {{"neden", r.neden}, {"adet", r.adet}, {"kalici", r.kalici}, {"ornekler", r.ornekler}});
    return out;
  });
}

constexpr auto kFileCommands = std::to_array<BuiltCommand>({
    {"dosya_hali", &cmd_dosya_hali},
    {"missing_count", &cmd_missing_count},
    {"sessions", &cmd_sessions},
    {"relink", &cmd_relink},
    {"remaining_files", &cmd_remaining_files},
    {"capability_report", &cmd_capability_report},
});

}  // namespace

// The span only views the table, which has static storage and so stays valid after the return.
std::span<const BuiltCommand> katalog_file_commands() { return kFileCommands; }

}  // namespace corvak::komut::katalog
