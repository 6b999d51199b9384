// Phone paths, catalogue entries, device folders and the phone import plan:
// what decides which phone file lands under which name on the Mac.
#include "iceaktar/phone_paths.h"

#include <gtest/gtest.h>

#include <fstream>

#include "iceaktar/phone_copy.h"
#include "iceaktar/phone_offload.h"
#include "support/temp_dir.h"

namespace corvak::iceaktar {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::TempDir;

// Pins down how catalogue entries become named files in a target: parsing an entry, choosing the
// device's folder, applying a list of wanted files, judging a received size and building the plan.
// Devices are made by hand and targets are temporary folders, so no phone takes part. Folder
// choice depends on the DeviceFolders object carried from call to call and on the .corvak-cihaz
// marker on disk, which makes the order of calls matter. The plan test combines these rules over
// several roots, and the last test follows a run's result into the transfer engine's JSON.
void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

TEST(PhoneFileEntry, KeepsOnlyEntriesWithSafeNames) {
  struct Case {
    json entry;
    std::optional<PhoneFile> expected;
  };
  // Missing optional fields fall back: tarih and sure to 0, boyut_kesin to true. A fractional
  // tarih also becomes 0, while a negative one is kept. A missing or fractional boyut refuses the
  // entry. An empty klasor is accepted, an empty ad is not. The NUL case passes its length 3,
  // since the literal alone would end at "a".
  const std::vector<Case> cases = {
      {{{"klasor", "100APPLE"},
        {"ad", "A.MOV"},
        {"boyut", 10},
        {"tarih", 5},
        {"sure", 1.5},
        {"boyut_kesin", false}},
       PhoneFile{"100APPLE", "A.MOV", 10, 5, 1.5, false}},
      {{{"klasor", ""}, {"ad", "A.MOV"}, {"boyut", 10}}, PhoneFile{"", "A.MOV", 10, 0, 0, true}},
      {{{"klasor", "F"}, {"ad", ""}, {"boyut", 1}}, std::nullopt},
      {{{"klasor", "F"}, {"ad", ".x"}, {"boyut", 1}}, std::nullopt},
      {{{"klasor", "F"}, {"ad", "a/b"}, {"boyut", 1}}, std::nullopt},
      {{{"klasor", "F"}, {"ad", "a\\b"}, {"boyut", 1}}, std::nullopt},
      {{{"klasor", "F"}, {"ad", std::string("a\0b", 3)}, {"boyut", 1}}, std::nullopt},
      {{{"klasor", ".x"}, {"ad", "A.MOV"}, {"boyut", 1}}, std::nullopt},
      {{{"klasor", "F"}, {"ad", "A.MOV"}, {"boyut", 1.5}}, std::nullopt},
      {{{"klasor", "F"}, {"ad", "A.MOV"}}, std::nullopt},
      {{{"ad", "A.MOV"}, {"boyut", 1}}, std::nullopt},
      {{{"klasor", "F"}, {"ad", "A.MOV"}, {"boyut", 1}, {"tarih", 1.5}, {"sure", 3}},
       PhoneFile{"F", "A.MOV", 1, 0, 3.0, true}},
      {{{"klasor", "F"}, {"ad", "A.MOV"}, {"boyut", 1}, {"tarih", -7}},
       PhoneFile{"F", "A.MOV", 1, -7, 0, true}},
      {json::array(), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_phone_file_entry(c.entry), c.expected) << c.entry;
}

TEST(DeviceFolder, BaseNamesAreSafeFolderNames) {
  // Separators and colons turn into dashes, while leading dots and surrounding blanks are dropped:
  // ".../" loses its dots and keeps "-". When nothing remains, as with "...", the name falls back
  // to "iPhone".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Saha iPhone", "Saha iPhone"},
      {".../", "-"},
      {"...", "iPhone"},
      {"  ", "iPhone"},
      {"A:B", "A-B"},
      {"a\\b/c", "a-b-c"},
      {" .gizli ", "gizli"},
      {"", "iPhone"},
  };
  for (const auto& [name, base] : cases) EXPECT_EQ(device_folder_base(name), base) << name;
  // Number 1 is left out of the name; from 2 on it stands between the base and the date.
  EXPECT_EQ(device_folder_name("P", "2025-03-01", 1), "P_2025-03-01");
  EXPECT_EQ(device_folder_name("P", "2025-03-01", 3), "P 3_2025-03-01");
}

TEST(DeviceFolder, SecondDeviceOfTheSameNameGetsTheNextNumber) {
  TempDir target;
  // Shared by the three calls below, so d2 sees that d1 already holds the plain name.
  DeviceFolders taken;
  EXPECT_EQ(choose_device_folder(target.path(), "d1", "Saha iPhone", "2025-03-01", taken),
            "Saha iPhone_2025-03-01");
  EXPECT_EQ(choose_device_folder(target.path(), "d2", "Saha iPhone", "2025-03-01", taken),
            "Saha iPhone 2_2025-03-01");
  // The first device keeps its folder for the rest of the run.
  EXPECT_EQ(choose_device_folder(target.path(), "d1", "Saha iPhone", "2025-03-01", taken),
            "Saha iPhone_2025-03-01");

  // A folder whose marker names another device is skipped; its own is reused.
  write_text(target.path() / "Saha iPhone_2025-03-02" / ".corvak-cihaz", "other\n");
  // Written without a line end, unlike the marker above: both forms must yield the bare device id.
  write_text(target.path() / "Saha iPhone 2_2025-03-02" / ".corvak-cihaz", "d3");
  // A fresh object knows nothing of d3, so only the marker on disk can lead to folder number 2.
  DeviceFolders next;
  EXPECT_EQ(choose_device_folder(target.path(), "d3", "Saha iPhone", "2025-03-02", next),
            "Saha iPhone 2_2025-03-02");
  EXPECT_EQ(read_device_marker(target.path() / "Saha iPhone_2025-03-02"), "other");
  // A folder that does not exist reads as having no marker, not as an error.
  EXPECT_EQ(read_device_marker(target.path() / "nowhere"), std::nullopt);
}

TEST(DeviceFolder, EarlierFoldersOfTheDeviceAreFound) {
  TempDir target;
  // A match is the base name, optionally a blank and a number, then an underscore. "2x" is no
  // number, "Saha iPhone" lacks the underscore and "Saha iPhoneX" is another name.
  for (const char* name : {"Saha iPhone_old", "Saha iPhone 2_2025-03-01", "Saha iPhone 2x_2025",
                           "Saha iPhone", "Saha iPhoneX_2025", "Saha iPhone_theirs"})
    fs::create_directories(target.path() / name);
  // The name fits, but a marker of another device rules the folder out. The two folders found
  // carry no marker, so its absence does not exclude them.
  write_text(target.path() / "Saha iPhone_theirs" / ".corvak-cihaz", "someone-else");
  write_text(target.path() / "Saha iPhone_file", "not a folder");
  std::vector<std::string> found;
  for (const auto& p : find_device_folders(target.path(), "d1", "Saha iPhone"))
    found.push_back(p.filename().string());
  // Directory order is unspecified. Sorted, the blank before "2" comes ahead of the underscore.
  std::ranges::sort(found);
  EXPECT_EQ(found, (std::vector<std::string>{"Saha iPhone 2_2025-03-01", "Saha iPhone_old"}));
  EXPECT_TRUE(find_device_folders(target.path() / "missing", "d1", "Saha iPhone").empty());
}

TEST(OnlyList, NamesFilesOfTheRootsDeviceOnly) {
  const std::vector<PhoneFile> catalogue = {{"100APPLE", "A.MOV", 1, 0, 0, true},
                                            {"101APPLE", "B.MOV", 2, 0, 0, true}};
  std::vector<FileFinding> findings;
  // Six paths go in and two files come out, in the order of the list and not of the catalogue:
  // B.MOV precedes A.MOV.
  const auto files =
      only_list_files(*parse_phone_path("iphone:D"),
                      {"iphone:D/101APPLE/B.MOV", "iphone:E/100APPLE/A.MOV", "iphone:D/100APPLE",
                       "iphone:D/100APPLE/Z.MOV", "/plain/path", "iphone:D/100APPLE/A.MOV"},
                      catalogue, findings);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].ad, "B.MOV");
  EXPECT_EQ(files[1].ad, "A.MOV");
  // Only a file of another device and a file absent from the catalogue are reported. The folder
  // path and the plain path are dropped without a finding.
  EXPECT_EQ(findings,
            (std::vector<FileFinding>{
                {"iphone:E/100APPLE/A.MOV", std::nullopt, "import.detail.outside_root", {}},
                {"iphone:D/100APPLE/Z.MOV", std::nullopt, "import.detail.not_on_phone", {}}}));
}

