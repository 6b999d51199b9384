// Offloads through corvak-driver, as the page sends them: a FAT camera card
// copied to tmpfs targets while the catalogue fills, the same card once more,
// the card pulled mid-copy and put back, the driver killed mid-copy, targets
// refused before anything is written, and a second offload waiting its turn.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "mhl/mhl.h"
#include "runtime/error_text.h"
#include "support/driver_session.h"
#include "support/lavfi.h"
#include "support/mounts.h"
#include "support/offload_tree.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"
#include "transfer/offload.h"

namespace corvak {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::count_of;
using testing::DriverSession;
using testing::FatCardImage;
using testing::final_files;
using testing::is_temporary_copy;
using testing::manifests;
using testing::read_file;
using testing::TempDir;
using testing::TmpfsMount;
using namespace std::chrono_literals;

const fs::path kSchemas = fs::path(CORVAK_SOURCE_DIR) / "tests" / "fixtures" / "ascmhl";
constexpr std::size_t kBulkFiles = 100;

// Every file of the card's tree is at the copy, byte for byte, and nothing else.
void expect_same_tree(const fs::path& tree, const fs::path& copy) {
  const auto sources = final_files(tree);
  const auto copies = final_files(copy);
  EXPECT_EQ(copies.size(), sources.size()) << copy;
  for (const auto& [rel, source] : sources) {
    ASSERT_TRUE(copies.contains(rel)) << rel << " is missing at " << copy;
    EXPECT_EQ(read_file(copies.at(rel)), read_file(source)) << rel;
  }
}

bool validates(const fs::path& schema, const fs::path& file) {
  const std::string command =
      "xmllint --noout --schema '" + schema.string() + "' '" + file.string() + "' 2>/dev/null";
  return std::system(command.c_str()) == 0;
}

std::string error_key(const json& answer) {
  const std::string text = answer.value("err", "");
  if (!text.starts_with(kErrorPrefix)) return text;
  return json::parse(text.substr(kErrorPrefix.size())).value("key", "");
}

constexpr const char* kQueued = "aktarım sıraya alındı — önceki iş bitince başlayacak";

// A waiting transfer says so once, not at every look at the turn. The start-up
// marker pass holds the turn for a moment some seconds after start, and a
// transfer asked for in that moment waits for it as well: one line more.
void expect_queued_once(const std::string& log) {
  const std::size_t n = count_of(log, kQueued);
  EXPECT_GE(n, 1u) << log;
  EXPECT_LE(n, 2u) << log;
}

json offload_args(const fs::path& source, const fs::path& target) {
  return {{"kokler", json::array({json{{"path", source.string()}}})}, {"hedef", target.string()}};
}

json video_args() {
  return {{"sort", "file_name"}, {"dir", "asc"},    {"query", ""},    {"filter", "all"},
          {"tag", ""},           {"collection", 0}, {"scope", "all"}, {"anchor", 0}};
}

std::size_t rows_under(const json& rows, const fs::path& folder) {
  std::size_t n = 0;
  for (const auto& row : rows)
    if (row["path"].get<std::string>().starts_with(folder.string() + "/")) ++n;
  return n;
}

class OffloadE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "cards and targets are real mounts: needs root";
    // A FAT card needs the kernel's vfat or, failing that, FUSE.
    if (testing::read_file("/proc/filesystems").find("vfat") == std::string::npos &&
        !std::filesystem::exists("/dev/fuse"))
      GTEST_SKIP() << "neither vfat nor /dev/fuse: a FAT card cannot be mounted here";
  }

  // 40 clips in the two layouts cameras write, the Sony ones with their XML.
  void stage_clip_card() {
    const auto clips = testing::make_lavfi_clips(work_ / "clips", 40);
    ASSERT_EQ(clips.size(), 40u) << "ffmpeg could not make the clips";
    for (int i = 0; i < 20; ++i) {
      const std::string n = std::to_string(1000 + i).substr(1);
      place(clips[i], "DCIM/100GOPRO/GX010" + n + ".MP4");
      place(clips[20 + i], "PRIVATE/M4ROOT/CLIP/C0" + n + ".MP4");
      put("PRIVATE/M4ROOT/CLIP/C0" + n + "M01.XML", "<Device modelName=\"ILCE-7M4\"/>\n");
    }
  }
  // 100 files, every tenth a clip, the others 1 MiB each: the card reads
  // slowly enough through FUSE to be pulled while it is being copied.
  void stage_bulk_card() {
    const auto clips = testing::make_lavfi_clips(work_ / "clips", kBulkFiles / 10);
    ASSERT_EQ(clips.size(), kBulkFiles / 10) << "ffmpeg could not make the clips";
    for (std::size_t i = 0; i < kBulkFiles; ++i) {
      const std::string n = std::to_string(1000 + i).substr(1);
      if (i % 10 == 0) {
        place(clips[i / 10], "DCIM/100GOPRO/GX010" + n + ".MP4");
        continue;
      }
      std::string bytes(1 << 20, '\0');
      for (std::size_t k = 0; k < bytes.size(); k += 61) bytes[k] = static_cast<char>(k * 7 + i);
      put("DCIM/100GOPRO/GX010" + n + ".LRV", bytes);
    }
  }
  void insert_card(const std::string& size) {
    card_ = std::make_unique<FatCardImage>(tree(), media_ / "A001", size);
    ASSERT_TRUE(card_->mounted()) << card_->why_not();
  }
  std::unique_ptr<TmpfsMount> make_target() {
    // Room for the 2 GiB margin the checks ask for; tmpfs takes memory only as it fills.
    auto target = std::make_unique<TmpfsMount>("3g");
    EXPECT_TRUE(target->mounted());
    return target;
  }

  void reader_dies_then_card_comes_back(bool elsewhere);

  fs::path tree() const { return work_ / "tree"; }
  fs::path card() const { return card_->path(); }

  // The ok value of a command's answer; a failed call fails the test.
  static json ok(const json& answer) {
    EXPECT_TRUE(answer.contains("ok")) << answer.dump();
    return answer.contains("ok") ? answer["ok"] : json();
  }

  // Waits until at least n files have their final names below the folder.
  static bool wait_for_copies(const fs::path& folder, std::size_t n) {
    for (auto until = std::chrono::steady_clock::now() + 600s;
         std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(5ms)) {
      if (final_files(folder).size() >= n) return true;
    }
    return false;
  }
  json wait_for_event(DriverSession& driver, const std::string& name) {
    auto line = driver.wait_for([&](const json& l) { return l.value("event", "") == name; }, 600s);
    EXPECT_TRUE(line) << name << " never came\n" << driver.log();
    return line ? (*line)["payload"] : json();
  }

  TempDir home_, work_, media_;
  std::unique_ptr<FatCardImage> card_;

 private:
  void place(const fs::path& clip, const std::string& rel) {
    fs::create_directories((tree() / rel).parent_path());
    fs::copy_file(clip, tree() / rel);
  }
  void put(const std::string& rel, const std::string& bytes) {
    fs::create_directories((tree() / rel).parent_path());
    testing::write_file(tree() / rel, bytes);
  }
};

