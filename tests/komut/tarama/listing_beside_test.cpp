// The library's listing written in chunks on read connections side by side:
// the same bytes as the listing on one connection over a table of views,
// one committed state even while writes go on, and the one-connection path
// wherever the readers are not to be had.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app/answer_text.h"
#include "app/app.h"
#include "app/app_state.h"
#include "db/catalogue_open.h"
#include "db/file_rows.h"
#include "db/migration.h"
#include "komut/tarama/listing_beside.h"
#include "lib/lib_test_support.h"
#include "makine/coverage.h"
#include "search/clip_rows.h"
#include "search/listing.h"
#include "support/temp_home.h"

namespace corvak::komut {
namespace {

namespace fs = std::filesystem;

// The label names the view in failure messages and is also how the command test picks its views.
// It is a bare pointer, so it has to be a string literal or otherwise outlive the list.
struct View {
  const char* what;
  search::ListingRequest request;
};

// The scope goes into the nested view part of the request, the rest onto the request itself.
// Query, tag, collection and filter keys keep their defaults until a test sets them.
search::ListingRequest view(std::string sort, std::string dir, std::string scope = "all",
                            std::string filter = "all") {
  search::ListingRequest r;
  r.sort = std::move(sort);
  r.dir = std::move(dir);
  r.filter = std::move(filter);
  r.view.scope = std::move(scope);
  return r;
}

// Holds one catalogue on disk and three ways to list it: alone() gives the reference text,
// beside() the chunked text from a snapshot, command_text() the answer of the whole command. The
// tests mostly compare these texts byte for byte, so a difference in order, marks or escaping
// shows up.
class ListingBesideTest : public testing::HomeTest {
 protected:
  // The catalogue is a real file because further connections have to open it; one in memory gives
  // no readers, as a later test shows. Managing the state in app_ is what lets a dispatched
  // command and ListingSnapshot::open reach it.
  void SetUp() override {
    auto opened = db::open_catalogue(root() / "corvak.db");
    ASSERT_TRUE(opened) << opened.error().text();
    auto [tx, rx] = app::IncomingMediaChannel::make();
    state_ = std::make_shared<app::AppState>(std::move(tx), root() / "thumbs", std::move(*opened));
    app_->manage(state_);
  }
  // Holds the catalogue lock until it returns, so a test that has taken the lock itself lets go of
  // it first; that is why the tests lock inside small blocks.
  void sql(const std::string& text) {
    auto db = state_->catalogue.lock();
    ASSERT_TRUE(db);
    auto done = (*db)->exec(text);
    ASSERT_TRUE(done) << done.error().message << "\n" << text;
  }

