#pragma once
// A driver test's home with a small card of real clips imported into its
// catalogue, and the catalogue read and written between driver runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/sqlite.h"
#include "katalog_fixture.h"
#include "support/driver_run.h"
#include "support/lavfi.h"

namespace corvak::katalog::testing {

inline nlohmann::json request(int id, const char* cmd,
                              nlohmann::json args = nlohmann::json::object()) {
  return {{"id", id}, {"cmd", cmd}, {"args", std::move(args)}};
}

class ImportedClipsTest : public ::testing::Test {
 protected:
  // Imports `count` clips of a small card and gives their ids in path order.
  // With `twin`, the first clip is there a second time, byte for byte, last.
  std::vector<std::int64_t> import_clips(int count = 3, bool twin = false) {
    namespace fs = std::filesystem;
    const fs::path card = home_.path() / "kart";
    const auto clips = corvak::testing::make_lavfi_clips(card, count);
    EXPECT_EQ(clips.size(), static_cast<std::size_t>(count)) << "ffmpeg could not make the clips";
    // The cut leaves a spare piece or two beyond the ones asked for.
    for (const auto& entry : fs::directory_iterator(card))
      if (std::find(clips.begin(), clips.end(), entry.path()) == clips.end())
        fs::remove(entry.path());
    if (twin && !clips.empty()) fs::copy_file(clips[0], card / "zz-ikiz.mov");
    const auto imported = home_.run({request(
        1, "import_batch", {{"kokler", nlohmann::json::array({{{"path", card.string()}}})}})});
    EXPECT_TRUE(imported.answer(1).contains("ok")) << imported.answer(1).dump() << imported.log;
    std::vector<std::int64_t> ids;
    for (const auto& row : rows("SELECT id FROM files ORDER BY path"))
      ids.push_back(std::stoll(row));
    return ids;
  }

  std::vector<std::string> rows(const std::string& sql) {
    auto db = db::Connection::open(home_.data() / "corvak.db", db::OpenMode::ReadOnly);
    if (!db) {
      ADD_FAILURE() << db.error().message;
      return {};
    }
    return row_texts(*db, sql);
  }

  void exec(const std::string& sql) {
    auto db = db::Connection::open(home_.data() / "corvak.db", db::OpenMode::ReadWrite);
    ASSERT_TRUE(db) << db.error().message;
    auto done = db->exec(sql);
    ASSERT_TRUE(done) << done.error().message;
  }

  corvak::testing::DriverHome home_;
};

}  // namespace corvak::katalog::testing