TEST_F(OffloadE2E, ACardGoesToTwoTargetsWithHashListsAndItsClipsInTheCatalogue) {
  stage_clip_card();
  insert_card("32M");
  const auto first = make_target(), second = make_target();
  DriverSession driver(home_.path());
  ASSERT_TRUE(driver.started());

  int id = 0;
  std::vector<fs::path> subs;
  for (const auto* target : {first.get(), second.get()}) {
    const std::size_t events_before = driver.events("iceaktar-ilerleme").size();
    driver.send({{"id", ++id},
                 {"cmd", "offload_ve_aktar"},
                 {"args", offload_args(card(), *target / "Yedek")}});
    const json answer = ok(driver.answer(id, 600s));
    const json& offload = answer["offload"];
    EXPECT_EQ(offload["kopyalandi"], 60) << offload.dump();
    EXPECT_EQ(offload["video"], 40);
    EXPECT_EQ(offload["atlandi"], 0);
    EXPECT_EQ(offload["basarisiz"], json::array());
    EXPECT_EQ(offload["eksik"], json::array());
    EXPECT_EQ(offload["durduruldu"], false);
    EXPECT_EQ(offload["kopan_birim"], nullptr);
    EXPECT_EQ(answer["aktarim_hatasi"], nullptr);
    ASSERT_TRUE(answer["aktarim"].is_object()) << answer.dump();
    EXPECT_EQ(answer["aktarim"]["fresh"], 40) << answer["aktarim"].dump();

    // The copy sits in a sub-folder named by the day and the card.
    ASSERT_EQ(offload["hedefler"].size(), 1u);
    const fs::path sub = offload["hedefler"][0].get<std::string>();
    EXPECT_EQ(sub, *target / "Yedek" / (transfer::dated_folder_label() + " A001"));
    expect_same_tree(tree(), sub);
    const auto written = manifests(sub);
    ASSERT_EQ(written.size(), 1u);
    EXPECT_TRUE(written[0].filename().string().starts_with("0001_"));
    EXPECT_EQ(mhl::read_mhl_hashes(sub / "ascmhl").size(), 60u);
    EXPECT_TRUE(validates(kSchemas / "ASCMHL.xsd", written[0]));
    EXPECT_TRUE(validates(kSchemas / "ASCMHLDirectory.xsd", sub / "ascmhl/ascmhl_chain.xml"));
    subs.push_back(sub);

    // The card's progress reaches all of its files.
    std::vector<json> progress;
    const auto events = driver.events("iceaktar-ilerleme");
    for (std::size_t i = events_before; i < events.size(); ++i)
      if (events[i]["kaynak"] == card().string()) progress.push_back(events[i]);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back()["done"], 60) << progress.back().dump();
    EXPECT_EQ(progress.back()["total"], 60);
  }
  // Each offload catalogued its own copies: 40 clips in each, no side file.
  const json rows = ok(driver.call(++id, "list_videos", video_args()));
  EXPECT_EQ(rows.size(), 80u);
  EXPECT_EQ(rows_under(rows, subs[0]), 40u);
  EXPECT_EQ(rows_under(rows, subs[1]), 40u);
  EXPECT_EQ(ok(driver.call(++id, "yarim_aktarimlar")), json::array());
  EXPECT_EQ(driver.close(), 0);
}

