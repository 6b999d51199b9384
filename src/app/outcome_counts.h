#pragma once
// Outcome measures: the coarse media classes of a clip, the "tamam." counter
// of a stage that finished well, the "hata." counter of one that failed or was
// slow, and the outcome event of a failure. Everything stays in memory; the
// store decides from the consent whether it is ever written or sent.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/json_fields.h"

namespace corvak::app {

enum class OutcomeStage : std::uint8_t {
  Tarama,
  KucukResim,
  Atlas,
  OynatmaYerel,
  OynatmaEski,
  Proxy,
  SenseGorsel,
  SenseYazi,
  SenseKonusma,
  Kopya,
  Dogrulama,
  DisaAktarma,
};
std::string_view stage_name(OutcomeStage stage);

struct OutcomeMeasures {
  std::uint64_t duration_ms = 0;
  std::uint64_t file_bytes = 0;
  std::uint64_t clip_ms = 0;
};

// What a caller knows of a clip; everything may be missing.
struct MediaEventInput {
  std::optional<std::int64_t> width, height;
  std::optional<double> fps;
  std::optional<std::string> codec, pixel_format, color_transfer, camera, file_name;
  bool vfr = false;
};

struct MediaDescriptor {
  std::string codec, profil, bit, chroma, kapsayici, boyut, fps, hdr, vfr, marka, model;
  bool operator==(const MediaDescriptor&) const = default;
};
CORVAK_JSON_WRITER(MediaDescriptor, codec, profil, bit, chroma, kapsayici, boyut, fps, hdr, vfr,
                   marka, model)

MediaDescriptor classify_media_codec(const MediaEventInput& input);
// Only the file name (the last component) and the colour transfer are known.
MediaDescriptor describe_file_for_event(const std::filesystem::path& path,
                                        std::optional<std::string_view> color_transfer = {});
std::string codec_family(std::string_view codec);
std::string camera_brand(std::string_view camera);
// The size class of a frame, from its larger side.
std::string frame_size_class(std::int64_t width, std::int64_t height);
// "{codec}_{bit}_{chroma}" with an unknown bit or chroma written "x".
std::string media_event_key(const MediaDescriptor& descriptor);

// "bilinmiyor", "zaman_asimi", "bellek_siniri", "io.<1-24 of a-z 0-9 _>",
// "av.[-]<1-6 digits>", "ffmpeg.|ffprobe.<1-3 digits>",
// "whisper.|vision.<1-16 of a-z 0-9 _ ->".
bool event_error_code(std::string_view code);

// "hata.{stage}.{yavas|basarisiz}.{media key}" ("bilinmiyor_x_x" without media).
std::string outcome_measure_key(OutcomeStage stage, bool slow,
                                const std::optional<MediaDescriptor>& media);
// Adds 1 to "tamam.{stage}.{media key}".
void count_stage_media(OutcomeStage stage, const std::optional<MediaDescriptor>& media);
// From 300000 ms on, counts the stage as slow; from 600000 ms on, also
// records a slow outcome event.
void record_slow_job_measurement(OutcomeStage stage, const std::optional<MediaDescriptor>& media,
                                 const OutcomeMeasures& measures);
void record_outcome_event(OutcomeStage stage, bool slow, std::string_view code,
                          const std::optional<MediaDescriptor>& media,
                          const OutcomeMeasures& measures);

// The per-clip media counters, counted when the catalogue stores a clip.
void media_event_properties(std::optional<std::string_view> codec,
                            std::optional<std::int64_t> width, std::optional<std::int64_t> height,
                            std::optional<std::string_view> color_transfer,
                            std::optional<std::string_view> camera,
                            std::optional<std::string_view> fs_type);

// The counters of one finished analysis run of "ocr", "konusma" or "gorsel"
// (other channels count nothing here); the channel-state side is
// makine::measure_channel_run, which calls this first.
void count_channel_run(std::string_view channel, std::uint64_t ms);

// Milliseconds of analysis run on battery, shared with the store's
// battery-drain window (saturating).
void add_on_battery_work_ms(std::uint64_t ms);
std::uint64_t on_battery_work_ms();
void reset_on_battery_work_ms();

// The latest event texts, oldest first (the crash record); nothing when the
// ring's lock is held elsewhere or poisoned.
std::optional<std::vector<std::string>> recent_outcome_texts();

// The event queue the store drains: (key, event JSON) in arrival order. The
// queue's lock is held while `use` runs, so the store's writes finish before
// another event is queued. False when the lock is poisoned.
using PendingOutcomeEvents = std::vector<std::pair<std::string, std::string>>;
bool with_pending_outcome_events(const std::function<void(PendingOutcomeEvents&)>& use);

// What the context of an event reads of the machine; tests replace it.
struct MeasurementReadings {
  std::function<std::int64_t()> unix_seconds;
  std::function<std::chrono::steady_clock::time_point()> uptime;
  std::function<bool()> on_battery;
  std::function<bool()> hot;
};
MeasurementReadings system_measurement_readings();
void set_measurement_readings(MeasurementReadings readings);
const MeasurementReadings& measurement_readings();
// Unix seconds / 86400, 0 before 1970.
std::int64_t measurement_day(std::int64_t unix_seconds);

// Set once by start-up; the session bucket of events is measured from it.
void set_process_start_instant(std::chrono::steady_clock::time_point at);
std::optional<std::chrono::steady_clock::time_point> process_start_instant();

namespace outcome_detail {
// Tests: the ring, the day's keys and the queue emptied.
void reset_for_tests();
}  // namespace outcome_detail

}  // namespace corvak::app
