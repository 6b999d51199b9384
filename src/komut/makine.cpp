// The analysis machine's job, channel and model commands.
#include <nlohmann/json.hpp>

#include "app/app_state.h"
#include "app/command_args.h"
#include "komut/command_groups.h"
#include "makine/analysis_status.h"
#include "makine/channel_state.h"
#include "makine/first_count_gate.h"
#include "makine/gates.h"
#include "makine/job_table.h"
#include "makine/monitor.h"
#include "makine/pause_bits.h"
#include "makine/snapshot.h"

namespace corvak::komut {
namespace {

app::CommandResult makine_durumu(const app::CommandCall& call) {
  // The snapshot needs the managed state, like every machine command.
  CORVAK_ARG(state, app::call_state(call));
  // Tells whether a record with progress is out already. The record's lock lives only as long as
  // the if statement, so it is free again when publish_machine_record is called below. If the lock
  // cannot be had, published stays false.
  bool published = false;
  if (auto record = makine::published_machine_record().lock())
    published = (*record)->progress.has_value();
  // While the window's first rows are awaited, the monitor's first cycle counts instead.
  if (!published && !makine::first_count_held()) {
    // Done only for the first answer: once a record with progress is published, later calls skip
    // the count and answer from the snapshot.
    makine::ChannelProgress block = makine::count_pending_work(*state);
    PowerRecord power;
    power.battery = battery_state();
    power.fren = power_pressure();
    makine::publish_machine_record(std::move(block), power);
  }
  auto snapshot = makine::assemble_machine_snapshot();
  if (!snapshot) return std::unexpected(std::string(kPoisonedLock));
  // Parsed into ordered_json so that the members keep the order in which the writer put them.
  return nlohmann::ordered_json::parse(makine::write_machine_state_json(*snapshot));
}

app::CommandResult makine_vazgec(const app::CommandCall& call) {
  CORVAK_ARG(id, app::read_arg<std::uint64_t>(call, "id"));
  return makine::request_job_cancel(id);
}

app::CommandResult makine_duraklat(const app::CommandCall& call) {
  CORVAK_ARG(id, app::read_arg<std::uint64_t>(call, "id"));
  CORVAK_ARG(duraklat, app::read_arg<bool>(call, "duraklat"));
  // The answer is a word for the outcome, not an error: the page has to read it to learn whether
  // the pause took hold.
  return std::string(makine::running_outcome_word(makine::pause_running_transfer(id, duraklat)));
}

app::CommandResult set_background_job_paused(const app::CommandCall& call) {
  CORVAK_ARG(job, app::read_arg<std::string>(call, "job"));
  CORVAK_ARG(paused, app::read_arg<bool>(call, "paused"));
  CORVAK_ARG(state, app::call_state(call));
  // The switch comes first and the published states are refreshed before the event goes out, so
  // the page is not told of a state older than its own change. On an error neither of the two
  // later steps runs.
  auto done = makine::set_channel_paused(state.get(), job, paused);
  if (!done) return std::unexpected(done.error());
  makine::refresh_published_channel_states();
  makine::emit_machine_state(true);
  return nullptr;
}

app::CommandResult analysis_status(const app::CommandCall& call) {
  CORVAK_ARG(state, app::call_state(call));
  auto status = makine::analysis_status(*state);
  if (!status) return std::unexpected(status.error());
  return nlohmann::json(*status);
}

// Needs neither state nor arguments, so it cannot fail here and stays cheap enough to be called
// often.
app::CommandResult kullanici_etkilesimi(const app::CommandCall&) {
  makine::note_user_interaction();
  return nullptr;
}

constexpr BuiltCommand kCommands[] = {
    {"analysis_status", analysis_status}, {"kullanici_etkilesimi", kullanici_etkilesimi},
    {"makine_duraklat", makine_duraklat}, {"makine_durumu", makine_durumu},
    {"makine_vazgec", makine_vazgec},     {"set_background_job_paused", set_background_job_paused},
};

}  // namespace

// The table is constexpr at namespace scope, so the span outlives each caller.
std::span<const BuiltCommand> makine_commands() { return kCommands; }

}  // namespace corvak::komut
