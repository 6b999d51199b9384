// In-app notices: merging by source and signature, repeats, state notices,
// cleared notices that stay cleared, and the 500-notice history.
#include "db/notifications.h"

#include <gtest/gtest.h>

#include "db/catalogue_fixture.h"
#include "db/migration.h"

namespace corvak::db {
namespace {

using testing::must;

// Drives the notice functions against a real migrated in-memory catalogue and checks both the
// returned outcome and the stored rows. An outcome pairs an optional id with yeni, which is true
// when a new row was inserted. The tests go from plain inserts through joining and repeating a
// source pair (kaynak, imza) to clearing, state rewrites, the history limit, read marks and JSON.
// The helpers build inputs whose optional parts default to absent and whose flags default to off,
// so a test spells out just what it depends on.
NotificationInput notice(std::string seviye, std::string anahtar,
                         std::optional<std::string> veri = std::nullopt,
                         std::optional<std::string> eylem = std::nullopt,
                         std::optional<std::string> kaynak = std::nullopt,
                         std::optional<std::string> imza = std::nullopt, bool yeni_olay = false,
                         bool tekrar_say = false) {
  return {std::move(seviye), std::move(anahtar), std::move(veri), std::move(eylem),
          std::move(kaynak), std::move(imza),    yeni_olay,       tekrar_say};
}

// GoogleTest builds a new fixture for each test, so every test starts with an empty catalogue and
// ids do not carry over. A failed migration in SetUp is fatal and the test body is skipped.
class NotificationsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(migrate_catalogue(db, PreMigrationBackup::NotWanted)); }
  NotificationOutcome record(NotificationInput in) { return must(record_notification(db, in)); }
  std::int64_t count() { return must(db.query_int64("SELECT count(*) FROM bildirimler")); }
  // Looks the notice up through the public listing. A missing id is recorded as a non-fatal
  // failure and a default row comes back, so the caller's own comparisons still run.
  NotificationRow row(std::int64_t id) {
    for (const auto& r : must(notifications(db))) {
      if (r.id == id) return r;
    }
    ADD_FAILURE() << "no notice " << id;
    return {};
  }
  // Content and source "kart" are fixed here, so two calls differ only in signature and flags.
  static NotificationInput pair(std::string imza, bool yeni_olay = false, bool tekrar_say = false) {
    return notice("uyarı", "notify.card", "{\"n\":1}", std::nullopt, "kart", std::move(imza),
                  yeni_olay, tekrar_say);
  }
  Connection db = testing::open_memory_catalogue();
};

TEST_F(NotificationsTest, WithoutASourceEqualContentIsInsertedTwice) {
  const NotificationInput plain = notice("bilgi", "notify.x");
  EXPECT_TRUE(record(plain).yeni);
  EXPECT_TRUE(record(plain).yeni);
  EXPECT_EQ(count(), 2);
}

TEST_F(NotificationsTest, ANewPairJoinsEqualContentAbsentAndEmptyCountingAsEqual) {
  // This notice has no source and stores "{}" and "", while the next input leaves both out; the
  // two must still match for the join.
  const auto first = record(notice("bilgi", "notify.x", "{}", ""));
  const auto joined = record(notice("bilgi", "notify.x", std::nullopt, std::nullopt, "kart", "a"));
  EXPECT_EQ(joined, (NotificationOutcome{first.id, false}));
  // The notice has a source now: equal content with another pair is new.
  EXPECT_TRUE(record(notice("bilgi", "notify.x", std::nullopt, std::nullopt, "kart", "b")).yeni);
  // With repeats counted a new pair is never merged.
  record(notice("bilgi", "notify.y"));
  EXPECT_TRUE(
      record(notice("bilgi", "notify.y", std::nullopt, std::nullopt, "kart", "c", false, true))
          .yeni);
}

TEST_F(NotificationsTest, AKnownPairAnswersItsNoticeAndCountsRepeatsWhenAsked) {
  const auto first = record(pair("s1"));
  ASSERT_TRUE(first.yeni);
  // Everything is marked read first, so the okundu check further down can show that a counted
  // repeat makes the notice unread again.
  must(notifications_mark_read(db, std::nullopt));
  EXPECT_EQ(record(pair("s1")), (NotificationOutcome{first.id, false}));
  // Without tekrar_say the known pair is answered but its counter stays at 1.
  EXPECT_EQ(row(*first.id).tekrar, 1);
  EXPECT_EQ(record(pair("s1", false, true)), (NotificationOutcome{first.id, false}));
  EXPECT_EQ(row(*first.id).tekrar, 2);
  EXPECT_EQ(row(*first.id).okundu, 0);
  // yeni_olay forces a second notice although the pair is known, and the pair's source row must
  // then point to the new id.
  const auto again = record(pair("s1", true));
  EXPECT_TRUE(again.yeni);
  EXPECT_NE(again.id, first.id);
  EXPECT_EQ(must(db.query_int64("SELECT kayit_id FROM bildirim_kaynaklari WHERE imza = 's1'")),
            *again.id);
}

