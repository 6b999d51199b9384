/*
 * Counts faces on the clips' frame sheets in small rounds and stores the answers in the catalogue.
 * A round reads a few candidates under the catalogue lock, lets the lock go, runs the helper for
 * one clip at a time, then takes the lock again to write that clip's row. The helper's text must
 * pass parse_olcum and olcum_consistent before it is stored. The gate is asked again around the
 * slow steps, against the catalogue generation read when the round began, so a reset ends the
 * round before old ids are written.
 */
#include "yuz/worker.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/app_state.h"
#include "guc/power_state.h"
#include "makine/bookkeeping.h"
#include "makine/channel_state.h"
#include "makine/engines.h"
#include "makine/gate_readings.h"
#include "makine/machine_clock.h"
#include "makine/pause_bits.h"
#include "onbellek/catalogue_pass.h"
#include "runtime/fill.h"
#include "runtime/guarded.h"
#include "runtime/log.h"
#include "runtime/try.h"
#include "surec/programs.h"

namespace corvak::yuz {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kChannel = "yuz";
constexpr std::string_view kPoisoned = kPoisonedLock;
constexpr std::uint8_t kSensePauses =
    makine::kPauseGorsel | makine::kPauseKonusma | makine::kPauseOcr;

// All three bits must be set: with only two of the senses paused, face counting goes on.
bool sense_paused() { return (makine::pause_bits() & kSensePauses) == kSensePauses; }

// What the sheet looked like before and after the run; absent when unreadable.
struct SheetStatus {
  std::int64_t sec = 0, nsec = 0, size = 0;
  bool operator==(const SheetStatus&) const = default;
};
std::optional<SheetStatus> sheet_status(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return SheetStatus{st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_size};
}

// The parser keeps 5 as unsigned, -5 as signed and 5.0 as a float, so a negative number and one
// written with a fraction both give none.
std::optional<std::uint64_t> unsigned_member(const nlohmann::json& v) {
  if (!v.is_number_integer()) return std::nullopt;
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  const auto s = v.get<std::int64_t>();
  if (s < 0) return std::nullopt;
  return static_cast<std::uint64_t>(s);
}

// The clip's outcome once the run is over: a valid answer or a failure text.
std::expected<Olcum, std::string> read_answer(const AtlasRun& run, std::int64_t cells) {
  if (run.kind == AtlasRun::Kind::Failure) return std::unexpected(run.text);
  auto measure = parse_olcum(run.text);
  if (!measure) return std::unexpected(std::string("geçersiz yüz ölçümü yanıtı"));
  if (!olcum_consistent(*measure, cells))
    return std::unexpected(std::string("eksik veya tutarsız yüz ölçümü"));
  return *measure;
}

}  // namespace

std::optional<Olcum> parse_olcum(std::string_view text) {
  nlohmann::json v = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (v.is_discarded()) return std::nullopt;
  const nlohmann::json *faces = nullptr, *ratio = nullptr, *frames = nullptr;
  if (v.is_array()) {
    if (v.size() != 3) return std::nullopt;
    faces = &v[0], ratio = &v[1], frames = &v[2];
  } else if (v.is_object()) {
    // Three members that include all three names leave no room for another. The contains calls
    // must come before the lookups below, because operator[] on a non-const object would add a
    // missing key as null.
    if (v.size() != 3 || !v.contains("max_faces") || !v.contains("max_face_ratio") ||
        !v.contains("frames"))
      return std::nullopt;
    faces = &v["max_faces"], ratio = &v["max_face_ratio"], frames = &v["frames"];
  } else {
    return std::nullopt;
  }
  const auto count = unsigned_member(*faces);
  const auto examined = unsigned_member(*frames);
  // The range is checked before the cast: 4294967296 would otherwise narrow to 0 faces.
  if (!count || *count > std::numeric_limits<std::uint32_t>::max() || !examined ||
      !ratio->is_number())
    return std::nullopt;
  return Olcum{static_cast<std::uint32_t>(*count), ratio->get<double>(), *examined};
}

bool olcum_consistent(const Olcum& m, std::int64_t cells) {
  // A sheet of 12 cells wants 5 frames, one of 3 wants 3. Zero or negative cells clamp to 0, which
  // the frames > 0 test then refuses.
  const auto wanted = static_cast<std::uint64_t>(std::clamp<std::int64_t>(cells, 0, 5));
  return m.frames == wanted && m.frames > 0 && std::isfinite(m.max_face_ratio) &&
         m.max_face_ratio >= 0 && m.max_face_ratio <= 1 &&
         ((m.max_faces == 0) == (m.max_face_ratio == 0));
}

