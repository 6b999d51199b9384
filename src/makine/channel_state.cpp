/*
 * Holds the guarded records of what the background channels are doing and turns them into rows,
 * JSON and a summary. set_channel_state and measure_channel_run write the state table;
 * collect_channel_state_rows reads it and lays the pause switches over it.
 * collect_channel_progress joins those rows with the live counters, and publish_machine_record
 * stores the outcome for readers. collect_channel_states mixes the published coverage with freshly
 * read rows, so its two halves can differ in age. When a lock cannot be had, writes are dropped
 * and reads come back empty.
 */
#include "makine/channel_state.h"

#include <algorithm>
#include <array>
#include <functional>
#include <numeric>

#include "app/outcome_counts.h"
#include "makine/machine_clock.h"
#include "makine/pause_bits.h"
#include "makine/worker_gate.h"
#include "runtime/json_fields.h"

namespace corvak::makine {
namespace {
// Fixes the order of the rows in the snapshot; the table itself is sorted by name.
constexpr std::array<std::string_view, 7> kStateChannels = {"gorsel", "konusma", "ocr",    "metin",
                                                            "yuz",    "indirme", "aktarma"};

// A missing block becomes an explicit null, so the key stays in the output. The key for the
// finished count is passed in because "gorsel" uses its own word for it.
nlohmann::ordered_json count_json(const std::optional<CountBlock>& b, const char* done_key) {
  if (!b) return nullptr;
  nlohmann::ordered_json j;
  j[done_key] = b->biten;
  j["toplam"] = b->toplam;
  j["calisiyor"] = b->calisiyor;
  return j;
}

// The result is unsigned, so a reversed pair gives 0 instead of wrapping to a huge number: a wake
// time already 200 ms past reads as 0.
std::uint64_t ms_between(MonotonicClock::time_point from, MonotonicClock::time_point to) {
  if (to <= from) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}
}  // namespace

std::optional<std::string_view> channel_name(std::string_view word) {
  for (auto c : {"ocr", "yuz", "metin", "gorsel", "konusma", "indirme", "aktarma"}) {
    // The view points at the literal, not at the caller's word, so it stays valid after that word
    // is gone.
    if (word == c) return std::string_view(c);
  }
  return std::nullopt;
}

// std::less<> lets find take a string_view without building a string first. References into the
// map are to be used only while the guard is held.
Guarded<std::map<std::string, ChannelState, std::less<>>>& channel_state_table() {
  static Guarded<std::map<std::string, ChannelState, std::less<>>> table;
  return table;
}

namespace {
ChannelState& record_for(std::map<std::string, ChannelState, std::less<>>& table,
                         std::string_view name) {
  auto it = table.find(name);
  if (it == table.end()) {
    // The start time is set here because a default time point is the clock's epoch, which would
    // make the elapsed time of a new record meaningless.
    ChannelState fresh;
    fresh.hal_ani = mono_now();
    it = table.emplace(std::string(name), std::move(fresh)).first;
  }
  return it->second;
}
std::optional<std::string> owned(std::optional<std::string_view> s) {
  return s ? std::optional<std::string>(std::string(*s)) : std::nullopt;
}
}  // namespace

// Optional arguments left out clear their fields rather than keep the old values. The run times,
// sira_ani and yield_since are not touched.
void set_channel_state(std::string_view channel, std::string_view hal,
                       std::optional<std::string_view> neden,
                       std::optional<std::string_view> neden_kanal,
                       std::optional<std::string_view> klip,
                       std::optional<MonotonicClock::time_point> uyanis) {
  const auto name = channel_name(channel);
  if (!name) return;
  auto table = channel_state_table().lock();
  if (!table) return;
  ChannelState& st = record_for(**table, *name);
  // This has to come before the assignments below, which overwrite the values being compared.
  // Moving to another clip under the same hal and neden keeps the elapsed time running.
  if (st.hal != hal || st.neden != owned(neden)) st.hal_ani = mono_now();
  st.hal = std::string(hal);
  st.neden = owned(neden);
  st.neden_kanal = owned(neden_kanal);
  st.klip = owned(klip);
  st.uyanis = uyanis;
}

std::optional<ChannelState> channel_state_of(std::string_view channel) {
  auto table = channel_state_table().lock();
  if (!table) return std::nullopt;
  auto it = (*table)->find(channel);
  if (it == (*table)->end()) return std::nullopt;
  // Hands out a copy, so the caller can read it after the lock is released.
  return it->second;
}

void measure_channel_run(std::string_view channel, std::uint64_t duration_ms) {
  // Called ahead of the name check, so the outcome counter also receives words that the table
  // refuses.
  app::count_channel_run(channel, duration_ms);
  const auto name = channel_name(channel);
  if (!name) return;
  auto table = channel_state_table().lock();
  if (!table) return;
  auto& list = record_for(**table, *name).sureler;
  list.push_back(duration_ms);
  if (list.size() > 20) list.erase(list.begin());
}

void reset_channel_state(std::string_view channel) {
  auto table = channel_state_table().lock();
  if (!table) return;
  // The run times go with the record, so the mean and median start again from nothing, and the
  // channel has no row until its next write.
  if (auto it = (*table)->find(channel); it != (*table)->end()) (*table)->erase(it);
}

void reset_channel_states() {
  auto table = channel_state_table().lock();
  if (table) (*table)->clear();
}

std::vector<ChannelStateRow> collect_channel_state_rows(MonotonicClock::time_point now) {
  std::vector<ChannelStateRow> rows;
  auto table = channel_state_table().lock();
  if (!table) return rows;
  for (auto name : kStateChannels) {
    auto it = (*table)->find(name);
    if (it == (*table)->end()) continue;
    const ChannelState& st = it->second;
    ChannelStateRow row;
    row.kanal = std::string(name);
    row.hal = st.hal;
    // Only the row changes; the table keeps what the worker wrote. A paused channel whose worker
    // is still on a clip therefore shows "durduruluyor" here while channel_is_active still finds
    // "calisiyor".
    if (is_channel_paused(name)) {
      if (row.hal == "calisiyor")
        row.hal = "durduruluyor";
      else if (row.hal == "basliyor")
        row.hal = "durdu";
    }
    row.neden = st.neden;
    row.neden_kanal = st.neden_kanal;
    row.klip = st.klip;
    // Counts forward to the wake time, while the next line counts back to the last change. No wake
    // time and one already past both give 0.
    row.uyanis_ms = st.uyanis ? ms_between(now, *st.uyanis) : 0;
    row.gecen_ms = ms_between(st.hal_ani, now);
    // Fewer than three runs leave both figures at 0. The list is copied before sorting because the
    // stored one must stay oldest first for dropping. Runs of 900, 100, 1000 and 200 sort to 100,
    // 200, 900, 1000: the median is element 2, the upper middle, 900, and the mean is 2200 / 4 =
    // 550.
    if (st.sureler.size() >= 3) {
      auto sorted = st.sureler;
      std::ranges::sort(sorted);
      row.medyan_ms = sorted[sorted.size() / 2];
      row.ortalama_ms =
          std::accumulate(sorted.begin(), sorted.end(), std::uint64_t{0}) / sorted.size();
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

Guarded<ChannelCounters>& channel_counters() {
  static Guarded<ChannelCounters> counters;
  return counters;
}

void reset_channel_counters() {
  auto c = channel_counters().lock();
  if (!c) return;
  **c = ChannelCounters{};
  (*c)->last_report = mono_now();
}

std::vector<std::string> paused_channel_names() {
  std::vector<std::string> out;
  for (auto name : {"gorsel", "konusma", "ocr", "metin", "yuz", "indirme", "aktarma"}) {
    if (is_channel_paused(name)) out.emplace_back(name);
  }
  return out;
}

Guarded<PublishedMachineRecord>& published_machine_record() {
  static Guarded<PublishedMachineRecord> record;
  return record;
}

Guarded<MemoryRecord>& memory_record() {
  static Guarded<MemoryRecord> record;
  return record;
}

// The library block stays empty here; the publishing overload that takes a coverage fills it in.
ChannelProgress collect_channel_progress() {
  ChannelProgress progress;
  if (auto c = channel_counters().lock()) {
    progress.atlas = (*c)->atlas;
    progress.indirme = (*c)->indirme;
    progress.gorsel = (*c)->gorsel;
    progress.konusma = (*c)->konusma;
    progress.ocr = (*c)->ocr;
    progress.yuz = (*c)->yuz;
  }
  progress.duraklatilan = paused_channel_names();
  progress.haller = collect_channel_state_rows(mono_now());
  return progress;
}

// Both parts are replaced, so passing no power record clears the one published before.
void publish_machine_record(ChannelProgress progress, std::optional<PowerRecord> power) {
  auto record = published_machine_record().lock();
  if (!record) return;
  (*record)->progress = std::move(progress);
  (*record)->power = power;
}

void publish_machine_record(std::optional<LibraryCoverage> coverage,
                            std::optional<PowerRecord> power) {
  ChannelProgress progress = collect_channel_progress();
  progress.kutuphane = std::move(coverage);
  publish_machine_record(std::move(progress), power);
}

void refresh_published_channel_states() {
  // Gathered before the record is locked, so this function does not hold the state table and the
  // published record at the same time.
  auto names = paused_channel_names();
  auto rows = collect_channel_state_rows(mono_now());
  auto record = published_machine_record().lock();
  // Before the first publication there is nothing to patch. Otherwise only the two lists change;
  // counters and library coverage stay as last published.
  if (!record || !(*record)->progress) return;
  (*record)->progress->duraklatilan = std::move(names);
  (*record)->progress->haller = std::move(rows);
}

// ordered_json keeps insertion order, so the order of these assignments is the order of the keys
// in the output.
nlohmann::ordered_json write_channel_progress_json(const ChannelProgress& p) {
  nlohmann::ordered_json j;
  if (p.atlas) {
    j["atlas"] = {{"biten", p.atlas->biten},
                  {"toplam", p.atlas->toplam},
                  {"acilamayan", p.atlas->acilamayan},
                  {"son", p.atlas->son},
                  {"calisiyor", p.atlas->calisiyor}};
  } else {
    j["atlas"] = nullptr;
  }
  j["gorsel"] = count_json(p.gorsel, "gomulmus");
  if (p.indirme) {
    j["indirme"] = {{"bayt", p.indirme->bayt},   {"toplam_bayt", p.indirme->toplam_bayt},
                    {"model", p.indirme->model}, {"calisiyor", p.indirme->calisiyor},
                    {"parca", p.indirme->parca}, {"parca_toplam", p.indirme->parca_toplam}};
  } else {
    j["indirme"] = nullptr;
  }
  j["konusma"] = count_json(p.konusma, "biten");
  j["ocr"] = count_json(p.ocr, "biten");
  j["yuz"] = count_json(p.yuz, "biten");
  if (p.kutuphane) {
    const auto& k = *p.kutuphane;
    auto channel = [](const CoverageChannel& c) {
      return nlohmann::ordered_json{{"uygun", c.uygun},
                                    {"bekleyen", c.bekleyen},
                                    {"anlasilan", c.anlasilan},
                                    {"atlanan", c.atlanan},
                                    {"acik", c.acik}};
    };
    j["kutuphane"] = {{"toplam", k.toplam},
                      {"anlasilan", k.anlasilan},
                      {"bekleyen", k.bekleyen},
                      {"atlanan", k.atlanan},
                      {"ulasilamayan", k.ulasilamayan},
                      {"gorsel", channel(k.gorsel)},
                      {"konusma", channel(k.konusma)},
                      {"ocr", channel(k.ocr)}};
  } else {
    j["kutuphane"] = nullptr;
  }
  j["duraklatilan"] = p.duraklatilan;
  // Made an array explicitly, because a default value with no rows added would be written as null
  // instead of [].
  auto haller = nlohmann::ordered_json::array();
  for (const auto& r : p.haller) {
    haller.push_back({{"kanal", r.kanal},
                      {"hal", r.hal},
                      {"neden", r.neden},
                      {"neden_kanal", r.neden_kanal},
                      {"klip", r.klip},
                      {"uyanis_ms", r.uyanis_ms},
                      {"gecen_ms", r.gecen_ms},
                      {"medyan_ms", r.medyan_ms},
                      {"ortalama_ms", r.ortalama_ms}});
  }
  j["haller"] = std::move(haller);
  return j;
}

nlohmann::ordered_json write_power_state_json(const PowerRecord& p) { return power_block_json(p); }

namespace {
std::function<bool(std::string_view)>& tools_check() {
  static std::function<bool(std::string_view)> check;
  return check;
}
bool can_start(std::string_view channel) {
  const auto& check = tools_check();
  return check ? check(channel) : channel_tools_ready(channel);
}
}  // namespace

// An empty function brings back the real answer from channel_tools_ready.
void set_channel_tools_check(std::function<bool(std::string_view)> check) {
  tools_check() = std::move(check);
}

// Done, remaining and switched_on come from the last published coverage, running, waiting and the
// mean from the state table as it is now, and the pause flags from the switches. Without a
// published library block the first three are not set, so no channel is reported as switched on by
// this code.
ChannelSummary collect_channel_states() {
  ChannelSummary s;
  if (auto record = published_machine_record().lock()) {
    if ((*record)->progress && (*record)->progress->kutuphane) {
      const auto& k = *(*record)->progress->kutuphane;
      // A channel that lacks its helper or model files cannot start: Activity
      // does not show it as work under way.
      auto take = [](ChannelLine& line, const CoverageChannel& c, std::string_view name) {
        line.done = c.anlasilan;
        line.remaining = c.bekleyen;
        line.switched_on = c.acik && can_start(name);
      };
      take(s.gorsel, k.gorsel, "gorsel");
      take(s.ocr, k.ocr, "ocr");
      take(s.konusma, k.konusma, "konusma");
    }
  }
  for (const auto& row : collect_channel_state_rows(mono_now())) {
    ChannelLine* line = row.kanal == "gorsel"    ? &s.gorsel
                        : row.kanal == "ocr"     ? &s.ocr
                        : row.kanal == "konusma" ? &s.konusma
                                                 : nullptr;
    if (!line) continue;
    // A paused channel still finishing its clip has the row state "durduruluyor", so it does not
    // count as running.
    line->running = row.hal == "calisiyor";
    line->waiting = row.hal == "bekliyor";
    line->mean_ms = row.ortalama_ms;
  }
  const std::uint8_t bits = pause_bits();
  s.gorsel.paused = bits & kPauseGorsel;
  s.ocr.paused = bits & kPauseOcr;
  s.konusma.paused = bits & kPauseKonusma;
  s.transfer_paused = bits & (kPauseAktarma | kPauseRunningTransfer);
  // all starts as true and would stay so with no channel switched on; any rules that case out.
  // With only speech on and paused the result is true; switching on OCR unpaused makes it false.
  bool any = false, all = true;
  for (auto [line, name] :
       {std::pair{&s.gorsel, "gorsel"}, {&s.ocr, "ocr"}, {&s.konusma, "konusma"}}) {
    if (!line->switched_on) continue;
    any = true;
    all = all && is_channel_paused(name);
  }
  s.all_active_paused = any && all;
  return s;
}

}  // namespace corvak::makine
