/*
 * Measures how much disk room the application's folders take and empties the cache boxes on
 * request. cache_summary and permanent_shelves only read the disk and return one JSON row per box
 * or shelf. cache_clear first takes the mutation flag, deletes what the asked boxes hold, then has
 * forget_cache_paths null the matching catalogue columns so that no row keeps pointing at a
 * deleted picture. The box names the caller passes are compared with the kinds from cache_folders
 * and with the kinds of the SQL table, so the three must stay spelled alike.
 */
#include "isler/storage.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "db/savepoint.h"
#include "isler/snapshots.h"
#include "isler/swap.h"
#include "runtime/error_text.h"
#include "runtime/files.h"
#include "runtime/log.h"

namespace corvak::isler {
namespace fs = std::filesystem;

namespace {

bool has(const std::vector<std::string>& boxes, std::string_view kind) {
  return std::find(boxes.begin(), boxes.end(), kind) != boxes.end();
}

// st_blocks counts 512-byte units whatever the file system's own block size, so this is the room
// taken and not the length: a 100-byte file holding 8 blocks counts as 4096 bytes.
std::uint64_t allocated(const struct stat& st) {
  return static_cast<std::uint64_t>(st.st_blocks) * 512;
}

// A folder that folder_safe_to_walk refuses counts as zero files and zero bytes, so its row still
// appears in the answer.
DirectorySize measured(const fs::path& folder) {
  return folder_safe_to_walk(folder) ? directory_size(folder) : DirectorySize{};
}

nlohmann::ordered_json row(std::string_view id, std::uint64_t files, std::uint64_t bytes) {
  nlohmann::ordered_json j;
  j["id"] = id;
  j["dosya"] = files;
  j["bayt"] = bytes;
  return j;
}

// Runs the updates of the asked boxes inside one savepoint, so the columns are cleared for all of
// them or for none. Failures are only logged: by now the files are gone, and cache_clear's result
// does not depend on this step. With "models_orphan" as the sole box no update matches and the
// savepoint closes empty.
void forget_cache_paths(app::AppState& state, const std::vector<std::string>& boxes) {
  auto lock = state.catalogue.lock();
  if (!lock) return;
  db::Connection& db = **lock;
  if (auto opened = db::open_savepoint(db); !opened) {
    write_log_line(kLogWarning, "önbellek yolları temizlenemedi: " + opened.error().message);
    return;
  }
  struct Clear {
    std::string_view kind, sql;
  };
  // Values derived from a picture, such as the atlas cell sizes and counts, are nulled together
  // with its path, because they describe a file that no longer exists. The WHERE clauses leave
  // rows without a path untouched.
  static constexpr Clear kClears[] = {
      {"thumbs",
       "UPDATE files SET thumb_path = NULL, thumb_ms = NULL, kapak_kurali = NULL WHERE thumb_path "
       "IS NOT NULL"},
      {"atlas",
       "UPDATE files SET atlas_path = NULL, atlas_hucre_w = NULL, atlas_hucre_h = NULL, "
       "atlas_sutun = NULL, "
       "atlas_hucre_sayisi = NULL, atlas_hucre_ms = NULL, karanlik_oran = NULL WHERE atlas_path IS "
       "NOT NULL"},
      {"filmstrips", "UPDATE files SET filmstrip_path = NULL WHERE filmstrip_path IS NOT NULL"},
      {"proxies", "UPDATE files SET proxy_path = NULL WHERE proxy_path IS NOT NULL"},
  };
  for (const auto& clear : kClears) {
    if (!has(boxes, clear.kind)) continue;
    // A failure here also undoes the updates of the boxes handled earlier in this loop.
    if (auto done = db.exec(clear.sql); !done) {
      db::rollback_savepoint(db);
      write_log_line(kLogWarning, "önbellek yolları temizlenemedi: " + done.error().message);
      return;
    }
  }
  if (auto released = db::release_savepoint(db); !released) {
    write_log_line(kLogWarning, "önbellek yolları temizlenemedi: " + released.error().message);
  }
}

}  // namespace

// Takes neither the mutation flag nor the catalogue lock, so the numbers are a momentary reading
// and can shift while pictures are being written.
nlohmann::ordered_json cache_summary(const app::AppState& state) {
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  for (const auto& [kind, folder] : cache_folders(state.thumbs_dir)) {
    const auto size = measured(folder);
    rows.push_back(row(kind, size.files, size.bytes));
  }
  return rows;
}

// The flag stays taken until `owned` goes out of scope, which covers both the deletions and the
// catalogue update. One failure does not stop the rest: the work goes on and the failures are
// added up, and with any of them the caller gets their count in place of the freed bytes. Two
// entries and one model file that would not go give a count of 3.
std::expected<std::uint64_t, std::string> cache_clear(app::AppState& state,
                                                      const std::vector<std::string>& boxes) {
  auto owned = app::FlagHold::try_take(state.mutation_running);
  if (!owned) return std::unexpected(error_key_message("error.backend.busy_mutation"));
  std::uint64_t freed = 0, failures = 0, entry_failures = 0;
  if (has(boxes, "models_orphan")) {
    for (const auto& [path, size] : catalogue_workers().unused_model_files()) {
      if (remove_path(path)) {
        write_log_line(kLogInfo, "öksüz model silindi: " + short_display_path(path.string()));
        freed += size;
      } else {
        ++failures;
      }
    }
  }
  for (const auto& [kind, folder] : cache_folders(state.thumbs_dir)) {
    if (!has(boxes, kind)) continue;
    struct stat st {};
    // lstat looks at the folder entry itself, so a link put in its place is seen as existing. A
    // box that exists but is refused is left untouched and counts as one failure; a box that does
    // not exist passes on to the iterator below.
    if (::lstat(folder.c_str(), &st) == 0 && !folder_safe_to_walk(folder)) {
      write_log_line(kLogError, "önbellek kutusu '" + kind +
                                    "' veri klasörünün dışına yönlendirilmiş; dokunulmadı");
      ++failures;
      continue;
    }
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    // A box whose folder was never made has nothing to free and is not a failure.
    if (ec) continue;
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      const fs::path entry = it->path();
      struct stat est {};
      if (::lstat(entry.c_str(), &est) != 0) {
        ++entry_failures;
        continue;
      }
      // The size has to be read before the removal, since afterwards there is nothing left to
      // measure. It joins `freed` only once the entry is really gone. A link counts with its own
      // blocks, because `est` came from lstat.
      const std::uint64_t size =
          S_ISDIR(est.st_mode) ? directory_size(entry).bytes : allocated(est);
      if (remove_path(entry)) {
        freed += size;
      } else {
        ++entry_failures;
      }
    }
  }
  // The individual entries are reported as one total, so a box with thousands of stubborn files
  // writes a single log line.
  if (entry_failures > 0) {
    write_log_line(kLogWarning,
                   "önbellek temizliği: " + std::to_string(entry_failures) + " girdi silinemedi");
  }
  forget_cache_paths(state, boxes);
  failures += entry_failures;
  if (failures == 0) return freed;
  return std::unexpected(
      error_key_message("error.backend.clean_partial", {{"count", std::to_string(failures)}}));
}

