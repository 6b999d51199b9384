// The companion scope over a real catalogue: the stored text, the clips it
// covers, the copy names and what a scope would send.
#include <gtest/gtest.h>

#include <fstream>

#include "cep_kopya/kapsam.h"
#include "db/settings.h"
#include "support/catalogue_state.h"

namespace corvak::cep_kopya {
namespace {

namespace fs = std::filesystem;
using Ids = std::vector<std::int64_t>;

// Fills a catalogue with plain SQL rows and checks what the scope functions make of them. A stored
// setting is read into a scope, the scope is resolved to file ids in order, and the estimate joins
// those clips with the copies found in a folder under the names phone_copy_path gives. The helpers
// only write; each test builds its own rows first, since the results depend on ids, capture times
// and collections together.
class ScopeTest : public corvak::testing::CatalogueStateTest {
 protected:
  // A failed ASSERT marks the test failed but returns only from this helper; the caller's next
  // lines still run.
  void sql(const std::string& text) { ASSERT_TRUE(db().exec(text)) << text; }
  // The path doubles as the file name, and mtime is 50 for each row, so a clip without a capture
  // time sorts as if captured at 50. The returned id must be read before another insert replaces
  // it.
  std::int64_t add(const std::string& path, std::optional<std::int64_t> captured,
                   std::optional<std::int64_t> ms = {}) {
    EXPECT_TRUE(db().execute(
        "INSERT INTO files (path, file_name, size, mtime, created_at, captured_at, duration_ms) "
        "VALUES (?1, ?1, 1000, 50, 0, ?2, ?3)",
        path, captured, ms));
    return db().last_insert_rowid();
  }
  void store(const std::string& value) {
    ASSERT_TRUE(db::write_setting(db(), kScopeSetting, value));
  }
};

TEST_F(ScopeTest, StoredTextReadsAsAScope) {
  // Collection -7 exists so that "klasor:-7" tests the reading of the sign, not the fallback for a
  // missing collection.
  sql("INSERT INTO collections (id, name, created_at) VALUES (7, 'Seçme', 0), (-7, 'Eksi', 0)");
  const CompanionScope pending{ScopeKind::Bekleyenler, std::nullopt};
  // Outer spaces are dropped but letter case counts. After "klasor:" one sign and digits to the
  // end are needed; twenty nines overflow 64 bits and fall back like the other unreadable texts.
  struct Case {
    std::optional<std::string> stored;
    CompanionScope scope;
  } cases[] = {
      {std::nullopt, pending},
      {" tumu ", {ScopeKind::Tumu, std::nullopt}},
      {"Tumu", pending},
      {"bekleyenler", pending},
      {"klasor:7", {ScopeKind::Klasor, 7}},
      {"klasor:+7", {ScopeKind::Klasor, 7}},
      {"klasor:-7", {ScopeKind::Klasor, -7}},
      {"klasor:", pending},
      {"klasor:+", pending},
      {"klasor:-", pending},
      {"klasor:+-7", pending},
      {"klasor:7a", pending},
      {"klasor:99999999999999999999", pending},
      {"klasor:8", pending},  // no such collection
  };
  for (const auto& c : cases) {
    // The case with nothing stored has to stay first: no case removes the setting, so a later one
    // would read its predecessor's text.
    if (c.stored) store(*c.stored);
    EXPECT_EQ(read_companion_scope(db()), c.scope) << c.stored.value_or("(none)");
  }
  sql("DELETE FROM collections WHERE id = 7");
  store("klasor:7");
  EXPECT_EQ(read_companion_scope(db()), pending) << "a deleted collection falls back";
}

TEST_F(ScopeTest, SelectionFollowsTheScopeInCaptureOrder) {
  const auto late = add("/late.mov", 300);
  const auto early = add("/early.mov", 100);
  // Two clips share capture time 200; the expected lists keep them in the order they were added,
  // so the order stays the same from call to call.
  const auto tie_a = add("/tie_a.mov", 200);
  const auto tie_b = add("/tie_b.mov", 200);
  const auto no_capture = add("/mtime.mov", std::nullopt);  // mtime 50 comes first
  const auto in_collection = add("/koleksiyon.mov", 400);
  const auto in_slot = add("/kutucuk.mov", 410);
  const auto delivered = add("/teslim.mov", 420);
  const auto maybe = add("/belki.mov", 430);
  const auto rejected = add("/ret.mov", 440);
  const auto kept = add("/tut.mov", 450);
  const auto removed = add("/silinmis.mov", 460);
  const auto s = [](std::int64_t id) { return std::to_string(id); };
  // A clip with deleted_at set is missing from the expected lists below, even under Tumu.
  sql("UPDATE files SET deleted_at = 1 WHERE id = " + s(removed));
  sql("INSERT INTO collections (id, name, created_at) VALUES (3, 'K', 0)");
  sql("INSERT INTO collection_items (collection_id, file_id) VALUES (3, " + s(in_collection) + ")");
  sql("INSERT INTO cekim_listeleri (id, ad, sira, created_at) VALUES (4, 'L', 1, 0)");
  sql("INSERT INTO cekim_kutucuklari (liste_id, sira, ad, file_id) VALUES (4, 1, 'x', " +
      s(in_slot) + ")");
  sql("INSERT INTO exports (id, dest_root, mode, ran_at, count) VALUES (1, '/t', 'copy', 1, 1)");
  sql("INSERT INTO export_items (export_id, file_id, old_path, new_path, ek, klasorler) VALUES "
      "(1, " +
      s(delivered) + ", 'x', '/t/x', 0, NULL)");
  // The later decision counts. The clip in `rejected` was kept at 1 and rejected at 2, the one in
  // `kept` the other way round, so only the second is still pending.
  sql("INSERT INTO decisions (file_id, kind, value, created_at) VALUES (" + s(maybe) +
      ", 'state', 'maybe', 1), (" + s(rejected) + ", 'state', 'keep', 1), (" + s(rejected) +
      ", 'state', 'reject', 2), (" + s(kept) + ", 'state', 'reject', 1), (" + s(kept) +
      ", 'state', 'keep', 2)");

  auto all = select_scope_file_ids(db(), {ScopeKind::Tumu, std::nullopt});
  ASSERT_TRUE(all);
  EXPECT_EQ(*all, (Ids{no_capture, early, tie_a, tie_b, late, in_collection, in_slot, delivered,
                       maybe, rejected, kept}));
  // Being in a collection, a slot or an export takes a clip out of the pending ones, as does a
  // latest state of maybe or reject: 11 clips less 5 leave 6.
  EXPECT_EQ(*select_scope_file_ids(db(), {ScopeKind::Bekleyenler, std::nullopt}),
            (Ids{no_capture, early, tie_a, tie_b, late, kept}));
  EXPECT_EQ(*select_scope_file_ids(db(), {ScopeKind::Klasor, 3}), (Ids{in_collection}));
  // A collection scope without an id selects nothing; it is neither an error nor the whole
  // catalogue.
  EXPECT_EQ(*select_scope_file_ids(db(), {ScopeKind::Klasor, std::nullopt}), Ids{});

  // The full rows must come in the same order as the ids of Tumu.
  auto rows = list_companion_files(db());
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), all->size());
  for (std::size_t i = 0; i < rows->size(); ++i) EXPECT_EQ((*rows)[i].id, (*all)[i]);
}

