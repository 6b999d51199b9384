/*
 * Turns a finished probe and the file's basic facts into the MediaRecord the catalogue stores,
 * translating the probe's failure and enum states into column values. It also derives the
 * signature used to match a file to a camera: the container brand where there is one, otherwise
 * the extension and the leading letters of the file name.
 */
#include "scan/media_record.h"

#include <unicode/unistr.h>

#include "runtime/text.h"

namespace corvak::scan {

namespace {

// Works on whole Unicode text, not bytes, so the result can differ in length from the input: an
// upper-cased "ß" becomes "SS".
std::string unicode_case(std::string_view text, bool upper) {
  auto u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  if (upper)
    u.toUpper();
  else
    u.toLower();
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace

std::string camera_signature(std::string_view name, const std::optional<std::string>& brand) {
  if (brand && !brand->empty()) return "brand:" + *brand;
  auto dot = name.rfind('.');
  std::string_view extension, stem = name;
  // A leading dot does not start an extension, so ".clip" is all stem.
  if (dot != std::string_view::npos && dot != 0 && name != "..") {
    extension = name.substr(dot + 1);
    stem = name.substr(0, dot);
  }
  // Upper-casing first makes "gx010042.mp4" and "GX010042.MP4" share the signature "mp4|GX".
  const std::string upper = unicode_case(stem, true);
  std::string prefix;
  for (char c : upper) {
    // Stops at the first digit, other sign or non-ASCII byte, or after 8 characters:
    // RECORDING_1.mov gives "mov|RECORDIN". VID_2024.mp4 collects "VID_" and loses the underscore
    // afterwards, giving "mp4|VID". A name starting with a digit leaves the prefix empty.
    if (prefix.size() == 8 || !((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'))
      break;
    prefix.push_back(c);
  }
  while (prefix.ends_with('_')) prefix.pop_back();
  return unicode_case(extension, false) + "|" + prefix;
}

// The probe is taken by value so its strings can be moved into the record. For a failed probe the
// media fields are simply copied as empty.
MediaRecord build_media_record(const std::filesystem::path& path, std::int64_t size,
                               std::int64_t mtime, MediaProbe probe,
                               std::optional<std::int64_t> batch_id) {
  MediaRecord r;
  r.path = utf8_lossy(path.string());
  r.file_name = path.has_filename() && path.filename() != "." && path.filename() != ".."
                    ? utf8_lossy(path.filename().string())
                    : std::string();
  r.size = size;
  r.mtime = mtime;
  r.parti_id = batch_id;
  r.signature = camera_signature(r.file_name, probe.brand);
  switch (probe.failure) {
    case ProbeFailure::None:
      r.yetenek_katalog = 1;
      break;
    case ProbeFailure::ToolMissing:
      r.yetenek_katalog = 0;
      r.yetenek_katalog_neden = "arac_yok";
      break;
    case ProbeFailure::BadMedia:
      r.yetenek_katalog = 0;
      // An empty file gets a reason of its own, so it can be told apart from damaged content.
      r.yetenek_katalog_neden = size == 0 ? "bos_dosya" : "dosya_bozuk";
      break;
    case ProbeFailure::NotNow:
      // No reason is stored here, because nothing was decided about the file.
      r.yetenek_katalog = 2;
      break;
  }
  r.duration_ms = probe.duration_ms;
  r.width = probe.width;
  r.height = probe.height;
  r.codec = std::move(probe.codec);
  r.fps = probe.fps;
  r.camera_raw = std::move(probe.camera_raw);
  r.captured_at = probe.captured_at;
  r.pix_fmt = std::move(probe.pix_fmt);
  r.rotation = probe.rotation;
  r.color_transfer = std::move(probe.color_transfer);
  r.lat = probe.lat;
  r.lon = probe.lon;
  r.timecode = std::move(probe.timecode);
  r.audio_channels = probe.audio_channels;
  // Unknown leaves the column empty instead of claiming false; odak_esdeger below follows the same
  // rule.
  if (probe.kare_hizi_degisken != FrameRateKind::Unknown)
    r.kare_hizi_degisken = probe.kare_hizi_degisken == FrameRateKind::Variable;
  r.iso = probe.iso;
  r.enstantane_sn = probe.enstantane_sn;
  r.diyafram = probe.diyafram;
  r.odak_mm = probe.odak_mm;
  r.lens = std::move(probe.lens);
  r.video_akisi = probe.video_akisi;
  r.ses_akisi = probe.ses_akisi;
  r.gps_saati = probe.gps_saati;
  if (probe.odak_esdeger != FocalKind::Unknown)
    r.odak_esdeger = probe.odak_esdeger == FocalKind::Equivalent35mm;
  r.cekim_saat_dilimi = probe.cekim_saat_dilimi;
  return r;
}

}  // namespace corvak::scan