// The catalogue holds the copies' paths, not the card's: browsing the card
// after an offload counts its clips as taken, with where their copies are.
TEST_F(OffloadE2E, BrowsingTheCardAfterItsOffloadCountsItsClipsAsTakenNotNew) {
  stage_clip_card();
  insert_card("32M");
  const auto target = make_target();
  DriverSession driver(home_.path());
  ASSERT_TRUE(driver.started());
  const auto cards_of = [&](int id) {
    std::map<std::string, json> by_name;
    for (const json& c : ok(driver.call(id, "browse_path", {{"path", card().string()}})))
      by_name[c["ad"]] = c;
    return by_name;
  };
  auto before = cards_of(1);
  ASSERT_EQ(before.size(), 2u);
  for (const auto& [name, c] : before) {
    EXPECT_EQ(c["yeni"], 20) << c.dump();
    EXPECT_FALSE(c.contains("alinan")) << c.dump();
  }
  // Offloaded only: nothing is catalogued, the offload's record and hash list tell.
  driver.send(
      {{"id", 2}, {"cmd", "offload_apply"}, {"args", offload_args(card(), *target / "Yedek")}});
  const json offload = ok(driver.answer(2, 600s));
  ASSERT_EQ(offload["hedefler"].size(), 1u) << offload.dump();
  const std::string sub = offload["hedefler"][0].get<std::string>();
  auto after = cards_of(3);
  ASSERT_EQ(after.size(), 2u);
  for (const auto& [name, c] : after) {
    EXPECT_EQ(c["video"], 20) << c.dump();
    EXPECT_EQ(c["yeni"], 0) << c.dump();
    EXPECT_EQ(c["yeni_bayt"], 0) << c.dump();
    EXPECT_EQ(c["alinan"], 20) << c.dump();
    EXPECT_TRUE(c["hedef"].get<std::string>().starts_with(sub)) << c.dump();
  }
  // A copy changed at the target no longer counts: that clip is new again.
  const fs::path changed = fs::path(sub) / "DCIM/100GOPRO/GX010000.MP4";
  ASSERT_TRUE(fs::exists(changed));
  { std::ofstream(changed, std::ios::app) << "x"; }
  EXPECT_EQ(cards_of(4).at("DCIM \u203A 100GOPRO")["yeni"], 1);
  EXPECT_EQ(driver.close(), 0);
}

