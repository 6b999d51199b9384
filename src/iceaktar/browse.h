#pragma once
// Folder browsing for the import view: one card per sub-folder that holds
// videos anywhere below it and one per video file, with how many of them the
// catalogue does not know yet, their bytes, the span of their dates and a
// file to take the cover from. Phone paths ("iphone:…") are answered from the
// phone catalogue instead of the file system.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "iceaktar/phone_helper.h"

namespace corvak::db {
class Connection;
}

namespace corvak::iceaktar {

inline constexpr std::size_t kCardVideoLimit = 500;

struct MediaListing {
  std::vector<std::filesystem::path> paths;
  // false when the walk stopped at the limit or could not look everywhere
  // (an unreadable folder or entry, a link, a folder passed over).
  bool complete = true;
};

// Breadth-first listing of the videos below the root, entries of each folder
// in byte order, links never followed, ending once `limit` videos are found.
MediaListing list_media_files(const std::filesystem::path& root, std::size_t limit);

struct ListedFile {
  std::string path;
  std::int64_t size = 0;   // 0 when the status cannot be read
  std::int64_t mtime = 0;  // whole seconds; 0 when unreadable or before 1970
};
std::vector<ListedFile> stat_listed_files(const std::vector<std::filesystem::path>& paths);

struct BrowseEntry {
  std::string yol, ad;
  std::vector<ListedFile> files;
  std::uint64_t alt = 0;
  bool klasor = false, tavan = false, okunamadi = false;
};

struct BrowseRow {
  std::string yol, ad;
  bool klasor = false;
  std::uint64_t video = 0, yeni = 0;
  std::int64_t bayt = 0, yeni_bayt = 0, ilk = 0, son = 0;
  std::uint64_t alt = 0;
  bool okunamadi = false, tavan = false;
  std::optional<std::int64_t> sure_ms;
  std::optional<std::string> kapak;
  // Videos not new because a verified copy of them was taken, and the folder
  // holding those copies; written only when some were.
  std::uint64_t alinan = 0;
  std::optional<std::string> hedef;
};
nlohmann::ordered_json browse_row_json(const BrowseRow& row);
nlohmann::ordered_json browse_rows_json(const std::vector<BrowseRow>& rows);

// The blocking listing of a file-system folder; the error text starts with
// "yok: ", "izin: " or "hata: " and names the path as given.
std::expected<std::vector<BrowseEntry>, std::string> list_browse_entries(const std::string& path);

// Card file path -> the path of its verified copy (see iceaktar/taken.h).
using OffloadedCopies = std::map<std::string, std::string>;

// What the catalogue says of one listed file: known at its own path with its
// size and time, or else the copies elsewhere that may be it, newest first.
struct CatalogueAnswer {
  bool unchanged = false;
  std::vector<std::string> copies;
};
// By the listed file's path.
using CatalogueAnswers = std::map<std::string, CatalogueAnswer>;

// The catalogue step, made under the catalogue lock: it reads rows only and
// never looks at a file, so the lock is never held while a volume is asked.
// A file already in `taken` needs no copy of the catalogue's.
CatalogueAnswers catalogue_answers(db::Connection& db, const std::vector<BrowseEntry>& entries,
                                   const OffloadedCopies& taken);

// The rows: each listed file neither catalogued unchanged nor taken as a
// verified copy counts as new.
std::vector<BrowseRow> browse_rows(const std::vector<BrowseEntry>& entries,
                                   const CatalogueAnswers& known, const OffloadedCopies& taken);

// Folders first, then by lower-cased name as UTF-8 bytes; stable.
void sort_browse_rows(std::vector<BrowseRow>& rows);

// Whether the catalogue already has the phone file (an inexact size is the
// transfer protocol's 4 GiB ceiling, matched by any larger file of the name).
bool known_phone_file(db::Connection& db, const iceaktar::PhoneFile& file);

// The phone branch; the caller holds the catalogue lock (and checked the
// link feature); this takes the phone state's lock after it.
std::expected<std::vector<BrowseRow>, std::string> browse_phone(db::Connection& db,
                                                                const std::string& path);

}  // namespace corvak::iceaktar
