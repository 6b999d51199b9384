/*
 * Asks up to three sources in turn for a log curve: a Sony sidecar XML, the clip's own leading and
 * trailing bytes, and a marker box inside "moov". detect_log_profile stops at the first one that
 * names a profile. A failed open or read counts as no finding rather than an error, so the next
 * source still gets its chance.
 */
#include "scan/log_profile.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "runtime/text.h"
#include "scan/iso_boxes.h"
#include "scan/vendor_metadata.h"

namespace corvak::scan {

namespace {

constexpr int kTopLevelBoxLimit = 64;
constexpr std::uint64_t kMoovReadLimit = 64ull << 20;
constexpr std::string_view kAppleLogPayload = "com.apple.rec2020.apple-log";

std::optional<std::string> profile_name(SonyLogProfile verdict) {
  switch (verdict) {
    case SonyLogProfile::SLog3SGamut3:
      return "s-log3-sgamut3";
    case SonyLogProfile::SLog3:
      return "s-log3";
    case SonyLogProfile::None:
      break;
  }
  return std::nullopt;
}

bool read_exact(std::FILE* file, std::uint64_t offset, std::size_t size,
                std::vector<std::uint8_t>& out) {
  out.resize(size);
  return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0 &&
         std::fread(out.data(), 1, size, file) == size;
}

// The clip's first and, beyond 2 MiB, last mebibyte: where Sony writes its XML.
std::optional<std::string> sony_profile_in_clip(const std::filesystem::path& clip) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(clip.c_str(), "rb"));
  if (!file || fseeko(file.get(), 0, SEEK_END) != 0) return std::nullopt;
  const auto size = static_cast<std::uint64_t>(ftello(file.get()));
  std::vector<std::uint8_t> bytes;
  if (!read_exact(file.get(), 0, std::min<std::uint64_t>(size, kMebibyte), bytes))
    return std::nullopt;
  // Beyond 2 MiB the head and tail cannot overlap, and two mebibytes are scanned however long the
  // clip is.
  if (size > 2 * kMebibyte) {
    std::vector<std::uint8_t> tail;
    if (!read_exact(file.get(), size - kMebibyte, kMebibyte, tail)) return std::nullopt;
    append_mebibyte(bytes, tail.data());
  }
  return profile_name(sony_log_profile(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
}

bool has_apple_log_box(std::string_view moov) {
  // Searches the raw bytes instead of walking nested boxes, so a chance "logs" must also pass the
  // length and payload tests. A real marker is 35 bytes: 4 of size, 4 of type and 27 of text. The
  // size sits just before the type, which is why a match below offset 4 is skipped.
  for (auto at = moov.find("logs"); at != std::string_view::npos; at = moov.find("logs", at + 1)) {
    if (at < 4) continue;
    const auto box_start = at - 4;
    if (read_u32be(reinterpret_cast<const unsigned char*>(moov.data() + box_start)) != 35) continue;
    if (box_start + 35 > moov.size()) continue;
    if (moov.substr(at + 4, kAppleLogPayload.size()) == kAppleLogPayload) return true;
  }
  return false;
}

bool apple_log_in_clip(const std::filesystem::path& clip) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(clip.c_str(), "rb"));
  if (!file || fseeko(file.get(), 0, SEEK_END) != 0) return false;
  const auto end = static_cast<std::uint64_t>(ftello(file.get()));
  std::uint64_t offset = 0;
  // offset never passes end, because a box longer than the remainder ends the walk, so the
  // unsigned subtraction cannot wrap. With end 1000, a 32-byte box followed by one of 968 leaves 0
  // and the loop stops.
  for (int box = 0; box < kTopLevelBoxLimit && end - offset >= 8; ++box) {
    auto header = read_file_box_header(file.get(), offset, end);
    if (!header) return false;
    if (header->type_view() == "moov") {
      const auto available = header->body_offset() < end ? end - header->body_offset() : 0;
      const auto want = std::min({header->body_size(), kMoovReadLimit, available});
      std::vector<std::uint8_t> body;
      if (!read_exact(file.get(), header->body_offset(), want, body)) return false;
      return has_apple_log_box(
          std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
    }
    if (header->size > end - offset) return false;
    offset += header->size;
  }
  return false;
}

}  // namespace

std::optional<std::string> detect_log_profile(const std::filesystem::path& clip,
                                              std::optional<std::string_view> camera_raw) {
  bool sidecar_read = false;
  if (auto sidecar = find_sony_sidecar_xml(clip)) {
    std::ifstream in(*sidecar, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.good() || in.eof()) {
      if (is_valid_utf8(text)) {
        sidecar_read = true;
        if (auto profile = profile_name(sony_log_profile(text))) return profile;
      }
    }
  }
  // A sidecar that was read as valid UTF-8 settles the Sony question even without a profile, so
  // the embedded XML is scanned only when there was none usable.
  if (!sidecar_read && camera_raw && ascii_lower(*camera_raw).contains("sony"))
    if (auto profile = sony_profile_in_clip(clip)) return profile;
  if (apple_log_in_clip(clip)) return "apple-log";
  return std::nullopt;
}

}  // namespace corvak::scan
