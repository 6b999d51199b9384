/*
 * Holds the handlers for the log, the page's reports and the confirmed quit, and gathers them with
 * the other groups' commands into one lookup. A name goes through built_command, which walks
 * command_groups and, in each group, the table its function returns. The handlers take their
 * arguments from the call by name and answer with JSON, null when there is nothing to say, or with
 * an error text. The tables are constant data, so the spans and pointers given out stay valid.
 */
#include "lib/command_handlers.h"
#include "komut/command_groups.h"

#include <array>
#include <utility>

#include "app/app.h"
#include "app/command_args.h"
#include "db/sqlite.h"
#include "lib/exit.h"
#include "makine/first_count_gate.h"
#include "runtime/log.h"

namespace corvak::lib {
namespace {

app::CommandResult cmd_read_log(const app::CommandCall& call) {
  CORVAK_ARG(lines, app::read_arg<std::uint64_t>(call, "lines"));
  return nlohmann::json(read_log(lines));
}

app::CommandResult cmd_reveal_log(const app::CommandCall&) {
  // A filled result here is the failure text, the reverse of the expected values used elsewhere in
  // these handlers.
  if (auto failure = reveal_log()) return std::unexpected(std::move(*failure));
  return nullptr;
}

app::CommandResult cmd_on_yuz_olcumu(const app::CommandCall& call) {
  CORVAK_ARG(satir, app::read_arg<std::string>(call, "satir"));
  on_yuz_olcumu(satir);
  // The line comes once the page shows its first listing.
  makine::release_first_count();
  return nullptr;
}

app::CommandResult cmd_on_yuz_cokmesi(const app::CommandCall& call) {
  CORVAK_ARG(bolge, app::read_arg<std::string>(call, "bolge"));
  CORVAK_ARG(mesaj, app::read_arg<std::string>(call, "mesaj"));
  CORVAK_ARG(yigin, app::read_arg<std::string>(call, "yigin"));
  on_yuz_cokmesi(bolge, mesaj, yigin);
  return nullptr;
}

// The upsert makes the settings row when it is absent and overwrites it otherwise, so calling this
// again leaves the same result. A database error comes back as its message.
app::CommandResult cmd_forget_heard_speech_languages(const app::CommandCall& call) {
  return app::with_catalogue(call, [](db::Connection& db) -> app::CommandResult {
    auto done = db.execute(
        "INSERT INTO settings (key, value) VALUES (?1, ?2)\n"
        "         ON CONFLICT(key) DO UPDATE SET value = excluded.value",
        "speech.heard_unlisted", "");
    if (!done) return std::unexpected(done.error().message);
    return nullptr;
  });
}

// The flag is stored before the exit is requested, so that code run by the exit already finds the
// quit confirmed. Without an application handle only the flag is set.
app::CommandResult cmd_aktarima_ragmen_kapat(const app::CommandCall& call) {
  app::quit_confirmed().store(true, std::memory_order_release);
  if (call.app) call.app->request_exit(0);
  return nullptr;
}

// Each name must match what the caller sends letter for letter; there is no other mapping between
// a name and its handler.
constexpr auto kRuntime = std::to_array<komut::BuiltCommand>({
    {"read_log", &cmd_read_log},
    {"reveal_log", &cmd_reveal_log},
    {"on_yuz_olcumu", &cmd_on_yuz_olcumu},
    {"on_yuz_cokmesi", &cmd_on_yuz_cokmesi},
    {"forget_heard_speech_languages", &cmd_forget_heard_speech_languages},
    {"aktarima_ragmen_kapat", &cmd_aktarima_ragmen_kapat},
});

}  // namespace

}  // namespace corvak::lib

// Declared by komut/ (command_groups.h), filled with the handlers linked here.
std::span<const corvak::komut::BuiltCommand> corvak::komut::runtime_commands() {
  // The table has static storage, so the span outlives this call.
  return corvak::lib::kRuntime;
}

std::span<const corvak::komut::CommandGroup> corvak::komut::command_groups() {
  // Built on the first call and kept until the process ends, because the caller gets a view of it
  // and not a copy. A new group must be added here, or its commands are not found by name.
  static const auto groups = std::to_array<komut::CommandGroup>({
      {"runtime", &komut::runtime_commands},
      {"kabuk", &komut::kabuk_commands},
      {"isler", &komut::isler_commands},
      {"katalog", &komut::katalog::katalog_commands},
      {"masaustu", &komut::masaustu_commands},
      {"makine", &komut::makine_commands},
      {"tarama", &komut::tarama::tarama_commands},
      {"aktarim", &komut::aktarim_commands},
      {"mhl", &komut::mhl_commands},
      {"kopya", &komut::kopya_commands},
      {"telefon", &komut::telefon_commands},
      {"ses_izi", &komut::ses_izi_commands},
      {"birim", &komut::birim_commands},
      {"gozat", &komut::gozat::gozat_commands},
      {"disa_aktarma", &komut::disa_aktarma::disa_aktarma_commands},
      {"arama", &komut::arama::arama_commands},
      {"arama_degerlendirme", &komut::arama::arama_degerlendirme_commands},
      {"klipte_ara", &komut::klipte_ara::klipte_ara_commands},
      {"arama_hazirlik", &komut::arama::arama_hazirlik_commands},
      {"konusma", &komut::konusma::konusma_commands},
      {"konusma_transcript", &komut::konusma::konusma_transcript_commands},
      {"konusma_indirme", &komut::konusma::konusma_indirme_commands},
      {"link", &komut::link::link_commands},
      {"eslik", &komut::eslik_commands},
      {"iphone", &komut::iphone_commands},
      {"iphone_paket", &komut::iphone_package_commands},
      {"eklenti", &komut::eklenti::eklenti_commands},
      {"uretim", &komut::uretim::uretim_commands},
      {"sense", &komut::sense_commands},
      {"alfa", &komut::alfa_commands},
      {"geri_bildirim", &komut::geri_bildirim_commands},
      {"sifirlama", &komut::sifirlama_commands},
      {"acik_kaynak", &komut::acik_kaynak_commands},
      {"guncelleme", &komut::guncelleme_commands},
      {"kare_yakalama", &komut::kare_yakalama_commands},
      {"lut", &komut::lut_commands},
      {"yerel_oynatici", &komut::yerel_oynatici_commands},
      {"recall", &komut::recall::recall_commands},
  });
  return groups;
}

namespace corvak::lib {

// A linear search by exact name. Should two groups hold the same name, the one listed first in
// command_groups answers and the other is never reached. The pointer leads into the group's own
// table, so the caller must not free it.
const komut::BuiltCommand* built_command(std::string_view name) {
  for (const auto& group : komut::command_groups()) {
    for (const auto& built : group.commands()) {
      if (built.name == name) return &built;
    }
  }
  return nullptr;
}

}  // namespace corvak::lib
