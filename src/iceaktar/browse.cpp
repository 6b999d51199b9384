/*
 * Builds the rows of the import view from a folder on disk or from a phone's catalogue. For a
 * folder, `list_browse_entries` gathers files and their sizes, `catalogue_answers` looks each one
 * up in the database, and `browse_rows` combines both with the copies already taken into counts.
 * The listed file's path text is the key that joins these steps, so it must be spelled the same in
 * each. `browse_phone` goes straight from the phone catalogue to rows, holding the phone state's
 * lock throughout. Sorting and JSON output work on finished rows.
 */
#include "iceaktar/browse.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <deque>
#include <limits>
#include <map>
#include <set>
#include <tuple>

#include "db/sqlite.h"
#include "iceaktar/phone_paths.h"
#include "iceaktar/taken.h"
#include "makine/gates.h"
#include "runtime/error_text.h"
#include "runtime/files.h"
#include "runtime/guarded.h"
#include "runtime/path_order.h"
#include "runtime/text.h"
#include "runtime/unicode_case.h"
#include "scan/excluded_folders.h"
#include "scan/folder_scan.h"
#include "scan/video_selection.h"

namespace corvak::iceaktar {
namespace fs = std::filesystem;
namespace {

// One above what a card may hold, so that a folder with exactly 500 videos can be told from one
// with more.
constexpr std::size_t kCardListLimit = kCardVideoLimit + 1;

struct DirEntry {
  std::string name;
  unsigned char type;  // DT_* from the directory entry; DT_UNKNOWN when it gave none
};

// The entries of a folder without "." and ".."; none when it cannot be opened.
std::optional<std::vector<DirEntry>> read_folder(const fs::path& dir, int& error) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) {
    error = errno;
    return std::nullopt;
  }
  std::vector<DirEntry> entries;
  // `readdir` returns null both at the end and on failure, and only errno tells them apart. It
  // must be zero before each call.
  errno = 0;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name(e->d_name);
    if (name != "." && name != "..") entries.push_back({std::string(name), e->d_type});
    errno = 0;
  }
  // Saved before `closedir` can change errno. A nonzero error beside a returned list means that
  // reading broke off and the list is partial.
  error = errno;
  ::closedir(d);
  return entries;
}

// The entry's own type, links not followed; DT_UNKNOWN when it cannot be read.
unsigned char type_of(const fs::path& path, unsigned char from_entry) {
  if (from_entry != DT_UNKNOWN) return from_entry;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return DT_UNKNOWN;
  if (S_ISDIR(st.st_mode)) return DT_DIR;
  if (S_ISREG(st.st_mode)) return DT_REG;
  if (S_ISLNK(st.st_mode)) return DT_LNK;
  return DT_FIFO;  // something else: ignored
}

// Zero stands for "no date", so times at or before 1970 become 0 and `browse_rows` leaves them out
// of the date span.
std::int64_t seconds_from_1970(const struct stat& st) {
  return st.st_mtim.tv_sec > 0 ? static_cast<std::int64_t>(st.st_mtim.tv_sec) : 0;
}

std::string failure_word(int error) {
  if (error == ENOENT) return "yok";
  if (error == EACCES || error == EPERM) return "izin";
  return "hata";
}

// The deepest folder below `card` that holds every file, and the names on the way.
void follow_name_chain(fs::path& card, std::string& ad, const std::vector<fs::path>& files) {
  // `files` must not be empty. Each turn goes one name down towards the first file and stops when
  // some file lies elsewhere. For /v/A with /v/A/B/C/1.mp4 and /v/A/B/D/2.mp4 the card becomes
  // /v/A/B, named "A › B", because C does not hold the second file.
  for (;;) {
    const fs::path below = files.front().parent_path().lexically_relative(card);
    if (below.empty() || *below.begin() == "." || *below.begin() == "..") return;
    const fs::path candidate = card / *below.begin();
    for (const fs::path& f : files)
      if (!lies_under(f, candidate)) return;
    ad += " \u203A " + utf8_lossy(below.begin()->native());
    card = candidate;
  }
}

std::uint64_t count_sub_folders(const fs::path& card, const std::vector<fs::path>& files) {
  std::set<fs::path> names;
  for (const fs::path& f : files) {
    const fs::path rel = f.lexically_relative(card);
    if (rel.empty() || *rel.begin() == "..") continue;
    // Two or more parts mean that the file lies in a sub-folder: "C/1.mp4" counts C, while "1.mp4"
    // counts nothing. The set counts each folder once, however many files it holds.
    if (std::distance(rel.begin(), rel.end()) >= 2) names.insert(*rel.begin());
  }
  return names.size();
}

