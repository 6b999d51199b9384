/*
 * Runs verification in process on small histories built in temporary folders and compares the
 * returned JSON and errors with exact texts. A RecordingHost stands in for the host: it hands out
 * the turn and keeps the steps, events and ended rows that the tests read afterwards. The busy
 * flag, the stop request and the transfer environment outlive a single call, so several tests run
 * a second job to show that the first one gave them back. Tests that need a moment in the middle
 * of a job get it from the host's turn hook or from the pause callback.
 */
#include "mhl/dogrulama.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "mhl_support.h"

namespace corvak::mhl {
namespace {

using corvak::testing::TempDir;
using corvak::testing::TempHome;
using namespace corvak::mhl::testing;

const std::string kBusy = "corvak:error:{\"key\":\"error.backend.busy_mutation\"}";

// The first call finds no ascmhl folder at all, the second finds a manifest whose entries name no
// file. Both give the same error, and both still end row 7, the turn number the recording host
// hands out.
TEST(MhlVerification, FoldersWithoutReadableHistoryHaveNoHashList) {
  TempHome home;
  TempDir dir;
  RecordingHost host;
  EXPECT_EQ(mhl_dogrula({{"yol", dir.path().string()}}).error(), "mhl.kayit_yok");
  fs::create_directories(dir / "ascmhl");
  // Entries without a path list no file (an md5 one is a file: it is checked).
  write_file(dir / "ascmhl" / "0001_x.mhl",
             "<hashlist><hashes><hash><path> "
             "</path><md5>0</md5></hash><hash><md5>0</md5></hash></hashes></hashlist>");
  EXPECT_EQ(mhl_dogrula({{"yol", dir.path().string()}}).error(), "mhl.kayit_yok");
  EXPECT_EQ(host.ended, (std::vector<std::uint64_t>{7, 7}));  // the row goes on every path
  // The flag was given back: a later job runs.
  EXPECT_EQ(mhl_dogrula({{"yol", dir.path().string()}}).error(), "mhl.kayit_yok");
}

// The file list is sorted by path and "sira" is the place in it: ../outside 0, /etc/hostname 1,
// a.mov 2, b/flipped.mov 3, c.mov 4, d.mov 5, link.mov 6, upper.mov 7. That gives 8 in total, with
// a, link and upper intact, one changed, one missing and three unreadable.
TEST(MhlVerification, SortsFilesIntoTheirStates) {
  TempHome home;
  TempDir dir;
  const fs::path root = dir / "teslim";
  RecordingHost host;
  make_history(root, {{"a.mov", "intact"},
                      {"b/flipped.mov", "original bytes"},
                      {"c.mov", "gone"},
                      {"d.mov", "dir"},
                      {"link.mov", "linked"}});
  write_file(dir / "outside", "outside");
  write_file(dir / "target", "linked");
  // Listed by a later manifest of another tool: an upper-case hash, a path that
  // climbs out (whose target would match if it were read), an absolute one.
  write_file(
      root / "ascmhl" / "0002_other.mhl",
      "<hashlist xmlns=\"urn:ASC:MHL:v2.0\" version=\"2.0\"><hashes>"
      "<hash><path>upper.mov</path><xxh64>" +
          [] {
            // The cast to unsigned char is needed because toupper is undefined for negative
            // values.
            std::string h = hash_of("upper");
            for (auto& c : h) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            return h;
          }() +
          "</xxh64></hash>"
          "<hash><path>../outside</path><xxh64>" +
          hash_of("outside") +
          "</xxh64></hash>"
          "<hash><path>/etc/hostname</path><xxh64>0000000000000000</xxh64></hash>"
          "</hashes></hashlist>");
  write_file(root / "upper.mov", "upper");
  // One byte differs and the length stays the same, so a comparison of sizes could not find this
  // change.
  write_file(root / "b/flipped.mov", "original bytez");
  fs::remove(root / "c.mov");
  fs::remove(root / "d.mov");
  // A folder under a listed name exists but has no bytes to hash, so it is expected among the
  // unreadable ones and not the missing ones.
  fs::create_directory(root / "d.mov");
  fs::remove(root / "link.mov");
  // The link's target holds the recorded bytes and the entry counts as intact: a link in place of
  // a listed file is followed, while a listed path that climbs out is not.
  fs::create_symlink(dir / "target", root / "link.mov");

  auto result = mhl_dogrula({{"yol", root.string()}});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(
      result->dump(),
      R"({"toplam":8,"saglam":3,"degismis":[{"sira":3,"yol":"b/flipped.mov"}],)"
      R"("eksik":[{"sira":4,"yol":"c.mov"}],)"
      R"("okunamayan":[{"sira":0,"yol":"../outside"},{"sira":1,"yol":"/etc/hostname"},{"sira":5,"yol":"d.mov"}],)"
      R"("durduruldu":false,"denetlenmeyen":[]})");
  EXPECT_EQ(host.display_names, std::vector<std::string>{root.string()});
  ASSERT_FALSE(host.steps.empty());
  // The three numbers are the turn, the files done and the total, here running from 0 of 8 to 8 of
  // 8.
  EXPECT_EQ(host.steps.front(), (std::array<std::uint64_t, 3>{7, 0, 8}));
  EXPECT_EQ(host.steps.back(), (std::array<std::uint64_t, 3>{7, 8, 8}));
  EXPECT_EQ(host.ended, std::vector<std::uint64_t>{7});
  // The opening event, every file that is not intact and the last file are always sent.
  ASSERT_GE(host.events.size(), 6u);
  // The opening event names no file yet still carries "saglam", so the count of events that are
  // not intact below leaves it out.
  EXPECT_EQ(host.events.front().payload.dump(),
            R"({"biten":0,"toplam":8,"dosya":"","sira":0,"durum":"saglam"})");
  EXPECT_EQ(host.events.back().payload.dump(),
            R"({"biten":8,"toplam":8,"dosya":"upper.mov","sira":7,"durum":"saglam"})");
  int not_intact = 0;
  for (const auto& e : host.events) {
    EXPECT_EQ(e.name, "mhl-dogrulama");
    if (e.payload["durum"] != "saglam") ++not_intact;
  }
  EXPECT_EQ(not_intact, 5);
}

// Generation 1 holds the hash of "first", the later one the hash of "changed", which is also what
// the disk holds. If the later entry were the reference, the file would pass as intact.
TEST(MhlVerification, ComparesWithTheOriginalEntryNotALaterFailedOne) {
  TempHome home;
  TempDir dir;
  RecordingHost host;
  make_history(dir.path(), {{"a.mov", "first"}});
  write_file(dir / "a.mov", "changed");
  // A later copy recorded the changed bytes; the history marks them failed.
  auto later = write_mhl_manifest(dir.path(), {{std::nullopt, "a.mov", hash_of("changed"), 7}},
                                  1741947400, std::nullopt, {});
  ASSERT_TRUE(later);
  ASSERT_EQ(later->failed.size(), 1u);
  auto result = mhl_dogrula({{"yol", dir.path().string()}});
  ASSERT_TRUE(result);
  EXPECT_EQ((*result)["degismis"].dump(), R"([{"sira":0,"yol":"a.mov"}])");
}

TEST(MhlVerification, OneJobAtATimeAndTheQueueErrorGivesTheFlagBack) {
  TempHome home;
  TempDir dir;
  RecordingHost host;
  make_history(dir.path(), {{"a", "a"}});
  // The hook parks the first job while it waits for its turn, when it already holds the busy flag.
  // The second call has to be refused before it asks for a turn: "entered" can be set once, and
  // setting it again throws.
  std::promise<void> entered, release;
  auto released = release.get_future().share();
  host.wait_turn_hook = [&](const std::string&) -> std::expected<std::uint64_t, std::string> {
    entered.set_value();
    released.wait();
    return 3;
  };
  auto first = std::async(std::launch::async, [&] {
    return mhl_dogrula({{"yol", dir.path().string()}});
  });
  entered.get_future().wait();
  EXPECT_EQ(mhl_dogrula({{"yol", dir.path().string()}}).error(), kBusy);
  release.set_value();
  // Waits for the first job to finish, so the flag is free before the next call.
  ASSERT_TRUE(first.get());

  // An error from the queue must come back unchanged. The successful call after it shows that this
  // early way out releases the flag as well.
  host.wait_turn_hook = [](const std::string&) -> std::expected<std::uint64_t, std::string> {
    return std::unexpected("corvak:error:{\"key\":\"error.backend.queue_cancelled\"}");
  };
  EXPECT_EQ(mhl_dogrula({{"yol", dir.path().string()}}).error(),
            "corvak:error:{\"key\":\"error.backend.queue_cancelled\"}");
  host.wait_turn_hook = nullptr;
  EXPECT_TRUE(mhl_dogrula({{"yol", dir.path().string()}}));
}

TEST(MhlVerification, AStopDuringALargeFileEndsWithinOneRead) {
  TempHome home;
  TempDir dir;
  RecordingHost host;
  make_history(dir.path(), {{"big.mov", std::string(8 << 20, 'x')}, {"small.mov", "s"}});
  std::atomic<int> reads{0};
  transfer::Environment env;
  // The gate asks the channel once per read: stop from the "command thread" mid-file.
  env.aktarma_paused = [&] {
    if (++reads == 6) {
      EXPECT_TRUE(mhl_dogrula_durdur({}).is_null());
    }
    return false;
  };
  transfer::set_environment(env);
  auto result = mhl_dogrula({{"yol", dir.path().string()}});
  ASSERT_TRUE(result) << result.error();
  // A file cut off in the middle goes into none of the lists: the total stays 2, nothing is intact
  // and "durduruldu" tells why the numbers do not add up.
  EXPECT_EQ(
      result->dump(),
      R"({"toplam":2,"saglam":0,"degismis":[],"eksik":[],"okunamayan":[],"durduruldu":true,"denetlenmeyen":[]})");
  EXPECT_LT(reads.load(), 12);
  // The next job starts with the stop request cleared.
  transfer::set_environment({});
  auto again = mhl_dogrula({{"yol", dir.path().string()}});
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["saglam"], 2);
}

TEST(MhlVerification, APausedChannelHoldsTheJobUntilAStop) {
  TempHome home;
  TempDir dir;
  RecordingHost host;
  make_history(dir.path(), {{"a", "a"}});
  transfer::Environment env;
  env.aktarma_paused = [] { return true; };
  transfer::set_environment(env);
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stopped = true;
    mhl_dogrula_durdur({});
  });
  auto result = mhl_dogrula({{"yol", dir.path().string()}});
  // Joined before the first ASSERT, which returns from the test on failure; destroying a thread
  // that is still joinable would end the process.
  stopper.join();
  EXPECT_TRUE(stopped.load());  // it did not finish on its own while paused
  ASSERT_TRUE(result);
  EXPECT_EQ((*result)["durduruldu"], true);
  EXPECT_EQ((*result)["saglam"], 0);
}

// The test is on the text of the path. "." and empty parts are accepted, but ".." is refused even
// in "a/../b", which would stay inside the folder. The length of 3 is given so that the zero byte
// becomes part of the string.
TEST(MhlVerification, RelativePathsThatMayBeFollowed) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"a/b.mov", true}, {"./a//b.mov", true}, {"a/./b", true}, {"..", false},
      {"a/../b", false}, {"/a", false},        {"a/..", false}, {std::string("a\0b", 3), false}};
  for (const auto& [path, safe] : cases) EXPECT_EQ(relative_path_is_safe(path), safe) << path;
  // The recorded text must have the full 16 digits: case is ignored, but a value without its
  // leading zeros does not match.
  EXPECT_TRUE(hash_text_matches(0xabcdef, "0000000000ABCDEF"));
  EXPECT_FALSE(hash_text_matches(0xabcdef, "abcdef"));
}

}  // namespace
}  // namespace corvak::mhl
