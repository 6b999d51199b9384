// The scene-sense commands of the page: which clips the user looks at, the
// state of the first-run model installation, forgetting the analysis, and
// the user's measurement of the shot chips.
#include <array>
#include <chrono>

#include "app/app.h"
#include "app/command_args.h"
#include "app/on_blocking.h"
#include "db/catalogue_open.h"
#include "katalog/folder_names.h"
#include "komut/command_groups.h"
#include "makine/gates.h"
#include "runtime/clock.h"
#include "runtime/error_text.h"
#include "runtime/fill.h"
#include "runtime/log.h"
#include "runtime/try.h"
#include "sense/olcum.h"
#include "sense/olcum_rapor.h"
#include "sense/tagger_version.h"
#include "sense/temizle.h"
#include "sense/tohum.h"

namespace corvak::komut {
namespace {

app::CommandResult cmd_sense_oncelik(const app::CommandCall& call) {
  CORVAK_ARG(ids, app::read_arg<std::vector<std::int64_t>>(call, "file_ids"));
  // The ids are passed on as they came, an empty list included; nothing here checks that they
  // exist in the catalogue.
  sense::set_viewing_priority(ids);
  return nullptr;
}

app::CommandResult cmd_sense_tohum_durumu(const app::CommandCall&) {
  // A stored error wins over the running state. The caller gets either that error text or a plain
  // true or false.
  if (auto failed = sense::last_seeding_error()) return std::unexpected(std::move(*failed));
  return sense::seeding_running();
}

app::CommandResult cmd_sense_temizle(const app::CommandCall& call) {
  auto state = app::call_state(call);
  if (!state) return std::unexpected(std::move(state).error());
  // This takes the whole state, not a locked connection, and the handler holds no catalogue lock
  // while calling it.
  auto deleted = sense::clear_sense_results(**state);
  if (!deleted) return std::unexpected(std::move(deleted).error());
  return *deleted;
}

// Reads only, on its own connection, so it never waits on the app's lock.
app::CommandResult cmd_sense_onerileri(const app::CommandCall& call) {
  CORVAK_ARG(ids, app::read_arg<std::vector<std::int64_t>>(call, "file_ids"));
  CORVAK_ARG(dil, app::read_optional_arg<std::string>(call, "dil"));
  auto db = db::open_catalogue_connection();
  if (!db) return std::unexpected(std::move(db).error());
  // Without "dil" the names are asked for in "tr". The suggestion call has no error result, so
  // only the arguments and the connection can fail this command.
  return nlohmann::ordered_json(
      corvak::katalog::suggest_folder_names(*db, std::move(ids), dil.value_or("tr")));
}

app::CommandResult cmd_sense_olcum_kaydet(const app::CommandCall& call) {
  CORVAK_ARG(file_id, app::read_arg<std::int64_t>(call, "file_id"));
  CORVAK_ARG(raw, app::read_arg<nlohmann::json>(call, "cevap"));
  // The answer is parsed before the lock is taken, so a malformed one never makes the catalogue
  // wait.
  auto cevap = sense::read_cevap(raw);
  // A wrong shape is reported as an invalid "cevap" argument of this command, not as a catalogue
  // error.
  if (!cevap) return std::unexpected(app::invalid_args_text("cevap", call.name, cevap.error()));
  auto state = app::call_state(call);
  if (!state) return std::unexpected(std::move(state).error());
  // The lock is held until return, so the switch tested below and the rows saved after it belong
  // to the same locked stretch.
  auto db = (*state)->catalogue.lock();
  if (!db) return std::unexpected(db.error());
  // The visual switch guards the measurement: no answers while it is off.
  if (!makine::plugin_enabled(**db, "visual"))
    return std::unexpected(error_key_message("error.plugin.disabled"));
  // The current tagger version is saved with the answers. cmd_sense_olcum_durumu counts by the
  // same value, so a changed version changes which answers it asks about.
  const std::string version = sense::sense_tagger_version();
  // Turning the answer into rows can still fail, but nothing has been written by then.
  auto rows = sense::answer_rows(*cevap);
  if (!rows) return std::unexpected(std::move(rows).error());
  CORVAK_TRY(sense::save_answers(**db, file_id, *rows, version, wall_seconds()));
  return nullptr;
}

app::CommandResult cmd_sense_olcum_sifirla(const app::CommandCall& call) {
  auto state = app::call_state(call);
  if (!state) return std::unexpected(std::move(state).error());
  auto db = (*state)->catalogue.lock();
  if (!db) return std::unexpected(db.error());
  // The deletion takes no tagger version, and the visual switch is not asked here, so answers can
  // be cleared while the plugin is off.
  auto deleted = sense::delete_all_answers(**db);
  if (!deleted) return std::unexpected(deleted.error().message);
  return *deleted;
}

// Real counts on an own connection, so the screen asks only for what is left.
app::CommandResult cmd_sense_olcum_durumu(const app::CommandCall&) {
  auto db = db::open_catalogue_connection();
  if (!db) return std::unexpected(std::move(db).error());
  // The version is read once and used for both counts, so tagged and answered clips are measured
  // against the same tagger.
  const std::string version = sense::sense_tagger_version();
  auto tagged = sense::count_tagged_clips(*db, version);
  if (!tagged) return std::unexpected(tagged.error().message);
  auto answered = sense::count_answered_clips(*db, version);
  if (!answered) return std::unexpected(answered.error().message);
  return nlohmann::ordered_json{{"etiketli", *tagged}, {"cevaplanan", *answered}};
}

app::CommandResult cmd_sense_olcum_ornegi(const app::CommandCall& call) {
  CORVAK_ARG(adet, app::read_arg<std::uint64_t>(call, "adet"));
  CORVAK_ARG(dil, app::read_optional_arg<std::string>(call, "dil"));
  // The minimum is taken in 64 bits and narrowed afterwards, so a huge request becomes the cap and
  // is not cut to some smaller number by the cast. A request for 0 stays 0.
  const auto wanted =
      static_cast<std::size_t>(std::min<std::uint64_t>(adet, sense::kMeasureSampleCap));
  // The draw runs as a blocking job with its own connection, so the main catalogue lock is not
  // needed. The lambda owns its copy of the language text.
  auto run = app::on_blocking<app::CommandResult>(
      call,
      [wanted, dil = dil.value_or("tr")]() -> app::CommandResult {
        auto db = db::open_catalogue_connection();
        if (!db) return std::unexpected(std::move(db).error());
        // Questions are only drawn while the visual plugin is on, the same condition
        // cmd_sense_olcum_kaydet sets for saving their answers.
        if (!makine::plugin_enabled(*db, "visual"))
          return std::unexpected(error_key_message("error.plugin.disabled"));
        auto sample =
            sense::draw_measurement_sample(*db, wanted, dil, sense::sense_tagger_version());
        if (!sample) return std::unexpected(sample.error().message);
        // The count must be logged before the return, because the move there takes the content out
        // of the sample.
        write_log_line(kLogInfo,
                       fill_in("sense ölçümü: {} soru hazırlandı", (*sample)["klipler"].size()));
        return std::move(*sample);
      },
      "sense_olcum_ornegi");
  if (!run) return std::unexpected(std::move(run).error());
  return std::move(*run);
}

app::CommandResult cmd_sense_olcum_raporu(const app::CommandCall& call) {
  CORVAK_ARG(dil, app::read_optional_arg<std::string>(call, "dil"));
  // Unlike drawing a sample, building the report does not ask for the visual switch here, so
  // earlier answers can be reported while it is off.
  auto run = app::on_blocking<app::CommandResult>(
      call,
      [dil = dil.value_or("tr")]() -> app::CommandResult {
        auto db = db::open_catalogue_connection();
        if (!db) return std::unexpected(std::move(db).error());
        auto report = sense::build_measurement_report(*db, dil, sense::sense_tagger_version());
        if (!report) return std::unexpected(report.error().message);
        return std::move(*report);
      },
      "sense_olcum_raporu");
  if (!run) return std::unexpected(std::move(run).error());
  return std::move(*run);
}

// No entry sets the third field that the long hash-list commands set; the sample and the report
// move their work to on_blocking inside the handler instead.
constexpr auto kSense = std::to_array<BuiltCommand>({
    {"sense_olcum_durumu", &cmd_sense_olcum_durumu},
    {"sense_olcum_kaydet", &cmd_sense_olcum_kaydet},
    {"sense_olcum_ornegi", &cmd_sense_olcum_ornegi},
    {"sense_olcum_raporu", &cmd_sense_olcum_raporu},
    {"sense_olcum_sifirla", &cmd_sense_olcum_sifirla},
    {"sense_oncelik", &cmd_sense_oncelik},
    {"sense_onerileri", &cmd_sense_onerileri},
    {"sense_temizle", &cmd_sense_temizle},
    {"sense_tohum_durumu", &cmd_sense_tohum_durumu},
});

}  // namespace

std::span<const BuiltCommand> sense_commands() { return kSense; }

}  // namespace corvak::komut
