// Before the window: the factory-reset follow-up, the web view's network-cache
// cap and the update packages left from earlier versions.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "lib/process_start.h"
#include "lib/startup_tidy.h"
#include "support/temp_dir.h"

namespace {
namespace fs = std::filesystem;
using corvak::testing::read_file;
using corvak::testing::ScopedEnv;
using corvak::testing::TempHome;
using corvak::testing::write_file;
using namespace corvak::lib;

// Runs against a temporary home, so the folders, the log and the removals below stay inside it.
class ProcessStartTest : public ::testing::Test {
 protected:
  std::string log() const { return read_file(home_.path() / ".local/state/Corvak/corvak.log"); }
  // A sparse file: its length counts, no blocks are written.
  static void sized_file(const fs::path& file, std::uintmax_t bytes) {
    // The parents have to exist first, since the callers name files in folders not made yet.
    fs::create_directories(file.parent_path());
    write_file(file, "");
    fs::resize_file(file, bytes);
  }

  TempHome home_;
  // Unset, so that the cache folders follow HOME; a value from the environment of the test run
  // would move them out of the temporary home.
  ScopedEnv cache_{"XDG_CACHE_HOME", std::nullopt};
};

TEST_F(ProcessStartTest, TheWebViewFoldersNeverIncludeTheDataFolder) {
  const WebViewFolders folders = web_view_folders();
  const fs::path h = home_.path();
  // The third entry is a sibling of the data folder used in the next test. The whole list is
  // compared because one entry too wide would take the database with it.
  EXPECT_EQ(folders.caches,
            (std::vector<fs::path>{h / ".cache/com.nalvoworks.corvak", h / ".cache/corvak",
                                   h / ".local/share/corvak"}));
  EXPECT_EQ(folders.network_caches,
            (std::vector<fs::path>{h / ".cache/com.nalvoworks.corvak/WebKitCache",
                                   h / ".cache/corvak/WebKitCache"}));
  // With neither variable set there is no base folder, and the answer is an empty list instead of
  // paths relative to the working directory.
  ScopedEnv no_home("HOME", std::nullopt);
  EXPECT_TRUE(web_view_folders().caches.empty());
}

TEST_F(ProcessStartTest, AFactoryResetMarkerWipesTheWebViewFoldersOnce) {
  const fs::path data = home_.path() / ".local/share/com.nalvoworks.corvak";
  const WebViewFolders folders = web_view_folders();
  // The comma operator creates the folder first and then passes the file path alone to write_file.
  for (const auto& folder : folders.caches)
    write_file((fs::create_directories(folder), folder / "x"), "x");
  write_file((fs::create_directories(data), data / "corvak.db"), "katalog");

  finish_factory_reset(data, folders);  // no marker: nothing happens
  for (const auto& folder : folders.caches) EXPECT_TRUE(fs::exists(folder));

  // The marker is empty: its presence is the request, not its content.
  write_file(data / kFactoryResetMarker, "");
  finish_factory_reset(data, folders);
  for (const auto& folder : folders.caches) EXPECT_FALSE(fs::exists(folder));
  // If the marker stayed, the next start would wipe the folders again.
  EXPECT_FALSE(fs::exists(data / kFactoryResetMarker));
  EXPECT_EQ(read_file(data / "corvak.db"), "katalog");
  EXPECT_NE(log().find("[bilgi] fabrika ayarlarına dönüş tamamlandı (arayüz önbelleği temizlendi)"),
            std::string::npos);
  EXPECT_EQ(log().find("silinemedi"), std::string::npos);
}

TEST_F(ProcessStartTest, ANetworkCacheIsRemovedOnlyWhenItPassesTheCap) {
  const WebViewFolders folders = web_view_folders();
  // Five of the 100 MiB files make 500, below the cap of 512, and the sixth makes 600. As they are
  // equal in size, the logged sum is 600 in whatever order the folder is walked. Spreading them
  // over d0 and d1 requires the sum to descend into subfolders.
  const fs::path over = folders.network_caches[0], exact = folders.network_caches[1];
  // 600 MiB in 100 MiB files: removed, and the line names the first sum past 512 MiB.
  for (int i = 0; i < 6; ++i)
    sized_file(over / ("d" + std::to_string(i % 2)) / std::to_string(i), 100u << 20);
  // Exactly at the cap, plus a link to a big file outside that must not count.
  sized_file(exact / "a", kNetworkCacheCap);
  // Following the link would add 1 GiB to a folder that sits exactly at the cap and so get it
  // removed.
  sized_file(home_.path() / "outside", 1u << 30);
  fs::create_symlink(home_.path() / "outside", exact / "link");

  cap_web_view_network_caches(folders);
  EXPECT_FALSE(fs::exists(over));
  EXPECT_TRUE(fs::exists(exact / "a"));
  EXPECT_TRUE(fs::exists(home_.path() / "outside"));
  EXPECT_NE(log().find("[bilgi] arayüz önbelleği tavanı aştı (600 MB), temizlendi"),
            std::string::npos)
      << log();
  // From the start of "600 MB" to the end of the word take 6 + 3 + 10 = 19 bytes, so searching 20
  // further on skips the first removal line and would find a second one.
  EXPECT_EQ(log().find("temizlendi", log().find("600 MB") + 20), std::string::npos);
}

TEST_F(ProcessStartTest, UpdatePackagesNotNewerThanTheRunningVersionAreRemoved) {
  const fs::path packages = home_.path() / "data" / "guncelleme";
  fs::create_directories(packages);
  // The packages at 0.9.1 and below go, and so does the one with an empty version. Newer packages,
  // an unfinished `.part` and a file of another kind stay.
  for (const char* name :
       {"Corvak-0.9.1.zip", "Corvak-0.9.0-beta.zip", "Corvak-.zip", "Corvak-0.9.2.zip",
        "Corvak-1.0.0.zip", "Corvak-0.9.1.zip.part", "notlar.txt"}) {
    write_file(packages / name, "x");
  }
  remove_update_leftovers(home_.path() / "data");
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(packages))
    left.push_back(entry.path().filename().string());
  // A directory iterator gives no fixed order, so the names are sorted before they are compared.
  std::ranges::sort(left);
  EXPECT_EQ(left, (std::vector<std::string>{"Corvak-0.9.1.zip.part", "Corvak-0.9.2.zip",
                                            "Corvak-1.0.0.zip", "notlar.txt"}));
}

TEST_F(ProcessStartTest, AnEarlierUpdatesFoldersBesideTheInstallAreRemoved) {
  const fs::path apps = home_.path() / "opt";
  const fs::path install = apps / "Corvak.app";
  fs::create_directories(install / "bin");
  // A name goes when it has the leading dot and the full prefix up to the last hyphen, even with
  // nothing after it. Another app's name, a missing dot or a missing hyphen keeps the folder. The
  // folders have content, so removal must be recursive.
  for (const char* name :
       {".Corvak.app.eski-1765900000", ".corvak-guncelleme-1765900000", ".Corvak.app.eski-",
        ".Other.app.eski-1", "Corvak.app.eski-1", ".corvak-guncelleme", "notes.txt"}) {
    fs::create_directories(apps / name / "inside");
    write_file(apps / name / "inside" / "f", "x");
  }
  remove_install_leftovers(install);
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(apps))
    left.push_back(entry.path().filename().string());
  std::ranges::sort(left);
  EXPECT_EQ(left, (std::vector<std::string>{".Other.app.eski-1", ".corvak-guncelleme", "Corvak.app",
                                            "Corvak.app.eski-1", "notes.txt"}));
  EXPECT_TRUE(fs::exists(install / "bin"));
}

}  // namespace
