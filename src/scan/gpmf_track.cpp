/*
 * Locates a clip's metadata track through its MP4 boxes, reads the first samples from the file and
 * collects position, start time, ISO and shutter values from them. read_gpmf_track drives this: it
 * loads the moov box, turns one track's tables into file offsets and sizes, and passes each sample
 * to parse_gpmf_klv. That parser recurses into containers and applies the latest TYPE, SCAL and
 * GPSF of a level to the entries after them, so entry order matters. Results gather in one
 * GpmfFindings shared by the samples, where the first accepted position and start time stay.
 */
#include "scan/gpmf_track.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "scan/capture_time_text.h"
#include "scan/iso_boxes.h"
#include "scan/shooting_settings.h"

namespace corvak::scan {

namespace {

constexpr int kTopLevelBoxLimit = 4096;
constexpr std::uint64_t kMoovLimit = 32ull << 20;
// Together with the two byte limits below, this bounds what one clip can cost: at most 60 samples,
// 1 MiB for one and 4 MiB for all.
constexpr std::size_t kSampleListLimit = 60;
constexpr std::uint64_t kSampleSizeLimit = 1 << 20;
constexpr std::uint64_t kSampleTotalLimit = 4 << 20;
constexpr int kDepthLimit = 8;
constexpr std::int64_t kGpsEpoch = 946684800;        // 2000-01-01T00:00:00Z
// The comparison is strict, so 2010-01-01T00:00:00Z is the first start time accepted.
constexpr std::int64_t kEarliestStart = 1262303999;  // before 2010 is a receiver without a date

const unsigned char* bytes_of(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// Value i's divisor: none -> 1, one scale -> it, else the i-th (none if missing).
std::optional<double> scale_for(const std::vector<double>& scales, std::size_t i) {
  if (scales.empty()) return 1.0;
  if (scales.size() == 1) return scales[0];
  if (i < scales.size()) return scales[i];
  return std::nullopt;
}

// Rejects a missing scale as well as one that would turn a division into infinity, NaN or a false
// zero.
bool usable_scale(std::optional<double> s) { return s && *s != 0 && std::isfinite(*s); }

// The views point into the buffer being parsed, so an entry must not outlive it.
struct KlvEntry {
  std::string_view key;
  char type = 0;
  std::size_t struct_size = 0;
  std::size_t repeat = 0;
  std::string_view whole;  // header and data
  std::string_view data;
};

// Elements 0 and 1 are latitude and longitude; the first plausible pair wins. With a single scale
// of 10000000, a raw 411234567 becomes 41.1234567.
void take_gps5(const std::vector<GpmfSample>& samples, const std::vector<double>& scales,
               GpmfFindings& findings) {
  auto lat_scale = scale_for(scales, 0), lon_scale = scale_for(scales, 1);
  if (!usable_scale(lat_scale) || !usable_scale(lon_scale)) return;
  for (const auto& sample : samples) {
    if (sample.size() < 2) continue;
    double lat = sample[0] / *lat_scale, lon = sample[1] / *lon_scale;
    if (is_plausible_position(lat, lon)) {
      findings.position_found = true;
      findings.lat = lat;
      findings.lon = lon;
      return;
    }
  }
}

void take_gps9(const std::vector<GpmfSample>& samples, const std::vector<double>& scales,
               GpmfFindings& findings) {
  // The fix is element 8, so a list of two to eight scales has no divisor for it and the whole
  // entry is dropped.
  std::optional<double> fix_scale;
  if (scales.empty())
    fix_scale = 1.0;
  else if (scales.size() == 1)
    fix_scale = scales[0];
  else if (scales.size() >= 9)
    fix_scale = scales[8];
  if (!fix_scale) return;
  for (const auto& sample : samples) {
    // Written as a negated >= so that a NaN quotient is rejected too.
    if (sample.size() <= 8 || !(sample[8] / *fix_scale >= 2)) continue;
    // An implausible position does not end the work on this sample; its time is still tried below.
    if (!findings.position_found) take_gps5({sample}, scales, findings);
    if (!findings.start_time_found) {
      auto day_scale = scale_for(scales, 5), second_scale = scale_for(scales, 6);
      if (!usable_scale(day_scale) || !usable_scale(second_scale)) continue;
      double days = sample[5] / *day_scale, seconds = sample[6] / *second_scale;
      // These bounds keep the cast below within range. Seconds may pass 86400 by less than one,
      // which leaves room for a leap second.
      if (!std::isfinite(days) || !std::isfinite(seconds) || days < 0 || days > 40000 ||
          seconds < 0 || seconds >= 86401)
        continue;
      // Days count from 2000-01-01: day 9000 with 43200.4 seconds gives 777643200 after rounding,
      // and adding the epoch gives 1724328000, noon UTC on 2024-08-22.
      auto t =
          static_cast<std::int64_t>(std::round(std::floor(days) * 86400 + seconds)) + kGpsEpoch;
      if (t > kEarliestStart) {
        findings.start_time_found = true;
        // Counts one second per sample to get back to the start of the clip: a time found in
        // sample 3 is moved back by three seconds.
        findings.start_time = t - static_cast<std::int64_t>(findings.sample_index);
      }
    }
    if (findings.position_found && findings.start_time_found) return;
  }
}

// Expects two digits each for year, month, day, hour, minute and second; anything after the
// twelfth character is ignored. "240822120000" becomes "2024-08-22T12:00:00".
void take_gpsu(std::string_view data, GpmfFindings& findings) {
  if (data.size() < 12) return;
  for (int i = 0; i < 12; ++i)
    if (data[i] < '0' || data[i] > '9') return;
  auto pair = [&](int i) { return (data[i] - '0') * 10 + (data[i + 1] - '0'); };
  // Second 60 is let through for leap seconds.
  if (pair(6) > 23 || pair(8) > 59 || pair(10) > 60) return;
  std::string text = "20";
  text.append(data.substr(0, 2))
      .append("-")
      .append(data.substr(2, 2))
      .append("-")
      .append(data.substr(4, 2));
  text.append("T").append(data.substr(6, 2)).append(":").append(data.substr(8, 2)).append(":");
  text.append(data.substr(10, 2));
  auto t = parse_timestamp_utc(text);
  if (t && *t > kEarliestStart) {
    findings.start_time_found = true;
    findings.start_time = *t - static_cast<std::int64_t>(findings.sample_index);
  }
}

}  // namespace

// Must know the same letters as decode_gpmf_element, because decode_gpmf_structure dereferences
// that function's result once the size here is nonzero.
std::size_t gpmf_element_size(char letter) {
  switch (letter) {
    case 'b':
    case 'B':
      return 1;
    case 's':
    case 'S':
      return 2;
    case 'l':
    case 'L':
    case 'f':
      return 4;
    case 'd':
    case 'j':
    case 'J':
      return 8;
    default:
      return 0;
  }
}

// Reads big-endian values and does no bounds check: the caller guarantees
// gpmf_element_size(letter) bytes at p. 64-bit integers beyond 2^53 can lose their lowest digits
// in the double.
std::optional<double> decode_gpmf_element(const unsigned char* p, char letter) {
  switch (letter) {
    case 'b':
      return static_cast<double>(static_cast<std::int8_t>(p[0]));
    case 'B':
      return static_cast<double>(p[0]);
    case 's':
      // The narrowing cast restores the sign: bytes FF FE form 65534, which becomes -2.
      return static_cast<double>(static_cast<std::int16_t>((p[0] << 8) | p[1]));
    case 'S':
      return static_cast<double>(static_cast<std::uint16_t>((p[0] << 8) | p[1]));
    case 'l':
      return static_cast<double>(static_cast<std::int32_t>(read_u32be(p)));
    case 'L':
      return static_cast<double>(read_u32be(p));
    case 'f':
      return static_cast<double>(std::bit_cast<float>(read_u32be(p)));
    case 'd':
      return std::bit_cast<double>(read_u64be(p));
    case 'j':
      return static_cast<double>(static_cast<std::int64_t>(read_u64be(p)));
    case 'J':
      return static_cast<double>(read_u64be(p));
    default:
      return std::nullopt;
  }
}

std::optional<GpmfSample> decode_gpmf_structure(std::string_view data, std::string_view letters) {
  GpmfSample sample;
  std::size_t at = 0;
  for (char letter : letters) {
    auto size = gpmf_element_size(letter);
    // One bad letter or a short read discards the whole structure, so a returned sample has
    // exactly one value per letter.
    if (size == 0 || at + size > data.size()) return std::nullopt;
    sample.push_back(*decode_gpmf_element(bytes_of(data) + at, letter));
    at += size;
  }
  return sample;
}

// Bytes 4 to 7 of the header hold the type, the structure size and a 16-bit repeat count. Type 'l'
// with size 20 and repeat 3 means 60 data bytes, read as three samples of five values.
std::optional<std::vector<GpmfSample>> read_gpmf_samples(
    std::string_view entry, std::optional<std::string_view> type_text) {
  if (entry.size() < 8) return std::nullopt;
  const char type = entry[4];
  const std::size_t struct_size = static_cast<unsigned char>(entry[5]);
  const std::size_t repeat =
      (static_cast<unsigned char>(entry[6]) << 8) | static_cast<unsigned char>(entry[7]);
  if (entry.size() < 8 + struct_size * repeat) return std::nullopt;
  std::string letters;
  if (type == '?') {
    if (!type_text) return std::nullopt;
    std::size_t total = 0;
    for (char c : *type_text) {
      auto size = gpmf_element_size(c);
      if (size == 0) return std::nullopt;
      total += size;
    }
    // If the letters did not add up to the structure size, fields would be read from the wrong
    // bytes.
    if (total != struct_size) return std::nullopt;
    letters = *type_text;
  } else {
    auto size = gpmf_element_size(type);
    // Testing for 0 first avoids a modulo by zero. A structure size of 0 passes and yields empty
    // samples, which is why users of the result check a sample's length before indexing it.
    if (size == 0 || struct_size % size != 0) return std::nullopt;
    letters.assign(struct_size / size, type);
  }
  std::vector<GpmfSample> samples;
  samples.reserve(repeat);
  for (std::size_t r = 0; r < repeat; ++r) {
    auto sample = decode_gpmf_structure(entry.substr(8 + r * struct_size, struct_size), letters);
    if (!sample) return std::nullopt;
    samples.push_back(std::move(*sample));
  }
  return samples;
}

void append_scaled_values(std::vector<double>& list, const std::vector<GpmfSample>& samples,
                          const std::vector<double>& scales) {
  // Only the first scale counts here, and it divides every element of every sample; an unusable
  // one drops the whole entry.
  const double divisor = scales.empty() ? 1.0 : scales[0];
  if (divisor == 0 || !std::isfinite(divisor)) return;
  for (const auto& sample : samples)
    for (double value : sample) {
      // The list grows across the clip's samples, so the limit holds for its total length, not for
      // one call.
      if (list.size() >= kGpmfValueLimit) return;
      list.push_back(value / divisor);
    }
}

void parse_gpmf_klv(std::string_view bytes, int depth, GpmfFindings& findings) {
  if (depth > kDepthLimit || bytes.size() < 8) return;
  // This state is local to the level: a container neither inherits its parent's scales and fix nor
  // passes its own on to its siblings.
  std::optional<std::string> type_text;
  std::vector<double> scales;
  std::optional<double> fix;
  std::size_t at = 0;
  // The clamp below keeps `at` within the buffer, so this unsigned subtraction cannot wrap.
  while (bytes.size() - at >= 8) {
    KlvEntry entry;
    entry.key = bytes.substr(at, 4);
    entry.type = bytes[at + 4];
    entry.struct_size = static_cast<unsigned char>(bytes[at + 5]);
    entry.repeat = (static_cast<unsigned char>(bytes[at + 6]) << 8) |
                   static_cast<unsigned char>(bytes[at + 7]);
    const std::size_t length = entry.struct_size * entry.repeat;
    // A truncated entry ends this level only; earlier findings stay and the parent level goes on.
    if (length > bytes.size() - at - 8) return;
    entry.data = bytes.substr(at + 8, length);
    entry.whole = bytes.substr(at, 8 + length);
    // Data is padded to four bytes but the length field excludes the padding: length 6 advances by
    // 8 + 8 = 16.
    at += 8 + ((length + 3) & ~std::size_t{3});
    if (at > bytes.size()) at = bytes.size();

    if (entry.type == 0) {
      parse_gpmf_klv(entry.data, depth + 1, findings);
    } else if (entry.key == "TYPE") {
      // Trailing zero bytes are not type letters and would make read_gpmf_samples reject the text.
      auto text = entry.data;
      while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
      type_text = std::string(text);
    } else if (entry.key == "SCAL") {
      // Cleared before reading, so an unreadable SCAL leaves later values undivided instead of
      // scaled by the previous one.
      scales.clear();
      if (auto samples = read_gpmf_samples(entry.whole, type_text))
        for (const auto& sample : *samples)
          scales.insert(scales.end(), sample.begin(), sample.end());
    } else if (entry.key == "ISOE" || entry.key == "SHUT") {
      if (auto samples = read_gpmf_samples(entry.whole, type_text))
        append_scaled_values(entry.key == "ISOE" ? findings.iso_values : findings.shutter_values,
                             *samples, scales);
    } else if (entry.key == "GPSF") {
      fix.reset();
      if (auto samples = read_gpmf_samples(entry.whole, type_text);
          samples && !samples->empty() && !samples->front().empty())
        fix = samples->front().front();
    } else if (entry.key == "GPS5") {
      // Set even when the entry is then skipped: read_gpmf_track uses it to decide whether
      // searching further samples is worthwhile.
      findings.gps_stream_seen = true;
      // An unknown fix is accepted here, while a known one below 2 is not. GPSU below is stricter
      // and needs a known fix of at least 2.
      if (findings.position_found || (fix && *fix < 2)) continue;
      if (auto samples = read_gpmf_samples(entry.whole, type_text))
        take_gps5(*samples, scales, findings);
    } else if (entry.key == "GPS9") {
      findings.gps_stream_seen = true;
      if (findings.position_found && findings.start_time_found) continue;
      if (auto samples = read_gpmf_samples(entry.whole, type_text))
        take_gps9(*samples, scales, findings);
    } else if (entry.key == "GPSU") {
      if (fix && *fix >= 2 && !findings.start_time_found) take_gpsu(entry.data, findings);
    }
  }
}

// Either sign is enough: the codec tag, or a handler name containing the marker text. The type
// checks before each access keep unexpected JSON from throwing.
bool has_gpmf_track(const nlohmann::json& streams) {
  if (!streams.is_array()) return false;
  for (const auto& stream : streams) {
    if (!stream.is_object()) continue;
    if (auto tag = stream.find("codec_tag_string");
        tag != stream.end() && tag->is_string() && *tag == "gpmd")
      return true;
    auto tags = stream.find("tags");
    if (tags == stream.end() || !tags->is_object()) continue;
    auto handler = tags->find("handler_name");
    if (handler != tags->end() && handler->is_string() &&
        handler->get_ref<const std::string&>().find("GoPro MET") != std::string::npos)
      return true;
  }
  return false;
}

std::optional<std::string_view> find_co64_box(std::string_view stbl) {
  return find_child_box(stbl, "co64");
}

namespace {

struct SampleRef {
  std::uint64_t offset;
  std::uint64_t size;
};

std::uint32_t u32_at(std::string_view body, std::size_t at) {
  return read_u32be(bytes_of(body) + at);
}

// In stsd the first entry's format code sits at byte 12, after version, count and entry size. In
// hdlr the name starts at byte 24, and 33 leaves just enough room for the nine characters searched
// for.
bool is_metadata_track(std::string_view mdia, std::string_view stbl) {
  if (auto stsd = find_child_box(stbl, "stsd");
      stsd && stsd->size() >= 16 && stsd->substr(12, 4) == "gpmd")
    return true;
  auto hdlr = find_child_box(mdia, "hdlr");
  return hdlr && hdlr->size() >= 33 && hdlr->substr(24).find("GoPro MET") != std::string_view::npos;
}

// The first samples of the track as (file offset, size), or empty when its tables are unusable.
std::vector<SampleRef> expand_sample_tables(std::string_view stbl) {
  // Three tables are joined: stsz gives sample sizes, stsc the number of samples per chunk, and
  // stco or co64 where each chunk starts in the file.
  auto stsz = find_child_box(stbl, "stsz");
  auto stsc = find_child_box(stbl, "stsc");
  if (!stsz || stsz->size() < 12 || !stsc || stsc->size() < 16) return {};
  const std::uint32_t constant_size = u32_at(*stsz, 4);
  const std::uint32_t sample_count = u32_at(*stsz, 8);
  // A nonzero constant size applies to all samples and no size list follows. The products here and
  // below are computed in 64 bits so a huge count cannot wrap past the check.
  if (constant_size == 0 && stsz->size() < 12 + std::uint64_t{sample_count} * 4) return {};
  const std::uint32_t stsc_count = u32_at(*stsc, 4);
  if (stsc_count == 0 || stsc->size() < 8 + std::uint64_t{stsc_count} * 12 || u32_at(*stsc, 8) != 1)
    return {};

  bool wide = false;
  auto chunks = find_child_box(stbl, "stco");
  if (!chunks) {
    chunks = find_co64_box(stbl);
    wide = true;
  }
  if (!chunks || chunks->size() < 8) return {};
  const std::uint32_t chunk_count = u32_at(*chunks, 4);
  const std::size_t entry_size = wide ? 8 : 4;
  if (chunks->size() < 8 + std::uint64_t{chunk_count} * entry_size) return {};

  std::vector<SampleRef> refs;
  const std::size_t limit = std::min<std::size_t>(sample_count, kSampleListLimit);
  std::uint32_t stsc_entry = 0;
  for (std::uint32_t chunk = 0; chunk < chunk_count && refs.size() < limit; ++chunk) {
    // An stsc entry holds until the next one's first chunk, numbered from 1. With entries (1, 3)
    // and (4, 1), the first three chunks hold three samples each and the fourth starts at sample
    // index 9.
    while (stsc_entry + 1 < stsc_count && u32_at(*stsc, 8 + (stsc_entry + 1) * 12) <= chunk + 1)
      ++stsc_entry;
    const std::uint32_t per_chunk = u32_at(*stsc, 8 + stsc_entry * 12 + 4);
    std::uint64_t offset =
        wide ? read_u64be(bytes_of(*chunks) + 8 + chunk * 8) : u32_at(*chunks, 8 + chunk * 4);
    for (std::uint32_t i = 0; i < per_chunk && refs.size() < limit; ++i) {
      // Each sample adds one ref, empty ones included, so the list length is also the sample's
      // index in stsz.
      const std::size_t index = refs.size();
      const std::uint64_t size = constant_size ? constant_size : u32_at(*stsz, 12 + index * 4);
      refs.push_back({offset, size});
      // Stops before the running offset would overflow; the ref just added fails the range check
      // in read_gpmf_track.
      if (size > UINT64_MAX - offset) return refs;
      offset += size;
    }
  }
  return refs;
}

std::optional<std::string> read_moov(std::FILE* file, std::uint64_t end) {
  std::uint64_t offset = 0;
  for (int box = 0; box < kTopLevelBoxLimit; ++box) {
    auto header = read_file_box_header(file, offset, end);
    // A box reaching past the end is refused, which also keeps `offset` from passing `end`.
    if (!header || header->size > end - offset) return std::nullopt;
    if (header->type_view() == "moov") {
      // Checked before the string is allocated, since the size comes from the file.
      if (header->body_size() > kMoovLimit) return std::nullopt;
      std::string body(header->body_size(), '\0');
      if (fseeko(file, static_cast<off_t>(header->body_offset()), SEEK_SET) != 0 ||
          std::fread(body.data(), 1, body.size(), file) != body.size())
        return std::nullopt;
      return body;
    }
    offset += header->size;
  }
  return std::nullopt;
}

}  // namespace

std::optional<GpmfFindings> read_gpmf_track(const std::filesystem::path& clip) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(clip.c_str(), "rb"));
  if (!file || fseeko(file.get(), 0, SEEK_END) != 0) return std::nullopt;
  const auto end = static_cast<std::uint64_t>(ftello(file.get()));
  auto moov = read_moov(file.get(), end);
  if (!moov) return std::nullopt;

