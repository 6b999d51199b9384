// The clip view's transcript: reading it for display, correcting one
// sentence (search and content twins follow), and saving it as plain text,
// SRT or WebVTT where the user chooses.
#include <array>
#include <atomic>
#include <memory>

#include "app/command_args.h"
#include "app/file_dialog.h"
#include "app/on_blocking.h"
#include "db/search_rows.h"
#include "dil_kaydi/unicode.h"
#include "komut/command_groups.h"
#include "makine/generations.h"
#include "mhl/mhl.h"
#include "platform/volume_answers.h"
#include "platform/volume_call.h"
#include "runtime/fill.h"
#include "runtime/log.h"
#include "runtime/text.h"
#include "runtime/try.h"
#include "transcribe/transcript_view.h"

namespace corvak::komut::konusma {
namespace {

namespace tr = transcribe;
using ordered = nlohmann::ordered_json;

ordered export_answer(bool saved, bool no_raw) {
  ordered answer;
  answer["kaydedildi"] = saved;
  answer["ham_yok"] = no_raw;
  return answer;
}

app::CommandResult cmd_konusma_disa_kaydet(const app::CommandCall& call) {
  CORVAK_ARG(file_id, app::read_arg<std::int64_t>(call, "file_id"));
  CORVAK_ARG(bicim, app::read_arg<std::string>(call, "bicim"));
  const tr::ExportForm form = tr::export_form(bicim);
  tr::TranscriptExport file;
  auto built = app::with_catalogue(call, [&](db::Connection& db) -> app::CommandResult {
    auto made = tr::build_transcript_export(db, file_id, form);
    if (!made) return std::unexpected(made.error());
    file = std::move(*made);
    return nullptr;
  });
  if (!built) return built;
  if (!file.text) return export_answer(false, false);
  auto chosen = app::on_blocking<std::expected<std::optional<std::string>, std::string>>(
      call, [name = file.proposed_name] { return app::save_file_dialog(name); },
      "konusma_disa_kaydet");
  if (!chosen) return std::unexpected(chosen.error());
  if (!*chosen) return std::unexpected(chosen->error());
  const bool no_raw = !file.has_raw_segments;
  if (!**chosen) return export_answer(false, no_raw);
  const std::filesystem::path target(***chosen);
  if (!target.is_absolute())
    return std::unexpected(fill_in("yerel bir dosya yolu değil: {}", ***chosen));
  // Written beside the chosen file and renamed over it, so a failed write
  // never leaves the user with neither the old file nor the new one. The
  // file may lie on a share or card that stopped answering: the write is a
  // watched call, and one left behind there renames nothing over the file.
  auto left = std::make_shared<std::atomic<bool>>(false);
  auto written = call_on_volume(target, [target, text = std::move(*file.text), left] {
    return mhl::write_file_atomically(target, text, [left] { return !left->load(); });
  });
  if (!written.answered()) {
    left->store(true);
    return std::unexpected(volume_not_answering_error(written.volume));
  }
  CORVAK_TRY(std::move(*written.value));
  return export_answer(true, no_raw);
}

app::CommandResult cmd_klip_konusmasi(const app::CommandCall& call) {
  CORVAK_ARG(file_id, app::read_arg<std::int64_t>(call, "file_id"));
  return app::with_catalogue(call,
                             [&](db::Connection& db) { return tr::transcript_view(db, file_id); });
}

app::CommandResult cmd_konusma_duzelt(const app::CommandCall& call) {
  CORVAK_ARG(file_id, app::read_arg<std::int64_t>(call, "file_id"));
  CORVAK_ARG(ms, app::read_arg<std::int64_t>(call, "ms"));
  CORVAK_ARG(metin, app::read_arg<std::string>(call, "metin"));
  const std::string text = join_texts(dil_kaydi::unicode::split_white(metin), " ");
  return app::with_catalogue(call, [&](db::Connection& db) -> app::CommandResult {
    auto changed = tr::correct_transcript_rows(db, file_id, ms, text);
    if (!changed) return std::unexpected(changed.error().message);
    if (*changed == 0) return ordered(false);
    makine::raise_search_data_generation();
    const std::int64_t ids[] = {file_id};
    if (auto refreshed = db::refresh_search_rows(db, ids); !refreshed)
      write_log_line(kLogWarning, fill_in("klip {} düzeltmesi arama dizinine yazılamadı: {}",
                                          file_id, refreshed.error().message));
    if (auto spread = tr::spread_correction_to_twins(db, file_id, ms, text); !spread)
      write_log_line(kLogWarning, fill_in("klip {} düzeltmesi ikizlere yayılamadı: {}", file_id,
                                          spread.error().message));
    return ordered(true);
  });
}

constexpr auto kTranscriptCommands = std::to_array<BuiltCommand>({
    {"klip_konusmasi", &cmd_klip_konusmasi},
    {"konusma_duzelt", &cmd_konusma_duzelt},
    {"konusma_disa_kaydet", &cmd_konusma_disa_kaydet},
});

}  // namespace

std::span<const BuiltCommand> konusma_transcript_commands() { return kTranscriptCommands; }

}  // namespace corvak::komut::konusma