std::optional<BrowseEntry> folder_entry(const fs::path& dir, const std::string& name) {
  if (scan::is_skipped_dir(dir)) return std::nullopt;
  MediaListing listing = list_media_files(dir, kCardListLimit);
  // Decided before the list is cut and before the side-file step can shorten it; 501 found paths
  // set `tavan` and leave 500.
  const bool tavan = listing.paths.size() > kCardVideoLimit;
  if (tavan) listing.paths.resize(kCardVideoLimit);
  scan::drop_camera_side_files(listing.paths);
  if (listing.paths.empty()) {
    int error = 0;
    // An empty listing may mean no videos or no access, so the folder is opened again to find out.
    // A readable one gets no card, an unreadable one gets a card marked `okunamadi`.
    if (read_folder(dir, error)) return std::nullopt;
    // The values go by position: after the empty file list come `alt`, `klasor`, `tavan` and
    // `okunamadi`. Reordering the fields of `BrowseEntry` would silently change their meaning.
    BrowseEntry unreadable{utf8_lossy(dir.native()), name, {}, 0, true, tavan, true};
    return unreadable;
  }
  fs::path card = dir;
  std::string ad = name;
  // The card may move down only when the walk saw everything; otherwise a video outside the deeper
  // folder could exist and the narrowed card would hide it.
  if (listing.complete && !tavan) follow_name_chain(card, ad, listing.paths);
  BrowseEntry entry;
  // Counted from the final `card`, so this has to come after the chain is followed.
  entry.alt = count_sub_folders(card, listing.paths);
  entry.yol = utf8_lossy(card.native());
  entry.ad = std::move(ad);
  entry.files = stat_listed_files(listing.paths);
  entry.klasor = true;
  entry.tavan = tavan;
  return entry;
}

}  // namespace

MediaListing list_media_files(const fs::path& root, std::size_t limit) {
  MediaListing out;
  std::deque<fs::path> queue{root};
  while (!queue.empty()) {
    if (out.paths.size() >= limit) {
      out.complete = false;
      return out;
    }
    const fs::path dir = std::move(queue.front());
    queue.pop_front();
    int error = 0;
    auto entries = read_folder(dir, error);
    // An unreadable folder, the root included, does not end the walk; it only marks the listing as
    // incomplete.
    if (!entries) {
      out.complete = false;
      continue;
    }
    if (error != 0) out.complete = false;
    // Directory order is arbitrary. Sorting makes the choice of files that fit under the limit
    // repeatable.
    std::ranges::sort(*entries, {}, &DirEntry::name);
    for (const DirEntry& e : *entries) {
      const fs::path path = dir / e.name;
      const unsigned char type = type_of(path, e.type);
      if (type == DT_UNKNOWN) {
        out.complete = false;
        continue;
      }
      if (e.name.starts_with('.')) {
        // A hidden folder is not entered but might hold videos, so it costs completeness unless it
        // is an excluded one. Hidden files and links are passed over without effect.
        if (type == DT_DIR && !scan::is_excluded_folder(path)) out.complete = false;
        continue;
      }
      if (type == DT_DIR) {
        if (scan::is_skipped_dir(path)) {
          // Both kinds of folder stay out of the walk, but only an excluded one leaves `complete`
          // untouched.
          if (!scan::is_excluded_folder(path)) out.complete = false;
        } else {
          queue.push_back(path);
        }
      } else if (type == DT_REG) {
        if (!scan::is_video_path(path)) continue;
        out.paths.push_back(path);
        if (out.paths.size() >= limit) {
          // Reaching the limit counts as incomplete even if this was the last video, since the
          // walk does not look further.
          out.complete = false;
          return out;
        }
      } else if (type == DT_LNK) {
        // A link may lead to videos that are not listed; not following it also keeps the walk free
        // of cycles.
        out.complete = false;
      }
    }
  }
  return out;
}

std::vector<ListedFile> stat_listed_files(const std::vector<fs::path>& paths) {
  std::vector<ListedFile> files;
  files.reserve(paths.size());
  for (const fs::path& p : paths) {
    ListedFile f{utf8_lossy(p.native()), 0, 0};
    struct stat st {};
    // A file whose status cannot be read stays in the list with size and time 0, so the result
    // matches `paths` one for one.
    if (::stat(p.c_str(), &st) == 0) {
      f.size = static_cast<std::int64_t>(st.st_size);
      f.mtime = seconds_from_1970(st);
    }
    files.push_back(std::move(f));
  }
  return files;
}

