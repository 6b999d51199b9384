#pragma once
// The names phone files take on the Mac side: the dated device folder, its
// device marker and the hidden part file a download is received into. Pure
// functions, except the ones that look at the target folder.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "iceaktar/phone_helper.h"
#include "transfer/phone_root.h"

namespace corvak::iceaktar {

// The text form of phone paths is the transfer engine's, which routes them.
using transfer::kPhonePathPrefix;
using transfer::parse_phone_path;
using transfer::phone_file_path;
using transfer::PhonePath;

inline constexpr std::string_view kDeviceMarkerName = ".corvak-cihaz";
inline constexpr std::string_view kPartFileSuffix = ".corvak-parca";

// A problem with one root or file of a phone run, for the page to translate.
struct FileFinding {
  std::string path;
  std::optional<std::string> detail;
  std::string key;  // "import.detail.…"
  std::map<std::string, std::string> params;
  bool operator==(const FileFinding&) const = default;
};

// The catalogue entries an `only` list names, in list order; entries of
// another device and entries not on the phone become findings.
std::vector<PhoneFile> only_list_files(const PhonePath& root, const std::vector<std::string>& only,
                                       const std::vector<PhoneFile>& catalogue,
                                       std::vector<FileFinding>& findings);

// The device name made safe as a folder name ("iPhone" when nothing is left).
std::string device_folder_base(std::string_view device_name);
// base_date, then "base n_date" for n of 2 or more.
std::string device_folder_name(std::string_view base, std::string_view date, int n);

// One run's device folders: which folder each device took and who took a name.
struct DeviceFolders {
  std::map<std::string, std::string> by_device;
  std::map<std::string, std::string> by_name;
};
// The device's folder for this run (chosen once, then reused).
std::string choose_device_folder(const std::filesystem::path& target, const std::string& device_id,
                                 std::string_view device_name, std::string_view date,
                                 DeviceFolders& taken);

// The trimmed content of folder/.corvak-cihaz; nothing when unreadable or not UTF-8.
std::optional<std::string> read_device_marker(const std::filesystem::path& folder);

// The folders earlier runs made for this device in the target, in listing order.
std::vector<std::filesystem::path> find_device_folders(const std::filesystem::path& target,
                                                       std::string_view device_id,
                                                       std::string_view device_name);

// A phone root can be read now: its device is connected, unlocked and has
// listed its videos. What a half-done transfer waits for.
bool phone_root_available(std::string_view path);

// "." + ad + ".corvak-parca".
std::string part_file_name(std::string_view ad);

}  // namespace corvak::iceaktar
