// The camera pass (rules, identification, folder majority), camera display
// names, and re-applying the stored camera clocks once per camera.
#include "db/cameras.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "db/camera_clocks.h"
#include "db/catalogue_fixture.h"
#include "db/migration.h"
#include "db/settings.h"

namespace corvak::db {
namespace {

using testing::must;

// Answers from the file name alone, so a test chooses each clip's camera by filling keys. A name
// that is not in keys gives no camera, which leaves the clip to the folder majority.
class ByFileName final : public CameraIdentifier {
 public:
  std::map<std::string, std::string> keys;
  std::optional<std::string> identify_camera(const std::filesystem::path& path,
                                             std::optional<std::int64_t>,
                                             std::optional<std::int64_t>,
                                             const std::optional<std::string>&) const override {
    const auto found = keys.find(path.filename().string());
    if (found == keys.end()) return std::nullopt;
    return found->second;
  }
};

// Each test starts with an empty, fully migrated catalogue in memory. Tests add clips with clip(),
// run the pass with run() and check the rows with camera_of().
class CameraTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(migrate_catalogue(db, PreMigrationBackup::NotWanted)); }
  // All rows get the file name 'f'; whatever depends on a clip's name or folder has to come from
  // its path.
  std::int64_t clip(std::string path, std::optional<std::string> camera = std::nullopt,
                    std::optional<std::string> signature = std::nullopt) {
    must(
        db.execute("INSERT INTO files (path, file_name, size, mtime, created_at, camera_raw, "
                   "signature) VALUES (?1, 'f', 1, 1, 1, ?2, ?3)",
                   path, camera, signature));
    return db.last_insert_rowid();
  }
  std::optional<std::string> camera_of(std::int64_t id) {
    return must(db.query_optional_text("SELECT camera_raw FROM files WHERE id = ?1", id));
  }
  // Hands the pass direct access to db with no lock around it and no way to fail, and keeps every
  // progress record. The lock itself is covered by the test with RecordingTheLock.
  std::expected<std::int64_t, std::string> run() {
    return assign_cameras(
        [this](const ProgressRecord& r) { progress.push_back(r); },
        [this](const std::function<void(Connection&)>& body) -> std::expected<void, std::string> {
          body(db);
          return {};
        },
        identifier);
  }
  Connection db = testing::open_memory_catalogue();
  ByFileName identifier;
  std::vector<ProgressRecord> progress;
};

// Identification reads the clips on their volumes, so it runs without the
// catalogue's lock; a camera set for a clip meanwhile is kept.
class RecordingTheLock final : public CameraIdentifier {
 public:
  // Points at the flag of the test that makes this object; both pointers must be set before the
  // pass runs, since identify_camera dereferences them.
  const bool* held = nullptr;
  Connection* db = nullptr;
  // One entry per call, written from a const method, hence mutable.
  mutable std::vector<bool> held_at_each;
  std::optional<std::string> identify_camera(const std::filesystem::path& path,
                                             std::optional<std::int64_t>,
                                             std::optional<std::int64_t>,
                                             const std::optional<std::string>&) const override {
    held_at_each.push_back(*held);
    // Stands for a user who sets the camera while the clip is being read: the row changes after
    // the pass chose the clip but before the answer KEY can be stored.
    if (path == "/x/2")
      must(db->execute("UPDATE files SET camera_raw = 'SET' WHERE path = '/x/2'"));
    return "KEY";
  }
};

TEST_F(CameraTest, ClipsAreIdentifiedWithoutTheLockAndACameraSetMeanwhileStays) {
  const auto first = clip("/x/1");
  const auto second = clip("/x/2");
  bool held = false;
  RecordingTheLock recording;
  recording.held = &held;
  recording.db = &db;
  const auto assigned = assign_cameras(
      {},
      [&](const std::function<void(Connection&)>& body) -> std::expected<void, std::string> {
        // The flag is true only while body runs, so an identify_camera call made from inside body
        // would record true.
        held = true;
        body(db);
        held = false;
        return {};
      },
      recording);
  // Both clips were identified as KEY, but only the first still had no camera when the answers
  // were stored.
  EXPECT_EQ(assigned, 1);
  EXPECT_EQ(recording.held_at_each, (std::vector<bool>{false, false}));
  EXPECT_EQ(camera_of(first), "KEY");
  EXPECT_EQ(camera_of(second), "SET");
}

