// Camera chapters by file name and folder, and the default editing program.
#include "link/parca.h"

#include <gtest/gtest.h>

#include "link_fixture.h"
#include "runtime/error_text.h"

namespace corvak::link {
namespace {

using json = nlohmann::json;

// Letter case and a missing extension do not matter to the parser, but the stem's length and
// digits do.
TEST(ChapterNameParts, ReadTheFamilyChapterAndRecording) {
  struct Case {
    const char* name;
    std::optional<ChapterName> parts;
  };
  // "GOPR" counts as chapter 0 of family GP, so GOPR0042 heads the recording that GP010042
  // continues. The family comes back in upper case. Refused are a second dot, a ninth character, a
  // letter among the digits, an unlisted family such as GA, and a last character that is not an
  // ASCII digit.
  const std::vector<Case> cases = {
      {"GOPR0042.MP4", ChapterName{"0042", "GP", 0}},
      {"gp010042.mp4", ChapterName{"0042", "GP", 1}},
      {"GX020042.MP4", ChapterName{"0042", "GX", 2}},
      {"GH990001.LRV", ChapterName{"0001", "GH", 99}},
      {"GX010001", ChapterName{"0001", "GX", 1}},
      {"GX010001.tar.MP4", std::nullopt},
      {"GX0100011.MP4", std::nullopt},
      {"GXA10001.MP4", std::nullopt},
      {"GA010001.MP4", std::nullopt},
      {"GOPRA001.MP4", std::nullopt},
      {"GX01000\xC4\xB1.MP4", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(chapter_name_parts(c.name), c.parts) << c.name;
  // The backslash is escaped along with % and _, because it is itself the escape character of the
  // pattern.
  EXPECT_EQ(escape_like(R"(a\b%c_d)"), R"(a\\b\%c\_d)");
}

// Works on bare file rows with a chosen folder, name and duration. Rows are marked deleted, not
// removed, so ids rise in the order of the calls, and the expected id lists depend on that.
class ChapterTest : public testing::LinkTest {
 protected:
  std::int64_t file(const std::string& folder, const std::string& name, std::int64_t duration) {
    must(
        db().execute("INSERT INTO files (path, file_name, size, mtime, created_at, duration_ms) "
                     "VALUES (?1, ?2, 1, 1, 0, ?3)",
                     folder + "/" + name, name, duration));
    // Belongs to the insert just made on this connection; another insert in between would change
    // it.
    return db().last_insert_rowid();
  }
  json parca(std::int64_t id) { return call("link_parca", {{"id", id}}); }
};

// A group needs one folder, one family and one recording number.
TEST_F(ChapterTest, ChaptersOfOneFolderFormOneRecording) {
  const std::int64_t first = file("/kart/DCIM", "GOPR0001.MP4", 1000);
  const std::int64_t second = file("/kart/DCIM", "GP010001.MP4", 2000);
  const std::int64_t third = file("/kart/DCIM", "GP020001.MP4", 3500);
  file("/kart/DCIM/alt", "GP030001.MP4", 9000);  // a subfolder is another place
  file("/kart/DCIM", "GX010001.MP4", 9000);      // another family
  // The durations add up to 1000 + 2000 + 3500 = 6500 ms and the ids run in chapter order. The
  // position counts from 1, so chapter 1 of the names is second here, after chapter 0. The text is
  // compared whole, which fixes the member order too.
  const std::string group = R"({"kayit":"0001","sira":2,"toplam":3,"sure_ms":6500,"ids":[)" +
                            std::to_string(first) + "," + std::to_string(second) + "," +
                            std::to_string(third) + "]}";
  EXPECT_EQ(exact("link_parca", {{"id", second}}), group);
  EXPECT_EQ(parca(first)["sira"], 1);
  // A deleted row leaves the group of the others and, asked for itself, answers null just as an
  // unknown id does.
  sql("UPDATE files SET deleted_at = 5 WHERE id = " + std::to_string(third));
  EXPECT_EQ(parca(second)["toplam"], 2);
  EXPECT_EQ(parca(third), json(nullptr));
  EXPECT_EQ(parca(999), json(nullptr));
}

TEST_F(ChapterTest, FamiliesRepeatsAndLikeWildcardsStayApart) {
  const std::int64_t hero = file("/k", "GH010001.MP4", 1);
  const std::int64_t other = file("/k", "GX010001.MP4", 1);
  // Same folder and number but two families: each is a lone chapter, and a lone chapter is no
  // recording.
  EXPECT_EQ(parca(hero), json(nullptr));
  EXPECT_EQ(parca(other), json(nullptr));

  // a and twin both read as chapter 1 of GX 0002, since case and extension are ignored. One
  // chapter has one place in the group, so twin is left out of a's list and answers null itself.
  const std::int64_t a = file("/r", "GX010002.MP4", 1);
  const std::int64_t twin = file("/r", "gx010002.mov", 1);
  const std::int64_t b = file("/r", "GX020002.MP4", 1);
  EXPECT_EQ(parca(a)["ids"], json::array({a, b}));
  EXPECT_EQ(parca(twin), json(nullptr));  // its chapter belongs to the smaller id

  // Unescaped in a LIKE pattern, x_y would also match xzy and 50% would match 50abc, and the
  // neighbour's chapter 2 would join the group.
  for (const std::string folder : {"/d/x_y", "/d/50%"}) {
    const std::int64_t own = file(folder, "GX010003.MP4", 1);
    file(folder == "/d/x_y" ? "/d/xzy" : "/d/50abc", "GX020003.MP4", 1);
    EXPECT_EQ(parca(own), json(nullptr)) << folder;
  }
  // The counterpart: with chapter 2 in the very same folder the group forms, so escaping does not
  // stop true matches.
  const std::int64_t one = file("/d/x_y", "GX020003.MP4", 1);
  EXPECT_EQ(parca(one)["toplam"], 2);
}

// A refused word must leave the stored one as it was, hence the reads after the failures. Words
// are compared exactly: a trailing blank is refused, and so is an empty text. Null is the way to
// clear the setting.
TEST_F(ChapterTest, TheDefaultProgramIsOneOfThreeWords) {
  EXPECT_EQ(call("link_ayar_oku"), json(nullptr));
  EXPECT_EQ(call("link_ayar_yaz", {{"program", "Resolve"}}),
            (json{{"err", "bilinmeyen program: Resolve"}}));
  EXPECT_EQ(call("link_ayar_yaz", {{"program", ""}}), (json{{"err", "bilinmeyen program: "}}));
  EXPECT_EQ(call("link_ayar_yaz", {{"program", "fcp"}}), json(nullptr));
  EXPECT_EQ(call("link_ayar_oku"), json("fcp"));
  EXPECT_EQ(call("link_ayar_yaz", {{"program", "premiere "}}),
            (json{{"err", "bilinmeyen program: premiere "}}));
  EXPECT_EQ(call("link_ayar_oku"), json("fcp"));
  EXPECT_EQ(call("link_ayar_yaz", {{"program", nullptr}}), json(nullptr));
  EXPECT_EQ(call("link_ayar_oku"), json(nullptr));
}

TEST_F(ChapterTest, EveryCommandIsRefusedWhileTheLinkPluginIsOff) {
  const std::int64_t id = file("/k", "GX010001.MP4", 1);
  // Switched on, this lone clip would answer null, so an error here comes from the switch.
  sql("INSERT INTO settings (key, value) VALUES ('plugin.link.enabled', '0')");
  const json off = {{"err", error_key_message("error.plugin.disabled")}};
  EXPECT_EQ(call("link_parca", {{"id", id}}), off);
  EXPECT_EQ(call("link_ayar_oku"), off);
  EXPECT_EQ(call("link_ayar_yaz", {{"program", "fcp"}}), off);
  // The refused write must not have reached the table either.
  EXPECT_EQ(count("SELECT count(*) FROM settings WHERE key = 'plugin.link.varsayilan_program'"), 0);
}

}  // namespace
}  // namespace corvak::link
