// The notices window's commands through corvak-driver: a copy of the driver
// inside a test install folder finds the install's resources, and only the
// listed licence files can be read.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "runtime/error_text.h"
#include "runtime/text.h"
#include "support/command_output.h"
#include "support/driver_session.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace {

namespace fs = std::filesystem;
using corvak::error_key_message;
using corvak::testing::DriverSession;
using corvak::testing::TempDir;
using nlohmann::json;

// The temporary stream closes at the end of the statement, so the bytes are written out before a
// driver starts. Binary mode keeps the sizes exact for the tests that compare them.
void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// <tmp>/Corvak.app/bin/corvak-driver beside <tmp>/Corvak.app/share/corvak.
fs::path install_driver(const fs::path& root) {
  const fs::path bin = root / "Corvak.app" / "bin";
  fs::create_directories(bin);
  const fs::path built = fs::path(CORVAK_BINARY_DIR) / "bin" / "corvak-driver";
  std::error_code ec;
  // A hard link is a real name inside the install, where a symbolic link would resolve back to the
  // build tree. It fails across file systems, and then the program is copied.
  fs::create_hard_link(built, bin / "corvak-driver", ec);
  if (ec) fs::copy_file(built, bin / "corvak-driver");
  return bin / "corvak-driver";
}

// Each test gets a fresh fixture, so its folders start empty and its ids start at 1. Sessions are
// locals of the test bodies and end before these folders are removed.
class Notices : public ::testing::Test {
 protected:
  // The answer without its id.
  json call(DriverSession& session, const std::string& cmd, const json& args = json::object()) {
    json answer = session.call(++id, cmd, args);
    // Without the id, an answer can be compared whole with the expected ok or err object.
    answer.erase("id");
    return answer;
  }
  fs::path resources() const { return install / "Corvak.app" / "share" / "corvak"; }

  TempDir install, home;
  int id = 0;
};

TEST_F(Notices, AnInstallWithoutNoticeFilesListsNothing) {
  const fs::path program = install_driver(install.path());
  fs::create_directories(resources());
  DriverSession session(home.path(), {}, program);
  // An existing but empty folder gives an empty list, not the error of a program without
  // resources. The extra parentheses keep the macro from splitting the braces at their comma.
  EXPECT_EQ(call(session, "acik_kaynak_lisanslari"), (json{{"ok", json::array()}}));
}

TEST_F(Notices, TheBuildTreeListsTheNoticesTheBuildCollected) {
  // build/bin/corvak-driver reads build/share/corvak, which the build fills.
  DriverSession session(home.path());
  const json listed = call(session, "acik_kaynak_lisanslari");
  ASSERT_TRUE(listed.contains("ok")) << listed.dump();
  ASSERT_FALSE(listed["ok"].empty());
  EXPECT_EQ(listed["ok"][0]["ad"], "THIRD-PARTY-NOTICES.md");
  const json text = call(session, "acik_kaynak_lisansi", {{"ad", "THIRD-PARTY-NOTICES.md"}});
  ASSERT_TRUE(text.contains("ok")) << text.dump();
  EXPECT_TRUE(text["ok"].get<std::string>().starts_with("# Third-party notices")) << text.dump();
}

TEST_F(Notices, AProgramOutsideABinFolderHasNoResourceFolder) {
  const fs::path libexec = install / "libexec";
  fs::create_directories(libexec);
  const fs::path program = libexec / "corvak-driver";
  std::error_code ec;
  fs::create_hard_link(fs::path(CORVAK_BINARY_DIR) / "bin" / "corvak-driver", program, ec);
  if (ec) fs::copy_file(fs::path(CORVAK_BINARY_DIR) / "bin" / "corvak-driver", program);
  DriverSession session(home.path(), {}, program);
  // From libexec both commands give the same error, whether they list or ask for a name.
  const std::string missing = error_key_message("error.backend.file_missing");
  EXPECT_EQ(call(session, "acik_kaynak_lisanslari"), (json{{"err", missing}}));
  EXPECT_EQ(call(session, "acik_kaynak_lisansi", {{"ad", "LICENSE.txt"}}),
            (json{{"err", missing}}));
}

TEST_F(Notices, ListsTheTopFilesThenTheLicencesInByteOrder) {
  const fs::path program = install_driver(install.path());
  write_file(resources() / "licenses" / "b.txt", "bee");
  write_file(resources() / "licenses" / "a" / "z.md", "# zed\n");
  write_file(resources() / "licenses" / "a.txt", "a");
  // This name and the next two must stay out: no extension, an upper-case one, and one where .md
  // is not last. The link and the folder dir.txt below must stay out too, although their names
  // fit.
  write_file(resources() / "licenses" / "NOTICE", "no extension");
  write_file(resources() / "licenses" / "x.TXT", "upper case");
  write_file(resources() / "licenses" / "notes.md.bak", "not a notice");
  write_file(resources() / "LICENSE.txt", "main licence");
  write_file(resources() / "THIRD-PARTY-NOTICES.md", "# notices\n");
  write_file(install / "elsewhere.txt", "outside");
  fs::create_symlink(install / "elsewhere.txt", resources() / "licenses" / "link.txt");
  fs::create_directories(resources() / "licenses" / "dir.txt");
  DriverSession session(home.path(), {}, program);
  // The two top files come in a fixed order, not sorted, since L would precede T. After them bytes
  // decide: licenses/a.txt precedes licenses/a/z.md because '.' is 0x2E and '/' is 0x2F. bayt is
  // the file size, 12 for "main licence".
  EXPECT_EQ(call(session, "acik_kaynak_lisanslari"),
            (json{{"ok", json::array({
                             {{"ad", "THIRD-PARTY-NOTICES.md"}, {"bayt", 10}},
                             {{"ad", "LICENSE.txt"}, {"bayt", 12}},
                             {{"ad", "licenses/a.txt"}, {"bayt", 1}},
                             {{"ad", "licenses/a/z.md"}, {"bayt", 6}},
                             {{"ad", "licenses/b.txt"}, {"bayt", 3}},
                         })}}));
}

