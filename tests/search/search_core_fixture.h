/*
 * Puts rows straight into the tables through db(), so a test can build just the catalogue it needs
 * on top of the clips its base class supplies. The tag and collection helpers link a name to an
 * existing file and return the name's id, so the file must be added first. A scoped counter hooks
 * the same connection and shows how many statements the code under test ran.
 */
#pragma once
// A migrated catalogue in memory for the search core's tests: clips with
// their columns, cameras, tags, collections, moments and the full-text
// rows, and a count of the statements a call runs.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

#include "clip_catalogue.h"
#include "db/search_rows.h"

namespace corvak::testing {

class SearchCoreTest : public ClipCatalogueTest {
 protected:
  void camera(const std::string& raw_key, const std::string& display_name) {
    auto done = db().execute("INSERT INTO cameras (raw_key, display_name) VALUES (?1, ?2)", raw_key,
                             display_name);
    ASSERT_TRUE(done) << done.error().message;
  }

  std::int64_t tag(std::int64_t file, const std::string& name) {
    auto done = db().execute("INSERT OR IGNORE INTO tags (name) VALUES (?1)", name);
    EXPECT_TRUE(done) << done.error().message;
    // The id is looked up by name, because an ignored insert leaves last_insert_rowid() at some
    // earlier row.
    auto id = db().query_int64("SELECT id FROM tags WHERE name = ?1", name);
    EXPECT_TRUE(id);
    auto linked =
        db().execute("INSERT INTO file_tags (file_id, tag_id) VALUES (?1, ?2)", file, *id);
    EXPECT_TRUE(linked) << linked.error().message;
    return *id;
  }

  std::int64_t collection(std::int64_t file, const std::string& name) {
    auto done =
        db().execute("INSERT OR IGNORE INTO collections (name, created_at) VALUES (?1, 0)", name);
    EXPECT_TRUE(done) << done.error().message;
    auto id = db().query_int64("SELECT id FROM collections WHERE name = ?1", name);
    EXPECT_TRUE(id);
    auto linked = db().execute(
        "INSERT INTO collection_items (collection_id, file_id, sort_order) VALUES (?1, ?2, 0)", *id,
        file);
    EXPECT_TRUE(linked) << linked.error().message;
    return *id;
  }

  // The end is 1000 ms after the start, so start_ms 5000 is stored as 5000 to 6000.
  std::int64_t moment(std::int64_t file, const std::string& kind, const std::string& text,
                      std::int64_t start_ms = 0) {
    auto done = db().execute(
        "INSERT INTO moments (file_id, start_ms, end_ms, kind, text) VALUES (?1, ?2, ?3, ?4, ?5)",
        file, start_ms, start_ms + 1000, kind, text);
    EXPECT_TRUE(done) << done.error().message;
    return db().last_insert_rowid();
  }

  // The full-text rows written afresh from the current texts.
  void index() {
    auto done = db::rebuild_search_index(db());
    ASSERT_TRUE(done) << done.error().message;
  }

  // Counts the statements run while it lives.
  class StatementCount {
   public:
    // A connection holds one trace callback, so a second counter on it would replace this one.
    // SQLite keeps the address of count_, so the object must stay where it was built.
    explicit StatementCount(db::Connection& db) : db_(db) {
      sqlite3_trace_v2(db_.handle(), SQLITE_TRACE_STMT, &StatementCount::seen, &count_);
    }
    // Without this, SQLite would go on writing to count_ after the object is gone.
    ~StatementCount() { sqlite3_trace_v2(db_.handle(), 0, nullptr, nullptr); }
    int count() const { return count_; }

   private:
    static int seen(unsigned, void* counter, void*, void*) {
      ++*static_cast<int*>(counter);
      return 0;
    }
    db::Connection& db_;
    int count_ = 0;
  };
};

}  // namespace corvak::testing
