// The companion's pairing and status commands: open and close the Mac's
// window for phones, the status, and forgetting a paired phone.
#include <array>
#include <filesystem>

#include "app/app.h"
#include "app/command_args.h"
#include "cep_kopya/ilerleme.h"
#include "cep_kopya/kapsam.h"
#include "cep_kopya/worker_flags.h"
#include "eslik_kopru/companion_flags.h"
#include "eslik_kopru/lifecycle.h"
#include "eslik_kopru/send_gate.h"
#include "komut/command_groups.h"
#include "runtime/fill.h"
#include "runtime/json_fields.h"
#include "runtime/log.h"
#include "runtime/text.h"
#include "runtime/try.h"

namespace corvak::komut {
namespace {

namespace fs = std::filesystem;
namespace kopru = eslik_kopru;
using ojson = nlohmann::ordered_json;

// Uniform over 0..999999: the low 20 bits of four random bytes, drawn again
// above the range.
std::expected<std::uint32_t, std::string> draw_pairing_code() {
  // Codes above 999999 are thrown away, not folded back with a remainder: 20 bits give 1048576
  // values, and folding would make the codes 0 to 48575 twice as likely as the rest. About one
  // draw in 22 is repeated. A failed random_fill leaves the loop with its error, so no code is
  // ever made from the zeroed array.
  for (;;) {
    std::array<std::uint8_t, 4> bytes{};
    CORVAK_TRY(eslik::random_fill(bytes));
    // Each byte is widened before its shift, since a plain uint8_t would become a signed int and a
    // shift by 24 could reach the sign bit. The bytes 00 0F 42 3F make 999999, which is returned;
    // 00 0F 42 40 make 1000000, which is drawn again.
    const std::uint32_t n = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
                            (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
    if (const std::uint32_t code = n & 0xFFFFF; code <= 999999) return code;
  }
}

// The locks for the last error, the last receipt and the slot are taken one after another, so the
// answer is no single snapshot of all three. The function takes the slot lock itself, so a caller
// lets go of its own first, as cmd_iphone_pencere_ac does by closing its block.
ojson companion_status() {
  std::optional<std::string> hata;
  if (auto last = kopru::last_companion_error().lock()) hata = **last;
  ojson son_sonuc = nullptr;
  // A stored result is needed as well as the lock; without either, son_sonuc stays null.
  if (auto last = kopru::last_receipt_result().lock(); last && **last)
    son_sonuc = {{"uygulanan", (*last)->value().uygulanan},
                 {"mac_tuttu", (*last)->value().mac_tuttu},
                 {"zaman", (*last)->value().zaman}};
  ojson kod = nullptr, paket = nullptr, telefonlar = ojson::array();
  bool calisiyor = false, gonderim = false;
  {
    // One star opens the lock's answer, a second reaches the guarded holder, which is empty while
    // no companion runs, and a third reaches the runtime. The lock stays held to the end of the
    // block, because runtime and context point into what it guards.
    auto slot = kopru::companion_slot().lock();
    if (slot && **slot) {
      calisiyor = true;
      auto& runtime = ***slot;
      auto& context = runtime.service->context();
      const std::uint64_t now = context.clock();
      // The companion state is locked inside the slot lock. The other commands here and in the
      // package commands nest the two in the same order; taking them the other way round could
      // deadlock against this one.
      if (auto state = eslik::lock_companion_state(context)) {
        if (auto window = eslik::check_pairing_window((*state)->pairing, now))
          kod = eslik::code_text((*window)->code);
        gonderim = (*state)->send_open;
        if ((*state)->store.acik)
          paket = {{"klip", runtime.host->package_clip_count().value_or(0)},
                   {"acilis", (*state)->store.acik->acilis}};
      }
      // Phones come from the registry, not from the companion state, so they are listed even when
      // the state lock above could not be had.
      for (const auto& phone : runtime.registry->list_phones())
        telefonlar.push_back({{"id", phone.id}, {"ad", phone.ad}});
    }
  }
  return {{"eklenti", kopru::companion_plugin_on.load(std::memory_order_acquire)},
          {"calisiyor", calisiyor},
          {"hata", hata},
          {"kod", std::move(kod)},
          {"telefonlar", std::move(telefonlar)},
          {"cep", cep_kopya::progress_json(cep_kopya::phone_copy_progress_snapshot())},
          {"gonderim", gonderim},
          {"paket", std::move(paket)},
          {"son_sonuc", std::move(son_sonuc)}};
}

// The answer holds only for the moment of asking, as the lock is gone on return. A caller that
// goes on to use the runtime must lock the slot and test it again.
bool companion_running() {
  auto slot = kopru::companion_slot().lock();
  return slot && **slot;
}

app::CommandResult cmd_iphone_pencere_ac(const app::CommandCall& call) {
  // The plugin switch is tested before anything is started or any window opened, so a refused call
  // changes nothing.
  if (!kopru::companion_plugin_on.load(std::memory_order_acquire))
    return std::unexpected(std::string("eklenti_kapali"));
  if (!companion_running()) {
    // Without a Secret Service a paired phone's key would have nowhere safe to go.
    if (auto usable = kopru::paired_phone_secret_store()->available(); !usable) {
      // The detailed reason goes to the log alone. The caller and the stored last error, which
      // companion_status reports as "hata", get the fixed kNoSecretService text.
      write_log_line(kLogWarning, fill_in("iPhone eşliği açılmadı: {}", usable.error()));
      if (auto last = kopru::last_companion_error().lock())
        **last = std::string(kopru::kNoSecretService);
      return std::unexpected(std::string(kopru::kNoSecretService));
    }
    CORVAK_TRY(kopru::start_companion(call.app));
  }
  {
    auto slot = kopru::companion_slot().lock();
    if (!slot) return std::unexpected(std::string("kilit"));
    if (**slot) {
      auto& context = (**slot)->service->context();
      const std::uint64_t now = context.clock();
      auto state = eslik::lock_companion_state(context);
      if (!state) return std::unexpected(state.error().text());
      auto& window = (*state)->pairing;
      // A window that still runs keeps its code and only gets a later end, so a code already on
      // show stays valid. Opened at clock 1000 it ends at 1300; asked again at 1200 it ends at
      // 1500 with the same code, while a first repeat at 1301 draws a new one.
      if (window && window->expiry >= now) {
        window->expiry = now + 300;
      } else {
        // The code is drawn into a local first, so a failed draw returns with the old window
        // untouched.
        auto code = draw_pairing_code();
        if (!code) return std::unexpected(code.error());
        window = eslik::PairingWindow{std::nullopt, now + 300, *code, 5};
      }
    }
  }
  // Reached only after the pairing block has passed: a failed lock or draw returns before the send
  // window is opened. Here and in the close command the flag changes first and update_send_gate
  // runs after it.
  kopru::send_window_open.store(true, std::memory_order_release);
  kopru::start_concept_warm_up();
  kopru::ensure_phone_copy_thread(call.app);
  kopru::update_send_gate(call.app);
  return companion_status();
}

app::CommandResult cmd_iphone_pencere_kapat(const app::CommandCall& call) {
  // Closing works without a running companion too: the flag is cleared first in any case, and the
  // pairing code is dropped only if both locks can be had. Calling it twice does no harm.
  kopru::send_window_open.store(false, std::memory_order_release);
  if (auto slot = kopru::companion_slot().lock(); slot && **slot) {
    if (auto state = eslik::lock_companion_state((**slot)->service->context()))
      (*state)->pairing.reset();
  }
  kopru::update_send_gate(call.app);
  return nullptr;
}

app::CommandResult cmd_iphone_durumu(const app::CommandCall&) { return companion_status(); }

// Deletes the phone-size copies once no phone is left to take them.
void delete_phone_copies() {
  // The stop flag goes up before the folder is walked, so copying is told to end before its files
  // are removed. Nothing here waits for it to do so.
  cep_kopya::phone_copy_stop.store(true, std::memory_order_release);
  std::error_code ec;
  fs::directory_iterator it(cep_kopya::phone_copies_dir(), ec);
  if (ec) return;
  std::size_t deleted = 0;
  // The loop is written out because a range-based for would advance with the throwing increment;
  // this form reports the failure through ec.
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string name = utf8_lossy(it->path().filename().native());
    // Files with other endings are left alone, and the match is case-sensitive. The lossy name
    // serves this test only; the removal below uses the real path.
    if (!name.ends_with(".mp4") && !name.ends_with(".yarim")) continue;
    std::error_code rm;
    // fs::remove answers false without an error for a file that is already gone, so the count
    // holds only files deleted here. A file that cannot be removed is passed over and the walk
    // goes on.
    if (fs::remove(it->path(), rm) && !rm) ++deleted;
  }
  cep_kopya::progress_reset();
  write_log_line(kLogInfo, fill_in("cep kopyası: son iPhone unutuldu, {} kopya silindi", deleted));
}

app::CommandResult cmd_iphone_unut(const app::CommandCall& call) {
  CORVAK_ARG(id, app::read_arg<std::string>(call, "id"));
  bool none_left = false;
  {
    // The slot lock is held across both branches, so the companion cannot appear or vanish between
    // the test and the change. A running companion has its live registry edited; otherwise the
    // saved phones are loaded and edited.
    auto slot = kopru::companion_slot().lock();
    if (!slot) return std::unexpected(std::string("kilit"));
    if (**slot) {
      auto& registry = *(**slot)->registry;
      if (auto removed = registry.forget_phone(id); !removed)
        return std::unexpected(eslik::internal_error(removed.error()).text());
      none_left = registry.list_phones().empty();
    } else {
      auto registry = kopru::load_paired_phones();
      CORVAK_TRY(registry->forget_phone(id));
      none_left = registry->list_phones().empty();
    }
  }
  // The key push and the deletion of copies run after the slot lock is let go, so a slow folder
  // does not hold up the other commands that need the slot.
  kopru::push_gateway_keys();
  if (none_left) delete_phone_copies();
  return nullptr;
}

constexpr auto kIphone = std::to_array<BuiltCommand>({
    {"iphone_durumu", &cmd_iphone_durumu},
    {"iphone_pencere_ac", &cmd_iphone_pencere_ac},
    {"iphone_pencere_kapat", &cmd_iphone_pencere_kapat},
    {"iphone_unut", &cmd_iphone_unut},
});

}  // namespace

// The span points at a constant with static lifetime, so the caller may keep it.
std::span<const BuiltCommand> iphone_commands() { return kIphone; }

}  // namespace corvak::komut
