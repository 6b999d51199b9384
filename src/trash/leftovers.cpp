/*
 * Finds what an export left behind in its source folders and moves the pieces the user picks to
 * the trash. The scans build rows and note each row's path and kind in a registry shared by the
 * whole process; leftover_trash later looks every requested path up there. Between the two the
 * disk may have changed, so kind and emptiness are tested again right before a move. The walk
 * takes one path at a time, each as a call on its volume, and ends at the first volume that gives
 * no answer.
 */
#include "trash/leftovers.h"

#include <sys/stat.h>

#include <array>
#include <map>
#include <memory>
#include <optional>

#include "app/app_state.h"
#include "platform/path_queries.h"
#include "platform/volume_call.h"
#include "runtime/error_text.h"
#include "runtime/guarded.h"
#include "runtime/log.h"
#include "runtime/text.h"
#include "trash/trash.h"

namespace corvak::trash {
namespace {

namespace fs = std::filesystem;

// Path text to kind (true for a folder): the only proof that a path was
// offered to the user. Lives as long as the process.
Guarded<std::map<std::string, bool>>& leftover_registry() {
  // Built on first use; the language makes that first call safe between threads.
  static Guarded<std::map<std::string, bool>> registry;
  return registry;
}

void register_rows(const std::vector<LeftoverRow>& rows) {
  auto guard = leftover_registry().lock();
  // Without the lock nothing is noted. The rows still reach the caller, but a path that no earlier
  // scan noted is then refused by trash_one.
  if (!guard) return;
  // A path listed before takes the kind of the newest scan. Entries are not removed.
  for (const auto& row : rows) (**guard)[row.yol] = row.folder;
}

LeftoverRow folder_row(const std::string& text, std::string name) {
  return LeftoverRow{.yol = text, .ad = std::move(name), .folder = true, .bayt = 0};
}

bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// gone covers a path that can no longer be looked at and a call that was given up on;
// leftover_trash counts it neither as moved nor as failed.
enum class Trashed { moved, failed, gone };

// One leftover to the trash, if it is still as the scan listed it: a call on
// its volume, which may be left behind (it owns what it touches).
Trashed trash_one(const std::string& text, std::optional<bool> listed_as_folder,
                  const std::atomic<bool>& given_up) {
  std::error_code ec;
  const auto status = fs::status(text, ec);
  if (ec || !fs::exists(status)) return Trashed::gone;  // gone since the scan
  // The kind must be the one the scan noted. A file replaced by a folder of the same name fails
  // is_regular_file and stays, a folder that has gained a clip fails the emptiness test, and a
  // path without an entry never qualifies.
  const bool qualifies = listed_as_folder && (*listed_as_folder ? fs::is_directory(status) &&
                                                                      dir_is_effectively_empty(text)
                                                                : fs::is_regular_file(status));
  if (!qualifies) {
    write_log_line(kLogWarning, "artık çöpe taşınmadı: taramada yok ya da artık boş değil (" +
                                    short_display_path(text) + ")");
    return Trashed::failed;
  }
  // Read after the looks at the disk, because those can hang long enough for the walk to have
  // given up meanwhile.
  if (given_up.load()) return Trashed::gone;
  if (auto moved = trash::move_to_trash(text); !moved) {
    write_log_line(kLogWarning,
                   "artık çöpe taşınamadı (" + short_display_path(text) + "): " + moved.error());
    return Trashed::failed;
  }
  return Trashed::moved;
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const LeftoverRow& row) {
  j = nlohmann::ordered_json{{"yol", row.yol},
                             {"ad", row.ad},
                             {"tur", row.folder ? "bos_klasor" : "kalan_dosya"},
                             {"bayt", row.bayt},
                             {"sebep", row.folder ? "bos_klasor" : "aktarilmadi"},
                             {"isaretli", row.folder}};
}

bool is_system_clutter_name(std::string_view name) {
  static constexpr std::array<std::string_view, 4> kNames = {".DS_Store", ".localized",
                                                             ".fseventsd", ".Spotlight-V100"};
  // The "._" prefix marks the AppleDouble companions macOS writes beside a file. The other names
  // must match whole and in the same case, so ".ds_store" is not clutter.
  if (name.size() >= 2 && name.starts_with("._")) return true;
  for (const auto n : kNames)
    if (name == n) return true;
  return false;
}

bool dir_is_effectively_empty(const fs::path& path) {
  std::error_code ec;
  fs::directory_iterator it(path, ec);
  if (ec) return false;
  for (const auto end = fs::directory_iterator(); it != end; it.increment(ec)) {
    if (ec) return false;
    std::error_code entry_ec;
    const bool folder = it->is_directory(entry_ec);
    if (entry_ec) continue;
    // A folder counts as content even under a clutter name: a directory called .fseventsd keeps
    // its parent from being empty.
    if (folder || !is_system_clutter_name(it->path().filename().native())) return false;
  }
  // A failed increment turns the iterator into the end, so the loop can stop as if the listing
  // were complete. ec tells the two apart, and a half-read folder is not called empty.
  return !ec;
}

std::vector<LeftoverRow> leftover_scan(const std::string& source,
                                       const std::vector<std::string>& exported) {
  std::vector<LeftoverRow> rows;
  const fs::path folder(source);
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (!ec) {
    for (const auto end = fs::directory_iterator(); it != end; it.increment(ec)) {
      if (ec) break;
      std::error_code entry_ec;
      if (!it->is_regular_file(entry_ec) || entry_ec) continue;
      const std::string name = it->path().filename().native();
      if (is_system_clutter_name(name)) continue;
      const std::string text = utf8_lossy((folder / name).native());
      // The spelling has to agree: for source "/m/a" and file "x.mov" the text is "/m/a/x.mov",
      // and an exported "/m/a/./x.mov" would not match it.
      if (std::ranges::find(exported, text) != exported.end()) continue;
      // The entry's own size: a link counts as the link, not its target.
      struct stat own {};
      // A size that cannot be read becomes 0; the row is kept.
      const std::int64_t size = ::lstat(it->path().c_str(), &own) == 0 ? own.st_size : 0;
      rows.push_back(
          LeftoverRow{.yol = text, .ad = utf8_lossy(name), .folder = false, .bayt = size});
    }
  }
  if (is_folder(folder) && dir_is_effectively_empty(folder))
    rows.insert(rows.begin(), folder_row(source, folder.filename().string()));
  // Registered before the rows are handed out, so a path is known to leftover_trash by the time
  // the caller can send it back.
  register_rows(rows);
  return rows;
}

std::vector<LeftoverRow> leftover_emptied(const std::vector<std::string>& dirs) {
  std::vector<LeftoverRow> rows;
  for (const auto& text : dirs) {
    // Only the given folders themselves are tested, not their parents or children.
    if (!is_folder(text) || !dir_is_effectively_empty(text)) continue;
    rows.push_back(folder_row(text, display_file_name(text)));
  }
  register_rows(rows);
  return rows;
}

std::expected<LeftoverTrashResult, std::string> leftover_trash(
    std::atomic<bool>& mutation_flag, const std::vector<std::string>& paths) {
  auto owned = app::FlagHold::try_take(mutation_flag);
  if (!owned) return std::unexpected(error_key_message("error.backend.busy_mutation"));
  LeftoverTrashResult result;
  for (const auto& text : paths) {
    // A volume with a call of ours still stuck in the kernel is not asked
    // again: each file would leave one more thread waiting on it.
    if (const fs::path volume = volume_of_call(text); volume_has_call_left(volume)) {
      result.not_answering = volume;
      break;
    }
    // Looked up here, outside the volume call, and the lock is let go before the disk is touched,
    // so a hanging volume cannot block the registry.
    std::optional<bool> listed_as_folder;
    if (auto guard = leftover_registry().lock()) {
      if (auto found = (**guard).find(text); found != (**guard).end())
        listed_as_folder = found->second;
    }
    // Set once this walk has left the call behind: back from the kernel, it
    // moves nothing.
    auto given_up = std::make_shared<std::atomic<bool>>(false);
    auto asked = call_on_volume(text, [text, listed_as_folder, given_up] {
      return trash_one(text, listed_as_folder, *given_up);
    });
    // The value may be read only after an answer. With three paths and the second hanging, moved
    // is 1, failed stays empty and the third is not asked for.
    if (!asked.answered()) {
      given_up->store(true);
      result.not_answering = asked.volume;
      break;
    }
    switch (*asked.value) {
      case Trashed::moved:
        ++result.moved;
        break;
      case Trashed::failed:
        result.failed.push_back(text);
        break;
      case Trashed::gone:
        break;
    }
  }
  // A walk cut short is still returned as a result: what was moved stays counted, and
  // not_answering tells the caller where it ended.
  if (!result.not_answering.empty()) {
    write_log_line(kLogWarning, "artıklar çöpe taşınırken " +
                                    short_display_path(result.not_answering.string()) +
                                    " yanıt vermedi; kalanlara dokunulmadı");
  }
  write_log_line(kLogInfo, std::to_string(result.moved) + " artık çöp kutusuna taşındı, " +
                               std::to_string(result.failed.size()) + " başarısız");
  return result;
}

}  // namespace corvak::trash
