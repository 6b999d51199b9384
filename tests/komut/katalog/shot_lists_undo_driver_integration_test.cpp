// Shot lists, removal from the library and undo through corvak-driver, as the
// page calls them, on clips imported from real files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/sqlite.h"
#include "imported_clips.h"
#include "support/driver_run.h"
#include "support/lavfi.h"

namespace corvak {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using Lines = std::vector<std::string>;

using katalog::testing::request;

// The tests address lists, slots and undo groups by the numbers they expect to be handed out,
// counting from 1 in a new catalogue. Adding a request in front of others can therefore shift the
// ids that later requests use.
class ShotListDriverTest : public katalog::testing::ImportedClipsTest {};

TEST_F(ShotListDriverTest, ListsAndSlotsAreEditedAsThePageAsks) {
  const auto ids = import_clips();
  ASSERT_GE(ids.size(), 3u);
  // Request 2 creates list 1 with slots 1 and 2, because the blank name between "a" and "b" is
  // dropped. Request 3 creates list 2 and request 6 adds slot 3. The later requests depend on
  // these ids.
  const auto run = home_.run({
      request(1, "cekim_listeleri"),
      request(2, "cekim_listesi_olustur",
              {{"ad", " trip "}, {"kutucuklar", {"a", " ", "b"}}, {"sablon", "vlog"}}),
      request(3, "cekim_listesi_olustur", {{"ad", "Trip"}, {"kutucuklar", json::array()}}),
      request(4, "cekim_listesi_adlandir", {{"id", 2}, {"ad", "TRIP"}}),
      request(5, "cekim_listesi_adlandir", {{"id", 2}, {"ad", " "}}),
      request(6, "kutucuk_ekle", {{"liste", 1}, {"ad", " "}}),
      request(7, "kutucuk_adlandir", {{"id", 1}, {"ad", ""}}),
      request(8, "kutucuk_tasi", {{"id", 3}, {"sira", 1}}),
      request(9, "kutucuga_koy", {{"kutucuk", 1}, {"id", ids[0]}}),
      request(10, "kutucuklara_koy", {{"kutucuk", 3}, {"ids", {ids[1], ids[2], ids[0]}}}),
      request(11, "kutucuga_koy", {{"kutucuk", 99}, {"id", ids[0]}}),
      request(12, "kutucuk_sil", {{"id", 2}}),
      request(13, "cekim_listeleri"),
      request(14, "kutucuktan_cikar", {{"kutucuk", 3}}),
      request(15, "cekim_listesi_sil", {{"id", 2}}),
      request(16, "kutucuk_tasi", {{"id", 3}}),
  });
  ASSERT_EQ(run.status, 0) << run.log;
  EXPECT_EQ(run.answer(1)["ok"], json::array());
  EXPECT_EQ(run.answer(2)["ok"], 1);
  EXPECT_EQ(run.answer(3)["ok"], 2);
  // Names are compared without regard to case: "TRIP" collides with "trip" of list 1, so the
  // renamed list gets a number and the answer tells the page the name actually stored.
  EXPECT_EQ(run.answer(4)["ok"], "TRIP 2");
  EXPECT_EQ(run.answer(5)["err"], "boş liste adı");
  // Adding a slot with a blank name is allowed and stores a dash, as the listing below shows,
  // while renaming a slot or a list to a blank name is an error.
  EXPECT_EQ(run.answer(6)["ok"], 3);
  EXPECT_EQ(run.answer(7)["err"], "boş kutucuk adı");
  EXPECT_EQ(run.answer(8)["ok"], nullptr);
  EXPECT_EQ(run.answer(9)["ok"], nullptr);
  // Slot 3 (now first) takes the first clip, slot 2 the next; the third clip
  // already stands in slot 1 of the list.
  EXPECT_EQ(run.answer(10)["ok"], (json{{"yerlesmeyen", 0}, {"reddedilen", 0}}));
  EXPECT_EQ(run.answer(11)["err"], R"(corvak:error:{"key":"error.backend.list_slot_missing"})");
  EXPECT_EQ(run.answer(12)["ok"], nullptr);
  const json lists = run.answer(13)["ok"];
  ASSERT_EQ(lists.size(), 2u);
  EXPECT_EQ(lists[0]["ad"], "trip");
  EXPECT_EQ(lists[0]["sablon"], "vlog");
  ASSERT_EQ(lists[0]["kutucuklar"].size(), 2u);
  // Moving slot 3 to the front made the order 3, 1, 2, and deleting slot 2 left 3 and 1. That is
  // why slot 1 is expected at sira 2.
  EXPECT_EQ(lists[0]["kutucuklar"][0]["id"], 3);
  EXPECT_EQ(lists[0]["kutucuklar"][0]["ad"], "\u2014");
  EXPECT_EQ(lists[0]["kutucuklar"][0]["file_id"], ids[1]);
  // The single name is wrapped in Lines so it can be compared with the rows of the query, which
  // also checks that exactly one row came back.
  EXPECT_EQ(Lines{lists[0]["kutucuklar"][0]["klip"]["ad"].get<std::string>()},
            rows("SELECT file_name FROM files WHERE id = " + std::to_string(ids[1])));
  EXPECT_EQ(lists[0]["kutucuklar"][1]["sira"], 2);
  EXPECT_EQ(lists[1]["kutucuklar"], json::array());
  EXPECT_EQ(run.answer(14)["ok"], nullptr);
  EXPECT_EQ(run.answer(15)["ok"], nullptr);
  EXPECT_EQ(run.answer(16)["err"],
            "invalid args `sira` for command `kutucuk_tasi`: command kutucuk_tasi missing required "
            "key sira");
  const std::string A = std::to_string(ids[0]), B = std::to_string(ids[1]);
  // Each undoable request forms one group, so the two clips placed by request 10 share group 2.
  // Deleting a slot or a list has no file_id and shows the list's id behind "k" instead. Creating,
  // renaming and reordering leave no row here.
  EXPECT_EQ(rows("SELECT grup, tur, COALESCE(file_id, 'k' || koleksiyon_id) FROM eylemler ORDER "
                 "BY id"),
            (Lines{"1 kutucuk " + A, "2 kutucuk " + B, "2 kutucuk " + std::to_string(ids[2]),
                   "3 kutucuk_sil k1", "4 kutucuk " + B, "5 cekim_listesi_sil k2"}));
}

TEST_F(ShotListDriverTest, UndoingARejectBringsBackStateMembershipAndSlot) {
  const auto ids = import_clips();
  ASSERT_GE(ids.size(), 3u);
  const auto a = ids[0];
  // The reject comes after the clip has gained a collection, a slot and a keep decision, so that a
  // single undo has three things to restore.
  const auto run = home_.run({
      request(1, "create_collection", {{"name", "Sahil"}}),
      request(2, "set_in_collection", {{"collection", 1}, {"ids", {a}}, {"member", true}}),
      request(3, "cekim_listesi_olustur", {{"ad", "Plan"}, {"kutucuklar", {"giriş", "son"}}}),
      request(4, "kutucuga_koy", {{"kutucuk", 2}, {"id", a}}),
      request(5, "set_state", {{"ids", {a}}, {"value", "keep"}}),
      request(6, "set_state", {{"ids", {a}}, {"value", "reject"}}),
      request(7, "undo_peek"),
      request(8, "undo_history", {{"limit", 11}, {"offset", 0}}),
      request(9, "undo_last"),
      request(10, "undo_grup_canli", {{"grup", 5}}),
      request(11, "undo_peek"),
  });
  ASSERT_EQ(run.status, 0) << run.log;
  EXPECT_EQ(run.answer(7)["ok"], (json{{"tur", "state"}, {"adet", 1}, {"deger", "reject"}}));
  // Six requests change something, but the history holds five groups, because creating a shot list
  // is not recorded. The reject is therefore group 5, the keep 4 and the placement 3.
  EXPECT_EQ(run.answer(8)["ok"].size(), 5u);
  EXPECT_EQ(run.answer(8)["ok"][0],
            (json{{"grup", 5}, {"tur", "state"}, {"adet", 1}, {"deger", "reject"}}));
  // The reject also took the clip out of its collection and its slot. Undoing it reverses three
  // records of the same clip, so the count is 3 and the id appears three times.
  EXPECT_EQ(
      run.answer(9)["ok"],
      (json{{"tur", "state"}, {"adet", 3}, {"ids", {a, a, a}}, {"atlanan", 0}, {"copte", 0}}));
  // Once undone, group 5 is no longer live, and the next peek falls back to the keep decision.
  EXPECT_EQ(run.answer(10)["ok"], false);
  EXPECT_EQ(run.answer(11)["ok"], (json{{"tur", "state"}, {"adet", 1}, {"deger", "keep"}}));
  const std::string A = std::to_string(a);
  EXPECT_EQ(rows("SELECT value FROM decisions WHERE kind = 'state' ORDER BY id DESC LIMIT 1"),
            (Lines{"keep"}));
  EXPECT_EQ(rows("SELECT collection_id, file_id FROM collection_items"), (Lines{"1 " + A}));
  EXPECT_EQ(rows("SELECT id, COALESCE(file_id, '-') FROM cekim_kutucuklari ORDER BY id"),
            (Lines{"1 -", "2 " + A}));

  // Down to the placement: the keep decision and the placement go, newest first.
  const auto back = home_.run({request(1, "undo_to", {{"grup", 3}}), request(2, "undo_peek")});
  ASSERT_EQ(back.status, 0) << back.log;
  // Undoing down to group 3 includes that group: steps 4 and 3 make an adim of 2, and the clip is
  // listed once although both steps touched it.
  EXPECT_EQ(back.answer(1)["ok"],
            (json{{"adim", 2}, {"ids", {a}}, {"atlanan", 0}, {"basarisiz", 0}, {"copte", 0}}));
  EXPECT_EQ(back.answer(2)["ok"], (json{{"tur", "collection"}, {"adet", 1}, {"deger", "1"}}));
  EXPECT_EQ(rows("SELECT COALESCE(file_id, '-') FROM cekim_kutucuklari ORDER BY id"),
            (Lines{"-", "-"}));
  // Undoing the first decision leaves a newest row whose value is NULL. With no row at all, the
  // query would return no line instead of "-".
  EXPECT_EQ(rows("SELECT COALESCE(value, '-') FROM decisions WHERE kind = 'state' ORDER BY id DESC "
                 "LIMIT 1"),
            (Lines{"-"}));
}

TEST_F(ShotListDriverTest, ARemovalIsUndoneWithItsGroup) {
  const auto ids = import_clips();
  ASSERT_GE(ids.size(), 3u);
  const auto a = ids[0];
  const fs::path proxies = home_.data() / "proxies";
  fs::create_directories(proxies);
  std::ofstream(proxies / "a.mp4") << "mp4";
  {
    // The block closes this writing connection before the driver opens the same catalogue.
    auto db = db::Connection::open(home_.data() / "corvak.db", db::OpenMode::ReadWrite);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->execute("UPDATE files SET proxy_path = ?1 WHERE id = ?2",
                            (proxies / "a.mp4").string(), a));
  }
  // The removal names the clip twice together with an id that does not exist, and request 4
  // repeats it for a clip already removed.
  const auto run = home_.run({
      request(1, "cekim_listesi_olustur", {{"ad", "Plan"}, {"kutucuklar", {"giriş"}}}),
      request(2, "kutucuga_koy", {{"kutucuk", 1}, {"id", a}}),
      request(3, "kutuphaneden_cikar", {{"ids", {a, a, 999}}}),
      request(4, "kutuphaneden_cikar", {{"ids", {a}}}),
      request(5, "undo_grup", {{"grup", 2}}),
      request(6, "undo_grup", {{"grup", 2}}),
  });
  ASSERT_EQ(run.status, 0) << run.log;
  // The clip is reported once and the unknown id is left out. The placement was group 1, so the
  // removal is group 2.
  EXPECT_EQ(run.answer(3)["ok"], (json{{"ids", {a}}, {"grup", 2}}));
  // When nothing is removed no undo group is opened, and 0 stands for its absence.
  EXPECT_EQ(run.answer(4)["ok"], (json{{"ids", json::array()}, {"grup", 0}}));
  EXPECT_EQ(run.answer(5)["ok"]["tur"], "kutuphaneden_cikar");
  // The undo covers two records: the clip itself and the slot it had left. Undoing the same group
  // again answers null.
  EXPECT_EQ(run.answer(5)["ok"]["adet"], 2);
  EXPECT_EQ(run.answer(6)["ok"], nullptr);
  // The proxy file is deleted for good. The undo brings back the clip but not the copy, so
  // proxy_path must be NULL rather than name a file that is gone.
  EXPECT_FALSE(fs::exists(proxies / "a.mp4"));
  EXPECT_EQ(rows("SELECT COALESCE(deleted_at, '-'), COALESCE(proxy_path, '-') FROM files WHERE id "
                 "= " +
                 std::to_string(a)),
            (Lines{"- -"}));
  EXPECT_EQ(rows("SELECT file_id FROM cekim_kutucuklari"), (Lines{std::to_string(a)}));
  const std::string log = corvak::testing::read_file(home_.log_file());
  EXPECT_NE(log.find("kütüphaneden çıkarıldı: 1 klip, 1 önizleme kopyası"), std::string::npos);
  EXPECT_NE(log.find("kütüphaneden çıkarıldı: 0 klip, 0 önizleme kopyası"), std::string::npos);
}

