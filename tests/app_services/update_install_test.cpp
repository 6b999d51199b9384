// Putting an update in place of an install folder: which packages are
// refused (and leave nothing behind), the exchange, the rename sequence and
// its way back, and which error a refused write gives.
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

#include "app_services/update_constants.h"
#include "app_services/update_install.h"
#include "guncelleme/update_package.h"

namespace {

namespace fs = std::filesystem;
using namespace corvak;
using namespace corvak::testing::guncelleme;
using corvak::testing::read_file;
using corvak::testing::TempDir;
using corvak::testing::write_file;

// Goes into the constants and into the signatures alike; a package signed under another label must
// not be accepted.
constexpr const char* kLabel = "corvak-test-0001";

// Sorted because a directory is listed in no fixed order. Hidden names are included, so a leftover
// work folder shows up in the comparisons.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder))
    names.push_back(e.path().filename().string());
  std::ranges::sort(names);
  return names;
}

// Gives each test a signed install of version 0.9.1 alone in the apps folder, and constants
// holding the public half of the key that package() signs with.
class UpdateInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path constants = dir / "constants.json";
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before it is loaded.
    std::ofstream(constants) << nlohmann::json{
        {"public_key", key.public_hex},
        {"label", kLabel}}.dump();
    ASSERT_TRUE(app_services::load_update_constants_for_tests(constants));
    running = lay_install(apps, "0.9.1");
    sign_install(running, key, kLabel);
  }
  // A signed package of one new install folder, changed by `edit` after signing.
  fs::path package(const std::string& version = "9.0.0",
                   const std::string& id = "com.nalvoworks.corvak",
                   const std::function<void(const fs::path&)>& edit = {}) {
    // The counter gives each call its own stage folder and ZIP name, so packages of one test do
    // not mix.
    const fs::path stage = dir / ("stage-" + std::to_string(++made));
    const fs::path fresh = lay_install(stage, version, id);
    sign_install(fresh, key, kLabel);
    // Comes after the signing, so a changed file no longer fits the manifest. An edit may also
    // sign again, with another key or label.
    if (edit) edit(fresh);
    const fs::path zip = dir / ("p" + std::to_string(made) + ".zip");
    pack(zip, {fresh});
    return zip;
  }

  TempDir dir;
  // Members are set up in the order they are declared, and the key is made inside dir, so dir has
  // to stay above it.
  MakerKey key{dir.path()};
  fs::path apps = dir.path() / "apps";
  fs::path running;
  int made = 0;
};

