/*
 * Checks the repair of stored preview paths after the data folder has moved. A path is kept if its
 * file is there, rewritten if the part from its cache folder on is found under the current data
 * folder, and cleared otherwise. The tests go from the rule for a single path to the whole pass,
 * which reads the rows, works out the repairs and writes them back. Because reading and writing
 * are separate steps, they also check a row that changes in between and a write that fails
 * halfway.
 */
#include "onbellek/preview_path_repair.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/catalogue_state.h"

namespace corvak::onbellek {
namespace {

namespace fs = std::filesystem;

class PreviewPathRepair : public testing::CatalogueStateTest {
 protected:
  fs::path data() const { return root(); }
  fs::path thumbs() const { return root() / "thumbs"; }
  // An empty file under the current data folder.
  std::string place(const std::string& relative) { return write_file(relative, "x").string(); }
  // Stores the three paths exactly as given, nullopt as NULL, with no check that the files exist.
  // The counter gives each row its own clip path.
  std::int64_t add_row(const std::optional<std::string>& thumb,
                       const std::optional<std::string>& atlas,
                       const std::optional<std::string>& strip) {
    const std::int64_t id = add_file("/v/clip" + std::to_string(++rows_) + ".mov", 10);
    must(db().execute(
        "UPDATE files SET thumb_path = ?2, atlas_path = ?3, filmstrip_path = ?4 WHERE id = ?1", id,
        thumb, atlas, strip));
    return id;
  }
  std::string paths_of(std::int64_t id) {
    auto stmt =
        db().prepare("SELECT thumb_path, atlas_path, filmstrip_path FROM files WHERE id = ?1");
    // The chain stops at the first failing step, so nothing is bound or stepped on a statement
    // that could not be prepared.
    EXPECT_TRUE(stmt && stmt->bind_all(id) && stmt->step().value_or(false));
    std::string out;
    // A row with only a cover reads as "<cover> | NULL | NULL", so one comparison also catches a
    // change to a column that should have stayed.
    for (int c = 0; c < 3; ++c)
      out += (c ? " | " : "") + stmt->column_optional_text(c).value_or("NULL");
    return out;
  }
  int rows_ = 0;
};

TEST_F(PreviewPathRepair, EachStoredPathIsKeptFoundAgainOrCleared) {
  const std::string cover = place("thumbs/0123456789abcdef.jpg");
  const std::string sheet = place("atlas/y.jpg");
  const std::string moved_sheet = place("atlas/fedcba9876543210.jpg");
  // Its row text is expected back unchanged as "relative.jpg": a relative path is looked up under
  // the thumbs folder but not rewritten to a full one.
  place("thumbs/relative.jpg");
  const struct {
    std::string stored;
    std::optional<std::string> expected;
  } cases[] = {
      {cover, cover},                                            // present: kept
      {"/eski/ev/veri/thumbs/0123456789abcdef.jpg", cover},      // moved data folder
      {"/eski/ev/veri/thumbs/gone.jpg", std::nullopt},           // nowhere
      {"relative.jpg", "relative.jpg"},                          // relative under thumbs
      {"missing.jpg", std::nullopt},                             // relative, gone
      {"/eski/atlas/x/atlas/y.jpg", sheet},                      // the deepest anchor
      {"/eski/veri/atlas/fedcba9876543210.jpg", moved_sheet},    // a moved sheet
      {"/eski/thumbs/../atlas/y.jpg", sheet},                    // anchor after the ".."
      {"/eski/thumbs/x/../0123456789abcdef.jpg", std::nullopt},  // ".." after the anchor
      {"/eski/veri/0123456789abcdef.jpg", std::nullopt},         // no anchor
  };
  // In "/eski/atlas/x/atlas/y.jpg" the last atlas counts, giving atlas/y.jpg; starting from the
  // first would look for atlas/x/atlas/y.jpg. A ".." behind the anchor rules the path out even
  // though a cover of that name exists, because the rest could lead out of the folder.
  for (const auto& c : cases)
    EXPECT_EQ(relocate_preview_path(c.stored, thumbs(), data()), c.expected) << c.stored;
  // A path that exists needs no relocation; a relative one is never relocated.
  EXPECT_EQ(relocate_cache_path(cover, data()), std::nullopt);
  // The file is there under the data folder, so the refusal comes from the path being relative and
  // not from a failed search.
  EXPECT_EQ(relocate_cache_path("thumbs/0123456789abcdef.jpg", data()), std::nullopt);
}

TEST_F(PreviewPathRepair, APassRewritesMovedPathsAndClearsLostOnes) {
  const std::string cover = place("thumbs/aaaa.jpg");
  const std::string sheet = place("atlas/aaaa.jpg");
  const std::string strip = place("filmstrips/aaaa.jpg");
  const std::int64_t present = add_row(cover, sheet, strip);
  const std::int64_t moved = add_row("/eski/veri/thumbs/aaaa.jpg", sheet, std::nullopt);
  const std::int64_t lost = add_row("/eski/veri/thumbs/yok.jpg", "/eski/veri/atlas/yok.jpg", strip);
  const std::int64_t removed = add_row("/eski/veri/thumbs/aaaa.jpg", std::nullopt, std::nullopt);
  // Its cover could be found again, so the unchanged path afterwards shows that the pass skips
  // removed rows.
  must(db().execute("UPDATE files SET deleted_at = 5 WHERE id = ?1", removed));

  run_preview_path_repair(*state_);

  EXPECT_EQ(paths_of(present), cover + " | " + sheet + " | " + strip);
  EXPECT_EQ(paths_of(moved), cover + " | " + sheet + " | NULL");
  // Each column is judged by itself: two lost paths are cleared while the strip in the same row
  // stays.
  EXPECT_EQ(paths_of(lost), "NULL | NULL | " + strip);
  EXPECT_EQ(paths_of(removed), "/eski/veri/thumbs/aaaa.jpg | NULL | NULL");
  EXPECT_EQ(log_text().find("önizleme yolları"), std::string::npos) << log_text();

  // Everything present now: nothing to repair, nothing written.
  auto loaded = load_preview_paths(db());
  ASSERT_TRUE(loaded);
  // A second pass over repaired rows finds no work, so it can run repeatedly without rewriting
  // anything.
  EXPECT_TRUE(repair_preview_paths_of(*loaded, thumbs()).empty());
}

TEST_F(PreviewPathRepair, ARowChangedSinceTheReadIsLeftAlone) {
  const std::string cover = place("thumbs/bbbb.jpg");
  const std::int64_t first = add_row("/eski/thumbs/bbbb.jpg", std::nullopt, std::nullopt);
  const std::int64_t second = add_row("/eski/thumbs/bbbb.jpg", std::nullopt, std::nullopt);
  auto loaded = load_preview_paths(db());
  ASSERT_TRUE(loaded);
  // Both repairs are worked out from the values as read, before the other writer comes in.
  const auto repairs = repair_preview_paths_of(*loaded, thumbs());
  ASSERT_EQ(repairs.size(), 2u);
  // A new cover stored by another writer meanwhile.
  must(db().execute("UPDATE files SET thumb_path = 'yeni.jpg' WHERE id = ?1", second));
  // The write applies only where the row still holds the path that was read. The result counts
  // rows written, here 1 of 2, and the newer cover survives.
  EXPECT_EQ(store_repaired_preview_paths(db(), repairs), 1);
  EXPECT_EQ(paths_of(first), cover + " | NULL | NULL");
  EXPECT_EQ(paths_of(second), "yeni.jpg | NULL | NULL");
  EXPECT_EQ(store_repaired_preview_paths(db(), {}), 0);
}

TEST_F(PreviewPathRepair, AFailingWriteChangesNoRowAndIsLogged) {
  place("thumbs/cccc.jpg");
  const std::int64_t first = add_row("/eski/thumbs/cccc.jpg", std::nullopt, std::nullopt);
  const std::int64_t second = add_row("/eski/thumbs/cccc.jpg", std::nullopt, std::nullopt);
  // The trigger stops only the update of the second row, so the first would succeed by itself.
  // RAISE(ABORT) undoes just the failing statement and leaves the transaction open, so the first
  // row returns to its old path only if the store rolls back.
  must(db().exec(
      "CREATE TRIGGER stop_second BEFORE UPDATE ON files WHEN NEW.id = " + std::to_string(second) +
      " BEGIN SELECT RAISE(ABORT, 'ikinci satır yazılamaz'); END"));
  run_preview_path_repair(*state_);
  EXPECT_EQ(paths_of(first), "/eski/thumbs/cccc.jpg | NULL | NULL");
  EXPECT_EQ(paths_of(second), "/eski/thumbs/cccc.jpg | NULL | NULL");
  // A transaction left open would hold the lock and swallow later writes on this connection.
  EXPECT_FALSE(db().in_transaction());
  EXPECT_NE(log_text().find("önizleme yolları düzeltilemedi: ikinci satır yazılamaz"),
            std::string::npos)
      << log_text();
}

TEST_F(PreviewPathRepair, ABrokenLockIsOneWarning) {
  add_row("/eski/thumbs/dddd.jpg", std::nullopt, std::nullopt);
  poison_catalogue_lock();
  // The pass returns nothing, so the log is the only place where the failure can be seen.
  run_preview_path_repair(*state_);
  EXPECT_NE(
      log_text().find("önizleme yolları denetlenemedi: poisoned lock: another task failed inside"),
      std::string::npos)
      << log_text();
}

}  // namespace
}  // namespace corvak::onbellek