TEST_F(ShotListDriverTest, ACopyRejectionIsUndoneWithItsGroup) {
  // The twin flag adds a fourth clip, which is taken from the end of the list.
  const auto ids = import_clips(3, /*twin=*/true);
  ASSERT_GE(ids.size(), 4u);
  const auto kept = ids[0], twin = ids.back();
  const auto rejected = home_.run({
      request(1, "set_note", {{"ids", {twin}}, {"note", "ikiz notu"}}),
      request(2, "kopyalari_ele", {{"kalan", kept}, {"gidenler", {kept, twin}}}),
  });
  ASSERT_EQ(rejected.status, 0) << rejected.log;
  const json answer = rejected.answer(2)["ok"];
  // The kept clip was also named among those to go, and it must not be rejected: the answer holds
  // the twin alone.
  ASSERT_EQ(answer["elenen"], json::array({twin})) << rejected.answer(2).dump();
  // The group number is taken from the answer, because the note set beforehand may have used a
  // group of its own.
  const auto grup = answer["grup"].get<std::int64_t>();
  const std::string T = std::to_string(twin);
  EXPECT_EQ(rows("SELECT value FROM decisions WHERE kind = 'state' AND file_id = " + T +
                 " ORDER BY id DESC LIMIT 1"),
            (Lines{"reject"}));
  // The undo is sent in a separate run, so it has to work from what the catalogue holds.
  const auto undone = home_.run(
      {request(1, "undo_grup", {{"grup", grup}}), request(2, "undo_grup_canli", {{"grup", grup}})});
  ASSERT_EQ(undone.status, 0) << undone.log;
  EXPECT_EQ(undone.answer(1)["ok"]["atlanan"], 0) << undone.answer(1).dump();
  EXPECT_EQ(undone.answer(2)["ok"], false);
  EXPECT_EQ(rows("SELECT COALESCE(value, '-') FROM decisions WHERE kind = 'state' AND file_id = " +
                 T + " ORDER BY id DESC LIMIT 1"),
            (Lines{"-"}));
  // The twin carried a note before the rejection. After the undo the kept clip must have none.
  EXPECT_EQ(rows("SELECT COALESCE(note, '-') FROM files WHERE id = " + std::to_string(kept)),
            (Lines{"-"}));
}

}  // namespace
}  // namespace corvak
