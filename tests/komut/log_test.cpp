/*
 * Checks what read_log returns for logs written under a temporary home, and how
 * reveal_in_file_manager falls back from one desktop program to the next. The desktop programs are
 * replaced by shell scripts that note their arguments in `.asked` files, so a test sets the
 * scripts up, makes the call and then waits for those notes.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/desktop.h"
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
  // Asking for 0 lines still gives the last one.
  EXPECT_EQ(read_log(0), "three");
  EXPECT_EQ(read_log(2), "two\nthree");
  EXPECT_EQ(read_log(50), "one\ntwo\nthree");

  std::string many;
  for (int i = 0; i < 2500; ++i) many += "line " + std::to_string(i) + "\n";
  write_log(many);
  // The request for 5000 is cut to 2000 lines, 500 to 2499; with no newline after the last, 1999
  // separators remain.
  const std::string tail = read_log(5000);
  EXPECT_EQ(std::count(tail.begin(), tail.end(), '\n'), 1999);
  EXPECT_TRUE(tail.starts_with("line 500\n"));
}

TEST_F(LogCommands, ReadLogScrubsPrivateData) {
  write_log("kopyalandı " + home.path().string() + "/Movies/A001.MOV ali@example.com\n");
  // The path is replaced as a whole except for its extension, so the file type stays readable.
  EXPECT_EQ(read_log(1), "kopyalandı <yol>.MOV <e-posta>");
}

TEST_F(LogCommands, ReadLogOfInvalidUtf8IsEmpty) {
  write_log("bad \xff\n");
  EXPECT_EQ(read_log(10), "");
}

TEST_F(LogCommands, RevealLogNeedsTheFile) {
  EXPECT_EQ(reveal_log(), R"(corvak:error:{"key":"error.backend.log_missing"})");
}

// Stand-in desktop programs that record their arguments into files.
class RevealTest : public LogCommands {
 protected:
  std::filesystem::path program(const std::string& name, int status) {
    const auto bin = home.path() / "bin";
    std::filesystem::create_directories(bin);
    // The note is written before the script exits with `status`, so a program that reports failure
    // still shows what it was asked.
    write_file(bin / name, "#!/bin/sh\necho \"$@\" > \"" + (home.path() / name).string() +
                               ".asked\"\nexit " + std::to_string(status) + "\n");
    ::chmod((bin / name).c_str(), 0755);
    return bin / name;
  }
  // The program runs after the call returned; its record shows up shortly.
  std::string asked(const std::string& name) {
    const auto file = home.path() / (name + ".asked");
    // Gives up after 500 waits of 10 ms, about 5 seconds.
    for (int i = 0; i < 500 && !std::filesystem::exists(file); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The shell creates the file before echo fills it, so a file that has just appeared may still
    // be empty.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return std::filesystem::exists(file) ? read_file(file) : "<not asked>";
  }
};

TEST_F(RevealTest, TheFileManagerShowsTheFileAndTheFolderOpensWhenItCannot) {
  const auto file = home.path() / "a b.log";
  write_file(file, "x");
  struct Case {
    const char* what;
    int gdbus_status;
    bool folder_opened;
  };
  for (const Case c : {Case{"file manager answers", 0, false}, Case{"no file manager", 1, true}}) {
    // Notes from the previous case would satisfy asked() at once and hide a program that was not
    // started this time.
    std::filesystem::remove_all(home.path() / "bin");
    std::filesystem::remove(home.path() / "gdbus.asked");
    std::filesystem::remove(home.path() / "xdg-open.asked");
    const DesktopPrograms programs{program("gdbus", c.gdbus_status).string(),
                                   program("xdg-open", 0).string()};
    EXPECT_EQ(reveal_in_file_manager(file, programs), std::nullopt) << c.what;
    const std::string shown = asked("gdbus");
    EXPECT_NE(shown.find("org.freedesktop.FileManager1.ShowItems"), std::string::npos) << c.what;
    // The path goes over as a file URI inside an array, with the space in the name written as %20.
    EXPECT_NE(shown.find("['file://" + home.path().string() + "/a%20b.log']"), std::string::npos)
        << shown;
    if (c.folder_opened) {
      EXPECT_EQ(asked("xdg-open"), home.path().string() + "\n") << c.what;
    } else {
      EXPECT_FALSE(std::filesystem::exists(home.path() / "xdg-open.asked")) << c.what;
    }
  }
}

TEST_F(RevealTest, ProgramsAreStartedByTheirPathNotThroughPath) {
  program("gdbus", 0);
  program("xdg-open", 0);
  ScopedEnv path("PATH", (home.path() / "bin").string());
  const auto failed = reveal_in_file_manager(
      home.path() / "a.log", DesktopPrograms{"/nonexistent/gdbus", "/nonexistent/xdg-open"});
  ASSERT_TRUE(failed);
  EXPECT_FALSE(failed->starts_with("corvak:error:"));  // the system's own message
  EXPECT_FALSE(std::filesystem::exists(home.path() / "gdbus.asked"));
}

}  // namespace
}  // namespace corvak
