// Duplicate copies on real files and a real catalogue: planning, the byte
// check's outcomes, carrying data over to the copy that stays, and one undo.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "db/migration.h"
#include "katalog/undo_engine.h"
#include "kopya/cleanup_locations.h"
#include "kopya/duplicates.h"
#include "support/temp_dir.h"

namespace corvak::kopya {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// Size and content id are the same in each row, so a group's outcome depends on the time, the
// state and the id alone.
DuplicateGroupRow row(std::int64_t id, std::int64_t when,
                      std::optional<std::string> state = std::nullopt) {
  return {"/p/" + std::to_string(id), id, 10, when, "c", std::move(state)};
}

TEST(PlanDuplicateGroups, WhichCopyStays) {
  // iki_keep counts groups left without a plan because more than one copy is marked keep.
  struct Case {
    const char* name;
    DuplicateGroup group;
    std::optional<std::int64_t> stays;  // none: no plan
    std::vector<std::int64_t> copies;
    std::uint64_t iki_keep = 0;
  };
  // State outranks age: keep beats maybe, and maybe beats no state. In "one keep stays" row 3 is
  // both the oldest, at 1, and a maybe, yet row 2 at 50 stays. Time and then id decide between
  // equals. A reject is taken out before this, so a group with one other copy has nothing left to
  // plan.
  const std::vector<Case> cases{
      {"earliest when", {row(1, 30), row(2, 10), row(3, 20)}, 2, {1, 3}},
      {"equal when, smallest id", {row(1, 10), row(2, 10)}, 1, {2}},
      {"maybe stays though younger", {row(1, 5), row(2, 50, "maybe")}, 2, {1}},
      {"one keep stays", {row(1, 5), row(2, 50, "keep"), row(3, 1, "maybe")}, 2, {1, 3}},
      {"two keep left alone",
       {row(1, 5, "keep"), row(2, 6, "keep"), row(3, 1)},
       std::nullopt,
       {},
       1},
      {"rejects are not candidates", {row(1, 5, "reject"), row(2, 6)}, std::nullopt, {}},
      {"rejects are not copies", {row(1, 1, "reject"), row(2, 6), row(3, 7)}, 2, {3}},
  };
  for (const auto& c : cases) {
    const Plans p = plan_duplicate_groups({c.group});
    EXPECT_EQ(p.iki_keep, c.iki_keep) << c.name;
    // Without a plan the checks below must be skipped, since plans[0] would not exist.
    if (!c.stays) {
      EXPECT_TRUE(p.plans.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(p.plans.size(), 1u) << c.name;
    EXPECT_EQ(p.plans[0].kept.id, *c.stays) << c.name;
    std::vector<std::int64_t> copies;
    for (const auto& item : p.plans[0].copies) copies.push_back(item.id);
    EXPECT_EQ(copies, c.copies) << c.name;
  }
}

class Catalogue : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = db::Connection::open_in_memory();
    ASSERT_TRUE(db);
    ASSERT_TRUE(db::migrate_catalogue(*db, db::PreMigrationBackup::NotWanted));
    catalogue_ = std::make_unique<Guarded<db::Connection>>(std::move(*db));
  }
  // The hook is process-wide and a test's lambda may refer to its local variables, so it has to be
  // cleared before the next test runs.
  void TearDown() override { copy_check_detail::set_after_chunk_hook({}); }

  // Each helper takes the lock for its own call and gives it back on return, so a test should not
  // call one while it holds the lock itself.
  void sql(const std::string& text) {
    auto c = catalogue_->lock();
    auto r = (*c)->exec(text);
    ASSERT_TRUE(r) << r.error().message << "\n" << text;
  }
  // A NULL value and a query without rows both read as "<null>".
  std::string text(const std::string& query) {
    auto c = catalogue_->lock();
    auto r = (*c)->query_optional_text(query);
    EXPECT_TRUE(r) << r.error().message;
    return r && *r ? **r : "<null>";
  }
  // A file on disk and its catalogue row.
  fs::path add(std::int64_t id, const std::string& name, const std::string& bytes,
               const std::string& cid, std::int64_t when = 100, const fs::path& folder = {}) {
    const fs::path p = (folder.empty() ? dir_.path() : folder) / name;
    // Empty bytes leave an existing file as it is and create a missing one as an empty file; other
    // bytes overwrite.
    if (!bytes.empty() || !fs::exists(p)) write_file(p, bytes);
    add_row(id, p.string(), static_cast<std::int64_t>(bytes.size()), cid, when);
    return p;
  }
  // Adds a catalogue row without touching the disk, for copies that are missing or made in another
  // way. The values are joined into the SQL text, so paths must not contain a single quote.
  void add_row(std::int64_t id, const std::string& path, std::int64_t size, const std::string& cid,
               std::int64_t when = 100) {
    sql("INSERT INTO files (id, path, file_name, size, mtime, created_at, content_id) VALUES (" +
        std::to_string(id) + ", '" + path + "', '" + fs::path(path).filename().string() + "', " +
        std::to_string(size) + ", " + std::to_string(when) + ", 0, '" + cid + "')");
  }
  // Runs the whole path: load the groups, plan them, compare the bytes and reject what matches,
  // collecting progress in events_. The inner block ends the lock before the check starts, because
  // the check is handed the guarded connection and not a locked one.
  CopyCheckResult bulk() {
    Plans plans;
    {
      auto c = catalogue_->lock();
      auto groups = load_duplicate_groups(**c);
      EXPECT_TRUE(groups);
      plans = plan_duplicate_groups(*groups);
    }
    auto r = verify_and_reject_copies(*catalogue_, plans.plans, plans.iki_keep, true, {},
                                      [this](const nlohmann::json& p) { events_.push_back(p); });
    EXPECT_TRUE(r) << r.error();
    return r.value_or(CopyCheckResult{});
  }
  // The decision with the highest id counts as the current state. A file without a state decision
  // shows as "-".
  std::string states() {
    return text(
        "SELECT group_concat(id || '=' || COALESCE((SELECT value FROM decisions d WHERE d.file_id "
        "= f.id "
        "AND kind = 'state' ORDER BY d.id DESC LIMIT 1), '-'), ' ') FROM files f ORDER BY id");
  }

  TempDir dir_;
  std::unique_ptr<Guarded<db::Connection>> catalogue_;
  std::vector<nlohmann::json> events_;
};

TEST_F(Catalogue, ByteCheckOutcomes) {
  // At 9 MiB the changed last byte falls in the second chunk, so a comparison that ended after the
  // first would wrongly confirm file 3.
  const std::string body(9 << 20, 'x');  // more than one 8 MiB chunk
  std::string last_differs = body;
  last_differs.back() = 'y';
  // The process id makes the volume name one that is very unlikely to exist on the machine running
  // the test.
  const fs::path gone =
      fs::path("/media") / ("corvak-kopya-" + std::to_string(::getpid())) / "GONE";
  add(1, "a.mov", body, "A", 10);
  add(2, "a-same.mov", body, "A", 20);
  add(3, "a-last.mov", last_differs, "A", 30);
  add(4, "a-short.mov", body.substr(1), "A", 40);
  add_row(5, (gone / "a.mov").string(), static_cast<std::int64_t>(body.size()), "A", 50);
  add(6, "b.mov", "bbbb", "B", 10);
  // The link has the same bytes as b.mov because it is the same file. Rejecting it would count one
  // stored file as two, so it must not be confirmed as a copy.
  fs::create_hard_link(dir_ / "b.mov", dir_ / "b-link.mov");
  add_row(7, (dir_ / "b-link.mov").string(), 4, "B", 20);
  // The copy that stays is on a disk that is not connected.
  add_row(8, (gone / "c.mov").string(), 3, "C", 1);
  add(9, "c.mov", "ccc", "C", 10);
  add(10, "c2.mov", "ccc", "C", 11);

  // Files 9 and 10 are present and equal to each other, but the copy they would be measured
  // against cannot be read, so neither is rejected.
  const CopyCheckResult r = bulk();
  EXPECT_EQ(r.elenen, (Ids{2}));
  EXPECT_EQ(r.farkli, 3u);        // last byte, one byte short, the hard link
  EXPECT_EQ(r.baglanti_yok, 3u);  // 5, and both copies of the group kept on GONE
  EXPECT_FALSE(r.iptal);
  EXPECT_GT(r.grup, 0);
  EXPECT_EQ(states(), "1=- 2=reject 3=- 4=- 5=- 6=- 7=- 8=- 9=- 10=-");
  ASSERT_GE(events_.size(), 2u);
  // The total is compared with itself, so this checks that the first event has exactly these two
  // keys and starts at 0 bytes read.
  EXPECT_EQ(events_.front(),
            (nlohmann::json{{"okunan", 0}, {"toplam", events_.front()["toplam"]}}));
  // The total is twice the size of the planned copies, as each is read along with the kept one.
  // Copies 2 to 5 add four bodies less one byte, the link 4, and the two of group C 3 each. With a
  // body of 9437184 bytes that is 2 * 37748745 = 75497490, unreachable copies included.
  EXPECT_EQ(events_.back()["toplam"], 2 * (4 * body.size() - 1 + 4 + 6));
}

TEST_F(Catalogue, RewrittenDuringTheReadAndCancelledNeverConfirm) {
  add(1, "a.mov", "same bytes", "A", 10);
  const fs::path copy = add(2, "b.mov", "same bytes", "A", 20);
  // Moves the copy's modification time during the read while its bytes and size stay the same. The
  // contents still match, so the time is what must stop the confirmation.
  copy_check_detail::set_after_chunk_hook([&](const std::string&) {
    const auto later = fs::last_write_time(copy) + std::chrono::seconds(5);
    fs::last_write_time(copy, later);
  });
  CopyCheckResult r = bulk();
  EXPECT_TRUE(r.elenen.empty());
  EXPECT_EQ(r.farkli, 1u);

  // Setting the flag from the hook makes the cancel arrive in the middle of a read, after the
  // check has begun. The first run rejected nothing, so the same group is planned again.
  copy_check_detail::set_after_chunk_hook(
      [](const std::string&) { copy_check_cancel_flag().store(true); });
  const std::string before = states();
  r = bulk();
  EXPECT_TRUE(r.iptal);
  EXPECT_EQ(r.grup, 0);
  EXPECT_TRUE(r.elenen.empty());
  EXPECT_EQ(states(), before);
  // A cancelled run must not leave an entry to undo.
  EXPECT_EQ(text("SELECT COUNT(*) FROM eylemler"), "0");
}

TEST_F(Catalogue, CarryOverAndOneUndo) {
  add(1, "keep.mov", "clip", "A", 10);
  add(2, "copy1.mov", "clip", "A", 20);
  add(3, "copy2.mov", "clip", "A", 30);
  // Each value has a conflict or a duplicate to settle. The notes are A, B with spaces around it,
  // and A again, so the result is trimmed and holds A once. The ratings are 2, 4 and 3, and the
  // highest wins. Both copies have the same scene from 1000 to 2000, which must arrive as one
  // clip.
  sql("UPDATE files SET note = 'A' WHERE id = 1; UPDATE files SET note = ' B ' WHERE id = 2;"
      "UPDATE files SET note = 'A', title = 'Interview' WHERE id = 3;"
      "INSERT INTO decisions (file_id, kind, value, created_at) VALUES (1, 'rating', '2', 1), (2, "
      "'rating', '4', 1),"
      " (3, 'rating', '3', 1), (1, 'state', 'maybe', 1);"
      "INSERT INTO collections (id, name, created_at) VALUES (7, 'Seçki', 1);"
      "INSERT INTO collection_items (collection_id, file_id, sort_order) VALUES (7, 2, 0);"
      "INSERT INTO tags (id, name) VALUES (5, 'drone');"
      "INSERT INTO file_tags (file_id, tag_id, source) VALUES (3, 5, 'manual');"
      "INSERT INTO clips (file_id, start_ms, end_ms, is_whole_file, title) VALUES (2, 1000, 2000, "
      "0, 'scene'),"
      " (3, 1000, 2000, 0, 'scene');");
  // Puts everything the carry-over can change in this test into one string, so that a single
  // comparison after the undo shows whether it was all restored.
  const auto snapshot = [this] {
    return text(
               "SELECT COALESCE(note, '-') || '|' || COALESCE(title, '-') FROM files WHERE id = "
               "1") +
           " " +
           text("SELECT group_concat(collection_id || ':' || file_id) FROM collection_items") +
           " " + text("SELECT group_concat(tag_id || ':' || file_id) FROM file_tags") + " " +
           text("SELECT COUNT(*) FROM clips WHERE file_id = 1 AND is_whole_file = 0") + " " +
           text(
               "SELECT value FROM decisions WHERE file_id = 1 AND kind = 'rating' ORDER BY id DESC "
               "LIMIT 1") +
           " " + states();
  };
  const std::string before = snapshot();

  // "maybe" stays the copy that stays; both copies are identical to it.
  const CopyCheckResult r = bulk();
  ASSERT_EQ(r.elenen, (Ids{2, 3}));
  EXPECT_EQ(text("SELECT note FROM files WHERE id = 1"), "A\n\nB");
  EXPECT_EQ(text("SELECT title FROM files WHERE id = 1"), "Interview");
  EXPECT_EQ(text("SELECT value FROM decisions WHERE file_id = 1 AND kind = 'rating' ORDER BY id "
                 "DESC LIMIT 1"),
            "4");
  EXPECT_EQ(text("SELECT COUNT(*) FROM clips WHERE file_id = 1 AND is_whole_file = 0"), "1");
  // The collection entry moves instead of being duplicated: file 2 is no longer listed once file 1
  // is.
  EXPECT_EQ(text("SELECT group_concat(file_id) FROM collection_items WHERE collection_id = 7"),
            "1");
  EXPECT_EQ(text("SELECT COUNT(*) FROM file_tags WHERE file_id = 1 AND tag_id = 5"), "1");
  EXPECT_EQ(states(), "1=- 2=reject 3=reject");  // "maybe" cleared on joining the collection
  // Rejections and carried data share one group number, which is what lets a single undo take back
  // the whole run.
  EXPECT_EQ(text("SELECT COUNT(DISTINCT grup) FROM eylemler"), "1");

  {
    // undo_group needs the locked connection, and the block releases it before snapshot(), whose
    // queries lock again.
    auto c = catalogue_->lock();
    auto undone = katalog::undo_group(**c, r.grup, 2);
    ASSERT_TRUE(undone) << undone.error();
    ASSERT_TRUE(*undone);
    EXPECT_EQ((*undone)->atlanan, 0);
  }
  EXPECT_EQ(snapshot(), before);
}

// Calls the writer directly with a plan that no longer fits the catalogue, as can happen when
// decisions change between the byte check and the write.
TEST_F(Catalogue, DecisionWriterValidatesAgain) {
  add(1, "k.mov", "x", "A");
  add(2, "c.mov", "x", "A");
  add(3, "other.mov", "x", "B");
  sql("INSERT INTO decisions (file_id, kind, value, created_at) VALUES (2, 'state', 'keep', 1)");
  auto c = catalogue_->lock();
  // A copy marked keep meanwhile, and one whose identity differs, are dropped.
  auto r = reject_verified_copies(**c, {{1, {2, 3, 1}}}, {}, true, 5);
  ASSERT_TRUE(r) << r.error();
  // File 2 is marked keep and file 3 has another content id, which gives two dropped. The list
  // also names file 1, the copy that stays; it is neither rejected nor counted. With nothing
  // rejected the group number stays 0.
  EXPECT_TRUE(r->rejected.empty());
  EXPECT_EQ(r->dropped, 2u);
  EXPECT_EQ(r->grup, 0);
}

TEST_F(Catalogue, ExtraCopiesOfTheCleanUp) {
  add(1, "a.mov", "same", "A");
  add(2, "a-copy.mov", "same", "A");
  add(3, "b.mov", "other", "B");
  add(4, "b-copy.mov", "other", "B");
  add(5, "empty.mov", "", "E");
  sql("INSERT INTO collections (id, name, created_at) VALUES (1, 'c', 1);"
      "INSERT INTO collection_items (collection_id, file_id) VALUES (1, 4);");
  // An empty request succeeds and still returns both keys, with group number 0. The dumped text is
  // compared, so the order of the keys matters too.
  auto none = reject_extra_copies(*catalogue_, {}, {});
  ASSERT_TRUE(none);
  EXPECT_EQ(none->dump(), R"({"grup":0,"ids":[]})");
  // 2 is the extra copy of 1 (smaller id stays); 4 is in a collection, so 3
  // is the extra copy and 4 stays; 5 is empty.
  auto r = reject_extra_copies(*catalogue_, {1, 2, 3, 4, 5}, {});
  ASSERT_TRUE(r) << r.error();
  // Being in a collection outranks the smaller id, which is why 3 goes and not 4. File 5 has no
  // second copy, but an empty file is rejected on its own.
  EXPECT_EQ((*r)["ids"], nlohmann::ordered_json::parse("[2,3,5]"));
  EXPECT_GT((*r)["grup"].get<std::int64_t>(), 0);
}

TEST_F(Catalogue, CopyLocationsPutCardsLast) {
  sql("INSERT INTO birimler (yol, ad, tur, son_gorulme) VALUES ('/media/u/CARD', 'CARD', 'kart', "
      "0)");
  add_row(1, "/media/u/CARD/A001.MOV", 5, "A");
  add_row(2, "/media/u/Work/A001.MOV", 5, "A");
  add_row(3, "/home/u/A001.MOV", 5, "A");
  add_row(4, "/home/u/deleted.MOV", 5, "A");
  sql("UPDATE files SET deleted_at = 1 WHERE id = 4");
  // Five ids give three rows: the repeated 3 appears once and the deleted 4 is left out. File 1 is
  // asked for first but comes last, because its volume is registered as a card.
  auto r = copy_locations(*catalogue_, {1, 2, 3, 4, 3});
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), 3u);
  const auto at = [&](std::size_t i) {
    return std::to_string((*r)[i]["row"]["id"].get<int>()) + ":" +
           (*r)[i]["tur"].get<std::string>() + ":" + (*r)[i]["birim"].get<std::string>();
  };
  // Work has no row in birimler, so its name can only come from the path. The copy under /home has
  // no volume name, and the field is then an empty string.
  EXPECT_EQ(at(0), "2:disk:Work");
  EXPECT_EQ(at(1), "3:ic:");
  EXPECT_EQ(at(2), "1:kart:CARD");
  auto empty = copy_locations(*catalogue_, {});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

}  // namespace
}  // namespace corvak::kopya
