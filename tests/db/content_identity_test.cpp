// The content identity against an independent one-shot XXH64 of the defined
// byte sequence, and the re-check: same content, other content, removed rows,
// and files that cannot be read (which must not count as changed).
#include "db/content_identity.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "db/catalogue_fixture.h"
#include "db/change_notification.h"
#include "db/live_catalogue_fixture.h"
#include "derived_media_key/derived_media_key.h"
#include "karma/karma.h"
#include "runtime/files.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace corvak::db {
namespace {

using testing::must;
using testing::read_file_bytes;
using testing::write_file_bytes;

// Recomputes a clip's identity by a second route and compares it with compute_content_id, then
// puts a catalogued clip through the content re-check. patterned supplies the bytes and
// expected_identity builds the hashed sequence in memory. RecheckTest pairs a 4000-byte clip on
// disk with a row whose size, identity and removal mark the test chooses, so the difference
// between the two decides the outcome. catalogue_clip has to run before thumb_ or strip_ is looked
// at, because it sets both paths. The checks then read the outcome, the row, the files on disk and
// the changed-files log.
std::string patterned(std::size_t n, unsigned seed) {
  std::string bytes(n, '\0');
  for (std::size_t i = 0; i < n; ++i)
    bytes[i] = static_cast<char>((i * 131 + seed * 7 + i / 977) & 0xff);
  return bytes;
}

// The defined sequence written out whole and hashed in one call.
std::string expected_identity(const std::string& content) {
  const std::uint64_t size = content.size();
  std::string sequence;
  // The size leads the sequence as eight bytes, lowest first, whatever the byte order of the
  // machine: 3 becomes 03 and seven zero bytes.
  for (int i = 0; i < 8; ++i) sequence += static_cast<char>(size >> (8 * i));
  const std::size_t window = 1048576;
  sequence += content.substr(0, std::min<std::size_t>(size, window));
  // The tail is added only past one window, which also keeps size - window from wrapping below
  // zero. At 1048577 bytes it starts at byte 1 and overlaps the head in all but one byte, so the
  // sequence is 8 + 2 * 1048576 bytes long.
  if (size > window) sequence += content.substr(size - window);
  char text[17];
  // The zero padding keeps the text at 16 digits when the hash has leading zeros; the buffer's
  // 17th byte holds the terminator.
  std::snprintf(text, sizeof text, "%016llx",
                static_cast<unsigned long long>(XXH64(sequence.data(), sequence.size(), 0)));
  return text;
}

TEST(ContentIdTest, MatchesTheDefinedSequenceAtEveryWindowEdge) {
  corvak::testing::TempDir dir;
  // The sizes are below one window, exactly one, one byte more (the first with a tail), exactly
  // two, where head and tail meet without overlap, and five, where the middle stays out of the
  // sequence.
  for (const std::size_t size : {3ul, 1048576ul, 1048577ul, 2097152ul, 5ul * 1048576ul}) {
    const std::string content = patterned(size, static_cast<unsigned>(size));
    write_file_bytes(dir / "clip", content);
    const auto id = compute_content_id(dir / "clip", static_cast<std::int64_t>(size));
    ASSERT_TRUE(id) << size;
    EXPECT_EQ(*id, expected_identity(content)) << size;
    EXPECT_EQ(id->size(), 16u);
  }
}

TEST(ContentIdTest, NoIdentityForEmptyMissingOrShortFiles) {
  corvak::testing::TempDir dir;
  write_file_bytes(dir / "empty", "");
  write_file_bytes(dir / "short", "abc");
  EXPECT_FALSE(compute_content_id(dir / "empty", 0));
  // The file has content here, so it is the negative size itself that is refused.
  EXPECT_FALSE(compute_content_id(dir / "short", -1));
  EXPECT_FALSE(compute_content_id(dir / "short", 4));  // shorter than the size given
  EXPECT_FALSE(compute_content_id(dir / "absent", 10));
  EXPECT_FALSE(compute_content_id(dir.path(), 10));  // a folder cannot be read as a file
}

TEST(DerivedMediaKeyTest, SipHashCoreMatchesTheReferenceVectorAndKeysCarryTheSize) {
  // The published SipHash-2-4 vector: key 00..0f, message 00..0e.
  std::vector<std::byte> message(15);
  for (std::size_t i = 0; i < message.size(); ++i) message[i] = static_cast<std::byte>(i);
  // The key goes in as two words read lowest byte first, so key bytes 00..07 become
  // 0x0706050403020100.
  EXPECT_EQ(derived_media_key::siphash(2, 4, 0x0706050403020100ull, 0x0f0e0d0c0b0a0908ull, message),
            0xa129ca6149be45e5ull);
  const std::string a = derived_media_key::derived_media_key("/m/a.mov", 10);
  EXPECT_EQ(a.size(), 16u);
  // The size is part of the key, so the same path at 10 and at 11 bytes names two different
  // derived files.
  EXPECT_NE(a, derived_media_key::derived_media_key("/m/a.mov", 11));
  EXPECT_NE(a, derived_media_key::derived_media_key("/m/a.mov", std::nullopt));
  // Without a size argument, a path that does not exist still gets a key, the same one as for an
  // explicit nullopt.
  EXPECT_EQ(derived_media_key::derived_media_key("/no/such/file"),
            derived_media_key::derived_media_key("/no/such/file", std::nullopt));
}

class RecheckTest : public testing::LiveCatalogueTest {
 protected:
  void SetUp() override {
    LiveCatalogueTest::SetUp();
    clip_ = file("clip.mov");
    write_file_bytes(clip_, patterned(4000, 1));
  }
  // A catalogued clip with its analysis, a correction the user typed, and a cover.
  std::int64_t catalogue_clip(std::int64_t size, std::optional<std::string> content_id,
                              bool removed = false) {
    must(db().execute(
        "INSERT INTO files (path, file_name, size, mtime, created_at, content_id, "
        "dhash, deleted_at) VALUES (?1, 'clip.mov', ?2, 100, 1, ?3, 42, ?4)",
        clip_.string(), size, content_id, removed ? std::optional<std::int64_t>(5) : std::nullopt));
    // The id is read before the next insert, which would replace the connection's last row id with
    // that of the moment.
    const std::int64_t id = db().last_insert_rowid();
    must(
        db().execute("INSERT INTO moments (file_id, start_ms, kind, text, source) "
                     "VALUES (?1, 0, 'transcript', 'düzeltilmiş', 'kullanici')",
                     id));
    // Cover and strip are named after the size stored in the row, which need not be the size on
    // disk.
    thumb_ =
        app_support_dir() / "thumbs" / (derived_media_key::derived_media_key(clip_, size) + ".jpg");
    fs::create_directories(thumb_.parent_path());
    write_file_bytes(thumb_, "jpg");
    strip_ = app_support_dir() / "filmstrips" /
             (derived_media_key::derived_media_key(clip_, size) + "_strip4.jpg");
    fs::create_directories(strip_.parent_path());
    write_file_bytes(strip_, "jpg");
    return id;
  }
  std::int64_t moments(std::int64_t id) {
    return must(db().query_int64("SELECT count(*) FROM moments WHERE file_id = ?1", id));
  }
  // Runs the body at once on the test's own connection and reports success, so a refusal of access
  // is not exercised here.
  ConnectionAccess access() {
    return
        [this](const std::function<void(Connection&)>& body) -> std::expected<void, std::string> {
          body(db());
          return {};
        };
  }