TEST_F(OffloadE2E, TheSameCardAgainToTheSameTargetIsCopiedOnceMoreIntoANumberedFolder) {
  stage_clip_card();
  insert_card("32M");
  const auto target = make_target();
  DriverSession driver(home_.path());
  ASSERT_TRUE(driver.started());
  std::vector<json> answers;
  for (int id : {1, 2}) {
    driver.send({{"id", id},
                 {"cmd", "offload_ve_aktar"},
                 {"args", offload_args(card(), *target / "Yedek")}});
    answers.push_back(ok(driver.answer(id, 600s)));
  }
  // A finished offload leaves no journal, so the second run is a new job: a
  // new dated folder, every file copied again, nothing taken as in place.
  const fs::path first = answers[0]["offload"]["hedefler"][0].get<std::string>();
  const json& again = answers[1]["offload"];
  EXPECT_EQ(again["hedefler"], json::array({first.string() + " (2)"}));
  EXPECT_EQ(again["kopyalandi"], 60);
  EXPECT_EQ(again["atlandi"], 0);
  expect_same_tree(tree(), first);
  expect_same_tree(tree(), first.string() + " (2)");
  EXPECT_EQ(manifests(first.string() + " (2)").size(), 1u);

  // Both copies are catalogued; each clip is known twice, as a copy of the other.
  const json rows = ok(driver.call(3, "list_videos", video_args()));
  EXPECT_EQ(rows_under(rows, first), 40u);
  EXPECT_EQ(rows_under(rows, first.string() + " (2)"), 40u);
  EXPECT_EQ(answers[1]["aktarim"]["fresh"], 40);
  EXPECT_EQ(ok(driver.call(4, "scope_counts"))["dupes"], 80);
  EXPECT_EQ(driver.close(), 0);
}