TEST_F(UpdateInstall, APackageThatIsNotTheSameSignedApplicationIsRefusedAndLeavesNothing) {
  MakerKey other(dir.path() / "other");
  // Each package is made by a function when its row is reached, so no row is prepared before the
  // one above it has been checked.
  const struct {
    const char* what;
    std::function<fs::path()> make;
    const char* error;
  } rows[] = {
      {"another identifier", [&] { return package("9.0.0", "com.example.other"); },
       "updates.error_bad_package"},
      {"another version", [&] { return package("9.0.1"); }, "updates.error_bad_package"},
      {"an unlisted file",
       [&] {
         // The files in the manifest all still match; the only thing wrong is a file that it does
         // not list.
         return package("9.0.0", "com.nalvoworks.corvak",
                        [](const fs::path& f) { write_file(f / "bin" / "extra", "x"); });
       },
       "updates.error_bad_package"},
      {"a changed file",
       [&] {
         return package("9.0.0", "com.nalvoworks.corvak", [](const fs::path& f) {
           write_file(f / "share/corvak/LICENSE.txt", "changed");
         });
       },
       "updates.error_bad_package"},
      {"signed by another key",
       [&] {
         // Signing again makes manifest and signature agree with each other, but not with the
         // public key in the constants.
         return package("9.0.0", "com.nalvoworks.corvak",
                        [&](const fs::path& f) { sign_install(f, other, kLabel); });
       },
       "updates.error_bad_package"},
      {"another label",
       [&] {
         return package("9.0.0", "com.nalvoworks.corvak",
                        [&](const fs::path& f) { sign_install(f, key, "corvak-else-0001"); });
       },
       "updates.error_bad_package"},
      {"no manifest",
       [&] {
         return package("9.0.0", "com.nalvoworks.corvak",
                        [](const fs::path& f) { fs::remove(f / "SHA256SUMS"); });
       },
       "updates.error_bad_package"},
      {"two folders",
       [&] {
         // Both folders are properly signed, so the refusal can only come from there being two.
         const fs::path a = lay_install(dir.path() / "two", "9.0.0"),
                        b = lay_install(dir.path() / "two", "9.0.0", "com.nalvoworks.corvak",
                                        "Other.app");
         sign_install(a, key, kLabel);
         sign_install(b, key, kLabel);
         pack(dir.path() / "two.zip", {a, b});
         return dir.path() / "two.zip";
       },
       "updates.error_bad_package"},
      {"no folder",
       [&] {
         raw_zip(dir.path() / "none.zip", "entry('Corvak/Info.json')");
         return dir.path() / "none.zip";
       },
       "updates.error_bad_package"},
      {"a climbing name",
       [&] {
         // Starts inside the application folder and then climbs two levels, which ends one level
         // above the place of unpacking.
         raw_zip(dir.path() / "up.zip",
                 "entry('Corvak.app/Info.json')\nentry('Corvak.app/../../evil')");
         return dir.path() / "up.zip";
       },
       "updates.error_bad_package"},
      {"an absolute name",
       [&] {
         raw_zip(dir.path() / "abs.zip", "entry('/tmp/evil')");
         return dir.path() / "abs.zip";
       },
       "updates.error_bad_package"},
      {"a link",
       [&] {
         // The mode 0o120777 marks a symbolic link, and the content is its target. The next two
         // rows use the mode in the same way: 0o104755 carries the set-uid bit, 0o100666 lets
         // everyone write.
         raw_zip(dir.path() / "link.zip", "entry('Corvak.app/bin/corvak', b'/bin/sh', 0o120777)");
         return dir.path() / "link.zip";
       },
       "updates.error_bad_package"},
      {"a set-uid program",
       [&] {
         raw_zip(dir.path() / "suid.zip", "entry('Corvak.app/bin/corvak', b'x', 0o104755)");
         return dir.path() / "suid.zip";
       },
       "updates.error_bad_package"},
      {"a world-writable file",
       [&] {
         raw_zip(dir.path() / "w.zip", "entry('Corvak.app/Info.json', b'{}', 0o100666)");
         return dir.path() / "w.zip";
       },
       "updates.error_bad_package"},
      {"not a ZIP",
       [&] {
         // A file that cannot be opened as a ZIP gives the install error, not the one for a bad
         // package.
         write_file(dir.path() / "text.zip", "plain text");
         return dir.path() / "text.zip";
       },
       "updates.error_install"},
  };
  const std::string before = read_file(running / "Info.json");
  for (const auto& row : rows) {
    const fs::path zip = row.make();
    const auto installed = app_services::install_update_bundle(zip, "9.0.0", running);
    ASSERT_FALSE(installed) << row.what;
    EXPECT_EQ(installed.error(), row.error) << row.what;
    // The running folder must be alone again after each row: neither an unpacked copy nor an old
    // one set aside may remain.
    EXPECT_EQ(names_in(apps), std::vector<std::string>{"Corvak.app"}) << row.what;
    EXPECT_EQ(read_file(running / "Info.json"), before) << row.what;
  }
  // These are the files that the absolute and the climbing name would have made outside the place
  // of unpacking.
  EXPECT_FALSE(fs::exists("/tmp/evil"));
  EXPECT_FALSE(fs::exists(dir.path() / "evil"));
}

TEST_F(UpdateInstall, TheExchangePutsTheNewFolderInPlaceAndTheOldOneAside) {
  // The spaces around the version are deliberate: they must not count when it is compared with the
  // package.
  ASSERT_TRUE(app_services::install_update_bundle(package(), " 9.0.0 ", running));
  EXPECT_EQ(app_services::read_bundle_value(running, "CFBundleShortVersionString"), "9.0.0");
  const auto names = names_in(apps);
  ASSERT_EQ(names.size(), 2u);
  // rfind with position 0 tests for a prefix. The hidden name comes first because "." sorts before
  // letters.
  EXPECT_EQ(names[0].rfind(".Corvak.app.eski-", 0), 0u) << names[0];
  EXPECT_EQ(app_services::read_bundle_value(apps / names[0], "CFBundleShortVersionString"),
            "0.9.1");
  // The right to execute has to survive packing and unpacking, or the updated program could not be
  // started.
  EXPECT_TRUE(fs::perms::owner_exec ==
              (fs::status(running / "bin" / "corvak").permissions() & fs::perms::owner_exec));
}

