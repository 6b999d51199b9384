// The library's counters and one clip's technical detail. Both run on the
// blocking pool; the counters read on a connection of their own, and the
// detail holds the catalogue lock only for its reads and its two guarded
// fills, never while ffprobe runs.
#include <array>
#include <memory>

#include "app/app_state.h"
#include "app/command_args.h"
#include "app/on_blocking.h"
#include "app/reader_connection.h"
#include "db/savepoint.h"
#include "katalog/kunye.h"
#include "katalog/views.h"
#include "komut/katalog/view_commands.h"
#include "komut/tarama/tarama.h"
#include "surec/programs.h"

namespace corvak::komut::katalog {
namespace {

using Answer = std::expected<nlohmann::ordered_json, std::string>;

app::CommandResult cmd_library_stats(const app::CommandCall& call) {
  auto state = app::call_state(call);
  if (!state) return std::unexpected(std::move(state).error());
  std::shared_ptr<app::AppState> held = *state;
  auto run = app::on_blocking<Answer>(
      call,
      [held, &call]() -> Answer {
        auto answer = [](db::Connection& db) -> Answer {
          auto totals = corvak::katalog::library_totals(db);
          if (!totals) return std::unexpected(totals.error().message);
          nlohmann::ordered_json out = *totals;
          out.erase("tagged");
          return out;
        };
        // Counting a large library takes a while: on a reader of its own the
        // listing the page asks at the same moment does not wait behind it.
        // One read transaction, so the counts add up as they do under the lock.
        auto own = app::open_reader_connection(call);
        if (!own) return std::unexpected(std::move(own).error());
        if (*own && db::begin_transaction(**own)) return answer(**own);
        auto guard = held->catalogue.lock();
        if (!guard) return std::unexpected(std::move(guard).error());
        return answer(**guard);
      },
      "library_stats");
  if (!run) return std::unexpected(std::move(run).error());
  return std::move(*run);
}

app::CommandResult cmd_kunye_ayrintisi(const app::CommandCall& call) {
  CORVAK_ARG(id, app::read_arg<std::int64_t>(call, "id"));
  CORVAK_ARG(dil, app::read_optional_arg<std::string>(call, "dil"));
  auto state = app::call_state(call);
  if (!state) return std::unexpected(std::move(state).error());
  std::shared_ptr<app::AppState> held = *state;
  const std::string language = dil.value_or("tr");
  auto run = app::on_blocking<Answer>(
      call,
      [held, id, language]() -> Answer {
        const corvak::katalog::ClipDetailSources sources{
            .catalogue = &held->catalogue,
            .ffprobe = resolve_helper_program("ffprobe"),
            .clock = db::installed_camera_clock()};
        auto detail = corvak::katalog::clip_detail(sources, id, language);
        if (!detail) return std::unexpected(std::move(detail).error());
        return nlohmann::ordered_json(*detail);
      },
      "kunye_ayrintisi");
  if (!run) return std::unexpected(std::move(run).error());
  return std::move(*run);
}

constexpr auto kDetail = std::to_array<BuiltCommand>({
    {"library_stats", &cmd_library_stats},
    {"kunye_ayrintisi", &cmd_kunye_ayrintisi},
});

}  // namespace

std::span<const BuiltCommand> katalog_detail_commands() { return kDetail; }

}  // namespace corvak::komut::katalog
