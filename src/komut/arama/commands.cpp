// The search commands: `search` (a newer search supersedes an older one
// through the process-wide search generation), `search_birak` (drops the
// running search of one request number) and `search_coverage`.
#include <array>
#include <mutex>

#include "app/app_state.h"
#include "app/command_args.h"
#include "app/on_blocking.h"
#include "komut/command_groups.h"
#include "makine/coverage.h"
#include "makine/heavy_slots.h"
#include "search/aktif_arama.h"
#include "search/run_search.h"
#include "sinav/istek_kaydi.h"

namespace corvak::komut::arama {
namespace {

using search::SearchAnswer;
using SearchRun = std::expected<SearchAnswer, std::string>;

// Reads its arguments on the calling thread and runs the search itself through on_blocking. The
// generation taken in between is what ties the run to its place among newer and older searches.
app::CommandResult cmd_search(const app::CommandCall& call) {
  CORVAK_ARG(terimler, app::read_arg<std::vector<std::string>>(call, "terimler"));
  CORVAK_ARG(suzgecler, app::read_arg<std::vector<std::string>>(call, "suzgecler"));
  CORVAK_ARG(raw_scope, app::read_optional_arg<nlohmann::json>(call, "kapsam"));
  CORVAK_ARG(dil, app::read_optional_arg<std::string>(call, "dil"));
  CORVAK_ARG(istek, app::read_optional_arg<std::uint64_t>(call, "istek"));
  std::optional<sinav::AramaKapsamiGirdisi> kapsam;
  // An explicit null means the same as leaving the scope out: no scope at all.
  if (raw_scope && !raw_scope->is_null()) {
    auto read = sinav::read_scope_argument(*raw_scope);
    if (!read) return std::unexpected(app::invalid_args_text("kapsam", call.name, read.error()));
    kapsam = std::move(*read);
  }
  auto state = app::call_state(call);
  if (!state) return std::unexpected(state.error());
  // Taken only after every argument and the state have been checked, so a malformed call fails
  // without superseding the search that is running.
  const std::uint64_t generation = search::begin_active_search(istek);

  // The task owns its terms, filters and scope by move, so the locals of the same names are spent
  // after this. A call without a language searches with "tr".
  auto run = app::on_blocking<SearchRun>(
      call,
      [app_state = *state, generation, terimler = std::move(terimler),
       suzgecler = std::move(suzgecler), kapsam = std::move(kapsam), dil = dil.value_or("tr")] {
        return search::run_search(*app_state, generation, terimler, suzgecler, kapsam, dil);
      },
      "komut/arama");
  if (!run) return std::unexpected(run.error());  // the task itself failed
  // The inner result is the search's own: the task ran, but run_search answered with an error.
  if (!*run) return std::unexpected(run->error());
  return search::search_answer_json(**run);
}

// The number is the one given to `search` as `istek`; a search started without it has no number to
// be named by here.
app::CommandResult cmd_search_birak(const app::CommandCall& call) {
  CORVAK_ARG(istek, app::read_arg<std::uint64_t>(call, "istek"));
  return nlohmann::ordered_json(search::drop_active_search(istek));
}

app::CommandResult cmd_search_coverage(const app::CommandCall& call) {
  // Looked up before the catalogue is taken, so this work doesn't lengthen the time the catalogue
  // is held.
  const makine::InstalledParts parts = makine::read_installed_parts();
  return app::with_catalogue(call, [&parts](db::Connection& db) -> app::CommandResult {
    return search::coverage_json(search::search_capabilities(db, parts));
  });
}

constexpr auto kArama = std::to_array<BuiltCommand>({
    {"search", &cmd_search},
    {"search_birak", &cmd_search_birak},
    {"search_coverage", &cmd_search_coverage},
});

}  // namespace

// A view of the static table, valid for the whole run.
std::span<const BuiltCommand> arama_commands() { return kArama; }

}  // namespace corvak::komut::arama
