/*
 * Collects the analysis figures for the page into one JSON object. Channel and model checks run
 * first without the catalogue lock, then a short lock copies the source rows, and the counting
 * runs through read_beside_lock. The counting callback leaves its results in local variables,
 * which the output is built from at the end. An error in any of the catalogue steps returns its
 * text instead of a partial object.
 */
#include "makine/analysis_status.h"

#include <algorithm>
#include <array>
#include <optional>

#include "app/app_state.h"
#include "app/read_beside.h"
#include "db/file_rows.h"
#include "makine/bookkeeping.h"
#include "makine/coverage.h"
#include "makine/models.h"
#include "makine/worker_gate.h"
#include "runtime/guarded.h"

namespace corvak::makine {

std::expected<nlohmann::ordered_json, std::string> analysis_status(app::AppState& state) {
  // Channel tests and model checks come before the catalogue lock: the model
  // checks wait for the model locks a download holds, and a download's
  // finishing steps take the catalogue lock.
  std::vector<std::string> kanallar;
  // Each pair holds the name the page receives and the channel word used for the lookup.
  constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kChannels = {
      {{"visual", "gorsel"}, {"text", "ocr"}, {"speech", "konusma"}}};
  for (const auto& [plugin, channel] : kChannels)
    if (channel_available(state, channel)) kanallar.emplace_back(plugin);
  const bool speech_channel = std::ranges::find(kanallar, "speech") != kanallar.end();

  const InstalledParts parts = read_installed_parts();
  const bool models_ready = analysis_models_ready();
  // The speech model counts only when the whisper program is present, and the VAD model only when
  // the speech model is there already. With the program but no models the sum is 1000 + 1750 =
  // 2750.
  std::uint64_t download_mb = 0;
  if (!parts.visual_model) download_mb += kVisualModelMb;
  if (parts.whisper_program) {
    if (!parts.speech_model)
      download_mb += kSpeechModelMb;
    else if (!parts.vad_model)
      download_mb += kVadModelMb;
  }

  std::vector<db::SourceRow> sources;
  {
    // The block ends the lock before the volume roots are examined, which needs only the copied
    // rows.
    auto db = state.catalogue.lock();
    if (!db) return std::unexpected(std::string(kPoisonedLock));
    auto rows = db::load_source_rows(**db);
    if (!rows) return std::unexpected(rows.error().message);
    sources = std::move(*rows);
  }
  const auto unreachable_roots = unreachable_volume_roots(sources);

  std::uint64_t ready = 0, total = 0, ses_bekleyen = 0, defects = 0;
  // Counting every clip takes a while: beside the lock, so that the window's
  // synchronous commands at start-up do not wait behind it.
  CatalogueMark mark;
  // The callback returns nothing, so it carries its error out through this variable, which must be
  // checked before the counts are used.
  std::optional<std::string> failure;
  auto counted = app::read_beside_lock(
      state,
      [&](db::Connection& db) {
        auto condition = defect_candidates_query(unreachable_roots, unreachable_file_ids("defo"));
        if (!condition) {
          failure = condition.error();
          return;
        }
        auto defect_count = db.query_int64("SELECT COUNT(*) FROM files f WHERE " + *condition,
                                           kDefectVersion, kDefectLongestClipMs);
        if (!defect_count) {
          failure = defect_count.error().message;
          return;
        }
        // A negative count would become a huge number in the unsigned type.
        defects = *defect_count < 0 ? 0 : static_cast<std::uint64_t>(*defect_count);

        const auto coverage = library_coverage(db, false, mark);
        const auto caps = installed_capabilities(db, coverage, parts);

        // The enabled and available channel with the fewest analysed clips supplies both figures.
        // With visual at 80 of 100 and speech at 30 of 40, ready is 30 and total 40. The first
        // wins a tie, and with no such channel both stay 0.
        std::optional<const ChannelCapability*> least;
        for (const ChannelCapability* c : {&caps.visual, &caps.speech, &caps.ocr}) {
          if (!c->enabled || !c->available) continue;
          if (!least || c->analyzed < (*least)->analyzed) least = c;
        }
        ready = least ? (*least)->analyzed : 0;
        total = least ? (*least)->total : 0;

        if (speech_channel) {
          auto traces = sound_trace_candidates(db);
          if (!traces) {
            failure = traces.error().message;
            return;
          }
          const auto& s = caps.speech;
          // The comparison guards the unsigned subtraction: 5 traces with 30 of 40 analysed give
          // 15, and an analysed count above the total adds nothing.
          ses_bekleyen = traces->size() + (s.total > s.analyzed ? s.total - s.analyzed : 0);
        }
      },
      [&](db::Connection& live) { mark = catalogue_mark(live); });
  if (!counted) return std::unexpected(std::string(kPoisonedLock));
  if (failure) return std::unexpected(std::move(*failure));

  nlohmann::ordered_json out;
  out["ready"] = ready;
  out["total"] = total;
  // Comes from its own check, not from download_mb.
  out["needs_download"] = !models_ready;
  out["download_mb"] = download_mb;
  out["speech_possible"] = parts.whisper_program.has_value();
  out["pending"] = total > ready ? total - ready : 0;
  out["kanallar"] = kanallar;
  out["defo_bekleyen"] = defects;
  out["ses_bekleyen"] = ses_bekleyen;
  return out;
}

}  // namespace corvak::makine
