// The user's stop while the end's hash list on the backup is still being
// written: the export is stopped there, as at the target's hash list, and
// no later write of the end (the delivery log) reaches the target.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "disa_aktarma/is_sonu.h"
#include "support/temp_dir.h"

namespace corvak::disa_aktarma {
namespace {

namespace fs = std::filesystem;

TEST(ExportEndStop, AStopAtTheBackupsHashListEndsTheEndsWrites) {
  testing::TempDir dir;
  ExportEndContext c;
  c.target_root = dir.path() / "hedef" / "Teslim";
  c.backup_root = dir.path() / "yedek" / "Teslim";
  c.mode = "copy";
  c.ledger_folder = dir.path() / "data" / "defterler";
  c.now = [] { return std::int64_t{1714558830}; };
  c.project_folder_given = true;
  fs::create_directories(c.target_root);
  fs::create_directories(*c.backup_root);
  for (const fs::path& root : {c.target_root, *c.backup_root}) std::ofstream(root / "a.mov") << "a";

  AktarmaSayaci t;
  t.manifest.push_back({1, "/kart/a.mov", (c.target_root / "a.mov").string(), false});
  t.mhl_kayitlari.push_back({"a.mov", 1, "0000000000000061", std::nullopt});
  t.yedek_mhl.push_back({"a.mov", 1, "0000000000000061", std::nullopt});
  t.moved = 1;

  std::vector<fs::path> written_on;
  c.on_target = [&](const fs::path& on, ExportEndContext::EndWrite write) {
    if (on == *c.backup_root) return transfer::TargetVerdict::Stopped;
    written_on.push_back(on);
    write({});
    return transfer::TargetVerdict::Working;
  };
  const TargetEnd end = export_target_end(c, t);

  EXPECT_EQ(end.left_behind, transfer::TargetVerdict::Stopped);
  EXPECT_EQ(end.end.yedek_mhl_hatasi, std::optional<std::string>("durduruldu"));
  EXPECT_FALSE(end.end.mhl_hatasi) << *end.end.mhl_hatasi;
  // Only the target's hash list was written; the delivery log was not begun.
  EXPECT_EQ(written_on, std::vector<fs::path>{c.target_root});
  EXPECT_TRUE(end.end.manifest.empty());
}

}  // namespace
}  // namespace corvak::disa_aktarma
