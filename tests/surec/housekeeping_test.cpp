#include "surec/housekeeping.h"

#include <gtest/gtest.h>

namespace corvak {
namespace {

// pid 1 and 700 (a session subreaper) are listed; 4000 is a live parent.
constexpr std::string_view kBase =
    "    1     0  1000 systemd\n"
    "  700     1  2000 systemd\n"
    " 4000   700  3000 /usr/bin/corvak\n";

std::vector<OrphanRecord> orphans_in(std::string lines) {
  return find_orphan_helpers(std::string(kBase) + lines, {700});
}

TEST(OrphanSweep, ReadsPsLinesAndKnowsWhichParentsMeanOrphaned) {
  struct Row {
    const char* lines;
    std::vector<OrphanRecord> expected;
  };
  const Row rows[] = {
      {"4242     1   81234   /Applications/X/corvak-ocr\n", {{4242, "corvak-ocr"}}},
      {"4242  4000   81234   /Applications/X/corvak-ocr\n", {}},
      // Adopted by the session's subreaper, or by a reaper we cannot see.
      {"4243   700  81234 corvak-embedder\n", {{4243, "corvak-embedder"}}},
      {"4244     0  81234 corvak-atlas\n", {{4244, "corvak-atlas"}}},
      {"4245  9999  81234 whisper-cli\r\n", {{4245, "whisper-cli"}}},
      // Blanks inside the command name are kept.
      {"4246 1 5 /opt/My Apps/whisper-cli", {{4246, "whisper-cli"}}},
      // Not heavy helpers, whatever their parent.
      {"5001 1 5 corvak-telefon\n5002 1 5 corvak-sesortami\n5003 1 5 ffmpeg\n", {}},
      // Too few fields or numbers that are not numbers.
      {"5004 1\n5005 1 corvak-ocr\nabc 1 5 corvak-ocr\n5006 -1 5 corvak-ocr\n", {}},
      {"501 1 10 corvak-atlas\n600 4000 10 corvak-ocr\n733 1 10 /x/corvak-embedder\n",
       {{501, "corvak-atlas"}, {733, "corvak-embedder"}}},
  };
  for (const auto& row : rows) EXPECT_EQ(orphans_in(row.lines), row.expected) << row.lines;
}

}  // namespace
}  // namespace corvak
