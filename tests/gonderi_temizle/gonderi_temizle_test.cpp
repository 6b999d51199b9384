/*
 * Feeds small tables of report texts to scrub_report_text and compares the result with what may
 * remain. Addresses, paths and file names turn into placeholders, while line numbers and many file
 * extensions stay readable. The home folder is taken from HOME, so each test that scrubs text sets
 * that variable first. mask_names is tested separately, since it gets its list of names from the
 * caller.
 */
#include "gonderi_temizle/gonderi_temizle.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace corvak {
namespace {
using testing::ScopedEnv;

// One row of a table: the text going in and the exact text expected out. The loops print the input
// on failure, which identifies the row.
struct Case {
  const char* in;
  const char* out;
};

// HOME=/Users/ali for the home-folder pass.
class ScrubTest : public ::testing::Test {
 protected:
  ScopedEnv home{"HOME", std::string("/Users/ali")};
};

TEST_F(ScrubTest, Addresses) {
  const Case cases[] = {
      {"yaz: ali.veli+x@example.com.", "yaz: <e-posta>."},
      {"(a_b@mail.example.org)", "(<e-posta>)"},
      {"x@host.c", "x@host.c"},
      {"x@host.c0m", "x@host.c0m"},
      {"x@localhost", "x@localhost"},
      {" @example.com", " @example.com"},
      {"a@b.co-", "<e-posta>-"},
  };
  for (const auto& c : cases) EXPECT_EQ(scrub_report_text(c.in), c.out) << c.in;
}

TEST_F(ScrubTest, PathsAndTheHomeFolder) {
  // A path may contain spaces and runs on to its file name, so "a b/clip 01.MOV" goes as one
  // piece. It must not start inside a word, which leaves "x/tmp/a" alone. Line and column numbers
  // survive, and source and npm paths keep their tail from corvak/ or the package name on.
  const Case cases[] = {
      {"/Users/ali/Desktop/a b/clip 01.MOV, bitti", "<yol>.MOV, bitti"},
      {"kaynak=/Volumes/CARD/DCIM/100/A001.mxf", "kaynak=<yol>.mxf"},
      {"x/tmp/a", "x/tmp/a"},
      {"(/tmp/rapor)", "(<yol>)"},
      {"/var/log/x.log:12:5", "<yol>:12:5"},
      {"/private/tmp/a.txt:3", "<yol>.txt:3"},
      {"log: /tmp/", "log: <yol>"},
      {"kart /media/u/CARD/DCIM/C0001.MP4 takıldı", "kart <yol>.MP4 takıldı"},
      {"panik /home/u/x.rs:3:9 @ main", "panik <yol>:3:9 @ main"},
      {"at /home/u/corvak/src/transfer/copy.cpp:88", "at corvak/src/transfer/copy.cpp:88"},
      {"lib /tmp/w/third_party/npm/node_modules/ort/lib.so.1 yok", "lib <npm>/ort/lib.so.1 yok"},
  };
  for (const auto& c : cases) EXPECT_EQ(scrub_report_text(c.in), c.out) << c.in;
}

// The home folder goes only as a whole folder, never as the start of a longer name.
TEST(HomeFolder, OnlyTheWholeFolderBecomesATilde) {
  // The trailing slash must make no difference: "/home/al" in a text still matches.
  ScopedEnv home{"HOME", std::string("/home/al/")};
  const Case cases[] = {
      {"/home/alice/x.mov", "<yol>.mov"},
      {"ev: /home/al", "ev: ~"},
      {"ev: /home/al, bitti", "ev: ~, bitti"},
      {"/home/al/a b/x.mov", "<yol>.mov"},
      {"'/home/al'", "'~'"},
      {"/home/al.yedek/x", "<yol>"},
      {"/home/alice /home/al/x", "<yol>"},
  };
  for (const auto& c : cases) EXPECT_EQ(scrub_report_text(c.in), c.out) << c.in;
}

TEST_F(ScrubTest, FileNames) {
  // Spaces can belong to a name, so "Bu dosya bozuk clip.mov" is replaced whole, while a colon or
  // an earlier extension ends the reach backwards. "<yol>.mov" must stay as it is, or the path
  // placeholder would be replaced a second time.
  const Case cases[] = {
      {"IMG_0001.JPG kopyalandı", "<dosya>.JPG kopyalandı"},
      {"Kopyalanan: clip 01.mov", "Kopyalanan: <dosya>.mov"},
      {"Bu dosya bozuk clip.mov", "<dosya>.mov"},
      {"Ayşe’nin videosu.mov", "<dosya>.mov"},
      {"(A001.mov)", "(<dosya>.mov)"},
      {"<yol>.mov", "<yol>.mov"},
      {".mov", ".mov"},
      {"a.mov2", "a.mov2"},
      {"a.mov_x", "a.mov_x"},
      {"a.mov b.mov", "<dosya>.mov <dosya>.mov"},
  };
  for (const auto& c : cases) EXPECT_EQ(scrub_report_text(c.in), c.out) << c.in;
}

TEST(MaskNames, WholeWordsWithoutRegardToCase) {
  // Just "ali" has an effect in these rows; the blank entry, "ab" and "ROOT" leave the text alone.
  // An apostrophe ends a word, but an underscore and a digit do not, so "ali_1" is kept.
  const std::vector<std::string> names = {"ali", "  ", "ab", "ROOT"};
  const Case cases[] = {
      {"ali kopyaladı, Ali'nin diski", "<kullanici> kopyaladı, <kullanici>'nin diski"},
      {"alisveris ali_1", "alisveris ali_1"},
      {"ab root Root", "ab root Root"},
      // Lower-casing U+0130 changes the byte length: exact-case matches only, no word test.
      {"İstanbul alisveris Ali", "İstanbul <kullanici>sveris Ali"},
  };
  for (const auto& c : cases) EXPECT_EQ(mask_names(c.in, names, "<kullanici>"), c.out) << c.in;
}

TEST_F(ScrubTest, EmptyAndCleanTextsAreUnchanged) {
  EXPECT_EQ(scrub_report_text(""), "");
  EXPECT_EQ(scrub_report_text("kopya doğrulandı: 12 dosya"), "kopya doğrulandı: 12 dosya");
}

}  // namespace
}  // namespace corvak
