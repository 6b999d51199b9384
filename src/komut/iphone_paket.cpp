// The companion's scope and package commands: what may go to the phone with
// counts and sizes, the user's choice of it, and giving up a phone's package.
#include <algorithm>
#include <array>

#include "app/app.h"
#include "app/command_args.h"
#include "cep_kopya/ilerleme.h"
#include "cep_kopya/kapsam.h"
#include "cep_kopya/worker_flags.h"
#include "db/catalogue_open.h"
#include "db/settings.h"
#include "eslik/src/paketler.h"
#include "eslik_kopru/companion_flags.h"
#include "eslik_kopru/lifecycle.h"
#include "eslik_kopru/send_gate.h"
#include "katalog/collections.h"
#include "komut/command_groups.h"
#include "runtime/files.h"
#include "runtime/fill.h"
#include "runtime/log.h"
#include "runtime/unicode_case.h"

namespace corvak::komut {
namespace {

namespace kopru = eslik_kopru;
using cep_kopya::CompanionScope;
using cep_kopya::ScopeKind;
using ojson = nlohmann::ordered_json;

// Gives the choice in two forms: the text kept in the settings and the scope used in memory.
// "klasor" with 42 gives "klasor:42" and a Klasor scope of collection 42. "klasor" without a
// number fails like an unknown word, and a number sent with "tumu" or "bekleyenler" is ignored.
std::expected<std::pair<std::string, CompanionScope>, std::string> chosen_scope(
    const std::string& tur, std::optional<std::int64_t> klasor) {
  if (tur == "tumu")
    return std::pair{std::string("tumu"), CompanionScope{ScopeKind::Tumu, std::nullopt}};
  if (tur == "bekleyenler")
    return std::pair{std::string("bekleyenler"),
                     CompanionScope{ScopeKind::Bekleyenler, std::nullopt}};
  if (tur == "klasor" && klasor)
    return std::pair{"klasor:" + std::to_string(*klasor),
                     CompanionScope{ScopeKind::Klasor, *klasor}};
  return std::unexpected(std::string("kapsam"));
}

app::CommandResult cmd_iphone_kapsam_sec(const app::CommandCall& call) {
  CORVAK_ARG(tur, app::read_arg<std::string>(call, "tur"));
  CORVAK_ARG(klasor, app::read_optional_arg<std::int64_t>(call, "klasor"));
  auto chosen = chosen_scope(tur, klasor);
  if (!chosen) return std::unexpected(chosen.error());
  const auto& [stored, scope] = *chosen;
  {
    // The setting is written before anything else changes, so a failed write leaves the scope in
    // memory, the companion and the copying as they were. The block ends here to let go of the
    // catalogue lock before the companion's locks are taken.
    auto state = call.app->state();
    auto db = state->catalogue.lock();
    if (!db) return std::unexpected(db.error());
    auto written = db::write_setting(**db, cep_kopya::kScopeSetting, stored);
    if (!written) return std::unexpected(written.error().message);
  }
  kopru::remember_companion_scope(scope);
  // Without a running companion this step is skipped and the choice still stands, through the
  // setting and the remembered scope.
  if (auto slot = kopru::companion_slot().lock(); slot && **slot) {
    // The scope kind is handed over below by a plain cast, so ScopeKind and eslik::Kapsam must
    // give the same number to the same kind. Reordering one enum alone would silently send another
    // scope.
    auto link = eslik::lock_companion_state((**slot)->service->context());
    if (!link) return std::unexpected(link.error().text());
    (*link)->mac_scope = eslik::MacScope{static_cast<eslik::Kapsam>(scope.kind), scope.collection};
  }
  // The generation is raised only after the new scope is in place, so code that sees the new
  // number with an acquiring read also finds the new scope.
  cep_kopya::scope_generation.fetch_add(1, std::memory_order_acq_rel);
  // Progress is shown as working only when there is a phone to copy for.
  if (kopru::companion_has_phones()) cep_kopya::progress_set_working();
  kopru::ensure_phone_copy_thread(call.app);
  kopru::update_send_gate(call.app);
  return nullptr;
}

ojson estimate_json(const cep_kopya::ScopeEstimate& e) {
  return {{"klip", e.klip}, {"bayt", e.bayt}};
}

// One row of the collection list: the estimate starts at its default and is filled in before the
// row is kept.
struct CollectionChoice {
  std::int64_t id = 0;
  std::string ad;
  cep_kopya::ScopeEstimate estimate;
};

// Works on whichever connection it is given and only reads through it here. It makes one estimate
// per collection and two more for the fixed scopes, so the time it takes grows with the number of
// collections. The first estimate that fails ends the whole answer; no partial list is returned.
std::expected<ojson, std::string> build_scope_choices(db::Connection& db) {
  const auto folder = cep_kopya::phone_copies_dir();
  const CompanionScope current = cep_kopya::read_companion_scope(db);
  auto names = corvak::katalog::list_collection_names(db);
  if (!names) return std::unexpected(names.error().message);
  std::vector<CollectionChoice> collections;
  for (auto& n : *names) collections.push_back({n.id, std::move(n.name), {}});
  std::vector<CollectionChoice> kept;
  for (auto& c : collections) {
    auto estimate = cep_kopya::estimate_scope(db, folder, {ScopeKind::Klasor, c.id});
    if (!estimate) return std::unexpected(estimate.error().message);
    c.estimate = *estimate;
    // Collections with no clips in their estimate are left out. The estimate is stored before the
    // move, so it travels with the row.
    if (c.estimate.klip > 0) kept.push_back(std::move(c));
  }
  // Names are compared in lower case, so "Deniz" and "deniz" count as equal, and the stable sort
  // then keeps them in the order the catalogue listed them.
  std::ranges::stable_sort(kept, [](const CollectionChoice& a, const CollectionChoice& b) {
    return lowercase_unicode(a.ad) < lowercase_unicode(b.ad);
  });
  auto pending = cep_kopya::estimate_scope(db, folder, {ScopeKind::Bekleyenler, std::nullopt});
  if (!pending) return std::unexpected(pending.error().message);
  auto all = cep_kopya::estimate_scope(db, folder, {ScopeKind::Tumu, std::nullopt});
  if (!all) return std::unexpected(all.error().message);
  ojson klasorler = ojson::array();
  for (const auto& c : kept)
    klasorler.push_back(
        {{"id", c.id}, {"ad", c.ad}, {"klip", c.estimate.klip}, {"bayt", c.estimate.bayt}});
  // "klasor" comes from the saved scope, not from the list, so it can name a collection that
  // "klasorler" does not hold, for instance one whose clips are all gone. It is null for the two
  // scopes without a collection.
  return ojson{{"secili", cep_kopya::scope_kind_text(current.kind)},
               {"klasor", current.collection ? ojson(*current.collection) : ojson(nullptr)},
               {"bekleyenler", estimate_json(*pending)},
               {"tumu", estimate_json(*all)},
               {"klasorler", std::move(klasorler)}};
}

// The estimates run on a read-only connection of their own, so the shared catalogue lock is not
// held for their whole length. The shared connection is used only when that one cannot be opened
// or set up; an error from the estimates themselves is returned at once and not tried again.
app::CommandResult cmd_iphone_kapsamlari(const app::CommandCall& call) {
  auto own = db::open_catalogue_read_only(app_support_dir() / "corvak.db");
  if (own) {
    if (auto busy = own->set_busy_timeout(5000); busy) {
      auto choices = build_scope_choices(*own);
      if (!choices) return std::unexpected(choices.error());
      return std::move(*choices);
    } else {
      // A failed timeout setting is turned into a failed open, so both cases reach the same log
      // line, which reads own.error() and needs own to hold an error.
      own = std::unexpected(busy.error());
    }
  }
  write_log_line(
      kLogWarning,
      fill_in(
          "paket hazırlığı: ayrı okuma bağlantısı açılamadı ({}); katalog bağlantısı kullanılıyor",
          own.error().message));
  // state is declared before db so that it outlives the lock taken from it.
  auto state = call.app->state();
  auto db = state->catalogue.lock();
  if (!db) return std::unexpected(db.error());
  auto choices = build_scope_choices(**db);
  if (!choices) return std::unexpected(choices.error());
  return std::move(*choices);
}

app::CommandResult cmd_iphone_paketten_vazgec(const app::CommandCall&) {
  // Both locks are held until the package is closed, slot first and companion state second, so
  // neither the runtime nor its store can change underway.
  auto slot = kopru::companion_slot().lock();
  if (!slot) return std::unexpected(std::string("kilit"));
  // With no companion running there is no open package to give up here, and that counts as
  // success.
  if (!**slot) return nullptr;
  auto& runtime = ***slot;
  auto link = eslik::lock_companion_state(runtime.service->context());
  if (!link) return std::unexpected(link.error().text());
  if (auto closed = eslik::close_open_package((*link)->store, *runtime.host); !closed)
    return std::unexpected(closed.error().text());
  return nullptr;
}

constexpr auto kIphonePaket = std::to_array<BuiltCommand>({
    {"iphone_kapsam_sec", &cmd_iphone_kapsam_sec},
    {"iphone_kapsamlari", &cmd_iphone_kapsamlari},
    {"iphone_paketten_vazgec", &cmd_iphone_paketten_vazgec},
});

}  // namespace

std::span<const BuiltCommand> iphone_package_commands() { return kIphonePaket; }

}  // namespace corvak::komut