TEST_F(OffloadE2E, APulledCardResumesWhenItComesBackAndNothingIsCopiedTwice) {
  stage_bulk_card();
  insert_card("160M");
  const auto target = make_target();
  DriverSession driver(home_.path());
  ASSERT_TRUE(driver.started());
  driver.send(
      {{"id", 1}, {"cmd", "offload_ve_aktar"}, {"args", offload_args(card(), *target / "Yedek")}});
  ASSERT_TRUE(wait_for_copies(*target / "Yedek", 30)) << driver.log();
  card_->pull();

  const json cut = ok(driver.answer(1, 600s));
  const json& offload = cut["offload"];
  EXPECT_EQ(offload["kopan_birim"], "A001") << offload.dump();
  ASSERT_EQ(offload["basarisiz"].size(), 1u) << offload.dump();
  EXPECT_EQ(offload["basarisiz"][0]["neden"], "import.detail.copy_failed");
  const std::uint64_t copied = offload["kopyalandi"];
  EXPECT_GE(copied, 30u);
  EXPECT_LT(copied, kBulkFiles);
  EXPECT_NE(driver.log().find("offload durduruldu: A001 birimi çıkarıldı (" +
                              std::to_string(copied) + " dosya işlenmişti)"),
            std::string::npos)
      << driver.log();
  // The manifest holds what was verified before the card went.
  ASSERT_EQ(offload["hedefler"].size(), 1u);
  const fs::path sub = offload["hedefler"][0].get<std::string>();
  ASSERT_EQ(manifests(sub).size(), 1u);
  EXPECT_EQ(mhl::read_mhl_hashes(sub / "ascmhl").size(), copied);

  // Offered while the card is out, then taken up by itself when it is back.
  const json waiting = ok(driver.call(2, "yarim_aktarimlar"));
  ASSERT_EQ(waiting.size(), 1u) << waiting.dump();
  EXPECT_EQ(waiting[0]["komut"], "offload_ve_aktar");
  EXPECT_EQ(waiting[0]["kopan"], "A001");
  EXPECT_EQ(waiting[0]["eksik"], json::array({"A001"}));
  ASSERT_TRUE(card_->insert()) << card_->why_not();
  const json finished = wait_for_event(driver, "aktarim-surdu-bitti");
  EXPECT_EQ(driver.events("aktarim-surdu").at(0),
            (json{{"komut", "offload_ve_aktar"}, {"ad", "A001"}, {"neden", "geri_geldi"}}));
  EXPECT_EQ(finished["hata"], nullptr);
  // The final answer counts both attempts: the files found in place were
  // copied by the first one.
  const json& total = finished["sonuc"]["offload"];
  EXPECT_EQ(total["kopyalandi"], kBulkFiles) << finished.dump();
  EXPECT_EQ(total["atlandi"], 0);
  EXPECT_EQ(total["basarisiz"], json::array());
  EXPECT_EQ(total["hedefler"], json::array({sub.string()}));
  EXPECT_EQ(finished["sonuc"]["aktarim"]["fresh"], kBulkFiles / 10);

  expect_same_tree(tree(), sub);
  const std::string after = driver.log();
  EXPECT_EQ(count_of(after, " kopyalandı ve doğrulandı ("), kBulkFiles) << "a file copied twice";
  EXPECT_EQ(count_of(after, " zaten hedefte, doğrulandı — atlandı"), copied);
  const auto written = manifests(sub);
  ASSERT_EQ(written.size(), 2u);
  EXPECT_TRUE(written[1].filename().string().starts_with("0002_"));
  EXPECT_EQ(mhl::read_mhl_hashes(sub / "ascmhl").size(), kBulkFiles);
  EXPECT_EQ(ok(driver.call(3, "yarim_aktarimlar")), json::array());
  EXPECT_EQ(driver.close(), 0);
}

