#pragma once
// Masks private data (e-mail addresses, the home folder, paths, media file
// names, user and computer names) before a text is shown or leaves the machine.
#include <string>
#include <string_view>

namespace corvak {

std::string scrub_report_text(std::string_view text);

}  // namespace corvak
