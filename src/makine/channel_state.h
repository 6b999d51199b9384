#pragma once
// What each background channel is doing (the channel-state table the gates and
// workers write), the live progress blocks the snapshot shows under
// `arka_plan`, and the power block under `guc`.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "guc/power_state.h"
#include "makine/job_table.h"
#include "platform/manual_clock.h"
#include "runtime/guarded.h"

namespace corvak::makine {

// ---- channel-state table ------------------------------------------------

// "ocr", "yuz", "metin", "gorsel", "konusma", "indirme", "aktarma"; others none.
std::optional<std::string_view> channel_name(std::string_view word);

struct ChannelState {
  std::vector<std::uint64_t> sureler;  // at most 20, oldest first
  std::optional<std::string> neden_kanal;
  std::optional<std::string> klip;
  MonotonicClock::time_point hal_ani{};
  std::optional<MonotonicClock::time_point> uyanis;
  std::optional<MonotonicClock::time_point> sira_ani;
  std::optional<MonotonicClock::time_point> yield_since;  // text recognition yielding to speech
  std::string hal = "bosta";
  std::optional<std::string> neden;
};

// Replaces the state fields of the channel's record (created on first write);
// `hal_ani` moves only when `hal` or `neden` changes. Unknown words are ignored.
void set_channel_state(std::string_view channel, std::string_view hal,
                       std::optional<std::string_view> neden = {},
                       std::optional<std::string_view> neden_kanal = {},
                       std::optional<std::string_view> klip = {},
                       std::optional<MonotonicClock::time_point> uyanis = {});
std::optional<ChannelState> channel_state_of(std::string_view channel);
// One run of `duration_ms`; the 21st drops the oldest.
void measure_channel_run(std::string_view channel, std::uint64_t duration_ms);
void reset_channel_state(std::string_view channel);
// Tests only.
void reset_channel_states();
Guarded<std::map<std::string, ChannelState, std::less<>>>& channel_state_table();

struct ChannelStateRow {
  std::string kanal;
  std::string hal;
  std::optional<std::string> neden, neden_kanal, klip;
  std::uint64_t uyanis_ms = 0, gecen_ms = 0, medyan_ms = 0, ortalama_ms = 0;
};
std::vector<ChannelStateRow> collect_channel_state_rows(MonotonicClock::time_point now);

// ---- live progress blocks ---------------------------------------------

struct AtlasBlock {
  std::string son;
  std::uint64_t biten = 0, toplam = 0, acilamayan = 0;
  bool calisiyor = false;
};
struct DownloadBlock {
  std::string model;
  std::uint64_t bayt = 0, toplam_bayt = 0;
  std::uint32_t parca = 0, parca_toplam = 0;
  bool calisiyor = false;
};
struct CountBlock {
  std::uint64_t biten = 0, toplam = 0;
  bool calisiyor = false;
};
struct CoverageChannel {
  std::uint64_t uygun = 0, bekleyen = 0, anlasilan = 0, atlanan = 0;
  bool acik = false;
};
struct LibraryCoverage {
  std::uint64_t toplam = 0, anlasilan = 0, bekleyen = 0, atlanan = 0, ulasilamayan = 0;
  CoverageChannel gorsel, konusma, ocr;
};

struct ChannelProgress {
  std::vector<std::string> duraklatilan;
  std::vector<ChannelStateRow> haller;
  std::optional<AtlasBlock> atlas;
  std::optional<DownloadBlock> indirme;
  std::optional<CountBlock> gorsel;  // `biten` is written as `gomulmus`
  std::optional<CountBlock> konusma, ocr, yuz;
  std::optional<LibraryCoverage> kutuphane;
};

// The live counters of the progress routing (ChannelCounters).
struct ChannelCounters {
  std::optional<AtlasBlock> atlas;
  std::optional<DownloadBlock> indirme;
  std::optional<CountBlock> gorsel, konusma, ocr, yuz;
  std::optional<MonotonicClock::time_point> last_report;
};
Guarded<ChannelCounters>& channel_counters();
// When the catalogue is replaced: everything emptied, the time set to now.
void reset_channel_counters();

// The paused names in the order the snapshot lists them.
std::vector<std::string> paused_channel_names();

// ---- the monitor's published record -------------------------------------

struct PublishedMachineRecord {
  std::optional<ChannelProgress> progress;
  std::optional<PowerRecord> power;
};
Guarded<PublishedMachineRecord>& published_machine_record();
// The live counters with the pause names and state rows (no catalogue).
ChannelProgress collect_channel_progress();
// Publishes the reading whole.
void publish_machine_record(ChannelProgress progress, std::optional<PowerRecord> power);
// The live counters with the given library block.
void publish_machine_record(std::optional<LibraryCoverage> coverage,
                            std::optional<PowerRecord> power);

struct ProcessMemory {
  std::string ad;
  std::uint64_t adet = 0, mb = 0;
};
struct MemoryRecord {
  std::uint64_t toplam_mb = 0, tepe_mb = 0;
  std::vector<ProcessMemory> surecler;
};
Guarded<MemoryRecord>& memory_record();

// After a pause or resume: the published record's pause list and state rows
// follow at once instead of at the monitor's next cycle.
void refresh_published_channel_states();

// ---- JSON ---------------------------------------------------------------
nlohmann::ordered_json write_channel_progress_json(const ChannelProgress& p);
nlohmann::ordered_json write_power_state_json(const PowerRecord& p);

// A channel counts as switched on only while its helper and model files are
// in place (channel_tools_ready); tests put their own answer in its place.
ChannelSummary collect_channel_states();
void set_channel_tools_check(std::function<bool(std::string_view)> check);

}  // namespace corvak::makine