// A reader that dies with the card in it leaves its mount behind, every read
// failing: the run ends as for a pulled card, and the job goes on once the
// same card reads again, at its old mount point or at another one.
void OffloadE2E::reader_dies_then_card_comes_back(bool elsewhere) {
  stage_bulk_card();
  insert_card("160M");
  const auto target = make_target();
  // The card is a removable volume of this media folder, as /media/<user> is.
  DriverSession driver(home_.path(), "CORVAK_TEST_MEDIA_ROOT='" + media_.path().string() + "'");
  ASSERT_TRUE(driver.started());
  driver.send(
      {{"id", 1}, {"cmd", "offload_ve_aktar"}, {"args", offload_args(card(), *target / "Yedek")}});
  ASSERT_TRUE(wait_for_copies(*target / "Yedek", 30)) << driver.log();
  if (!card_->kill_reader()) GTEST_SKIP() << "the card is not served by fusefat here";
  // The mount stays, and the card no longer opens.
  ASSERT_EQ(::open(card().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), -1);
  ASSERT_EQ(errno, ENOTCONN);

  const json cut = ok(driver.answer(1, 600s));
  const json& offload = cut["offload"];
  EXPECT_EQ(offload["kopan_birim"], "A001") << offload.dump();
  // The file being copied, and perhaps the one being verified, when it died.
  EXPECT_GE(offload["basarisiz"].size(), 1u) << offload.dump();
  EXPECT_LE(offload["basarisiz"].size(), 2u) << offload.dump();
  const std::uint64_t copied = offload["kopyalandi"];
  EXPECT_GE(copied, 29u);
  EXPECT_LT(copied, kBulkFiles);
  EXPECT_NE(driver.log().find("offload durduruldu: A001 birimi çıkarıldı ("), std::string::npos)
      << driver.log();
  ASSERT_EQ(offload["hedefler"].size(), 1u);
  const fs::path sub = offload["hedefler"][0].get<std::string>();
  ASSERT_EQ(manifests(sub).size(), 1u);
  EXPECT_EQ(mhl::read_mhl_hashes(sub / "ascmhl").size(), copied);

  // Listed as waiting for the card while the dead mount is there.
  std::this_thread::sleep_for(4s);
  const json waiting = ok(driver.call(2, "yarim_aktarimlar"));
  ASSERT_EQ(waiting.size(), 1u) << waiting.dump();
  EXPECT_EQ(waiting[0]["komut"], "offload_ve_aktar");
  EXPECT_EQ(waiting[0]["kopan"], "A001");
  EXPECT_EQ(waiting[0]["eksik"], json::array({"A001"}));
  EXPECT_EQ(driver.events("aktarim-surdu"), std::vector<json>{}) << "resumed on a dead card";

  const bool back = elsewhere ? card_->insert_at(media_ / "A0011") : card_->insert();
  ASSERT_TRUE(back) << card_->why_not();
  const json finished = wait_for_event(driver, "aktarim-surdu-bitti");
  EXPECT_EQ(finished["hata"], nullptr) << finished.dump();
  const json& total = finished["sonuc"]["offload"];
  EXPECT_EQ(total["kopyalandi"], kBulkFiles) << finished.dump();
  EXPECT_EQ(total["basarisiz"], json::array()) << finished.dump();
  EXPECT_EQ(total["hedefler"], json::array({sub.string()}));
  EXPECT_EQ(finished["sonuc"]["aktarim"]["fresh"], kBulkFiles / 10);

  expect_same_tree(tree(), sub);
  const std::string after = driver.log();
  EXPECT_EQ(count_of(after, " kopyalandı ve doğrulandı ("), kBulkFiles) << "a file copied twice";
  EXPECT_EQ(count_of(after, "yarım aktarımın kartı başka yerde takılı: "), elsewhere ? 1u : 0u)
      << after;
  const auto written = manifests(sub);
  ASSERT_EQ(written.size(), 2u);
  EXPECT_TRUE(written[1].filename().string().starts_with("0002_"));
  // Each file in exactly one generation.
  std::size_t listed = 0;
  for (const auto& m : written) listed += count_of(read_file(m), "<hash>");
  EXPECT_EQ(listed, kBulkFiles);
  EXPECT_EQ(mhl::read_mhl_hashes(sub / "ascmhl").size(), kBulkFiles);
  EXPECT_EQ(ok(driver.call(3, "yarim_aktarimlar")), json::array());
  EXPECT_EQ(driver.close(), 0);
}

TEST_F(OffloadE2E, ADeadReaderCountsAsAPulledCardAndTheJobGoesOnWhenTheCardReadsAgain) {
  reader_dies_then_card_comes_back(false);
}

TEST_F(OffloadE2E, ACardBackAtAnotherMountPointAfterItsReaderDiedFinishesItsJob) {
  reader_dies_then_card_comes_back(true);
}

TEST_F(OffloadE2E, AKilledDriverLeavesOnlyVerifiedFinalNamesAndTheNextStartFinishesTheJob) {
  stage_bulk_card();
  insert_card("160M");
  const auto target = make_target();
  const fs::path folder = *target / "Yedek";
  std::size_t before_kill = 0;
  {
    DriverSession driver(home_.path());
    ASSERT_TRUE(driver.started());
    driver.send({{"id", 1}, {"cmd", "offload_apply"}, {"args", offload_args(card(), folder)}});
    ASSERT_TRUE(wait_for_copies(folder, 30)) << driver.log();
    driver.kill_now();
    const auto copies = final_files(folder);
    before_kill = copies.size();
    for (const auto& [rel, copy] : copies) {
      const fs::path name = fs::path(rel).lexically_relative(*fs::path(rel).begin());
      EXPECT_EQ(read_file(copy), read_file(tree() / name)) << rel;
    }
  }
  DriverSession driver(home_.path());
  ASSERT_TRUE(driver.started());
  const json offered = ok(driver.call(1, "yarim_aktarimlar"));
  ASSERT_EQ(offered.size(), 1u) << offered.dump();
  EXPECT_EQ(offered[0]["komut"], "offload_apply");
  EXPECT_EQ(offered[0]["onay_bekliyor"], false);
  EXPECT_EQ(offered[0]["hedef"], folder.string());

  const json finished = wait_for_event(driver, "aktarim-surdu-bitti");
  EXPECT_EQ(driver.events("aktarim-surdu").at(0),
            (json{{"komut", "offload_apply"}, {"ad", "Yedek"}, {"neden", "onaylandi"}}));
  const json& result = finished["sonuc"];
  EXPECT_EQ(result["basarisiz"], json::array()) << finished.dump();
  EXPECT_GE(result["atlandi"].get<std::size_t>(), before_kill);
  EXPECT_EQ(result["kopyalandi"].get<std::size_t>() + result["atlandi"].get<std::size_t>(),
            kBulkFiles);
  ASSERT_EQ(result["hedefler"].size(), 1u);
  expect_same_tree(tree(), result["hedefler"][0].get<std::string>());
  // Whatever else is left is under the temporary naming only.
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    const fs::path rel = it->path().lexically_relative(result["hedefler"][0].get<std::string>());
    EXPECT_TRUE(*rel.begin() == "ascmhl" || is_temporary_copy(it->path()) ||
                fs::exists(tree() / rel))
        << it->path();
  }
  EXPECT_EQ(ok(driver.call(2, "yarim_aktarimlar")), json::array());
  EXPECT_EQ(driver.close(), 0);
}