  // Clips with sparse ids (gaps, one near the top of the range) and every
  // kind of detail the rows read: decisions, tags, collections, copies,
  // cameras, a shot list, speech, exports, texts that need escapes.
  void fill(int clips) {
    sql("INSERT INTO cameras (raw_key, display_name) VALUES ('a7', 'Sony A7 IV'), ('gp', 'GoPro')");
    sql("INSERT INTO tags (id, name) VALUES (1, 'deniz'), (2, 'gece'), (3, 'röportaj')");
    sql("INSERT INTO collections (id, name, created_at) VALUES (1, 'secilen', 0), (2, 'ikinci', "
        "0)");
    // Only list 1 exists; the view of cekim_listesi:2 relies on there being no second one.
    sql("INSERT INTO cekim_listeleri (id, ad, created_at) VALUES (1, 'liste', 0)");
    sql("INSERT INTO sources (path, total_count, last_scan_at) VALUES ('/media/kart', 0, 0)");
    for (int i = 0; i < clips; ++i) {
      // Ids do not follow the order of insertion: clips 0, 1 and 5 get 3, 1010 and 38. The last
      // one gets a number just under 2^53, the limit up to which a double holds every whole
      // number, so a lossy id would be noticed.
      const std::int64_t id = i == clips - 1 ? 9007199254740000LL : 3 + i * 7 + (i % 5) * 1000;
      // The position in ids_ is the clip's number i, so a test can pick a clip by the details it
      // was given here. Deleted clips are in the list too.
      ids_.push_back(id);
      const std::string s = std::to_string(id);
      const std::string n = std::to_string(i);
      // The remainders spread the cases over the clips and make ties: mtime repeats after 50
      // clips, so 0 and 50 share one and their order must come out the same on both paths. The
      // names with quotes and a backslash, the note with a line break and tab, and the note with a
      // 0xFF byte, which is not valid UTF-8, test the escaping. Clips with i % 17 == 5 are
      // deleted.
      sql("INSERT INTO files (id, path, file_name, size, mtime, duration_ms, width, height, codec, "
          "fps, captured_at, content_id, camera_raw, note, title, pix_fmt, created_at, deleted_at) "
          "VALUES (" +
          s + ", '/media/kart/C" + n + ".MOV', '" +
          (i % 6 == 0 ? "klip \"" + n + "\" ışık\\.mov" : "C" + n + ".MOV") + "', " +
          std::to_string(1000 + (i * 7919) % 300) + ", " +
          std::to_string(1700000000 + (i * 37) % 50) + ", " +
          (i % 9 == 0 ? "NULL" : std::to_string(500 + (i * 13) % 90000)) + ", " +
          (i % 4 == 0    ? "1080, 1920"
           : i % 11 == 0 ? "NULL, NULL"
                         : "3840, 2160") +
          ", " +
          (i % 3 == 0   ? "'hevc'"
           : i % 3 == 1 ? "'h264'"
                        : "NULL") +
          ", " +
          (i % 5 == 0   ? "59.94"
           : i % 5 == 1 ? "NULL"
                        : "25") +
          ", " + (i % 7 == 0 ? "NULL" : std::to_string(1690000000 + (i % 13) * 86400)) + ", " +
          (i % 8 < 3 ? "'icerik" + std::to_string(i % 2) + "'" : "NULL") + ", " +
          (i % 3 == 0   ? "'a7'"
           : i % 3 == 1 ? "'gp'"
                        : "'yok'") +
          ", " +
          (i % 10 == 0   ? "'not\n\tsatırı'"
           : i % 10 == 5 ? "CAST(X'6bff6c' AS TEXT)"
                         : "NULL") +
          ", " + (i % 12 == 0 ? "'başlık'" : "NULL") + ", 'yuv420p', 0, " +
          (i % 17 == 5 ? "7" : "NULL") + ")");
      // Every fourth clip is decided, the rest have no state row. Clip 9 gets keep, clip 1 maybe
      // and clip 17 reject.
      if (i % 4 == 1)
        sql("INSERT INTO decisions (file_id, kind, value, created_at) VALUES (" + s +
            ", 'state', '" +
            (i % 3 == 0   ? "keep"
             : i % 3 == 1 ? "maybe"
                          : "reject") +
            "', 0)");
      if (i % 6 == 1)
        sql("INSERT INTO decisions (file_id, kind, value, created_at) VALUES (" + s +
            ", 'rating', '" + std::to_string(i % 6) + "', 0)");
      // Together with the next statement this leaves clips with none, one or two tags: clip 5 has
      // none, clip 2 only tag 3, clip 7 tags 2 and 3.
      if (i % 3 != 2)
        sql("INSERT INTO file_tags (file_id, tag_id) VALUES (" + s + ", " +
            std::to_string(1 + i % 3) + ")");
      if (i % 5 == 2) sql("INSERT INTO file_tags (file_id, tag_id) VALUES (" + s + ", 3)");
      if (i % 4 == 3)
        sql("INSERT INTO collection_items (collection_id, file_id, sort_order) VALUES (" +
            std::to_string(1 + i % 2) + ", " + s + ", " + std::to_string(i) + ")");
      // sira falls as i rises, clip 3 getting 97 and clip 10 getting 90, so a shot list shown in
      // the order of insertion differs from one shown by sira.
      if (i % 7 == 3)
        sql("INSERT INTO cekim_kutucuklari (liste_id, sira, ad, file_id) VALUES (1, " +
            std::to_string(100 - i) + ", 'k', " + s + ")");
      if (i % 9 == 4)
        sql("INSERT INTO moments (file_id, kind, start_ms, end_ms, text) VALUES (" + s +
            ", 'transcript', 0, 10, 'merhaba')");
    }
  }

