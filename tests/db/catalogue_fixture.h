#pragma once
// Shared ground of the catalogue tests: a private folder per test (with the
// log redirected into it), catalogues of any old version built by running the
// steps 1..N, and a full dump to compare catalogues before and after.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "db/migration_steps.h"
#include "db/sqlite.h"

namespace corvak::db::testing {

// Yields the value; an error ends the test program after reporting it,
// since nothing after a failed set-up step would mean anything.
template <class T>
T must(SqlResult<T> result, std::string_view what = "") {
  if (!result) {
    ADD_FAILURE() << what << ": " << result.error().message;
    std::abort();
  }
  return std::move(*result);
}
inline void must(SqlResult<void> result, std::string_view what = "") {
  if (!result) {
    ADD_FAILURE() << what << ": " << result.error().message;
    std::abort();
  }
}

// Opens a file the way the catalogue is used: foreign keys enforced.
Connection open_catalogue(const std::filesystem::path& file);
Connection open_memory_catalogue();

// A catalogue of layout version `version` made by this build's own steps.
void build_catalogue_at(Connection& db, std::int64_t version,
                        const MigrationServices& services = {});

// Every table's definition and rows, ordered, as one text.
std::string dump_catalogue(Connection& db);

std::string read_file_bytes(const std::filesystem::path& path);
void write_file_bytes(const std::filesystem::path& path, std::string_view bytes);

class CatalogueTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path file(std::string_view name) const { return folder_ / name; }
  // The log lines written during this test, optionally only those of a level.
  std::vector<std::string> log_lines(std::string_view level = "") const;
  std::vector<std::string> folder_names() const;

 private:
  std::filesystem::path folder_;
};

}  // namespace corvak::db::testing
