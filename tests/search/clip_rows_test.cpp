// Clip rows read from a real catalogue: the 44 keys in order, copy counts,
// the playback policy table, and the availability marks on real paths.
#include "search/clip_rows.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "clip_catalogue.h"
#include "kayip_izci/lost_file_sets.h"
#include "support/temp_dir.h"

namespace corvak {
namespace {

using search::VideoRow;
using Ids = std::vector<std::int64_t>;
using json = nlohmann::ordered_json;

// Reads rows for given ids from a catalogue, marks their availability and writes them as JSON. The
// fixtures insert clips and settings with SQL, call the search functions and compare single
// fields, whole key lists or the exact text. One fixture feeds map_row with literal columns to
// reach values that ordinary rows do not hold, and the last test needs no database at all. The
// availability tests also use sets kept outside the fixture, which have to be emptied after each
// test.
class ClipRows : public testing::ClipCatalogueTest {
 protected:
  // Returns a value, so it cannot use the ASSERT macros, which need a void function. An id that is
  // not found fails the size check and yields a default VideoRow, so front() is not called on an
  // empty vector.
  VideoRow row(std::int64_t id) {
    auto rows = search::list_clips_by_ids(db(), Ids{id});
    EXPECT_TRUE(rows) << rows.error().message;
    EXPECT_EQ(rows->size(), 1u);
    return rows->empty() ? VideoRow{} : rows->front();
  }
  json row_json(std::int64_t id) { return search::serialize_clip_row(row(id)); }
};

TEST_F(ClipRows, EveryRowHasTheFortyFourKeysInOrder) {
  // With captured_at NULL, shot_at falls back to mtime and becomes 77, while captured_at itself
  // stays null in the output.
  const auto id = add("/a.mov", "captured_at = NULL, mtime = 77");
  const std::vector<VideoRow> rows = {row(id)};
  // Parsing into ordered_json keeps the text's own member order; a sorting json type would hide a
  // wrong order.
  const auto parsed = json::parse(search::clip_rows_to_json(rows));
  ASSERT_EQ(parsed.size(), 1u);
  std::vector<std::string> keys;
  for (const auto& [key, value] : parsed[0].items()) keys.push_back(key);
  // This order is part of what callers get. Adding or removing a member also changes the count of
  // 44 that both driver tests check.
  const std::vector<std::string> expected = {"id",
                                             "path",
                                             "file_name",
                                             "size",
                                             "mtime",
                                             "duration_ms",
                                             "width",
                                             "height",
                                             "codec",
                                             "fps",
                                             "thumb_path",
                                             "thumb_ms",
                                             "filmstrip_path",
                                             "state",
                                             "rating",
                                             "tags",
                                             "note",
                                             "dupes",
                                             "in_col",
                                             "first_col",
                                             "proxy_path",
                                             "rotation",
                                             "collection_names",
                                             "camera",
                                             "shot_at",
                                             "captured_at",
                                             "cekim_saat_dilimi",
                                             "has_speech",
                                             "exported",
                                             "title",
                                             "offline",
                                             "offline_birim",
                                             "kayip",
                                             "erisilemiyor",
                                             "dogrudan_oynar",
                                             "atlas_path",
                                             "atlas_hucre_w",
                                             "atlas_hucre_h",
                                             "atlas_sutun",
                                             "atlas_hucre_sayisi",
                                             "atlas_hucre_ms",
                                             "hdr",
                                             "oynatma",
                                             "kare_hizi_degisken"};
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(parsed[0]["shot_at"], 77);
  EXPECT_TRUE(parsed[0]["captured_at"].is_null());
  EXPECT_TRUE(parsed[0]["state"].is_null());
  EXPECT_EQ(parsed[0]["collection_names"], json::array());
  // No rows still make a valid document, an empty array.
  EXPECT_EQ(search::clip_rows_to_json({}), "[]");
}

TEST_F(ClipRows, DecisionsTagsAndCollectionsOfTheRow) {
  const auto id = add("/a.mov", "camera_raw = 'k'");
  // The clip stores the key k and the row shows the display name joined from cameras, FX3.
  sql("INSERT INTO cameras (raw_key, display_name) VALUES ('k', 'FX3')");
  // Two decisions of one kind are stored one after the other; the later one, keep, is what the row
  // shows.
  decide(id, "state", "maybe");
  decide(id, "state", "keep");
  // The rating is stored as text and has to come out as the number 4.
  decide(id, "rating", "4");
  // The sort_order is the reverse of the alphabet here, so Zeta before Alpha shows that the names
  // are not sorted by name.
  sql("INSERT INTO tags (id, name) VALUES (1, 'b-roll');"
      "INSERT INTO file_tags (file_id, tag_id) VALUES (" +
      std::to_string(id) +
      ", 1);"
      "INSERT INTO collections (id, name, created_at) VALUES (1, 'Zeta', 0), (2, 'Alpha', 0);"
      "INSERT INTO collection_items (collection_id, file_id, sort_order) VALUES (1, " +
      std::to_string(id) + ", 0), (2, " + std::to_string(id) + ", 1)");
  const json j = row_json(id);
  EXPECT_EQ(j["state"], "keep");
  EXPECT_EQ(j["rating"], 4);
  EXPECT_EQ(j["tags"], "b-roll");
  EXPECT_EQ(j["in_col"], 2);
  EXPECT_EQ(j["first_col"], "Zeta");
  EXPECT_EQ(j["collection_names"], (json{"Zeta", "Alpha"}));
  EXPECT_EQ(j["camera"], "FX3");
}

TEST_F(ClipRows, CopiesCountLiveFilesOfOneContent) {
  const auto lone = add("/lone.mov");
  const auto a = add("/a.mov", "content_id = 'same'");
  const auto b = add("/b.mov", "content_id = 'same'");
  EXPECT_EQ(row(lone).dupes, 0);
  EXPECT_EQ(row(a).dupes, 2);
  EXPECT_EQ(row(b).dupes, 2);
  // A removed copy leaves the count. The remaining clip counts itself, so it drops from 2 to 1 and
  // not to 0 like the clip without a shared content_id.
  sql("UPDATE files SET deleted_at = 5 WHERE id = " + std::to_string(b));
  EXPECT_EQ(row(a).dupes, 1);
}

TEST_F(ClipRows, RowsForIdsFollowTheCallersOrderOnce) {
  for (int i = 1; i <= 5; ++i) add("/c" + std::to_string(i) + ".mov");
  const auto removed = add("/gone.mov", "deleted_at = 9");
  // Moves the removed clip to an id well away from the others, so that 99 exists in the table but
  // must not be returned.
  sql("UPDATE files SET id = 99 WHERE id = " + std::to_string(removed));
  // The second 5 is dropped and 99 is skipped because it is removed, which leaves 5, 3 in the
  // order asked for and not in id order.
  auto rows = search::list_clips_by_ids(db(), Ids{5, 3, 5, 99});
  ASSERT_TRUE(rows);
  Ids ids;
  for (const auto& r : *rows) ids.push_back(r.id);
  EXPECT_EQ(ids, (Ids{5, 3}));
  // An empty list of ids is a success with no rows, not an error.
  EXPECT_TRUE(search::list_clips_by_ids(db(), Ids{})->empty());
}

TEST_F(ClipRows, RowsForIdsInAnyOrderWithRepeatsAndGaps) {
  for (int i = 1; i <= 6; ++i) add("/c" + std::to_string(i) + ".mov");
  // Makes 4 an id that exists but is removed, beside 40, which was never added. Both are gaps in
  // the cases below.
  sql("UPDATE files SET deleted_at = 9 WHERE id = 4");
  const struct {
    // A repeated id keeps its first position: 1, 2, 1, 2, 6, 1 gives 1, 2, 6. Gaps close up
    // without a placeholder: 3, 4, 1, 40, 6 gives 3, 1, 6.
    Ids given, want;
  } cases[] = {
      {{6, 5, 3, 2, 1}, {6, 5, 3, 2, 1}},
      {{2, 6, 1, 3}, {2, 6, 1, 3}},
      {{3, 4, 1, 40, 6}, {3, 1, 6}},
      {{1, 2, 1, 2, 6, 1}, {1, 2, 6}},
      {{5, 5, 5}, {5}},
      {{4, 40}, {}},
  };
  for (const auto& c : cases) {
    auto rows = search::list_clips_by_ids(db(), c.given);
    ASSERT_TRUE(rows);
    Ids ids;
    for (const auto& r : *rows) ids.push_back(r.id);
    EXPECT_EQ(ids, c.want) << ::testing::PrintToString(c.given);
  }
}

TEST_F(ClipRows, AClipInNoCollectionHasNoneBesideOneInTwo) {
  const auto alone = add("/alone.mov");
  const auto filed = add("/filed.mov");
  // The sort_order runs against the collection ids here, so A before B rules out an order by id.
  // Together with the Zeta and Alpha case, which rules out an order by name, this leaves
  // sort_order as the one that fits both.
  sql("INSERT INTO collections (id, name, created_at) VALUES (1, 'B', 0), (2, 'A', 0);"
      "INSERT INTO collection_items (collection_id, file_id, sort_order) VALUES (1, " +
      std::to_string(filed) + ", 1), (2, " + std::to_string(filed) + ", 0)");
  // Both clips are read in one call, the filed one first, so names carried over from one row to
  // the next would show up on the second.
  auto rows = search::list_clips_by_ids(db(), Ids{filed, alone});
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].collection_names, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ((*rows)[0].in_col, 2);
  EXPECT_EQ((*rows)[0].first_col, "A");
  EXPECT_TRUE((*rows)[1].collection_names.empty());
  EXPECT_EQ((*rows)[1].in_col, 0);
  // Being in no collection reads differently in each field: an empty list, a count of 0 and no
  // first name.
  EXPECT_EQ((*rows)[1].first_col, std::nullopt);
  EXPECT_EQ(row_json(alone)["collection_names"], json::array());
}

TEST_F(ClipRows, PlaybackPolicy) {
  struct Case {
    std::string columns, setting;  // setting: "" leaves oynatici.yerel unset
    bool direct;
    std::string policy;
  };
  // The bit rate follows from size and duration: 6250000 bytes over 10000 ms are 5 Mbit/s.
  // Neighbouring cases change one thing at a time. The same 1080p h264 clip loses direct play with
  // a 10-bit pixel format; prores needs the native player, so setting 0 turns dogrudan into
  // kopya_once, and an unset setting acts like 1; dnxhd goes from kopya_once to yalniz_kopya at
  // 8192 wide. A preview marked as impossible gives desteklenmiyor for the reason dosya_bozuk, but
  // not for baska.
  const std::vector<Case> cases = {
      // 3840 wide at 50 Mbit/s: not for the page's player, but the native player takes h264.
      {"codec = 'h264', width = 3840, height = 2160, size = 62500000, duration_ms = 10000, "
       "pix_fmt = 'yuv420p'",
       "", false, "dogrudan"},
      {"codec = 'h264', width = 1920, height = 1080, size = 6250000, duration_ms = 10000, "
       "pix_fmt = 'yuv420p'",
       "0", true, "dogrudan"},
      {"codec = 'h264', width = 1920, height = 1080, size = 6250000, duration_ms = 10000, "
       "pix_fmt = 'yuv420p10le'",
       "0", false, "kopya_once"},
      {"codec = 'prores', width = 1920, height = 1080, size = 1000, duration_ms = 10000", "0",
       false, "kopya_once"},
      {"codec = 'prores', width = 1920, height = 1080, size = 1000, duration_ms = 10000", "", false,
       "dogrudan"},
      {"codec = 'prores', width = 1920, height = 1080, size = 1000, duration_ms = 10000", "1",
       false, "dogrudan"},
      {"codec = 'dnxhd', width = 1920, height = 1080, size = 1000, duration_ms = 10000", "", false,
       "kopya_once"},
      {"codec = 'dnxhd', width = 8192, height = 4320, size = 1000, duration_ms = 10000", "", false,
       "yalniz_kopya"},
      {"codec = 'h264', color_transfer = 's-log3', width = 1920, height = 1080, size = 1000, "
       "pix_fmt = 'yuv420p'",
       "0", true, "yalniz_kopya"},
      {"codec = 'h264', yetenek_onizleme = 0, yetenek_onizleme_neden = 'dosya_bozuk', pix_fmt = "
       "'yuv420p'",
       "", true, "desteklenmiyor"},
      {"codec = 'h264', yetenek_onizleme = 0, yetenek_onizleme_neden = 'baska', pix_fmt = "
       "'yuv420p'",
       "", true, "dogrudan"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Clears what the case before left behind. Unset and 0 are different inputs, so an empty
    // setting must not be inserted as a value.
    sql("DELETE FROM settings WHERE key = 'oynatici.yerel'");
    if (!c.setting.empty())
      sql("INSERT INTO settings (key, value) VALUES ('oynatici.yerel', '" + c.setting + "')");
    const VideoRow r = row(add("/p" + std::to_string(++n) + ".mov", c.columns));
    // The two results are independent: the s-log3 clip can be played directly and still gets
    // yalniz_kopya, and prores under the native player is the other way round.
    EXPECT_EQ(r.dogrudan_oynar, c.direct) << c.columns;
    EXPECT_EQ(r.oynatma, c.policy) << c.columns << " / " << c.setting;
  }
}

TEST_F(ClipRows, ColourAndSpeechFlags) {
  struct Case {
    std::string transfer;
    std::optional<bool> hdr;
  };
  // The transfers are SQL literals, so NULL and an empty string can both be stored. Both mean
  // unknown and give no value instead of false. A log curve such as S-LOG3 is known and is not
  // HDR.
  for (const Case& c : std::vector<Case>{{"NULL", std::nullopt},
                                         {"''", std::nullopt},
                                         {"'bt709'", false},
                                         {"'arib-std-b67'", true},
                                         {"'smpte2084'", true},
                                         {"'S-LOG3'", false}})
    EXPECT_EQ(row(add("/h" + c.transfer + ".mov", "color_transfer = " + c.transfer)).hdr, c.hdr)
        << c.transfer;

  const auto silent = add("/s.mov");
  const auto spoken = add("/v.mov");
  const auto none = add("/n.mov");
  // Three outcomes are told apart. A transcript of nothing but spaces gives false, a stretch of
  // speech activity gives true even with no text, and a clip without moments gives no value.
  sql("INSERT INTO moments (file_id, start_ms, end_ms, kind, text) VALUES (" +
      std::to_string(silent) + ", 0, 10, 'transcript', '  '), (" + std::to_string(spoken) +
      ", 0, 500, 'speech_activity', NULL)");
  EXPECT_EQ(row(none).has_speech, std::nullopt);
  EXPECT_EQ(row(silent).has_speech, false);
  EXPECT_EQ(row(spoken).has_speech, true);
}

// A row read from a statement of literal columns: the reader's own checks.
class MappedRow : public testing::ClipCatalogueTest {
 protected:
  // Builds one row of 43 literal columns, numbered from 0, in the order map_row reads them. Size
  // is column 3, the collection names are column 19 and the zone is column 42. A change to the
  // column order in the reader has to be followed here, or the arguments land in other fields.
  db::SqlResult<VideoRow> map(const std::string& size, const std::string& names,
                              const std::string& zone) {
    std::string columns = "1, '/p', 'p', " + size + ", 0";
    // Columns 16, 17, 21 and 22 get 0 where the rest of the filler is NULL.
    for (int c = 5; c <= 42; ++c)
      columns += c == 16 || c == 17 || c == 21 || c == 22 ? ", 0"
                 : c == 19                                ? ", " + names
                 : c == 42                                ? ", " + zone
                                                          : ", NULL";
    auto stmt = db().prepare("SELECT " + columns);
    EXPECT_TRUE(stmt);
    // The statement must stand on a row before map_row reads its columns.
    EXPECT_TRUE(*stmt->step());
    return search::map_row(*stmt);
  }
};

TEST_F(MappedRow, MalformedNamesGiveAnEmptyListAndWrongTypesFail) {
  // Space and a newline after the closing bracket are accepted.
  auto ok = map("5", "'[\"a\",\"b\"] \n'", "3600");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->collection_names, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(ok->cekim_saat_dilimi, 3600);
  // An unclosed array costs the row its names but does not fail the row.
  auto broken = map("5", "'[\"a\"'", "NULL");
  ASSERT_TRUE(broken);
  EXPECT_TRUE(broken->collection_names.empty());
  EXPECT_FALSE(map("'five'", "NULL", "NULL"));
  // 4294967296 is 2 to the power of 32. Cut to 32 bits it would turn into 0, so it has to be
  // refused as out of range.
  EXPECT_FALSE(map("5", "NULL", "4294967296"));
}

class Availability : public testing::ClipCatalogueTest {
 protected:
  // The sets belong to kayip_izci and not to this object, so ids left in them would mark rows in
  // later tests.
  void TearDown() override {
    kayip_izci::replace_missing_file_ids({});
    kayip_izci::replace_unreadable_file_ids({});
  }
  // Sets just the id and the path, which is what the marking is tested on.
  static VideoRow at(std::int64_t id, std::string path) {
    VideoRow r;
    r.id = id;
    r.path = std::move(path);
    return r;
  }
};

TEST_F(Availability, UnreachableRootsAndTheTrackersSets) {
  testing::TempDir dir;
  testing::write_file(dir / "here.mov", "x");
  std::vector<VideoRow> rows = {
      at(1, "/media/u/CARD/DCIM/A.MOV"),          // under the unreachable root
      at(2, "/media/u/CARDX/A.MOV"),              // a longer name is another volume
      at(3, (dir.path() / "gone.mov").string()),  // missing on the start-up disk
      at(4, (dir.path() / "here.mov").string()),  // in the missing set, but there
      at(5, "/media/nobody-here/SD/B.MOV"),       // missing on a volume not mounted
      at(6, (dir.path() / "here.mov").string()),  // in the unreadable set, but readable
  };
  // Ids 1 and 5 are put in the missing set on purpose, although their volumes are away: such clips
  // must end up offline, not lost.
  kayip_izci::replace_missing_file_ids({1, 3, 4, 5});
  kayip_izci::replace_unreadable_file_ids({6});
  const std::vector<std::string> roots = {"/media/u/CARD"};
  // The text /media/u/CARDX/A.MOV begins with /media/u/CARD too, so the root has to match up to a
  // path separator and not as a bare prefix.
  search::mark_clip_availability(roots, rows);
  EXPECT_TRUE(rows[0].offline);
  EXPECT_EQ(rows[0].offline_birim, "CARD");
  EXPECT_FALSE(rows[0].kayip);
  EXPECT_FALSE(rows[1].offline);
  EXPECT_TRUE(rows[2].kayip);
  EXPECT_FALSE(rows[2].offline);
  // Being in the missing set is not enough. The file exists on disk, so the mark is not set.
  EXPECT_FALSE(rows[3].kayip);
  EXPECT_TRUE(rows[4].offline);
  // No given root covers this path, so the volume name SD has to come from the path itself.
  EXPECT_EQ(rows[4].offline_birim, "SD");
  EXPECT_FALSE(rows[4].kayip);
  EXPECT_FALSE(rows[5].erisilemiyor);
}

// The listing writes its text without the tree of values; every byte must be
// what the tree's dump gives, whatever the row holds.
TEST(ClipRowText, TheWrittenTextIsTheDumpOfTheSerializedRows) {
  // Leaves its optional fields unset, so this row covers the nulls; the other named rows are
  // copies of it with changes.
  VideoRow plain;
  plain.id = 7;
  plain.path = "/media/u/CARD/C0001.MP4";
  plain.file_name = "C0001.MP4";
  plain.fps = 25.0;
  plain.oynatma = "yerel";

  VideoRow full = plain;
  full.id = -1;
  // The largest and smallest 64-bit values give the longest integer texts, 19 digits and, for the
  // smallest, a sign as well.
  full.size = std::numeric_limits<std::int64_t>::max();
  full.mtime = std::numeric_limits<std::int64_t>::min();
  full.duration_ms = 0;
  full.width = 3840;
  full.height = 2160;
  full.codec = "hevc";
  // Has 17 significant digits, so a writer that rounds to fewer would differ from the dump.
  full.fps = 23.976023976023978;
  full.thumb_path = "/home/u/.local/share/thumbs/7.jpg";
  full.thumb_ms = 1500;
  full.state = "keep";
  full.rating = 5;
  full.tags = "b-roll,gün batımı";
  full.note = "line one\nline \"two\"\t\\end\x01\x1f\x7f";
  full.dupes = 3;
  full.in_col = 2;
  full.first_col = "Sahne \"1\"";
  // An empty name and one with a quote sit inside the list, where separators and escapes both
  // matter.
  full.collection_names = {"a", "Çekim", "", "q\"uote"};
  full.camera = "FX3";
  full.captured_at = 1700000000000;
  full.cekim_saat_dilimi = -420;
  full.has_speech = false;
  full.exported = true;
  // The bytes 0xff and 0xfe never occur in UTF-8, and 0xc3 at the end starts a pair that is not
  // finished. Both kinds of damage must be replaced just as the dump does it.
  full.title = "\xff\xfe not UTF-8 \xc3";
  full.offline = true;
  full.offline_birim = "KART";
  full.kayip = true;
  full.erisilemiyor = true;
  full.dogrudan_oynar = true;
  full.atlas_path = "/a/b.jpg";
  full.atlas_hucre_w = 160;
  full.atlas_hucre_h = 90;
  full.atlas_sutun = 10;
  full.atlas_hucre_sayisi = 100;
  full.atlas_hucre_ms = "[0,500]";
  full.hdr = true;
  full.kare_hizi_degisken = true;

  VideoRow odd_numbers = plain;
  // JSON has no NaN, and the dump writes null for it.
  odd_numbers.fps = std::numeric_limits<double>::quiet_NaN();
  odd_numbers.rotation = -90;
  VideoRow huge_rate = plain;
  // The dump switches to an exponent for a number this large, 1e+300, but writes 0.0001 of the
  // next row as a plain decimal.
  huge_rate.fps = 1e300;
  VideoRow tiny_rate = plain;
  tiny_rate.fps = 0.0001;

  // No row, one row and five rows cover the brackets and the commas between rows; the last case is
  // a row with nothing set.
  const std::vector<std::vector<VideoRow>> cases = {
      {}, {plain}, {full}, {plain, full, odd_numbers, huge_rate, tiny_rate}, {VideoRow{}}};
  for (const auto& rows : cases) {
    json tree = json::array();
    for (const auto& row : rows) tree.push_back(search::serialize_clip_row(row));
    // The replace handler is needed for the reference too: with the default one, dump throws on
    // the title that is not UTF-8.
    const std::string expected = tree.dump(-1, ' ', false, json::error_handler_t::replace);
    EXPECT_EQ(search::clip_rows_to_json(rows), expected);
    // The variant that returns bytes has to agree with the string variant, byte for byte.
    const auto bytes = search::clip_rows_json_bytes(rows);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), expected);
  }
}

}  // namespace
}  // namespace corvak
