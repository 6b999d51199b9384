// Chosen files of a source through corvak-driver, as the import screen sends
// them: a transfer's `only` names files, and a card's files count as taken
// only while their copies stand.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <set>

#include <nlohmann/json.hpp>

#include "mhl/mhl.h"
#include "support/driver_session.h"
#include "support/lavfi.h"
#include "support/mounts.h"
#include "support/temp_dir.h"

namespace corvak {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

json ok(const json& answer) {
  EXPECT_TRUE(answer.contains("ok")) << answer.dump();
  return answer.contains("ok") ? answer["ok"] : json();
}

std::set<std::string> names_below(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec);
       it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_directory() && it->path().filename() == "ascmhl")
      it.disable_recursion_pending();
    else if (it->is_regular_file())
      names.insert(it->path().filename().string());
  }
  return names;
}

// A shoot folder with two camera folders: A holds two clips and one clip's
// side file, B one clip. The target is a tmpfs with room for the checks' margin.
class ChosenFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the target is a tmpfs mount: needs root";
    const auto clips = testing::make_exact_lavfi_clips(work_.path() / "clips", 3);
    ASSERT_EQ(clips.size(), 3u) << "ffmpeg could not make the clips";
    fs::create_directories(shoot() / "A");
    fs::create_directories(shoot() / "B");
    fs::copy_file(clips[0], shoot() / "A/C0001.MP4");
    fs::copy_file(clips[1], shoot() / "A/C0002.MP4");
    fs::copy_file(clips[2], shoot() / "B/C0003.MP4");
    testing::write_file(shoot() / "A/C0001.XML", "<clip/>");
    target_.emplace("3g");
    ASSERT_TRUE(target_->mounted());
  }
  fs::path shoot() const { return work_.path() / "Shoot"; }
  json roots(const json& only) const {
    return json::array({json{{"path", shoot().string()}, {"only", only}}});
  }
  json offload(const json& only, const std::string& folder) const {
    return {{"kokler", roots(only)}, {"hedef", (target_->path() / folder).string()}};
  }
  static json videos() {
    return {{"sort", "file_name"}, {"dir", "asc"},    {"query", ""},    {"filter", "all"},
            {"tag", ""},           {"collection", 0}, {"scope", "all"}, {"anchor", 0}};
  }
  static std::set<std::string> listed(const json& rows) {
    std::set<std::string> paths;
    for (const json& r : rows) paths.insert(r["path"].get<std::string>());
    return paths;
  }

  testing::TempDir home_, work_;
  std::optional<testing::TmpfsMount> target_;
};

TEST_F(ChosenFiles, OnlyWithFilesTakesExactlyThoseAndAFolderIsNotFound) {
  testing::DriverSession driver(home_.path());
  ASSERT_TRUE(driver.started());
  const std::string c1 = (shoot() / "A/C0001.MP4").string(),
                    c3 = (shoot() / "B/C0003.MP4").string();

  // Imported in place: the two chosen files and nothing else.
  driver.send(
      {{"id", 1}, {"cmd", "import_batch"}, {"args", {{"kokler", roots({c1, c3})}, {"adet", 2}}}});
  const json imported = ok(driver.answer(1, 10min));
  EXPECT_EQ(imported["fresh"], 2) << imported.dump();
  EXPECT_EQ(listed(ok(driver.call(2, "list_videos", videos()))), (std::set<std::string>{c1, c3}));

  // Offloaded: the chosen files with the side file of one, verified and in the hash list.
  driver.send({{"id", 3}, {"cmd", "offload_apply"}, {"args", offload({c1, c3}, "Files")}});
  const json files = ok(driver.answer(3, 10min));
  EXPECT_EQ(files["kopyalandi"], 3) << files.dump();
  EXPECT_EQ(files["basarisiz"], json::array());
  EXPECT_EQ(files["eksik"], json::array());
  ASSERT_EQ(files["hedefler"].size(), 1u) << files.dump();
  const fs::path sub = files["hedefler"][0].get<std::string>();
  EXPECT_EQ(names_below(sub), (std::set<std::string>{"C0001.MP4", "C0001.XML", "C0003.MP4"}));
  std::set<std::string> hashed;
  for (const auto& [name, hash] : mhl::read_mhl_hashes(sub / "ascmhl")) hashed.insert(name);
  EXPECT_EQ(hashed, (std::set<std::string>{"A/C0001.MP4", "A/C0001.XML", "B/C0003.MP4"}));

  // A folder is not a file of the root: it is reported and nothing is copied.
  driver.send({{"id", 4},
               {"cmd", "offload_apply"},
               {"args", offload({(shoot() / "A").string()}, "Folder")}});
  const json folder = ok(driver.answer(4, 10min));
  EXPECT_EQ(folder["kopyalandi"], 0) << folder.dump();
  ASSERT_EQ(folder["eksik"].size(), 1u) << folder.dump();
  EXPECT_EQ(folder["eksik"][0]["neden"], "import.detail.not_found");
  EXPECT_EQ(names_below(target_->path() / "Folder"), std::set<std::string>{});
  EXPECT_EQ(driver.close(), 0);
}

// Offloaded and imported, the catalogue holds the copies: the shoot's cards
// count as taken while those copies stand, and as new once the target is
// emptied or gone.
TEST_F(ChosenFiles, ACardIsTakenOnlyWhileItsCopiesStand) {
  testing::DriverSession driver(home_.path());
  ASSERT_TRUE(driver.started());
  int id = 0;
  const auto card_a = [&] {
    for (const json& c : ok(driver.call(++id, "browse_path", {{"path", shoot().string()}})))
      if (c["ad"] == "A") return c;
    return json();
  };
  driver.send(
      {{"id", ++id},
       {"cmd", "offload_ve_aktar"},
       {"args", offload({(shoot() / "A/C0001.MP4").string(), (shoot() / "A/C0002.MP4").string()},
                        "Yedek")}});
  const json done = ok(driver.answer(id, 10min));
  ASSERT_EQ(done["offload"]["kopyalandi"], 3) << done.dump();
  ASSERT_EQ(done["aktarim_hatasi"], nullptr) << done.dump();
  json a = card_a();
  EXPECT_EQ(a["yeni"], 0) << a.dump();
  EXPECT_EQ(a["alinan"], 2) << a.dump();

  // The target emptied: its files are new again, though the catalogue keeps their rows.
  const fs::path sub = done["offload"]["hedefler"][0].get<std::string>();
  for (const char* name : {"C0001.MP4", "C0002.MP4"}) fs::remove(sub / "A" / name);
  a = card_a();
  EXPECT_EQ(a["yeni"], 2) << a.dump();
  EXPECT_FALSE(a.contains("alinan")) << a.dump();

  // Copied again, then the target unmounted: new again as well.
  driver.send(
      {{"id", ++id},
       {"cmd", "offload_ve_aktar"},
       {"args", offload({(shoot() / "A/C0001.MP4").string(), (shoot() / "A/C0002.MP4").string()},
                        "Yedek2")}});
  ASSERT_EQ(ok(driver.answer(id, 10min))["offload"]["kopyalandi"], 3);
  EXPECT_EQ(card_a()["alinan"], 2);
  target_.reset();
  a = card_a();
  EXPECT_EQ(a["yeni"], 2) << a.dump();
  EXPECT_FALSE(a.contains("alinan")) << a.dump();
  EXPECT_EQ(driver.close(), 0);
}

}  // namespace
}  // namespace corvak
