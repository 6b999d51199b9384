#include "surec/leftover_helpers.h"

#include <gtest/gtest.h>

namespace corvak {
namespace {

// pid 1 and 700 (a session subreaper) are listed; 4000 is a live parent.
const std::vector<ProcessRow> kBase = {
    {1, 0, 1000, "systemd"}, {700, 1, 2000, "systemd"}, {4000, 700, 3000, "corvak"}};

std::vector<ProcessRow> with_base(std::vector<ProcessRow> rows) {
  rows.insert(rows.begin(), kBase.begin(), kBase.end());
  return rows;
}

TEST(OrphanSweep, KnowsWhichParentsMeanOrphaned) {
  struct Row {
    std::vector<ProcessRow> rows;
    std::vector<OrphanRecord> expected;
  };
  const Row rows[] = {
      {{{4242, 1, 81234, "corvak-ocr"}}, {{4242, "corvak-ocr"}}},
      {{{4242, 4000, 81234, "corvak-ocr"}}, {}},
      // Adopted by the session's subreaper, or by a reaper we cannot see.
      {{{4243, 700, 81234, "corvak-embedder"}}, {{4243, "corvak-embedder"}}},
      {{{4244, 0, 81234, "corvak-atlas"}}, {{4244, "corvak-atlas"}}},
      {{{4245, 9999, 81234, "whisper-cli"}}, {{4245, "whisper-cli"}}},
      // Not heavy helpers, whatever their parent.
      {{{5001, 1, 5, "corvak-telefon"}, {5002, 1, 5, "corvak-sesortami"}, {5003, 1, 5, "ffmpeg"}},
       {}},
      // Ended ones waiting for their reaper hold nothing.
      {{{5004, 1, 0, "corvak-ocr", 'Z'}, {5005, 700, 0, "corvak-atlas", 'Z'}}, {}},
      {{{501, 1, 10, "corvak-atlas"},
        {600, 4000, 10, "corvak-ocr"},
        {733, 1, 10, "corvak-embedder"}},
       {{501, "corvak-atlas"}, {733, "corvak-embedder"}}},
  };
  for (const auto& row : rows) {
    std::string shown;
    for (const auto& r : row.rows) shown += std::to_string(r.pid) + " " + r.name + "; ";
    EXPECT_EQ(find_orphan_helpers(with_base(row.rows), {700}), row.expected) << shown;
  }
}

TEST(OrphanSweep, TheReaperIsAskedOnlyWhenAHelpersParentCouldBeIt) {
  // 4000 (us) runs under 3000, under the subreaper 700, under pid 1.
  const std::vector<ProcessRow> line = {{1, 0, 1, "systemd"},
                                        {700, 1, 1, "systemd"},
                                        {3000, 700, 1, "bash"},
                                        {4000, 3000, 1, "corvak"}};
  struct Row {
    ProcessRow helper;
    bool decides;
  };
  const Row rows[] = {
      {{10, 700, 1, "corvak-ocr"}, true},        // under an ancestor
      {{11, 3000, 1, "corvak-atlas"}, true},     // under our parent
      {{12, 4000, 1, "whisper-cli"}, true},      // under us, a subreaper ourselves
      {{13, 1, 1, "corvak-embedder"}, false},    // pid 1 decides alone
      {{14, 5000, 1, "corvak-ocr"}, false},      // under a process off our line
      {{15, 9999, 1, "corvak-ocr"}, false},      // under a parent that is gone
      {{16, 700, 1, "ffmpeg"}, false},           // not a heavy helper
      {{17, 700, 0, "corvak-ocr", 'Z'}, false},  // ended
  };
  for (const auto& row : rows) {
    auto table = line;
    table.push_back({5000, 1, 1, "other"});
    table.push_back(row.helper);
    EXPECT_EQ(reaper_decides(table, 4000), row.decides) << row.helper.pid;
  }
  // A cycle in a table read while processes came and went ends the walk.
  EXPECT_FALSE(reaper_decides(
      {{4000, 3000, 1, "corvak"}, {3000, 4000, 1, "bash"}, {20, 1, 1, "corvak-ocr"}}, 4000));
}

}  // namespace
}  // namespace corvak
