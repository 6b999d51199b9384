#include "search/okuyucu.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include "db/catalogue_open.h"

namespace corvak::search {
namespace {

// As much page cache as the catalogue's connection: the sieve reads every
// live file row.
constexpr std::string_view kReaderSettings = "PRAGMA cache_size = -65536";

std::string file_of(db::Connection& db) {
  const char* name = sqlite3_db_filename(db.handle(), "main");
  return name ? std::string(name) : std::string();
}

}  // namespace

SearchReader* SearchReader::for_search(db::Connection& catalogue, std::uint64_t generation) {
  const std::string file = file_of(catalogue);
  struct stat st {};
  if (file.empty() || ::stat(file.c_str(), &st) != 0) {
    reader_.reset();
    return nullptr;
  }
  if (catalogue.in_transaction()) return nullptr;
  if (reader_ && file == file_ && generation == generation_ && st.st_dev == device_ &&
      st.st_ino == inode_)
    return this;
  // Another file under the same name and generation: the read connections
  // would still read the old one, which their own checks cannot see.
  if (lent_ && reader_ && file == file_ && generation == generation_ &&
      (st.st_dev != device_ || st.st_ino != inode_))
    lent_->close_all();
  reader_.reset();
  kept_ = KeptLibrarySieve{};
  auto opened = db::open_catalogue_read_only(file);
  if (!opened || !opened->exec(kReaderSettings)) return nullptr;
  reader_.emplace(std::move(*opened));
  file_ = file;
  generation_ = generation;
  device_ = st.st_dev;
  inode_ = st.st_ino;
  return this;
}

std::vector<db::ReadConnections::Lease> SearchReader::lend(db::Connection& catalogue,
                                                           std::size_t count) {
  if (!lent_ || !reader_) return {};
  return lent_->lease(catalogue, generation_, count);
}

void SearchReader::close() {
  reader_.reset();
  kept_ = KeptLibrarySieve{};
  file_.clear();
}

}  // namespace corvak::search
