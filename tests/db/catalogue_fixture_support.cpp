/*
 * Builds what the catalogue tests run on: connections with foreign keys on, catalogues at a chosen
 * layout version, a text dump of a whole catalogue, and a temporary folder per test that also
 * receives the log. Set-up steps go through must(), so a failing one ends the test program at
 * once. SetUp has to run before anything is logged, because log_lines() reads the file that the
 * changed environment leads to.
 */
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "catalogue_fixture.h"
#include "runtime/log.h"

namespace corvak::db::testing {
namespace fs = std::filesystem;

Connection open_catalogue(const fs::path& file) {
  Connection db = must(Connection::open(file, OpenMode::ReadWriteCreate), "open");
  must(db.exec("PRAGMA foreign_keys = ON;"), "foreign keys");
  return db;
}

Connection open_memory_catalogue() {
  Connection db = must(Connection::open_in_memory(), "open in memory");
  must(db.exec("PRAGMA foreign_keys = ON;"), "foreign keys");
  return db;
}

// Runs steps 1 to version in a single transaction, so db must not already be inside one.
void build_catalogue_at(Connection& db, std::int64_t version, const MigrationServices& services) {
  must(db.exec("BEGIN"), "begin");
  must(run_schema_steps(db, 1, version, services), "steps");
  must(db.exec("COMMIT"), "commit");
}

namespace {

// Keeps the storage classes apart in the dump: the number 1 is written as 1, the text as '1', and
// NULL stands without quotes.
std::string value_text(const Statement& row, int column) {
  switch (row.column_type(column)) {
    case SQLITE_NULL:
      return "NULL";
    case SQLITE_INTEGER:
      return std::to_string(row.column_int64(column));
    case SQLITE_FLOAT: {
      // Seventeen significant digits are enough to tell any two doubles apart.
      std::ostringstream out;
      out.precision(17);
      out << row.column_double(column);
      return out.str();
    }
    case SQLITE_BLOB:
      // Only the length is written, so two blobs of equal size look the same in a dump.
      return "blob:" + std::to_string(row.column_blob(column).size());
    default:
      return "'" + row.column_text(column) + "'";
  }
}

}  // namespace

std::string dump_catalogue(Connection& db) {
  std::string out = "user_version " + std::to_string(must(db.user_version())) + "\n";
  std::vector<std::pair<std::string, std::string>> objects;
  {
    Statement list = must(
        db.prepare("SELECT name, type, COALESCE(sql, '') FROM sqlite_master ORDER BY type, name"));
    while (must(list.step())) {
      objects.emplace_back(list.column_text(0), list.column_text(1));
      out += list.column_text(1) + " " + list.column_text(0) + ": " + list.column_text(2) + "\n";
    }
  }
  for (const auto& [name, type] : objects) {
    // SQLite's own tables appear above with their definitions, but their rows are left out.
    if (type != "table" || name.starts_with("sqlite_")) continue;
    // Names come from sqlite_master, never from outside the test. Rows are
    // sorted as text so that the dump does not depend on the scan order.
    Statement rows = must(db.prepare("SELECT * FROM \"" + name + "\""));
    std::vector<std::string> lines;
    while (must(rows.step())) {
      std::string line = name + ":";
      for (int c = 0; c < rows.column_count(); ++c) line += " " + value_text(rows, c);
      lines.push_back(std::move(line));
    }
    std::sort(lines.begin(), lines.end());
    for (const auto& line : lines) out += line + "\n";
  }
  return out;
}

std::string read_file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void write_file_bytes(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void CatalogueTest::SetUp() {
  // mkdtemp replaces the six X characters in place, so it needs a writable string, and that string
  // holds the real name afterwards.
  std::string pattern = (fs::temp_directory_path() / "corvak-db-test-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  folder_ = pattern;
  fs::create_directories(folder_ / "state");
  ::setenv("XDG_STATE_HOME", (folder_ / "state").c_str(), 1);
}

void CatalogueTest::TearDown() {
  // With an error code, a folder that cannot be removed does not throw out of the tear-down.
  std::error_code ec;
  fs::remove_all(folder_, ec);
}

std::vector<std::string> CatalogueTest::log_lines(std::string_view level) const {
  std::ifstream in(log_file_path());
  std::vector<std::string> lines;
  // The brackets and the space keep a level's name inside a message from counting as its tag.
  const std::string tag = "[" + std::string(level) + "] ";
  for (std::string line; std::getline(in, line);) {
    if (level.empty() || line.find(tag) != std::string::npos) lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> CatalogueTest::folder_names() const {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder_)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory order is unspecified; sorted names can be compared with a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace corvak::db::testing
