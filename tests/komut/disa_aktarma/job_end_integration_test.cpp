// What the end of an export leaves on disk: the receipts ledger, the
// delivery log beside the files, and nothing when a disk went away.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "disa_aktarma/is_sonu.h"
#include "support/temp_dir.h"

namespace corvak::disa_aktarma {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

std::string read_all(const fs::path& p) { return corvak::testing::read_file(p); }

// Each test gets its own temporary folder holding an existing target and the path of a ledger
// folder that is not created here, so a ledger folder found later was made by the code under test.
// Tests adjust c_ and now_ before calling the end.
class JobEnd : public ::testing::Test {
 protected:
  JobEnd() {
    c_.target_root = dir_.path() / "hedef";
    c_.mode = "copy";
    c_.ledger_folder = dir_.path() / "data" / "defterler";
    // Reads now_ at every call, so a test moves the clock by changing the member; leaving it alone
    // puts two ends in the same second.
    c_.now = [this] { return now_; };
    fs::create_directories(c_.target_root);
  }
  // Builds only the counters and the manifest of a finished copy; no file is created. Ids restart
  // at 1 in every call and name the source: {"Gun/a.mov", "Gun/b.mov"} gives /kart/1.mov and
  // /kart/2.mov, with moved at 2.
  AktarmaSayaci delivered(const std::vector<std::string>& relative) {
    AktarmaSayaci t;
    std::int64_t id = 1;
    for (const auto& r : relative) {
      t.manifest.push_back(
          {id, "/kart/" + std::to_string(id) + ".mov", (c_.target_root / r).string(), false});
      ++t.moved;
      ++id;
    }
    return t;
  }
  // Parsing throws on broken JSON, so each use also checks that the ledger on disk is whole.
  json ledger() { return json::parse(read_all(c_.ledger_folder / "makbuzlar.json")); }

