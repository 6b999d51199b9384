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

constexpr auto kRuntime = std::to_array<komut::BuiltCommand>({
    {"read_log", &cmd_read_log},
    {"reveal_log", &cmd_reveal_log},
    {"on_yuz_olcumu", &cmd_on_yuz_olcumu},
    {"on_yuz_cokmesi", &cmd_on_yuz_cokmesi},
    {"forget_heard_speech_languages", &cmd_forget_heard_speech_languages},
    {"aktarima_ragmen_kapat", &cmd_aktarima_ragmen_kapat},
});

}  // namespace

std::span<const komut::BuiltCommand> runtime_commands() { return kRuntime; }

std::span<const komut::CommandGroup> command_groups() {
  static const auto groups = std::to_array<komut::CommandGroup>({
      {"runtime", &runtime_commands},
      {"kabuk", &komut::kabuk_commands},
      {"isler", &komut::isler_commands},
      {"katalog", &komut::katalog_commands},
      {"masaustu", &komut::masaustu_commands},
      {"makine", &komut::makine_commands},
      {"tarama", &komut::tarama_commands},
      {"aktarim", &komut::aktarim_commands},
      {"mhl", &komut::mhl_commands},
      {"kopya", &komut::kopya_commands},
      {"telefon", &komut::telefon_commands},
      {"ses_izi", &komut::ses_izi_commands},
      {"birim", &komut::birim_commands},
      {"gozat", &komut::gozat_commands},
      {"disa_aktarma", &komut::disa_aktarma_commands},
      {"arama", &komut::arama_commands},
      {"arama_degerlendirme", &komut::arama_degerlendirme_commands},
      {"klipte_ara", &komut::klipte_ara_commands},
      {"arama_hazirlik", &komut::arama_hazirlik_commands},
      {"konusma", &komut::konusma_commands},
      {"konusma_transcript", &komut::konusma_transcript_commands},
      {"konusma_indirme", &komut::konusma_indirme_commands},
      {"link", &komut::link_commands},
      {"eslik", &komut::eslik_commands},
      {"iphone", &komut::iphone_commands},
      {"iphone_paket", &komut::iphone_package_commands},
      {"eklenti", &komut::eklenti_commands},
      {"uretim", &komut::uretim_commands},
      {"sense", &komut::sense_commands},
      {"alfa", &komut::alfa_commands},
      {"geri_bildirim", &komut::geri_bildirim_commands},
      {"sifirlama", &komut::sifirlama_commands},
      {"acik_kaynak", &komut::acik_kaynak_commands},
      {"guncelleme", &komut::guncelleme_commands},
      {"kare_yakalama", &komut::kare_yakalama_commands},
      {"lut", &komut::lut_commands},
      {"yerel_oynatici", &komut::yerel_oynatici_commands},
      {"recall", &komut::recall_commands},
  });
  return groups;
}

const komut::BuiltCommand* built_command(std::string_view name) {
  for (const auto& group : command_groups()) {
    for (const auto& built : group.commands()) {
      if (built.name == name) return &built;
    }
  }
  return nullptr;
}

}  // namespace corvak::lib
