// Duplicate copies, copies across volumes and quick copy.
#include <array>

#include "app/app.h"
#include "app/app_state.h"
#include "app/command_args.h"
#include "komut/command_groups.h"
#include "komut/hedef_arg.h"
#include "kopya/cleanup_locations.h"
#include "kopya/duplicates.h"
#include "kopya/quick_copy.h"

namespace corvak::komut {
namespace {

using kopya::Ids;

// Ordered JSON keeps the page's key order through the answer.
app::CommandResult ordered(const nlohmann::ordered_json& j) { return j; }

// The sink captures the app by value and not the call, so it does not depend on the call object.
// Without an app the progress is dropped and the check itself goes on.
kopya::ProgressSink progress_to_page(const app::CommandCall& call) {
  return [app = call.app](const nlohmann::json& payload) {
    if (app) app->emit("kopya-dogrulama", payload);
  };
}

// Read-only: the groups are loaded and planned under the catalogue lock and only their summary is
// answered. cmd_kopyalari_toplu_ele loads and plans anew, so what it rejects follows the catalogue
// at that moment and not an earlier summary.
app::CommandResult cmd_kopya_toplu_ozet(const app::CommandCall& call) {
  return app::with_catalogue(call, [](db::Connection& db) -> app::CommandResult {
    auto groups = kopya::load_duplicate_groups(db);
    if (!groups) return std::unexpected(groups.error().message);
    return ordered(kopya::duplicate_summary(kopya::plan_duplicate_groups(*groups)));
  });
}

// Touches neither the state nor the catalogue lock, so raising the flag never waits for a command
// that holds the lock. The null answer says that the flag was set, not that a check has ended.
app::CommandResult cmd_kopya_dogrulama_iptal(const app::CommandCall&) {
  kopya::copy_check_cancel_flag().store(true, std::memory_order_release);
  return nullptr;
}

app::CommandResult cmd_kopyalari_toplu_ele(const app::CommandCall& call) {
  auto state = app::call_state(call);
  if (!state) return std::unexpected(state.error());
  kopya::Plans plans;
  {
    // The block ends the lock's life before the check below starts. That call is given the
    // catalogue itself and not this connection; only the finished plans leave the block.
    auto db = (*state)->catalogue.lock();
    if (!db) return std::unexpected(db.error());
    auto groups = kopya::load_duplicate_groups(**db);
    if (!groups) return std::unexpected(groups.error().message);
    plans = kopya::plan_duplicate_groups(*groups);
  }
  auto result = kopya::verify_and_reject_copies((*state)->catalogue, plans.plans, plans.iki_keep,
                                                true, {}, progress_to_page(call));
  if (!result) return std::unexpected(result.error());
  return ordered(kopya::copy_check_result_json(*result));
}

// Keeps one clip and rejects the chosen others after a check. Clips that could not be planned are
// counted as farkli in the answer, so the page still hears about them.
app::CommandResult cmd_kopyalari_ele(const app::CommandCall& call) {
  CORVAK_ARG(kalan, app::read_arg<std::int64_t>(call, "kalan"));
  CORVAK_ARG(gidenler, app::read_arg<std::vector<std::int64_t>>(call, "gidenler"));
  // The kept clip must not be among those that go. With kalan = 5 and gidenler = [5, 7, 5], both
  // fives are removed and [7] remains; [5] alone becomes empty and gets the zero result below
  // without touching the state.
  std::erase(gidenler, kalan);
  if (gidenler.empty()) return ordered(kopya::copy_check_result_json({}));
  auto state = app::call_state(call);
  if (!state) return std::unexpected(state.error());
  std::pair<std::optional<kopya::CopyCheckPlan>, std::uint64_t> plan;
  {
    auto db = (*state)->catalogue.lock();
    if (!db) return std::unexpected(db.error());
    auto made = kopya::plan_chosen_copies(**db, kalan, gidenler);
    if (!made) return std::unexpected(made.error().message);
    plan = std::move(*made);
  }
  // No plan means there is nothing to compare, so the whole list counts as farkli: three remaining
  // ids give farkli = 3. The count is taken after kalan was erased.
  if (!plan.first) {
    kopya::CopyCheckResult none;
    none.farkli = gidenler.size();
    return ordered(kopya::copy_check_result_json(none));
  }
  auto result = kopya::verify_and_reject_copies((*state)->catalogue, {*plan.first}, 0, false, {},
                                                progress_to_page(call));
  if (!result) return std::unexpected(result.error());
  // The check knows only the clips in the plan. Those left out while planning are added here: 1
  // found different by the check and a plan.second of 2 give farkli = 3.
  result->farkli += plan.second;
  return ordered(kopya::copy_check_result_json(*result));
}

app::CommandResult cmd_temizlik_ele(const app::CommandCall& call) {
  CORVAK_ARG(ids, app::read_arg<std::vector<std::int64_t>>(call, "ids"));
  auto state = app::call_state(call);
  if (!state) return std::unexpected(state.error());
  // The catalogue is passed unlocked, and the ids go on as the page sent them, with no filtering
  // or planning here.
  auto result = kopya::reject_extra_copies((*state)->catalogue, ids, progress_to_page(call));
  if (!result) return std::unexpected(result.error());
  return ordered(*result);
}

app::CommandResult cmd_kopya_nushalari(const app::CommandCall& call) {
  CORVAK_ARG(ids, app::read_arg<std::vector<std::int64_t>>(call, "ids"));
  auto state = app::call_state(call);
  if (!state) return std::unexpected(state.error());
  auto result = kopya::copy_locations((*state)->catalogue, ids);
  if (!result) return std::unexpected(result.error());
  return ordered(*result);
}

// Works from paths alone, so it needs no managed state or catalogue, and neither does the copy
// itself.
app::CommandResult cmd_hizli_kopya_olc(const app::CommandCall& call) {
  CORVAK_ARG(kaynaklar, app::read_arg<std::vector<std::string>>(call, "kaynaklar"));
  auto measured = kopya::quick_copy_measure(kaynaklar);
  if (!measured) return std::unexpected(measured.error());
  return ordered(*measured);
}

app::CommandResult cmd_hizli_kopya(const app::CommandCall& call) {
  CORVAK_ARG(kaynaklar, app::read_arg<std::vector<std::string>>(call, "kaynaklar"));
  CORVAK_ARG(hedef, read_destination_arg(call, "hedef"));
  CORVAK_ARG(onay_json, app::read_optional_arg<nlohmann::json>(call, "kaynak_onayi"));
  // Starts as a default approval and stays so both when the argument is absent and when it reads
  // as an empty optional. Only a malformed one ends the command, before quick_copy is called.
  transfer::KaynakOnayi approval;
  if (onay_json) {
    auto read = transfer::read_source_approval(*onay_json);
    if (!read)
      return std::unexpected(app::invalid_args_text("kaynakOnayi", call.name, read.error()));
    if (*read) approval = std::move(**read);
  }
  auto result = kopya::quick_copy(kaynaklar, hedef, approval);
  if (!result) return std::unexpected(result.error());
  return ordered(*result);
}

app::CommandResult cmd_hizli_kopya_durumu(const app::CommandCall&) {
  return ordered(kopya::quick_copy_status());
}

app::CommandResult cmd_hizli_kopya_durdur(const app::CommandCall&) {
  return kopya::quick_copy_stop();
}

// The names are what callers send, so renaming one breaks its callers. std::to_array takes the
// size from the rows, so a new command needs only its row here.
constexpr auto kKopya = std::to_array<BuiltCommand>({
    {"kopya_toplu_ozet", &cmd_kopya_toplu_ozet},
    {"kopya_dogrulama_iptal", &cmd_kopya_dogrulama_iptal},
    {"kopyalari_toplu_ele", &cmd_kopyalari_toplu_ele},
    {"kopyalari_ele", &cmd_kopyalari_ele},
    {"temizlik_ele", &cmd_temizlik_ele},
    {"kopya_nushalari", &cmd_kopya_nushalari},
    {"hizli_kopya_olc", &cmd_hizli_kopya_olc},
    {"hizli_kopya", &cmd_hizli_kopya},
    {"hizli_kopya_durumu", &cmd_hizli_kopya_durumu},
    {"hizli_kopya_durdur", &cmd_hizli_kopya_durdur},
});

}  // namespace

// The span points into the constexpr table, which has static storage, so it stays valid for the
// whole run.
std::span<const BuiltCommand> kopya_commands() { return kKopya; }

}  // namespace corvak::komut