TEST_F(OffloadE2E, TargetsThatCannotTakeTheCardAreRefusedWithTheirReason) {
  // The shared volume has room for the checks' margin, so the same device is
  // the first reason found there.
  TmpfsMount source("16m"), shared("3g"), read_only("16m");
  ASSERT_TRUE(source.mounted() && shared.mounted() && read_only.mounted());
  testing::write_file(source / "C0001.MP4", "clip");
  fs::create_directories(shared / "kart");
  testing::write_file(shared / "kart/C0001.MP4", "clip");
  ASSERT_EQ(::mount("tmpfs", read_only.path().c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=16m"),
            0);
  struct Case {
    fs::path source, target;
    std::string key;
  };
  const std::vector<Case> cases = {
      {source.path(), source / "kopyalar", "engel.hedef_kaynagin_icinde"},
      {shared / "kart", shared / "Yedek", "engel.hedef_ayni_birimde"},
      {source.path(), read_only / "Yedek", "engel.hedef_yazilamiyor"},
  };
  DriverSession driver(home_.path());
  ASSERT_TRUE(driver.started());
  int id = 0;
  for (const auto& c : cases) {
    const json answer = driver.call(++id, "offload_apply", offload_args(c.source, c.target));
    EXPECT_EQ(error_key(answer), c.key) << answer.dump();
    EXPECT_FALSE(fs::exists(c.target)) << "nothing is written before the checks pass";
  }
  EXPECT_EQ(ok(driver.call(++id, "yarim_aktarimlar")), json::array());
  EXPECT_EQ(driver.close(), 0);
}

TEST_F(OffloadE2E, ASecondOffloadWaitsForTheFirstToEnd) {
  stage_bulk_card();
  insert_card("160M");
  TmpfsMount other("16m");
  ASSERT_TRUE(other.mounted());
  fs::create_directories(other / "B002");
  testing::write_file(other / "B002/C0001.MP4", "clip");
  const auto first = make_target(), second = make_target();
  DriverSession driver(home_.path());
  ASSERT_TRUE(driver.started());
  driver.send(
      {{"id", 1}, {"cmd", "offload_apply"}, {"args", offload_args(card(), *first / "Yedek")}});
  wait_for_event(driver, "iceaktar-ilerleme");
  driver.send({{"id", 2},
               {"cmd", "offload_apply"},
               {"args", offload_args(other / "B002", *second / "Yedek")}});
  EXPECT_EQ(ok(driver.answer(1, 600s))["kopyalandi"], kBulkFiles);
  EXPECT_EQ(ok(driver.answer(2, 600s))["kopyalandi"], 1);
  const std::string log = driver.log();
  expect_queued_once(log);
  const auto first_end = log.find("offload bitti: ");
  const auto second_start = log.find("offload başladı: vol/B002 → ");
  ASSERT_NE(first_end, std::string::npos) << log;
  ASSERT_NE(second_start, std::string::npos) << log;
  EXPECT_GT(second_start, first_end);
  EXPECT_EQ(driver.close(), 0);
}

TEST_F(OffloadE2E, AHashListRepairWaitsForTheRunningOffloadAndWritesTheNextGenerationOnce) {
  // An earlier offload's copy, one file of it damaged, its record naming the source.
  TmpfsMount earlier("16m");
  ASSERT_TRUE(earlier.mounted());
  fs::create_directories(earlier / "B002");
  testing::write_file(earlier / "B002/C0001.MP4", "clip bytes");
  testing::write_file(earlier / "B002/C0002.MP4", "other bytes");
  const auto kept = make_target();
  // The second offload waits at its start while this gate is there, so the
  // repair is always asked for while it runs, however fast the copy.
  const fs::path gate = work_ / "start-gate";
  DriverSession driver(home_.path(), "CORVAK_TEST_OFFLOAD_START_GATE='" + gate.string() + "'");
  ASSERT_TRUE(driver.started());
  const json before =
      ok(driver.call(1, "offload_apply", offload_args(earlier / "B002", *kept / "Yedek")));
  fs::remove(gate.native() + ".reached");
  ASSERT_EQ(before["hedefler"].size(), 1u) << before.dump();
  const fs::path sub = before["hedefler"][0].get<std::string>();
  testing::write_file(sub / "C0001.MP4", "damaged!!!");
  testing::write_file(sub / "_Corvak_kayit.csv",
                      "2025-03-14,C0001.MP4," + (earlier / "B002/C0001.MP4").string() + ",,,,,\n");

  // A 1 GiB card, copied while the repair is asked for.
  TmpfsMount big("1100m");
  ASSERT_TRUE(big.mounted());
  fs::create_directories(big / "A002");
  for (int i = 0; i < 8; ++i) {
    std::string bytes(128 << 20, '\0');
    for (std::size_t k = 0; k < bytes.size(); k += 4093) bytes[k] = static_cast<char>(k + i);
    testing::write_file(big / "A002" / ("C" + std::to_string(1000 + i) + ".MP4"), bytes);
  }
  const auto target = make_target();
  std::ofstream(gate).put('\n');
  driver.send({{"id", 2},
               {"cmd", "offload_apply"},
               {"args", offload_args(big / "A002", *target / "Yedek")}});
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (!fs::exists(gate.native() + ".reached") && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(fs::exists(gate.native() + ".reached")) << driver.log();
  driver.send({{"id", 3},
               {"cmd", "mhl_onar"},
               {"args", {{"yol", sub.string()}, {"dosyalar", {"C0001.MP4"}}}}});
  while (driver.log().find(kQueued) == std::string::npos &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(20ms);
  fs::remove(gate);
  const json offload = ok(driver.answer(2, 600s));
  EXPECT_EQ(offload["kopyalandi"], 8) << offload.dump() << driver.log();
  const json repaired = ok(driver.answer(3, 600s));
  EXPECT_EQ(repaired["onarilan"], json::array({"C0001.MP4"})) << repaired.dump();
  EXPECT_EQ(read_file(sub / "C0001.MP4"), "clip bytes");
  // The damaged copy is kept: in the Trash where the volume has one, else (a
  // tmpfs here) beside the hash lists.
  EXPECT_TRUE(fs::exists(sub / "ascmhl/bozuk-kopyalar/C0001.MP4") ||
              fs::exists(home_.path() / "data/Trash/files/C0001.MP4"));

  const std::string log = driver.log();
  expect_queued_once(log);

  const auto written = manifests(sub);
  ASSERT_EQ(written.size(), 2u);
  EXPECT_TRUE(written[0].filename().string().starts_with("0001_")) << written[0];
  EXPECT_TRUE(written[1].filename().string().starts_with("0002_")) << written[1];
  const std::string chain = read_file(sub / "ascmhl/ascmhl_chain.xml");
  EXPECT_NE(chain.find(written[0].filename().string()), std::string::npos) << chain;
  EXPECT_NE(chain.find(written[1].filename().string()), std::string::npos) << chain;
  EXPECT_EQ(driver.close(), 0);
}

}  // namespace
}  // namespace corvak