  fs::path clip_;
  fs::path thumb_;
  fs::path strip_;
};

TEST_F(RecheckTest, SameContentOnlyMovesTheTime) {
  // The stored identity is taken from the file as it lies on disk, so only the time differs: 100
  // in the row, 200 in the call.
  const std::int64_t id = catalogue_clip(4000, compute_content_id(clip_, 4000));
  auto outcome = recheck_changed_file_content(access(), clip_, 4000, 200);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(*outcome, (ContentRecheck{ContentRecheck::Kind::TimeOnly, id}));
  EXPECT_EQ(must(db().query_int64("SELECT mtime FROM files WHERE id = ?1", id)), 200);
  EXPECT_EQ(moments(id), 1);
  EXPECT_TRUE(fs::exists(thumb_));
}

TEST_F(RecheckTest, UnchangedSizeAndTimeNeverReadTheFile) {
  const std::int64_t id = catalogue_clip(4000, "0123456789abcdef");
  // With the file gone, a read could not succeed, so Unchanged must come from size and time alone.
  // The stored identity is not the clip's either.
  fs::remove(clip_);
  EXPECT_EQ(must(reset_derived_data(db(), clip_, 4000, 100)),
            (ContentRecheck{ContentRecheck::Kind::Unchanged, id}));
  // A path without a row gives the default result.
  EXPECT_EQ(must(reset_derived_data(db(), file("other.mov"), 1, 1)), ContentRecheck{});
}

TEST_F(RecheckTest, AnUnreadableFileIsNotAChange) {
  const std::int64_t id = catalogue_clip(4000, compute_content_id(clip_, 4000));
  write_file_bytes(clip_, "cut short");  // reads short for the stored size
  const std::uint64_t generation = changed_files_generation();
  auto outcome = recheck_changed_file_content(access(), clip_, 4000, 200);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(*outcome, (ContentRecheck{ContentRecheck::Kind::Unreadable, id}));
  EXPECT_EQ(moments(id), 1);
  EXPECT_TRUE(fs::exists(thumb_));
  // The old time stays in the row, so a later call with 200 still sees a difference and can
  // compare again.
  EXPECT_EQ(must(db().query_int64("SELECT mtime FROM files WHERE id = ?1", id)), 100);
  EXPECT_TRUE(must(db().query_optional_text("SELECT content_id FROM files WHERE id = ?1", id)));
  EXPECT_EQ(changed_files_generation(), generation);
}

TEST_F(RecheckTest, OtherContentClearsTheDerivedDataButNotTheUsersWork) {
  // The identity has the right form but belongs to other bytes, so the comparison at equal size
  // fails.
  const std::int64_t id = catalogue_clip(4000, "0123456789abcdef");
  must(
      db().execute("INSERT INTO decisions (file_id, kind, value, created_at) "
                   "VALUES (?1, 'rating', '5', 1)",
                   id));
  const std::uint64_t generation = changed_files_generation();
  auto outcome = recheck_changed_file_content(access(), clip_, 4000, 200);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(*outcome, (ContentRecheck{ContentRecheck::Kind::Reset, id}));
  EXPECT_EQ(moments(id), 0);
  EXPECT_FALSE(fs::exists(thumb_));
  EXPECT_FALSE(fs::exists(strip_)) << "the filmstrip goes with the cover";
  // The old identity is cleared; the new content's identity is not written in its place.
  EXPECT_FALSE(must(db().query_optional_text("SELECT content_id FROM files WHERE id = ?1", id)));
  EXPECT_EQ(must(db().query_int64("SELECT count(*) FROM decisions WHERE file_id = ?1", id)), 1);
  EXPECT_EQ(changed_file_ids_since(generation)->ids, (std::vector<std::int64_t>{id}));
  EXPECT_EQ(must(db().query_int64("SELECT count(*) FROM search_fts WHERE file_id = ?1", id)), 1);
}

TEST_F(RecheckTest, ASizeChangeDeletesTheOldContentsFilesAndNoIdentityMeansChanged) {
  const std::int64_t id = catalogue_clip(3000, std::nullopt);  // the cover was made at 3000 bytes
  auto outcome = reset_derived_data(db(), clip_, 4000, 200);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, (ContentRecheck{ContentRecheck::Kind::Reset, id}));
  // The cover's name was built from 3000. A key built from the new size of 4000 would miss it and
  // leave the file behind.
  EXPECT_FALSE(fs::exists(thumb_));
}

TEST_F(RecheckTest, OtherContentUnderARemovedRowSetsItAside) {
  const std::int64_t id = catalogue_clip(4000, "0123456789abcdef", /*removed=*/true);
  // The first entry gives the clip's own path as its place in the trash, the second a path
  // elsewhere. One of the two is left after the re-check.
  must(
      db().execute("INSERT INTO trashed (file_id, original_path, trash_path, size, trashed_at) "
                   "VALUES (?1, ?2, ?2, 4000, 1), (?1, ?2, '/trash/clip.mov', 4000, 1)",
                   id, clip_.string()));
  auto outcome = reset_derived_data(db(), clip_, 4000, 200);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->kind, ContentRecheck::Kind::SetAside);
  // The old row gives up its path to the new file: row 1 would end in #corvak-eski-1. Its moments
  // stay, unlike after a reset.
  EXPECT_EQ(must(db().query_optional_text("SELECT path FROM files WHERE id = ?1", id)),
            clip_.string() + "#corvak-eski-" + std::to_string(id));
  EXPECT_EQ(must(db().query_int64("SELECT count(*) FROM trashed WHERE file_id = ?1", id)), 1);
  EXPECT_EQ(moments(id), 1);
}

}  // namespace
}  // namespace corvak::db
