// Gathering the clips of an export from the catalogue: which ids give a
// clip, the newest copy, ranges and markers, decisions, folders, sound, and
// the data-kind report over the result.
#include <gtest/gtest.h>

#include <fstream>

#include "db/settings.h"
#include "link/toplama.h"
#include "link_fixture.h"

namespace corvak::link {
namespace {

// Accepts any copy path, so the tests need no media files on disk.
const CopyCheck kAny = [](const std::string&) { return true; };

// Builds catalogue rows step by step: a clip, its delivered copy, its ranges. Of the two exports
// the second ran later, so a copy recorded under 2 is the newer one.
class GatherTest : public testing::LinkTest {
 protected:
  void SetUp() override {
    // Goes first, because the insert below needs the catalogue to be there.
    LinkTest::SetUp();
    sql("INSERT INTO exports (id, dest_root, mode, ran_at, count) VALUES (1, '/t', 'copy', 1, 1), "
        "(2, '/t', 'copy', 2, 1)");
  }
  // A 25 fps clip with a delivered copy.
  std::int64_t delivered(const std::string& name, std::int64_t duration_ms = 10'000) {
    const std::int64_t id = add_clip(name, duration_ms);
    sql("UPDATE files SET fps = 25 WHERE id = " + std::to_string(id));
    deliver(id, "/out/" + name);
    return id;
  }
  // Without klasorler the column is NULL, meaning no folders were recorded. An empty text is
  // different: it records that there are none.
  void deliver(std::int64_t id, const std::string& copy, int export_id = 1, int ek = 0,
               std::optional<std::string> klasorler = std::nullopt) {
    must(
        db().execute("INSERT INTO export_items (export_id, file_id, old_path, new_path, ek, "
                     "klasorler) VALUES (?1, ?2, 'x', ?3, ?4, ?5)",
                     export_id, id, copy, ek, klasorler));
  }
  // A missing end is stored as NULL and the range is not a whole-file one.
  void range(std::int64_t id, std::int64_t start, std::optional<std::int64_t> end,
             const char* title = nullptr) {
    must(
        db().execute("INSERT INTO clips (file_id, start_ms, end_ms, is_whole_file, title) VALUES "
                     "(?1, ?2, ?3, 0, ?4)",
                     id, start, end, title ? std::optional<std::string>(title) : std::nullopt));
  }
  // A failed gathering is reported here and answered with an empty selection; a following at(0)
  // then throws instead of reading past the end.
  LinkSelection gather(const std::vector<std::int64_t>& ids) {
    auto got = gather_link_clips(db(), ids, "Trip", kAny);
    EXPECT_TRUE(got) << (got ? "" : got.error().message);
    return got ? std::move(*got) : LinkSelection{};
  }
  static std::vector<std::int64_t> clip_ids(const LinkSelection& s) {
    std::vector<std::int64_t> out;
    for (const auto& c : s.clips) out.push_back(c.file_id);
    return out;
  }
};

TEST_F(GatherTest, OnlyLiveClipsWithACopyAndOneFrameGiveAClip) {
  const auto ok = delivered("a.mov");
  const auto no_copy = add_clip("b.mov", 10'000);
  // A frame lasts 40 ms here, so 10 ms round to no frame at all. The 20 ms clip below is exactly
  // half a frame and rounds up to one.
  const auto too_short = delivered("c.mov", 10);  // under half a frame at 25 fps
  const auto unknown_length = delivered("d.mov");
  sql("UPDATE files SET duration_ms = NULL WHERE id = " + std::to_string(unknown_length));
  const auto removed = delivered("e.mov");
  sql("UPDATE files SET deleted_at = 5 WHERE id = " + std::to_string(removed));
  const auto half_frame = delivered("f.mov", 20);
  // The id given twice yields one clip. Skipped ids keep the order of the request, and an id the
  // catalogue does not know is among them.
  const auto s = gather({ok, no_copy, ok, too_short, unknown_length, removed, 999, half_frame});
  EXPECT_EQ(clip_ids(s), (std::vector<std::int64_t>{ok, half_frame}));
  EXPECT_EQ(s.skipped,
            (std::vector<std::int64_t>{no_copy, too_short, unknown_length, removed, 999}));
  EXPECT_EQ(s.name, "Trip");
  EXPECT_TRUE(s.selects);
}

// The request is longer than the 999 bound values that many SQLite builds accept in one statement.
TEST_F(GatherTest, LongRequestsRunInChunksOfIds) {
  std::vector<std::int64_t> ids;
  for (std::int64_t i = 0; i < 1200; ++i) ids.push_back(100'000 + i);
  std::vector<std::int64_t> real;
  for (int i = 0; i < 3; ++i) real.push_back(delivered("c" + std::to_string(i) + ".mov"));
  // The real ids sit on either side of position 500 and at the very end, so a chunk that loses,
  // repeats or forgets an id shows in the result.
  ids.insert(ids.begin() + 499, real[0]);
  ids.insert(ids.begin() + 501, real[1]);
  ids.push_back(real[2]);
  const auto s = gather(ids);
  EXPECT_EQ(clip_ids(s), real);
  // The unknown ids must all be reported, whichever chunk they fell into.
  EXPECT_EQ(s.skipped.size(), 1200u);
}

TEST_F(GatherTest, CommandsAnswerABrokenLockWithItsText) {
  poison_catalogue_lock();
  const nlohmann::json words = {{"secmeler", "S"}, {"tumu", "T"}};
  // The broken lock has to come back as an ordinary error answer from both commands.
  EXPECT_EQ(call("link_kayip", {{"ids", {1}}}),
            (nlohmann::json{{"err", "poisoned lock: another task failed inside"}}));
  EXPECT_EQ(call("link_hazirla", {{"ids", {1}},
                                  {"hedef", root().string()},
                                  {"proje", "P"},
                                  {"bicim", "fcpxml"},
                                  {"sozluk", words},
                                  {"kisalar", nullptr}}),
            (nlohmann::json{{"err", "poisoned lock: another task failed inside"}}));
  // A missing word is reported although the lock is still broken, so the arguments are checked
  // before the lock is taken.
  EXPECT_EQ(call("link_hazirla", {{"ids", {1}},
                                  {"hedef", "/"},
                                  {"proje", "P"},
                                  {"bicim", "fcpxml"},
                                  {"sozluk", {{"tumu", "T"}}}}),
            (nlohmann::json{{"err", "sozluk: eksik alan secmeler"}}));
}

TEST_F(GatherTest, ACatalogueErrorEndsTheGathering) {
  const auto id = delivered("a.mov");
  // Defects are read just while this switch is on; without it the dropped table would go
  // unnoticed.
  must(db::write_setting(db(), kDefectMarkersKey, "1"));
  sql("DROP TABLE defolar");
  auto failed = gather_link_clips(db(), {id}, "", kAny);
  ASSERT_FALSE(failed);
  // The database's own message, which names the table, must reach the caller.
  EXPECT_NE(failed.error().message.find("defolar"), std::string::npos) << failed.error().message;
  sql("DROP TABLE export_items");
  EXPECT_FALSE(gather_link_clips(db(), {id}, "", kAny));
}

// The later export wins over the earlier one, and within it the copy with ek 0 over ek 1.
TEST_F(GatherTest, TheNewestCopyIsTheClipsPath) {
  const auto id = delivered("a.mov");
  deliver(id, "/out/second-ek1.mov", 2, 1);
  deliver(id, "/out/second-ek0.mov", 2, 0);
  EXPECT_EQ(gather({id}).clips.at(0).path, "/out/second-ek0.mov");
  const auto rejected = delivered("r.mov");
  // The check turns down the one copy this clip has, which leaves it without a path and moves it
  // to the skipped ids.
  auto only_other = gather_link_clips(db(), {id, rejected}, "",
                                      [](const std::string& p) { return p != "/out/r.mov"; });
  ASSERT_TRUE(only_other);
  EXPECT_EQ(only_other->skipped, (std::vector<std::int64_t>{rejected}));
}

TEST_F(GatherTest, RangesScenesAndPointMarkers) {
  const auto id = delivered("a.mov", 8000);
  // Given end first; the two ends are exchanged and the title stays.
  range(id, 6000, 4000, "swapped");
  range(id, 5000, 5000, "point");
  // Without an end this becomes a point marker, like the zero-length one above.
  range(id, 2000, std::nullopt);
  range(id, 7000, 9000);  // cut at the duration
  range(id, 8500, 9000);  // starts after it: dropped
  // The start is raised to 0, and the blank title counts as none.
  range(id, -300, 100, "  ");
  // Copied on purpose: the selection is a temporary, and a reference into it would dangle.
  const auto clip = gather({id}).clips.at(0);
  ASSERT_EQ(clip.ranges.size(), 3u);
  // Ranges are ordered by start, not by insertion.
  EXPECT_EQ(clip.ranges[0], (LinkRange{std::nullopt, std::nullopt, 0, 100}));
  EXPECT_EQ(clip.ranges[1], (LinkRange{"swapped", std::nullopt, 4000, 6000}));
  EXPECT_EQ(clip.ranges[2], (LinkRange{std::nullopt, std::nullopt, 7000, 8000}));
  // Zero-length ranges are the user's point markers and are kept as markers.
  ASSERT_EQ(clip.markers.size(), 2u);
  EXPECT_EQ(clip.markers[0], (LinkRange{std::nullopt, std::nullopt, 2000, 2000}));
  EXPECT_EQ(clip.markers[1], (LinkRange{"point", std::nullopt, 5000, 5000}));
}

// A camera marker is dropped within 1000 ms of a range's start, of a point marker or of a camera
// marker already kept. 2000 is exactly 1000 after the start and goes; 2001 stays, although the
// range ends 999 ms later, so ends do not count. 2900 is then too near 2001. 25,000 lies beyond
// the clip's 20,000 ms.
TEST_F(GatherTest, CameraMarkersNearARangeOrMarkerAreDropped) {
  const auto id = delivered("a.mov", 20'000);
  range(id, 1000, 3000);
  range(id, 12'000, 12'000);
  for (auto [at, name] :
       std::initializer_list<std::pair<int, const char*>>{{2000, "at 1000 after"},
                                                          {2001, "at 1001 after"},
                                                          {2900, "near the last"},
                                                          {5000, "alone"},
                                                          {12'500, "near a point"},
                                                          {25'000, "past the end"}})
    must(db().execute(
        "INSERT INTO link_kamera_isaretleri (file_id, an_ms, kamera) VALUES (?1, ?2, ?3)", id, at,
        name));
  std::vector<std::string> kept;
  // Kept in a variable so that the markers outlive the loop header.
  const auto s = gather({id});
  for (const auto& m : s.clips.at(0).markers)
    kept.push_back(m.title.value_or("-") + "@" + std::to_string(m.start_ms));
  // "-@12000" is the user's own point marker; it has no title.
  EXPECT_EQ(kept, (std::vector<std::string>{"at 1001 after@2001", "alone@5000", "-@12000"}));
}

TEST_F(GatherTest, DecisionsFoldersTagsAndSound) {
  const auto a = delivered("a.mov"), b = delivered("b.mov"), c = delivered("c.mov");
  // Of a's two ratings 4 is taken, with the blanks around it ignored. 4.5 is not a whole number
  // and 6 is out of range, so both count as unrated. The state word must match in case, so b stays
  // undecided.
  sql("INSERT INTO decisions (file_id, kind, value, created_at) VALUES "
      "(" +
      std::to_string(a) + ", 'rating', '2', 0), (" + std::to_string(a) +
      ", 'rating', ' 4 ', 0), "
      "(" +
      std::to_string(b) + ", 'rating', '4.5', 0), (" + std::to_string(c) +
      ", 'rating', '6', 0), "
      "(" +
      std::to_string(a) + ", 'state', 'keep', 0), (" + std::to_string(b) +
      ", 'state', 'Keep', 0), "
      "(" +
      std::to_string(c) + ", 'state', 'reject', 0)");
  // a is in two collections, inserted against the alphabet; the folders must come back sorted.
  sql("INSERT INTO collections (id, name, created_at) VALUES (1, 'Zeta', 0), (2, 'Alpha', 0); "
      "INSERT INTO collection_items (collection_id, file_id) VALUES (1, " +
      std::to_string(a) + "), (2, " + std::to_string(a) + "), (1, " + std::to_string(b) + ")");
  sql("INSERT INTO tags (id, name) VALUES (1, 'drone'), (2, 'a'); INSERT INTO file_tags (file_id, "
      "tag_id) VALUES (" +
      std::to_string(a) + ", 1), (" + std::to_string(a) + ", 2)");
  // b is in a collection, but its newest copy records an empty folder list, and the record wins.
  deliver(b, "/out/b2.mov", 2, 0, std::string(""));
  // \x1f separates the folders, and the blank one in the middle is dropped. The literal is split
  // because "D" would be read as a hex digit of the escape.
  deliver(c, "/out/c2.mov", 2, 0,
          std::string("Day 1\x1f \x1f"
                      "Drone"));
  // A level of -98.0 makes a silent, despite its two stored channels; -97.9 in the next statement
  // is still sound.
  sql("UPDATE files SET audio_db = -98.0, audio_channels = 2 WHERE id = " + std::to_string(a));
  sql("UPDATE files SET audio_db = -97.9, audio_channels = 24, width = 1080, height = 1920 WHERE "
      "id = " +
      std::to_string(b));
  // No channels means silent even without a level. The blank note becomes none, and the title,
  // trimmed, replaces the file's name.
  sql("UPDATE files SET audio_channels = 0, note = '  ', title = '  Sunset ' WHERE id = " +
      std::to_string(c));
  const auto s = gather({a, b, c});
  ASSERT_EQ(s.clips.size(), 3u);
  // Gives the clips short names without copying them; they refer into s.
  const auto& [ca, cb, cc] = std::tie(s.clips[0], s.clips[1], s.clips[2]);
  EXPECT_EQ(ca.rating, 4);
  EXPECT_EQ(cb.rating, std::nullopt);
  EXPECT_EQ(cc.rating, std::nullopt);
  EXPECT_EQ(ca.state, ClipState::Keep);
  EXPECT_EQ(cb.state, ClipState::None);
  EXPECT_EQ(cc.state, ClipState::Reject);
  EXPECT_EQ(ca.folders, (std::vector<std::string>{
                            "Alpha", "Zeta"}));  // collections when no folders were recorded
  EXPECT_TRUE(cb.folders.empty());               // an empty record means none
  EXPECT_EQ(cc.folders, (std::vector<std::string>{"Day 1", "Drone"}));
  EXPECT_EQ(ca.tags, (std::vector<std::string>{"a", "drone"}));
  EXPECT_TRUE(ca.no_audio);
  EXPECT_EQ(ca.audio_channel_count, 0u);
  EXPECT_FALSE(cb.no_audio);
  // 24 stored channels are cut to the limit of 16.
  EXPECT_EQ(cb.audio_channel_count, 16u);
  // Taller than wide: 1080 by 1920.
  EXPECT_TRUE(cb.portrait);
  EXPECT_TRUE(cc.no_audio);
  EXPECT_EQ(cc.note, std::nullopt);
  EXPECT_EQ(cc.name, "Sunset");
  EXPECT_EQ(cc.path, "/out/c2.mov");
}

TEST_F(GatherTest, DefectsOnlyWhenSwitchedOn) {
  const auto id = delivered("a.mov", 5000);
  // Four cases against a 5000 ms clip: inside it, running over its end, starting after it, and
  // written under another version.
  must(
      db().execute("INSERT INTO defolar (file_id, bas_ms, son_ms, tur, guc, surum) VALUES (?1, "
                   "1000, 2000, 'bulanik', 0.5, '2'), "
                   "(?1, 4000, 9000, 'sarsinti', 0.7, '2'), (?1, 6000, 7000, 'bulanik', 0.1, '2'), "
                   "(?1, 0, 100, 'bulanik', 0.1, '1')",
                   id));
  // With no setting stored, defects are off.
  EXPECT_TRUE(gather({id}).clips.at(0).defects.empty());
  // The blanks around the value are ignored.
  must(db::write_setting(db(), kDefectMarkersKey, " 1 "));
  const auto defects = gather({id}).clips.at(0).defects;
  ASSERT_EQ(defects.size(), 2u);  // the one past the end and the old version are gone
  EXPECT_EQ(defects[0], (LinkDefect{1000, 2000, 0.5, DefectKind::OutOfFocus}));
  // The end 9000 is cut to the clip's 5000 ms.
  EXPECT_EQ(defects[1], (LinkDefect{4000, 5000, 0.7, DefectKind::Shake}));
}

TEST_F(GatherTest, ClipOrderShotListsAndSentences) {
  const auto late = delivered("a.mov"), early_b = delivered("b.mov"), early_a = delivered("a2.mov");
  // Two clips share one capture time, so their names decide: a2.mov before b.mov, although it was
  // added later.
  sql("UPDATE files SET captured_at = 100 WHERE id IN (" + std::to_string(early_a) + "," +
      std::to_string(early_b) + ")");
  sql("UPDATE files SET captured_at = 200 WHERE id = " + std::to_string(late));
  // Slots without a file are passed over, and a list with no file at all is left out.
  sql("INSERT INTO cekim_listeleri (id, ad, sira, created_at) VALUES (1, 'Opening', 0, 0), (2, "
      "'Empty', 1, 0); "
      "INSERT INTO cekim_kutucuklari (liste_id, sira, ad, file_id) VALUES (1, 1, 'x', " +
      std::to_string(late) + "), (1, 2, 'y', NULL), (1, 3, 'z', " + std::to_string(early_b) +
      "), (2, 1, 'w', NULL)");
  // Just the first row qualifies: the second text is blank and the third is of another kind.
  must(
      db().execute("INSERT INTO moments (file_id, start_ms, end_ms, kind, text) VALUES (?1, 500, "
                   "900, 'transcript', 'Hello'), "
                   "(?1, 100, 200, 'transcript', '  '), (?1, 50, 80, 'caption', 'no')",
                   late));
  const auto s = gather({late, early_b, early_a});
  EXPECT_EQ(clip_ids(s), (std::vector<std::int64_t>{early_a, early_b, late}));
  ASSERT_EQ(s.shot_lists.size(), 1u);
  // Slot order, which here is the reverse of capture order.
  EXPECT_EQ(s.shot_lists[0], (ShotListIds{"Opening", {late, early_b}}));
  EXPECT_EQ(s.clips[2].sentences, (std::vector<LinkSentence>{{"Hello", 500, 900}}));
  // An empty request still hands over the shot lists.
  const auto none = gather({});
  EXPECT_TRUE(none.clips.empty());
  EXPECT_EQ(none.shot_lists.size(), 1u);
}

TEST_F(GatherTest, MissingCopiesMoveToSkipped) {
  LinkSelection s;
  s.clips.resize(3);
  s.clips[0].file_id = 4;
  s.clips[1].file_id = 2;
  s.clips[2].file_id = 7;
  // 7 is skipped already and its copy is gone as well; it must appear once in the merged list,
  // which is sorted by id.
  s.skipped = {5, 7};
  s.clips[1].path = "gone";
  s.clips[2].path = "gone";
  drop_clips_without_file(s, [](const std::string& p) { return p != "gone"; });
  EXPECT_EQ(clip_ids(s), (std::vector<std::int64_t>{4}));
  EXPECT_EQ(s.skipped, (std::vector<std::int64_t>{2, 5, 7}));
  EXPECT_FALSE(copy_file_exists("/nonexistent/copy.mov"));
  // A folder passes too: the check asks whether the path exists, not whether it is a regular file.
  EXPECT_TRUE(copy_file_exists("/"));
}

TEST_F(GatherTest, TheDataKindReport) {
  // Kinds with nothing to count give no row, so an empty selection has an empty list.
  EXPECT_EQ(link_report({}).dump(), R"({"satirlar":[],"klip":0,"atlanan":0,"dikey":0,"yatay":0})");
  LinkSelection s;
  s.skipped = {9};
  s.clips.resize(2);
  // Folders are counted as distinct names regardless of case, so these two are one.
  s.clips[0].folders = {"Drone", "drone"};
  // With the "ç" of the other clip this makes one tag: case is folded outside ASCII as well.
  s.clips[0].tags = {"Ç"};
  s.clips[1].tags = {"ç"};
  // The range counts as one scene, and its "n" is a note. Together with the clip note "x" below,
  // that makes two notes.
  s.clips[0].ranges = {{std::nullopt, "n", 0, 10}};
  s.clips[0].markers = {{"HiLight", std::nullopt, 5, 5}};
  s.clips[1].note = "x";
  s.clips[1].rating = 3;
  // Clips are either vertical or horizontal in the totals, so one of the two is left for yatay.
  s.clips[1].portrait = true;
  EXPECT_EQ(
      link_report(s).dump(),
      R"({"satirlar":[{"veri":"klasor","adet":1,"fcpxml":"tam","xmeml":"tam","yan":"tam"},)"
      R"({"veri":"sahne","adet":1,"fcpxml":"tam","xmeml":"tam","yan":"tam"},)"
      R"({"veri":"an","adet":1,"fcpxml":"tam","xmeml":"tam","yan":"tam"},)"
      R"({"veri":"not","adet":2,"fcpxml":"tam","xmeml":"tam","yan":"tam"},)"
      R"({"veri":"etiket","adet":1,"fcpxml":"tam","xmeml":"kismi","yan":"tam"},)"
      R"({"veri":"puan","adet":1,"fcpxml":"yok","xmeml":"yok","yan":"tam"}],"klip":2,"atlanan":1,"dikey":1,"yatay":1})");
}

}  // namespace
}  // namespace corvak::link