  // The listing on the live connection alone: every row read, marked, written.
  std::string alone(const search::ListingRequest& r) {
    // The lock is held to the end, so the rows and the sources come from the same state. A failure
    // is reported and gives an empty string, which no successful listing does: even an empty one
    // has its brackets.
    auto db = state_->catalogue.lock();
    EXPECT_TRUE(db);
    auto rows = search::list(**db, r);
    EXPECT_TRUE(rows) << rows.error().message;
    if (!rows) return {};
    auto sources = db::load_source_rows(**db);
    EXPECT_TRUE(sources);
    // The marks have to be set before the rows are written out, since the text is made from the
    // rows as they stand.
    search::mark_clip_availability(makine::unreachable_volume_roots(*sources), *rows);
    const auto bytes = search::clip_rows_json_bytes(*rows);
    return std::string(bytes.begin(), bytes.end());
  }
  // Carries just what ListingSnapshot::open is given here: a name and the app that manages the
  // state. There is no page behind it to answer.
  app::CommandCall call() {
    app::CommandCall c;
    c.name = "list_videos";
    c.app = app_;
    return c;
  }
  // Leased under the lock, or opened of its own without it.
  enum class Readers { Leased, Own };
  // Lists through a new snapshot, which is gone again on return, so each call sees what is
  // committed by then. The snapshot must hold exactly the connections asked for; fewer is a
  // failure here, since the text could then be right without the case having been tested.
  std::string beside(const search::ListingRequest& r, std::size_t least_chunk,
                     std::size_t connections = komut::tarama::kListingReaders,
                     Readers readers = Readers::Leased) {
    auto snapshot = readers == Readers::Leased
                        ? komut::tarama::ListingSnapshot::take(*state_, connections)
                        : komut::tarama::ListingSnapshot::open(call(), connections);
    EXPECT_EQ(snapshot.size(), connections);
    if (snapshot.size() == 0) return {};
    std::vector<std::uint8_t> text;
    auto listed = komut::tarama::list_text_beside(snapshot, r, least_chunk, text);
    EXPECT_TRUE(listed) << listed.error().message;
    if (!listed) return {};
    // The ids given back are the rows' own, in order.
    std::vector<std::int64_t> shown;
    // Parsing the text also proves that the chunks join into one valid array, with no comma
    // missing or doubled at a seam.
    for (const auto& row : nlohmann::json::parse(text.begin(), text.end()))
      shown.push_back(row["id"]);
    EXPECT_EQ(*listed, shown);
    return std::string(text.begin(), text.end());
  }
  // The command's answer text as the page receives it.
  std::string command_text(const search::ListingRequest& r) {
    // The command answers through pending, which has to live until the answer is there; get()
    // waits for it before this function returns.
    lib::testing::PendingCall pending;
    app::dispatch_or_reject(lib::testing::make_call(app_, "list_videos",
                                                    {{"sort", r.sort},
                                                     {"dir", r.dir},
                                                     {"query", r.query},
                                                     {"filter", r.filter},
                                                     {"tag", r.tag},
                                                     {"collection", r.collection},
                                                     {"scope", r.view.scope},
                                                     {"anchor", 0},
                                                     {"filters", r.view.filters}},
                                                    pending));
    auto answer = pending.future.get();
    EXPECT_TRUE(answer) << answer.error();
    return answer ? app::answer_json_text(*answer) : std::string();
  }

