// Folder browsing over real trees: the cards, their name chains and counts,
// the folders that never become cards, the failure words, the sort, and the
// phone branch over a filled phone state.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "db/migration.h"
#include "db/sqlite.h"
#include "iceaktar/browse.h"
#include "iceaktar/phone_helper.h"
#include "iceaktar/taken.h"
#include "mhl/mhl.h"
#include "runtime/error_text.h"
#include "support/temp_dir.h"

namespace corvak::iceaktar {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// Each call gives a new, empty catalogue with the full schema, held in memory, so rows added by
// one case cannot make files look known in another.
db::Connection catalogue() {
  auto db = db::Connection::open_in_memory();
  EXPECT_TRUE(db.has_value());
  EXPECT_TRUE(db::migrate_catalogue(*db, db::PreMigrationBackup::NotWanted).has_value());
  return std::move(*db);
}

// An entry ending in a slash becomes a folder, any other a file holding the five bytes of "video".
// The byte totals expected below rest on that size. Calling it again for a file puts the original
// content back, but not its time.
void make_tree(const fs::path& root, const std::vector<std::string>& entries) {
  for (const std::string& e : entries) {
    if (e.ends_with("/")) {
      fs::create_directories(root / e);
    } else {
      fs::create_directories((root / e).parent_path());
      write_file(root / e, "video");
    }
  }
}

// The rows of listed entries as the command makes them: the catalogue step,
// then the looks at the copies it names.
std::vector<BrowseRow> rows_of(db::Connection& db, const std::vector<BrowseEntry>& entries,
                               OffloadedCopies taken = {}) {
  // The order matters: the catalogue's answers name possible copies, add_standing_copies looks for
  // them on disk and adds those it finds to taken, and only then can the rows be counted. Since
  // taken is passed by value, the caller's map stays as it was.
  const CatalogueAnswers known = catalogue_answers(db, entries, taken);
  add_standing_copies(entries, known, taken);
  return browse_rows(entries, known, taken);
}

// The cards of a browsed folder, listed and counted against the catalogue.
std::vector<BrowseRow> browse(db::Connection& db, const fs::path& dir) {
  auto entries = list_browse_entries(dir.string());
  EXPECT_TRUE(entries.has_value()) << entries.error();
  if (!entries) return {};
  auto rows = rows_of(db, *entries);
  sort_browse_rows(rows);
  return rows;
}

// Runs the body as an unprivileged user where the test runs as root, since
// root reads every folder whatever its mode; answers what the body printed.
std::string unprivileged(const std::function<std::string()>& body) {
  // The body runs in a child process, because a process that gave up root could not take it back
  // for the remaining tests. A failed expectation in the child would not reach the parent's test
  // result, so the body has to return text for the caller to compare.
  if (::geteuid() != 0) return body();
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return "pipe failed";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    // The group goes first: once the user is no longer root, it may not change its group.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    const std::string out = body();
    (void)!::write(pipe_fds[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  // The parent has closed its own writing end by now; otherwise read would never see the end of
  // the pipe. It reads before it waits, since a child with more output than the pipe holds would
  // block until someone reads it.
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, n);
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return out;
}

// One tree and the cards expected from it, in order. In a card's text alt counts the direct
// sub-folders that hold videos, video counts the whole tree, and tavan is 1 when counting stopped
// at the limit.
struct CardCase {
  const char* name;
  std::vector<std::string> tree;   // below the browsed folder; "…/" is a folder
  std::vector<std::string> cards;  // "ad|yol below the browsed folder|alt|video|tavan"
};

TEST(FolderBrowsing, CardsOfRealTrees) {
  std::vector<std::string> six_hundred;
  for (int i = 0; i < 600; ++i)
    six_hundred.push_back("X/A/B/v" + std::to_string(1000 + i) + ".mp4");
  // A chain follows single sub-folders down and joins their names, so X holding only A holding
  // only B gives one card whose path is X/A/B. It needs a tree listed in full: a skipped
  // Applications or hidden folder, or the 500 limit, keeps the card at X. Git trees and trash are
  // left out without that effect. In the second case X has three videos but alt 2, because C lies
  // below B.
  const std::vector<CardCase> cases = {
      {"chain down to the one folder with videos",
       {"X/A/B/v1.mp4", "X/A/B/v2.MOV"},
       {"X \u203A A \u203A B|X/A/B|0|2|0"}},
      {"two sub-folders stop the chain",
       {"X/A/v1.mp4", "X/B/v2.mp4", "X/B/C/v3.mp4"},
       {"X|X|2|3|0"}},
      {"a video directly in the folder stops the chain",
       {"X/v0.mp4", "X/A/B/v1.mp4"},
       {"X|X|1|2|0"}},
      {"more than 500 videos: capped, no chain", six_hundred, {"X|X|1|500|1"}},
      {"side files are not videos of the card",
       {"X/A/GX01.MP4", "X/A/GL01.LRV", "X/A/GX01.THM", "Y/GL02.LRV"},
       {"X \u203A A|X/A|0|1|0"}},
      {"folders that never become cards",
       {"G/.git/", "G/v.mp4", "Lib.photoslibrary/v.mp4", "node_modules/v.mp4", "Applications/v.mp4",
        "bin/v.mp4", "Empty/notes.txt"},
       {}},
      {"Applications inside a card's tree leaves it incomplete",
       {"X/A/B/v1.mp4", "X/Applications/v2.mp4"},
       {"X|X|1|1|0"}},
      {"a hidden folder inside a card's tree leaves it incomplete",
       {"X/A/B/v1.mp4", "X/.cache/v2.mp4"},
       {"X|X|1|1|0"}},
      {"a git tree or trash inside a card's tree does not",
       {"X/A/B/v1.mp4", "X/A/B/C/.git/", "X/A/B/C/v2.mp4", "X/A/.Trashes/v3.mp4"},
       {"X \u203A A \u203A B|X/A/B|0|1|0"}},
      {"hidden entries at the browsed level are never shown",
       {".H/v1.mp4", ".v2.mp4", "v3.mp4"},
       {"v3.mp4|v3.mp4|0|1|0"}},
      {"folders first, then by name without case",
       {"C/v1.mp4", "b/v2.mp4", "a.mp4", "B.MOV"},
       {"b|b|0|1|0", "C|C|0|1|0", "a.mp4|a.mp4|0|1|0", "B.MOV|B.MOV|0|1|0"}},
  };
  for (const CardCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    make_tree(dir.path(), c.tree);
    auto db = catalogue();
    std::vector<std::string> got;
    for (const BrowseRow& row : browse(db, dir.path())) {
      // The temporary folder has another path on each run, so cards are compared by their path
      // below it.
      const std::string below = fs::path(row.yol).lexically_relative(dir.path()).string();
      got.push_back(row.ad + "|" + below + "|" + std::to_string(row.alt) + "|" +
                    std::to_string(row.video) + "|" + (row.tavan ? "1" : "0"));
    }
    EXPECT_EQ(got, c.cards);
  }
}

// The sizes are 5, 12 and 5 bytes, 22 in all. Only b matches its catalogue row in path, size and
// time, so a and c are new, with 10 bytes. The card's dates run from b's time to the time shared
// by a and c.
TEST(FolderBrowsing, CountsNewBytesDatesAndTheCover) {
  TempDir dir;
  make_tree(dir.path(), {"X/a.mp4", "X/b.mp4", "X/c.mp4"});
  write_file(dir.path() / "X/b.mp4", "longer video");
  const auto set_time = [](const fs::path& p, std::int64_t secs) {
    const std::string command = "touch -d @" + std::to_string(secs) + " '" + p.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  };
  set_time(dir.path() / "X/a.mp4", 1700000300);
  set_time(dir.path() / "X/b.mp4", 1700000100);
  set_time(dir.path() / "X/c.mp4", 1700000300);
  auto db = catalogue();
  // b is catalogued unchanged; a is catalogued with another size, so it is new.
  ASSERT_TRUE(
      db.execute("INSERT INTO files (path, file_name, size, mtime, created_at) VALUES "
                 "(?1, 'b.mp4', 12, 1700000100, 0), (?2, 'a.mp4', 99, 1700000300, 0)",
                 (dir.path() / "X/b.mp4").string(), (dir.path() / "X/a.mp4").string()));
  const auto rows = browse(db, dir.path());
  ASSERT_EQ(rows.size(), 1u);
  const auto json = browse_row_json(rows[0]);
  // Comparing the dumped text of an ordered object checks the order of the keys as well as their
  // values. No copies were taken, so the row has no "alinan" key.
  EXPECT_EQ(json.dump(), nlohmann::ordered_json({
                                                    {"yol", (dir.path() / "X").string()},
                                                    {"ad", "X"},
                                                    {"klasor", true},
                                                    {"video", 3},
                                                    {"yeni", 2},
                                                    {"bayt", 22},
                                                    {"yeni_bayt", 10},
                                                    {"ilk", 1700000100},
                                                    {"son", 1700000300},
                                                    {"alt", 0},
                                                    {"okunamadi", false},
                                                    {"tavan", false},
                                                    // equal latest dates: the one listed last
                                                    {"kapak", (dir.path() / "X/c.mp4").string()},
                                                })
                             .dump());
}

// An offloaded or offloaded-and-imported card: the catalogue holds the copies'
// paths, not the card's, so the card's own paths say nothing about it.
TEST(FolderBrowsing, FilesTakenAsVerifiedCopiesAreNotNew) {
  // The card's five files each stand for one case: a was offloaded, b is catalogued elsewhere, c
  // has a changed copy, d's copy has a wrong time, and e's catalogue row is marked deleted.
  TempDir dir;
  const fs::path card = dir.path() / "CARD";
  const fs::path sub = dir.path() / "Target/2026-12-27 CARD";
  const fs::path other = dir.path() / "Library/Day1";
  make_tree(card, {"DCIM/a.mp4", "DCIM/b.mp4", "DCIM/c.mp4", "DCIM/d.mp4", "DCIM/e.mp4"});
  const auto set_time = [](const fs::path& p, std::int64_t secs) {
    const std::string command = "touch -d @" + std::to_string(secs) + " '" + p.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  };
  for (const char* name : {"a", "b", "c", "d", "e"})
    set_time(card / "DCIM" / (std::string(name) + ".mp4"), 1700000000);
  // The offload copied a and c and listed both in its hash list; c was changed at the copy since.
  make_tree(sub, {"DCIM/a.mp4", "DCIM/c.mp4"});
  write_file(sub / "DCIM/c.mp4", "other bytes");
  set_time(sub / "DCIM/a.mp4", 1700000001);  // a FAT target rounds the time
  set_time(sub / "DCIM/c.mp4", 1700000000);
  // Both records give 5 bytes, the size on the card. The copy of c now has 11, so its record alone
  // does not make it count as taken.
  std::vector<mhl::MhlRecord> records = {{1700000000, "DCIM/a.mp4", "0123456789abcdef", 5},
                                         {1700000000, "DCIM/c.mp4", "fedcba9876543210", 5}};
  ASSERT_TRUE(mhl::write_mhl_manifest(sub, records, 1700000100, std::nullopt, {}).has_value());
  const std::vector<transfer::TakenRoot> roots = {{card.string(), sub.string(), 1700000100}};
  auto db = catalogue();
  // b has a live copy elsewhere with its name, size and time; d's copy has
  // another time, e's was removed from the library.
  make_tree(other, {"b.mp4", "d.mp4", "e.mp4"});
  set_time(other / "b.mp4", 1700000002);
  set_time(other / "d.mp4", 1700000300);
  // This copy stands on disk with the right size and time, so only the deletion mark in its
  // catalogue row keeps e new.
  set_time(other / "e.mp4", 1700000000);
  ASSERT_TRUE(db.execute(
      "INSERT INTO files (path, file_name, size, mtime, created_at, deleted_at) VALUES "
      "(?1, 'b.mp4', 5, 1700000002, 0, NULL), (?2, 'd.mp4', 5, 1700000300, 0, NULL), "
      "(?3, 'e.mp4', 5, 1700000000, 0, 1)",
      (other / "b.mp4").string(), (other / "d.mp4").string(), (other / "e.mp4").string()));

  auto entries = list_browse_entries(dir.path().string());
  ASSERT_TRUE(entries.has_value());
  // Target and Library become cards as well. Only the card under test is kept, and its path ends
  // in DCIM because the chain runs through CARD.
  std::erase_if(*entries, [&](const BrowseEntry& e) { return e.yol != (card / "DCIM").string(); });
  ASSERT_EQ(entries->size(), 1u);
  const auto offloaded = find_offloaded_copies(*entries, roots);
  // Only the offload's record is used here, so b is absent although the catalogue knows a copy of
  // it. The copy of a is accepted with a time one second off.
  EXPECT_EQ(offloaded,
            (OffloadedCopies{{(card / "DCIM/a.mp4").string(), (sub / "DCIM/a.mp4").string()}}));
  auto rows = rows_of(db, *entries, offloaded);
  ASSERT_EQ(rows.size(), 1u);
  // Three new files of 5 bytes give 15. The two taken ones are a, from the offload, and b, from
  // the catalogue, whose copy is two seconds off; d's is 300 seconds off and does not count.
  EXPECT_EQ(rows[0].video, 5u);
  EXPECT_EQ(rows[0].yeni, 3u);  // c, d and e
  EXPECT_EQ(rows[0].yeni_bayt, 15);
  EXPECT_EQ(rows[0].alinan, 2u);
  EXPECT_EQ(rows[0].hedef, dir.path().string());  // the copies lie in two places
  const auto json = browse_row_json(rows[0]);
  EXPECT_EQ(json["alinan"], 2);
  EXPECT_EQ(json["hedef"], dir.path().string());

  // Once every file has its copy the card has nothing new, and names the one folder.
  make_tree(sub, {"DCIM/c.mp4", "DCIM/b.mp4", "DCIM/d.mp4", "DCIM/e.mp4"});
  // The files were just written and carry the present time, so they need the card's time again to
  // count as copies.
  for (const char* name : {"b", "c", "d", "e"})
    set_time(sub / "DCIM" / (std::string(name) + ".mp4"), 1700000000);
  records = {{1700000000, "DCIM/a.mp4", "0123456789abcdef", 5},
             {1700000000, "DCIM/b.mp4", "1", 5},
             {1700000000, "DCIM/c.mp4", "fedcba9876543210", 5},
             {1700000000, "DCIM/d.mp4", "3", 5},
             {1700000000, "DCIM/e.mp4", "4", 5}};
  ASSERT_TRUE(mhl::write_mhl_manifest(sub, records, 1700000200, std::nullopt, {}).has_value());
  rows = rows_of(db, *entries, find_offloaded_copies(*entries, roots));
  EXPECT_EQ(rows[0].yeni, 0u);
  EXPECT_EQ(rows[0].alinan, 5u);
  // b now has two copies, in the target and in the library. The answer is the target's folder, so
  // the offload's copy is preferred; with the library's copy the common folder would be higher up.
  EXPECT_EQ(rows[0].hedef, (sub / "DCIM").string());
  // A copy counts only while it stands as it was copied: the target emptied,
  // a copy rewritten or the whole target gone make its file new again, and
  // the catalogue's row of the copy, left behind as missing, does not count.
  ASSERT_TRUE(
      db.execute("INSERT INTO files (path, file_name, size, mtime, created_at) VALUES "
                 "(?1, 'a.mp4', 5, 1700000001, 0)",
                 (sub / "DCIM/a.mp4").string()));
  // The changes add up from one call to the next. The card's entries stay as first listed, while
  // the copies are looked up on disk again each time, so a different row can only come from the
  // copies.
  const auto taken_after = [&](const std::function<void()>& change) {
    change();
    return rows_of(db, *entries, find_offloaded_copies(*entries, roots))[0];
  };
  fs::remove(sub / "DCIM/e.mp4");
  fs::remove(other / "e.mp4");
  auto row = taken_after([&] { write_file(sub / "DCIM/d.mp4", "changed bytes"); });
  EXPECT_EQ(row.alinan, 3u);  // a, b, c
  EXPECT_EQ(row.yeni, 2u);    // d rewritten, e removed
  EXPECT_EQ(row.yeni_bayt, 10);
  row = taken_after([&] { set_time(sub / "DCIM/c.mp4", 1700000500); });
  // Moving c's copy 500 seconds away from the card's time is enough to make c new, though its
  // bytes are the same.
  EXPECT_EQ(row.alinan, 2u);  // a and b
  row = taken_after([&] { fs::remove_all(sub / "DCIM"); });
  EXPECT_EQ(row.alinan, 1u);  // b's copy elsewhere; a's catalogued one went with the target
  // With a single copy left, the folder named is the one that holds it.
  EXPECT_EQ(row.hedef, other.string());
  row = taken_after([&] {
    fs::remove_all(dir.path() / "Target");
    fs::remove_all(other);
  });
  EXPECT_EQ(row.alinan, 0u);
  // Neither the hash list nor the catalogue rows count without files behind them: all five are
  // new, 25 bytes.
  EXPECT_EQ(row.yeni, 5u);
  EXPECT_EQ(row.yeni_bayt, 25);

  // Without an offload's record or a catalogued copy every file is new again.
  auto empty = catalogue();
  // The same entries against an empty catalogue and without offloaded copies; the JSON then leaves
  // out "alinan" instead of giving 0.
  rows = rows_of(empty, *entries);
  EXPECT_EQ(rows[0].yeni, 5u);
  EXPECT_EQ(rows[0].alinan, 0u);
  EXPECT_FALSE(browse_row_json(rows[0]).contains("alinan"));
}

TEST(FolderBrowsing, FailuresNameTheirKind) {
  TempDir dir;
  // The folder itself gets mode 0755 because the unprivileged user must pass through it; "locked"
  // gets mode 0, so nobody but root can list it.
  make_tree(dir.path(), {"file.mp4", "locked/v.mp4", "open/v.mp4"});
  ::chmod(dir.path().c_str(), 0755);
  ::chmod((dir.path() / "locked").c_str(), 0);
  const auto missing = list_browse_entries((dir.path() / "nothing").string());
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().starts_with("yok: " + (dir.path() / "nothing").string() + ": "))
      << missing.error();
  const auto file = list_browse_entries((dir.path() / "file.mp4").string());
  ASSERT_FALSE(file.has_value());
  EXPECT_TRUE(file.error().starts_with("hata: ")) << file.error();

  // Without the right to read: the folder itself fails with "izin", a
  // sub-folder becomes an unreadable card beside the readable one.
  const std::string seen = unprivileged([&] {
    std::string out;
    auto denied = list_browse_entries((dir.path() / "locked").string());
    // Six characters are exactly "izin: ", the kind of failure without the path and system text
    // that follow.
    out += denied ? "listed" : denied.error().substr(0, 6);
    auto entries = list_browse_entries(dir.path().string());
    if (!entries) return out + "|" + entries.error();
    std::vector<std::string> cards;
    for (const auto& e : *entries)
      cards.push_back(e.ad + (e.okunamadi ? ":okunamadi" : "") + ":" +
                      std::to_string(e.files.size()));
    // Sorted here so that the comparison does not depend on the listing's order.
    std::ranges::sort(cards);
    for (const auto& c : cards) out += "|" + c;
    return out;
  });
  ::chmod((dir.path() / "locked").c_str(), 0755);
  // An unreadable sub-folder stays visible as a card with no files instead of failing the whole
  // listing. Its mode is restored before this check, so the tree can be removed even when the
  // check fails.
  EXPECT_EQ(seen, "izin: |file.mp4:1|locked:okunamadi:0|open:1");
}

// All files of one level come before those of the next, so A/Deep/x.mp4 is last although A sorts
// before B. Byte order puts capitals first, hence C.mp4 before a.mp4.
TEST(FolderBrowsing, MediaListingIsBreadthFirstInByteOrder) {
  TempDir dir;
  make_tree(dir.path(), {"b.mp4", "B/z.mp4", "A/y.mp4", "a.mp4", "A/Deep/x.mp4", "C.mp4"});
  fs::create_symlink(dir.path() / "A", dir.path() / "link");
  const auto listing = list_media_files(dir.path(), 10);
  std::vector<std::string> got;
  for (const auto& p : listing.paths) got.push_back(p.lexically_relative(dir.path()).string());
  EXPECT_EQ(got, (std::vector<std::string>{"C.mp4", "a.mp4", "b.mp4", "A/y.mp4", "B/z.mp4",
                                           "A/Deep/x.mp4"}));
  EXPECT_FALSE(listing.complete);  // the link was not followed
  const auto limited = list_media_files(dir.path(), 2);
  // The limit cuts the listing off at two of six files, and complete tells the caller that the
  // count is not the whole tree.
  EXPECT_EQ(limited.paths.size(), 2u);
  EXPECT_FALSE(limited.complete);
}

// Lower-casing turns É into é, whose code point lies after z, so it follows Zeta; there is no
// language-specific order. "file" is the only row that is not a folder and comes last despite its
// name.
TEST(FolderBrowsing, SortUsesUnicodeLowerCase) {
  std::vector<BrowseRow> rows;
  for (const char* ad : {"Zeta", "file", "\u00C9t\u00E9", "alpha", "Beta"}) {
    BrowseRow row;
    row.ad = ad;
    row.klasor = row.ad != "file";
    rows.push_back(row);
  }
  sort_browse_rows(rows);
  std::vector<std::string> order;
  for (const auto& r : rows) order.push_back(r.ad);
  EXPECT_EQ(order, (std::vector<std::string>{"alpha", "Beta", "Zeta", "\u00C9t\u00E9", "file"}));
}

// The phone state is shared by the whole process, so TearDown empties it for the next test. SetUp
// holds its lock only until it returns, which leaves browse_phone free to take it.
class PhoneBrowsing : public ::testing::Test {
 protected:
  void SetUp() override {
    auto state = iceaktar::phone_state().lock();
    ASSERT_TRUE(state.has_value());
    iceaktar::PhoneDevice phone;
    phone.id = "P1";
    // The fields are folder, name, size, time, length in seconds, and whether the size is exact.
    // 4294967295 is the largest 32-bit value, given here for a file whose real size may be larger.
    phone.katalog = std::vector<iceaktar::PhoneFile>{
        {"100", "IMG_1.MOV", 100, 1700000000, 1.25, true},
        {"101", "IMG_1.MOV", 100, 1700000000, 1.25, true},  // the same file again
        {"101", "IMG_2.MOV", 4294967295, 1700000500, 0, false},
        {"100", "IMG_0.MOV", 50, 1700000500, 1.0625, true},
    };
    (**state).devices["P1"] = phone;
    iceaktar::PhoneDevice locked;
    locked.id = "P2";
    locked.kilitli = true;
    locked.katalog = std::vector<iceaktar::PhoneFile>{};
    (**state).devices["P2"] = locked;
  }
  void TearDown() override {
    if (auto state = iceaktar::phone_state().lock()) (**state).devices.clear();
  }
  // A plus sign after the name marks a video that is new to the catalogue.
  std::vector<std::string> names(const std::string& path) {
    auto rows = browse_phone(db_, path);
    EXPECT_TRUE(rows.has_value()) << rows.error();
    std::vector<std::string> out;
    if (rows)
      for (const auto& r : *rows) out.push_back(r.ad + (r.yeni ? "+" : ""));
    return out;
  }
  db::Connection db_ = catalogue();
};

TEST_F(PhoneBrowsing, ListsDistinctVideosNewestFirstAndFolders) {
  // The row is marked deleted, yet IMG_2 is not new below: on a phone, a video once imported stays
  // known after its removal from the catalogue.
  ASSERT_TRUE(
      db_.execute("INSERT INTO files (path, file_name, size, mtime, created_at, deleted_at)"
                  " VALUES ('/x/IMG_2.MOV', 'IMG_2.MOV', 5000000000, 1, 0, 5)"));
  // IMG_1 lies in two folders with equal name, size and time and is listed once. IMG_0 and IMG_2
  // share the latest time, so the name decides between them.
  EXPECT_EQ(names("iphone:P1"),
            (std::vector<std::string>{"IMG_0.MOV+", "IMG_2.MOV", "IMG_1.MOV+"}));
  EXPECT_EQ(names("iphone:P1/101"), (std::vector<std::string>{"IMG_2.MOV", "IMG_1.MOV+"}));
  // A path naming a video rather than a folder gives an empty list, not an error.
  EXPECT_EQ(names("iphone:P1/101/IMG_2.MOV"), std::vector<std::string>{});

  const auto rows = browse_phone(db_, "iphone:P1/100");
  ASSERT_TRUE(rows && rows->size() == 2u);
  // The length is rounded to whole milliseconds: 1.0625 seconds is 1062.5, which becomes 1063.
  EXPECT_EQ(browse_row_json((*rows)[0]).dump(),
            nlohmann::ordered_json({{"yol", "iphone:P1/100/IMG_0.MOV"},
                                    {"ad", "IMG_0.MOV"},
                                    {"klasor", false},
                                    {"video", 1},
                                    {"yeni", 1},
                                    {"bayt", 50},
                                    {"yeni_bayt", 50},
                                    {"ilk", 1700000500},
                                    {"son", 1700000500},
                                    {"alt", 0},
                                    {"okunamadi", false},
                                    {"tavan", false},
                                    {"sure_ms", 1063}})
                .dump());
}

// The catalogued size starts one byte below the inexact one and does not match; at 6000000000 it
// does. The last check takes the same numbers as an exact size, where a larger file is no match.
TEST_F(PhoneBrowsing, InexactSizesMatchAnyLargerFileOfTheName) {
  const iceaktar::PhoneFile inexact{"D", "BIG.MOV", 4294967295, 0, 0, false};
  EXPECT_FALSE(known_phone_file(db_, inexact));
  ASSERT_TRUE(
      db_.execute("INSERT INTO files (path, file_name, size, mtime, created_at) VALUES "
                  "('/x/BIG.MOV', 'BIG.MOV', 4294967294, 1, 0)"));
  EXPECT_FALSE(known_phone_file(db_, inexact));
  ASSERT_TRUE(db_.execute("UPDATE files SET size = 6000000000"));
  EXPECT_TRUE(known_phone_file(db_, inexact));
  EXPECT_FALSE(known_phone_file(db_, {"D", "BIG.MOV", 4294967295, 0, 0, true}));
}

// The "#kilitli" ending refuses P1 as locked although its state says otherwise, while P2 is
// refused by its own flag. An unknown phone and an empty id get different answers.
TEST_F(PhoneBrowsing, RefusalsNameTheirReason) {
  const struct {
    const char* path;
    std::string error;
  } cases[] = {
      {"iphone:P1#kilitli", error_key_message("error.link.phone_locked")},
      {"iphone:P2", error_key_message("error.link.phone_locked")},
      {"iphone:P9", error_key_message("error.link.phone_gone")},
      {"iphone:", "bad path"},
  };
  for (const auto& c : cases) {
    const auto rows = browse_phone(db_, c.path);
    ASSERT_FALSE(rows.has_value()) << c.path;
    EXPECT_EQ(rows.error(), c.error) << c.path;
  }
  // P1 could be listed before this setting was stored, so the refusal comes from the setting
  // alone.
  ASSERT_TRUE(db_.execute("INSERT INTO settings (key, value) VALUES ('plugin.link.enabled', '0')"));
  const auto off = browse_phone(db_, "iphone:P1");
  ASSERT_FALSE(off.has_value());
  EXPECT_EQ(off.error(), error_key_message("error.plugin.disabled"));
}

}  // namespace
}  // namespace corvak::iceaktar
