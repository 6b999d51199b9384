/*
 * Settles what phone files and device folders are called on the target disk, and finds such
 * folders again later. choose_device_folder tries the names built by device_folder_base and
 * device_folder_name and notes its pick in the run's DeviceFolders, while find_device_folders
 * matches the same name pattern in a listing, whatever the date. In both, a marker with another
 * device's id rules a folder out, and a folder without a readable marker passes on its name alone.
 */
#include "iceaktar/phone_paths.h"

#include <algorithm>
#include <system_error>

#include "runtime/files.h"
#include "runtime/text.h"

namespace corvak::iceaktar {
namespace fs = std::filesystem;

namespace {

bool all_digits(std::string_view text) {
  // Empty text is refused, so a name such as "iPhone _x", with nothing between space and
  // underscore, does not pass as numbered.
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::vector<PhoneFile> only_list_files(const PhonePath& root, const std::vector<std::string>& only,
                                       const std::vector<PhoneFile>& catalogue,
                                       std::vector<FileFinding>& findings) {
  std::vector<PhoneFile> out;
  for (const auto& text : only) {
    const auto entry = parse_phone_path(text);
    // Text that is no phone path is dropped without a finding, and so is a path below that names
    // no folder or file.
    if (!entry) continue;
    if (entry->device != root.device) {
      findings.push_back({text, std::nullopt, "import.detail.outside_root", {}});
      continue;
    }
    if (!entry->klasor || !entry->ad) continue;
    // Folder and name must both match. A file listed twice is returned twice.
    const auto found = std::ranges::find_if(catalogue, [&](const PhoneFile& f) {
      return f.klasor == *entry->klasor && f.ad == *entry->ad;
    });
    if (found == catalogue.end()) {
      findings.push_back({text, std::nullopt, "import.detail.not_on_phone", {}});
      continue;
    }
    out.push_back(*found);
  }
  return out;
}

std::string device_folder_base(std::string_view device_name) {
  std::string base;
  base.reserve(device_name.size());
  for (const char c : device_name)
    base.push_back(c == '/' || c == ':' || c == '\\' || c == '\0' ? '-' : c);
  std::string trimmed(trim_white(base));
  const auto dots = trimmed.find_first_not_of('.');
  // A leading dot would hide the folder. "..Cam/1 " becomes "..Cam-1" and then "Cam-1"; a name of
  // dots alone is erased whole and falls back to "iPhone".
  trimmed.erase(0, dots == std::string::npos ? trimmed.size() : dots);
  return trimmed.empty() ? std::string("iPhone") : trimmed;
}

std::string device_folder_name(std::string_view base, std::string_view date, int n) {
  std::string out(base);
  if (n >= 2) out += " " + std::to_string(n);
  out += "_";
  out.append(date);
  return out;
}

std::string choose_device_folder(const fs::path& target, const std::string& device_id,
                                 std::string_view device_name, std::string_view date,
                                 DeviceFolders& taken) {
  if (const auto known = taken.by_device.find(device_id); known != taken.by_device.end())
    return known->second;
  const std::string base = device_folder_base(device_name);
  std::string chosen = device_folder_name(base, date, 1);
  for (int n = 1; n <= 999; ++n) {
    std::string candidate = device_folder_name(base, date, n);
    const auto owner = taken.by_name.find(candidate);
    // A name given to another device in this run is refused here, even while its folder has no
    // marker on disk yet. Two phones both called "iPhone" therefore get "iPhone_" and "iPhone 2_",
    // each followed by the date.
    if (owner != taken.by_name.end() && owner->second != device_id) continue;
    const auto marker = read_device_marker(target / candidate);
    if (marker && *marker != device_id) continue;
    chosen = std::move(candidate);
    break;
  }
  // Both maps are filled together: by_device answers the next call for this device without a look
  // at the disk, by_name keeps other devices off the name.
  taken.by_device[device_id] = chosen;
  taken.by_name[chosen] = device_id;
  return chosen;
}

std::optional<std::string> read_device_marker(const fs::path& folder) {
  const auto content = read_whole_file(folder / kDeviceMarkerName);
  if (!content || !is_valid_utf8(*content)) return std::nullopt;
  return std::string(trim_white(*content));
}

std::vector<fs::path> find_device_folders(const fs::path& target, std::string_view device_id,
                                          std::string_view device_name) {
  std::vector<fs::path> out;
  const std::string base = device_folder_base(device_name);
  std::error_code ec;
  fs::directory_iterator it(target, ec);
  if (ec) return out;
  for (const auto end = fs::directory_iterator(); it != end; it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    // The length test leaves at least one character in `tail`, which the front() calls below need.
    if (name.size() <= base.size() || !name.starts_with(base)) continue;
    const std::string_view tail = std::string_view(name).substr(base.size());
    bool numbered = false;
    // With base "iPhone", the tail " 2_x" counts as numbered, while " Pro_x" does not and is
    // passed over as another device name.
    if (tail.front() == ' ') {
      const auto underscore = tail.find('_');
      numbered = underscore != std::string_view::npos && all_digits(tail.substr(1, underscore - 1));
    }
    if (tail.front() != '_' && !numbered) continue;
    std::error_code type_ec;
    if (!it->is_directory(type_ec)) continue;
    const auto marker = read_device_marker(it->path());
    if (marker && *marker != device_id) continue;
    out.push_back(it->path());
  }
  return out;
}

bool phone_root_available(std::string_view text) {
  const auto path = parse_phone_path(text);
  if (!path) return false;
  // The answer holds for this moment only: the lock ends with the call, and the device may lock or
  // leave right after.
  auto state = phone_state().lock();
  if (!state) return false;
  const auto device = (**state).devices.find(path->device);
  return device != (**state).devices.end() && !device->second.kilitli && device->second.katalog;
}

std::string part_file_name(std::string_view ad) {
  std::string out(".");
  out.append(ad).append(kPartFileSuffix);
  return out;
}

}  // namespace corvak::iceaktar
