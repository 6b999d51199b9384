// The LUT copy's rules that need no driver: the size limit at its edge, the
// copy name from the clock, and which stored names count as copies.
#include "uretim/lut_files.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.h"

namespace corvak::uretim {
namespace {
namespace fs = std::filesystem;

TEST(LutText, TheLimitIsThirtyTwoMebibytesExactly) {
  testing::TempDir dir;
  const fs::path file = dir.path() / "a.cube";
  // The temporary stream is closed at the end of the statement, so the bytes are on file before
  // they are read. Exactly the limit is accepted; one byte more is refused.
  std::ofstream(file, std::ios::binary) << std::string(kLutTextLimit, 'x');
  auto text = read_lut_text(file);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(text->size(), kLutTextLimit);
  std::ofstream(file, std::ios::binary | std::ios::app) << "x";
  EXPECT_EQ(read_lut_text(file).error(), "lut: dosya çok büyük");
  EXPECT_EQ(read_lut_text(dir.path() / "none.cube").error(),
            "No such file or directory (os error 2)");
}

TEST(LutCopyName, MillisecondsThenTheNameWithoutLeadingDots) {
  using namespace std::chrono;
  // The fraction is cut, not rounded: 123,999,999 ns gives 123 ms.
  const system_clock::time_point at{seconds(1700000000) + nanoseconds(123'999'999)};
  EXPECT_EQ(lut_copy_name(at, "Look.cube"), "1700000000123-Look.cube");
  EXPECT_EQ(lut_copy_name(at, "...Look.cube"), "1700000000123-Look.cube");
  // Nothing is left once the dots are gone, so a default name steps in. Below, a time before the
  // epoch becomes 0, and a byte that is not UTF-8 becomes the replacement character.
  EXPECT_EQ(lut_copy_name(at, "..."), "1700000000123-lut.cube");
  EXPECT_EQ(lut_copy_name(system_clock::time_point{} - seconds(5), "a.cube"), "0-a.cube");
  EXPECT_EQ(lut_copy_name(at, "b\xff.cube"), "1700000000123-b\xef\xbf\xbd.cube");
}

// A name has to be a single path component, which keeps the result inside the folder. The
// extension matches in any letter case, and a leading dot is refused even with the right
// extension.
TEST(LutStoredName, OnlyOneOrdinaryComponentWithTheCubeExtension) {
  const fs::path folder = "/data/lut";
  struct Row {
    const char* name;
    bool accepted;
  };
  for (const Row& row :
       {Row{"1-a.cube", true}, Row{"1-a.CuBe", true}, Row{"a/b.cube", false}, Row{".a.cube", false},
        Row{"..", false}, Row{".", false}, Row{"a.cub", false}, Row{"a", false}, Row{"", false}}) {
    const auto path = lut_path_for_name(row.name, folder);
    EXPECT_EQ(path.has_value(), row.accepted) << row.name;
    if (path) {
      EXPECT_EQ(*path, folder / row.name);
    }
  }
}

}  // namespace
}  // namespace corvak::uretim
