// The LUT copy through corvak-driver: importing, selecting, reading back and
// the pruning of the folder, as the page calls them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include <nlohmann/json.hpp>

#include "support/driver_run.h"
#include "support/driver_session.h"

namespace corvak::komut {
namespace {
namespace fs = std::filesystem;
using json = nlohmann::json;

// Size 2 means 2 × 2 × 2 = 8 colour rows, with red changing fastest.
constexpr const char* kCube =
    "TITLE \"Look\"\nLUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n";

// The stream is a temporary, closed at the end of its statement, so the bytes are written out
// before the driver is asked to read them.
void write_bytes(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

// Sorted because directory iteration has no fixed order; a sub-folder counts as one name and is
// not entered.
std::vector<std::string> folder_names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

class LutThroughTheDriver : public ::testing::Test {
 protected:
  testing::DriverHome home;
  // Declared after `home`, whose path it takes, so it is also destroyed first and the session ends
  // before its home goes.
  testing::DriverSession driver{home.path(), "CORVAK_DRIVER_SQL=1"};
  // Shared by call() and sql(), so no two requests of a test have the same id and each answer can
  // be matched to its request.
  int next = 1;
  fs::path lut_dir() const { return home.data() / "lut"; }
  json call(const std::string& cmd, const json& args = json::object()) {
    return driver.call(next++, cmd, args);
  }
  json sql(const std::string& text) {
    const int id = next++;
    driver.send({{"id", id}, {"sql", text}});
    return driver.answer(id);
  }
  // Puts the file in `chosen`, apart from lut_dir(), so an import has to make a copy.
  fs::path source(const std::string& name, const std::string& bytes = kCube) {
    const fs::path file = home.path() / "chosen" / name;
    write_bytes(file, bytes);
    return file;
  }
};

TEST_F(LutThroughTheDriver, ImportNamesTheCopyAfterTheSourceAndRefusesWhatIsNoCube) {
  ASSERT_TRUE(driver.started());
  struct Row {
    std::string name;
    std::string suffix;  // empty: refused with "lut: .cube dosyası değil"
  };
  // The extension matches in either case and leading dots are dropped from the copy's name;
  // `.cube` alone is refused, as nothing is left to name the copy by.
  for (const Row& row : {Row{"Look.CUBE", "-Look.CUBE"}, Row{"..Look.cube", "-Look.cube"},
                         Row{"look.cube.txt", ""}, Row{".cube", ""}, Row{"look", ""}}) {
    const json answer = call("lut_ice_al", {{"kaynak", source(row.name).string()}});
    if (row.suffix.empty()) {
      EXPECT_EQ(answer["err"], "lut: .cube dosyası değil") << row.name << answer.dump();
      continue;
    }
    ASSERT_TRUE(answer.contains("ok")) << row.name << answer.dump();
    const std::string yol = answer["ok"]["yol"];
    EXPECT_EQ(fs::path(yol).parent_path(), lut_dir());
    // The name is a number without a leading zero plus the suffix, such as 12-Look.CUBE. Dots in
    // the suffix are escaped so that they match only a dot.
    EXPECT_TRUE(std::regex_match(
        fs::path(yol).filename().string(),
        std::regex("[1-9][0-9]*" + std::regex_replace(row.suffix, std::regex("\\."), "\\."))))
        << yol;
    EXPECT_EQ(answer["ok"]["metin"], kCube);
    std::ifstream copy(yol, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copy), {}), kCube);
  }
  // A folder whose name ends in .cube is no LUT either.
  fs::create_directories(home.path() / "chosen" / "folder.cube");
  EXPECT_EQ(
      call("lut_ice_al", {{"kaynak", (home.path() / "chosen" / "folder.cube").string()}})["err"],
      "lut: .cube dosyası değil");
  struct ::stat st {};
  ASSERT_EQ(::stat(lut_dir().c_str(), &st), 0);
  // The mask drops the file type bits; what remains must give access to the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The setting is untouched by an import.
  EXPECT_EQ(call("lut_oku")["ok"], json());
}

TEST_F(LutThroughTheDriver, ImportRefusesTooLargeAndNonTextFiles) {
  ASSERT_TRUE(driver.started());
  // One byte more than 32 MiB (33,554,432).
  const std::string too_big(33'554'433, 'a');
  EXPECT_EQ(call("lut_ice_al", {{"kaynak", source("big.cube", too_big).string()}})["err"],
            "lut: dosya çok büyük");
  // The bytes 0xff and 0xfe never occur in UTF-8.
  EXPECT_EQ(call("lut_ice_al",
                 {{"kaynak", source("bin.cube", "LUT_3D_SIZE 2\n\xff\xfe").string()}})["err"],
            "lut: metin değil");
  EXPECT_TRUE(
      call("lut_ice_al", {{"kaynak", (home.path() / "missing.cube").string()}}).contains("err"));
  EXPECT_FALSE(fs::exists(lut_dir())) << "refused imports write nothing";
}

TEST_F(LutThroughTheDriver, SelectionKeepsOnlyTheChosenCopyAndTheConversionCubes) {
  ASSERT_TRUE(driver.started());
  const json first = call("lut_ice_al", {{"kaynak", source("A.cube").string()}});
  const json second = call("lut_ice_al", {{"kaynak", source("B.cube").string()}});
  ASSERT_TRUE(second.contains("ok")) << second.dump();
  // What the copy renders keep in the same folder, and a sub-folder.
  write_bytes(lut_dir() / "apple-log-v1.cube", kCube);
  write_bytes(lut_dir() / "yerel" / "x.cube", kCube);

  // Refused selections change nothing.
  for (const std::string& yol :
       {source("elsewhere.cube").string(), lut_dir().string(), (lut_dir() / "gone.cube").string(),
        (lut_dir() / ".." / "lut" / "apple-log-v1.txt").string()}) {
    // The paths are, in turn, a valid cube outside the folder, the folder itself, a missing file
    // and a path through `..`.
    EXPECT_EQ(call("lut_sec", {{"yol", yol}})["err"], "lut: veri klasöründe değil") << yol;
  }
  // Two imported copies, the conversion cube and the sub-folder.
  EXPECT_EQ(folder_names(lut_dir()).size(), 4u);

  const std::string chosen = second["ok"]["yol"];
  // A "." component and a doubled slash do not matter.
  const std::string spelled =
      (lut_dir() / "." / "").string() + "/" + fs::path(chosen).filename().string();
  const json selected = call("lut_sec", {{"yol", spelled}});
  EXPECT_TRUE(selected.contains("ok") && selected["ok"].is_null()) << selected.dump();
  // The copy's name starts with a digit and so sorts before the other two.
  EXPECT_EQ(folder_names(lut_dir()),
            (std::vector<std::string>{fs::path(chosen).filename(), "apple-log-v1.cube", "yerel"}));
  EXPECT_FALSE(fs::exists(first["ok"]["yol"].get<std::string>()));
  // Reading back gives the path as the import reported it, not the spelling used to select it.
  EXPECT_EQ(call("lut_oku")["ok"], second["ok"]);

  // Removing the LUT empties the folder of its files but spares the renders' cubes.
  EXPECT_TRUE(call("lut_sec", {{"yol", nullptr}}).contains("ok"));
  EXPECT_EQ(folder_names(lut_dir()), (std::vector<std::string>{"apple-log-v1.cube", "yerel"}));
  EXPECT_EQ(call("lut_oku")["ok"], json());
  // Again with nothing selected.
  EXPECT_TRUE(call("lut_sec", {{"yol", nullptr}}).contains("ok"));
}

TEST_F(LutThroughTheDriver, ReadingBackIgnoresStoredNamesThatAreNoCopy) {
  ASSERT_TRUE(driver.started());
  write_bytes(lut_dir() / "1-ok.cube", kCube);
  write_bytes(lut_dir() / ".hidden.cube", kCube);
  write_bytes(lut_dir() / "sub" / "a.cube", kCube);
  write_bytes(lut_dir() / "plain.txt", kCube);
  // The last name leads to the valid 1-ok.cube and is still ignored: a stored value must be a
  // plain file name, not a path.
  for (const std::string& stored :
       {"sub/a.cube", ".hidden.cube", "plain.txt", "gone.cube", "../lut/1-ok.cube"}) {
    ASSERT_TRUE(
        sql("INSERT OR REPLACE INTO settings (key, value) VALUES ('preview.lut', '" + stored + "')")
            .contains("ok"));
    // An unusable name reads as no selection, a null `ok`, and not as an error.
    const json read = call("lut_oku");
    EXPECT_TRUE(read.contains("ok") && read["ok"].is_null()) << stored << read.dump();
  }
  ASSERT_TRUE(
      sql("INSERT OR REPLACE INTO settings (key, value) VALUES ('preview.lut', '1-ok.cube')")
          .contains("ok"));
  EXPECT_EQ(call("lut_oku")["ok"],
            (json{{"yol", (lut_dir() / "1-ok.cube").string()}, {"metin", kCube}}));
  // 0xc3 opens a two-byte sequence that 0x28 cannot continue. The name is still good, so bad
  // content gives an error where a bad name gave null.
  write_bytes(lut_dir() / "1-ok.cube", "\xc3\x28");
  EXPECT_EQ(call("lut_oku")["err"], "lut: metin değil");
}

}  // namespace
}  // namespace corvak::komut
