// Folder layouts and file names from the template tokens, the cleaning that
// keeps every value inside one path component, and the clash numbering.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "disa_aktarma/templates.h"
#include "support/temp_dir.h"

namespace corvak::disa_aktarma {
namespace {

// 2026-06-02 21:45:30 UTC.
constexpr std::int64_t kCaptured = 1780436730;

// A zone offset of 0 pins dates to UTC, so expected names don't depend on the machine running the
// test. The id 7 surfaces when a name has no usable stem: "klip-7".
ExportRow clip(std::string file_name = "C0001.MP4") {
  ExportRow row;
  row.id = 7;
  row.path = "/kart/" + file_name;
  row.file_name = std::move(file_name);
  row.size = 10;
  row.captured = kCaptured;
  row.capture_zone = 0;
  row.exported = false;
  return row;
}

// Rules is filled by position, so a field added or moved in it shifts these values. The buckets
// are what the tests vary; the templates under test go to the render functions as arguments.
Rules rules_with(std::map<std::string, std::string> buckets = {}) {
  return Rules{{"{collection}"},
               "{collection}_{date}_{sequence}",
               "Trip",
               "copy",
               std::move(buckets),
               false,
               false};
}

TEST(ExportNames, FromTemplates) {
  struct Case {
    const char* what;
    std::string name_template;
    ExportRow row;
    std::optional<std::string> folder;
    std::map<std::string, std::string> buckets;
    std::uint64_t sequence;
    std::string expected;
  };
  // Three hours ahead of UTC, 22:30 becomes 01:30 on 3 June, so date and time must both come from
  // the shifted moment: 20260603_013000.
  ExportRow east = clip();
  east.captured = 1780439400;  // 22:30 UTC
  east.capture_zone = 10800;
  ExportRow titled = clip();
  titled.title = "a/b: c?";
  ExportRow blank_title = clip();
  // Spaces and a no-break space trim away to nothing, which must count as having no title.
  blank_title.title = " \u00a0 ";
  // The leading dot starts the stem and not an extension. Cleaning then drops it, which leaves
  // "mov" with nothing to append.
  ExportRow dot_mov = clip(".mov");
  ExportRow long_title = clip();
  // The first letter fills bytes 198 and 199, the second would need 200 and 201. The cut therefore
  // falls at 199 bytes, between letters.
  long_title.title = std::string(197, 'x') + "\u00e7\u00e7 ..";  // a 2-byte letter across byte 200
  ExportRow untagged = clip();
  // Dots alone clean to an empty stem, which forces the last fallback, the one built from the id.
  ExportRow empty_name = clip("...");
  // An empty token takes its neighbouring separator with it at the ends of a name: without a
  // collection the result is "20260602_001.MP4", with no leading "_". A sequence is padded to
  // three digits but not cut, so 12 gives 012 and 1000 stays 1000.
  const Case cases[] = {
      {"collection, date, sequence",
       "{collection}_{date}_{sequence}",
       clip(),
       "Day 1",
       {},
       1,
       "Day 1_20260602_001.MP4"},
      {"queued clip without collection",
       "{collection}_{date}_{sequence}",
       clip(),
       std::nullopt,
       {{"queued", "Q"}},
       1,
       "20260602_001.MP4"},
      {"capture zone moves the day",
       "{date}_{time}",
       east,
       std::nullopt,
       {},
       1,
       "20260603_013000.MP4"},
      {"slash, colon and question mark", "{title}", titled, std::nullopt, {}, 1, "a_b_ c.MP4"},
      {"blank title falls back to the name",
       "{title}",
       blank_title,
       std::nullopt,
       {},
       1,
       "C0001.MP4"},
      {"nothing rendered falls back to the stem", "{tag}", dot_mov, std::nullopt, {}, 1, "mov"},
      {"untagged clip keeps its stem", "{tag}", untagged, std::nullopt, {}, 1, "C0001.MP4"},
      {"no stem at all", "{tag}", empty_name, std::nullopt, {}, 1, "klip-7"},
      {"unknown token stays literally",
       "{nope}_{sequence}",
       clip(),
       std::nullopt,
       {},
       12,
       "{nope}_012.MP4"},
      {"sequence twice gets one number",
       "{sequence}-{sequence}",
       clip(),
       std::nullopt,
       {},
       1000,
       "1000-1000.MP4"},
      {"rejected clip takes its bucket",
       "{collection}",
       [] {
         ExportRow r = clip();
         // The state alone puts the clip in the reject bucket, and {collection} then renders that
         // bucket's name although no collection is passed.
         r.state = "reject";
         return r;
       }(),
       std::nullopt,
       {{"reject", "Elenen"}},
       1,
       "Elenen.MP4"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(render_file_name(c.name_template, c.row, c.folder, rules_with(c.buckets), c.sequence),
              c.expected)
        << c.what;
  }
  // The value keeps its trailing "_"; the name loses it at its end.
  EXPECT_EQ(render_token("{title}", titled, std::nullopt, rules_with(), 1), "a_b_ c_");
  // The limit of 200 bytes applies to the stem; ".MP4" goes on afterwards, so the whole name is
  // 203 bytes long.
  const std::string cut = render_file_name("{title}", long_title, std::nullopt, rules_with(), 1);
  EXPECT_EQ(cut, std::string(197, 'x') + "\u00e7.MP4");
}

TEST(ExportNames, CleaningKeepsOneComponent) {
  EXPECT_EQ(clean_path_component("a/b: c?"), "a_b_ c_");
  // Both ends lose their mix of blanks and dots, the wide U+3000 space included, while the tab and
  // the delete character inside become "_".
  EXPECT_EQ(clean_path_component(" \u3000..x\ty\x7f..\u00a0 "), "x_y_");
  EXPECT_EQ(clean_path_component("<>|*\"\\"), "______");
  // Braces are kept, which is what lets an unknown token stay literally in a name.
  EXPECT_EQ(clean_path_component("{tag}"), "{tag}");
  // A value of dots alone cleans to nothing, so it can't climb to the parent folder.
  EXPECT_EQ(clean_path_component(".."), "");
  const std::string long_text =
      std::string(199, 'a') + "\u011f" + std::string(100, 'b');  // 300 bytes
  const std::string cleaned = clean_path_component(long_text);
  EXPECT_LE(cleaned.size(), 200u);
  EXPECT_EQ(cleaned, std::string(199, 'a'));  // the two-byte letter would cross byte 200
  // The cut at byte 200 lands among the spaces and dots and leaves "  ..." at the end. Trimming
  // has to run again after the cut to get rid of it.
  EXPECT_EQ(clean_path_component(std::string(195, 'a') + "  ...  " + std::string(100, 'b')),
            std::string(195, 'a'));
}

TEST(ExportNames, DeviceNamesWindowsReservesGetAnUnderscoreAfterTheStem) {
  // The match ignores case and looks at the part before the first dot, so "lpt9.tar.gz" is mended
  // as "lpt9_.tar.gz". In the 200-byte case the added "_" costs one "e" at the end.
  const struct {
    std::string in, want;
  } cases[] = {
      {"CON", "CON_"},
      {"nul.x", "nul_.x"},
      {"Com1", "Com1_"},
      {"lpt9.tar.gz", "lpt9_.tar.gz"},
      {"  aux. ", "aux_"},  // trimmed first: Windows drops the dot too
      // Not device names: other numbers, longer words, the name after a dot.
      {"COM0", "COM0"},
      {"COM10", "COM10"},
      {"CONSOLE", "CONSOLE"},
      {"x.CON", "x.CON"},
      {"CON_", "CON_"},
      // The cut stays at 200 bytes with the mended stem kept whole.
      {"CON." + std::string(196, 'e'), "CON_." + std::string(195, 'e')},
      {"CON" + std::string(197, ' ') + "xyz", "CON_"},  // the cut itself leaves a device name
  };
  for (const auto& c : cases) EXPECT_EQ(clean_path_component(c.in), c.want) << c.in;
  // A delivered file name mends its stem before the extension goes on.
  ExportRow row = clip();
  // The path still ends in C0001.MP4, so the expected name shows that stem and extension are both
  // taken from file_name.
  row.file_name = "nul.mov";
  EXPECT_EQ(render_file_name("{original_name}", row, std::nullopt, rules_with(), 1), "nul_.mov");
}

TEST(ExportNames, FolderLayouts) {
  ExportRow rejected = clip();
  rejected.state = "reject";
  ExportRow square = clip();
  // Equal sides give no orientation level, so the bucket name for vertical clips stays unused.
  // With a "queued" entry in the rules, the missing collection turns into the capture day.
  square.width = square.height = 1080;
  ExportRow tall = clip();
  tall.width = 1080;
  tall.height = 1920;
  tall.folders = {"Day 1"};
  const Rules with_queued =
      rules_with({{"queued", "Sirada"}, {"vertical", "Dikey"}, {"folders", "Klasorde"}});
  // Levels that render to nothing are left out; when none remains, the path is empty instead of a
  // row of slashes.
  EXPECT_EQ(render_folder_path({"{decision}", "{camera}"}, rejected, std::nullopt, rules_with()),
            "");
  EXPECT_EQ(
      render_folder_path({"{orientation}", "{collection}"}, square, std::nullopt, with_queued),
      "2026-06-02");
  EXPECT_EQ(render_folder_path({"{collection}"}, clip(), std::nullopt, rules_with()), "");
  // The clip lies in a folder, so {decision} takes the "folders" bucket name. A folder has no
  // running number, hence 000.
  EXPECT_EQ(render_folder_path({"{orientation}", "{decision}", "{sequence}"}, tall, std::nullopt,
                               with_queued),
            "Dikey/Klasorde/000");
}

TEST(ExportNames, LocalDateUsesTheMachineZoneWithoutAStoredOne) {
  const char* before = std::getenv("TZ");
  // Copied before setenv runs, because that call may invalidate the pointer getenv returned.
  const std::string saved = before ? before : "";
  ::setenv("TZ", "Asia/Tokyo", 1);
  ::tzset();
  const auto tokyo = local_date_parts(kCaptured, std::nullopt);  // +9 h: 06:45:30 the next day
  // One second before the epoch has to round down to the previous day; rounding toward zero would
  // land on 1 January 1970.
  const auto before_1970 = local_date_parts(-1, 0);
  // An unset TZ and an empty one mean different zones, so the variable is removed if it was not
  // there. The second tzset makes the C library notice.
  if (before)
    ::setenv("TZ", saved.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
  EXPECT_EQ(tokyo.day, 3u);
  EXPECT_EQ(tokyo.seconds_of_day, 6 * 3600 + 45 * 60 + 30);
  EXPECT_EQ(before_1970.year, 1969);
  EXPECT_EQ(before_1970.month, 12u);
  EXPECT_EQ(before_1970.day, 31u);
  EXPECT_EQ(before_1970.seconds_of_day, 86399);
}

TEST(ExportNames, NumberingAndTheDiskTest) {
  const TakenNames taken = {"clip.mov", "clip 2.mov", "hidden", ".hidden", "clip."};
  const auto test = folder_name_taken(taken);
  // The taken names are stored in lower case and the candidate is folded for the comparison, yet
  // the result keeps its own capitals. The flag reports whether a number was added.
  EXPECT_EQ(unique_numbered_name("Clip.mov", test),
            (std::pair<std::string, bool>{"Clip 3.mov", true}));
  // A leading dot begins no extension, so the number goes at the very end.
  EXPECT_EQ(unique_numbered_name(".hidden", test),
            (std::pair<std::string, bool>{".hidden 2", true}));
  // The trailing dot counts as neither stem nor extension and disappears once a number is added.
  EXPECT_EQ(unique_numbered_name("Clip.", test), (std::pair<std::string, bool>{"Clip 2", true}));
  EXPECT_EQ(unique_numbered_name("Other.mov", test),
            (std::pair<std::string, bool>{"Other.mov", false}));
  EXPECT_EQ(split_name_extension("Clip."), (std::pair<std::string, std::string>{"Clip", ""}));

  testing::TempDir dir;
  auto write = [&](const std::string& name, std::size_t bytes) {
    std::ofstream(dir.path() / name) << std::string(bytes, 'x');
  };
  write("source.MP4", 10);
  write("A_001.MP4", 10);
  write("B_001.MP4", 4);
  const auto source = dir.path() / "source.MP4";
  // Both files hold 10 bytes. B_001.MP4 has 4 and so counts as a different file.
  EXPECT_FALSE(name_taken_on_disk(dir.path(), "A_001.MP4", source));  // the same delivery
  EXPECT_TRUE(name_taken_on_disk(dir.path(), "B_001.MP4", source));
  EXPECT_FALSE(name_taken_on_disk(dir.path(), "C_001.MP4", source));
  // With the source gone there is nothing to compare with, so an existing name counts as taken.
  EXPECT_TRUE(name_taken_on_disk(dir.path(), "B_001.MP4", dir.path() / "gone.MP4"));
  // Names differing only in case clash, by Unicode's root lower case.
  const TakenNames turkish = {"i\u0307stanbul.mov"};
  EXPECT_TRUE(folder_name_taken(turkish)("\u0130stanbul.mov"));
}

}  // namespace
}  // namespace corvak::disa_aktarma
