// Offload, import, the transfer queue and half-done transfers.
#include <array>

#include "komut/hedef_arg.h"
#include "komut/yarim_aktarim.h"
#include "platform/volume_answers.h"

#include "app/app_state.h"
#include "app/command_args.h"
#include "app/page_channel.h"
#include "app/volume_silent.h"
#include "db/file_rows.h"
#include "db/sqlite.h"
#include "komut/command_groups.h"
#include "transfer/offload_walk.h"
#include "transfer/selection_check.h"
#include "transfer/source_files.h"
#include "transfer/transfer_bodies.h"

namespace corvak::komut {
namespace {

// The catalogue paths of an export's clips; the lock is released before any
// file is touched.
std::expected<std::vector<std::string>, std::string> export_paths(
    const app::CommandCall& call, const std::vector<std::int64_t>& ids) {
  auto state = app::call_state(call);
  if (!state) return std::unexpected(state.error());
  auto db = (*state)->catalogue.lock();
  if (!db) return std::unexpected(db.error());
  auto paths = db::load_file_paths(**db, ids);
  if (!paths) return std::unexpected(paths.error().message);
  return std::move(*paths);
}

// Looks at a selection without starting a transfer. An export names clips by id, so its paths are
// fetched from the catalogue first; for other kinds `exported` stays empty and the check works
// from the selection alone.
app::CommandResult cmd_aktarim_kaynak_kontrol(const app::CommandCall& call) {
  CORVAK_ARG(secim_json, app::read_arg<nlohmann::json>(call, "secim"));
  auto secim = transfer::read_source_selection(secim_json);
  if (!secim) return std::unexpected(app::invalid_args_text("secim", call.name, secim.error()));
  std::vector<std::string> exported;
  if (secim->tur == transfer::KaynakSecimi::Tur::export_) {
    auto paths = export_paths(call, secim->ids);
    if (!paths) return std::unexpected(paths.error());
    exported = std::move(*paths);
  }
  const auto checked = transfer::check_selected_sources(*secim, exported);
  // A volume that gave no answer is reported as such, not as an empty scan. `checked.value` may be
  // read only past this line.
  if (!checked.answered()) return std::unexpected(volume_not_answering_error(checked.volume));
  const transfer::SourceScan& scan = *checked.value;
  nlohmann::ordered_json answer;
  answer["bulutta"] = scan.cloud_only;
  answer["yerel_sayisi"] = scan.local_count;
  answer["tasima_onayi"] = scan.in_cloud_folders;
  transfer::put_cloud_kinds_entry(answer, scan.cloud_kinds);
  return answer;
}

// Two kinds of failure leave here. The message of read_arg passes through unchanged, while a value
// that was read but doesn't describe valid roots is reported with the argument's and the command's
// name.
std::expected<std::vector<transfer::AktarimKoku>, std::string> roots_arg(
    const app::CommandCall& call) {
  auto value = app::read_arg<nlohmann::json>(call, "kokler");
  if (!value) return std::unexpected(value.error());
  auto roots = transfer::read_transfer_roots(*value);
  if (!roots) return std::unexpected(app::invalid_args_text("kokler", call.name, roots.error()));
  return roots;
}

// The arguments that offload_apply and offload_ve_aktar have in common. `approval` is empty when
// the page sent none, which is different from one that couldn't be read: that fails the call.
struct OffloadCall {
  std::vector<transfer::AktarimKoku> roots;
  std::string target;
  std::optional<transfer::KaynakOnayi> approval;
};

// Stops at the first bad argument, in the order roots, destination, approval. Both callers start
// their job only after this has succeeded, so a malformed call moves no files.
std::expected<OffloadCall, std::string> offload_call(const app::CommandCall& call) {
  auto roots = roots_arg(call);
  if (!roots) return std::unexpected(roots.error());
  auto target = read_destination_arg(call, "hedef");
  if (!target) return std::unexpected(target.error());
  auto approval_value = app::read_optional_arg<nlohmann::json>(call, "kaynak_onayi");
  if (!approval_value) return std::unexpected(approval_value.error());
  std::optional<transfer::KaynakOnayi> approval;
  // `approval_value` tells whether reading worked, `*approval_value` whether an approval was sent,
  // and `**approval_value` is the JSON itself.
  if (*approval_value) {
    auto read = transfer::read_source_approval(**approval_value);
    if (!read)
      return std::unexpected(app::invalid_args_text("kaynakOnayi", call.name, read.error()));
    approval = std::move(*read);
  }
  return OffloadCall{std::move(*roots), std::move(*target), std::move(approval)};
}

// Answers with the scan report once the import has ended; progress goes separately through the
// sink while it runs.
app::CommandResult cmd_import_batch(const app::CommandCall& call) {
  CORVAK_ARG(roots, roots_arg(call));
  CORVAK_ARG(adet, app::read_optional_arg<std::uint64_t>(call, "adet"));
  CORVAK_ARG(channel_value, app::read_optional_arg<nlohmann::json>(call, "baslangic"));
  transfer::ImportProgressSink sink;
  // The raw value is read only to learn whether the page sent a channel. If it didn't, the sink
  // stays empty and read_channel_arg isn't called, so a call without a channel is valid.
  if (channel_value) {
    CORVAK_ARG(channel, app::read_channel_arg(call, "baslangic"));
    // The lambda keeps its own copy of the channel, because the local one ends with this block
    // while the sink goes on into the import.
    sink = [channel](const nlohmann::json& message) { channel.send(message); };
  }
  auto report =
      transfer::spawn_import_batch(call.app.get(), std::move(roots), adet, std::move(sink));
  if (!report) return std::unexpected(report.error());
  return scan::serialize_scan_report(*report);
}

// The parts of `args` are moved into the job, so nothing below may read them again.
app::CommandResult cmd_offload_apply(const app::CommandCall& call) {
  CORVAK_ARG(args, offload_call(call));
  auto result = transfer::spawn_offload_apply(call.app.get(), std::move(args.roots),
                                              std::move(args.target), std::move(args.approval));
  if (!result) return std::unexpected(result.error());
  return transfer::offload_result_json(*result);
}

// Takes the same arguments as offload_apply, but its job goes on to import what was offloaded, and
// the answer has a JSON form of its own.
app::CommandResult cmd_offload_ve_aktar(const app::CommandCall& call) {
  CORVAK_ARG(args, offload_call(call));
  auto result = transfer::spawn_offload_then_import(
      call.app.get(), std::move(args.roots), std::move(args.target), std::move(args.approval));
  if (!result) return std::unexpected(result.error());
  return transfer::offload_import_result_json(*result);
}

// The third field is set only for the three transfers that answer at the end of their job; entries
// that leave it out get BuiltCommand's default. A command added here with equally long work needs
// the field too.
constexpr auto kAktarim = std::to_array<BuiltCommand>({
    // The three long transfers: each answers when its whole job has ended.
    {"import_batch", &cmd_import_batch, true},
    {"offload_apply", &cmd_offload_apply, true},
    {"offload_ve_aktar", &cmd_offload_ve_aktar, true},
    // Half-done and running transfers.
    {"yarim_aktarimlar", &cmd_yarim_aktarimlar},
    {"yarim_aktarim_surdur", &cmd_yarim_aktarim_surdur},
    {"yarim_aktarim_unut", &cmd_yarim_aktarim_unut},
    {"import_durdur", &cmd_import_durdur},
    {"aktarma_birak", &cmd_aktarma_birak},
    {"aktarim_kaynak_kontrol", &cmd_aktarim_kaynak_kontrol},
});

}  // namespace

// A view of the static table above, valid for the whole run; nothing is copied.
std::span<const BuiltCommand> aktarim_commands() { return kAktarim; }

}  // namespace corvak::komut
