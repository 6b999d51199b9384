// A new file whose size and time match a catalogued row on another volume
// (the card a copy was made from): the row moves to the new path when its
// old file is gone from a volume that answers, and a volume that hangs (its
// FUSE daemon stopped) neither keeps the look waiting past the stall limit
// nor loses the row.
#include "scan/moved_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "db/connection_access.h"
#include "db/migration.h"
#include "db/sqlite.h"
#include "runtime/guarded.h"
#include "support/fuse_view.h"
#include "support/stall_limit.h"
#include "support/temp_dir.h"

namespace corvak::scan {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kMtime = 1700000000;

void write_clip(const fs::path& path) {
  fs::create_directories(path.parent_path());
  testing::write_file(path, std::string(4096, 'v'));
  const struct timespec times[2] = {{kMtime, 0}, {kMtime, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

std::string catalogued_path(Guarded<db::Connection>& catalogue) {
  auto db = catalogue.lock();
  auto stmt = (**db).prepare("SELECT path FROM files WHERE id = 1");
  auto more = stmt->step();
  return more && *more ? stmt->column_text(0) : std::string();
}

TEST(MovedFile, AnOldPathOnAnotherVolumeIsAskedOnlyWhileItAnswers) {
  struct Case {
    const char* name;
    bool old_file_removed;
    bool volume_hangs;
    bool moved;
  };
  const Case cases[] = {
      {"gone from a card that answers", true, false, true},
      {"still on a card that answers", false, false, false},
      {"on a card that hangs", true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir card_files, view_at, copies;
    const fs::path old_clip = card_files.path() / "DCIM" / "A001.MOV";
    write_clip(old_clip);
    testing::FuseView view(card_files.path(), view_at.path() / "CARD");
    if (!view.mounted()) GTEST_SKIP() << view.why_not();
    const fs::path new_clip = copies.path() / "2026" / "A001.MOV";
    write_clip(new_clip);

    auto opened = db::Connection::open_in_memory();
    ASSERT_TRUE(opened.has_value());
    ASSERT_TRUE(db::migrate_catalogue(*opened, db::PreMigrationBackup::NotWanted).has_value());
    Guarded<db::Connection> catalogue(std::move(*opened));
    const std::string old_path = (view.path() / "DCIM" / "A001.MOV").string();
    {
      auto db = catalogue.lock();
      ASSERT_TRUE(
          (**db).execute("INSERT INTO files (id, path, file_name, size, mtime, "
                         "signature, created_at) VALUES (1, ?1, 'A001.MOV', 4096, ?2, "
                         "'x', 0)",
                         old_path, kMtime));
    }
    if (c.old_file_removed) fs::remove(old_clip);
    testing::ShortStallLimit limit(1500ms);
    if (c.volume_hangs) ASSERT_TRUE(view.stop());

    const auto started = Clock::now();
    auto looked = std::async(std::launch::async, [&] {
      find_moved_row(db::guarded_access(catalogue), new_clip, 4096, kMtime);
    });
    const bool ended = looked.wait_for(30s) == std::future_status::ready;
    if (!ended) view.resume();  // the look may end, and the test with it
    ASSERT_TRUE(ended) << "the look waited on the card";
    EXPECT_LE(Clock::now() - started, 10s);
    EXPECT_EQ(catalogued_path(catalogue), c.moved ? new_clip.string() : old_path);
    view.resume();
  }
}

}  // namespace
}  // namespace corvak::scan