TEST(SizeRule, ExactSizesMatchAndInexactOnesReachTheCeiling) {
  const PhoneFile exact{"F", "A.MOV", 100, 0, 0, true};
  // The size is 2^32 - 1. An inexact size at this ceiling means "at least this much", so
  // 5368709120 passes and 4294967294 does not.
  const PhoneFile inexact{"F", "B.MOV", 4294967295, 0, 0, false};
  const PhoneFile small_inexact{"F", "C.MOV", 10, 0, 0, false};
  EXPECT_TRUE(size_accepts(exact, 100));
  EXPECT_FALSE(size_accepts(exact, 99));
  EXPECT_FALSE(size_accepts(exact, -1));
  EXPECT_TRUE(size_accepts(inexact, 4294967295));
  EXPECT_TRUE(size_accepts(inexact, 5368709120));
  EXPECT_FALSE(size_accepts(inexact, 4294967294));
  // Below the ceiling an inexact size accepts nothing, not even the equal value 10.
  EXPECT_FALSE(size_accepts(small_inexact, 10));
  EXPECT_FALSE(size_accepts(inexact, -1));
}

// Devices keyed by id, each for one branch of the plan: d1 lists A.MOV twice with the same exact
// size, d2 shares d1's display name, "locked" has an empty file list and "fresh" has no list at
// all.
std::map<std::string, PhoneDevice> two_devices() {
  std::map<std::string, PhoneDevice> devices;
  devices["d1"] = PhoneDevice{"d1",
                              "Saha iPhone",
                              "iPhone",
                              std::vector<PhoneFile>{{"100APPLE", "A.MOV", 10, 0, 1.0, true},
                                                     {"101APPLE", "A.MOV", 10, 0, 1.0, true},
                                                     {"101APPLE", "B.MOV", 20, 0, 2.0, true}},
                              false,
                              true};
  devices["d2"] = PhoneDevice{
      "d2",  "Saha iPhone", "iPhone", std::vector<PhoneFile>{{"DCIM", "C.MP4", 30, 0, 3.0, false}},
      false, false};
  devices["locked"] = PhoneDevice{"locked", "L", "", std::vector<PhoneFile>{}, true, true};
  devices["fresh"] = PhoneDevice{"fresh", "F", "", std::nullopt, false, true};
  return devices;
}

