#pragma once
// Masks private data (e-mail addresses, the home folder, paths, media file
// names, user and computer names) before a text is shown or leaves the machine.
#include <string>
#include <string_view>
#include <vector>

namespace corvak {
inline namespace gonderi_temizle {

std::string scrub_report_text(std::string_view text);

// Replaces whole-word occurrences of each name (three characters or more,
// never "root") with the placeholder, ignoring case where that is safe.
std::string mask_names(std::string text, const std::vector<std::string>& names,
                       std::string_view placeholder);

struct PrivateNames {
  std::vector<std::string> users;      // USER, LOGNAME, the home folder's name
  std::vector<std::string> computers;  // pretty host name, short and full host name
};
// Built once per process by scrub_report_text.
PrivateNames collect_private_names();

std::string home_dir_text();

}  // namespace gonderi_temizle
}  // namespace corvak
