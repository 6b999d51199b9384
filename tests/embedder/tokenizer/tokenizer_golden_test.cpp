// Our tokenizer against the peer (the npm `tokenizers` bindings): the same
// tokenizer.json files and texts must give the same ids, type ids and masks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/test_paths.h"
#include "tokenizer/tokenizer.h"

namespace fs = std::filesystem;
using corvak::embedder::tokenizer::Tokenizer;
using corvak::embedder::tokenizer::Truncation;

namespace {

// One text to encode with one tokenizer file. Its index in cases_ is also the index of the peer's
// answer in golden_, so the two must keep the same order.
struct Case {
  std::string file;
  std::string text;
  int max_length = 0;  // 0: the file's own truncation
};

// Repeats one "merhaba " and two "video " 200 times, 600 words in total, so that the small limits
// and the 512 limit both have to cut it.
std::string long_text() {
  std::string s;
  for (int i = 0; i < 600; ++i) s += (i % 3 ? "video " : "merhaba ");
  return s;
}

const std::vector<std::string> kTexts = {
    "query: the quick brown fox",
    "passage: Merhaba dünya, nasılsın? İstanbul'da ılık bir gün.",
    "",
    "   leading and   trailing spaces   ",
    "Straße, grüße, café, naïve, résumé",
    "ｆｕｌｌ－ｗｉｄｔｈ ＡＢＣ １２３ and ﬁ ligature ① ™",
    "東京タワー 한국어 テスト",
    "emoji 🎥🎬 and a ZWJ family 👨‍👩‍👧 plus e\u0301 combining",
    "special <s> tokens </s> inside <mask> text <unk>",
    "tabs\tand\nnewlines\r\nmixed",
    "digits 2024-05-17, 3.14 and 1,000,000!",
    "unknown chars: ∂ ∑ ∞ ☃ ǅ",
};

// File names looked up in dir_, where the Python script is told to write; they are not read from
// the source tree.
const char* kFiles[] = {"e5_like.json", "bpe_bytes.json", "byte_level.json", "split_unigram.json"};

// Holds the peer's answers for the whole suite, so Python and Node run once rather than per test.
class TokenizerGolden : public ::testing::Test {
 protected:
  // The order matters: the tokenizer files come first, then cases.json, then the Node script that
  // is given both and leaves golden.json. Each command must exit with 0 before its results are
  // used.
  static void SetUpTestSuite() {
    // The process id keeps test processes running at the same time out of each other's folder.
    dir_ = fs::temp_directory_path() / ("corvak_tok_golden_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    const std::string src = std::string(CORVAK_SOURCE_DIR) + "/tests/embedder/tokenizer";
    std::string cmd = "/usr/bin/python3 " + src + "/make_tokenizers.py " + dir_.string();
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    nlohmann::json cases = nlohmann::json::array();
    for (const char* f : kFiles) {
      // Four files with 12 texts and 3 extra cases each, plus the single 512 case below, give 61
      // cases.
      for (const auto& t : kTexts) cases_.push_back({f, t, 0});
      cases_.push_back({f, long_text(), 0});
      cases_.push_back({f, long_text(), 16});
      cases_.push_back({f, "merhaba dünya", 3});
    }
    cases_.push_back({"e5_like.json", long_text(), 512});
    // A max_length of 0 goes out as JSON null, so the peer does not get it as a limit of zero
    // tokens.
    for (const Case& c : cases_)
      cases.push_back(
          {{"file", c.file},
           {"text", c.text},
           {"max_length", c.max_length ? nlohmann::json(c.max_length) : nlohmann::json()}});
    // The temporary stream is flushed and closed at the end of this statement, before Node is
    // started.
    std::ofstream(dir_ / "cases.json") << cases.dump();
    cmd = "NODE_PATH=" + std::string(CORVAK_SOURCE_DIR) + "/third_party/npm/node_modules node " +
          src + "/golden.js " + dir_.string() + " " + (dir_ / "cases.json").string() + " " +
          (dir_ / "golden.json").string();
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    golden_ = nlohmann::json::parse(std::ifstream(dir_ / "golden.json"));
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  static inline fs::path dir_;
  static inline std::vector<Case> cases_;
  static inline nlohmann::json golden_;
};

TEST_F(TokenizerGolden, MatchesPeerIdsTypeIdsAndMasks) {
  // Guards the indexing below: a shorter answer list would have no entry for some i.
  ASSERT_EQ(golden_.size(), cases_.size());
  for (size_t i = 0; i < cases_.size(); ++i) {
    const Case& c = cases_[i];
    SCOPED_TRACE(c.file + " / max " + std::to_string(c.max_length) + " / \"" +
                 c.text.substr(0, 60) + "\"");
    // Loaded anew for each case, so a truncation set for one case cannot carry over to the next.
    auto tok = Tokenizer::from_file(dir_ / c.file);
    ASSERT_TRUE(tok) << tok.error();
    if (c.max_length) {
      ASSERT_TRUE(tok->set_truncation(Truncation{size_t(c.max_length), 0, false}));
    }
    auto enc = tok->encode(c.text, true);
    ASSERT_TRUE(enc) << enc.error();
    EXPECT_EQ(enc->ids, golden_[i]["ids"].get<std::vector<uint32_t>>());
    EXPECT_EQ(enc->type_ids, golden_[i]["type_ids"].get<std::vector<uint32_t>>());
    EXPECT_EQ(enc->attention_mask, golden_[i]["attention_mask"].get<std::vector<uint32_t>>());
    // Compares only whether something was cut off, not the overflowing parts themselves.
    EXPECT_EQ(!enc->overflowing.empty(), golden_[i]["overflowing"].get<bool>());
  }
}

TEST_F(TokenizerGolden, E5TruncationKeeps512TokensWithSpecials) {
  auto tok = Tokenizer::from_file(dir_ / "e5_like.json");
  ASSERT_TRUE(tok);
  ASSERT_TRUE(tok->set_truncation(Truncation{512, 0, false}));
  auto enc = tok->encode("passage: " + long_text(), true);
  ASSERT_TRUE(enc);
  // The limit counts the special tokens too, so 510 places are left for the text.
  EXPECT_EQ(enc->ids.size(), 512u);
  EXPECT_EQ(enc->ids.front(), 0u);  // <s>
  EXPECT_EQ(enc->ids.back(), 2u);   // </s>
  EXPECT_FALSE(enc->overflowing.empty());
}

}  // namespace
