// The build's seed list over a folder of shipped model files (sparse files of
// the expected sizes): every file with its size and digest, and a folder that
// does not hold exactly the expected files fails the build.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "makine/models.h"
#include "sense/tohum.h"
#include "support/command_output.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace corvak::sense {
namespace {
namespace fs = std::filesystem;

// The order matters as well as the sizes: the generated list is compared with this table index by
// index, and the digest check picks its file by position.
const std::pair<const char*, std::uint64_t> kShipped[] = {
    {"ggml-large-v3-turbo-q5_0.bin", 574041195},
    {"silero-vad-v5.1.2.onnx", 2327524},
    {"siglip2-base-p16-384/vision.onnx", 372975112},
    {"siglip2-base-p16-384/text.onnx", 564862230},
    {"siglip2-base-p16-384/tokenizer.json", 34363039},
    {"multilingual-e5-small/model.onnx", 470268510},
    {"multilingual-e5-small/tokenizer.json", 17082730},
};

// status is cmake's exit code, or -1 if none could be read from the output. list is the JSON text
// cut out of the generated source, and it stays empty when the raw string's markers aren't found.
struct Generated {
  int status = 0;
  std::string output, list;
};

Generated generate(const std::string& dir, const fs::path& out) {
  // The -D settings must precede -P, or the script won't see them. Because only text comes back
  // from the command, the shell echoes the exit code as a last line, and 2>&1 brings in cmake's
  // error messages.
  const std::string command = "cmake -DDIR='" + dir + "' -DOUT='" + out.string() + "' -P '" +
                              CORVAK_SOURCE_DIR +
                              "/cmake/SeedModelList.cmake' 2>&1; echo \"status=$?\"";
  Generated g;
  g.output = corvak::testing::command_output(command);
  // Searching from the end finds the echoed line even if cmake's own output contains "status=".
  // The 7 skips that word.
  const auto at = g.output.rfind("status=");
  g.status = at == std::string::npos ? -1 : std::stoi(g.output.substr(at + 7));
  const std::string text = corvak::testing::read_file(out);
  const auto open = text.find("R\"corvak(");
  const auto close = text.find(")corvak\"");
  if (open != std::string::npos && close != std::string::npos)
    g.list = text.substr(open + 9, close - open - 9);
  return g;
}

void ship(const fs::path& folder) {
  for (const auto& [name, size] : kShipped) {
    fs::create_directories((folder / name).parent_path());
    // resize_file() needs an existing file, so an empty one is created first and then stretched.
    // The seven files come to about 2 GB in nominal size.
    corvak::testing::write_file(folder / name, "");
    fs::resize_file(folder / name, size);  // sparse: nothing is written
  }
}

TEST(SeedModelList, WithoutAFolderTheListIsEmpty) {
  corvak::testing::TempDir tmp;
  const auto g = generate("", tmp.path() / "list.cpp");
  ASSERT_EQ(g.status, 0) << g.output;
  EXPECT_EQ(g.list, "[]");
}

TEST(SeedModelList, EveryShippedFileWithItsSizeAndDigest) {
  corvak::testing::TempDir tmp;
  ship(tmp.path() / "modeller");
  const auto g = generate((tmp.path() / "modeller").string(), tmp.path() / "list.cpp");
  ASSERT_EQ(g.status, 0) << g.output;
  const auto entries = parse_seed_list(g.list);
  ASSERT_TRUE(entries) << entries.error();
  ASSERT_EQ(entries->size(), std::size(kShipped));
  for (std::size_t i = 0; i < entries->size(); ++i) {
    EXPECT_EQ((*entries)[i].ad, kShipped[i].first);
    EXPECT_EQ((*entries)[i].boyut, kShipped[i].second);
    EXPECT_EQ((*entries)[i].sha256.size(), 64u);
  }
  // One digest is recomputed in full, on the smallest file of the set; for the others only the
  // length of 64 hex digits is checked.
  EXPECT_EQ((*entries)[1].sha256,
            *makine::sha256_file_hex(tmp.path() / "modeller" / kShipped[1].first));
}

TEST(SeedModelList, AWrongOrMissingFileFailsTheBuild) {
  const struct {
    const char* what;
    std::function<void(const fs::path&)> spoil;
    const char* message;
  } cases[] = {
      {"one byte short",
       [](const fs::path& f) {
         // One byte less than the 17082730 in kShipped, so even the smallest difference in size
         // has to be refused.
         fs::resize_file(f / "multilingual-e5-small/tokenizer.json", 17082729);
       },
       "multilingual-e5-small/tokenizer.json has 17082729 bytes"},
      {"missing", [](const fs::path& f) { fs::remove(f / "silero-vad-v5.1.2.onnx"); },
       "seed model missing"},
  };
  for (const auto& c : cases) {
    corvak::testing::TempDir tmp;
    ship(tmp.path() / "modeller");
    c.spoil(tmp.path() / "modeller");
    const auto g = generate((tmp.path() / "modeller").string(), tmp.path() / "list.cpp");
    EXPECT_NE(g.status, 0) << c.what;
    EXPECT_NE(g.output.find(c.message), std::string::npos) << c.what << "\n" << g.output;
    // A failed run must not leave an output file behind, so the checks have to come before the
    // list is written.
    EXPECT_FALSE(fs::exists(tmp.path() / "list.cpp")) << c.what;
  }
}

}  // namespace
}  // namespace corvak::sense