TEST_F(ScopeTest, CopyNamesDependOnIdPathAndSize) {
  const fs::path folder = "/kopyalar";
  const CompanionFileRow a{12, "/v/a.mov", 1000, {}, {}, {}};
  const std::string name = phone_copy_path(a, folder).filename().string();
  // The name is the id and a dash, 16 hex digits, then the suffix: 3 + 16 + 7 = 26 characters
  // here.
  ASSERT_EQ(name.size(), std::string("12-").size() + 16 + std::string("-c2.mp4").size());
  EXPECT_TRUE(name.starts_with("12-") && name.ends_with("-c2.mp4")) << name;
  EXPECT_EQ(name.substr(3, 16).find_first_not_of("0123456789abcdef"), std::string::npos) << name;
  EXPECT_EQ(phone_copy_path(a, folder).parent_path(), folder);

  auto with = [&](auto change) {
    CompanionFileRow b = a;
    change(b);
    return phone_copy_path(b, folder).filename().string();
  };
  // Duration and preview path stay out of the name, so a clip whose preview is made later still
  // finds its existing copy.
  EXPECT_EQ(with([](auto& r) {
              r.duration_ms = 5;
              r.proxy_path = "/p";
            }),
            name);
  EXPECT_NE(with([](auto& r) { r.size = 1001; }), name);
  EXPECT_NE(with([](auto& r) { r.path = "/v/b.mov"; }), name);
  EXPECT_NE(with([](auto& r) { r.size = std::nullopt; }), name);
  // A missing size gives the same name as -1, which differs from that of a real size.
  EXPECT_EQ(with([](auto& r) { r.size = std::nullopt; }), with([](auto& r) { r.size = -1; }));
  EXPECT_EQ(with([](auto& r) { r.id = 13; }), "13-" + name.substr(3))
      << "the id is not in the digits";
}

TEST_F(ScopeTest, EstimateCountsCopiesOrDurations) {
  const auto timed = add("/ten.mov", 1, 10'000);
  add("/untimed.mov", 2);
  const auto made = add("/made.mov", 3, 60'000);
  sql("INSERT INTO collections (id, name, created_at) VALUES (5, 'Tek', 0), (6, 'Boş', 0)");
  sql("INSERT INTO collection_items (collection_id, file_id) VALUES (5, " + std::to_string(timed) +
      ")");
  const fs::path folder = root() / "kopyalar";
  fs::create_directories(folder);
  auto rows = *list_companion_files(db());
  // Only a file under the expected name makes a clip count as copied; its content is not looked
  // at, just its 1234 bytes. Capture times 1, 2 and 3 put this clip at index 2.
  std::ofstream(phone_copy_path(rows[2], folder)) << std::string(1234, 'x');
  ASSERT_EQ(rows[2].id, made);

  // The figures fit 290'000 bytes a second plus 60'000 a clip: 10 × 290'000 + 60'000 = 2'960'000.
  EXPECT_EQ(*estimate_scope(db(), folder, {ScopeKind::Klasor, 5}), (ScopeEstimate{1, 2'960'000}));
  EXPECT_EQ(*estimate_scope(db(), folder, {ScopeKind::Klasor, 6}), (ScopeEstimate{0, 0}));
  // The untimed clip's 5'860'000 fits 20 s at the same rate. The copied clip adds its file's 1234
  // bytes plus 60'000, although its 60 s would come to 17'460'000.
  EXPECT_EQ(*estimate_scope(db(), folder, {ScopeKind::Tumu, std::nullopt}),
            (ScopeEstimate{3, 2'960'000 + 5'860'000 + 1234 + 60'000}));

  auto summary = scope_send_summary(db(), folder, {ScopeKind::Klasor, 5});
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->collection_name, std::optional<std::string>("Tek"));
  EXPECT_EQ(summary->klip, 1u);
  // An unknown collection still yields a summary, only without a name.
  EXPECT_FALSE(scope_send_summary(db(), folder, {ScopeKind::Klasor, 9})->collection_name);
}

}  // namespace
}  // namespace corvak::cep_kopya
