/*
 * Builds the status records of the speech and visual engines from two sources: evidence counts
 * read from the catalogue, and checks for the helper program and model files. An engine is ready
 * when both its program and its model are present, and the hint names the first thing that is
 * missing. The catalogue guard is held until the function returns, and a failed lock is the one
 * error passed to the caller.
 */
#include "plugin/engine_status.h"

#include <filesystem>

#include "app/app_state.h"
#include "makine/candidates.h"
#include "makine/coverage.h"
#include "makine/models.h"
#include "runtime/fill.h"
#include "surec/programs.h"

namespace corvak::plugin {
namespace {

constexpr std::string_view kMissingHelper = "{} uygulama paketinde yok. Corvak'i yeniden kurun.";
constexpr std::string_view kModelNeeded = "{} MB'lık model gerekiyor.";

}  // namespace

std::expected<std::vector<BuiltinEngine>, std::string> builtin_engines(app::AppState& state) {
  auto db = state.catalogue.lock();
  if (!db) return std::unexpected(db.error());
  // A failed count does not fail the call: the record then shows 0 produced, and the rest of the
  // status is still reported.
  const auto transcripts = makine::query_single_count(
      **db, "SELECT COUNT(DISTINCT file_id) FROM moments WHERE kind = 'transcript'");
  const auto embedded = makine::files_with_embeddings(**db, makine::visual_model_id());

  BuiltinEngine speech;
  speech.id = "speech";
  speech.name = "Konuşma araması";
  speech.purpose = "Kliplerdeki konuşmayı metne çevirir, aranabilir hale getirir.";
  speech.enables = {"search_speech"};
  speech.produced =
      transcripts ? static_cast<std::uint64_t>(std::max<std::int64_t>(*transcripts, 0)) : 0;
  speech.engine = makine::find_whisper_program().has_value();
  const bool speech_model = makine::speech_model_ready();
  std::error_code ec;
  // The error_code overload makes a missing or unreadable path come back as false instead of
  // throwing.
  const bool vad = std::filesystem::is_regular_file(makine::vad_model_path(), ec);
  speech.model = speech_model && vad;
  speech.ready = speech.engine && speech.model;
  // The order matters: without the helper program a model hint would not help, so at most one hint
  // is set, and a ready engine gets none.
  if (!speech.engine) {
    speech.hint = fill_in(kMissingHelper, "Konuşma yardımcısı");
  } else if (!speech_model) {
    makine::wait_speech_model_lock();
    speech.hint = fill_in(kModelNeeded, 1750);
  } else if (!vad) {
    speech.hint = fill_in("Konuşma kapısı eksik ({} MB) — kendiliğinden inecek.", 3);
  }

  BuiltinEngine visual;
  visual.id = "visual";
  visual.name = "Görüntü araması";
  visual.purpose = "Klibin içinde görünen nesne ve sahneleri aranabilir yapar.";
  visual.enables = {"search_visual", "similar_clips", "match_moment"};
  visual.produced = embedded ? *embedded : 0;
  visual.engine = embedder_program_path().has_value();
  visual.model = makine::visual_model_ready();
  visual.ready = visual.engine && visual.model;
  if (!visual.engine) {
    visual.hint = fill_in(kMissingHelper, "Görüntü yardımcısı");
  } else if (!visual.model) {
    makine::wait_visual_model_lock();
    visual.hint = fill_in(kModelNeeded, 1000);
  }
  return std::vector<BuiltinEngine>{std::move(speech), std::move(visual)};
}

}  // namespace corvak::plugin
