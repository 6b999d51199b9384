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
lib::CommandResult ordered(const nlohmann::ordered_json& j) { return j; }

kopya::ProgressSink progress_to_page(const lib::CommandCall& call) {
  return [app = call.app](const nlohmann::json& payload) {
    if (app) app->emit("kopya-dogrulama", payload);
  };
}

lib::CommandResult cmd_kopya_toplu_ozet(const lib::CommandCall& call) {
  return lib::with_catalogue(call, [](db::Connection& db) -> lib::CommandResult {
    auto groups = kopya::load_duplicate_groups(db);
    if (!groups) return std::unexpected(groups.error().message);
    return ordered(kopya::duplicate_summary(kopya::plan_duplicate_groups(*groups)));
  });
}

lib::CommandResult cmd_kopya_dogrulama_iptal(const lib::CommandCall&) {
  kopya::copy_check_cancel_flag().store(true, std::memory_order_release);
  return nullptr;
}

lib::CommandResult cmd_kopyalari_toplu_ele(const lib::CommandCall& call) {
  auto state = lib::call_state(call);
  if (!state) return std::unexpected(state.error());
  kopya::Plans plans;
  {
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

lib::CommandResult cmd_kopyalari_ele(const lib::CommandCall& call) {
  CORVAK_ARG(kalan, lib::read_arg<std::int64_t>(call, "kalan"));
  CORVAK_ARG(gidenler, lib::read_arg<std::vector<std::int64_t>>(call, "gidenler"));
  std::erase(gidenler, kalan);
  if (gidenler.empty()) return ordered(kopya::copy_check_result_json({}));
  auto state = lib::call_state(call);
  if (!state) return std::unexpected(state.error());
  std::pair<std::optional<kopya::CopyCheckPlan>, std::uint64_t> plan;
  {
    auto db = (*state)->catalogue.lock();
    if (!db) return std::unexpected(db.error());
    auto made = kopya::plan_chosen_copies(**db, kalan, gidenler);
    if (!made) return std::unexpected(made.error().message);
    plan = std::move(*made);
  }
  if (!plan.first) {
    kopya::CopyCheckResult none;
    none.farkli = gidenler.size();
    return ordered(kopya::copy_check_result_json(none));
  }
  auto result = kopya::verify_and_reject_copies((*state)->catalogue, {*plan.first}, 0, false, {},
                                                progress_to_page(call));
  if (!result) return std::unexpected(result.error());
  result->farkli += plan.second;
  return ordered(kopya::copy_check_result_json(*result));
}

lib::CommandResult cmd_temizlik_ele(const lib::CommandCall& call) {
  CORVAK_ARG(ids, lib::read_arg<std::vector<std::int64_t>>(call, "ids"));
  auto state = lib::call_state(call);
  if (!state) return std::unexpected(state.error());
  auto result = kopya::reject_extra_copies((*state)->catalogue, ids, progress_to_page(call));
  if (!result) return std::unexpected(result.error());
  return ordered(*result);
}

lib::CommandResult cmd_kopya_nushalari(const lib::CommandCall& call) {
  CORVAK_ARG(ids, lib::read_arg<std::vector<std::int64_t>>(call, "ids"));
  auto state = lib::call_state(call);
  if (!state) return std::unexpected(state.error());
  auto result = kopya::copy_locations((*state)->catalogue, ids);
  if (!result) return std::unexpected(result.error());
  return ordered(*result);
}

lib::CommandResult cmd_hizli_kopya_olc(const lib::CommandCall& call) {
  CORVAK_ARG(kaynaklar, lib::read_arg<std::vector<std::string>>(call, "kaynaklar"));
  return ordered(kopya::quick_copy_measure(kaynaklar));
}

lib::CommandResult cmd_hizli_kopya(const lib::CommandCall& call) {
  CORVAK_ARG(kaynaklar, lib::read_arg<std::vector<std::string>>(call, "kaynaklar"));
  CORVAK_ARG(hedef, read_destination_arg(call, "hedef"));
  CORVAK_ARG(onay_json, lib::read_optional_arg<nlohmann::json>(call, "kaynak_onayi"));
  transfer::KaynakOnayi approval;
  if (onay_json) {
    auto read = transfer::read_source_approval(*onay_json);
    if (!read)
      return std::unexpected(lib::invalid_args_text("kaynakOnayi", call.name, read.error()));
    if (*read) approval = std::move(**read);
  }
  auto result = kopya::quick_copy(kaynaklar, hedef, approval);
  if (!result) return std::unexpected(result.error());
  return ordered(*result);
}

lib::CommandResult cmd_hizli_kopya_durumu(const lib::CommandCall&) {
  return ordered(kopya::quick_copy_status());
}

lib::CommandResult cmd_hizli_kopya_durdur(const lib::CommandCall&) {
  return kopya::quick_copy_stop();
}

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

std::span<const BuiltCommand> kopya_commands() { return kKopya; }

}  // namespace corvak::komut
