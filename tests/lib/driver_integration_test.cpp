// corvak-driver as later tests use it: a fresh home, requests on stdin,
// answers and events on stdout, the orderly exit at the end of input.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/sqlite.h"
#include "platform/file_lock.h"
#include "support/driver_run.h"
#include "support/temp_dir.h"

namespace {
namespace fs = std::filesystem;
using corvak::testing::read_file;
using corvak::testing::TempDir;
using corvak::testing::write_file;

using corvak::testing::DriverRun;

class DriverTest : public ::testing::Test {
 protected:
  fs::path data() const { return home_.path() / "data" / "com.nalvoworks.corvak"; }
  fs::path log_file() const { return home_.path() / "state" / "Corvak" / "corvak.log"; }

  DriverRun run(const std::vector<nlohmann::json>& requests) {
    return corvak::testing::run_driver(home_.path(), requests);
  }

  TempDir home_;
};

nlohmann::json answer_for(const DriverRun& run, int id) {
  for (const auto& line : run.lines) {
    if (line.contains("id") && line["id"] == id) return line;
  }
  return nullptr;
}

TEST_F(DriverTest, AnswersCommandsAndExitsInOrder) {
  const auto run = this->run({
      {{"id", 1}, {"cmd", "on_yuz_olcumu"}, {"args", {{"satir", "sayfa hazır"}}}},
      {{"id", 2}, {"cmd", "Set_state"}},
      {{"id", 3}, {"cmd", "uninstall_plugin"}, {"args", nlohmann::json::object()}},
      {{"id", 4}, {"cmd", "read_log"}, {"args", {{"lines", 1.5}}}},
      {{"id", 5}, {"cmd", "forget_heard_speech_languages"}},
  });
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(answer_for(run, 1), (nlohmann::json{{"id", 1}, {"ok", nullptr}}));
  EXPECT_EQ(answer_for(run, 2), (nlohmann::json{{"id", 2}, {"err", "Command Set_state not found"}}));
  EXPECT_EQ(answer_for(run, 3)["err"],
            "corvak:error:{\"key\":\"error.backend.not_built\",\"params\":{\"komut\":\"uninstall_plugin\"}}");
  EXPECT_EQ(answer_for(run, 4)["err"],
            "invalid args `lines` for command `read_log`: invalid type: floating point `1.5`, expected u64");
  EXPECT_EQ(answer_for(run, 5), (nlohmann::json{{"id", 5}, {"ok", nullptr}}));
  EXPECT_EQ(run.lines.size(), 5u);

  EXPECT_NE(run.log.find("açılış "), std::string::npos);
  EXPECT_NE(run.log.find("sayfa hazır"), std::string::npos);
  EXPECT_NE(run.log.find("düzgün kapatıldı"), std::string::npos);
  EXPECT_FALSE(fs::exists(data() / "calisiyor.isaret"));
  EXPECT_TRUE(fs::exists(data() / "corvak.db"));
  EXPECT_TRUE(fs::exists(data() / "thumbs" / "CACHEDIR.TAG"));
}

TEST_F(DriverTest, ConfirmingTheQuitWarningEndsTheRunInOrder) {
  const auto run = this->run({
      {{"id", 1}, {"cmd", "aktarima_ragmen_kapat"}},
      {{"id", 2}, {"cmd", "read_log"}, {"args", {{"lines", 5}}}},
  });
  ASSERT_EQ(run.status, 0);
  ASSERT_EQ(run.lines.size(), 1u);
  EXPECT_EQ(run.lines[0], (nlohmann::json{{"id", 1}, {"ok", nullptr}}));
  EXPECT_NE(run.log.find("düzgün kapatıldı"), std::string::npos);
}

TEST_F(DriverTest, ASecondInstanceLeavesQuietlyAndTheFirstKeepsItsLock) {
  fs::create_directories(data());
  auto first = corvak::platform::lock_file_exclusive(data() / ".corvak-kilit");
  ASSERT_TRUE(first.has_value());
  write_file(data() / "calisiyor.isaret", "acilis");

  const auto run = this->run({{{"id", 1}, {"cmd", "read_log"}, {"args", {{"lines", 5}}}}});
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(run.lines.empty());
  EXPECT_NE(run.log.find("[hata] Corvak zaten açık — ikinci örnek kapatıldı"), std::string::npos);
  // The first instance's marker is untouched and its lock still holds.
  EXPECT_EQ(read_file(data() / "calisiyor.isaret"), "acilis");
  auto again = corvak::platform::lock_file_exclusive(data() / ".corvak-kilit");
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind, corvak::platform::FileLockError::Kind::Busy);
}

TEST_F(DriverTest, AnUncleanEndIsReportedWithItsLastActivity) {
  fs::create_directories(data());
  write_file(data() / "calisiyor.isaret", "import\n");
  const auto run = this->run({});
  ASSERT_EQ(run.status, 0);
  EXPECT_NE(run.log.find("[hata] önceki oturum düzgün kapanmadı — son durum: import\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(data() / "calisiyor.isaret"));
}

TEST_F(DriverTest, AJournalWithoutAReadableStartIsSetAsideNotDeleted) {
  fs::create_directories(data() / "aktarim-isleri");
  write_file(data() / "aktarim-isleri" / "1700000000-1-1.jsonl", "{bozuk\n");
  const auto run = this->run({});
  ASSERT_EQ(run.status, 0);
  EXPECT_FALSE(fs::exists(data() / "aktarim-isleri" / "1700000000-1-1.jsonl"));
  EXPECT_EQ(read_file(data() / "aktarim-isleri" / "1700000000-1-1.jsonl.bozuk"), "{bozuk\n");
}

TEST_F(DriverTest, ACatalogueOfANewerBuildIsRefusedAndLeftUnchanged) {
  fs::create_directories(data());
  {
    auto db = corvak::db::Connection::open(data() / "corvak.db", corvak::db::OpenMode::ReadWriteCreate);
    ASSERT_TRUE(db.has_value());
    ASSERT_TRUE(db->exec("CREATE TABLE t(x); INSERT INTO t VALUES (1); PRAGMA user_version = 91;").has_value());
  }
  const std::string before = read_file(data() / "corvak.db");
  const auto run = this->run({{{"id", 1}, {"cmd", "read_log"}, {"args", {{"lines", 5}}}}});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(run.lines.empty());
  EXPECT_NE(run.log.find("[hata] katalog açılamadı: "), std::string::npos);
  EXPECT_NE(run.log.find("daha yeni"), std::string::npos);
  EXPECT_EQ(read_file(data() / "corvak.db"), before);
  EXPECT_FALSE(fs::exists(data() / "corvak.db-wal"));
}

}  // namespace
