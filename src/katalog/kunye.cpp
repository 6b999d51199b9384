/*
 * Builds a clip's detail from its catalogue row, a fresh ffprobe listing and, where the row lacks
 * them, the exposure and timecode read from the file. clip_detail copies the row out under a short
 * lock, reads the disk with no lock held, and locks again for each value it writes back. The JSON
 * helpers turn missing or malformed members into absent or zero values, so odd ffprobe output
 * thins the answer without failing it. Only a failed lock or row read ends the call with an error.
 */
#include "katalog/kunye.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "guc/power_state.h"
#include "runtime/json_fields.h"
#include "runtime/try.h"
#include "scan/ffprobe_helpers.h"
#include "scan/gpmf_track.h"
#include "scan/media_probe.h"
#include "scan/place_names.h"
#include "scan/vendor_metadata.h"
#include "surec/limited_run.h"
#include "surec/programs.h"

namespace corvak::katalog {
namespace {

namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;

// NaN and the infinities have no form in JSON, so to_json passes its doubles through here and they
// become absent values.
std::optional<double> finite(std::optional<double> v) {
  if (v && !std::isfinite(*v)) return std::nullopt;
  return v;
}

// Decimal digits with an optional leading "+" that fit 32 bits unsigned.
std::optional<std::uint32_t> digits_u32(const nlohmann::json& value) {
  if (!value.is_string()) return std::nullopt;
  std::string_view text = value.get_ref<const std::string&>();
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // n is at most 4294967295 before each step, so n * 10 + 9 cannot overflow 64 bits.
    // "4294967295" is accepted, while "4294967296" goes over the limit at its last digit and gives
    // none.
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
    if (n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(n);
}

// A non-negative JSON integer, its low 32 bits.
std::optional<std::uint32_t> low_bits_u32(const nlohmann::json& value) {
  // Larger numbers wrap and are not refused: 4294967297 comes back as 1. Negative numbers,
  // fractions and texts fall through to none.
  if (value.is_number_unsigned()) return static_cast<std::uint32_t>(value.get<std::uint64_t>());
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
    return static_cast<std::uint32_t>(value.get<std::int64_t>());
  return std::nullopt;
}

// Lets callers look up a member without first checking that the value is an object or that the key
// exists. The result refers either to the shared static null or into the object itself, so the
// object has to outlive it.
const nlohmann::json& member_or_null(const nlohmann::json& object, const char* key) {
  static const nlohmann::json null;
  if (!object.is_object()) return null;
  const auto it = object.find(key);
  return it == object.end() ? null : *it;
}

// Reads the sample size from the codec name where the name carries it: "pcm_s16le" gives 16 and
// "pcm_f32le" gives 32. "pcm_alaw" has an 'a' in the deciding place, so it skips the PCM branch
// and ends as none.
std::optional<std::uint32_t> bit_depth(const std::optional<std::string>& codec,
                                       const nlohmann::json& stream) {
  if (!codec) return std::nullopt;
  const std::string& c = *codec;
  if (c.starts_with("pcm_") && c.size() > 4 && (c[4] == 's' || c[4] == 'u' || c[4] == 'f')) {
    std::uint32_t n = 0;
    std::size_t i = 5;
    // Capping at 1000 keeps a long run of digits from wrapping round to a size that the list below
    // would accept.
    for (; i < c.size() && c[i] >= '0' && c[i] <= '9'; ++i)
      n = std::min<std::uint32_t>(n * 10 + static_cast<std::uint32_t>(c[i] - '0'), 1000);
    if (i == 5) return std::nullopt;
    // Other sizes are refused, so a name such as "pcm_s20le" gives none and not 20.
    if (n == 8 || n == 16 || n == 24 || n == 32 || n == 64) return n;
    return std::nullopt;
  }
  if (c == "alac" || c == "flac") {
    // These two names say nothing about the sample size, so it comes from a stream member, which
    // has to be a text of digits. Zero counts as not stated.
    const auto bits = digits_u32(member_or_null(stream, "bits_per_raw_sample"));
    if (bits && *bits != 0) return bits;
  }
  return std::nullopt;
}

// Only the text is lowered, so the word must be given in lower case already. An absent text
// contains nothing.
bool contains_lower(const std::optional<std::string>& text, std::string_view word) {
  return text && ascii_lower(*text).find(word) != std::string::npos;
}

// An empty text is blank too, since the search then finds no character at all.
bool blank(const std::string& text) {
  return text.find_first_not_of(" \t\r\n\v\f") == std::string::npos;
}

// A copy of the row's columns that owns its values, so clip_detail can go on using them after it
// has let go of the catalogue lock.
struct CatalogueRow {
  bool timecode_set = false;
  std::string path;
  std::optional<std::string> camera_raw;
  std::optional<std::int64_t> captured_at, gps_saati;
  std::optional<std::string> timecode, pix_fmt, color_transfer;
  std::optional<double> lat, lon;
  std::optional<std::int64_t> iso;
  std::optional<double> enstantane_sn, diyafram, odak_mm;
  std::optional<std::int64_t> odak_esdeger;
  std::optional<std::string> lens;
  std::optional<std::int64_t> created_at;
};

db::SqlResult<CatalogueRow> read_row(db::Connection& db, std::int64_t id) {
  CatalogueRow r;
  // Asked apart from the text because NULL and an empty timecode mean different things: NULL is
  // not looked up yet, while empty is looked up with nothing found. Only the first makes
  // clip_detail search the file again.
  auto set = db.query_int64("SELECT timecode IS NOT NULL FROM files WHERE id = ?1", id);
  if (!set) return std::unexpected(std::move(set).error());
  r.timecode_set = *set != 0;
  auto stmt = db.prepare(
      "SELECT path, camera_raw, captured_at, gps_saati, timecode, pix_fmt, color_transfer,\n"
      "lat, lon, iso, enstantane_sn, diyafram, odak_mm, odak_esdeger, lens, created_at\n"
      "FROM files WHERE id = ?1");
  if (!stmt) return std::unexpected(std::move(stmt).error());
  CORVAK_TRY(stmt->bind(1, id));
  auto row = stmt->step();
  if (!row) return std::unexpected(std::move(row).error());
  if (!*row) return std::unexpected(db::SqliteError::generic("Query returned no rows"));
  // The column numbers below follow the order of the SELECT list, so a column added or moved there
  // has to be moved here as well.
  r.path = stmt->column_text(0);
  r.camera_raw = stmt->column_optional_text(1);
  r.captured_at = stmt->column_optional_int64(2);
  r.gps_saati = stmt->column_optional_int64(3);
  r.timecode = stmt->column_optional_text(4);
  r.pix_fmt = stmt->column_optional_text(5);
  r.color_transfer = stmt->column_optional_text(6);
  r.lat = stmt->column_optional_double(7);
  r.lon = stmt->column_optional_double(8);
  r.iso = stmt->column_optional_int64(9);
  r.enstantane_sn = stmt->column_optional_double(10);
  r.diyafram = stmt->column_optional_double(11);
  r.odak_mm = stmt->column_optional_double(12);
  r.odak_esdeger = stmt->column_optional_int64(13);
  r.lens = stmt->column_optional_text(14);
  r.created_at = stmt->column_optional_int64(15);
  return r;
}

// A guarded fill of a NULL column; its outcome and a poisoned lock are of no
// interest to the answer.
template <class T>
void fill_in_column(Guarded<db::Connection>& catalogue, std::string_view sql, std::int64_t id,
                    const T& value) {
  // The lock is taken here for one statement, so the caller must not be holding it. The SQL takes
  // the id as ?1 and the value as ?2, and has to test for NULL itself, so that a value stored in
  // the meantime is not overwritten.
  auto guard = catalogue.lock();
  if (!guard) return;
  (void)(*guard)->execute(sql, id, value);
}

}  // namespace

// ordered_json keeps the members in the order listed here.
void to_json(ojson& j, const ClipDetail& d) {
  j = ojson{{"timecode", d.timecode},
            {"pix_fmt", d.pix_fmt},
            {"color_transfer", d.color_transfer},
            {"lat", finite(d.lat)},
            {"lon", finite(d.lon)},
            {"yer", d.yer},
            {"iso", d.iso},
            {"enstantane_sn", finite(d.enstantane_sn)},
            {"diyafram", finite(d.diyafram)},
            {"odak_mm", finite(d.odak_mm)},
            {"odak_esdeger", d.odak_esdeger},
            {"lens", d.lens},
            {"eklenme", d.eklenme},
            {"cekim_ani", d.cekim_ani},
            {"cekim_ani_duvar", d.cekim_ani_duvar},
            {"saat_farki", d.saat_farki},
            {"goruntu", d.goruntu},
            {"ses", d.ses}};
}

std::optional<std::string> stream_text_field(const nlohmann::json& stream, std::string_view field) {
  if (!stream.is_object()) return std::nullopt;
  const auto it = stream.find(std::string(field));
  if (it == stream.end() || !it->is_string()) return std::nullopt;
  const std::string& text = it->get_ref<const std::string&>();
  const auto first = text.find_first_not_of(" \t\r\n\v\f");
  if (first == std::string::npos) return std::nullopt;
  const auto last = text.find_last_not_of(" \t\r\n\v\f");
  std::string trimmed = text.substr(first, last - first + 1);
  // Compared after trimming, so " unknown " is dropped as well. The comparison respects case:
  // "Unknown" is kept as a real value.
  if (trimmed == "unknown") return std::nullopt;
  return trimmed;
}

std::optional<AudioTrack> next_audio_track(const nlohmann::json& streams, std::size_t& position) {
  if (!streams.is_array()) return std::nullopt;
  while (position < streams.size()) {
    // The position moves on before the type is checked. A stream that is not audio is thus passed
    // over instead of being met again forever, and the next call starts after the track returned
    // here.
    const nlohmann::json& stream = streams[position++];
    const nlohmann::json& type = member_or_null(stream, "codec_type");
    if (!type.is_string() || type.get_ref<const std::string&>() != "audio") continue;
    AudioTrack track;
    track.kodek = stream_text_field(stream, "codec_name");
    track.kanal = low_bits_u32(member_or_null(stream, "channels")).value_or(0);
    const nlohmann::json& rate = member_or_null(stream, "sample_rate");
    // The rate is tried as a text of digits first and as a number second, so "48000" and 48000
    // both give 48000. Anything else gives 0.
    track.hz = digits_u32(rate).or_else([&] { return low_bits_u32(rate); }).value_or(0);
    track.bit = bit_depth(track.kodek, stream);
    return track;
  }
  return std::nullopt;
}

ClipStreams clip_streams_from_output(const nlohmann::json& output) {
  // Static because the streams reference below may be bound to it. Output without a stream array
  // is then handled as a list of no streams, with no branch of its own.
  static const nlohmann::json empty = nlohmann::json::array();
  const nlohmann::json& listed = member_or_null(output, "streams");
  const nlohmann::json& streams = listed.is_array() ? listed : empty;
  ClipStreams out;
  if (const nlohmann::json* video = scan::primary_video_stream(streams)) {
    out.video = VideoInfo{.kodek = stream_text_field(*video, "codec_name"),
                          .profil = stream_text_field(*video, "profile"),
                          .renk_uzayi = stream_text_field(*video, "color_primaries"),
                          .tarama = stream_text_field(*video, "field_order")};
  }
  std::size_t position = 0;
  while (auto track = next_audio_track(streams, position)) out.audio.push_back(std::move(*track));
  out.gopro_track = scan::has_gpmf_track(streams);
  return out;
}

std::optional<ClipStreams> probe_clip_streams(const fs::path& path, const std::string& ffprobe) {
  // The path is one argument of its own: no shell ever reads it.
  Command command = low_priority_command(ffprobe, power_pressure().has_value());
  for (const char* a : {"-v", "error", "-show_streams", "-of", "json"}) command.arg(a);
  command.arg(path.string());
  auto run = run_tool_capture("ffprobe", command, 30);
  if (!run || !run->success) return std::nullopt;
  // With exceptions switched off, text that is not JSON comes back as a discarded value instead of
  // throwing.
  auto output = nlohmann::json::parse(run->out, nullptr, false);
  if (output.is_discarded()) return std::nullopt;
  return clip_streams_from_output(output);
}

std::optional<double> insta360_exposure_seconds(const fs::path& path) {
  const auto seconds = scan::read_insta360_trailer(path).enstantane_sn;
  // NaN needs its own test, because both range comparisons are false for it and would let it
  // through.
  if (!seconds || !std::isfinite(*seconds) || *seconds <= 0 || *seconds > 60) return std::nullopt;
  return seconds;
}

std::expected<ClipDetail, std::string> clip_detail(const ClipDetailSources& sources,
                                                   std::int64_t id, std::string_view dil) {
  CatalogueRow row;
  ClipDetail d;
  {
    // The guard lives only in this block. Everything after it may run ffprobe or read the file,
    // and fill_in_column takes the lock again, so nothing below may move into the block.
    auto guard = sources.catalogue->lock();
    if (!guard) return std::unexpected(std::move(guard).error());
    auto read = read_row(**guard, id);
    if (!read) return std::unexpected(read.error().message);
    row = std::move(*read);
    // Without a camera name or a clock the offset stays 0, and a look-up with no result gives 0 as
    // well. The look-up uses the connection, so it belongs under this guard.
    if (row.camera_raw && !blank(*row.camera_raw) && sources.clock)
      d.saat_farki =
          sources.clock->camera_clock_offset_by_name(**guard, *row.camera_raw).value_or(0);
  }
  // A position of exactly 0, 0 is taken as no position and both halves are dropped. A zero in one
  // half alone is kept: 0.0 and 32.5 remain a point and get a place name. When only one half is
  // stored it is passed on, but no place is looked up.
  if (row.lat && row.lon && *row.lat == 0.0 && *row.lon == 0.0) {
    row.lat.reset();
    row.lon.reset();
  } else if (row.lat && row.lon) {
    d.yer =
        scan::embedded_gazetteer().region_for_point(*row.lat, *row.lon, dil.empty() ? "tr" : dil);
  }
  d.lat = row.lat;
  d.lon = row.lon;

  bool gopro = contains_lower(row.camera_raw, "gopro");
  std::optional<std::string> timecode = row.timecode;
  std::optional<double> exposure = row.enstantane_sn;
  std::error_code ec;
  // The error_code form does not throw, so a file on an absent disk just skips this block. The
  // answer then holds what the row knows, without streams.
  if (fs::is_regular_file(row.path, ec)) {
    // A failed probe leaves the stream fields empty and does not stop the exposure and timecode
    // steps below.
    if (auto streams = probe_clip_streams(row.path, sources.ffprobe)) {
      d.goruntu = streams->video;
      d.ses = streams->audio;
      gopro = gopro || streams->gopro_track;
    }
    if (!exposure && contains_lower(row.camera_raw, "insta360")) {
      if (auto seconds = insta360_exposure_seconds(row.path)) {
        fill_in_column(
            *sources.catalogue,
            "UPDATE files SET enstantane_sn = ?2 WHERE id = ?1 AND enstantane_sn IS NULL", id,
            *seconds);
        // The value found is shown in this answer even when the write above did not take place.
        exposure = seconds;
      }
    }
    if (!row.timecode_set) {
      // Only a run that looked records "none": a failed one leaves the column
      // unread, to be looked at again next time.
      timecode = scan::look_up_timecode_using(row.path, sources.ffprobe);
      if (timecode)
        fill_in_column(*sources.catalogue,
                       "UPDATE files SET timecode = ?2 WHERE id = ?1 AND timecode IS NULL", id,
                       *timecode);
    }
  }
  // The empty text matters only in the column, as the mark of a finished search. The card gets an
  // absent value.
  if (timecode && timecode->empty()) timecode.reset();
  d.timecode = timecode;
  d.pix_fmt = row.pix_fmt;
  d.color_transfer = row.color_transfer;
  d.iso = row.iso;
  d.enstantane_sn = exposure;
  d.diyafram = row.diyafram;
  // odak_mm is passed on only together with odak_esdeger. A row with 35 in the first and NULL in
  // the second yields neither.
  if (row.odak_esdeger) {
    d.odak_esdeger = *row.odak_esdeger != 0;
    d.odak_mm = row.odak_mm;
  }
  d.lens = row.lens;
  // Zero and negative times count as not recorded.
  if (row.created_at && *row.created_at > 0) d.eklenme = row.created_at;
  // gps_saati wins over captured_at when both are set, and cekim_ani_duvar then stays false.
  if (row.gps_saati) {
    d.cekim_ani = row.gps_saati;
  } else if (row.captured_at) {
    d.cekim_ani = row.captured_at;
    // This has to come after the probe, which can set gopro from the data track when the camera
    // name does not show it. A GoPro clip with an offset of 0 gives true, one with an offset of
    // 3600 gives false.
    d.cekim_ani_duvar = gopro && d.saat_farki == 0;
  }
  return d;
}

}  // namespace corvak::katalog