  // Shared by the calls and the state across a test; gtest builds a new fixture for each test, so
  // nothing carries over.
  std::shared_ptr<app::App> app_ = std::make_shared<app::App>();
  std::shared_ptr<app::AppState> state_;
  std::vector<std::int64_t> ids_;
};

// The label is the sort key for the first 28 entries, 14 keys in two directions, so each of these
// labels occurs twice, ascending first. The rest vary scope, filter, words, tag and collection.
std::vector<View> views() {
  std::vector<View> out;
  for (const char* sort : {"mtime", "file_name", "created_at", "duration_ms", "fps", "size", "tags",
                           "disk", "width", "codec", "state", "rating", "camera", "bilinmeyen"})
    for (const char* dir : {"asc", "DESC"}) out.push_back({sort, view(sort, dir)});
  out.push_back({"maybe only", view("mtime", "desc", "all", "maybe")});
  out.push_back({"rejected only", view("file_name", "asc", "all", "reject")});
  out.push_back({"waiting to be filed", view("file_name", "asc", "all", "sirada")});
  out.push_back({"copies", view("mtime", "desc", "dupes")});
  out.push_back({"inbox", view("size", "asc", "inbox")});
  // Clips 13 and 26 have captured_at 1690000000, which falls on this day in UTC.
  out.push_back({"one day", view("mtime", "asc", "date:2023-07-22")});
  out.push_back({"shot list", view("mtime", "desc", "cekim_listesi:1")});
  out.push_back({"no such shot list", view("mtime", "desc", "cekim_listesi:2")});
  out.push_back({"vertical scope", view("width", "asc", "vertical")});
  View keys{"two filter keys", view("fps", "desc")};
  keys.request.view.filters = {"fps_smooth", "vertical"};
  out.push_back(keys);
  View words{"words", view("file_name", "asc")};
  // fill() puts this word into every sixth file name, next to the quotes and the backslash.
  words.request.query = "ışık";
  out.push_back(words);
  View tag{"a tag", view("file_name", "desc")};
  // The request names the tag by its text, not by its id; the text has a letter outside ASCII.
  tag.request.tag = "röportaj";
  out.push_back(tag);
  View collection{"a collection", view("mtime", "asc")};
  collection.request.collection = 1;
  out.push_back(collection);
  // Keeps the empty listing among the cases, where there are no rows to split into chunks.
  out.push_back({"nothing listed", view("mtime", "asc", "arama")});
  return out;
}

TEST_F(ListingBesideTest, ChunksSideBySideWriteTheBytesOfTheListingAlone) {
  // Of the 90 clips 85 are live, so a least chunk of 1000 gives one chunk, 13 several, and 1 the
  // most seams.
  fill(90);
  for (const View& v : views()) {
    SCOPED_TRACE(v.what);
    const std::string expected = alone(v.request);
    // An empty string means alone() failed; comparing on would let two failures pass as equal.
    ASSERT_FALSE(expected.empty());
    // One chunk, chunks smaller than the listing, and a chunk per row.
    for (const std::size_t least : {std::size_t{1000}, std::size_t{13}, std::size_t{1}})
      EXPECT_EQ(beside(v.request, least), expected) << "least chunk " << least;
    // The number of connections must not show in the text, nor, in the next check, where they came
    // from.
    EXPECT_EQ(beside(v.request, 1, 2), expected) << "two connections";
    EXPECT_EQ(beside(v.request, 13, komut::tarama::kListingReaders, Readers::Own), expected)
        << "own connections";
  }
  // The library really is split: the plain view lists every live clip.
  const std::string all = alone(view("mtime", "desc"));
  // Clips 5, 22, 39, 56 and 73 are the deleted ones. Another number passed to fill() changes this
  // 5.
  EXPECT_EQ(static_cast<std::size_t>(nlohmann::json::parse(all).size()), ids_.size() - 5);
}

TEST_F(ListingBesideTest, TheCommandAnswersWithReadersWhatItAnswersWithout) {
  fill(40);
  const std::vector<View> all = views();
  std::vector<View> some;
  for (const std::string what :
       {"mtime", "rejected only", "copies", "shot list", "two filter keys", "a tag"})
    for (const View& v : all)
      if (v.what == what) {
        // Takes the first view with the label, so "mtime" means the ascending one.
        some.push_back(v);
        break;
      }
  // Catches a label renamed in views(), which would otherwise quietly drop a case.
  ASSERT_EQ(some.size(), 6u);
  // With a limit of 0 the pool can lend nothing, so these answers are made without it. The check
  // of opened() below confirms that, and the limit is then raised for the second round.
  state_->catalogue_readers.set_limit(0);
  std::vector<std::string> without;
  for (const View& v : some) without.push_back(command_text(v.request));
  ASSERT_EQ(state_->catalogue_readers.opened(), 0u);
  state_->catalogue_readers.set_limit(app::kCatalogueReaders);
  for (std::size_t i = 0; i < some.size(); ++i)
    EXPECT_EQ(command_text(some[i].request), without[i]) << some[i].what;
  // Equal answers alone would not show that the second round took the other path; the count does.
  EXPECT_GE(state_->catalogue_readers.opened(), 2u) << "the readers were not used";
}

// The first screen goes ahead of the whole: the listing's first rows, in its
// order and with its marks, handed over before any of the whole is written;
// and the command sends them on the page's channel before it answers, on the
// readers and without them.
TEST_F(ListingBesideTest, TheFirstScreenIsTheListingsFirstRowsSentAhead) {
  fill(60);
  const auto first_rows = [](const std::string& whole, std::size_t count) {
    nlohmann::json rows = nlohmann::json::parse(whole);
    // A listing shorter than the screen is kept whole: the 56 live clips here all fit into a count
    // of 500.
    if (rows.size() > count)
      rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(count), rows.end());
    return rows;
  };
  for (const View& v : views()) {
    SCOPED_TRACE(v.what);
    for (const std::size_t count : {std::size_t{1}, std::size_t{7}, std::size_t{500}}) {
      auto snapshot = komut::tarama::ListingSnapshot::take(*state_, 3);
      ASSERT_EQ(snapshot.size(), 3u);
      std::vector<std::uint8_t> text;
      // Left empty until the rows arrive, so it tells a screen that was not sent from one sent
      // with no rows. The view that lists nothing must still send its empty array.
      std::optional<nlohmann::json> sent;
      std::size_t written_before = 0;
      komut::tarama::FirstScreen screen{count, [&](std::span<const std::uint8_t> rows) {
                                          EXPECT_FALSE(sent) << "sent twice";
                                          // Taken at the moment of the call: a size above 0 would
                                          // mean that part of the whole was written before the
                                          // first screen went out.
                                          written_before = text.size();
                                          sent = nlohmann::json::parse(rows.begin(), rows.end());
                                        }};
      ASSERT_TRUE(komut::tarama::list_text_beside(snapshot, v.request, 13, text, screen));
      ASSERT_TRUE(sent) << "count " << count;
      EXPECT_EQ(written_before, 0u);
      EXPECT_EQ(*sent, first_rows(std::string(text.begin(), text.end()), count))
          << "count " << count;
    }
  }