// The identifier has no keys and there are no rules here, so every camera given comes from the
// folder step.
TEST_F(CameraTest, FolderMajority) {
  clip("/a/1", "A");
  clip("/a/2", "A");
  const auto third = clip("/a/3");
  // Two clips of A against one of B do not settle the folder, so the fourth clip stays without a
  // camera.
  clip("/b/1", "A");
  clip("/b/2", "A");
  clip("/b/3", "B");
  const auto tied = clip("/b/4");
  // A single clip with a camera is too little evidence for its neighbour, even though nothing
  // contradicts it.
  clip("/c/1", "A");
  const auto alone = clip("/c/2");
  const auto empty = clip("/d/1", "");
  clip("/d/2", "D");
  clip("/d/3", "D");
  // The two are the third clip of /a and the empty one of /d, each beside two clips that agree.
  EXPECT_EQ(run(), 2);
  EXPECT_EQ(camera_of(third), "A");
  EXPECT_EQ(camera_of(tied), std::nullopt);
  EXPECT_EQ(camera_of(alone), std::nullopt);
  EXPECT_EQ(camera_of(empty), "D");  // an empty camera counts as none
  EXPECT_EQ(progress, (std::vector<ProgressRecord>{{"", "cameras", 0, 0}}));
}

TEST_F(CameraTest, RulesThenIdentificationMakeAutomaticCameras) {
  must(db.exec("INSERT INTO camera_rules (signature, camera_raw) VALUES ('sig', 'Ruled')"));
  const auto ruled = clip("/x/r.mov", std::nullopt, "sig");
  // r.mov has a key as well, so a pass that identified before applying the rules would give it the
  // wrong camera. The two Cam X clips lie in different folders, which rules out the folder
  // majority as their source.
  identifier.keys = {{"c1.mov", "Cam X"}, {"c2.mov", "Cam X"}, {"r.mov", "never asked"}};
  const auto c1 = clip("/y/c1.mov");
  const auto c2 = clip("/z/c2.mov");
  // The key differs from Cam X in letter case only; the pass must take it as the same camera and
  // not replace the user's name for it.
  must(db.exec(
      "INSERT INTO cameras (raw_key, display_name, source) VALUES ('cam x', 'Mine', 'user')"));
  EXPECT_EQ(run(), 3);
  EXPECT_EQ(camera_of(ruled), "Ruled");
  EXPECT_EQ(camera_of(c1), "Cam X");
  EXPECT_EQ(camera_of(c2), "Cam X");
  EXPECT_EQ(must(camera_display_name(db, "CAM X")), "Mine");  // the user's row stays
  // A key without a row in cameras is its own display name.
  EXPECT_EQ(must(camera_display_name(db, "nobody")), "nobody");
  // All three clips have a camera now, so a second pass finds nothing to give.
  EXPECT_EQ(run(), 0);
}

// The manager's edits go by display name: rows of one name (letter case
// aside) move together, a camera a live clip still uses is not forgotten,
// and an unknown id changes nothing.
TEST_F(CameraTest, ManagerEditsGoByDisplayName) {
  must(
      db.exec("INSERT INTO cameras (raw_key, display_name, source) VALUES "
              "('a7', 'A7', 'auto'), ('a7s', 'a7', 'auto'), ('fx3', 'FX3', 'auto')"));
  const std::int64_t shot = clip("/m/1.mp4", "a7s");
  clip("/m/2.mp4", "fx3");
  const auto id_of = [&](const char* key) {
    return must(db.query_int64("SELECT id FROM cameras WHERE raw_key = ?1", key));
  };
  // The clip is stored under a7s, yet renaming a7 returns it: the answer lists the clips of every
  // row that shared the display name.
  EXPECT_EQ(must(rename_camera(db, id_of("a7"), "Main")), std::vector<std::int64_t>{shot});
  // Both rows were 'auto' before; a rename turns them into the user's own.
  EXPECT_EQ(must(db.query_int64("SELECT COUNT(*) FROM cameras WHERE display_name = 'Main' "
                                "AND source = 'user'")),
            2);
  EXPECT_EQ(rename_camera(db, 999, "X").error().message, "Query returned no rows");
  EXPECT_EQ(forget_camera(db, 999).error().message, "Query returned no rows");
  // "a7" has no clip and goes; "a7s" keeps its clip's camera.
  EXPECT_EQ(must(forget_camera(db, id_of("a7s"))), 1);
  EXPECT_EQ(must(db.query_int64("SELECT COUNT(*) FROM cameras WHERE display_name = 'Main'")), 1);
}

