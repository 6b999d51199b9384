/*
 * Turns what is known of a clip and of a finished, slow or failed stage into coarse class names,
 * then into usage counters and queued JSON events. Raw fields pass through the classifiers into a
 * MediaDescriptor; its key ends the counter names, and its full form goes into an event.
 * record_outcome_event adds a text to a short ring, then queues the event unless the day's cap or
 * an equal key stops it, and with_pending_outcome_events hands that queue to its reader. Ring, day
 * book and battery total sit behind separate locks, while clock and power come through replaceable
 * readings.
 */
#include "app/outcome_counts.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <deque>
#include <mutex>

#include "guc/power_state.h"
#include "karma/karma.h"
#include "runtime/fill.h"
#include "runtime/guarded.h"
#include "runtime/usage_counts.h"

namespace corvak::app {
namespace {

constexpr std::uint64_t kSlowMs = 300000;
constexpr std::uint64_t kSlowEventMs = 600000;
constexpr std::size_t kEventsPerDay = 50;
constexpr std::size_t kRingTexts = 20;
constexpr std::string_view kNoMediaKey = "bilinmiyor_x_x";

// Indexed by the numeric value of OutcomeStage, so the order must match the enum; a new stage
// needs its entry at the same position in both.
constexpr std::array<std::string_view, 12> kStageNames = {
    "tarama",        "kucuk_resim", "atlas",        "oynatma_yerel",
    "oynatma_eski",  "proxy",       "sense_gorsel", "sense_yazi",
    "sense_konusma", "kopya",       "dogrulama",    "disa_aktarma"};

constexpr std::array<std::uint64_t, 9> kDurationBounds = {100,  250,   500,   1000, 2000,
                                                          5000, 10000, 30000, 60000};
constexpr std::array<std::uint64_t, 4> kSessionBoundsS = {600, 3600, 14400, 43200};
// The same bounds as kSessionBoundsS in minutes, paired by index: 14400 s at index 2 is 240.
// Change both arrays together.
constexpr std::array<std::uint64_t, 4> kSessionBoundsMin = {10, 60, 240, 720};

// The keys belong to one day and are cleared when it changes; pending events are kept across that
// change until the reader takes them out.
struct DayBook {
  std::int64_t day = 0;
  std::vector<std::string> keys;
  PendingOutcomeEvents pending;
};
Guarded<DayBook>& day_book() {
  static Guarded<DayBook> book;
  return book;
}
Guarded<std::deque<std::string>>& ring() {
  static Guarded<std::deque<std::string>> texts;
  return texts;
}

std::mutex g_readings_mutex;
// Call with g_readings_mutex held: the slot is a plain object that set_measurement_readings may
// replace from another thread.
MeasurementReadings& readings_slot() {
  static MeasurementReadings readings = system_measurement_readings();
  return readings;
}
std::atomic<std::int64_t> g_start_ns{0};
std::atomic<bool> g_start_set{false};

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}
bool has(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// Lengths are in bytes and both ends are allowed. A min of 1 is what refuses an empty suffix,
// since the character test alone passes on empty text.
bool all_of(std::string_view text, std::size_t min, std::size_t max, bool (*ok)(char)) {
  return text.size() >= min && text.size() <= max && std::ranges::all_of(text, ok);
}
bool digit(char c) { return c >= '0' && c <= '9'; }
bool word_char(char c) { return (c >= 'a' && c <= 'z') || digit(c) || c == '_'; }
bool tool_char(char c) { return word_char(c) || c == '-'; }

// Reads the digits after the last 'p' of the pixel format: "yuv420p10le" gives "10", and "yuv420p"
// has none and counts as "8". Another run, as in "yuv444p16le", is "bilinmiyor". The p010 and p012
// names are caught first because their digits carry a leading zero that the run test would not
// accept.
std::string bit_depth(std::string_view format) {
  if (format.starts_with("p010")) return "10";
  if (format.starts_with("p012")) return "12";
  const auto p = format.rfind('p');
  if (p == std::string_view::npos || p + 1 == format.size()) return "8";
  std::size_t end = p + 1;
  while (end < format.size() && digit(format[end])) ++end;
  const std::string_view run = format.substr(p + 1, end - p - 1);
  if (run.empty()) return "8";
  if (run == "10" || run == "12") return std::string(run);
  return "bilinmiyor";
}

std::string chroma_of(std::string_view format) {
  if (has(format, "444")) return "444";
  if (has(format, "422")) return "422";
  if (has(format, "420")) return "420";
  // These names do not spell out their 4:2:0 subsampling, so the substring tests above miss them.
  if (format.starts_with("nv12") || format.starts_with("p010") || format.starts_with("p012"))
    return "420";
  return "bilinmiyor";
}

// Takes the classes already made by classify_media_codec, not raw names. An unknown bit or chroma
// matches no row and ends as "diger"; for prores the chroma alone decides.
std::string profile_of(std::string_view codec, std::string_view bit, std::string_view chroma) {
  struct Row {
    std::string_view codec, bit, chroma, profil;
  };
  static constexpr Row kRows[] = {
      {"hevc", "8", "420", "main"},        {"hevc", "10", "420", "main10"},
      {"hevc", "10", "422", "main422_10"}, {"hevc", "12", "422", "main422_12"},
      {"h264", "8", "420", "high"},        {"h264", "10", "420", "high10"},
      {"h264", "10", "422", "high422"},
  };
  for (const Row& row : kRows)
    if (row.codec == codec && row.bit == bit && row.chroma == chroma)
      return std::string(row.profil);
  if (codec == "prores" && chroma == "444") return "4444";
  if (codec == "prores" && chroma == "422") return "422";
  return "diger";
}

std::string container_of(const std::optional<std::string>& file_name) {
  if (!file_name) return "diger";
  const auto dot = file_name->rfind('.');
  if (dot == std::string::npos) return "diger";
  // Only the text after the last dot counts, in lower case: "A001.take2.MOV" is "mov". A name
  // ending in a dot gives an empty extension and "diger".
  const std::string ext = lower_ascii(std::string_view(*file_name).substr(dot + 1));
  if (ext == "mov" || ext == "qt") return "mov";
  if (ext == "mp4" || ext == "m4v") return "mp4";
  if (ext == "mxf") return "mxf";
  if (ext == "mts" || ext == "m2ts") return "mts";
  if (ext == "insv") return "insv";
  if (ext == "braw") return "braw";
  return "diger";
}

std::string fps_class(double fps) {
  if (fps < 25) return "lt25";
  if (fps <= 31) return "25_30";
  if (fps <= 65) return "48_60";
  if (fps <= 130) return "100_120";
  return "ge200";
}

std::string hdr_of(std::optional<std::string_view> transfer) {
  if (!transfer) return "yok";
  const std::string t = lower_ascii(*transfer);
  // Matches by substring, so full transfer names work: "smpte2084" is "pq" and "arib-std-b67" is
  // "hlg".
  if (has(t, "2084")) return "pq";
  if (has(t, "b67") || has(t, "hlg")) return "hlg";
  return "yok";
}

// Keeps only ASCII letters, digits, space, '-' and '_', so the cut at 32 bytes can't split a
// multi-byte character. Trimming comes after the filter because dropping characters can expose
// spaces at the ends: "(DJI) Osmo ™" becomes "DJI Osmo".
std::string model_of(std::string_view camera) {
  std::string kept;
  for (char c : camera) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || digit(c) || c == ' ' ||
                    c == '-' || c == '_';
    if (ok) kept += c;
  }
  const auto first = kept.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  const auto last = kept.find_last_not_of(" \t\r\n");
  kept = kept.substr(first, last - first + 1);
  return kept.substr(0, 32);
}

// Upper bounds are exclusive: exactly 100'000'000 bytes is "lt1gb". clip_bucket follows the same
// rule.
std::string file_bucket(std::uint64_t bytes) {
  if (bytes < 100'000'000) return "lt100mb";
  if (bytes < 1'000'000'000) return "lt1gb";
  if (bytes < 4'000'000'000) return "lt4gb";
  return "ge4gb";
}

std::string clip_bucket(std::uint64_t ms) {
  if (ms < 10'000) return "lt10s";
  if (ms < 60'000) return "lt60s";
  if (ms < 300'000) return "lt300s";
  if (ms < 1'800'000) return "lt1800s";
  return "ge1800s";
}

std::string session_bucket(const MeasurementReadings& readings) {
  const auto start = process_start_instant();
  if (!start) return "lt10";
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::seconds>(readings.uptime() - *start).count();
  // A start later than the reading would give a negative span; clamped to 0 before the cast, it
  // lands in the first bucket instead of wrapping to a huge value.
  const auto seconds = static_cast<std::uint64_t>(std::max<std::int64_t>(elapsed, 0));
  for (std::size_t i = 0; i < kSessionBoundsS.size(); ++i)
    if (seconds < kSessionBoundsS[i]) return fill_in("lt{}", kSessionBoundsMin[i]);
  return "ge720";
}

std::string media_key_or_unknown(const std::optional<MediaDescriptor>& media) {
  return media ? media_event_key(*media) : std::string(kNoMediaKey);
}

std::string fs_kind(std::optional<std::string_view> fs_type) {
  if (!fs_type) return "bilinmiyor";
  const std::string t = lower_ascii(*fs_type);
  if (t == "apfs" || t == "hfs" || t == "exfat" || t == "ntfs") return t;
  if (t == "msdos") return "fat";
  // Network file systems share the one class "ag".
  if (t == "nfs" || t == "smbfs" || t == "afpfs" || t == "webdav") return "ag";
  return "diger";
}

}  // namespace

std::string_view stage_name(OutcomeStage stage) {
  return kStageNames[static_cast<std::size_t>(stage)];
}

// Matches anywhere in the lower-cased name, so longer encoder names and tags such as "hvc1" or
// "avc1" still find their family.
std::string codec_family(std::string_view codec) {
  const std::string c = lower_ascii(codec);
  if (has(c, "prores")) return "prores";
  if (has(c, "hevc") || has(c, "h265") || has(c, "hvc1")) return "hevc";
  if (has(c, "h264") || has(c, "avc")) return "h264";
  if (has(c, "av1")) return "av1";
  if (has(c, "vp9")) return "vp9";
  return "diger";
}

std::string camera_brand(std::string_view camera) {
  static constexpr std::pair<std::string_view, std::string_view> kBrands[] = {
      {"iphone", "apple"},
      {"apple", "apple"},
      {"insta360", "insta360"},
      {"gopro", "gopro"},
      {"dji", "dji"},
      {"osmo", "dji"},
      {"sony", "sony"},
      {"canon", "canon"},
      {"panasonic", "panasonic"},
      {"lumix", "panasonic"},
      {"fujifilm", "fujifilm"},
      {"nikon", "nikon"},
      {"blackmagic", "blackmagic"},
      {"samsung", "samsung"},
      {"pixel", "google"},
      {"google", "google"},
      {"xiaomi", "xiaomi"},
  };
  const std::string name = lower_ascii(camera);
  // The first row whose word occurs in the name wins, so row order matters if words overlap.
  // Product words stand beside brand words for names that lack the brand: "Osmo Pocket" is still
  // "dji".
  for (const auto& [word, brand] : kBrands)
    if (has(name, word)) return std::string(brand);
  return "diger";
}

std::string frame_size_class(std::int64_t width, std::int64_t height) {
  // Uses the larger side, so a portrait 1080x1920 frame gets the same "hd" as a landscape one.
  const std::int64_t side = std::max(width, height);
  if (side < 1920) return "hd_alti";
  if (side < 3840) return "hd";
  if (side < 5000) return "4k";
  if (side < 7000) return "6k";
  return "8k";
}

MediaDescriptor classify_media_codec(const MediaEventInput& in) {
  MediaDescriptor d;
  if (!in.codec) {
    d.codec = "diger";
  } else {
    const std::string c = lower_ascii(*in.codec);
    // Must come before the fallback: codec_family would find "prores" in a raw variant and put it
    // in the ordinary family.
    if (has(c, "prores") && has(c, "raw"))
      d.codec = "prores_raw";
    else if (has(c, "braw"))
      d.codec = "braw";
    else if (has(c, "mjpeg"))
      d.codec = "mjpeg";
    else if (has(c, "dnxh"))
      d.codec = "dnxhd";
    else
      d.codec = codec_family(c);
  }
  d.bit = in.pixel_format ? bit_depth(*in.pixel_format) : "bilinmiyor";
  d.chroma = in.pixel_format ? chroma_of(*in.pixel_format) : "bilinmiyor";
  // Needs codec, bit and chroma already filled in, so it stays after them.
  d.profil = profile_of(d.codec, d.bit, d.chroma);
  d.kapsayici = container_of(in.file_name);
  d.boyut = in.width && in.height ? frame_size_class(*in.width, *in.height) : "bilinmiyor";
  if (!in.fps)
    d.fps = "bilinmiyor";
  else
    d.fps = std::isnan(*in.fps) ? "ge200" : fps_class(*in.fps);
  d.hdr = hdr_of(in.color_transfer ? std::optional<std::string_view>(*in.color_transfer)
                                   : std::nullopt);
  d.vfr = in.vfr ? "evet" : "hayir";
  d.marka = in.camera ? camera_brand(*in.camera) : "bilinmiyor";
  d.model = in.camera ? model_of(*in.camera) : "";
  return d;
}

MediaDescriptor describe_file_for_event(const std::filesystem::path& path,
                                        std::optional<std::string_view> color_transfer) {
  MediaEventInput in;
  in.file_name = path.filename().string();
  if (color_transfer) in.color_transfer = std::string(*color_transfer);
  return classify_media_codec(in);
}

std::string media_event_key(const MediaDescriptor& d) {
  // Only the key shortens "bilinmiyor" to "x"; the descriptor keeps the word. A clip known only as
  // h264 gives "h264_x_x".
  const auto x = [](const std::string& v) { return v == "bilinmiyor" ? std::string("x") : v; };
  return d.codec + "_" + x(d.bit) + "_" + x(d.chroma);
}

// Limits which codes reach an event, so free text can't slip in: "av.-22" passes, while
// "ffmpeg.1234" is too long and "io.Not found" has characters outside the set. The split is at the
// first dot, so a second dot fails the character test.
bool event_error_code(std::string_view code) {
  if (code == "bilinmiyor" || code == "zaman_asimi" || code == "bellek_siniri") return true;
  const auto dot = code.find('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view prefix = code.substr(0, dot);
  std::string_view suffix = code.substr(dot + 1);
  if (prefix == "io") return all_of(suffix, 1, 24, word_char);
  if (prefix == "av") {
    if (suffix.starts_with('-')) suffix.remove_prefix(1);
    return all_of(suffix, 1, 6, digit);
  }
  if (prefix == "ffmpeg" || prefix == "ffprobe") return all_of(suffix, 1, 3, digit);
  if (prefix == "whisper" || prefix == "vision") return all_of(suffix, 1, 16, tool_char);
  return false;
}

std::string outcome_measure_key(OutcomeStage stage, bool slow,
                                const std::optional<MediaDescriptor>& media) {
  return fill_in("hata.{}.{}.{}", stage_name(stage), slow ? "yavas" : "basarisiz",
                 media_key_or_unknown(media));
}

void count_stage_media(OutcomeStage stage, const std::optional<MediaDescriptor>& media) {
  add_usage_count(fill_in("tamam.{}.{}", stage_name(stage), media_key_or_unknown(media)), 1);
}

void record_slow_job_measurement(OutcomeStage stage, const std::optional<MediaDescriptor>& media,
                                 const OutcomeMeasures& measures) {
  if (measures.duration_ms < kSlowMs) return;
  add_usage_count(outcome_measure_key(stage, true, media), 1);
  if (measures.duration_ms >= kSlowEventMs)
    record_outcome_event(stage, true, "bilinmiyor", media, measures);
}

void record_outcome_event(OutcomeStage stage, bool slow, std::string_view code,
                          const std::optional<MediaDescriptor>& media,
                          const OutcomeMeasures& measures) {
  // Without media the event describes an empty input, whose codec is "diger"; the counters use
  // kNoMediaKey for the same case, so the two differ.
  const MediaDescriptor d = media ? *media : classify_media_codec({});
  MeasurementReadings readings;
  {
    std::lock_guard lock(g_readings_mutex);
    // Copied so that the readings are called after the mutex is released; a slow reading, or one
    // that replaces the readings, does not run under it.
    readings = readings_slot();
  }
  const bool on_battery = readings.on_battery();
  const std::string guc = on_battery ? "pil" : "priz";
  // On battery the power check answers "on battery" before it looks at the heat.
  const std::string isi = !on_battery && readings.hot() ? "yuksek" : "normal";
  const std::string asama(stage_name(stage));
  const std::string sonuc = slow ? "yavas" : "basarisiz";
  const std::string hata_kodu = event_error_code(code) ? std::string(code) : "bilinmiyor";

  {
    // Written before the day book's checks, so repeats and events over the daily cap still show
    // here. A text looks like "proxy.basarisiz av.-22 hevc_main10_10_420 mov 4k 25_30 pq". The
    // oldest goes first, keeping at most 20, and the lock is dropped before the day book's is
    // taken.
    auto texts = ring().lock();
    if (texts) {
      auto& list = **texts;
      if (list.size() >= kRingTexts) list.pop_front();
      list.push_back(fill_in("{}.{} {} {}_{}_{}_{} {} {} {} {}", asama, sonuc, hata_kodu, d.codec,
                             d.profil, d.bit, d.chroma, d.kapsayici, d.boyut, d.fps, d.hdr));
    }
  }

  auto book = day_book().lock();
  if (!book) return;
  const std::int64_t today = measurement_day(readings.unix_seconds());
  if ((*book)->day != today) {
    (*book)->day = today;
    (*book)->keys.clear();
  }
  // Counts the day's keys, not the pending events, so draining the queue does not open room for
  // more on the same day.
  if ((*book)->keys.size() >= kEventsPerDay) return;
  const std::string media_json = nlohmann::ordered_json(d).dump();
  // The hash covers stage, result, media and code but not duration, sizes or power context: the
  // same failure on a similar clip is queued once a day even if those differ. The day in front
  // separates equal failures on different days.
  const std::string key = fill_in(
      "{}:{}", today, hex16(xxh64_of(fill_in("{}|{}|{}|{}", asama, sonuc, media_json, hata_kodu))));
  if (std::ranges::find((*book)->keys, key) != (*book)->keys.end()) return;
  nlohmann::ordered_json event{
      {"asama", asama},
      {"sonuc", sonuc},
      {"hata_kodu", hata_kodu},
      {"sure_kova", measure_bucket(measures.duration_ms, kDurationBounds)},
      {"medya", d},
      {"dosya_kova", file_bucket(measures.file_bytes)},
      {"klip_suresi_kova", clip_bucket(measures.clip_ms)},
      {"baglam", {{"guc", guc}, {"isi", isi}, {"oturum_dk_kova", session_bucket(readings)}}},
  };
  (*book)->keys.push_back(key);
  (*book)->pending.emplace_back(key, event.dump());
}

void media_event_properties(std::optional<std::string_view> codec,
                            std::optional<std::int64_t> width, std::optional<std::int64_t> height,
                            std::optional<std::string_view> color_transfer,
                            std::optional<std::string_view> camera,
                            std::optional<std::string_view> fs_type) {
  std::vector<std::string> keys{"medya.klip", "medya.fs." + fs_kind(fs_type),
                                "medya.codec." + (codec ? codec_family(*codec) : "bilinmiyor")};
  // With either dimension missing no size key is added, whereas a missing codec, camera or file
  // system is counted as "bilinmiyor".
  if (width && height) keys.push_back("medya.boyut." + frame_size_class(*width, *height));
  if (color_transfer &&
      (has(*color_transfer, "2084") || has(*color_transfer, "b67") || has(*color_transfer, "hlg")))
    keys.emplace_back("medya.hdr");
  keys.push_back("medya.kamera." + (camera ? camera_brand(*camera) : "bilinmiyor"));
  add_usage_counts_once(keys);
}

namespace {
Guarded<std::uint64_t>& battery_work() {
  static Guarded<std::uint64_t> ms;
  return ms;
}
}  // namespace

void add_on_battery_work_ms(std::uint64_t ms) {
  // Adds no more than the room left, so the total stops at UINT64_MAX instead of wrapping: with 5
  // left, adding 10 adds 5. If the lock can't be had, the time is not counted.
  if (auto total = battery_work().lock()) **total += std::min(ms, UINT64_MAX - **total);
}
std::uint64_t on_battery_work_ms() {
  auto total = battery_work().lock();
  return total ? **total : 0;
}
void reset_on_battery_work_ms() {
  if (auto total = battery_work().lock()) **total = 0;
}

void count_channel_run(std::string_view channel, std::uint64_t ms) {
  if (channel != "ocr" && channel != "konusma" && channel != "gorsel") return;
  const std::string name(channel);
  {
    // One hold of the usage mutex covers the run's counters, so another holder can't see the clip
    // counted without its time. It ends before the calls below that are not the _locked kind.
    std::lock_guard lock(usage_mutex());
    add_usage_count_locked(name + ".klip", 1);
    add_usage_count_locked(name + ".ms", ms);
    if (ms >= 60000) add_usage_count_locked(name + ".uzun", 1);
  }
  static constexpr std::array<std::uint64_t, 4> kRunBounds = {1000, 5000, 15000, 60000};
  bucket_measure_key(fill_in("sense.{}.klip_ms", name), ms, kRunBounds);
  // Power is read once, after the run, and the whole duration goes to that side even if the supply
  // changed midway.
  if (measurement_readings().on_battery()) {
    add_usage_count("guc.pil_ms", ms);
    add_on_battery_work_ms(ms);
  } else {
    add_usage_count("guc.priz_ms", ms);
  }
}

std::optional<std::vector<std::string>> recent_outcome_texts() {
  // Does not wait for the lock. An empty ring gives an empty list, which differs from nullopt.
  auto texts = ring().try_lock();
  if (!texts) return std::nullopt;
  return std::vector<std::string>((*texts)->begin(), (*texts)->end());
}

bool with_pending_outcome_events(const std::function<void(PendingOutcomeEvents&)>& use) {
  auto book = day_book().lock();
  if (!book) return false;
  // The callback must not record an outcome event, since that takes this same lock. Nothing is
  // cleared here: the callback removes what it has taken, and the day's keys stay, so a drained
  // event is not queued again that day.
  use((*book)->pending);
  return true;
}

MeasurementReadings system_measurement_readings() {
  return {
      [] {
        const auto s = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
        return static_cast<std::int64_t>(std::max<std::int64_t>(s, 0));
      },
      [] { return std::chrono::steady_clock::now(); },
      [] { return battery_state().on_battery; },
      [] { return power_pressure() == BrakeReason::Isi; },
  };
}

void set_measurement_readings(MeasurementReadings readings) {
  std::lock_guard lock(g_readings_mutex);
  readings_slot() = std::move(readings);
}

const MeasurementReadings& measurement_readings() {
  std::lock_guard lock(g_readings_mutex);
  return readings_slot();
}

// Whole UTC days: 86399 is day 0 and 86400 is day 1.
std::int64_t measurement_day(std::int64_t unix_seconds) {
  return unix_seconds < 0 ? 0 : unix_seconds / 86400;
}

void set_process_start_instant(std::chrono::steady_clock::time_point at) {
  // The value is stored before the flag and the reader checks the flag first, so a set flag means
  // the value is there. Raw clock ticks go in and come back unchanged.
  g_start_ns.store(at.time_since_epoch().count());
  g_start_set.store(true);
}

std::optional<std::chrono::steady_clock::time_point> process_start_instant() {
  if (!g_start_set.load()) return std::nullopt;
  return std::chrono::steady_clock::time_point(
      std::chrono::steady_clock::duration(g_start_ns.load()));
}

namespace outcome_detail {
void reset_for_tests() {
  if (auto texts = ring().lock()) (*texts)->clear();
  // Resets day, keys and queue together. Replaced readings stay in force, so a test that set them
  // must restore them itself.
  if (auto book = day_book().lock()) **book = {};
  reset_on_battery_work_ms();
  g_start_set.store(false);
}
}  // namespace outcome_detail

}  // namespace corvak::app