  std::vector<SampleRef> samples;
  std::uint64_t offset = 0;
  // Takes the first metadata track that yields samples; one with unusable tables lets the search
  // go on.
  while (samples.empty()) {
    auto header = read_memory_box_header(*moov, offset);
    if (!header) break;
    // Advances before any `continue`, otherwise the loop would stay on the same box forever.
    offset += header->size;
    if (header->type_view() != "trak") continue;
    auto trak = std::string_view(*moov).substr(header->body_offset(), header->body_size());
    auto mdia = find_child_box(trak, "mdia");
    if (!mdia) continue;
    auto minf = find_child_box(*mdia, "minf");
    if (!minf) continue;
    auto stbl = find_child_box(*minf, "stbl");
    if (!stbl || !is_metadata_track(*mdia, *stbl)) continue;
    samples = expand_sample_tables(*stbl);
  }
  if (samples.empty()) return std::nullopt;

  GpmfFindings findings;
  std::uint64_t total = 0;
  std::size_t parsed = 0;
  std::string buffer;
  for (std::size_t index = 0; index < samples.size(); ++index) {
    const auto [sample_offset, size] = samples[index];
    if (size == 0) continue;
    // Ten parsed samples are enough once a position is known or no GPS entry has appeared.
    // Otherwise the search runs on through the list, since a receiver may get its fix late. A
    // missing start time alone does not prolong it.
    if (parsed >= 10 && (findings.position_found || !findings.gps_stream_seen)) break;
    // Stopping here keeps what earlier samples gave.
    if (size > kSampleSizeLimit || total + size > kSampleTotalLimit || sample_offset > end ||
        size > end - sample_offset)
      break;
    total += size;
    buffer.resize(size);
    if (fseeko(file.get(), static_cast<off_t>(sample_offset), SEEK_SET) != 0 ||
        std::fread(buffer.data(), 1, size, file.get()) != size)
      break;
    // Must precede the parse, which subtracts it from any start time. Skipped empty samples still
    // count in the index.
    findings.sample_index = index;
    parse_gpmf_klv(buffer, 0, findings);
    ++parsed;
  }
  if (!findings.position_found && !findings.start_time_found && findings.iso_values.empty() &&
      findings.shutter_values.empty())
    return std::nullopt;
  return findings;
}

}  // namespace corvak::scan