// The prompt's answer: the camera, its rule and the signature's clips without
// one, together; a clip that already has a camera keeps it.
TEST_F(CameraTest, AssigningASignatureFillsOnlyClipsWithoutACamera) {
  const std::int64_t open = clip("/m/1.mp4", std::nullopt, "sig");
  const std::int64_t named = clip("/m/2.mp4", "fx3", "sig");
  clip("/m/3.mp4", std::nullopt, "other");
  // The list holds every clip of the signature, including the one whose camera did not change.
  EXPECT_EQ(must(assign_signature_camera(db, "sig", "B cam")),
            (std::vector<std::int64_t>{open, named}));
  EXPECT_EQ(camera_of(open), "B cam");
  EXPECT_EQ(camera_of(named), "fx3");
  EXPECT_EQ(must(db.query_optional_text("SELECT camera_raw FROM camera_rules WHERE signature = "
                                        "'sig'")),
            "B cam");
  EXPECT_EQ(must(db.query_int64("SELECT COUNT(*) FROM cameras WHERE raw_key = 'B cam'")), 1);
  // Ids start at 1 in the fresh catalogue, so the first clip's thumbnail is /t/1.jpg. Two clips
  // match the signature, but the limit of 1 lets only that one through.
  must(db.execute("UPDATE files SET thumb_path = '/t/' || id || '.jpg'"));
  EXPECT_EQ(must(signature_thumbnails(db, "sig", 1)), std::vector<std::string>{"/t/1.jpg"});
}

TEST(CameraFolderTest, FolderKeys) {
  // The folder comes without a closing slash. A file directly under the root and a bare name both
  // give the empty key.
  EXPECT_EQ(camera_folder_of("/a/b/c.mov"), "/a/b");
  EXPECT_EQ(camera_folder_of("/c.mov"), "");
  EXPECT_EQ(camera_folder_of("c.mov"), "");
}

// Shared by all clocks, so the keys go on counting: the good run writes applied.1 and applied.2,
// and the failing one starts at applied.3 instead of meeting a key that exists.
int writes = 0;  // every call writes a row of its own

// Notes which cameras it was asked for and leaves a settings row behind on each call, so a test
// can see whether the writes of a run were kept or rolled back.
class RecordingClock final : public CameraClock {
 public:
  std::vector<std::string> asked;
  std::map<std::string, std::int64_t> clips;
  bool fail = false;
  SqlResult<CameraClockApplied> apply_camera_clock(Connection& db,
                                                   const std::string& camera) override {
    asked.push_back(camera);
    must(db.execute("INSERT INTO settings (key, value) VALUES (?1, 'x')",
                    "applied." + std::to_string(++writes)));
    // Fails only after its write, otherwise there would be nothing to undo.
    if (fail) return std::unexpected(SqliteError::generic("boom"));
    // A camera missing from clips counts as 0 changed clips.
    return CameraClockApplied{camera, 60, clips[camera]};
  }
};

TEST_F(CameraTest, ClocksAreAppliedOncePerDisplayName) {
  RecordingClock clock;
  // Without stored offsets the clock is not called at all.
  EXPECT_EQ(must(reapply_camera_clocks(db, clock)), std::vector<CameraClockApplied>{});
  EXPECT_TRUE(clock.asked.empty());
  // k1 and k2 share one display name apart from letter case, k3 has no cameras row, and k4 has an
  // offset of zero.
  must(
      db.exec("INSERT INTO cameras (raw_key, display_name) VALUES ('k1', 'Alpha'), ('k2', 'ALPHA');"
              "INSERT INTO settings (key, value) VALUES ('plugin.link.saat.k1', '60'), "
              "('plugin.link.saat.k2', '30'), ('plugin.link.saat.k3', '5'), "
              "('plugin.link.saat.k4', '0')"));
  clock.clips = {{"Alpha", 2}};
  // k3 was asked under its raw key but changed 0 clips, so it is missing from the result. Alpha is
  // asked once for its two keys, and k4 not at all.
  EXPECT_EQ(must(reapply_camera_clocks(db, clock)),
            (std::vector<CameraClockApplied>{{"Alpha", 60, 2}}));
  EXPECT_EQ(clock.asked, (std::vector<std::string>{"Alpha", "k3"}));

  RecordingClock failing;
  failing.fail = true;
  EXPECT_FALSE(reapply_camera_clocks(db, failing));
  // The failed run left nothing behind; the two writes of the good run stay.
  EXPECT_EQ(must(db.query_int64("SELECT count(*) FROM settings WHERE key LIKE 'applied.%'")), 2);
}

}  // namespace
}  // namespace corvak::db