  const search::ListingRequest r = view("file_name", "desc");
  nlohmann::json args = {{"sort", r.sort},     {"dir", r.dir}, {"query", ""},
                         {"filter", r.filter}, {"tag", ""},    {"collection", 0},
                         {"scope", "all"},     {"anchor", 0},  {"ilkEkran", {{"__kanal", 41u}}},
                         {"ilkEkranSayisi", 5}};
  std::vector<std::pair<std::uint64_t, nlohmann::json>> messages;
  // The sink keeps a reference to messages, a local of this test. list_with waits for each answer
  // before it returns, so the list is read when the command has answered.
  app_->set_channel_sink([&](std::uint64_t channel, std::string_view message) {
    messages.emplace_back(channel, nlohmann::json::parse(message));
  });
  // Sends the same arguments with one key replaced, after forgetting earlier messages, so what is
  // in the list afterwards belongs to this call.
  const auto list_with = [&](const char* key, const nlohmann::json& value) {
    messages.clear();
    nlohmann::json asked = args;
    asked[key] = value;
    lib::testing::PendingCall pending;
    app::dispatch_or_reject(lib::testing::make_call(app_, "list_videos", asked, pending));
    return pending.future.get();
  };
  // An anchor the scope does not use lists on the shared connection alone.
  for (const int anchor : {0, 1}) {
    SCOPED_TRACE(anchor == 0 ? "on the readers" : "on the shared connection");
    auto answer = list_with("anchor", anchor);
    ASSERT_TRUE(answer) << answer.error();
    // The message has to be there as soon as the answer is: one sent after the answer could be
    // missing at this point.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].first, 41u);
    EXPECT_EQ(messages[0].second, first_rows(app::answer_json_text(*answer), 5));
    EXPECT_EQ(app::answer_json_text(*answer), alone(r))
        << "the answer is the whole listing as before";
  }

