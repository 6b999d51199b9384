// The hash lists a resumed export writes on its target after a run whose
// end was left behind on a target that stopped answering: whether or not
// the left writer's rename (already on its way) placed its generation, each
// clip is listed once across the target's generations.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "disa_aktarma/is_sonu.h"
#include "support/temp_dir.h"

namespace corvak::disa_aktarma {
namespace {

namespace fs = std::filesystem;

struct Resume {
  const char* name;
  bool left_generation_placed;           // the first run's writer placed its generation
  std::vector<std::string> first_run;    // the clips the first run delivered
  std::vector<std::string> resume_adds;  // the clips only the resume delivered
  std::size_t generations;               // on the target afterwards
};
void PrintTo(const Resume& c, std::ostream* out) { *out << c.name; }

class ResumedHashLists : public ::testing::TestWithParam<Resume> {
 protected:
  ResumedHashLists() {
    c_.target_root = dir_.path() / "hedef";
    c_.mode = "copy";
    c_.ledger_folder = dir_.path() / "data" / "defterler";
    c_.now = [] { return std::int64_t{1714558830}; };
    fs::create_directories(c_.target_root);
  }
  void deliver(AktarmaSayaci& t, const std::string& clip) {
    std::ofstream(c_.target_root / clip) << clip;
    t.manifest.push_back({std::int64_t(t.manifest.size() + 1), "/kart/" + clip,
                          (c_.target_root / clip).string(), false});
    t.mhl_kayitlari.push_back(
        {clip, clip.size(), "00000000000000" + clip.substr(0, 2), std::nullopt});
    ++t.moved;
  }
  // How many times each clip is listed across the target's generations.
  std::map<std::string, std::size_t> listed(const std::vector<std::string>& clips,
                                            std::size_t& generations) {
    std::string lists;
    generations = 0;
    for (const auto& entry : fs::directory_iterator(c_.target_root / "ascmhl")) {
      if (entry.path().extension() != ".mhl") continue;
      ++generations;
      lists += corvak::testing::read_file(entry.path());
    }
    std::map<std::string, std::size_t> out;
    for (const auto& clip : clips) {
      const std::string tag = ">" + clip + "<";
      for (auto at = lists.find(tag); at != std::string::npos; at = lists.find(tag, at + 1))
        ++out[clip];
    }
    return out;
  }

  testing::TempDir dir_;
  ExportEndContext c_;
};

TEST_P(ResumedHashLists, EachClipIsListedOnce) {
  const Resume& r = GetParam();
  AktarmaSayaci first;
  for (const auto& clip : r.first_run) deliver(first, clip);
  // The first run's end: its hash-list write is left behind, having placed
  // its generation or not.
  c_.on_target = [&](const fs::path&, ExportEndContext::EndWrite write) {
    if (r.left_generation_placed) write({});
    return transfer::TargetVerdict::NotAnswering;
  };
  ASSERT_EQ(export_target_end(c_, first).left_behind, transfer::TargetVerdict::NotAnswering);

  AktarmaSayaci merged = first;
  for (const auto& clip : r.resume_adds) deliver(merged, clip);
  c_.on_target = {};
  c_.resumed = true;
  const auto end = export_job_end(c_, merged);
  ASSERT_TRUE(end);
  EXPECT_FALSE(end->mhl_hatasi) << *end->mhl_hatasi;

  std::vector<std::string> all = r.first_run;
  all.insert(all.end(), r.resume_adds.begin(), r.resume_adds.end());
  std::size_t generations = 0;
  const auto counts = listed(all, generations);
  for (const auto& clip : all) EXPECT_EQ(counts.contains(clip) ? counts.at(clip) : 0, 1u) << clip;
  EXPECT_EQ(generations, r.generations);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, ResumedHashLists,
    ::testing::Values(Resume{"LeftGenerationPlaced", true, {"a1.mov", "b2.mov"}, {}, 1},
                      Resume{
                          "LeftGenerationPlacedAndMoreDelivered", true, {"a1.mov"}, {"c3.mov"}, 2},
                      Resume{"NothingPlaced", false, {"a1.mov", "b2.mov"}, {}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvak::disa_aktarma
