// The files other tools read must validate against the public ASC MHL v2.0 schemas.
#include <gtest/gtest.h>

#include <cstdlib>

#include "mhl/mhl.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace corvak::mhl {
namespace {

using corvak::testing::TempDir;
using corvak::testing::TempHome;

// Built from the source folder given at compile time, so the test does not depend on where it is
// started.
const fs::path kSchemas = fs::path(CORVAK_SOURCE_DIR) / "tests" / "fixtures" / "ascmhl";

bool validates(const fs::path& schema, const fs::path& file) {
  // The quotes keep the shell from acting on the spaces, brackets, "&" and "<" in the test's
  // folder name.
  const std::string command =
      "xmllint --noout --schema '" + schema.string() + "' '" + file.string() + "'";
  return std::system(command.c_str()) == 0;
}

TEST(MhlSchema, ManifestsAndChainValidate) {
  if (std::system("command -v xmllint >/dev/null 2>&1") != 0) GTEST_SKIP() << "xmllint missing";
  TempHome home;
  TempDir dir;
  // The folder name holds characters that are special in XML and in glob patterns, so the output
  // is valid only if they are escaped.
  const fs::path root = dir / "a[1] & <b>";
  fs::create_directories(root);
  // Covers a time before 1970, quotes and letters outside ASCII. The second generation leaves out
  // times and comment, adds ignore patterns, and repeats one hash in upper case while the other
  // differs.
  auto first = write_mhl_manifest(root,
                                  {{-86400, "old \"quoted\".mov", "00000000000000ff", 3},
                                   {1741900000, "çekim/İstanbul 東京.mov", "0123456789abcdef", 7}},
                                  1741947302, "Corvak offload · a & b", {});
  ASSERT_TRUE(first) << first.error().message;
  auto second =
      write_mhl_manifest(root,
                         {{std::nullopt, "old \"quoted\".mov", "00000000000000FF", 3},
                          {std::nullopt, "çekim/İstanbul 東京.mov", "1111111111111111", 7}},
                         1741947400, std::nullopt, mhl_ignore_patterns(root));
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_TRUE(validates(kSchemas / "ASCMHL.xsd", first->manifest));
  EXPECT_TRUE(validates(kSchemas / "ASCMHL.xsd", second->manifest));
  EXPECT_TRUE(validates(kSchemas / "ASCMHLDirectory.xsd", root / "ascmhl" / "ascmhl_chain.xml"));
}

}  // namespace
}  // namespace corvak::mhl