  testing::TempDir dir_;
  ExportEndContext c_;
  std::int64_t now_ = 1714558830;  // 2024-05-01T10:20:30Z
};

TEST_F(JobEnd, TheLedgerKeepsTheLatestTwentyNewestFirst) {
  // The 21 ends fall in seconds start+1 to start+21. The cap of 20 drops start+1, which leaves
  // start+2, or now_ - 19, in last place.
  for (int i = 0; i < 21; ++i) {
    ++now_;
    ASSERT_TRUE(export_job_end(c_, delivered({"a.mov"})));
  }
  const json list = ledger();
  ASSERT_EQ(list.size(), 20u);
  EXPECT_EQ(list[0]["id"], "exp-" + std::to_string(now_));
  EXPECT_EQ(list[19]["id"], "exp-" + std::to_string(now_ - 19));
  // The same end second replaces its receipt instead of adding one.
  AktarmaSayaci stopped = delivered({"a.mov"});
  stopped.durduruldu = true;
  ASSERT_TRUE(export_job_end(c_, stopped));
  EXPECT_EQ(ledger().size(), 20u);
  EXPECT_EQ(ledger()[0]["sonuc"], "birakildi");
  EXPECT_EQ(recent_exports(c_.ledger_folder).front().bitis, now_);
}

// The end's writes on the target go through the job's watch; the target
// left behind at the delivery log leaves the hash list written and says so,
// and the end run again once it answers writes the log but no second
// generation of the hash list.
TEST_F(JobEnd, ATargetLeftBehindAtTheLogKeepsItsHashListForTheResume) {
  AktarmaSayaci t = delivered({"a.mov"});
  t.mhl_kayitlari.push_back({"a.mov", 3, "0123456789abcdef", std::nullopt});
  std::ofstream(c_.target_root / "a.mov") << "abc";
  int writes = 0;
  // The hook decides whether a write happens at all. The first call, for the hash list, runs it;
  // the second, for the log, returns without running it, so no log file may appear.
  c_.on_target = [&](const fs::path& on, ExportEndContext::EndWrite write) {
    EXPECT_EQ(on, c_.target_root);
    if (++writes == 2) return transfer::TargetVerdict::NotAnswering;
    write({});
    return transfer::TargetVerdict::Working;
  };
  const TargetEnd left = export_target_end(c_, t);
  EXPECT_EQ(left.left_behind, transfer::TargetVerdict::NotAnswering);
  EXPECT_TRUE(left.hash_lists_written);
  EXPECT_FALSE(left.end.mhl_hatasi);
  EXPECT_FALSE(fs::exists(c_.target_root / "_Corvak_kayit.csv"));

  c_.on_target = {};
  // Carries over what the first end reported, so this run skips the hash list and goes on to the
  // log.
  c_.hash_lists_written = true;
  const auto resumed = export_job_end(c_, t);
  ASSERT_TRUE(resumed);
  EXPECT_EQ(resumed->manifest, (c_.target_root / "_Corvak_kayit.csv").string());
  std::size_t generations = 0;
  for (const auto& entry : fs::directory_iterator(c_.target_root / "ascmhl"))
    generations += entry.path().extension() == ".mhl";
  EXPECT_EQ(generations, 1u);
  EXPECT_EQ(ledger().size(), 1u);
}

TEST_F(JobEnd, ADamagedLedgerIsPutAsideAndANewOneStarted) {
  fs::create_directories(c_.ledger_folder);
  // Cut off in the middle of a value, so it cannot be parsed. The damaged bytes must survive under
  // a name ending in the current second.
  std::ofstream(c_.ledger_folder / "makbuzlar.json") << "[{\"id\": ";
  const auto end = export_job_end(c_, delivered({"a.mov"}));
  ASSERT_TRUE(end);
  EXPECT_FALSE(end->makbuz_hatasi);
  EXPECT_EQ(read_all(c_.ledger_folder / ("makbuzlar.json.bozuk-" + std::to_string(now_))),
            "[{\"id\": ");
  EXPECT_EQ(ledger().size(), 1u);
  // A ledger folder that does not exist reads as an empty list.
  EXPECT_TRUE(recent_exports(dir_.path() / "yok").empty());
}

TEST_F(JobEnd, ASecondDeliveryAppendsRowsUnderTheSameHeader) {
  AktarmaSayaci first = delivered({"Gun/a.mov", "Gun/b.mov"});
  c_.row_lookup = [](const std::vector<std::int64_t>& ids) {
    std::map<std::int64_t, ClipDeliveryDetails> out;
    EXPECT_EQ(ids, (std::vector<std::int64_t>{1, 2}));
    // Only clip 1 gets details, so clip 2's row must keep its columns as empty strings. The note
    // holds a line break and quotes: the break becomes a space and the quotes are doubled, which
    // keeps the row on one line.
    out[1] = {"Gün 1", "secildi", "", "", "satır\nbir \"alıntı\""};
    return out;
  };
  const auto end = export_job_end(c_, first);
  ASSERT_TRUE(end);
  // Every file lies in one folder: the log goes there, named after it.
  const fs::path log = c_.target_root / "Gun" / "_Corvak_Gun.csv";
  EXPECT_EQ(end->manifest, log.string());
  const std::string once = read_all(log);
  ASSERT_EQ(once.substr(0, kDeliveryLogHeader.size()), kDeliveryLogHeader);
  EXPECT_NE(once.find(R"("a.mov","/kart/1.mov","Gün 1","secildi","","","satır bir ""alıntı""")"),
            std::string::npos)
      << once;
  EXPECT_NE(once.find(R"("b.mov","/kart/2.mov","","","","","")"), std::string::npos);
  // The next delivery's only id is 1, which the lookup's expectation of {1, 2} would reject.
  c_.row_lookup = {};
  ASSERT_TRUE(export_job_end(c_, delivered({"Gun/c.mov"})));
  const std::string twice = read_all(log);
  EXPECT_EQ(twice.substr(0, once.size()), once);
  // Two clips account for 6 line ends and the single later clip for 3; a raw line break left in
  // the note would raise the count.
  EXPECT_EQ(std::ranges::count(twice, '\n'), 6 + 3);
  // The search starts at 1 to pass over the header that opens the file; a hit further on would be
  // a second header.
  EXPECT_EQ(twice.find("# Bu dosyayi", 1), std::string::npos);
}

TEST_F(JobEnd, AForeignFileAtTheLogsNameStaysUntouched) {
  std::ofstream(c_.target_root / "_Corvak_kayit.csv") << "someone else's notes\n";
  // Two folders share no folder below the target root, so the log belongs in the root, where its
  // usual name is already taken.
  const auto spread = delivered({"a/x.mov", "b/y.mov"});
  const auto end = export_job_end(c_, spread);
  ASSERT_TRUE(end);
  EXPECT_EQ(read_all(c_.target_root / "_Corvak_kayit.csv"), "someone else's notes\n");
  ASSERT_FALSE(end->manifest.empty());
  const fs::path written(end->manifest);
  EXPECT_EQ(written.parent_path(), c_.target_root);
  EXPECT_TRUE(written.filename().string().starts_with("_Corvak_kayit_")) << written;
  EXPECT_TRUE(read_all(written).starts_with(kDeliveryLogHeader));
  // A second clash in the same second makes a new file again; none is replaced.
  std::ofstream(written, std::ios::app) << "kept\n";
  // The clock has not moved, so the second alone cannot tell the two new names apart.
  const auto again = export_job_end(c_, spread);
  ASSERT_TRUE(again);
  EXPECT_NE(again->manifest, end->manifest);
  EXPECT_TRUE(read_all(written).ends_with("kept\n"));
}

TEST_F(JobEnd, AProjectFolderKeepsTheLogInItsHashListFolder) {
  // With a project folder the log takes the target folder's name, "hedef", even though the clip
  // lies directly in the root.
  c_.project_folder_given = true;
  const auto end = export_job_end(c_, delivered({"a.mov"}));
  ASSERT_TRUE(end);
  EXPECT_EQ(end->manifest, (c_.target_root / "ascmhl" / "_Corvak_hedef.csv").string());
  EXPECT_NE(read_all(end->manifest).find((c_.target_root / "a.mov").string()), std::string::npos);
}

TEST_F(JobEnd, AGoneDiskLeavesNoTrace) {
  AktarmaSayaci t = delivered({"a.mov"});
  // A named lost volume makes the end return nothing, before the catalogue is told or a receipt
  // written.
  t.kopan_birim = "KART";
  bool recorded = false;
  c_.catalogue_record = [&](const AktarmaSayaci&) {
    recorded = true;
    return CatalogueRecordAnswer{};
  };
  EXPECT_FALSE(export_job_end(c_, t));
  EXPECT_FALSE(recorded);
  EXPECT_FALSE(fs::exists(c_.ledger_folder));
  EXPECT_TRUE(fs::is_empty(c_.target_root));
}

}  // namespace
}  // namespace corvak::disa_aktarma