  // A channel without a count, a count no screen holds, or no channel at all
  // is refused before any work.
  const std::pair<const char*, nlohmann::json> refused[] = {{"ilkEkranSayisi", nullptr},
                                                            {"ilkEkranSayisi", 0},
                                                            {"ilkEkranSayisi", 1001},
                                                            {"ilkEkran", 41u}};
  for (const auto& [key, value] : refused) {
    // Null stands for the missing count, 0 and 1001 lie outside the accepted range, and the bare
    // number 41 is not a channel object. The other arguments stay valid, so the replaced key is
    // the reason for the refusal.
    EXPECT_FALSE(list_with(key, value)) << key << " " << value.dump();
    EXPECT_TRUE(messages.empty());
  }
}

TEST_F(ListingBesideTest, TheSnapshotIsOneStateWhileWritesGoOn) {
  fill(30);
  const search::ListingRequest r = view("state", "asc");
  for (const Readers readers : {Readers::Leased, Readers::Own}) {
    // Read anew in each round, since the first round's writes have changed the listing by the time
    // the second begins.
    const std::string before = alone(r);
    auto snapshot = readers == Readers::Leased ? komut::tarama::ListingSnapshot::take(*state_, 3)
                                               : komut::tarama::ListingSnapshot::open(call(), 3);
    ASSERT_EQ(snapshot.size(), 3u);
    // Committed after the snapshot: a new clip, a decision, a deletion.
    const std::int64_t added = 5 + static_cast<int>(readers);
    sql("INSERT INTO files (id, path, file_name, size, mtime, created_at) VALUES (" +
        std::to_string(added) + ", '/yeni" + std::to_string(added) + ".mov', 'yeni.mov', 1, 1, 0)");
    // The rounds use different clips, 2 and 3 here and 6 and 7 for the deletion. Neither 2 nor 3
    // has a state from fill(), so the new one moves a row in a listing sorted by state.
    sql("INSERT INTO decisions (file_id, kind, value, created_at) VALUES (" +
        std::to_string(ids_[2 + static_cast<int>(readers)]) + ", 'state', 'reject', 0)");
    sql("UPDATE files SET deleted_at = 9 WHERE id = " +
        std::to_string(ids_[6 + static_cast<int>(readers)]));
    std::vector<std::uint8_t> text;
    // A chunk per row puts reads on the connections after the commits, so each of them has to be
    // held to the state from before, not just the first.
    auto listed = komut::tarama::list_text_beside(snapshot, r, 1, text);
    ASSERT_TRUE(listed) << listed.error().message;
    EXPECT_EQ(std::string(text.begin(), text.end()), before);
    // A snapshot taken afterwards sees the writes.
    EXPECT_EQ(beside(r, 1, 3, readers), alone(r));
    // Guards the check above: if the writes left this listing as it was, an unchanged text would
    // prove nothing.
    EXPECT_NE(alone(r), before);
  }
}

TEST_F(ListingBesideTest, ReplacedSnapshotsEndTheirTransactionsBeforeTheirReadersGoBack) {
  fill(5);
  const search::ListingRequest r = view("mtime", "asc");
  {
    auto snapshot = komut::tarama::ListingSnapshot::take(*state_, 2);
    ASSERT_EQ(snapshot.size(), 2u);
    // Assigning over a live snapshot has to end its read transactions before its readers return to
    // the pool; the new one brings connections of its own and so does not take up the old ones.
    snapshot = komut::tarama::ListingSnapshot::open(call(), 2);
    ASSERT_EQ(snapshot.size(), 2u);
  }
  // The readers given back are read afresh: a commit made now is seen.
  sql("INSERT INTO files (id, path, file_name, size, mtime, created_at) VALUES (4, '/sonra.mov', "
      "'sonra.mov', 1, 1, 0)");
  // Leases two readers again. One that came back with its transaction still open would go on
  // reading the old state and miss the clip just added.
  const std::string listed = beside(r, 1, 2);
  EXPECT_NE(listed.find("sonra.mov"), std::string::npos);
  EXPECT_EQ(listed, alone(r));
}

TEST_F(ListingBesideTest, NoReadersWhereTheyAreNotCurrent) {
  fill(3);
  {
    // Inside a transaction the live connection sees what readers would not.
    auto db = state_->catalogue.lock();
    // The lock goes at the end of the block but the transaction stays open on the live connection,
    // which is the state the next check needs.
    ASSERT_TRUE((*db)->exec("BEGIN"));
  }
  EXPECT_EQ(komut::tarama::ListingSnapshot::take(*state_, 2).size(), 0u) << "inside a transaction";
  // Ends the transaction begun above; everything after it starts from a live connection with
  // nothing pending.
  sql("COMMIT");
  ASSERT_EQ(komut::tarama::ListingSnapshot::open(call(), 2).size(), 2u);
  {
    // A holder that keeps the lock: the listing does not wait for it but
    // opens connections of its own.
    auto held = state_->catalogue.lock();
    ASSERT_TRUE(held);
    // Runs on a second thread because this one holds the lock. held is still alive when get()
    // returns, so a take() that waited for the lock would hang here instead of returning 0.
    auto taken = std::async(std::launch::async, [&] {
      return komut::tarama::ListingSnapshot::take(*state_, 2).size();
    });
    EXPECT_EQ(taken.get(), 0u) << "the lock held elsewhere";
    auto opened = std::async(
        std::launch::async, [&] { return komut::tarama::ListingSnapshot::open(call(), 2).size(); });
    EXPECT_EQ(opened.get(), 2u) << "the lock held elsewhere";
  }
  // Comes after every other use of state_, since the remaining checks work on a state of their
  // own.
  state_->catalogue.poison();
  EXPECT_EQ(komut::tarama::ListingSnapshot::take(*state_, 2).size(), 0u) << "a poisoned lock";

  // A catalogue in memory has no readers.
  auto memory = db::Connection::open_in_memory();
  ASSERT_TRUE(memory);
  // The schema is put in by hand here; the fixture's own catalogue comes from open_catalogue
  // instead.
  ASSERT_TRUE(db::migrate_catalogue(*memory, db::PreMigrationBackup::NotWanted));
  auto [tx, rx] = app::IncomingMediaChannel::make();
  auto in_memory =
      std::make_shared<app::AppState>(std::move(tx), root() / "thumbs", std::move(*memory));
  EXPECT_EQ(komut::tarama::ListingSnapshot::take(*in_memory, 2).size(), 0u) << "in memory";
  EXPECT_EQ(in_memory->catalogue_readers.opened(), 0u);
  // call() would carry the fixture's app and with it the catalogue on disk, so the one in memory
  // gets its own app and call.
  auto app = std::make_shared<app::App>();
  app->manage(in_memory);
  app::CommandCall on_memory;
  on_memory.app = app;
  EXPECT_EQ(komut::tarama::ListingSnapshot::open(on_memory, 2).size(), 0u) << "in memory";
}

TEST_F(ListingBesideTest, ASwappedCatalogueIsReadOnItsNewFile) {
  fill(4);
  // Also puts the pool to use on the old file first, so that there are readers which would be out
  // of date after the swap.
  ASSERT_EQ(beside(view("mtime", "asc"), 1, 2), alone(view("mtime", "asc")));
  // A restore swaps the connection for one on another file, under the lock.
  const fs::path other = root() / "baska.db";
  {
    auto opened = db::open_catalogue(other);
    ASSERT_TRUE(opened) << opened.error().text();
    ASSERT_TRUE(
        opened->exec("INSERT INTO files (path, file_name, size, mtime, created_at) VALUES "
                     "('/tek.mov', 'tek.mov', 1, 1, 0)"));
    // Closing the readers, swapping the connection and raising the generation happen under one
    // hold of the lock, so nobody who takes it can see the new connection beside readers of the
    // old file.
    auto db = state_->catalogue.lock();
    ASSERT_TRUE(db);
    state_->catalogue_readers.close_all();
    **db = std::move(*opened);
    state_->catalogue_generation.fetch_add(1);
  }
  const std::string listed = beside(view("mtime", "asc"), 1, 2);
  EXPECT_EQ(listed, alone(view("mtime", "asc")));
  EXPECT_NE(listed.find("tek.mov"), std::string::npos) << listed;
  // The old file had four clips and the new one has one, so a reader left on the old file, or rows
  // mixed from both, would give another count.
  EXPECT_EQ(nlohmann::json::parse(listed).size(), 1u);
}

}  // namespace
}  // namespace corvak::komut