std::expected<std::vector<BrowseEntry>, std::string> list_browse_entries(const std::string& path) {
  const fs::path dir(path);
  int error = 0;
  auto names = read_folder(dir, error);
  if (!names)
    return std::unexpected(failure_word(error) + ": " + path + ": " + os_error_text(error));
  std::vector<BrowseEntry> entries;
  for (const DirEntry& e : *names) {
    if (e.name.starts_with('.')) continue;
    const fs::path entry = dir / e.name;
    const std::string name = utf8_lossy(e.name);
    struct stat st {};
    // `stat` follows links, so a link to a folder or video directly in the opened folder gets an
    // entry, unlike links met deeper in the walk. Dangling links drop out here.
    if (::stat(entry.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      if (auto card = folder_entry(entry, name)) entries.push_back(std::move(*card));
    } else if (scan::is_video_path(entry)) {
      entries.push_back(
          {utf8_lossy(entry.native()), name, stat_listed_files({entry}), 0, false, false, false});
    }
  }
  return entries;
}

CatalogueAnswers catalogue_answers(db::Connection& db, const std::vector<BrowseEntry>& entries,
                                   const OffloadedCopies& taken) {
  CatalogueAnswers known;
  for (const BrowseEntry& e : entries) {
    for (const ListedFile& f : e.files) {
      CatalogueAnswer answer;
      answer.unchanged = scan::is_catalogued_unchanged(db, f.path, f.size, f.mtime);
      // Copies are looked up only when they could matter: not for a file known unchanged, nor for
      // one already taken.
      if (!answer.unchanged && !taken.contains(f.path)) answer.copies = catalogued_copies(db, f);
      known.insert_or_assign(f.path, std::move(answer));
    }
  }
  return known;
}

std::vector<BrowseRow> browse_rows(const std::vector<BrowseEntry>& entries,
                                   const CatalogueAnswers& known, const OffloadedCopies& taken) {
  std::vector<BrowseRow> rows;
  rows.reserve(entries.size());
  for (const BrowseEntry& e : entries) {
    BrowseRow row;
    row.yol = e.yol;
    row.ad = e.ad;
    row.klasor = e.klasor;
    row.alt = e.alt;
    row.okunamadi = e.okunamadi;
    row.tavan = e.tavan;
    std::optional<std::int64_t> latest;
    for (const ListedFile& f : e.files) {
      ++row.video;
      row.bayt += f.size;
      const auto answer = known.find(f.path);
      // Each file lands in one group: unchanged, taken or new. Of 10 files with 6 unchanged and 1
      // taken, `video` is 10, `alinan` 1 and `yeni` 3. A file without an answer is treated as not
      // unchanged.
      if (answer == known.end() || !answer->second.unchanged) {
        if (auto copy = taken.find(f.path); copy != taken.end()) {
          ++row.alinan;
          widen_copy_folder(row.hedef, copy->second);
        } else {
          ++row.yeni;
          row.yeni_bayt += f.size;
        }
      }
      if (f.mtime > 0) {
        // Zero means that no date was seen yet, so a plain minimum would stay at 0. Times 0, 300
        // and 200 give `ilk` 200 and `son` 300.
        row.ilk = row.ilk == 0 ? f.mtime : std::min(row.ilk, f.mtime);
        row.son = std::max(row.son, f.mtime);
      }
      // The newest file gives the cover, and on equal times the later one in the list wins.
      // Undated files take part as 0, so a card with only such files still has a cover.
      if (!latest || f.mtime >= *latest) {
        latest = f.mtime;
        row.kapak = f.path;
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

void sort_browse_rows(std::vector<BrowseRow>& rows) {
  std::vector<std::pair<std::string, BrowseRow>> keyed;
  keyed.reserve(rows.size());
  // The key is made once per row instead of in every comparison. `std::move` is only a cast here;
  // the row is moved inside `emplace_back`, after the key has been computed.
  for (BrowseRow& r : rows) keyed.emplace_back(lowercase_unicode(r.ad), std::move(r));
  std::ranges::stable_sort(keyed, [](const auto& a, const auto& b) {
    // When the kinds differ, this is true only if `a` is the folder, which puts folders first.
    if (a.second.klasor != b.second.klasor) return a.second.klasor;
    return a.first < b.first;
  });
  rows.clear();
  for (auto& [key, r] : keyed) rows.push_back(std::move(r));
}

nlohmann::ordered_json browse_row_json(const BrowseRow& row) {
  nlohmann::ordered_json out;
  out["yol"] = row.yol;
  out["ad"] = row.ad;
  out["klasor"] = row.klasor;
  out["video"] = row.video;
  out["yeni"] = row.yeni;
  out["bayt"] = row.bayt;
  out["yeni_bayt"] = row.yeni_bayt;
  out["ilk"] = row.ilk;
  out["son"] = row.son;
  out["alt"] = row.alt;
  out["okunamadi"] = row.okunamadi;
  out["tavan"] = row.tavan;
  // Optional fields are left out rather than written as null, so a reader has to allow for missing
  // keys.
  if (row.sure_ms) out["sure_ms"] = *row.sure_ms;
  if (row.kapak) out["kapak"] = *row.kapak;
  if (row.alinan > 0) {
    out["alinan"] = row.alinan;
    out["hedef"] = row.hedef.value_or("");
  }
  return out;
}

nlohmann::ordered_json browse_rows_json(const std::vector<BrowseRow>& rows) {
  // Starting from an explicit array makes an empty list come out as [] and not null.
  auto out = nlohmann::ordered_json::array();
  for (const BrowseRow& r : rows) out.push_back(browse_row_json(r));
  return out;
}

bool known_phone_file(db::Connection& db, const iceaktar::PhoneFile& file) {
  constexpr std::int64_t kCeiling = 4294967295;
  // An exact size of 1000 searches 1000 to 1000. An inexact one searches upwards without an end,
  // from 4294967295 or from the reported size if that is larger.
  const std::int64_t low = file.boyut_kesin || file.boyut > kCeiling ? file.boyut : kCeiling;
  const std::int64_t high =
      file.boyut_kesin ? file.boyut : std::numeric_limits<std::int64_t>::max();
  // Name and size alone decide; neither the date nor the folder is compared.
  auto row =
      db.query_int64("SELECT 1 FROM files WHERE file_name = ?1 AND size BETWEEN ?2 AND ?3 LIMIT 1",
                     file.ad, low, high);
  return row.has_value();
}

namespace {

BrowseRow phone_browse_row(db::Connection& db, const std::string& device,
                           const iceaktar::PhoneFile& f) {
  const bool fresh = !known_phone_file(db, f);
  const std::int64_t date = std::max<std::int64_t>(f.tarih, 0);
  BrowseRow row;
  row.yol = iceaktar::phone_file_path(device, f.klasor, f.ad);
  row.ad = f.ad;
  row.video = 1;
  row.yeni = fresh ? 1 : 0;
  row.bayt = f.boyut;
  row.yeni_bayt = fresh ? f.boyut : 0;
  row.ilk = date;
  row.son = date;
  // Seconds become rounded milliseconds, 12.3456 giving 12346. A length of zero or less leaves the
  // field unset.
  if (f.sure > 0) row.sure_ms = static_cast<std::int64_t>(std::round(f.sure * 1000));
  return row;
}

}  // namespace

std::expected<std::vector<BrowseRow>, std::string> browse_phone(db::Connection& db,
                                                                const std::string& path) {
  if (!makine::plugin_enabled(db, "link"))
    return std::unexpected(error_key_message("error.plugin.disabled"));
  // The lock has to last until the rows are built, because `chosen` points into the catalogue it
  // guards.
  auto state = iceaktar::phone_state().lock();
  if (!state) return std::unexpected(state.error());
  const auto parsed = iceaktar::parse_phone_path(path);
  if (!parsed) return std::unexpected(std::string("bad path"));
  const auto device = (**state).devices.find(parsed->device);
  if (device == (**state).devices.end())
    return std::unexpected(error_key_message("error.link.phone_gone"));
  if (parsed->marked || device->second.kilitli || !device->second.katalog)
    return std::unexpected(error_key_message("error.link.phone_locked"));
  // A path that names a file has nothing below it, so the answer is an empty list and not an
  // error.
  if (parsed->ad) return std::vector<BrowseRow>{};
  const auto& catalogue = *device->second.katalog;
  std::vector<const iceaktar::PhoneFile*> chosen;
  if (!parsed->klasor) {
    // Without a folder the whole phone is listed, each video once. Files with the same name and
    // exact size count as one across folders, and the first in the catalogue stays. An inexact
    // size proves no match, so the folder joins the key; the leading \x01 or \x02 keeps the two
    // kinds apart.
    std::set<std::tuple<std::string, std::int64_t, std::string>> seen;
    for (const auto& f : catalogue)
      if (seen.emplace(f.ad, f.boyut, f.boyut_kesin ? std::string("\x01") : "\x02" + f.klasor)
              .second)
        chosen.push_back(&f);
    // Newest first, with the name settling equal dates. The single-folder branch sorts by date
    // only, so there equal dates keep the catalogue's order.
    std::ranges::stable_sort(chosen, [](const auto* a, const auto* b) {
      if (a->tarih != b->tarih) return a->tarih > b->tarih;
      return a->ad < b->ad;
    });
  } else {
    for (const auto& f : catalogue)
      if (f.klasor == *parsed->klasor) chosen.push_back(&f);
    std::ranges::stable_sort(chosen,
                             [](const auto* a, const auto* b) { return a->tarih > b->tarih; });
  }
  std::vector<BrowseRow> rows;
  for (const auto* f : chosen) rows.push_back(phone_browse_row(db, device->second.id, *f));
  return rows;
}

}  // namespace corvak::iceaktar