TEST_F(UpdateInstall, WithoutAnExchangeTheRenamesRunAndAFailedMoveInPutsTheOldFolderBack) {
  int renames = 0;
  // Answers as a file system that cannot exchange two folders, the one outcome here that leads to
  // the renames.
  const auto unsupported = [](const fs::path&, const fs::path&) {
    return app_services::SwapResult{app_services::SwapOutcome::not_supported, EINVAL};
  };
  // Does the real rename and answers as the installer expects: 0 for success, else the errno.
  const auto real = [&](const fs::path& a, const fs::path& b) {
    ++renames;
    return ::rename(a.c_str(), b.c_str()) == 0 ? 0 : errno;
  };
  ASSERT_TRUE(
      app_services::install_update_bundle(package(), "9.0.0", running, {unsupported, real}));
  // One rename sets the old folder aside and one moves the new folder in.
  EXPECT_EQ(renames, 2);
  EXPECT_EQ(app_services::read_bundle_value(running, "CFBundleShortVersionString"), "9.0.0");
  EXPECT_EQ(names_in(apps).size(), 2u);

  // the new folder cannot be moved in: the old one goes back
  fs::remove_all(apps);
  // Laid out afresh because the part above left version 9.0.0 in place.
  running = lay_install(apps, "0.9.1");
  sign_install(running, key, kLabel);
  int step = 0;
  const auto second_fails = [&](const fs::path& a, const fs::path& b) {
    // Rename 1 sets the old folder aside, rename 2 moves the new one in and fails with EXDEV, and
    // rename 3, which really runs, brings the old one back.
    return ++step == 2 ? EXDEV : (::rename(a.c_str(), b.c_str()) == 0 ? 0 : errno);
  };
  EXPECT_EQ(
      app_services::install_update_bundle(package(), "9.0.0", running, {unsupported, second_fails})
          .error(),
      "updates.error_install");
  // The way back must leave neither the new folder nor a hidden copy.
  EXPECT_EQ(names_in(apps), std::vector<std::string>{"Corvak.app"});
  EXPECT_EQ(app_services::read_bundle_value(running, "CFBundleShortVersionString"), "0.9.1");

  // nor can the old one go back: the old copy stays under its hidden name
  step = 0;
  const auto only_first = [&](const fs::path& a, const fs::path& b) {
    // Only setting the old folder aside works; the move in and the way back both fail with EIO.
    return ++step == 1 ? (::rename(a.c_str(), b.c_str()) == 0 ? 0 : errno) : EIO;
  };
  EXPECT_EQ(
      app_services::install_update_bundle(package(), "9.0.0", running, {unsupported, only_first})
          .error(),
      "updates.error_rollback");
  // No Corvak.app is in place now. The error differs from the one above because the old version
  // exists only under its hidden name.
  const auto names = names_in(apps);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0].rfind(".Corvak.app.eski-", 0), 0u) << names[0];

  // an exchange that fails for another reason changes nothing
  fs::remove_all(apps);
  running = lay_install(apps, "0.9.1");
  sign_install(running, key, kLabel);
  const auto refused = [](const fs::path&, const fs::path&) {
    // Unlike not_supported, this outcome must not lead to the renames, although the rename
    // function passed along would work.
    return app_services::SwapResult{app_services::SwapOutcome::io_error, EACCES};
  };
  EXPECT_EQ(
      app_services::install_update_bundle(package(), "9.0.0", running, {refused, real}).error(),
      "updates.error_not_writable");
  EXPECT_EQ(names_in(apps), std::vector<std::string>{"Corvak.app"});
}

TEST(UpdateInstallRules, TheInstallFolderAndTheErrorOfARefusedWrite) {
  const struct {
    // The innermost folder ending in ".app" is taken. The ending is compared with its case, has to
    // end the name and needs something before it, so "Corvak.APP", "Corvak.apps" and ".app" do not
    // count. A path through AppTranslocation is refused although it holds a proper folder.
    const char* path;
    const char* found;  // empty: the error
    const char* error;
  } folders[] = {
      {"/home/u/.local/opt/Corvak.app/bin/corvak", "/home/u/.local/opt/Corvak.app", ""},
      {"/opt/Corvak.app", "/opt/Corvak.app", ""},
      {"/x/Outer.app/Inner.app/bin/corvak", "/x/Outer.app/Inner.app", ""},
      {"/x/AppTranslocation/a/Corvak.app/bin/corvak", "", "updates.error_move_to_applications"},
      {"/work/build/bin/corvak", "", "updates.error_not_bundle"},
      {"/x/.app/bin/corvak", "", "updates.error_not_bundle"},
      {"/x/Corvak.APP/bin/corvak", "", "updates.error_not_bundle"},
      {"/x/Corvak.apps/bin/corvak", "", "updates.error_not_bundle"},
  };
  for (const auto& row : folders) {
    const auto found = app_services::check_not_translocated(row.path);
    if (*row.found) {
      EXPECT_EQ(found.value_or(""), fs::path(row.found)) << row.path;
    } else {
      // The text "found" equals none of the expected errors, so a path wrongly accepted fails
      // here.
      EXPECT_EQ(found ? std::string("found") : found.error(), row.error) << row.path;
    }
  }
  // The admin error needs both a refused right, EACCES or EPERM, and a system folder or one below
  // it. "/optx" shows that whole path parts are compared, "/home/u/opt" that the match starts at
  // the root, and EROFS that a read-only file system is not a matter of rights.
  const struct {
    const char* folder;
    int error;
    const char* key;
  } writes[] = {
      {"/opt", EACCES, "updates.error_needs_admin"},
      {"/opt/corvak", EPERM, "updates.error_needs_admin"},
      {"/usr/local", EACCES, "updates.error_needs_admin"},
      {"/optx", EACCES, "updates.error_not_writable"},
      {"/home/u/opt", EACCES, "updates.error_not_writable"},
      {"/opt", EROFS, "updates.error_not_writable"},
  };
  for (const auto& row : writes)
    EXPECT_EQ(app_services::install_io_error_key(row.folder, row.error), row.key) << row.folder;
}

}  // namespace