// The first match wins, so a reset hides the other reasons. A changed generation still counts as a
// reset after the reset itself has ended. The round also calls this with the catalogue lock held,
// so no check here may take that lock.
std::optional<std::string_view> face_gate_reason(app::AppState& s, std::uint64_t generation) {
  if (s.stop_passes.load() || makine::catalogue_reset_running() ||
      s.catalogue_generation.load() != generation)
    return "sifirlama";
  if (sense_paused()) return "kapali";
  if (makine::battery_below_threshold()) return "pil";
  if (s.foreground_requests.load() > 0) return "onizleme";
  if (s.user_jobs_running.load() > 0 || s.mutation_running.load()) return "tasima";
  if (s.analysis_rounds_running.load() > 0) return "sira";
  return std::nullopt;
}

// The pause is asked first because the gate would name a reset ahead of it. A full pause is
// reported without a reason, any other closed gate with its word.
void record_face_state(app::AppState& state, std::uint64_t generation) {
  if (sense_paused())
    makine::set_channel_state(kChannel, "durdu");
  else if (const auto reason = face_gate_reason(state, generation))
    makine::set_channel_state(kChannel, "bekliyor", *reason);
  else
    makine::set_channel_state(kChannel, "bosta");
}

void publish_face_counts(std::uint64_t done, std::uint64_t total, bool running) {
  if (auto c = makine::channel_counters().lock()) {
    (*c)->yuz = makine::CountBlock{done, total, running};
    (*c)->last_report = makine::mono_now();
  }
}

Command face_count_command(const FaceCandidate& c) {
  Command command =
      low_priority_command(resolve_helper_program("corvak-atlas"), power_pressure().has_value());
  command.arg("--yuz").arg(c.atlas_path);
  for (const auto n : {c.atlas_hucre_w, c.atlas_hucre_h, c.atlas_sutun, c.atlas_hucre_sayisi})
    command.arg(std::to_string(n));
  return command;
}

AtlasRun run_face_atlas(const Command& command, const std::function<bool()>& gate_closed) {
  auto fail = [](std::string text) { return AtlasRun{AtlasRun::Kind::Failure, std::move(text)}; };
  SpawnOptions options;
  options.out = Stdio::Pipe;
  // A group of its own: a wrapper's children go down with it, so none keeps
  // the output pipe open after the kill.
  options.own_process_group = true;
  auto child = ChildProcess::spawn(command, options);
  if (!child) return fail("atlas yardımcısı başlatılamadı");
  const int out_fd = child->release_stdout();
  if (out_fd < 0) {
    child->kill_group();
    (void)child->wait();
    return fail("atlas çıktısı açılamadı");
  }
  // The reader keeps one byte past the limit, so an answer that is too long
  // is told from one that just fits; the rest is drained, never left to
  // block the writer.
  std::expected<std::string, int> read = std::string();
  // Reading starts before the wait loop, because a child that fills the pipe blocks in its write
  // and would not end by itself.
  std::thread reader([&] {
    read = read_to_end(out_fd, kLargestAnswer + 1);
    ::close(out_fd);
  });

  AtlasRun outcome;
  const auto started = makine::mono_now();
  for (;;) {
    const auto ended = child->has_ended_within(50ms);
    // Asked before the end is looked at, so a run that finished while the gate closed is given up,
    // not used. The 50 ms wait sets how quickly a closed gate is noticed.
    if (gate_closed()) {
      outcome = AtlasRun{AtlasRun::Kind::GivenUp, {}};
      break;
    }
    if (!ended) {
      outcome = fail("atlas süreci izlenemedi");
      break;
    }
    if (*ended) {
      outcome = AtlasRun{AtlasRun::Kind::Output, {}};
      break;
    }
    if (makine::mono_now() - started >= kAtlasTimeLimit) {
      outcome = fail("yüz sayımı süre sınırını aştı");
      break;
    }
  }
  // This also follows a normal end: a child left in the group could hold the pipe open, and the
  // join below would not return. The join must come before `read` is looked at, since the reader
  // thread writes it without a lock.
  child->kill_group();
  const auto status = child->wait();
  reader.join();
  if (outcome.kind != AtlasRun::Kind::Output) return outcome;
  if (!status || !status->success()) return fail("atlas yüz sayımı tamamlanamadı");
  if (!read || read->size() > kLargestAnswer)
    return fail("atlas çıktısı okunamadı veya sınırı aştı");
  outcome.text = std::move(*read);
  return outcome;
}

