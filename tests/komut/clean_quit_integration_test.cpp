// A clean quit through corvak-driver leaves the library in its one file: a
// copy of corvak.db alone, made with the application closed, is the whole
// library in another data folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "support/driver_run.h"
#include "support/lavfi.h"

namespace corvak {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::DriverHome;

json request(int id, const std::string& cmd, json args) {
  return json{{"id", id}, {"cmd", cmd}, {"args", std::move(args)}};
}

json video_args() {
  return {{"sort", "file_name"}, {"dir", "asc"},    {"query", ""},    {"filter", "all"},
          {"tag", ""},           {"collection", 0}, {"scope", "all"}, {"anchor", 0}};
}

std::uintmax_t size_or_zero(const fs::path& p) {
  std::error_code ec;
  const auto n = fs::file_size(p, ec);
  return ec ? 0 : n;
}

TEST(CleanQuit, TheLibraryFileCopiedAloneOpensWithEveryClip) {
  DriverHome home;
  const fs::path folder = home.path() / "clips";
  const auto clips = testing::make_exact_lavfi_clips(folder, 4);
  ASSERT_EQ(clips.size(), 4u) << "ffmpeg could not make the clips";
  const auto first = home.run(
      {request(1, "import_batch", {{"kokler", json::array({json{{"path", folder.string()}}})}})});
  ASSERT_EQ(first.status, 0) << first.log;
  ASSERT_TRUE(first.answer(1).contains("ok")) << first.answer(1).dump();
  ASSERT_EQ(first.answer(1)["ok"]["fresh"], 4) << first.answer(1).dump();
  // Nothing is left in the log for a copy of the file to miss.
  EXPECT_EQ(size_or_zero(home.data() / "corvak.db-wal"), 0u) << first.log;

  DriverHome other;
  fs::create_directories(other.data());
  fs::permissions(other.data(), fs::perms::owner_all, fs::perm_options::replace);
  fs::copy_file(home.data() / "corvak.db", other.data() / "corvak.db");
  const auto second = other.run({request(1, "list_videos", video_args())});
  ASSERT_EQ(second.status, 0) << second.log;
  const json rows = second.answer(1).value("ok", json());
  ASSERT_TRUE(rows.is_array()) << second.answer(1).dump();
  ASSERT_EQ(rows.size(), clips.size()) << rows.dump();
  for (std::size_t i = 0; i < clips.size(); ++i) {
    bool found = false;
    for (const auto& row : rows) found = found || row.value("path", "") == clips[i].string();
    EXPECT_TRUE(found) << clips[i] << " is missing from the copied library";
  }
  EXPECT_EQ(second.log.find("bozuk"), std::string::npos) << second.log;
}

}  // namespace
}  // namespace corvak
