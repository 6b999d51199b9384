// Clip names that are not UTF-8, through corvak-driver: an import in place
// and an offload that catalogues its copies refuse them with their reason,
// count none of them as taken, and keep nothing under a replaced name.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/sqlite.h"
#include "support/driver_answers.h"
#include "support/driver_run.h"
#include "support/lavfi.h"
#include "support/mounts.h"

namespace corvak {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::DriverHome;

// Latin-1 bytes, as an old camera or a copy from another system leaves them.
const std::string kBadName = std::string("Kuzey-\xC7") + "ek\xFD" + "m.MP4";
// The UTF-8 bytes of U+FFFD, the character a lossy conversion puts in place of bytes it cannot
// read. Finding it in a stored path means that a name was altered instead of refused.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

json request(int id, const std::string& cmd, json args) {
  return json{{"id", id}, {"cmd", cmd}, {"args", std::move(args)}};
}

// Two clips with sound names and one with a name that is not UTF-8.
fs::path make_card(const fs::path& base) {
  const fs::path card = base / "A001";
  const auto clips = testing::make_lavfi_clips(base / "clips", 3);
  EXPECT_EQ(clips.size(), 3u) << "ffmpeg could not make the clips";
  fs::create_directories(card / "DCIM");
  // The check above marks the test as failed but does not stop it, so this return keeps the copies
  // below from reading past the end of clips.
  if (clips.size() != 3) return card;
  fs::copy_file(clips[0], card / "DCIM" / "C0001.MP4");
  fs::copy_file(clips[1], card / "DCIM" / "C0002.MP4");
  // The name goes to the file system as raw bytes; the clip's content is as good as that of the
  // other two, so the name is the one reason to refuse it.
  fs::copy_file(clips[2], card / "DCIM" / kBadName);
  return card;
}

// Gives one "path|file_name" text per row, so a single search covers both columns. If the
// catalogue cannot be opened or read, the list is empty or short, and the callers' size check
// fails.
std::vector<std::string> catalogued_paths(const DriverHome& home) {
  std::vector<std::string> paths;
  auto db = db::Connection::open(home.data() / "corvak.db", db::OpenMode::ReadOnly);
  if (!db) return paths;
  auto stmt = db->prepare("SELECT path || '|' || file_name FROM files ORDER BY path");
  if (!stmt) return paths;
  // An error ends the loop through the while condition, the end of the rows through the break.
  while (auto row = stmt->step()) {
    if (!*row) break;
    paths.push_back(stmt->column_text(0));
  }
  return paths;
}

void expect_no_replaced_name(const std::vector<std::string>& paths) {
  for (const auto& p : paths) EXPECT_EQ(p.find(kReplacement), std::string::npos) << p;
}

TEST(NamesNotUtf8, AnImportRefusesTheClipAndCountsItAsLeftOut) {
  DriverHome home;
  const fs::path card = make_card(home.path());
  const auto run = home.run(
      {request(1, "import_batch", {{"kokler", json::array({json{{"path", card.string()}}})}})});
  const json report = testing::answer_ok(run.answer(1));
  // The refused clip is left out of found as well as fresh, and shows up in okunamayan alone: 2 +
  // 1 makes the three files on the card.
  EXPECT_EQ(report["found"], 2) << report.dump();
  EXPECT_EQ(report["fresh"], 2) << report.dump();
  EXPECT_EQ(report["okunamayan"], 1) << report.dump();
  const auto paths = catalogued_paths(home);
  EXPECT_EQ(paths.size(), 2u);
  expect_no_replaced_name(paths);
  EXPECT_NE(run.log.find("dosya adı geçerli UTF-8 değil, alınmadı: "), std::string::npos)
      << run.log;
}

TEST(NamesNotUtf8, AnOffloadLeavesTheClipOnTheCardWithItsReason) {
  // The offload copies to a file system of its own, apart from the card. Mounting it needs root,
  // so without root the test is skipped and not failed.
  testing::TmpfsMount target("2200M");
  if (!target.mounted()) GTEST_SKIP() << "a tmpfs target needs root";
  DriverHome home;
  const fs::path card = make_card(home.path());
  const auto run = home.run({request(1, "offload_ve_aktar",
                                     {{"kokler", json::array({json{{"path", card.string()}}})},
                                      {"hedef", target.path().string()}})});
  const json answer = testing::answer_ok(run.answer(1));
  const json& offload = answer["offload"];
  EXPECT_EQ(offload["kopyalandi"], 2) << offload.dump();
  EXPECT_EQ(offload["video"], 2) << offload.dump();
  // A refused name is not a failed copy: basarisiz stays empty and the clip is listed under eksik
  // with its reason.
  EXPECT_EQ(offload["basarisiz"], json::array()) << offload.dump();
  ASSERT_EQ(offload["eksik"].size(), 1u) << offload.dump();
  EXPECT_EQ(offload["eksik"][0]["neden"], "import.detail.name_not_utf8");
  ASSERT_EQ(offload["hedefler"].size(), 1u) << offload.dump();
  // The card is copied into a folder reported in hedefler, and the card's own layout, such as
  // DCIM, is kept below it.
  const fs::path copy = offload["hedefler"][0].get<std::string>();
  EXPECT_FALSE(fs::exists(copy / "DCIM" / kBadName));
  EXPECT_TRUE(fs::exists(copy / "DCIM" / "C0002.MP4"));
  // The hash list names only files that are there.
  for (const auto& entry : fs::directory_iterator(copy / "ascmhl")) {
    if (entry.path().extension() != ".mhl") continue;
    const std::string manifest = testing::read_file(entry.path());
    // Two searches are needed: this one finds a name whose bad bytes were replaced, the next finds
    // the plain ASCII start of the name however the rest was written.
    EXPECT_EQ(manifest.find(kReplacement), std::string::npos) << manifest;
    EXPECT_EQ(manifest.find("Kuzey"), std::string::npos) << manifest;
  }
  ASSERT_TRUE(answer["aktarim"].is_object()) << answer.dump();
  // The import that follows the offload sees the copies, and the refused clip was not copied, so
  // it takes 2 clips and the catalogue ends with two rows.
  EXPECT_EQ(answer["aktarim"]["fresh"], 2) << answer.dump();
  const auto paths = catalogued_paths(home);
  EXPECT_EQ(paths.size(), 2u);
  expect_no_replaced_name(paths);
}

}  // namespace
}  // namespace corvak
