/*
 * Runs one speech cycle: it lists the candidate clips, starts a thread that prepares their audio,
 * and transcribes the resulting jobs on the calling thread. The two sides are linked by the job
 * channel and a shared stop flag, and each hands its outcome back through locals of run_round. The
 * thread must therefore be joined before those locals go away. A check of the stored speech filter
 * version comes before the first candidate query.
 */
#include "transcribe/konusma_turu.h"

#include <pthread.h>

#include <atomic>
#include <charconv>
#include <deque>
#include <filesystem>
#include <thread>

#include "app/app_state.h"
#include "db/settings.h"
#include "guc/keep_awake.h"
#include "konusma_kalibre/refilter.h"
#include "makine/bookkeeping.h"
#include "makine/candidates.h"
#include "makine/channel_state.h"
#include "makine/models.h"
#include "makine/stage_counters.h"
#include "makine/worker_gate.h"
#include "runtime/guarded.h"
#include "runtime/log.h"
#include "transcribe/toplu.h"
#include "transcribe/vad_gate.h"

namespace corvak::transcribe {

namespace {

namespace fs = std::filesystem;
constexpr std::string_view kChannel = "konusma";
std::atomic<bool> g_refilter_checked{false};

// The stored version when it is a number, else none.
std::optional<std::int64_t> stored_filter_version(db::Connection& db) {
  const auto text = db::read_setting(db, "speech.filter_version");
  if (!text) return std::nullopt;
  std::int64_t value = 0;
  // from_chars stops at the first character it can't use, so the end pointer is compared too:
  // "12a" yields none, not 12.
  const auto [ptr, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (ec != std::errc() || ptr != text->data() + text->size()) return std::nullopt;
  return value;
}

// The exchange lets one caller through until the flag is reset, even with rounds on several
// threads. A missing or unreadable version is treated as older than every real one and is passed
// on as 0.
void check_filter_version(app::AppState& state) {
  if (g_refilter_checked.exchange(true)) return;
  auto db = state.catalogue.lock();
  if (!db) return;
  const auto stored = stored_filter_version(**db);
  if (!stored || *stored < kSpeechFilterVersion)
    konusma_kalibre::refilter_stored_transcripts(**db, stored.value_or(0));
}

// The error_code overload keeps remove from throwing on a file system error, and a file that is
// already gone is no error at all.
void remove_quietly(const fs::path& path) {
  std::error_code ec;
  if (!path.empty()) fs::remove(path, ec);
}

std::expected<std::uint64_t, std::string> run_round(const std::shared_ptr<app::AppState>& state,
                                                    const SpeechLanguageChoice& languages,
                                                    const std::string& progress_label,
                                                    std::optional<std::size_t> warmup_limit) {
  check_filter_version(*state);
  std::vector<makine::CandidateRow> candidates;
  {
    // The guard lives only in this block, so the catalogue isn't locked during the long
    // preparation and transcription that follow.
    auto db = state->catalogue.lock();
    if (!db) return std::unexpected(std::string(kPoisonedLock));
    auto rows = makine::speech_candidate_sql(**db);
    if (!rows) return std::unexpected(rows.error().message);
    candidates = std::move(*rows);
  }
  // Clips set aside are dropped before the warm-up cut, so they don't use up its places: of 5 rows
  // with 2 set aside, a limit of 3 still gives 3 clips.
  std::erase_if(candidates,
                [](const auto& c) { return makine::set_aside_for_now(kChannel, c.id, c.path); });
  if (warmup_limit && candidates.size() > *warmup_limit) candidates.resize(*warmup_limit);
  if (candidates.empty()) return 0;

  const fs::path work = state->thumbs_dir.parent_path() / "work";
  std::error_code ec;
  fs::create_directories(work, ec);
  if (ec) return std::unexpected(ec.message());
  makine::set_channel_state(kChannel, "aciliyor");

  std::optional<VadProcess> helper;
  if (!fs::exists(makine::vad_model_path(), ec)) {
    write_log_line(kLogWarning, "VAD modeli yok, güvenli tam ses yoluna dönüldü");
  } else if (auto opened = run_vad(); !opened) {
    write_log_line(kLogWarning, "VAD açılamadı, güvenli tam ses yoluna dönüldü: " + opened.error());
  } else {
    helper = std::move(*opened);
  }

  auto [sender, receiver] = SpeechJobChannel::make(kSpeechJobQueue);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  const std::uint64_t generation = state->catalogue_generation.load();
  std::vector<GateClip> clips;
  for (const auto& c : candidates) clips.push_back({c.id, c.path});
  std::expected<void, std::string> prepared;
  // The thread writes `prepared` by reference, and it is read only after the join, so it needs no
  // lock. The catch is needed because an exception leaving a thread function ends the whole
  // process.
  std::thread preparation(
      [&, input = VadGateInput{std::move(sender), std::move(helper), std::move(clips), stop, state,
                               work, generation}]() mutable {
        ::pthread_setname_np(::pthread_self(), "konusma-hazirl");
        try {
          prepared = vad_gate(std::move(input));
        } catch (...) {
          prepared = std::unexpected(std::string("konuşma hazırlığı beklenmedik biçimde durdu"));
        }
      });

  std::deque<SpeechJob> queue;
  fs::path current_audio;
  std::uint64_t with_text = 0;
  BatchPass pass{*state, receiver,      queue,     generation, progress_label, candidates.size(),
                 work,   current_audio, languages, with_text};
  auto transcribed = transcribe_batch(pass);

  // The flag goes up before the join so that preparation can be told to end when transcription
  // gave up early. current_audio names the file the batch pass was still holding, if there is one.
  stop->store(true);
  remove_quietly(current_audio);
  // Jobs still in the channel hold WAVs too, not only those in the queue.
  discard_prepared_jobs(queue, receiver);
  preparation.join();

  // A transcription error wins over a preparation error, and either one replaces the count.
  if (!transcribed) return std::unexpected(transcribed.error());
  if (!prepared) return std::unexpected(prepared.error());
  return with_text;
}

}  // namespace

std::expected<std::uint64_t, std::string> speech_round(const std::shared_ptr<app::AppState>& state,
                                                       const SpeechLanguageChoice& languages,
                                                       const std::string& progress_label,
                                                       std::optional<std::size_t> warmup_limit) {
  // Both locals live until the return and so span the whole round. Progress is reported after a
  // failed round as well, because the result isn't looked at first.
  const makine::StageWallClock wall(makine::perf_stage_index("speech"));
  KeepAwakeHold awake;
  auto result = run_round(state, languages, progress_label, warmup_limit);
  makine::report_worker_progress(*state, kChannel);
  return result;
}

namespace speech_round_detail {
void reset_refilter_flag() { g_refilter_checked.store(false); }
}  // namespace speech_round_detail

}  // namespace corvak::transcribe
