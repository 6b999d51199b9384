/*
 * Walks the top-level boxes of an MP4/MOV file on disk, then, if that finds nothing, compares the
 * durations in ffprobe's JSON. The file walk adds up box sizes from offset 0 and hands the body of
 * a moov box to the chunk table reader, whose largest offset is checked against the file size once
 * the walk is over. An empty result stands both for no damage found and for a check that could not
 * be made, such as a file that will not open or a duration that is missing. The functions keep no
 * state between calls.
 */
#include "scan/container_damage.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string_view>

#include "runtime/fill.h"
#include "runtime/text.h"
#include "scan/iso_boxes.h"
#include "scan/shooting_settings.h"

namespace corvak::scan {
namespace {

using nlohmann::json;

// A moov box larger than this is not read for its chunk table.
constexpr std::uint64_t kMostMoovBytes = 64ULL << 20;
// Bounds the walk, since a box may be as small as its 8-byte header and a large file could hold a
// great many of them.
constexpr int kMostTopLevelBoxes = 4096;

constexpr std::array<std::string_view, 8> kTopLevelTypes = {"ftyp", "moov", "mdat", "free",
                                                            "skip", "wide", "pnot", "uuid"};

// ffprobe writes durations as JSON strings, so a number here counts as missing. Text that does not
// parse, is not finite or is negative is treated the same way, which keeps NaN out of the
// comparison later.
std::optional<double> seconds_of(const json& object) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find("duration");
  if (it == object.end() || !it->is_string()) return std::nullopt;
  auto seconds = parse_float_text(it->get_ref<const std::string&>());
  if (!seconds || !std::isfinite(*seconds) || *seconds < 0) return std::nullopt;
  return seconds;
}

// Compares the container with its longest stream, in either direction. A container of 12.5 s over
// streams of 10.0 s and 9.8 s differs by 2.5 s and is reported; one of 10.9 s differs by 0.9 s and
// is not.
std::optional<std::string> duration_disagreement(const json& output) {
  auto format = output.find("format");
  if (format == output.end()) return std::nullopt;
  const auto container = seconds_of(*format);
  auto streams = output.find("streams");
  if (!container || streams == output.end() || !streams->is_array()) return std::nullopt;
  std::optional<double> longest;
  for (const json& stream : *streams) {
    auto type = stream.find("codec_type");
    // Other stream kinds, such as data or subtitles, must not set the longest duration.
    if (type == stream.end() || !type->is_string() || (*type != "video" && *type != "audio"))
      continue;
    if (auto s = seconds_of(stream)) longest = std::max(longest.value_or(0.0), *s);
  }
  // Without a single usable stream duration there is nothing to compare, so no disagreement is
  // reported.
  if (!longest || std::fabs(*container - *longest) <= kDurationDisagreementSeconds)
    return std::nullopt;
  char text[160];
  std::snprintf(text, sizeof text, "kapsayıcı süresi %.3f sn, akışların süresi %.3f sn", *container,
                *longest);
  return std::string(text);
}

// The largest chunk offset of any track's stco/co64 table.
std::optional<std::uint64_t> last_chunk_offset(std::string_view moov) {
  std::optional<std::uint64_t> last;
  std::uint64_t offset = 0;
  // The argument is the body of the moov box, without its header, so offset 0 is its first child.
  while (auto trak = read_memory_box_header(moov, offset)) {
    offset += trak->size;
    if (trak->type_view() != "trak") continue;
    auto mdia = find_child_box(moov.substr(trak->body_offset(), trak->body_size()), "mdia");
    auto minf = mdia ? find_child_box(*mdia, "minf") : std::nullopt;
    auto stbl = minf ? find_child_box(*minf, "stbl") : std::nullopt;
    if (!stbl) continue;
    for (const bool wide : {false, true}) {
      auto table = find_child_box(*stbl, wide ? "co64" : "stco");
      // The table opens with 4 bytes of version and flags and a 4-byte entry count; a shorter one
      // has no count to read.
      if (!table || table->size() < 8) continue;
      const auto* p = reinterpret_cast<const unsigned char*>(table->data());
      const std::uint64_t entries = read_u32be(p + 4);
      const std::size_t width = wide ? 8 : 4;
      // The count comes from the file, so it is held to what the table has room for. An stco body
      // of 24 bytes that claims 10 entries yields (24 - 8) / 4 = 4, and the loop stays inside the
      // buffer.
      const std::uint64_t fit = std::min<std::uint64_t>(entries, (table->size() - 8) / width);
      for (std::uint64_t i = 0; i < fit; ++i) {
        const unsigned char* e = p + 8 + i * width;
        last = std::max(last.value_or(0), wide ? read_u64be(e) : std::uint64_t{read_u32be(e)});
      }
    }
  }
  return last;
}

}  // namespace

std::optional<std::string> iso_structure_damage(const std::filesystem::path& path) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return std::nullopt;
  std::error_code ec;
  const std::uint64_t end = std::filesystem::file_size(path, ec);
  if (ec || end < 8) return std::nullopt;
  std::uint64_t offset = 0;
  bool moov_seen = false;
  std::optional<std::uint64_t> last_chunk;
  for (int count = 0; offset < end && count < kMostTopLevelBoxes; ++count) {
    auto box = read_file_box_header(file.get(), offset, end);
    // A few stray bytes after the last box are left alone.
    if (!box) {
      if (count == 0) return std::nullopt;
      break;
    }
    // The first box tells an ISO file from another kind.
    if (count == 0 && std::ranges::find(kTopLevelTypes, box->type_view()) == kTopLevelTypes.end())
      return std::nullopt;
    // Subtracting is safe from wrapping because the loop holds offset below end, while offset +
    // size could overflow. With end 1000, offset 400 and size 900, the box passes the end by 900 -
    // 600 = 300 bytes.
    if (box->size > end - offset)
      return fill_in("'{}' kutusu dosyanın sonunu {} bayt aşıyor (dosya kesik)",
                     utf8_lossy(box->type_view()), box->size - (end - offset));
    if (box->type_view() == "moov") {
      moov_seen = true;
      if (box->body_size() <= kMostMoovBytes) {
        std::string body(box->body_size(), '\0');
        if (fseeko(file.get(), static_cast<off_t>(box->body_offset()), SEEK_SET) == 0 &&
            std::fread(body.data(), 1, body.size(), file.get()) == body.size())
          last_chunk = last_chunk_offset(body);
      }
    }
    offset += box->size;
  }
  if (!moov_seen) return std::string("moov kutusu yok (dosya kesik)");
  // Valid offsets run from 0 to end - 1, so an offset equal to end already lies outside. If the
  // moov body was too large or could not be read, last_chunk is empty and this check is skipped.
  if (last_chunk && *last_chunk >= end)
    return fill_in("örnek verisi dosyanın sonundan sonra başlıyor ({}. bayt, dosya {} bayt)",
                   *last_chunk, end);
  return std::nullopt;
}

std::optional<std::string> container_damage(const std::filesystem::path& path,
                                            const json& probe_output) {
  if (auto why = iso_structure_damage(path)) return why;
  if (probe_output.is_object()) return duration_disagreement(probe_output);
  return std::nullopt;
}

}  // namespace corvak::scan
