// The quick copy on real folders: names never overwritten, Apple side files
// skipped, one run at a time, and a stop that lets the current file finish.
#include "kopya/quick_copy.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <thread>

#include "runtime/error_text.h"
#include "support/temp_dir.h"

namespace corvak::kopya {
namespace {
namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Sources given as folders keep their folder name at the target, and a taken name gets a number
// instead of being merged into. A source given as a file lands directly in the target.
TEST(QuickCopy, RenumbersTakenNamesAndSkipsSideFiles) {
  TempDir src, dst;
  for (const char* folder : {"A001", "other"}) fs::create_directory(src / folder);
  fs::create_directory(dst / "A001");
  write_file(src / "A001/clip.mov", "clip");
  write_file(src / "A001/.DS_Store", "x");
  write_file(src / "A001/._clip.mov", "x");
  write_file(src / "other/clip.mov", "second");
  write_file(dst / "A001/old.mov", "earlier copy");
  // A001 is listed twice on purpose, to make the run collide with a folder it has just created
  // itself. The last source is a side-file name that was not written to disk; it is skipped by
  // name and does not turn up among the failures.
  const std::vector<std::string> sources{(src / "A001").string(), (src / "A001").string(),
                                         (src / "other/clip.mov").string(), (src / "._x").string()};
  // clip counts twice and second once: 4 + 4 + 6 = 14 bytes in 3 files. The side files add
  // nothing.
  EXPECT_EQ(quick_copy_measure(sources)->dump(), R"({"dosya":3,"bayt":14})");

  auto r = quick_copy(sources, dst.path().string(), {});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["kopyalanan"], 3);
  EXPECT_EQ((*r)["yeniden_adlandirilan"], 2);  // "A001 2" and "A001 3"
  EXPECT_EQ((*r)["durduruldu"], false);
  EXPECT_TRUE((*r)["hatali"].empty());
  EXPECT_EQ(read_file(dst / "A001/old.mov"), "earlier copy");
  EXPECT_EQ(read_file(dst / "A001 2/clip.mov"), "clip");
  EXPECT_EQ(read_file(dst / "A001 3/clip.mov"), "clip");
  EXPECT_EQ(read_file(dst / "clip.mov"), "second");
  EXPECT_FALSE(fs::exists(dst / "A001 2/.DS_Store"));
  EXPECT_FALSE(fs::exists(dst / "A001 2/._clip.mov"));
  // The totals of the finished run stay readable after it ends, and they agree with what was
  // measured beforehand.
  EXPECT_EQ(quick_copy_status().dump(),
            R"({"calisiyor":false,"dosya":3,"dosya_toplam":3,"bayt":14,"bayt_toplam":14})");
}

// A missing target and a target that is a plain file get the same refusal, even with no sources to
// copy.
TEST(QuickCopy, RefusedStarts) {
  TempDir src;
  EXPECT_EQ(quick_copy({}, (src / "missing").string(), {}).error(),
            error_key_message("error.backend.hedef_yok"));
  write_file(src / "file", "x");
  EXPECT_EQ(quick_copy({}, (src / "file").string(), {}).error(),
            error_key_message("error.backend.hedef_yok"));
  EXPECT_FALSE(quick_copy_stop());  // nothing runs; the next run clears it
  auto empty = quick_copy({}, src.path().string(), {});
  ASSERT_TRUE(empty) << empty.error();
  // Comparing the dumped text also fixes the order of the members, which a comparison of values
  // could miss.
  EXPECT_EQ(empty->dump(),
            R"({"kopyalanan":0,"bayt":0,"yeniden_adlandirilan":0,"durduruldu":false,"hatali":[],)"
            R"("hedef":")" +
                src.path().string() + R"("})");
}

// At 96 MiB the first file is still being written when the second start and the stop arrive; a
// small one could be finished before either.
TEST(QuickCopy, StopDuringALargeFileLetsItFinish) {
  TempDir src, dst;
  write_file(src / "big.mov", std::string(96 << 20, 'b'));
  write_file(src / "next.mov", "n");
  auto run = std::async(std::launch::async, [&] {
    return quick_copy({(src / "big.mov").string(), (src / "next.mov").string()},
                      dst.path().string(), {});
  });
  // Stop once the first file's temporary copy is being written.
  while (fs::is_empty(dst.path())) std::this_thread::yield();
  // The target is valid and the source list empty, so the run already going is the only ground for
  // this refusal. It has to be asked before the stop, while that run is certain to be busy.
  EXPECT_EQ(quick_copy({}, dst.path().string(), {}).error(),
            error_key_message("error.backend.kopya_suruyor"));
  EXPECT_TRUE(quick_copy_stop());
  auto r = run.get();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["durduruldu"], true);
  EXPECT_EQ((*r)["kopyalanan"], 1);
  // The full size shows that the stop did not cut the file short; the stop takes effect between
  // files, which is why next.mov is absent.
  EXPECT_EQ(fs::file_size(dst / "big.mov"), 96u << 20);
  EXPECT_FALSE(fs::exists(dst / "next.mov"));
}

}  // namespace
}  // namespace corvak::kopya
