/*
 * Exercises reading back the log and showing it in a file manager. The fixture writes raw text
 * straight to the log path instead of going through the log writer, so each test decides the exact
 * bytes that read_log and reveal_log meet.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "runtime/log.h"
#include "support/temp_dir.h"

namespace corvak {
namespace {
using testing::read_file;
using testing::ScopedEnv;
using testing::TempHome;
using testing::write_file;

class LogCommands : public ::testing::Test {
 protected:
  void write_log(const std::string& text) {
    std::filesystem::create_directories(log_dir());
    write_file(log_file_path(), text);
  }
  TempHome home;
};

TEST_F(LogCommands, ReadLogKeepsTheLastLinesWithinLimits) {
  EXPECT_EQ(read_log(50), "");  // no log yet
  write_log("one\r\ntwo\nthree\n");
  // A limit of 0 is raised to one line, and the carriage return and the final newline are not
  // returned.
  EXPECT_EQ(read_log(0), "three");
  EXPECT_EQ(read_log(2), "two\nthree");
  EXPECT_EQ(read_log(50), "one\ntwo\nthree");

  std::string many;
  for (int i = 0; i < 2500; ++i) many += "line " + std::to_string(i) + "\n";
  write_log(many);
  const std::string tail = read_log(5000);
  EXPECT_EQ(std::count(tail.begin(), tail.end(), '\n'), 1999);
  EXPECT_TRUE(tail.starts_with("line 500\n"));
}

TEST_F(LogCommands, ReadLogScrubsPrivateData) {
  write_log("kopyalandı " + home.path().string() + "/Movies/A001.MOV ali@example.com\n");
  EXPECT_EQ(read_log(1), "kopyalandı <yol>.MOV <e-posta>");
}

TEST_F(LogCommands, ReadLogOfInvalidUtf8IsEmpty) {
  write_log("bad \xff\n");
  EXPECT_EQ(read_log(10), "");
}

TEST_F(LogCommands, RevealLogNeedsTheFileAndAProgram) {
  EXPECT_EQ(reveal_log(), R"(corvak:error:{"key":"error.backend.log_missing"})");
  write_log("x\n");

  // A file manager that records what it was asked to show.
  const auto bin = home.path() / "bin";
  std::filesystem::create_directories(bin);
  // Stands in for the real gdbus. It needs no other program, because echo is built into the shell
  // and PATH will hold this folder alone.
  write_file(bin / "gdbus", "#!/bin/sh\necho \"$@\" > \"" + (home.path() / "asked").string() + "\"\n");
  ::chmod((bin / "gdbus").c_str(), 0755);
  {
    ScopedEnv path("PATH", bin.string());
    EXPECT_EQ(reveal_log(), std::nullopt);
  }
  // Read at once, so reveal_log must not return before the program it started has finished.
  const std::string asked = read_file(home.path() / "asked");
  EXPECT_NE(asked.find("org.freedesktop.FileManager1.ShowItems"), std::string::npos);
  EXPECT_NE(asked.find("['file://" + log_file_path().string() + "']"), std::string::npos);

  ScopedEnv nothing("PATH", (home.path() / "empty").string());
  const auto failed = reveal_log();
  ASSERT_TRUE(failed);
  EXPECT_FALSE(failed->starts_with("corvak:error:"));  // the system's own message
}

}  // namespace
}  // namespace corvak
