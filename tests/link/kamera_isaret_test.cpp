// Camera highlight markers: the reader over hand-built boxes and files, and
// the pass over a catalogue (spacing, the looked-at rows, the plugin switch,
// the log line and the event, clips whose files could not be read).
#include "link/kamera_isaret.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "link_fixture.h"
#include "mp4_boxes.h"
#include "platform/volume_answers.h"
#include "runtime/error_text.h"
#include "scan/scan_environment.h"
#include "support/fuse_view.h"
#include "support/stall_limit.h"
#include "support/temp_dir.h"
#include "transfer/run.h"

namespace corvak::link {
namespace {

using json = nlohmann::json;
using testing::be32;
using testing::box;
using testing::hmmt;
using testing::large_box;
using Times = std::vector<std::int64_t>;

// A GPMF payload with "Highlights" before a "MANL" at `manl_at`; from offset
// 14 on there is room for the value `time` in the first four bytes.
std::string gpmf_with_mark(std::size_t manl_at, std::uint32_t time) {
  // From 14 on, the time fills bytes 0 to 3 and "Highlights" bytes 4 to 13, hence the threshold.
  // Below it the time is left out and the payload starts with the word itself. With MANL at 16 the
  // time starts exactly 16 bytes before it, which is where the cases below expect it to be found.
  std::string payload = manl_at >= 14 ? be32(time) + "Highlights" : std::string("Highlights");
  // Zeros fill the gap up to MANL. A manl_at below 10 would cut into "Highlights".
  payload.resize(manl_at, '\0');
  return payload + "MANL" + std::string(8, '\0');
}

// Each case feeds the reader a udta payload without a file around it. The results are expected in
// ascending order whatever the order in the box, so 3000, 1000, 2000 comes back as 1000, 2000,
// 3000.
TEST(HighlightTimes, ReadFromTheChildrenOfUdta) {
  std::string many;
  // Ascending and non-zero, so the capped result is simply the values 1 to 1000, with nothing
  // skipped or reordered to blur the cut.
  for (std::uint32_t v = 1; v <= 1500; ++v) many += be32(v);
  Times first_thousand;
  for (std::int64_t v = 1; v <= 1000; ++v) first_thousand.push_back(v);
  std::string three_gpmf_marks = "Highlights" + std::string(6, '\0');
  // A mark takes 20 bytes: the time, 12 zeros and MANL. After the 16 bytes in front, the MANLs
  // stand at 32 and 52 and their times at 16 and 36, so each time again starts 16 bytes before its
  // MANL.
  for (std::uint32_t t : {700u, 900u}) three_gpmf_marks += be32(t) + std::string(12, '\0') + "MANL";
  struct Case {
    const char* what;
    std::string udta;
    Times times;
  };
  // The count and the room in the box both bound what is read: a count of 5 over three values
  // gives three. A zero uses up one of the count, so count 2 over 0, 4000, 5000 yields 4000 and
  // never reaches 5000. A time found in both kinds of box is returned once. A child whose size
  // field says 4 cannot cover its own 8-byte header, so the 200 behind it is not reached.
  const std::vector<Case> cases = {
      {"count 5, room for 3", box("HMMT", hmmt(5, {3000, 1000, 2000})), {1000, 2000, 3000}},
      {"count 0", box("HMMT", hmmt(0, {1000, 2000})), {}},
      {"zeros skipped, still counted", box("HMMT", hmmt(2, {0, 4000, 5000})), {4000}},
      {"1500 values", box("HMMT", be32(1500) + many), first_thousand},
      {"too short", box("HMMT", "\0\0\1"), {}},
      {"MANL at 12", box("GPMF", gpmf_with_mark(12, 4242)), {}},
      {"MANL at 16", box("GPMF", gpmf_with_mark(16, 4242)), {4242}},
      {"no Highlights", box("GPMF", be32(4242) + std::string(12, '\0') + "MANL"), {}},
      {"marks after Highlights", box("GPMF", three_gpmf_marks), {700, 900}},
      {"one time in both",
       box("HMMT", hmmt(1, {2500})) + box("GPMF", gpmf_with_mark(16, 2500)),
       {2500}},
      {"several boxes add up",
       box("HMMT", hmmt(1, {9000})) + box("free", "xx") + box("HMMT", hmmt(1, {100})),
       {100, 9000}},
      {"a child below 8 bytes ends the walk",
       box("HMMT", hmmt(1, {100})) + be32(4) + "HMMT" + box("HMMT", hmmt(1, {200})),
       {100}},
      {"a large-size child", large_box("HMMT", hmmt(1, {300})), {300}},
  };
  // The case name is printed on failure, and EXPECT lets the remaining cases run.
  for (const Case& c : cases) EXPECT_EQ(highlight_times(c.udta), c.times) << c.what;
}

TEST(HighlightTimes, OneGpmfBoxGivesAtMostAThousand) {
  std::string payload = "Highlights" + std::string(6, '\0');
  // 1200 distinct non-zero times, so neither merging equal times nor skipping zeros can account
  // for the result of 1000.
  for (std::uint32_t t = 1; t <= 1200; ++t) payload += be32(t) + std::string(12, '\0') + "MANL";
  EXPECT_EQ(highlight_times(box("GPMF", payload)).size(), 1000u);
}

class MarkerFileTest : public ::testing::Test {
 protected:
  std::filesystem::path file(const std::string& name, const std::string& bytes) {
    const auto path = dir_.path() / name;
    corvak::testing::write_file(path, bytes);
    return path;
  }
  // The mvhd in front makes the reader step over a sibling before it reaches udta.
  static std::string moov(const std::string& udta_payload) {
    return box("moov", box("mvhd", std::string(100, '\0')) + box("udta", udta_payload));
  }
  corvak::testing::TempDir dir_;
};

TEST_F(MarkerFileTest, TheTopLevelWalkCoversTheWholeFileAndStopsAtMalformedBoxes) {
  const std::string ftyp = box("ftyp", "isom\0\0\0\0isom");
  const std::string mdat = box("mdat", std::string(5000, 'x'));
  const std::string udta = box("HMMT", hmmt(2, {1200, 800}));
  struct Case {
    const char* what;
    std::string bytes;
    Times times;
  };
  // A box of size 0 runs to the end of the file. As "free" it therefore swallows the moov behind
  // it, while as moov itself it is read normally; substr(4) drops the real size field so that the
  // zero takes its place. Cutting moov at 60 bytes leaves its declared size larger than the file.
  // These malformed files give an empty list, not an error.
  const std::vector<Case> cases = {
      {"moov after mdat", ftyp + mdat + moov(udta), {800, 1200}},
      {"moov before mdat", ftyp + moov(udta) + mdat, {800, 1200}},
      {"size 0 before moov", ftyp + be32(0) + "free" + moov(udta), {}},
      {"size 0 moov to the end", ftyp + be32(0) + moov(udta).substr(4), {800, 1200}},
      {"moov running past the end", ftyp + moov(udta).substr(0, 60), {}},
      {"no udta", ftyp + box("moov", box("mvhd", "x")), {}},
      {"not an MP4", "just some text that is no box", {}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto times = read_file_highlight_times(file("c" + std::to_string(i) + ".mp4", cases[i].bytes));
    ASSERT_TRUE(times) << cases[i].what << ": " << times.error();
    EXPECT_EQ(*times, cases[i].times) << cases[i].what;
  }
  // A file that cannot be opened is an error, unlike a readable file without markers, which gives
  // an empty list. The pass relies on this difference to decide whether a clip is done or must be
  // tried again.
  EXPECT_FALSE(read_file_highlight_times(dir_.path() / "gone.mp4"));
}

TEST_F(MarkerFileTest, AUdtaAbove16MiBIsNotRead) {
  const std::string marks = box("HMMT", hmmt(1, {777}));
  const std::size_t limit = kMaxUdtaPayload;
  // The filler's own 8-byte header is subtracted as well, so marks, header and filler add up to
  // the limit exactly.
  const std::string at_limit = marks + box("free", std::string(limit - marks.size() - 8, '\0'));
  ASSERT_EQ(at_limit.size(), limit);
  EXPECT_EQ(read_file_highlight_times(file("at.mp4", moov(at_limit))).value(), Times{777});
  // One more byte takes the payload over the limit. The HMMT box at its start is still well
  // formed, so an empty result shows that the whole udta was passed over, not just its tail.
  EXPECT_EQ(read_file_highlight_times(file("over.mp4", moov(at_limit + '\0'))).value(), Times{});
}

TEST(MarkersToInsert, KeepMoreThanASecondFromEveryKeptMarker) {
  const std::vector<CameraMarker> stored = {{3000, "GoPro"}};
  // Candidates are taken in ascending order: 5000 is kept first and 5600, 600 ms later, is
  // dropped. Taken in the order given, 5600 would have won.
  EXPECT_EQ(markers_to_insert({}, {5600, 5000}), Times{5000});
  // A distance of exactly 1000 ms is still too close, on either side: 4000 and 2000 are both
  // dropped beside the stored 3000, while 1999 and 4001 are 1001 ms away and stay.
  EXPECT_EQ(markers_to_insert(stored, {4000, 1999, 2000}), Times{1999});
  EXPECT_EQ(markers_to_insert(stored, {4001}), Times{4001});
}

class MarkerPassTest : public testing::LinkTest {
 protected:
  std::int64_t clip_with(const std::string& name, const std::string& udta_payload) {
    return clip_at(root() / "kart", name, udta_payload, root() / "kart");
  }
  // Written to `folder`, catalogued as seen through `seen_in` (a view of it).
  std::int64_t clip_at(const std::filesystem::path& folder, const std::string& name,
                       const std::string& udta_payload, const std::filesystem::path& seen_in) {
    // The bytes go to the folder but the catalogue gets the path under seen_in. The share tests
    // need the two apart, so that the pass reads through the mount that can be stopped.
    std::filesystem::create_directories(folder);
    corvak::testing::write_file(
        folder / name, box("ftyp", "isom") + box("moov", box("mvhd", std::string(20, '\0')) +
                                                             box("udta", udta_payload)));
    return add_file((seen_in / name).string(), 1);
  }
  std::size_t event_count() {
    std::size_t n = 0;
    // Counts just the events with a null payload, so an announcement that carried data would show
    // up as a missing one.
    for (const auto& [name, payload] : events())
      if (name == kCameraMarkersEvent && payload.is_null()) ++n;
    return n;
  }
  // Runs the pass on the calling thread, so its rows, log line and event can be checked as soon as
  // it returns.
  void pass() { scan_camera_markers(app_.get(), *state_); }
};

TEST_F(MarkerPassTest, NewMarkersAreStoredSpacedLoggedAndAnnouncedOnce) {
  const std::int64_t a = clip_with("GX010001.MP4", box("HMMT", hmmt(3, {5600, 5000, 9000})));
  const std::int64_t plain = clip_with("plain.mp4", box("free", "nothing"));
  const std::int64_t spaced = clip_with("GX010002.MP4", box("HMMT", hmmt(2, {4000, 4001})));
  // A marker stored beforehand, without a looked-at row, so the clip is still a candidate and its
  // new times are spaced against 3000.
  sql("INSERT INTO link_kamera_isaretleri VALUES (" + std::to_string(spaced) + ", 3000, 'GoPro')");
  pass();
  EXPECT_EQ(call("link_kamera_isaretleri", {{"id", a}}).dump(),
            R"([{"an_ms":5000,"kamera":"GoPro"},{"an_ms":9000,"kamera":"GoPro"}])");
  EXPECT_EQ(call("link_kamera_isaretleri", {{"id", plain}}), json::array());
  EXPECT_EQ(
      rows("SELECT an_ms FROM link_kamera_isaretleri WHERE file_id = " + std::to_string(spaced)),
      (std::vector<std::string>{"3000", "4001"}));
  EXPECT_EQ(rows("SELECT file_id, surum FROM link_kamera_bakilan ORDER BY file_id"),
            (std::vector<std::string>{"1 1", "2 1", "3 1"}));
  // Three in all: 5000 and 9000 from the first clip, where 5600 is too close to 5000, and 4001
  // from the third, where 4000 is too close to 3000.
  EXPECT_EQ(count_of(log_text(), "Link: 3 kamera işareti eklendi"), 1u) << log_text();
  EXPECT_EQ(event_count(), 1u);

  // Nothing is left to look at: the next pass neither logs nor announces.
  sql("DELETE FROM link_kamera_bakilan WHERE file_id = " + std::to_string(plain));
  // With its row deleted the plain clip is looked at again. It has no markers, so the pass stays
  // silent and merely writes the row back, which returns the count to 3.
  pass();
  EXPECT_EQ(count_of(log_text(), "kamera işareti eklendi"), 1u);
  EXPECT_EQ(event_count(), 1u);
  EXPECT_EQ(count("SELECT count(*) FROM link_kamera_bakilan"), 3);
}

TEST_F(MarkerPassTest, AFileThatCannotBeOpenedStaysACandidate) {
  // Catalogued but not written to disk, as if its card were out.
  const std::int64_t a = add_file((root() / "kart" / "GX010003.MP4").string(), 1);
  const std::int64_t b = clip_with("GX010004.MP4", box("HMMT", hmmt(1, {1500})));
  pass();
  EXPECT_EQ(rows("SELECT file_id FROM link_kamera_bakilan"),
            std::vector<std::string>{std::to_string(b)});
  // The card is back: the next pass reads the clip.
  corvak::testing::write_file(root() / "kart" / "GX010003.MP4",
                              box("moov", box("udta", box("HMMT", hmmt(1, {2500})))));
  pass();
  EXPECT_EQ(rows("SELECT file_id, an_ms FROM link_kamera_isaretleri ORDER BY file_id"),
            (std::vector<std::string>{std::to_string(a) + " 2500", std::to_string(b) + " 1500"}));
}

TEST_F(MarkerPassTest, WithTheLinkPluginOffNothingIsReadOrAnswered) {
  const std::int64_t a = clip_with("GX010001.MP4", box("HMMT", hmmt(1, {5000})));
  // The pass must not record clips as looked at while the plugin is off. If it did, they would be
  // skipped after the switch is turned on again and their markers lost.
  sql("INSERT INTO settings (key, value) VALUES ('plugin.link.enabled', '0')");
  pass();
  EXPECT_EQ(count("SELECT count(*) FROM link_kamera_bakilan"), 0);
  EXPECT_EQ(call("link_kamera_isaretleri", {{"id", a}}),
            (json{{"err", error_key_message("error.plugin.disabled")}}));
  sql("UPDATE settings SET value = '1' WHERE key = 'plugin.link.enabled'");
  pass();
  EXPECT_EQ(call("link_kamera_isaretleri", {{"id", a}}).dump(),
            R"([{"an_ms":5000,"kamera":"GoPro"}])");
}

TEST_F(MarkerPassTest, TheStartUpPassRunsOnlyWithTheTransferTurn) {
  clip_with("GX010001.MP4", box("HMMT", hmmt(1, {5000})));
  {
    // The inner block bounds the hold: it ends at the closing brace, and without that the second
    // call would find the turn taken too.
    auto held = app::FlagHold::try_take(transfer::transfer_running_flag());
    ASSERT_TRUE(held);
    camera_marker_thread(app_, std::chrono::milliseconds(1));
  }
  EXPECT_EQ(count("SELECT count(*) FROM link_kamera_bakilan"), 0);
  camera_marker_thread(app_, std::chrono::milliseconds(1));
  EXPECT_EQ(count("SELECT count(*) FROM link_kamera_isaretleri"), 1);
  EXPECT_FALSE(transfer::transfer_running_flag().load());  // given back
}

// Two clips on a share that stops answering: the pass reads the card's clip,
// leaves the share's as candidates and ends; once the share answers the next
// pass reads them.
TEST_F(MarkerPassTest, ClipsOnAShareThatStopsAnsweringWaitForALaterPass) {
  std::filesystem::create_directories(root() / "share");
  corvak::testing::FuseView nas(root() / "share", root() / "NAS");
  if (!nas.mounted()) GTEST_SKIP() << nas.why_not();
  const std::int64_t a =
      clip_at(root() / "share", "GX010001.MP4", box("HMMT", hmmt(1, {1000})), root() / "NAS");
  const std::int64_t b =
      clip_at(root() / "share", "GX010002.MP4", box("HMMT", hmmt(1, {2000})), root() / "NAS");
  // On a folder outside the share, so the pass must get past the two clips that hang to store this
  // one.
  const std::int64_t c = clip_with("GX010003.MP4", box("HMMT", hmmt(1, {3000})));
  corvak::testing::ShortStallLimit stall(std::chrono::seconds(2));
  ASSERT_TRUE(nas.stop());
  auto first = std::async(std::launch::async, [this] { pass(); });
  const bool ended = first.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  // The share is resumed before the assertion. A failing ASSERT returns from the test, and the
  // future's destructor then waits for the pass, which could stay blocked on a stopped share.
  nas.resume();
  stall.restore();
  ASSERT_TRUE(ended) << "the pass waited on the share";
  EXPECT_EQ(rows("SELECT file_id, an_ms FROM link_kamera_isaretleri"),
            std::vector<std::string>{std::to_string(c) + " 3000"});
  EXPECT_EQ(rows("SELECT file_id FROM link_kamera_bakilan"),
            std::vector<std::string>{std::to_string(c)});

  // Waits up to 10 s, 100 looks of 100 ms, until no mount point is reported stuck, so the second
  // pass starts with the share usable again.
  for (int i = 0; i < 100 && !stuck_mount_points().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  pass();
  EXPECT_EQ(rows("SELECT file_id, an_ms FROM link_kamera_isaretleri ORDER BY file_id"),
            (std::vector<std::string>{std::to_string(a) + " 1000", std::to_string(b) + " 2000",
                                      std::to_string(c) + " 3000"}));
}

// An import's stop reaches the pass it runs for its new clips: a read left
// waiting on a share that stopped answering is left a moment after the stop,
// not at the stall limit, and the clip stays a candidate.
TEST_F(MarkerPassTest, AnImportsStopLeavesAShareThatStopsAnsweringAtOnce) {
  std::filesystem::create_directories(root() / "share");
  corvak::testing::FuseView nas(root() / "share", root() / "NAS");
  if (!nas.mounted()) GTEST_SKIP() << nas.why_not();
  clip_at(root() / "share", "GX010001.MP4", box("HMMT", hmmt(1, {1000})), root() / "NAS");
  // The limit of 60 s is far above the 20 s allowed below, so a pass that ends in time was ended
  // by the stop and not by the stall limit.
  corvak::testing::ShortStallLimit stall(std::chrono::seconds(60));
  std::atomic<bool> stopped{false};
  const scan::StopAlsoOn import_stop(stopped);
  ASSERT_TRUE(nas.stop());
  auto first = std::async(std::launch::async, [this] { pass(); });
  // Gives the pass a second to get into its read on the stopped share before the stop is raised,
  // so that a waiting read is what gets interrupted.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  stopped = true;
  const bool ended = first.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  nas.resume();
  stall.restore();
  ASSERT_TRUE(ended) << "the pass waited on the share after the stop";
  EXPECT_TRUE(rows("SELECT file_id FROM link_kamera_bakilan").empty());
}

}  // namespace
}  // namespace corvak::link
