/*
 * Runs two cache sweeps on real files and checks what they delete, by the returned result and by
 * what is left on disk. Files get an old timestamp because a freshly written picture is spared,
 * and for the orphan sweep catalogue rows then refer to some of them. Both sweeps are handed the
 * thumbs folder and reach its siblings, atlas or proxies, from there. The last test runs the
 * orphan sweep through the cache maintenance and checks the bytes freed and the logged report.
 */
#include "onbellek/preview_sweeps.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "app_services/cache_maintenance.h"
#include "support/catalogue_state.h"

namespace corvak::onbellek {
namespace {

namespace fs = std::filesystem;

class PreviewSweeps : public testing::CatalogueStateTest {
 protected:
  fs::path thumbs() const { return root() / "thumbs"; }
  // A cache file written long ago, so it is no fresh picture.
  fs::path old_file(const std::string& relative, std::size_t bytes = 10) {
    const fs::path path = write_file(relative, std::string(bytes, 'x'));
    // Access and modification time, both a billion seconds after the epoch; without this every
    // file would count as fresh and stay.
    const timespec times[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
    EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    return path;
  }
  std::int64_t clip_with(const std::optional<std::string>& thumb,
                         const std::optional<std::string>& atlas,
                         const std::optional<std::string>& strip) {
    // The counter goes up first, so the paths run /v/c1.mov, /v/c2.mov and no two clips of a test
    // share one.
    const std::int64_t id = add_file("/v/c" + std::to_string(++clips_) + ".mov", 1);
    must(db().execute(
        "UPDATE files SET thumb_path = ?2, atlas_path = ?3, filmstrip_path = ?4 WHERE id = ?1", id,
        thumb, atlas, strip));
    return id;
  }
  std::set<std::string> names_in(const std::string& folder) {
    std::set<std::string> names;
    // Not recursive: a subfolder shows up as a bare name, and a missing folder throws.
    for (const auto& e : fs::directory_iterator(root() / folder))
      names.insert(e.path().filename().string());
    return names;
  }
  // Starts at 0 in each test, since gtest builds a new fixture object for every one.
  int clips_ = 0;
};

TEST_F(PreviewSweeps, OnlyUnreferencedSettledPicturesOfThumbsAndSheetsGo) {
  const auto kept = old_file("thumbs/aaaa.jpg");
  old_file("thumbs/aaaa.kart.jpg");  // card cover of a referenced cover
  const auto removed_row = old_file("thumbs/bbbb.jpg");
  old_file("thumbs/orphan.jpg");
  old_file("thumbs/orphan.kart.jpg");  // its card cover is no one's either
  old_file("thumbs/CACHEDIR.TAG");
  old_file("thumbs/cccc.aday2.jpg");  // cover candidates being chosen
  old_file("thumbs/.corvak-1.2.corvak-gecici");
  old_file("thumbs/dddd.kare3.jpg");
  write_file("thumbs/fresh.jpg", "new");  // written after the paths were read
  const auto sheet = old_file("atlas/aaaa.jpg");
  old_file("atlas/orphan.jpg");
  old_file("atlas/CACHEDIR.TAG");
  // Referred to by no row, yet expected to stay: the sweep leaves subfolders of atlas alone.
  old_file("atlas/model/aaaa-1.jpg");
  old_file("filmstrips/orphan.jpg");
  clip_with(kept.string(), sheet.string(), "");
  const std::int64_t gone = clip_with(removed_row.string(), std::nullopt, std::nullopt);
  // The row is only marked deleted and still carries its thumb_path, so bbbb.jpg must survive.
  must(db().execute("UPDATE files SET deleted_at = 9 WHERE id = ?1", gone));

  const SweepResult swept = sweep_orphan_previews(*state_, thumbs());
  // The three are thumbs/orphan.jpg, thumbs/orphan.kart.jpg and atlas/orphan.jpg; the filmstrips
  // orphan is left in place.
  EXPECT_EQ(swept.files, 3u);
  EXPECT_EQ(names_in("thumbs"),
            (std::set<std::string>{"aaaa.jpg", "aaaa.kart.jpg", "bbbb.jpg", "CACHEDIR.TAG",
                                   "cccc.aday2.jpg", ".corvak-1.2.corvak-gecici", "dddd.kare3.jpg",
                                   "fresh.jpg"}));
  EXPECT_EQ(names_in("atlas"), (std::set<std::string>{"aaaa.jpg", "CACHEDIR.TAG", "model"}));
  EXPECT_EQ(names_in("atlas/model"), std::set<std::string>{"aaaa-1.jpg"});
  EXPECT_EQ(names_in("filmstrips"), std::set<std::string>{"orphan.jpg"});
}

TEST_F(PreviewSweeps, NothingGoesWhileNoRowHasAPictureOrTheLockIsBroken) {
  old_file("thumbs/orphan.jpg");
  add_file("/v/plain.mov", 1);
  EXPECT_EQ(sweep_orphan_previews(*state_, thumbs()), SweepResult{});
  clip_with(std::nullopt, std::nullopt, "");  // an empty filmstrip path refers to nothing
  EXPECT_EQ(sweep_orphan_previews(*state_, thumbs()), SweepResult{});
  // Now a row does name a cover, so the empty result below can no longer come from a catalogue
  // without pictures, only from the broken lock.
  clip_with("/elsewhere/x.jpg", std::nullopt, std::nullopt);
  poison_catalogue_lock();
  EXPECT_EQ(sweep_orphan_previews(*state_, thumbs()), SweepResult{});
  EXPECT_TRUE(fs::exists(thumbs() / "orphan.jpg"));
}

TEST_F(PreviewSweeps, OldPreviewCopiesGoOnceTheirSuccessorExists) {
  for (const char* name :
       {"a-v3.mp4", "a-v2.mp4", "b-v2.mov", "c.mp4", "CACHEDIR.TAG", ".corvak-ab.1.corvak-gecici"})
    old_file(std::string("proxies/") + name);
  // A folder among the copies, which must be neither counted nor removed.
  fs::create_directories(root() / "proxies/ses");
  EXPECT_EQ(sweep_old_preview_copies(thumbs()).files, 2u);  // a-v2 (a-v3 exists) and c
  EXPECT_EQ(names_in("proxies"), (std::set<std::string>{"a-v3.mp4", "b-v2.mov", "CACHEDIR.TAG",
                                                        ".corvak-ab.1.corvak-gecici", "ses"}));
  // The successor counts although its extension differs: b-v3.mp4 makes b-v2.mov go.
  old_file("proxies/b-v3.mp4");
  EXPECT_EQ(sweep_old_preview_copies(thumbs()).files, 1u);
  EXPECT_FALSE(fs::exists(root() / "proxies/b-v2.mov"));
  // A folder that does not exist gives an empty result.
  EXPECT_EQ(sweep_old_preview_copies(root() / "nowhere" / "thumbs"), SweepResult{});
}

// On 4 KiB blocks two 1,000-byte orphans free two whole blocks, and the
// maintenance reports them in whole megabytes.
TEST_F(PreviewSweeps, FreedSpaceIsTheAllocatedSize) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting tmpfs needs root";
  fs::create_directories(thumbs());
  ASSERT_EQ(::mount("tmpfs", thumbs().c_str(), "tmpfs", 0, "size=1m"), 0);
  // Declared only after the mount succeeded, so it also unmounts when a later assertion leaves the
  // test early. MNT_DETACH lets go even while something there is still in use.
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{thumbs()};
  old_file("thumbs/one.jpg", 1000);
  old_file("thumbs/two.jpg", 1000);
  old_file("thumbs/kept.jpg", 1000);
  // Keeps kept.jpg out of the count, and gives the catalogue the one picture without which nothing
  // would be swept.
  clip_with((thumbs() / "kept.jpg").string(), std::nullopt, std::nullopt);
  app_services::MaintenanceSteps steps;
  steps.sweep_orphan_previews = [](app::AppState& state, const fs::path& folder) {
    const SweepResult swept = sweep_orphan_previews(state, folder);
    // Each 1,000-byte file takes one 4,096-byte block, so two free 8,192 bytes, not 2,000.
    EXPECT_EQ(swept, (SweepResult{2, 8192}));
    return swept;
  };
  app_services::set_maintenance_steps(steps);
  auto done = app_services::run_cache_maintenance(app_.get(), state_.get(), false);
  // Reset ahead of the assertion, whose early return would otherwise leave this step in place for
  // later tests.
  app_services::set_maintenance_steps({});
  ASSERT_TRUE(done) << done.error();
  // The sweep follows the covers on their worker: the maintenance answers
  // before it, so the report is looked for once the worker is idle.
  EXPECT_TRUE(app_services::finish_cover_work(std::chrono::minutes(2)));
  // 8,192 bytes is far below one megabyte, hence 0 MB beside 2 files.
  EXPECT_NE(log_text().find("öksüz önizleme dosyası süpürüldü: 2 dosya, 0 MB"), std::string::npos)
      << log_text();
}

}  // namespace
}  // namespace corvak::onbellek