std::expected<std::uint64_t, std::string> run_face_count_round(app::App& app,
                                                               app::AppState& state) {
  const std::uint64_t generation = state.catalogue_generation.load();
  auto publish = [&]() -> std::expected<void, std::string> {
    const auto left_out = makine::unreachable_file_ids(kChannel);
    auto db = state.catalogue.lock();
    if (!db) return std::unexpected(std::string(kPoisoned));
    auto counts = count_face_progress(**db, left_out);
    if (!counts) return std::unexpected(counts.error().message);
    publish_face_counts(counts->first, counts->second, false);
    return {};
  };
  CORVAK_TRY(publish());
  if (face_gate_reason(state, generation)) {
    record_face_state(state, generation);
    return 0;
  }
  // The block below frees the catalogue lock before the helper runs, which can take up to 20
  // seconds per clip.
  std::vector<FaceCandidate> candidates;
  {
    const auto left_out = makine::unreachable_file_ids(kChannel);
    auto db = state.catalogue.lock();
    if (!db) return std::unexpected(std::string(kPoisoned));
    auto rows = face_candidates(**db, left_out);
    if (!rows) return std::unexpected(rows.error().message);
    candidates = std::move(*rows);
  }
  onbellek::CataloguePassScope pass(state);
  auto gate_closed = [&] { return face_gate_reason(state, generation).has_value(); };
  std::uint64_t measured = 0;
  for (const auto& c : candidates) {
    if (gate_closed()) break;
    const auto before = sheet_status(c.atlas_path);
    const Command command = face_count_command(c);
    makine::set_channel_state(kChannel, "calisiyor");
    // If the gate closed since the check above, no process is started: a default AtlasRun is
    // GivenUp, which ends the loop below.
    const AtlasRun run = gate_closed() ? AtlasRun{} : run_face_atlas(command, gate_closed);
    record_face_state(state, generation);
    if (gate_closed() || run.kind == AtlasRun::Kind::GivenUp) break;
    const auto answer = read_answer(run, c.atlas_hucre_sayisi);

    const auto after = sheet_status(c.atlas_path);
    // The sheet is judged before the answer, because a result from a replaced sheet says nothing
    // about the present one. The clip is set aside, but no failure is counted in the catalogue.
    if (!before || !after || *before != *after) {
      makine::note_unreachable_clip(kChannel, c.id);
      write_log_line(kLogWarning, fill_in("yüz sayımı: klip {} atlası yok veya değişti", c.id));
      continue;
    }
    auto db = state.catalogue.lock();
    if (!db) return std::unexpected(std::string(kPoisoned));
    // Asked again under the lock, since a reset may have come while this thread waited for it, and
    // the writes below must not use old ids.
    if (gate_closed()) break;
    if (!answer) {
      makine::note_unreachable_clip(kChannel, c.id);
      write_log_line(kLogWarning, fill_in("yüz sayımı: klip {}: {}", c.id, answer.error()));
      if (auto counted = makine::count_analysis_failure(**db, c.id, kChannel, answer.error());
          !counted)
        return std::unexpected(counted.error().message);
      continue;
    }
    auto stored = store_face_measure(**db, c, *answer);
    if (!stored) return std::unexpected(stored.error().message);
    // No row changed means the catalogue's data for this clip moved on after the candidate was
    // read. The failure counter stays and no event goes out.
    if (!*stored) continue;
    if (auto cleared = clear_channel_failure(**db, c.id, kChannel); !cleared)
      return std::unexpected(cleared.error().message);
    app.emit("yuzler-hazir", nlohmann::json{{"id", c.id}});
    ++measured;
  }
  // After a reset the counts would belong to another catalogue. The loop's lock is released by
  // here, so publish can take it again.
  if (state.catalogue_generation.load() == generation) CORVAK_TRY(publish());
  return measured;
}

void face_count_worker(std::weak_ptr<app::App> weak) {
  (void)makine::sleep_unless_woken(25s);
  for (;;) {
    // A round that measured something is followed by the next after 1 second, an idle or failed
    // one after 30. Nine waiting clips can go as 4, 4 and 1, then an empty round brings back the
    // long wait.
    std::chrono::seconds wait = 30s;
    // The strong reference lasts for one round only, so this thread does not keep the app alive
    // while it sleeps.
    if (auto app = weak.lock()) {
      if (auto state = app->try_state()) {
        const auto measured = run_face_count_round(*app, *state);
        if (!measured)
          write_log_line(kLogWarning, fill_in("yüz sayımı: {}", measured.error()));
        else if (*measured > 0)
          wait = 1s;
      }
    }
    (void)makine::sleep_unless_woken(wait);
  }
}

}  // namespace corvak::yuz
