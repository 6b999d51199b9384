/*
 * Dumps one sparsely filled import report to JSON and compares the whole text, so a renamed,
 * missing, added or reordered key fails as surely as a wrong value.
 */
#include <gtest/gtest.h>

#include "scan/folder_scan.h"

namespace corvak {
namespace {

TEST(ScanReport, KeysInOrderAndVolumeAsNullOrText) {
  scan::ImportReport report;
  report.found = 3;
  report.skipped = {{"qt", 1}};
  report.kaynaklar = {{"/media/u/CARD", 3, 2, 0, false, false}};
  EXPECT_EQ(
      scan::serialize_scan_report(report).dump(),
      R"({"found":3,"fresh":0,"thumbs":0,"hashed":0,"elapsed_ms":0,"has_ffmpeg":false,"unknown_cameras":0,)"
      R"("skipped":[["qt",1]],"changed":0,"kaynaklar":[{"path":"/media/u/CARD","found":3,"fresh":2,)"
      R"("changed":0,"kesildi":false,"okunamadi":false}],"iptal":false,"onizleme":0,"yarim":false,)"
      R"("kopan_birim":null,"islenen":0,"okunamayan":0,"icloudda":0})");
  // Unset, the field came out as null above; once set, it must be a plain string.
  report.kopan_birim = "CARD";
  EXPECT_EQ(scan::serialize_scan_report(report)["kopan_birim"], "CARD");
}

}  // namespace
}  // namespace corvak
