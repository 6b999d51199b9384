#pragma once
// Copies of the whole catalogue and the inspection every later step trusts
// before it touches a catalogue file that came from elsewhere: a consistent
// copy through VACUUM INTO under a hidden name, checked, then moved to its
// final name without replacing anything.
#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "db/sqlite.h"
#include "platform/volume_answers.h"

namespace corvak::isler {

inline constexpr std::string_view kNameTaken = "Bu adda bir dosya zaten var.";
inline constexpr std::string_view kFileNotFound = "Dosya bulunamadı.";
inline constexpr std::string_view kNotACatalogue = "Bu dosya bir Corvak kataloğu değil.";
inline constexpr std::string_view kNewerBackup =
    "Bu yedek daha yeni bir Corvak sürümüyle alınmış. Önce uygulamayı güncelle.";

struct CatalogueSummary {
  std::int64_t sema = 0;
  std::int64_t klip = 0;
  std::int64_t karar = 0;
  std::int64_t koleksiyon = 0;
  std::uint64_t bayt = 0;
  std::int64_t tarih = 0;
};
nlohmann::ordered_json summary_json(const CatalogueSummary& summary);

struct CatalogueFileResult {
  std::string yol;
  CatalogueSummary bilgi;
  std::optional<std::string> onceki;
};
nlohmann::ordered_json file_result_json(const CatalogueFileResult& result);

// A catalogue file from outside (a backup, a snapshot, a restore candidate):
// no URI options from its name, its schema is not trusted to call functions
// with side effects, and defensive mode keeps it from rewriting its own schema.
db::SqlResult<db::Connection> open_foreign_catalogue(const std::filesystem::path& path,
                                                     db::OpenMode mode);

// Never changes the connection's catalogue. The copy is private to the user.
std::expected<CatalogueFileResult, std::string> backup_catalogue_to(
    db::Connection& db, const std::filesystem::path& dest, bool remove_embeddings);

std::expected<CatalogueSummary, std::string> inspect_catalogue_file(
    const std::filesystem::path& path);
// A catalogue file on a card or share copied byte for byte to `local` (with
// the "-wal" beside it, if any), the watched way: its status, or the
// volume's text when it stops answering, kFileNotFound when there is none.
// SQLite never opens a file on such a volume: it closes its files holding
// the lock every other connection of the process needs to open one, and a
// close on a volume that hangs waits there. A copy left behind removes what
// it wrote once it comes back.
std::expected<struct stat, std::string> fetch_catalogue_file(const std::filesystem::path& source,
                                                             const std::filesystem::path& local);
// A catalogue file and its sidecars removed, quietly.
void remove_catalogue_copy(const std::filesystem::path& path);
// inspect_catalogue_file for a file on a card or share: read from a local
// copy (fetch_catalogue_file), its size and date the file's own.
std::expected<CatalogueSummary, std::string> inspect_catalogue_file_answering(
    const std::filesystem::path& path);
// "<volume> birimi yanıt vermiyor.": the answer for a file whose volume does not answer.
std::string volume_not_answering(const std::filesystem::path& path);

// A short call on a backup's volume asked the watched way: its result, or
// none when the volume holding `on` gave no answer within the stall limit.
// A call left behind owns what it touches.
template <typename Call>
std::optional<std::invoke_result_t<Call&>> ask_answering(const std::filesystem::path& on,
                                                         Call call) {
  auto result = std::make_shared<std::optional<std::invoke_result_t<Call&>>>();
  if (!ask_volume(on, [result, call = std::move(call)]() mutable { result->emplace(call()); }))
    return std::nullopt;
  return std::move(*result);
}

// A backup to a share or card in two halves, so that the catalogue lock is
// never held while the backup's volume is waited on: the checked copy made
// under the lock in the data folder, then written to its destination outside
// the lock, the watched way (the local copy is removed either way).
struct LocalCatalogueCopy {
  std::filesystem::path path;
  CatalogueSummary summary;
};
std::expected<LocalCatalogueCopy, std::string> copy_catalogue_locally(
    db::Connection& db, const std::filesystem::path& dest);
std::expected<CatalogueFileResult, std::string> place_catalogue_copy(
    const LocalCatalogueCopy& copy, const std::filesystem::path& dest);

// A free name for a new backup in `dir` (the working folder when empty).
std::string backup_name(const std::filesystem::path& dir, std::int64_t now_seconds);
// The same, asked the watched way: a folder on a volume that does not answer answers so.
std::expected<std::string, std::string> backup_name_answering(const std::filesystem::path& dir,
                                                              std::int64_t now_seconds);

// Shared small helpers of the catalogue-file work.
// "YYYY-MM-DD" of the UTC day of the time.
std::string utc_date_text(std::int64_t seconds);
// Owner-only access for a file this module wrote (best effort).
void make_private(const std::filesystem::path& path);
// The number of distinct live files with a "state" decision; 0 when both forms fail.
std::int64_t count_decided_files(db::Connection& db);

}  // namespace corvak::isler
