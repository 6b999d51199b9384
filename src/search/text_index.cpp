#include "search/text_index.h"

#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "app/app_state.h"
#include "app/panic_hook.h"
#include "makine/channel_state.h"
#include "makine/engines.h"
#include "makine/gate_readings.h"
#include "makine/gates.h"
#include "makine/machine_clock.h"
#include "makine/models.h"
#include "makine/pause_bits.h"
#include "makine/worker_gate.h"
#include "metin_motoru/metin_motoru.h"
#include "metin_vektor.h"
#include "runtime/fill.h"
#include "runtime/log.h"
#include "runtime/text.h"

namespace corvak::search {
namespace {

using namespace std::chrono_literals;
using metin_vektor::MomentRow;

constexpr std::string_view kChannel = "metin";
constexpr std::size_t kBatch = 8;

constexpr std::string_view kPending =
    "SELECT m.id, m.file_id, m.start_ms, m.end_ms, m.kind, m.text "
    "FROM moments m JOIN files f ON f.id = m.file_id "
    "WHERE ((?2 AND m.kind = 'transcript') OR (?3 AND m.kind = 'ocr')) AND m.text IS NOT NULL "
    "AND f.deleted_at IS NULL "
    "AND NOT EXISTS (SELECT 1 FROM metin_embeddings e "
    "WHERE e.moment_id = m.id AND e.model = ?1 AND e.dim = ?4) "
    "ORDER BY m.id";

// Moments whose text the engine refuses even alone: left out until the next
// start, so that one of them never holds up the whole index.
std::mutex g_skipped_mutex;
std::set<std::int64_t> g_skipped;

bool is_skipped(std::int64_t moment) {
  std::lock_guard l(g_skipped_mutex);
  return g_skipped.contains(moment);
}

void skip_moment(std::int64_t moment, const std::string& why) {
  {
    std::lock_guard l(g_skipped_mutex);
    if (!g_skipped.insert(moment).second) return;
  }
  write_log_line(kLogWarning, corvak::fill_in("metin indeksi: moment {} bu çalışmada atlanıyor: {}",
                                              moment, why));
}

bool both_paused() {
  return makine::is_channel_paused("konusma") && makine::is_channel_paused("ocr");
}

bool catalogue_steady(app::AppState& s, std::uint64_t generation) {
  return !makine::catalogue_reset_running() && !s.stop_passes.load() &&
         s.catalogue_generation.load() == generation;
}

bool user_busy(app::AppState& s) {
  return s.foreground_requests.load() != 0 || s.user_jobs_running.load() != 0 ||
         s.analysis_rounds_running.load() != 0 || s.mutation_running.load();
}

bool gate_passes(app::AppState& s, std::uint64_t generation) {
  return catalogue_steady(s, generation) && !both_paused() && !makine::battery_below_threshold() &&
         !user_busy(s);
}

void publish_state(app::AppState& s, std::uint64_t generation) {
  if (both_paused()) return makine::set_channel_state(kChannel, "durdu");
  if (!catalogue_steady(s, generation))
    return makine::set_channel_state(kChannel, "bekliyor", "sifirlama");
  if (makine::battery_below_threshold())
    return makine::set_channel_state(kChannel, "bekliyor", "pil");
  if (s.foreground_requests.load() != 0)
    return makine::set_channel_state(kChannel, "bekliyor", "onizleme");
  if (s.user_jobs_running.load() != 0 || s.mutation_running.load())
    return makine::set_channel_state(kChannel, "bekliyor", "tasima");
  if (s.analysis_rounds_running.load() != 0)
    return makine::set_channel_state(kChannel, "bekliyor", "sira");
  makine::set_channel_state(kChannel, "bosta");
}

// Lowers the pass count on every way out; the last pass closes idle engines.
class PassScope {
 public:
  explicit PassScope(app::AppState& s) : s_(s) { s_.catalogue_passes_running.fetch_add(1); }
  ~PassScope() {
    if (s_.catalogue_passes_running.fetch_sub(1) == 1) makine::close_idle_engines();
  }