TEST_F(NotificationsTest, AClearedNoticeStaysClearedForItsPair) {
  record(pair("s1"));
  EXPECT_EQ(must(notifications_clear(db)), 1);
  // The pair outlives its cleared notice, so the answer has neither an id nor a new row; only
  // yeni_olay brings it back below.
  EXPECT_EQ(record(pair("s1")), (NotificationOutcome{std::nullopt, false}));
  EXPECT_EQ(count(), 0);
  EXPECT_TRUE(record(pair("s1", true)).yeni);
}

TEST_F(NotificationsTest, AStateNoticeRewritesItsSourcesNotice) {
  const auto first = must(upsert_source_notification(db, pair("v1"), true));
  must(notifications_mark_read(db, std::vector<std::int64_t>{*first.id}));
  const auto before = row(*first.id);
  const NotificationInput next =
      notice("hata", "notify.card_full", "{\"n\":2}", "open", "kart", "v2");
  EXPECT_EQ(must(upsert_source_notification(db, next, true)),
            (NotificationOutcome{first.id, false}));
  const auto after = row(*first.id);
  // The id and time stay, while level, key, data and action are replaced. The last two values are
  // okundu and tekrar: the notice remains read and the rewrite is not counted as a repeat.
  EXPECT_EQ(after, (NotificationRow{before.id, before.an, "hata", "notify.card_full", "{\"n\":2}",
                                    "open", 1, 1}));
  EXPECT_EQ(count(), 1);
  // A source without any notice gets a new one.
  EXPECT_TRUE(must(upsert_source_notification(
                       db, notice("bilgi", "k", std::nullopt, std::nullopt, "other", "x"), true))
                  .yeni);
}

TEST_F(NotificationsTest, The501stPushesOutTheOldestByTimeThenId) {
  for (int i = 0; i < 500; ++i) {
    // Ids 1 and 2 share time 1 and the other 498 have time 2. The tie falls to the lower id, so id
    // 1 goes and 2 becomes the smallest.
    must(db.execute("INSERT INTO bildirimler (an, seviye, anahtar) VALUES (?1, 'bilgi', 'k')",
                    i < 2 ? 1 : 2));
  }
  const auto newest = record(notice("bilgi", "new"));
  EXPECT_EQ(count(), 500);
  EXPECT_EQ(must(db.query_int64("SELECT min(id) FROM bildirimler")), 2);
  EXPECT_EQ(must(notifications(db)).front().id, *newest.id);
}

TEST_F(NotificationsTest, MarkingReadCountsOnlyChangedNotices) {
  const auto a = record(notice("bilgi", "a"));
  const auto b = record(notice("bilgi", "b"));
  record(notice("bilgi", "c"));
  EXPECT_EQ(must(notifications_mark_read(db, std::vector<std::int64_t>{})), 0);
  // The doubled id counts once and 999 matches no row, which gives 2. An empty list marks nothing,
  // whereas nullopt marks all that are still unread, here just c.
  EXPECT_EQ(must(notifications_mark_read(db, std::vector<std::int64_t>{*a.id, *a.id, *b.id, 999})),
            2);
  EXPECT_EQ(must(notifications_mark_read(db, std::nullopt)), 1);
}

TEST_F(NotificationsTest, RowsAsThePageReceivesThem) {
  const NotificationRow r{7, 100, "bilgi", "k", std::nullopt, "go", 0, 1};
  // The dumps are compared as text, so key order matters and absent optionals must appear as null.
  EXPECT_EQ(
      to_json(r).dump(),
      R"({"id":7,"an":100,"seviye":"bilgi","anahtar":"k","veri":null,"eylem":"go","okundu":0,"tekrar":1})");
  EXPECT_EQ(to_json(NotificationOutcome{std::nullopt, false}).dump(),
            R"({"id":null,"yeni":false})");
}

}  // namespace
}  // namespace corvak::db
