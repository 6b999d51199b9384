/*
 * Names the camera behind a clip by trying sources from the most to the least telling and stopping
 * at the first answer. identify_camera asks the metadata tags, then a Sony sidecar file, then the
 * folder names going upwards, the file name and at last the picture's shape. A tag that gives just
 * a Sony family is held back while the sidecar is asked for the exact model. Model codes go
 * through an exact table, looser text through an ordered list of brand patterns. No state is kept,
 * and an empty result means that no source knew.
 */
#include "scan/camera_identification.h"

#include <array>
#include <cmath>
#include <fstream>
#include <utility>

#include <unicode/uchar.h>

#include "dil_kaydi/unicode.h"
#include "runtime/text.h"
#include "scan/vendor_metadata.h"

namespace corvak::scan {

namespace {

using Row = std::pair<std::string_view, std::string_view>;

// Codes are compared whole and in lower case, so new rows must be written in lower case or they
// never match. Several codes may share a name, as the three FX6 codes do.
constexpr std::array<Row, 28> kModels = {{
    {"ilme-fx3", "Sony FX3"},      {"ilme-fx30", "Sony FX30"},     {"ilme-fx6", "Sony FX6"},
    {"ilme-fx6v", "Sony FX6"},     {"ilme-fx6t", "Sony FX6"},      {"ilme-fx9", "Sony FX9"},
    {"ilme-fx2", "Sony FX2"},      {"ilce-1", "Sony A1"},          {"ilce-1m2", "Sony A1 II"},
    {"ilce-9m3", "Sony A9 III"},   {"ilce-7m3", "Sony A7 III"},    {"ilce-7m4", "Sony A7 IV"},
    {"ilce-7m5", "Sony A7 V"},     {"ilce-7sm3", "Sony A7S III"},  {"ilce-7rm4", "Sony A7R IV"},
    {"ilce-7rm4a", "Sony A7R IV"}, {"ilce-7rm5", "Sony A7R V"},    {"ilce-7c", "Sony A7C"},
    {"ilce-7cm2", "Sony A7C II"},  {"ilce-7cr", "Sony A7CR"},      {"ilce-6400", "Sony A6400"},
    {"ilce-6600", "Sony A6600"},   {"ilce-6700", "Sony A6700"},    {"zv-e1", "Sony ZV-E1"},
    {"zv-e10", "Sony ZV-E10"},     {"zv-e10m2", "Sony ZV-E10 II"}, {"zv-1", "Sony ZV-1"},
    {"zv-1m2", "Sony ZV-1 II"},
}};

// Order matters: the first matching row wins.
constexpr std::array<Row, 35> kBrandPatterns = {{
    {"ins.", "Insta360"},
    {"insta360", "Insta360"},
    {"insta 360", "Insta360"},
    {"acepro", "Insta360 Ace Pro"},
    {"onex", "Insta360 One X"},
    {"gopro", "GoPro"},
    {"hero", "GoPro"},
    {"blackmagic", "Blackmagic"},
    {"bmpcc", "Blackmagic"},
    {"mavic", "DJI Mavic"},
    {"osmo", "DJI Osmo"},
    {"pocket", "DJI Pocket"},
    {"dji", "DJI"},
    {"iphone", "iPhone"},
    {"ipad", "iPad"},
    {"apple", "Apple"},
    {"ilce", "Sony Alpha"},
    {"ilme", "Sony Cinema"},
    {"zv-", "Sony ZV"},
    {"sony", "Sony"},
    {"canon", "Canon"},
    {"eos", "Canon EOS"},
    {"nikon", "Nikon"},
    {"fujifilm", "Fujifilm"},
    {"fuji", "Fujifilm"},
    {"lumix", "Panasonic"},
    {"panasonic", "Panasonic"},
    {"samsung", "Samsung"},
    {"xiaomi", "Xiaomi"},
    {"pixel", "Google Pixel"},
    {"red digital", "RED"},
    {"komodo", "RED Komodo"},
    {"arri", "ARRI"},
    {"alexa", "ARRI"},
    {"drone", "Drone"},
}};

// Tried in this order, and the first key with a non-blank string settles the answer, so keys that
// hold a model stand before those that hold a maker.
constexpr std::array<std::string_view, 10> kModelKeys = {"com.apple.quicktime.model",
                                                         "model",
                                                         "device_model",
                                                         "camera_model",
                                                         "com.android.model",
                                                         "com.android.manufacturer",
                                                         "com.xiaomi.model",
                                                         "com.apple.quicktime.make",
                                                         "camera_make",
                                                         "manufacturer"};
constexpr std::array<std::string_view, 4> kSoftwareKeys = {
    "com.apple.quicktime.software", "encoder", "handler_name", "creation_tool"};

constexpr std::size_t kSidecarReadLimit = 65536;
constexpr int kFolderLevels = 6;

// These are the pattern table's family names, too vague to end the search while a sidecar may hold
// the model.
bool is_generic_sony(std::string_view camera) {
  return camera == "Sony" || camera == "Sony ZV" || camera == "Sony Alpha" ||
         camera == "Sony Cinema";
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// The trimmed, non-empty string value of `key`, if any.
std::optional<std::string> string_tag(const nlohmann::json& tags, std::string_view key) {
  auto it = tags.find(key);
  // The type is tested first because get_ref throws when the value is not a string.
  if (it == tags.end() || !it->is_string()) return std::nullopt;
  auto text = dil_kaydi::unicode::trim_white(it->get_ref<const std::string&>());
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

std::optional<std::string> camera_from_tags(const nlohmann::json& tags) {
  for (auto key : kModelKeys) {
    auto text = string_tag(tags, key);
    if (!text) continue;
    // The exact model is tried before the brand patterns: "ILCE-7M4" gives "Sony A7 IV" here,
    // while the patterns would give only "Sony Alpha". Text that neither knows is returned as it
    // stands, so an unlisted camera still gets a name.
    if (auto name = normalize_camera_model(*text)) return name;
    if (auto name = camera_from_text_patterns(*text)) return name;
    return text;
  }
  if (auto make = string_tag(tags, "make")) return make;
  for (auto key : kSoftwareKeys) {
    auto it = tags.find(key);
    if (it == tags.end() || !it->is_string()) continue;
    auto camera = camera_from_text_patterns(it->get_ref<const std::string&>());
    // A bare "Apple" is passed over and the next key tried, so an encoder text such as "Apple
    // ProRes 422" does not name a camera.
    if (camera && *camera != "Apple") return camera;
  }
  return std::nullopt;
}

std::optional<std::string> camera_from_sony_sidecar(const std::filesystem::path& clip) {
  auto sidecar = find_sony_sidecar_xml(clip);
  if (!sidecar) return std::nullopt;
  std::ifstream in(*sidecar, std::ios::binary);
  if (!in) return std::nullopt;
  // Reads at most the first 64 KiB, however large the sidecar is; gcount then cuts the buffer to
  // what was really read.
  std::string bytes(kSidecarReadLimit, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  // The read limit can split a character, and the file may not be UTF-8 at all; broken bytes
  // become U+FFFD, so the name taken from it is valid text.
  const std::string text = utf8_lossy(bytes);
  auto device = text.find("<Device");
  if (device == std::string::npos) return std::nullopt;
  std::string_view tag = std::string_view(text).substr(device);
  // Cutting at the first ">" keeps the search inside this one tag, so a modelName of a later
  // element is not taken. Without a ">" the tag runs to the end of what was read.
  tag = tag.substr(0, tag.find('>'));
  constexpr std::string_view kAttribute = "modelName=\"";
  auto at = tag.find(kAttribute);
  if (at == std::string_view::npos) return std::nullopt;
  auto value = tag.substr(at + kAttribute.size());
  auto close = value.find('"');
  if (close == std::string_view::npos) return std::nullopt;
  auto model = dil_kaydi::unicode::trim_white(value.substr(0, close));
  if (model.empty()) return std::nullopt;
  // A model that normalize_camera_model does not know gives nothing, and identify_camera then
  // falls back to the tag it held.
  return normalize_camera_model(model);
}

bool is_letter(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  // U+00AA is the first alphabetic character after ASCII, so the comparison spares the ICU lookup
  // for the values between.
  return c >= 0xAA && u_isUAlphabetic(static_cast<UChar32>(c));
}

// The scalar that ends just before byte `at`.
char32_t scalar_before(std::string_view text, std::size_t at) {
  // `at` must be above 0, or the subtraction wraps round. The loop steps back over at most three
  // continuation bytes, enough for the longest UTF-8 sequence.
  std::size_t start = at - 1;
  while (start > 0 && at - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
    --start;
  return dil_kaydi::unicode::next_scalar(text, start);
}

std::optional<std::string> camera_from_file_name(const std::filesystem::path& path) {
  const std::string name = ascii_upper(path.filename().string());
  auto dot = name.rfind('.');
  // A name without an extension, or with its only dot in front, is not judged.
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  const std::string_view ext = std::string_view(name).substr(dot + 1);
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  // The length is tested before the fixed positions are read. "VID_20240101_120000_00_001.mp4" has
  // "_" at 19 and a digit at 20 and matches; "VID_20240101_120000.mp4" has its dot at 19 and does
  // not.
  if (ext == "INSV" || ext == "LRV" || name.starts_with("PRO_VID_") ||
      (name.starts_with("VID_20") && name.size() >= 21 && name[19] == '_' && digit(name[20])))
    return "Insta360";
  if (name.starts_with("DJI_")) return "DJI";
  if (name.starts_with("GOPR") || name.starts_with("GX0") || name.starts_with("GH0"))
    return "GoPro";
  if (name.starts_with("MVI_") || name.starts_with("MAH0")) return "Canon";
  if (name.starts_with("IMG_") || name.starts_with("RPREPLAY_")) return "iPhone";
  // "C0" and "C1" are short enough to start many names, so they count only together with one of
  // these three video extensions.
  if ((ext == "MP4" || ext == "MXF" || ext == "MOV") &&
      (name.starts_with("C0") || name.starts_with("C1") || name.starts_with("CLIP")))
    return "Sony";
  return std::nullopt;
}

std::optional<std::string> camera_from_shape(std::optional<std::int64_t> width,
                                             std::optional<std::int64_t> height,
                                             std::optional<std::string_view> codec) {
  // A height of 0 would make the ratio meaningless, so it is treated like a missing size.
  if (!width || !height || *height == 0) return std::nullopt;
  const double ratio = static_cast<double>(*width) / static_cast<double>(*height);
  // 3840x1920 has ratio 2.0 and matches; 3840x2160 (1.78) and 4096x2160 (1.90) are too far from 2,
  // and 1920x960 is too narrow.
  if (*width > 3799 && std::abs(ratio - 2.0) < 0.06) return "360 Kamera";
  // Upright HEVC video, such as 1080x1920 with ratio 0.56; the same shape in another codec stays
  // unnamed.
  if (codec && *codec == "hevc" && ratio < 0.7) return "Telefon";
  return std::nullopt;
}

}  // namespace

std::optional<std::string> normalize_camera_model(std::string_view text) {
  const std::string_view trimmed = dil_kaydi::unicode::trim_white(text);
  const std::string lower = ascii_lower(trimmed);
  if (lower.size() < 3) return std::nullopt;
  for (auto [code, name] : kModels)
    if (lower == code) return std::string(name);
  // A Sony code missing from the table keeps its code in the name: "ilce-7s" becomes "Sony
  // ILCE-7S". That is not one of the generic names, so identify_camera accepts it at once.
  if (lower.starts_with("ilce-") || lower.starts_with("ilme-") || lower.starts_with("zv-"))
    return "Sony " + ascii_upper(trimmed);
  // Lowering ASCII keeps the length, so an offset found in `lower` also fits `trimmed`: "Canon EOS
  // R5" becomes "Canon R5", with the case of the model kept.
  if (lower.size() > 10 && lower.starts_with("canon eos "))
    return "Canon " + std::string(trimmed.substr(10));
  if (lower.size() > 6 && lower.starts_with("canon ")) return std::string(trimmed);
  if (lower.size() > 6 && lower.starts_with("nikon "))
    return "Nikon " + std::string(trimmed.substr(6));
  if (lower.size() >= 11 && lower.starts_with("blackmagic ")) return std::string(trimmed);
  return std::nullopt;
}

std::optional<std::string> camera_from_text_patterns(std::string_view text) {
  const std::string lower = ascii_lower(text);
  for (auto [pattern, camera] : kBrandPatterns)
    if (lower.contains(pattern)) return std::string(camera);
  return std::nullopt;
}

// Folder names are free text, so a pattern counts only where no letter touches it: "Hero9" gives
// "GoPro", but "superhero" and "videos" (which holds "eos") give nothing. Digits, blanks and signs
// count as borders.
std::optional<std::string> camera_from_folder_name(std::string_view name) {
  const std::string lower = ascii_lower(name);
  const std::string_view view = lower;
  for (auto [pattern, camera] : kBrandPatterns) {
    const char last = pattern.back();
    // Patterns that end in a sign, such as "zv-" and "ins.", carry their own border, so a letter
    // may follow: "zv-e10" matches.
    const bool check_after = (last >= 'a' && last <= 'z');
    for (auto at = view.find(pattern); at != std::string_view::npos;
         at = view.find(pattern, at + 1)) {
      if (at > 0 && is_letter(scalar_before(view, at))) continue;
      std::size_t after = at + pattern.size();
      if (check_after && after < view.size() &&
          is_letter(dil_kaydi::unicode::next_scalar(view, after)))
        continue;
      return std::string(camera);
    }
  }
  return std::nullopt;
}

std::optional<std::string> identify_camera(const std::filesystem::path& path,
                                           const nlohmann::json* tags,
                                           std::optional<std::int64_t> width,
                                           std::optional<std::int64_t> height,
                                           std::optional<std::string_view> codec) {
  std::optional<std::string> from_tags;
  // Tags may be null or some other JSON type; both are treated as no tags.
  if (tags && tags->is_object()) from_tags = camera_from_tags(*tags);
  if (from_tags && !is_generic_sony(*from_tags)) return from_tags;
  if (auto sidecar = camera_from_sony_sidecar(path)) return sidecar;
  // The sidecar had nothing better, so the generic Sony name still wins over guesses from folder
  // and file names.
  if (from_tags) return from_tags;

  if (path.has_parent_path()) {
    auto folder = path.parent_path();
    // The nearest folder is asked first, so "GoPro/Sony/clip.mp4" gives "Sony". The climb ends
    // after six levels, or earlier at a root or at the start of a relative path, where no folder
    // name is left.
    for (int level = 0; level < kFolderLevels && folder.has_filename(); ++level) {
      const std::string name = folder.filename().string();
      // The letter checks need whole characters, so a name with broken UTF-8 is passed over and
      // the climb goes on with its parent.
      if (is_valid_utf8(name))
        if (auto camera = camera_from_folder_name(name)) return camera;
      if (folder == folder.parent_path()) break;
      folder = folder.parent_path();
    }
  }
  if (path.has_filename())
    if (auto camera = camera_from_file_name(path)) return camera;
  // Size and codec say little about the maker, so they are asked last, and their answer is a kind
  // of camera, not a brand.
  return camera_from_shape(width, height, codec);
}

}  // namespace corvak::scan
