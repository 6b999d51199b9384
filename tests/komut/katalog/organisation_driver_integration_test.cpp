// The catalogue views and the clean-up through corvak-driver on clips
// imported from real files.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/sqlite.h"
#include "imported_clips.h"
#include "support/driver_ordered.h"
#include "support/driver_run.h"
#include "support/driver_session.h"
#include "support/lavfi.h"

namespace corvak {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

using katalog::testing::request;

// The fixture adds nothing to its base. The tests below rely on what they inherit: home_,
// import_clips, exec and rows.
class ViewsDriverTest : public katalog::testing::ImportedClipsTest {};

TEST_F(ViewsDriverTest, ViewsAnswerAsThePageExpects) {
  const auto ids = import_clips(3);
  ASSERT_EQ(ids.size(), 3u);
  const std::int64_t a = ids[0], b = ids[1], c = ids[2];
  // The largest id is computed rather than taken from ids[2], so the test does not depend on the
  // order in which import_clips returns the clips.
  const std::int64_t newest = std::max({a, b, c});
  // Giving a and b the same content_id makes them one duplicate group without needing two
  // identical files on disk, while c stays alone.
  exec("UPDATE files SET content_id = 'same' WHERE id IN (" + std::to_string(a) + ", " +
       std::to_string(b) + ")");
  const fs::path present = home_.path() / "kart" / "var.txt";
  std::ofstream(present) << "x";
  // A link to itself cannot be read even by root (ELOOP).
  const fs::path looping = home_.path() / "dongu.mov";
  fs::create_symlink(looping, looping);

  // The order of the requests is part of the test. Requests 1 to 7 see three clips, request 8
  // removes the newest, and 9 to 12 show what that removal changes and what it leaves as it was.
  const auto run = testing::run_driver(
      home_.path(),
      {
          request(1, "last_file_id"),
          request(2, "short_clip_count"),
          request(3, "short_clip_count", {{"afterId", newest}}),
          request(4, "short_clip_count", {{"afterId", nullptr}}),
          request(5, "duplicate_group", {{"id", c}}),
          request(6, "duplicate_group", {{"id", b}}),
          request(7, "row_by_id", {{"id", a}}),
          request(8, "kutuphaneden_cikar", {{"ids", {newest}}}),
          request(9, "row_by_id", {{"id", newest}}),
          request(10, "last_file_id"),
          request(11, "short_clip_count"),
          request(12, "date_groups"),
          request(13, "reveal_in_folder", {{"path", (home_.path() / "yok.mov").string()}}),
          request(14, "reveal_in_folder", {{"path", "/media/nobody-here/CARD/A001.MOV"}}),
          request(15, "reveal_in_folder", {{"path", looping.string()}}),
          request(16, "reveal_in_folder", {{"path", present.string()}}),
          request(17, "row_by_id", json::object()),
          // Taken as a file beside the driver, never as an option of the opener.
          request(18, "reveal_in_folder", {{"path", "--help"}}),
      },
      "CORVAK_TEST_DESKTOP=log");
  ASSERT_EQ(run.status, 0) << run.log;
  EXPECT_EQ(run.answer(1)["ok"], newest);
  EXPECT_EQ(run.answer(2)["ok"], 3) << "half-second clips are short";
  // No clip has an id above the newest, so counting after it gives 0. A null afterId in the next
  // check acts as if no bound had been given and counts 3 again.
  EXPECT_EQ(run.answer(3)["ok"], 0);
  EXPECT_EQ(run.answer(4)["ok"], 3);
  // A clip without a twin gets an empty list, not a list holding itself. Asking for b below
  // returns both members, b included, in ascending id order.
  EXPECT_EQ(run.answer(5)["ok"], json::array());
  EXPECT_EQ(run.answer(6)["ok"], (json{std::min(a, b), std::max(a, b)}));
  EXPECT_EQ(run.answer(7)["ok"]["id"], a);
  // A removed clip is answered with ok and null, not with err, so a caller has to test the value
  // and not just the presence of ok.
  EXPECT_EQ(run.answer(9), (json{{"id", 9}, {"ok", nullptr}}));
  EXPECT_EQ(run.answer(10)["ok"], newest) << "a removed newest file still counts";
  EXPECT_EQ(run.answer(11)["ok"], 2);
  // The removal leaves two of the three clips, and they fall into a single date group with an
  // empty label.
  ASSERT_EQ(run.answer(12)["ok"].size(), 1u) << run.answer(12).dump();
  EXPECT_EQ(run.answer(12)["ok"][0]["count"], 2);
  EXPECT_EQ(run.answer(12)["ok"][0]["label"], "");
  // The three failures carry different keys: an absent file inside the home, an absent path below
  // /media, and a path that exists but cannot be read. The page can tell them apart by key alone.
  EXPECT_EQ(run.answer(13)["err"], R"(corvak:error:{"key":"error.backend.dosya_bulunamadi"})");
  EXPECT_EQ(run.answer(14)["err"], R"(corvak:error:{"key":"error.backend.file_missing"})");
  EXPECT_EQ(run.answer(15)["err"], R"(corvak:error:{"key":"error.backend.dosya_izin_yok"})");
  EXPECT_EQ(run.answer(16), (json{{"id", 16}, {"ok", nullptr}}));
  // The log writes the home folder as "~", so the expected text holds no part of the temporary
  // path.
  EXPECT_NE(run.log.find("dosya yöneticisinde gösterilecek: file://~/kart/var.txt"),
            std::string::npos)
      << run.log;
  // Request 17 sent an empty argument object, so the missing id must give an error rather than a
  // null row.
  EXPECT_TRUE(run.answer(17).contains("err"));
  EXPECT_EQ(run.answer(18)["err"], R"(corvak:error:{"key":"error.backend.dosya_bulunamadi"})");
}

TEST_F(ViewsDriverTest, CleanupCountsWhatTheMoveWouldTake) {
  const auto ids = import_clips(3);
  ASSERT_EQ(ids.size(), 3u);
  const std::int64_t a = ids[0], b = ids[1], c = ids[2];
  const auto decided = testing::run_driver(
      home_.path(), {
                        request(1, "set_state", {{"ids", {a, b}}, {"value", "reject"}}),
                        request(2, "set_state", {{"ids", {c}}, {"value", "maybe"}}),
                    });
  ASSERT_EQ(decided.status, 0) << decided.log;
  // Rejecting takes a clip out of its collections, so the member is written here.
  exec(
      "INSERT INTO collections (id, name, created_at) VALUES (1, 'K', 1); "
      "INSERT INTO collection_items (collection_id, file_id) VALUES (1, " +
      std::to_string(b) + ")");
  const auto run = testing::run_driver(
      home_.path(), {
                        request(5, "cleanup_preview"),
                        request(6, "cleanup_candidate_ids", {{"scopes", {"reject"}}}),
                        request(7, "cleanup_candidate_ids", {{"scopes", {"keep"}}}),
                        request(8, "cleanup_candidate_ids", {{"scopes", "reject"}}),
                        request(9, "rejects_trash_state"),
                    });
  ASSERT_EQ(run.status, 0) << run.log;
  // The size is read from the catalogue because the byte length of an encoded clip is not known in
  // advance. A missing row makes at(0) throw, which fails the test.
  const auto size_of = [&](std::int64_t id) {
    return std::stoll(rows("SELECT size FROM files WHERE id = " + std::to_string(id)).at(0));
  };
  // Both a and b are rejected, but b was written into a collection, so it is counted as protected
  // and the count of 1 and the bytes belong to a. The text is compared because nlohmann::json
  // sorts its keys and would hide a change in member order.
  EXPECT_EQ(testing::ordered_answer(home_.path(), 5).dump(),
            R"({"count":1,"bytes":)" + std::to_string(size_of(a)) +
                R"(,"protected":1,"never_exported":2,"proxy_only":0,"kartta":0,"takili_degil":0,)"
                R"("takili_olmayan_birimler":[],"bulutlar":[]})");
  // The candidate list must agree with the preview: b is left out here for the same collection
  // membership.
  EXPECT_EQ(run.answer(6)["ok"], json::array({a}));
  EXPECT_EQ(run.answer(7)["ok"], json::array());
  // Scopes must be a list. A bare string is an error and is not read as a list of one.
  EXPECT_TRUE(run.answer(8).contains("err"));
  EXPECT_EQ(testing::ordered_answer(home_.path(), 9).dump(),
            R"({"tasinabilir":3,"kartta":0,"takili_degil":0,"takili_olmayan_birimler":[]})");
}

TEST_F(ViewsDriverTest, RepeatGroupsOnStoredHashes) {
  const auto ids = import_clips(4);
  ASSERT_EQ(ids.size(), 4u);
  const std::string a = std::to_string(ids[0]), b = std::to_string(ids[1]),
                    c = std::to_string(ids[2]), d = std::to_string(ids[3]);
  // a and b 6 bits apart (b sharper), c 7 bits from both, d equal to a but kept.
  exec("UPDATE files SET dhash = 0, sharpness = 1.0 WHERE id = " + a +
       "; UPDATE files SET dhash = 63, sharpness = 2.0 WHERE id = " + b +
       "; UPDATE files SET dhash = 16256, sharpness = 3.0 WHERE id = " + c +
       "; UPDATE files SET dhash = 0, sharpness = 9.0 WHERE id = " + d +
       "; INSERT INTO decisions (file_id, kind, value, created_at) VALUES (" + d +
       ", 'state', 'keep', 1)");
  const auto run = testing::run_driver(home_.path(), {request(1, "repeat_groups")});
  ASSERT_EQ(run.status, 0) << run.log;
  // 63 has six bits set and 16256 has seven, so a and b differ in six bits and form a group, while
  // c, seven bits from a, stays out. b leads because its sharpness of 2.0 beats 1.0. d has the
  // same hash as a and the highest sharpness, yet its keep decision leaves it out.
  EXPECT_EQ(testing::ordered_answer(home_.path(), 1).dump(),
            R"([{"en_net":)" + b + R"(,"uyeler":[)" + b + "," + a + "]}]");
}

TEST_F(ViewsDriverTest, LeftoversGoToTheUsersTrash) {
  const fs::path source = home_.path() / "teslim";
  fs::create_directories(source);
  std::ofstream(source / "A.MOV") << "a";
  std::ofstream(source / "B.MOV") << "bb";
  // One step after the other, as the page takes them: these commands run
  // off the main thread, side by side when sent together.
  testing::DriverSession session(home_.path());
  ASSERT_TRUE(session.started());
  std::map<int, json> answers;
  for (const json& step : {
           request(1, "leftover_scan",
                   {{"source", source.string()}, {"exported", {(source / "A.MOV").string()}}}),
           request(2, "leftover_trash",
                   {{"paths", {(source / "B.MOV").string(), (source / "A.MOV").string()}}}),
           request(3, "leftover_emptied", {{"dirs", {source.string()}}}),
           request(4, "leftover_trash", {{"paths", {source.string()}}}),
           request(5, "leftover_scan", {{"source", source.string()}}),
       }) {
    session.send(step);
    // Waiting for the answer before the next send is what makes the steps sequential, so the trash
    // step acts on what the scan found and the emptied check runs after the move.
    answers[step["id"]] = session.answer(step["id"]);
  }
  ASSERT_EQ(session.close(), 0) << session.log();
  // The scan lists B.MOV with its 2 bytes and leaves out A.MOV, which was passed as exported.
  EXPECT_EQ(
      testing::ordered_session_answer(home_.path(), 1).dump(),
      R"([{"yol":")" + (source / "B.MOV").string() +
          R"(","ad":"B.MOV","tur":"kalan_dosya","bayt":2,"sebep":"aktarilmadi","isaretli":false}])");
  // One refused path does not stop the others: B.MOV is moved, and A.MOV comes back in failed
  // although it exists.
  EXPECT_EQ(testing::ordered_session_answer(home_.path(), 2).dump(),
            R"({"moved":1,"failed":[")" + (source / "A.MOV").string() + R"("]})");
  EXPECT_EQ(answers[3]["ok"], json::array()) << "A.MOV is still there";
  // Step 4 passed the folder itself, and a folder is not moved as a leftover.
  EXPECT_EQ(answers[4]["ok"]["moved"], 0);
  // Step 5 sent no exported list, and that is answered with an error instead of a scan that would
  // report every file as left over.
  EXPECT_TRUE(answers[5].contains("err"));
  // In the freedesktop trash layout the moved file itself lies under Trash/files, here below the
  // data folder of the test home.
  EXPECT_TRUE(fs::exists(home_.path() / "data" / "Trash" / "files" / "B.MOV"));
  EXPECT_TRUE(fs::exists(source / "A.MOV"));
}

}  // namespace
}  // namespace corvak
