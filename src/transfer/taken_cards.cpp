/*
 * Keeps a record of taken source roots as one JSON object per line, appended by record_taken_root
 * and read back in file order by read_taken_roots. Each line stands alone, so a damaged one costs
 * only itself.
 */
#include "transfer/taken_cards.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

#include <nlohmann/json.hpp>

#include "runtime/files.h"
#include "runtime/log.h"

namespace corvak::transfer {

void record_taken_root(const std::filesystem::path& data_folder, const TakenRoot& root) {
  // An empty folder would make the path relative and put the record in the working directory.
  if (data_folder.empty()) return;
  nlohmann::ordered_json line;
  line["kaynak"] = root.kaynak;
  line["hedef"] = root.hedef;
  line["zaman"] = root.zaman;
  // dump would throw on a path that is not valid UTF-8; the replace handler substitutes those
  // bytes. Indent -1 keeps the object on one line, as the reader needs.
  const std::string text =
      line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
  const auto file = data_folder / kTakenCardsFile;
  // One short write with O_APPEND: two offloads never interleave their lines.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
    write_log_line(kLogWarning, "alınan kart kaydı yazılamadı: " + os_error_text(errno));
  if (fd >= 0) ::close(fd);
}

std::vector<TakenRoot> read_taken_roots(const std::filesystem::path& data_folder) {
  std::vector<TakenRoot> roots;
  const auto text = read_whole_file(data_folder / kTakenCardsFile);
  if (!text) return roots;
  std::istringstream in(*text);
  for (std::string line; std::getline(in, line);) {
    // With exceptions off, broken JSON gives a discarded value, which fails is_object and is
    // skipped.
    const auto j = nlohmann::json::parse(line, nullptr, false);
    if (!j.is_object() || !j.contains("kaynak") || !j["kaynak"].is_string() ||
        !j.contains("hedef") || !j["hedef"].is_string())
      continue;
    roots.push_back({j["kaynak"].get<std::string>(), j["hedef"].get<std::string>(),
                     j.value("zaman", std::int64_t{0})});
  }
  return roots;
}

}  // namespace corvak::transfer