TEST_F(Notices, OnlyListedFilesWithinTheLimitAreRead) {
  const fs::path program = install_driver(install.path());
  // The limit is inclusive: 16777216 bytes are read, and one byte more is refused as unreadable,
  // not as missing.
  write_file(resources() / "licenses" / "exact.txt", std::string(16 * 1024 * 1024, 'x'));
  write_file(resources() / "licenses" / "over.txt", std::string(16 * 1024 * 1024 + 1, 'x'));
  // The byte c3 opens a two-byte sequence that the space breaks off, and ff is never valid in
  // UTF-8. Each comes back as one U+FFFD, the bytes ef bf bd.
  write_file(resources() / "licenses" / "bad.md", "caf\xc3 ok\xff");
  write_file(resources() / "licenses" / "NOTICE", "unlisted");
  write_file(resources() / "LICENSE.txt", "main licence");
  write_file(resources() / "secrets.txt", "secret");
  // This file exists one level above the resources, so the refusal of ../secrets.txt cannot come
  // from an absent target.
  write_file(resources().parent_path() / "secrets.txt", "secret");
  DriverSession session(home.path(), {}, program);

  const std::string missing = error_key_message("error.backend.file_missing");
  const std::string unreadable = error_key_message("error.backend.file_unreadable");
  // A name must match a listed entry as written: licenses/../LICENSE.txt and the absolute path
  // both lead to a listed file and are still answered as missing.
  const struct {
    std::string ad;
    json answer;
  } cases[] = {
      {"LICENSE.txt", {{"ok", "main licence"}}},
      {"licenses/bad.md", {{"ok", "caf\xef\xbf\xbd ok\xef\xbf\xbd"}}},
      {"licenses/over.txt", {{"err", unreadable}}},
      {"licenses/NOTICE", {{"err", missing}}},
      {"secrets.txt", {{"err", missing}}},
      {"../secrets.txt", {{"err", missing}}},
      {"licenses/../LICENSE.txt", {{"err", missing}}},
      {(resources() / "LICENSE.txt").string(), {{"err", missing}}},
      {"", {{"err", missing}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call(session, "acik_kaynak_lisansi", {{"ad", c.ad}}), c.answer) << c.ad;
  }
  // Kept out of the table so that a mismatch prints a size, not 16 MiB of text; the dump is cut to
  // 200 characters for the same reason.
  const json exact = call(session, "acik_kaynak_lisansi", {{"ad", "licenses/exact.txt"}});
  ASSERT_TRUE(exact.contains("ok")) << exact.dump().substr(0, 200);
  EXPECT_EQ(exact["ok"].get<std::string>().size(), 16u * 1024 * 1024);
}

// The build's notices step over the driver itself: what the window lists is
// each linked package's own copyright file, and a program not built is skipped.
TEST_F(Notices, TheBuildStepShipsTheLinkedPackagesCopyrightFiles) {
  const fs::path program = install_driver(install.path());
  const std::string script = std::string(CORVAK_SOURCE_DIR) + "/scripts/notices.sh";
  corvak::testing::command_output("bash '" + script + "' '" + resources().string() + "' '" +
                                  program.string() + "' '" + (install / "not-built").string() +
                                  "' 2>&1; echo $?");
  DriverSession session(home.path(), {}, program);
  const json listed = call(session, "acik_kaynak_lisanslari");
  ASSERT_TRUE(listed.contains("ok")) << listed.dump();
  ASSERT_GE(listed["ok"].size(), 2u);
  EXPECT_EQ(listed["ok"][0]["ad"], "THIRD-PARTY-NOTICES.md");
  std::vector<std::string> names;
  for (const auto& entry : listed["ok"]) names.push_back(entry["ad"]);
  const std::string sqlite = "licenses/libsqlite3-0.txt";
  ASSERT_NE(std::find(names.begin(), names.end(), sqlite), names.end()) << listed.dump();

  std::ifstream in("/usr/share/doc/libsqlite3-0/copyright", std::ios::binary);
  const std::string copyright((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
  // The driver replaces invalid bytes in what it returns, so the raw file goes through utf8_lossy
  // before the compare.
  EXPECT_EQ(call(session, "acik_kaynak_lisansi", {{"ad", sqlite}}),
            (json{{"ok", corvak::utf8_lossy(copyright)}}));
  const json summary = call(session, "acik_kaynak_lisansi", {{"ad", "THIRD-PARTY-NOTICES.md"}});
  // The space after the name keeps a longer package name that starts alike from matching. On an
  // err answer, value gives an empty string, so the check fails with the dump instead of throwing.
  EXPECT_NE(summary.value("ok", "").find("- libsqlite3-0 "), std::string::npos) << summary.dump();
}

}  // namespace
