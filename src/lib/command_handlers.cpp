#include "lib/command_handlers.h"
#include "komut/command_groups.h"

#include <array>
#include <utility>

#include "db/sqlite.h"
#include "app/app.h"
#include "app/command_args.h"
#include "lib/exit.h"
#include "makine/first_count_gate.h"
#include "runtime/log.h"

namespace corvak::lib {
namespace {

CommandResult cmd_read_log(const CommandCall& call) {
  CORVAK_ARG(lines, read_arg<std::uint64_t>(call, "lines"));
  return nlohmann::json(read_log(lines));
}

CommandResult cmd_reveal_log(const CommandCall&) {
  if (auto failure = reveal_log()) return std::unexpected(std::move(*failure));
  return nullptr;
}

CommandResult cmd_on_yuz_olcumu(const CommandCall& call) {
  CORVAK_ARG(satir, read_arg<std::string>(call, "satir"));
  on_yuz_olcumu(satir);
  // The line comes once the page shows its first listing.
  makine::release_first_count();
  return nullptr;
}

CommandResult cmd_on_yuz_cokmesi(const CommandCall& call) {
  CORVAK_ARG(bolge, read_arg<std::string>(call, "bolge"));
  CORVAK_ARG(mesaj, read_arg<std::string>(call, "mesaj"));
  CORVAK_ARG(yigin, read_arg<std::string>(call, "yigin"));
  on_yuz_cokmesi(bolge, mesaj, yigin);
  return nullptr;
}

CommandResult cmd_forget_heard_speech_languages(const CommandCall& call) {
  return with_catalogue(call, [](db::Connection& db) -> CommandResult {
    auto done = db.execute(
        "INSERT INTO settings (key, value) VALUES (?1, ?2)\n"
        "         ON CONFLICT(key) DO UPDATE SET value = excluded.value",
        "speech.heard_unlisted", "");
    if (!done) return std::unexpected(done.error().message);
    return nullptr;
  });
}

CommandResult cmd_aktarima_ragmen_kapat(const CommandCall& call) {
  quit_confirmed().store(true, std::memory_order_release);
  if (call.app) call.app->request_exit(0);
  return nullptr;
}

constexpr auto kRuntime = std::to_array<BuiltCommand>({
    {"read_log", &cmd_read_log},
    {"reveal_log", &cmd_reveal_log},
    {"on_yuz_olcumu", &cmd_on_yuz_olcumu},
    {"on_yuz_cokmesi", &cmd_on_yuz_cokmesi},
    {"forget_heard_speech_languages", &cmd_forget_heard_speech_languages},
    {"aktarima_ragmen_kapat", &cmd_aktarima_ragmen_kapat},
});

}  // namespace

std::span<const BuiltCommand> runtime_commands() { return kRuntime; }

std::span<const CommandGroup> command_groups() {
  static const auto groups = std::to_array<CommandGroup>({
      {"runtime", &runtime_commands},
      {"kabuk", &kabuk_commands},
      {"isler", &isler_commands},
      {"katalog", &katalog_commands},
      {"masaustu", &masaustu_commands},
      {"makine", &makine_commands},
      {"tarama", &tarama_commands},
      {"aktarim", &aktarim_commands},
      {"mhl", &mhl_commands},
      {"kopya", &kopya_commands},
      {"telefon", &telefon_commands},
      {"ses_izi", &ses_izi_commands},
      {"birim", &birim_commands},
      {"gozat", &gozat_commands},
      {"disa_aktarma", &disa_aktarma_commands},
      {"arama", &arama_commands},
      {"arama_degerlendirme", &arama_degerlendirme_commands},
      {"klipte_ara", &klipte_ara_commands},
      {"arama_hazirlik", &arama_hazirlik_commands},
      {"konusma", &konusma_commands},
      {"konusma_transcript", &konusma_transcript_commands},
      {"konusma_indirme", &konusma_indirme_commands},
      {"link", &link_commands},
      {"eslik", &eslik_commands},
      {"iphone", &iphone_commands},
      {"iphone_paket", &iphone_package_commands},
      {"eklenti", &eklenti_commands},
      {"uretim", &uretim_commands},
      {"sense", &sense_commands},
      {"alfa", &alfa_commands},
      {"geri_bildirim", &geri_bildirim_commands},
      {"sifirlama", &sifirlama_commands},
      {"acik_kaynak", &acik_kaynak_commands},
      {"guncelleme", &guncelleme_commands},
      {"kare_yakalama", &kare_yakalama_commands},
      {"lut", &lut_commands},
      {"yerel_oynatici", &yerel_oynatici_commands},
      {"recall", &recall_commands},
  });
  return groups;
}

const BuiltCommand* built_command(std::string_view name) {
  for (const auto& group : command_groups()) {
    for (const auto& built : group.commands()) {
      if (built.name == name) return &built;
    }
  }
  return nullptr;
}

}  // namespace corvak::lib