TEST(PhonePlan, TakesEachFileOnceAndOneFolderPerDevice) {
  TempDir target;
  // Order matters: d1 comes first and takes the plain folder name, which leaves number 2 to d2.
  const std::vector<transfer::AktarimKoku> roots = {
      {"iphone:d1", std::nullopt},
      {"iphone:d1/101APPLE", std::nullopt},  // B again: left out silently
      {"iphone:d2/DCIM/C.MP4", std::nullopt},
      {"not-a-phone", std::nullopt},
      {"iphone:locked", std::nullopt},
      {"iphone:fresh", std::nullopt},
      {"iphone:gone", std::nullopt},
  };
  const PhonePlan plan = plan_phone_items(roots, "2025-03-01", target.path(), two_devices());
  ASSERT_EQ(plan.items.size(), 3u);
  // The same name and exact size in two phone folders is one file.
  EXPECT_EQ(plan.items[0].dest, fs::path("Saha iPhone_2025-03-01") / "A.MOV");
  // Of the two equal A.MOV entries, the one listed first in the catalogue is kept.
  EXPECT_EQ(plan.items[0].file.klasor, "100APPLE");
  EXPECT_EQ(plan.items[1].dest, fs::path("Saha iPhone_2025-03-01") / "B.MOV");
  EXPECT_EQ(plan.items[2].dest, fs::path("Saha iPhone 2_2025-03-01") / "C.MP4");
  EXPECT_EQ(plan.items[2].root, "iphone:d2/DCIM/C.MP4");
  // The displayed path uses the phone's own name, without the number or date of the target folder.
  EXPECT_EQ(display_path(plan.items[2]), "Saha iPhone/C.MP4");
  std::vector<std::pair<std::string, std::string>> findings;
  for (const auto& f : plan.findings) findings.emplace_back(f.path, f.key);
  // One finding for each root that cannot be used, in root order. Files left out as duplicates
  // produce none.
  EXPECT_EQ(findings, (std::vector<std::pair<std::string, std::string>>{
                          {"not-a-phone", "import.detail.bad_path"},
                          {"iphone:locked", "import.detail.phone_unavailable"},
                          {"iphone:fresh", "import.detail.phone_unavailable"},
                          {"iphone:gone", "import.detail.phone_unavailable"}}));
}

