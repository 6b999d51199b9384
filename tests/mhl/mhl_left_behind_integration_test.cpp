// A hash-list writer on a target that stops answering at one request of its
// write, watched as the jobs watch their end's writes: the job leaves it
// behind at the stall limit, and once the target answers again the writer
// places no generation (its temporary file is removed) and writes nothing
// more, so the job's resume is the one that lists the clips. Only a rename
// already on its way when the job gave up can still place the generation;
// then nothing follows it (the chain is the next writer's to rebuild).
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "mhl/mhl.h"
#include "support/hang_fs.h"
#include "support/stall_limit.h"
#include "support/temp_dir.h"
#include "transfer/target_work.h"

namespace corvak::mhl {
namespace {

using namespace std::chrono_literals;
using corvak::testing::HangFs;
using corvak::testing::read_file;
using corvak::testing::ShortStallLimit;
using corvak::testing::TempDir;
using corvak::testing::TempHome;
using transfer::TargetVerdict;
using transfer::TargetWatcher;
using transfer::TargetWork;

constexpr std::uint64_t kEarlier = 1741947302, kNow = 1741950000;

struct HungAt {
  const char* name;
  const char* kind;
  const char* file;  // the volume's glob for the request's name
  // The rename itself was on its way: the generation is placed, and nothing
  // may follow it.
  bool placed;
};
void PrintTo(const HungAt& c, std::ostream* out) { *out << c.name; }

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

class LeftBehindWriter : public ::testing::TestWithParam<HungAt> {};

TEST_P(LeftBehindWriter, PlacesNothingOnceTheTargetAnswersAgain) {
  const HungAt& c = GetParam();
  TempHome home;
  TempDir dir;
  const fs::path backing = dir / "backing", root_behind = backing / "Teslim";
  fs::create_directories(root_behind);
  // An earlier generation: the writer reads the history first.
  ASSERT_TRUE(write_mhl_manifest(root_behind, {{std::nullopt, "a.mov", "00000000000000aa", 3}},
                                 kEarlier, std::nullopt, {}));
  const auto before = names_in(root_behind / "ascmhl");
  const std::string chain_before = read_file(root_behind / "ascmhl" / "ascmhl_chain.xml");

  // This process's own requests are the ones counted and held.
  HangFs volume(backing, dir / "NAS", HangFs::Options{.exempt = -1});
  if (!volume.mounted()) GTEST_SKIP() << volume.why_not();
  ShortStallLimit stall(1s);
  ASSERT_TRUE(volume.hang_on(c.kind, c.file));

  auto work = std::make_shared<TargetWork>(volume / "Teslim");
  auto came_back = std::make_shared<std::atomic<bool>>(false);
  TargetVerdict verdict = TargetVerdict::Working;
  {
    TargetWatcher watcher(work, volume.path(), {}, {});
    const auto written = watcher.run(
        [root = volume / "Teslim", still_wanted = work->still_wanted_test(), came_back] {
          TargetWork::Call call;
          const bool ok = write_mhl_manifest(root, {{std::nullopt, "b.mov", "00000000000000bb", 3}},
                                             kNow, std::nullopt, {}, "transfer", still_wanted)
                              .has_value();
          came_back->store(true);
          return ok;
        });
    verdict = watcher.verdict();
    EXPECT_FALSE(written) << "the write was not left behind";
  }
  ASSERT_EQ(verdict, TargetVerdict::NotAnswering);
  const auto given_up = std::chrono::steady_clock::now();
  ASSERT_TRUE(volume.release());
  for (const auto until = std::chrono::steady_clock::now() + 30s;
       !came_back->load() && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(came_back->load()) << "the writer did not come back";

  auto after = names_in(root_behind / "ascmhl");
  if (c.placed) {
    ASSERT_EQ(after.size(), before.size() + 1);
    std::erase_if(after, [](const std::string& n) { return n.starts_with("0002_"); });
  }
  EXPECT_EQ(after, before) << "a generation or a temporary file was left";
  EXPECT_EQ(read_file(root_behind / "ascmhl" / "ascmhl_chain.xml"), chain_before);
  // Nothing written once it was given up but the request already on its way.
  std::vector<std::string> late;
  for (const auto& r : volume.log()) {
    const bool writes = r.kind == "create" || r.kind == "write" || r.kind == "rename" ||
                        r.kind == "mkdir" || r.kind == "truncate";
    if (r.counted && writes && r.at > given_up) late.push_back(r.kind + " " + r.name);
  }
  EXPECT_TRUE(late.empty()) << late.front();

  // The next writer (the job's resume) chains what the folder holds.
  auto next = write_mhl_manifest(root_behind, {{std::nullopt, "b.mov", "00000000000000bb", 3}},
                                 kNow, std::nullopt, {});
  ASSERT_TRUE(next) << next.error().message;
  const std::string chain = read_file(root_behind / "ascmhl" / "ascmhl_chain.xml");
  for (const auto& name : names_in(root_behind / "ascmhl"))
    if (name.ends_with(".mhl")) EXPECT_NE(chain.find(name), std::string::npos) << name;
}

INSTANTIATE_TEST_SUITE_P(
    Requests, LeftBehindWriter,
    ::testing::Values(HungAt{"HistoryRead", "open", "*/ascmhl/0001_*", false},
                      HungAt{"TemporaryClose", "flush", "*/ascmhl/.corvak-*", false},
                      HungAt{"TemporaryFlush", "fsync", "*/ascmhl/.corvak-*", false},
                      HungAt{"RenameOnItsWay", "rename", "*/ascmhl/.corvak-*", true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvak::mhl
