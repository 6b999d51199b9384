/*
 * Tests the catalogue on two levels. The first tests pass hand-made MediaItem lists straight to
 * katalogKur and check which files are listed, their members and the summary note. The later ones
 * run whole scenarios through the Harness and count `katalog` events, to see when a list is sent
 * again and when it is not. These let 0.5 s pass first so that the initial catalogue is out of the
 * way, and then place their clock steps closely around the rebuild and refresh times.
 */
#include "katalog.h"

#include <gtest/gtest.h>

#include "harness.h"

namespace corvak::tools::telefon {
namespace {

// Builds an item from a path: "DCIM/A/x.MOV" gives the name x.MOV and the folders DCIM and A. The
// full path serves as the handle, so it differs between items with different paths.
MediaItem item(const std::string& path, double duration = 0, std::uint64_t size = 100) {
  MediaItem m;
  m.handle = path;
  auto slash = path.rfind('/');
  m.name = slash == std::string::npos ? path : path.substr(slash + 1);
  // Stops after the last slash, where find returns npos, which is greater than `slash`. A path
  // without a slash never enters the loop and keeps an empty folder list.
  for (std::size_t at = 0, next; slash != std::string::npos && (next = path.find('/', at)) <= slash;
       at = next + 1)
    m.folders.push_back(path.substr(at, next - at));
  m.duration = duration;
  m.size = size;
  return m;
}

// Joins folder and name for short expectations; an empty klasor leaves a leading slash, as in
// "/root.mts".
std::vector<std::string> listed(const KatalogSonucu& k) {
  std::vector<std::string> names;
  for (const auto& e : k.dosyalar)
    names.push_back(e["klasor"].get<std::string>() + "/" + e["ad"].get<std::string>());
  return names;
}

TEST(Katalog, LivePhotoHalvesHiddenFilesAndWhatIsListed) {
  struct Row {
    const char* what;
    std::vector<MediaItem> files;
    bool apple;
    std::vector<std::string> expected;
    std::size_t live_halves;
  };
  // A movie counts as a Live Photo half when the device is Apple, a visible photo in the same
  // folder has the same name root, and it lasts at most 4.0 s. The rows break one condition at a
  // time. Halves are missing from the list but are counted in the note.
  std::vector<Row> rows{
      {"short movie beside a photo on Apple is a Live Photo half",
       {item("DCIM/100APPLE/IMG_1.HEIC"), item("DCIM/100APPLE/IMG_1.MOV", 2.5)},
       true,
       {},
       1},
      {"the same on another maker's device is a video",
       {item("DCIM/100APPLE/IMG_1.HEIC"), item("DCIM/100APPLE/IMG_1.MOV", 2.5)},
       false,
       {"100APPLE/IMG_1.MOV"},
       0},
      {"4.5 s is too long for a Live Photo",
       {item("DCIM/100APPLE/IMG_1.JPG"), item("DCIM/100APPLE/IMG_1.MOV", 4.5)},
       true,
       {"100APPLE/IMG_1.MOV"},
       0},
      {"exactly 4.0 s still counts as a half; name roots ignore case",
       {item("DCIM/A/img_2.jpeg"), item("DCIM/A/IMG_2.mov", 4.0)},
       true,
       {},
       1},
      {"a photo in another folder does not pair",
       {item("DCIM/A/IMG_3.HEIC"), item("DCIM/B/IMG_3.MOV", 1.0)},
       true,
       {"B/IMG_3.MOV"},
       0},
      {"a hidden photo is no photo key; hidden videos are not listed",
       {item("DCIM/.thumbs/IMG_4.HEIC"), item("DCIM/.thumbs/IMG_4.MOV", 1.0),
        item("DCIM/A/.IMG_5.MOV", 1.0), item(".trash/A/IMG_6.MP4")},
       true,
       {},
       0},
      {"only videos, by extension; a file without folder has an empty klasor",
       {item("root.mts"), item("DCIM/A/notes.txt"), item("DCIM/A/clip.INSV")},
       false,
       {"/root.mts", "A/clip.INSV"},
       0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    auto k = katalogKur(row.files, row.apple);
    EXPECT_EQ(listed(k), row.expected);
    EXPECT_NE(k.not_metni.find(std::to_string(row.live_halves) + " Live Photo parçası"),
              std::string::npos)
        << k.not_metni;
  }
}

TEST(Katalog, EntryMembersSizesAndDates) {
  // A size equal to the cap may stand for something larger, so off Apple it is marked inexact. One
  // byte less counts as exact, and on Apple even the cap itself does.
  auto big = item("DCIM/A/BIG.MP4", 12.25, PTP_BOYUT_TAVANI);
  auto dated = item("DCIM/A/D.MOV", 1.5, 10);
  dated.file_date = -1.7;  // cut toward zero
  // Must lose against file_date: the expected value is -1, not 99.
  dated.item_date = 99;
  auto item_dated = item("DCIM/A/E.MOV", 1.5, PTP_BOYUT_TAVANI - 1);
  // With no file_date set, item_date is used, and its fraction is dropped as well.
  item_dated.item_date = 1700000000.9;
  auto undated = item("DCIM/A/F.MOV");

  auto android = katalogKur({big, dated, item_dated, undated}, false);
  ASSERT_EQ(android.dosyalar.size(), 4u);
  // Comparing the whole object also fails on an extra or missing member.
  EXPECT_EQ(android.dosyalar[0], (nlohmann::json{{"klasor", "A"},
                                                 {"ad", "BIG.MP4"},
                                                 {"boyut", PTP_BOYUT_TAVANI},
                                                 {"boyut_kesin", false},
                                                 {"tarih", 0},
                                                 {"sure", 12.25}}));
  EXPECT_EQ(android.dosyalar[1]["tarih"], -1);
  EXPECT_EQ(android.dosyalar[2]["tarih"], 1700000000);
  EXPECT_EQ(android.dosyalar[2]["boyut_kesin"], true);
  EXPECT_EQ(android.dosyalar[3]["tarih"], 0);

  auto apple = katalogKur({big}, true);
  EXPECT_EQ(apple.dosyalar[0]["boyut_kesin"], true);
}

TEST(Katalog, NoteCountsEverythingTheDeviceListed) {
  auto k =
      katalogKur({item("DCIM/100APPLE/IMG_1.HEIC"), item("DCIM/100APPLE/IMG_1.MOV", 2),
                  item("DCIM/100APPLE/B.MOV", 9), item("DCIM/.hidden/C.MOV"), item("loose.mov")},
                 true);
  // The totals and the folder part count differently. The 2 videos are B.MOV and loose.mov, but
  // 100APPLE shows 3/2 because its Live Photo half is a video there too. The hidden file appears
  // under its own folder, and a file without a folder goes under "?".
  EXPECT_EQ(k.not_metni,
            "katalog: 5 dosya, 2 video, 1 Live Photo parçası, 1 gizli dosya alınmadı · klasör "
            "dosya/video: "
            "100APPLE 3/2, .hidden 1/1, ? 1/1");
  // An empty device still gets a note, which ends after the colon and space.
  EXPECT_EQ(katalogKur({}, false).not_metni,
            "katalog: 0 dosya, 0 video, 0 Live Photo parçası, 0 gizli dosya alınmadı · klasör "
            "dosya/video: ");
}

using test::Harness;

nlohmann::json android(nlohmann::json files) {
  return {{"devices",
           {{{"uuid", "A1"}, {"name", "Pixel"}, {"vendor", 6353}, {"files", std::move(files)}}}}};
}

TEST(Katalog, ItemsAddedWithinASecondGiveOneRebuild) {
  Harness h(android({{{"path", "DCIM/Camera/V0.mp4"}}}));
  h.advance(0.5);
  ASSERT_EQ(h.of("katalog").size(), 1u);
  h.take();
  for (int i = 1; i <= 10; ++i) {
    auto path = "DCIM/Camera/V" + std::to_string(i) + ".mp4";
    h.add_item("A1", {{"path", path}});
    h.advance(0.09);
  }
  // Ten steps of 0.09 s make 0.9 s since the first new item. With the next 0.11 s it is 1.01 s,
  // but just 0.2 s since the last item, so the one-second wait runs from the first change and is
  // not restarted by later ones.
  EXPECT_TRUE(h.of("katalog").empty());
  h.advance(0.11);
  auto k = h.of("katalog");
  ASSERT_EQ(k.size(), 1u);
  // V0 from the start plus the ten added files.
  EXPECT_EQ(k[0]["dosyalar"].size(), 11u);
  h.advance(5);
  EXPECT_EQ(h.of("katalog").size(), 1u);
}

// An iPhone over AFC tells nothing of new shots: while it is ready its
// folders are listed again every few seconds, and a change rebuilds the list.
TEST(Katalog, AnIphoneIsListedAgainSoANewShotAppears) {
  // With change_notices off, add_item changes the device's files without telling the tool, so the
  // new shot can be found by listing alone.
  const nlohmann::json device{
      {"uuid", "U1"},
      {"name", "Deniz"},
      {"kind", "iPhone"},
      {"vendor", 1452},
      {"change_notices", false},
      {"files", {{{"path", "DCIM/100APPLE/IMG_1.MOV"}, {"size", 1000}, {"duration", 9}}}}};
  Harness h(nlohmann::json{{"devices", {device}}});
  h.advance(0.5);
  ASSERT_EQ(h.of("katalog").size(), 1u);
  h.take();
  h.add_item("U1", {{"path", "DCIM/100APPLE/IMG_2.MOV"}, {"size", 2000}, {"duration", 6}});
  h.advance(0.5);
  EXPECT_TRUE(h.of("katalog").empty()) << "no notice came";
  // Brings the time since the new shot to 5 s, by which one fresh listing and the rebuild must
  // have happened.
  h.advance(4.5);
  auto k = h.of("katalog");
  ASSERT_EQ(k.size(), 1u);
  EXPECT_EQ(k[0]["dosyalar"].size(), 2u) << k[0].dump();
  // An unchanged list rebuilds nothing.
  h.advance(10);
  EXPECT_EQ(h.of("katalog").size(), 1u);
}

TEST(Katalog, PtpObjectEventsRebuildAndOtherCodesDoNot) {
  Harness h(android({{{"path", "DCIM/Camera/V0.mp4"}}}));
  h.advance(0.5);
  h.take();
  for (int code : {0x4001, 0x4004, 0x400C, 0x4008}) h.ptp("A1", code);
  h.advance(2);
  EXPECT_TRUE(h.of("katalog").empty()) << "store events only refresh devices without videos";
  // This code does schedule a rebuild; it comes after the one-second wait, hence the 1.1 s.
  h.ptp("A1", 0x4003);
  h.advance(1.1);
  EXPECT_EQ(h.of("katalog").size(), 1u);
}

TEST(Katalog, DeviceWithoutVideosIsRefreshedUntilOneAppears) {
  struct Row {
    const char* what;
    nlohmann::json files;
    double period;
  };
  for (const auto& row : {Row{"photos only: every 30 s", {{{"path", "DCIM/Camera/P.jpg"}}}, 30},
                          Row{"nothing at all: every 5 s", nlohmann::json::array(), 5}}) {
    SCOPED_TRACE(row.what);
    Harness h(android(row.files));
    h.advance(0.5);
    ASSERT_EQ(h.of("katalog").size(), 1u);
    EXPECT_EQ(h.of("not").size(), 2u);  // session, summary
    // Each round: period, then the session is closed, reopened after 0.5 s and reports ready.
    h.advance(3 * row.period);
    // The first catalogue is not a round. Closing and reopening makes a round longer than its
    // period, so three periods may hold just two full rounds.
    auto rounds = h.of("katalog").size() - 1;
    EXPECT_GE(rounds, 2u);
    EXPECT_LE(rounds, 3u);
    // The session note was forgotten at the first ready; the summary is kept while the list has no
    // video.
    EXPECT_EQ(h.of("not").size(), 3u) << "a repeated summary is not sent again";
    auto cihaz = h.of("cihaz");
    EXPECT_EQ(cihaz.back()["katalog"], true);

    h.add_item("A1", {{"path", "DCIM/Camera/V.mp4"}});
    h.advance(1.1);
    auto before = h.of("katalog").size();
    // Enough for four rounds at 30 s or more than twenty at 5 s, had the cycle gone on.
    h.advance(120);
    EXPECT_EQ(h.of("katalog").size(), before) << "the first catalogue with a video ends the cycle";
  }
}

}  // namespace
}  // namespace corvak::tools::telefon
