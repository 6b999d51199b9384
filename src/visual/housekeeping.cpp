/*
 * Clears old entries from three places under the data folder: "work", "atlas/model" and
 * "atlas/yogun". The caller passes in the current time and a reader for the stems still in use;
 * atlas_file_stems can supply those from the catalogue. "work" goes by age alone, while each atlas
 * folder that exists asks the reader once and compares its stems with the entry names. An entry
 * that cannot be examined or removed is not counted, and the sweep goes on to the next.
 */
#include "visual/housekeeping.h"

#include <sys/stat.h>

#include <optional>
#include <system_error>

#include "runtime/fill.h"
#include "runtime/log.h"

namespace corvak::visual {
namespace fs = std::filesystem;
namespace {

// Entries younger than ten minutes stay, which spares what a running pass has just written.
constexpr auto kOrphanAge = std::chrono::seconds(600);
constexpr auto kCacheAge = std::chrono::seconds(259200);

// The name up to its last "."; nothing for "..".
std::optional<std::string> stem_of(const std::string& name) {
  // Cuts at the last dot only: "a.b.jpg" gives "a.b", "a" stays "a", and ".jpg" gives an empty
  // stem.
  if (name == ".." || name == "." || name.empty()) return std::nullopt;
  const auto dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

struct EntryFacts {
  fs::file_type type = fs::file_type::none;
  std::chrono::seconds age{0};
};

// The entry itself, never what a link points to.
std::optional<EntryFacts> entry_facts(const fs::path& entry,
                                      std::chrono::system_clock::time_point now) {
  struct stat st {};
  if (::lstat(entry.c_str(), &st) != 0) return std::nullopt;
  std::error_code ec;
  const auto status = fs::symlink_status(entry, ec);
  if (ec) return std::nullopt;
  // A modification time ahead of `now` gives a negative age, which is below both limits, so such
  // an entry stays.
  const auto modified = std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec);
  return EntryFacts{status.type(),
                    std::chrono::duration_cast<std::chrono::seconds>(now - modified)};
}

// A real folder with everything in it (links inside are removed as links);
// a link or anything else as one entry.
bool remove_entry(const fs::path& entry, fs::file_type type) {
  std::error_code ec;
  if (type == fs::file_type::directory) {
    fs::remove_all(entry, ec);
    return !ec;
  }
  return fs::remove(entry, ec) && !ec;
}

bool is_folder(const fs::path& folder) {
  std::error_code ec;
  return fs::symlink_status(folder, ec).type() == fs::file_type::directory;
}

template <typename Visit>
void each_entry(const fs::path& folder, Visit visit) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    visit(it->path());
  }
}

}  // namespace

db::SqlResult<std::set<std::string>> atlas_file_stems(db::Connection& db) {
  auto rows = db.prepare(
      "SELECT atlas_path FROM files\n"
      "WHERE deleted_at IS NULL AND atlas_path IS NOT NULL AND atlas_path <> ''");
  if (!rows) return std::unexpected(rows.error());
  std::set<std::string> stems;
  for (;;) {
    auto row = rows->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    const fs::path path(rows->column_text(0));
    if (auto stem = stem_of(path.filename().string())) stems.insert(*stem);
  }
  return stems;
}

std::size_t clear_visual_leftovers(const fs::path& data_folder, const StemReader& stems,
                                   std::chrono::system_clock::time_point now) {
  std::size_t removed = 0;
  each_entry(data_folder / "work", [&](const fs::path& entry) {
    const auto facts = entry_facts(entry, now);
    if (facts && facts->age >= kOrphanAge && remove_entry(entry, facts->type)) ++removed;
  });

  const fs::path model = data_folder / "atlas" / "model";
  if (is_folder(model)) {
    // Without the set of live stems every folder here would look orphaned, so a failed read skips
    // the model folders altogether.
    if (auto live = stems()) {
      each_entry(model, [&](const fs::path& entry) {
        const auto facts = entry_facts(entry, now);
        if (!facts || facts->type != fs::file_type::directory) return;
        if (live->contains(entry.filename().string()) || facts->age < kOrphanAge) return;
        if (remove_entry(entry, facts->type)) ++removed;
      });
    }
  }

  const fs::path caches = data_folder / "atlas" / "yogun";
  if (is_folder(caches)) {
    const auto live = stems();
    each_entry(caches, [&](const fs::path& entry) {
      const auto facts = entry_facts(entry, now);
      if (!facts || facts->type != fs::file_type::regular) return;
      const auto stem = stem_of(entry.filename().string());
      // When the stems cannot be read, only the three-day limit applies. With them, a cache 700 s
      // old goes if no live clip names it; one that is still named stays until it is 259200 s old.
      const bool orphan = live && stem && !live->contains(*stem) && facts->age >= kOrphanAge;
      if ((facts->age >= kCacheAge || orphan) && remove_entry(entry, facts->type)) ++removed;
    });
  }
  if (removed > 0) write_log_line(kLogInfo, fill_in("çalışma artıkları: {} öğe silindi", removed));
  return removed;
}

}  // namespace corvak::visual