 private:
  app::AppState& s_;
};

struct Embedded {
  std::vector<std::pair<MomentRow, std::vector<float>>> pairs;
  std::size_t skipped = 0;
  std::optional<std::string> error;
};

// The batch in one request; when that fails on a text, each moment alone, so
// that a moment whose text always fails is found and left out.
Embedded embed_rows(std::vector<MomentRow> rows, const metin_motoru::CancelTest& stop) {
  Embedded out;
  std::vector<std::string> texts;
  for (const MomentRow& r : rows) texts.push_back(r.text);
  auto batch = metin_motoru::text_engine_request_traced("passage", texts, stop);
  if (batch) {
    if (batch->size() != rows.size()) {
      out.error = "metin indeksi: eksik gömme partisi";
      return out;
    }
    for (std::size_t i = 0; i < rows.size(); ++i)
      out.pairs.emplace_back(std::move(rows[i]), std::move((*batch)[i]));
    return out;
  }
  if (!batch.error().on_text) {
    out.error = batch.error().text;
    return out;
  }
  if (rows.size() == 1) {
    skip_moment(rows.front().id, batch.error().text);
    out.skipped = 1;
    return out;
  }
  for (MomentRow& row : rows) {
    const std::string one[] = {row.text};
    auto alone = metin_motoru::text_engine_request_traced("passage", one, stop);
    if (alone && alone->size() == 1) {
      out.pairs.emplace_back(std::move(row), std::move(alone->front()));
    } else if (!alone && alone.error().on_text) {
      skip_moment(row.id, alone.error().text);
      ++out.skipped;
    } else {
      out.error = alone ? std::string("metin indeksi: eksik gömme partisi") : alone.error().text;
      break;
    }
  }
  return out;
}

}  // namespace

TextIndexCycle run_text_index_cycle(app::AppState& s) {
  TextIndexCycle cycle;
  bool publish_at_end = true;
  {
    PassScope pass(s);
    const std::uint64_t generation = s.catalogue_generation.load();
    if (!gate_passes(s, generation)) {
      publish_state(s, generation);
      return cycle;
    }
    if (!makine::text_model_files_present()) {
      makine::set_channel_state(kChannel, "bekliyor", "kapali");
      return cycle;
    }
    bool transcripts = false, screen_texts = false;
    {
      auto db = s.catalogue.lock();
      if (!db) {
        cycle.error = db.error();
        publish_at_end = false;
      } else {
        transcripts =
            makine::plugin_enabled(**db, "speech") && !makine::is_channel_paused("konusma");
        screen_texts = makine::plugin_enabled(**db, "text") && !makine::is_channel_paused("ocr");
      }
    }
    if (!publish_at_end) {
      // The failure of the settings read leaves the channel's state as it was.
    } else if (!transcripts && !screen_texts) {
      makine::set_channel_state(kChannel, "bekliyor", "kapali");
      return cycle;
    } else {
      const metin_motoru::CancelTest stop = [&] {
        return !gate_passes(s, generation) ||
               (transcripts && makine::is_channel_paused("konusma")) ||
               (screen_texts && makine::is_channel_paused("ocr"));
      };
      auto work = [&]() -> std::optional<std::string> {
        if (stop()) return std::nullopt;
        std::vector<MomentRow> rows;
        {
          auto db = s.catalogue.lock();
          if (!db) return db.error();
          if (stop()) return std::nullopt;
          auto stmt = (**db).prepare(kPending);
          if (!stmt) return stmt.error().message;
          if (auto b = stmt->bind_all(metin_vektor::text_model_id(), transcripts ? 1 : 0,
                                      screen_texts ? 1 : 0, metin_vektor::kTextDim);
              !b)
            return b.error().message;
          while (rows.size() < kBatch) {
            auto row = stmt->step();
            if (!row) return row.error().message;
            if (!*row) break;
            MomentRow m{stmt->column_int64(0), stmt->column_int64(1),
                        stmt->column_int64(2), stmt->column_optional_int64(3),
                        stmt->column_text(4),  stmt->column_text(5)};
            // Blank texts are passed over in every cycle and never embedded.
            if (trim_white(m.text).empty() || is_skipped(m.id)) continue;
            rows.push_back(std::move(m));
          }
        }
        if (rows.empty() || stop()) return std::nullopt;
        makine::set_channel_state(kChannel, "calisiyor");
        Embedded embedded = embed_rows(std::move(rows), stop);
        cycle.skipped = embedded.skipped;
        if (stop()) return std::nullopt;
        if (!embedded.pairs.empty()) {
          auto db = s.catalogue.lock();
          if (!db) return db.error();
          if (stop()) return std::nullopt;
          auto stored = metin_vektor::store_text_vectors(**db, embedded.pairs);
          if (!stored) return stored.error();
          cycle.stored = *stored;
        }
        return embedded.error;
      };
      cycle.error = work();
      publish_state(s, generation);
      if (s.analysis_rounds_running.load() == 0) makine::close_idle_engines();
      if (stop()) {
        // A stopped cycle's failure is only the stop itself.
        cycle.error.reset();
        cycle.stored = 0;
      } else if (cycle.error) {
        makine::set_channel_state(kChannel, "bekliyor", "ariza");
      }
    }
  }
  if (cycle.error) {
    write_log_line(kLogWarning, "metin indeksi: " + *cycle.error);
    cycle.sleep = 30s;
  } else {
    cycle.sleep = cycle.stored > 0 || cycle.skipped > 0 ? 1s : 30s;
  }
  return cycle;
}

makine::CrashWait recover_text_index_crash(makine::CrashBackoff& backoff) {
  const makine::CrashWait wait = backoff.record(makine::wall_ms());
  makine::log_worker_crash(kChannel, app::take_last_panic_text(), wait);
  makine::reset_channel_state(kChannel);
  makine::set_channel_state(kChannel, "bosta");
  return wait;
}

void text_index_worker(std::weak_ptr<app::AppState> weak) {
  makine::CrashBackoff backoff;
  for (;;) {
    (void)makine::sleep_unless_woken(25s);
    for (;;) {
      std::chrono::seconds sleep = 30s;
      const bool sound = app::run_catching_panic([&] {
        if (auto s = weak.lock()) sleep = run_text_index_cycle(*s).sleep;
      });
      if (!sound) {
        const makine::CrashWait wait = recover_text_index_crash(backoff);
        std::this_thread::sleep_for(std::chrono::seconds(wait.seconds));
        break;
      }
      (void)makine::sleep_unless_woken(sleep);
    }
  }
}

void reset_text_index_for_tests() {
  std::lock_guard l(g_skipped_mutex);
  g_skipped.clear();
}

}  // namespace corvak::search