TEST(PhonePlan, ResultReachesTheTransferEngineUnderItsNames) {
  PhoneRunResult run;
  run.failures.push_back({"P/A.MOV", "kesildi", "import.detail.phone_error", {}});
  run.warnings.push_back({"B.MOV",
                          std::nullopt,
                          "import.detail.duration_mismatch",
                          {{"gelen", "1.00"}, {"telefon", "2.00"}}});
  run.verified.push_back({true, 1500, "iphone:d/F/C.MOV", "C.MOV", "/t/P_1/C.MOV", 7, 99});
  // The false flag keeps sure_ms out of the JSON altogether, where the entry above yields 1500.
  run.verified.push_back({false, 0, "iphone:d/F/D.MOV", "D.MOV", "/t/P_1/D.MOV", 8, 98});
  // Files already present appear in the JSON only as the count "atlandi"; their paths travel in
  // yerlesenler, checked at the end.
  run.present_paths = {"/t/P_0/E.MOV"};
  run.folders = {"/t/P_1"};
  // The counts are set by hand and passed through as they are, not derived from the lists: 3
  // downloaded stands beside two verified entries.
  run.downloaded = 3;
  run.already_present = 1;
  run.videos = 4;
  run.stopped = true;
  run.gone_device = "P";
  const transfer::OffloadResult out = phone_offload_result(run);
  // Comparing the dumped text fixes key names, their order and the explicit null of "dolan_hedef".
  // Failures land in "basarisiz" with their detail text as "ek", warnings in "eksik" with their
  // values.
  EXPECT_EQ(transfer::offload_result_json(out).dump(),
            R"({"kopyalandi":3,"video":4,"atlandi":1,)"
            R"("basarisiz":[{"yol":"P/A.MOV","neden":"import.detail.phone_error","ek":"kesildi"}],)"
            R"("durduruldu":true,"hedefler":["/t/P_1"],)"
            R"("eksik":[{"yol":"B.MOV","neden":"import.detail.duration_mismatch",)"
            R"("degerler":{"gelen":"1.00","telefon":"2.00"}}],)"
            R"("kopan_birim":"P","dolan_hedef":null,)"
            R"("yer_acilabilir":[{"yol":"iphone:d/F/C.MOV","ad":"C.MOV","tarih":7,"sure_ms":1500,)"
            R"("boyut":99,"kopya":"/t/P_1/C.MOV"},{"yol":"iphone:d/F/D.MOV","ad":"D.MOV",)"
            R"("tarih":8,"boyut":98,"kopya":"/t/P_1/D.MOV"}],"zayif_kalicilik":false})");
  EXPECT_EQ(out.yerlesenler, (std::vector<std::string>{"/t/P_0/E.MOV"}));
}

}  // namespace
}  // namespace corvak::iceaktar