// Sorts the data folder into shelves in two passes over its top level: the first picks out the
// database copies by name, the second gathers what belongs to no other shelf into "diger". Entries
// that vanish or cannot be read between listing and measuring are passed over.
nlohmann::ordered_json permanent_shelves() {
  const fs::path data = app_support_dir();
  const auto archive = job_archive_stats();
  const auto defterler = measured(data / "defterler");
  const auto plugins = measured(data / "plugins");
  const auto eslik = measured(data / "eslik");
  // Both ends of the name must match: "Corvak-bozuk-1.db" belongs to this shelf, while
  // "Corvak-bozuk-1.db-wal" fails the suffix and is counted under "diger".
  auto is_bozuk = [](const std::string& n) {
    return n.starts_with("Corvak-bozuk-") && n.ends_with(".db");
  };
  auto is_guvenlik = [](const std::string& n) {
    return (n.starts_with("Corvak-goc-oncesi-") || n.starts_with("Corvak-sifirlama-oncesi-")) &&
           n.ends_with(".db");
  };
  DirectorySize bozuk, guvenlik, katalog, diger;
  std::error_code ec;
  for (fs::directory_iterator it(data, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    struct stat st {};
    if (!is_bozuk(name) && !is_guvenlik(name)) continue;
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    auto& shelf = is_bozuk(name) ? bozuk : guvenlik;
    ++shelf.files;
    shelf.bytes += allocated(st);
  }
  // The catalogue is the main file plus SQLite's two side files, which need not exist at a given
  // moment, so the shelf reports between 0 and 3 files. stat follows links, so a linked catalogue
  // is measured at its target.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    struct stat st {};
    if (::stat((data / (std::string("corvak.db") + suffix)).c_str(), &st) != 0) continue;
    ++katalog.files;
    katalog.bytes += allocated(st);
  }
  // Names kept out of "diger". "isler", "defterler", "plugins" and "eslik" have rows of their own
  // below, and a new shelf folder has to be added here too or its bytes would be counted twice.
  static constexpr std::string_view kNamed[] = {"thumbs",    "atlas",   "filmstrips",
                                                "proxies",   "models",  "isler",
                                                "defterler", "plugins", "eslik"};
  // Constructing the iterator sets `ec` anew, so an error that ended the first pass does not stop
  // this one.
  for (fs::directory_iterator it(data, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (std::find(std::begin(kNamed), std::end(kNamed), name) != std::end(kNamed)) continue;
    if (name.starts_with("corvak.db") || is_bozuk(name) || is_guvenlik(name)) continue;
    struct stat st {};
    // stat follows links, so a link to a folder is handed to directory_size. Files, links to files
    // and dangling links take the other branch, where lstat measures the entry itself.
    if (::stat(it->path().c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      const auto size = directory_size(it->path());
      diger.files += size.files;
      diger.bytes += size.bytes;
    } else if (::lstat(it->path().c_str(), &st) == 0) {
      ++diger.files;
      diger.bytes += allocated(st);
    }
  }
  auto shelf = [](std::string_view id, std::uint64_t files, std::uint64_t bytes, bool over) {
    nlohmann::ordered_json j;
    j["id"] = id;
    j["dosya"] = files;
    j["bayt"] = static_cast<std::int64_t>(bytes);
    j["tavan_asildi"] = over;
    return j;
  };
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  // 40 equals kUnlabelledKept plus kLabelledKept, so a full archive of 40 snapshots is still
  // within its ceiling and the 41st raises the mark.
  rows.push_back(shelf("isler", archive.count, archive.bytes, archive.count > 40));
  rows.push_back(shelf("guvenlik", guvenlik.files, guvenlik.bytes, false));
  rows.push_back(shelf("defterler", defterler.files, defterler.bytes, false));
  rows.push_back(shelf("plugins", plugins.files, plugins.bytes, false));
  rows.push_back(shelf("eslik", eslik.files, eslik.bytes, false));
  // This shelf has no allowance: a single file is enough to raise the mark.
  rows.push_back(shelf("bozuk", bozuk.files, bozuk.bytes, bozuk.files > 0));
  rows.push_back(shelf("katalog", katalog.files, katalog.bytes, false));
  rows.push_back(shelf("diger", diger.files, diger.bytes, false));
  return rows;
}

}  // namespace corvak::isler
