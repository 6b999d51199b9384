/*
 * Runs the visual, text and speech analysis passes in the foreground and sums the outcome up in
 * one sentence. The command hands the work to a blocking runner, which calls the preparation with
 * a set of replaceable functions for the passes and readiness tests. A flag in the shared state
 * admits one preparation at a time, and a guard object gives it back on every return. Once the
 * turn is won, the order matters: lower the stop flag, read the switches, choose the channels,
 * resume them, then run the passes.
 */
#include "komut/arama/hazirlik.h"

#include <algorithm>
#include <array>

#include "app/app.h"
#include "app/app_state.h"
#include "app/command_args.h"
#include "app/on_blocking.h"
#include "komut/command_groups.h"
#include "makine/coverage.h"
#include "makine/failures.h"
#include "makine/gates.h"
#include "makine/image_engine.h"
#include "makine/models.h"
#include "makine/pause_bits.h"
#include "makine/worker_gate.h"
#include "ocr/worker.h"
#include "runtime/fill.h"
#include "runtime/guarded.h"
#include "runtime/log.h"
#include "runtime/try.h"
#include "transcribe/cozum.h"
#include "transcribe/konusma_turu.h"
#include "transcribe/passes.h"
#include "visual/worker.h"

namespace corvak::komut::arama {
namespace {

constexpr std::string_view kPoisoned = kPoisonedLock;

// A missing list asks for every channel, while a list that is present but empty asks for none.
bool requested(const std::optional<std::vector<std::string>>& kanallar, std::string_view word) {
  return !kanallar || std::ranges::find(*kanallar, word) != kanallar->end();
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : ", ") + p;
  return out;
}

// Releases the turn and the cycle count on every way out.
struct PreparationTurn {
  app::AppState& state;
  ~PreparationTurn() {
    // The count falls before the lock opens. In the other order a new preparation could start and
    // be counted beside this finished one.
    state.analysis_rounds_running.fetch_sub(1, std::memory_order_acq_rel);
    state.analysis_round_lock.store(false, std::memory_order_release);
  }
};

}  // namespace

std::string preparation_step_label(std::size_t position, std::size_t count) {
  if (count <= 1) return "";
  return fill_in(":{}/{}", position, count);
}

// Binds the pass functions to the running application. The closures hold shared pointers by value,
// so the application and its state live at least as long as the passes that use them.
PreparationPasses real_preparation_passes(const std::shared_ptr<app::App>& app,
                                          const std::shared_ptr<app::AppState>& state) {
  PreparationPasses p;
  p.visual = [app, state](const std::string& label) {
    return visual::run_visual_round(app.get(), *state, label, std::nullopt);
  };
  p.text = [app, state](const std::string& label) {
    return ocr::run_ocr_round(app.get(), *state, label, std::nullopt);
  };
  p.speech = [state](const transcribe::SpeechLanguageChoice& c, const std::string& label) {
    return transcribe::speech_round(state, c, label, std::nullopt);
  };
  // Both results are discarded on purpose of the signature: this step returns nothing, so a failed
  // level measurement does not keep the sound traces from being built.
  p.levels_and_traces = [app, state] {
    (void)transcribe::measure_audio_levels(app, *state, std::nullopt);
    transcribe::log_helper_memory("ses ölçümü sonrası");
    (void)transcribe::build_sound_traces(app, *state, std::nullopt);
  };
  p.speech_installed = [] {
    std::error_code ec;
    // All three pieces must be there: the program, the speech model and the voice-activity model.
    // The `error_code` overload turns a file system error into "not installed" instead of an
    // exception.
    return makine::find_whisper_program().has_value() && makine::speech_model_ready() &&
           std::filesystem::is_regular_file(makine::vad_model_path(), ec);
  };
  p.channel_available = [state](std::string_view channel) {
    return makine::channel_available(*state, channel);
  };
  p.embedder_present = [] { return makine::image_engine_program().has_value(); };
  return p;
}

