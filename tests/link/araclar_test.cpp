// The writers' shared helpers: escaping, file URLs, new files under a free
// name, CSV fields, keywords and the timecode field reader.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "link/araclar.h"
#include "link/klip.h"
#include "support/temp_dir.h"

namespace corvak::link {
namespace {

namespace fs = std::filesystem;

TEST(EscapeXmlText, EntitiesReferencesAndDroppedCharacters) {
  EXPECT_EQ(escape_xml_text("A&B<\"x\">'y'"), "A&amp;B&lt;&quot;x&quot;&gt;&apos;y&apos;");
  EXPECT_EQ(escape_xml_text("a\r\nb\tc"), "a&#10;b&#9;c");
  // The literal is split so that the b is not read as a third hex digit of \x1f; the length 4
  // covers a, the two control bytes and b.
  EXPECT_EQ(escape_xml_text(std::string("a\x01\x1f"
                                        "b",
                                        4)),
            "ab");
  // The two byte triples are U+FFFE and U+FFFF, which XML 1.0 does not allow even as references;
  // 0x7F below is allowed and stays.
  EXPECT_EQ(escape_xml_text("x\xEF\xBF\xBEy\xEF\xBF\xBFz"), "xyz");
  EXPECT_EQ(escape_xml_text("Çekim \x7F"), "Çekim \x7F");
}

TEST(FileUrlOfPath, PercentEncodesEveryOtherByte) {
  // Encoding works on UTF-8 bytes, not characters: Ç is the two bytes C3 87 and becomes %C3%87,
  // while slashes stay as separators.
  EXPECT_EQ(file_url_of_path("/Volumes/Kart 1/Çekim.mov"),
            "file:///Volumes/Kart%201/%C3%87ekim.mov");
  EXPECT_EQ(file_url_of_path("/a/%#?~_-.b"), "file:///a/%25%23%3F~_-.b");
}

class UniqueFileTest : public ::testing::Test {
 protected:
  void touch(const std::string& name) { std::ofstream(dir_.path() / name) << "x"; }
  // Folds both outcomes into one string for comparison. The caller owns the returned descriptor
  // and closes it here; the file itself stays, so a second call with the same stem finds the name
  // taken.
  std::string create(const std::string& stem, const std::string& ext) {
    auto file = create_unique_project_file(dir_.path(), stem, ext);
    if (!file) return "error: " + file.error();
    ::close(file->fd);
    return file->path.filename().string();
  }
  testing::TempDir dir_;
};

TEST_F(UniqueFileTest, TakesTheFirstFreeNumberedName) {
  EXPECT_EQ(create("name", "xml"), "name.xml");
  touch("name 2.xml");
  EXPECT_EQ(create("name", "xml"), "name 3.xml");
  EXPECT_EQ(create("other", "xml"),
            "other.xml");  // the plain name first even when numbers are free
}

TEST_F(UniqueFileTest, GivesUpAfter999AndNeverReplaces) {
  // The plain name plus the numbers 2 to 999 make 999 taken names. Each holds "x", so the read at
  // the end would show a replaced or emptied file.
  touch("full.csv");
  for (int n = 2; n <= 999; ++n) touch("full " + std::to_string(n) + ".csv");
  EXPECT_EQ(create("full", "csv"), "error: çok fazla aynı adlı dosya");
  std::ifstream kept(dir_.path() / "full.csv");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "x");
}

TEST_F(UniqueFileTest, AMissingFolderIsAnError) {
  auto file = create_unique_project_file(dir_.path() / "nope", "a", "xml");
  ASSERT_FALSE(file);
  EXPECT_FALSE(file.error().empty());
}

TEST(QuoteCsvField, DoublesQuotesAndFlattensLines) {
  EXPECT_EQ(quote_csv_field("say \"hi\"\n"), "\"say \"\"hi\"\"\"");
  // Each line-break character becomes its own space, hence two for \r\n; the trailing newline
  // above is trimmed instead.
  EXPECT_EQ(quote_csv_field("a\r\nb"), "\"a  b\"");
  EXPECT_EQ(quote_csv_field("\u00a0x\u3000"), "\"x\"");  // Unicode white space trimmed
  EXPECT_EQ(quote_csv_field(""), "\"\"");
}

TEST(AddKeyword, FoldsAsciiCaseAndSeparators) {
  std::vector<std::string> list;
  // A comma or semicolon counts as a space and runs of spaces collapse, so "a,b" is stored as "a
  // b" and the next two are duplicates of it. Only ASCII case is folded, which keeps Çay and çay
  // apart.
  for (const char* k :
       {"GoPro", "gopro", "GOPRO", "a,b", "a b", " a ;  b ", "", " , ", "Çay", "çay"})
    add_keyword(list, k);
  EXPECT_EQ(list, (std::vector<std::string>{"GoPro", "a b", "Çay", "çay"}));
}

TEST(LinkKeywords, FoldersTagsCameraThenRecording) {
  LinkClip clip;
  clip.folders = {"Day 1"};
  clip.tags = {"drone", "day 1"};
  clip.camera = "GoPro HERO12";
  clip.recording = "GX0012";
  // The tag "day 1" is gone because the folder "Day 1" came first.
  EXPECT_EQ(link_keywords(clip, "  "),
            (std::vector<std::string>{"Day 1", "drone", "GoPro HERO12", "GoPro GX0012"}));
  EXPECT_EQ(link_keywords(clip, " Kayıt ").back(), "Kayıt GX0012");
}

TEST(TimecodeFields, ReadsUntilTheFirstPieceThatIsNoNumber) {
  // Drains next() until it gives nothing, then asks failed() whether that was the end of the text
  // or a piece that could not be read.
  const auto read = [](const char* text) {
    TimecodeFields fields(text);
    std::vector<std::int64_t> got;
    while (auto n = fields.next()) got.push_back(*n);
    return std::pair{got, fields.failed()};
  };
  EXPECT_EQ(read("01:02:03;04"), (std::pair{std::vector<std::int64_t>{1, 2, 3, 4}, false}));
  EXPECT_EQ(read("01:02:03:"), (std::pair{std::vector<std::int64_t>{1, 2, 3}, true}));
  EXPECT_EQ(read("01:xx:03:04"), (std::pair{std::vector<std::int64_t>{1}, true}));
  EXPECT_EQ(read(" +1 . -2 "), (std::pair{std::vector<std::int64_t>{1, -2}, false}));
  // Twenty digits do not fit in 64 bits, so the first piece already fails and nothing is
  // collected.
  EXPECT_EQ(read("99999999999999999999:00"), (std::pair{std::vector<std::int64_t>{}, true}));
}

}  // namespace
}  // namespace corvak::link