// Gives the summary, or the text of the error that ended the run. A second request during a run is
// not an error: it gets `kPreparationRunning` as an ordinary answer.
std::expected<std::string, std::string> prepare_search(
    app::AppState& state, const std::optional<std::vector<std::string>>& kanallar,
    const PreparationPasses& passes) {
  // A restore or reset waiting for the writers must not see its stop flag
  // lowered and passes writing into the catalogue it is replacing.
  if (makine::catalogue_reset_running()) {
    write_log_line(kLogInfo, "çözümleme zaten sürüyor — ikinci istek atlandı");
    return std::string(kPreparationRunning);
  }
  bool expected = false;
  // The strong form fails just when the flag is really set. The weak form may fail spuriously and
  // would then report a running analysis where there is none.
  if (!state.analysis_round_lock.compare_exchange_strong(expected, true,
                                                         std::memory_order_acq_rel)) {
    write_log_line(kLogInfo, "çözümleme zaten sürüyor — ikinci istek atlandı");
    return std::string(kPreparationRunning);
  }
  // Lowered only after the turn is won; a refused request that did this would cancel a stop meant
  // for the run in progress.
  state.stop_passes.store(false, std::memory_order_release);
  state.analysis_rounds_running.fetch_add(1, std::memory_order_acq_rel);
  // Built after the lock is taken and the count raised, because its destructor undoes both. Every
  // return from here on, errors included, passes through it.
  PreparationTurn turn{state};
  write_log_line(kLogInfo, "çözümleme başladı");
  // Comes before the channels are chosen, since that choice asks `channel_resting` for speech.
  makine::clear_channel_rest_marks();

  bool text_on = false, speech_on = false, visual_on = false;
  {
    // The lock covers just these three reads and is released at the closing brace, so the long
    // passes do not run under it.
    auto db = state.catalogue.lock();
    if (!db) return std::unexpected(std::string(kPoisoned));
    text_on = makine::plugin_enabled(**db, "text");
    speech_on = makine::plugin_enabled(**db, "speech");
    visual_on = makine::plugin_enabled(**db, "visual");
  }
  makine::cache_channel_enabled("konusma", speech_on);

  // Requests say "visual", "text" and "speech", while the channel functions below use "gorsel",
  // "ocr" and "konusma"; the two sets of words must not be mixed.
  const bool want_visual = requested(kanallar, "visual");
  const bool want_text = requested(kanallar, "text");
  const bool want_speech = requested(kanallar, "speech");
  const bool run_speech =
      want_speech && !makine::channel_resting("konusma") && speech_on && passes.speech_installed();
  const bool run_text = want_text && passes.channel_available("ocr");
  const bool run_visual = want_visual && passes.channel_available("gorsel");

  // Every chosen channel is resumed before the first pass starts. The sound levels and traces are
  // therefore made ahead of the visual pass too, although speech itself runs last.
  for (const auto& [runs, channel] :
       {std::pair{run_visual, "gorsel"}, {run_text, "ocr"}, {run_speech, "konusma"}}) {
    if (!runs) continue;
    CORVAK_TRY(makine::set_channel_paused(&state, channel, false));
    if (std::string_view(channel) == "konusma" && passes.levels_and_traces)
      passes.levels_and_traces();
  }

  // Counts the passes that will run, not those asked for. With visual and speech chosen the labels
  // are ":1/2" and ":2/2"; with one pass the label is empty.
  const std::size_t count =
      std::size_t(run_visual) + std::size_t(run_text) + std::size_t(run_speech);
  std::size_t position = 0;
  std::vector<std::string> messages, skipped;
  if (run_visual) {
    auto n = passes.visual(preparation_step_label(++position, count));
    if (!n) return std::unexpected(n.error());
    if (*n > 0) messages.push_back(fill_in("{} klip görüntü olarak çözümlendi", *n));
  } else if (want_visual) {
    // The reasons are tested from the outside in: switched off, then engine present but
    // unavailable, which is reported as a missing model, then no engine.
    skipped.push_back(!visual_on                  ? "görüntü (kapalı)"
                      : passes.embedder_present() ? "görüntü (model inmemiş)"
                                                  : "görüntü (motor yok)");
  }
  if (run_text) {
    auto n = passes.text(preparation_step_label(++position, count));
    if (!n) return std::unexpected(n.error());
    if (*n > 0) messages.push_back(fill_in("{} klipte yazı okundu", *n));
  } else if (want_text) {
    skipped.push_back(text_on ? "ekran yazısı (kurulu değil)" : "ekran yazısı (kapalı)");
  }
  if (run_speech) {
    const auto choice = transcribe::load_speech_languages(state);
    auto n = passes.speech(choice, preparation_step_label(++position, count));
    if (n && *n > 0) messages.push_back(fill_in("{} klipte konuşma bulundu", *n));
  } else if (want_speech) {
    skipped.push_back(speech_on ? "konuşma (kurulu değil)" : "konuşma (kapalı)");
  }

  // Any finding wins, and the skipped channels are then left out of the sentence. Three skipped
  // entries mean that all channels were asked for and none ran. If text alone was asked for and is
  // off, the answer is "Yeni bir şey bulunamadı. Atlananlar: ekran yazısı (kapalı)."
  std::string summary;
  if (!messages.empty())
    summary = joined(messages) + ".";
  else if (skipped.empty())
    summary = "Her şey zaten çözümlenmiş.";
  else if (skipped.size() == 3)
    summary = fill_in("Hiçbir çözümleme kurulu değil: {}.", joined(skipped));
  else
    summary = fill_in("Yeni bir şey bulunamadı. Atlananlar: {}.", joined(skipped));
  write_log_line(kLogInfo, fill_in("çözümleme bitti — {}", summary));
  return summary;
}

}  // namespace corvak::komut::arama

namespace corvak::komut::arama {
namespace {

// The closure builds the real passes when it runs and owns the state, the application pointer and
// the channel list, so it needs nothing from this frame.
app::CommandResult cmd_prepare_search(const app::CommandCall& call) {
  CORVAK_ARG(kanallar, app::read_optional_arg<std::vector<std::string>>(call, "kanallar"));
  auto state = app::call_state(call);
  if (!state) return std::unexpected(state.error());
  using Summary = std::expected<std::string, std::string>;
  auto summary = app::on_blocking<Summary>(
      call,
      [app = call.app, state = *state, kanallar = std::move(kanallar)] {
        return komut::arama::prepare_search(*state, kanallar,
                                            komut::arama::real_preparation_passes(app, state));
      },
      "komut/arama/hazirlik");
  if (!summary) return std::unexpected(summary.error());
  if (!*summary) return std::unexpected(summary->error());
  return nlohmann::ordered_json(**summary);
}

constexpr auto kHazirlik = std::to_array<BuiltCommand>({
    {"prepare_search", &cmd_prepare_search},
});

}  // namespace

std::span<const BuiltCommand> arama_hazirlik_commands() { return kHazirlik; }

}  // namespace corvak::komut::arama
