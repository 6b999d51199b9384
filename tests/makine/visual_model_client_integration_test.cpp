// The visual model client against the engine stand-in script: what goes out
// on the engine's line, and which replies give a vector.
#include "makine/visual_model_client.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "dil_kaydi/language_table.h"
#include "makine/candidates.h"
#include "makine/image_engine.h"
#include "makine/machine_clock.h"
#include "makine/models.h"
#include "support/temp_home.h"
#include "support/test_paths.h"

namespace corvak::makine {
namespace {
namespace fs = std::filesystem;
using corvak::testing::read_file;

// Runs the client against a scripted engine. The test and the script talk through files in the
// model folder: the test leaves the reply there, and the script leaves the requests it read.
class VisualModelClient : public corvak::testing::HomeTest {
 protected:
  void SetUp() override { fresh_engine(); }
  // A closed engine over the stand-in: the next request starts one.
  static void fresh_engine() {
    // The reset comes before the new environment, so an engine started by an earlier case cannot
    // go on answering with its old reply.
    makine::reset_image_engine_for_tests();
    // The comma expression creates the folder before it yields the path to write. The files hold a
    // dummy word, since the script stands in for the real models.
    for (const char* name : {"vision.onnx", "text.onnx", "tokenizer.json", "manifest.json"})
      corvak::testing::write_file((fs::create_directories(folder()), folder() / name), "model");
    makine::set_image_engine_environment({[] {
                                            return std::optional<std::string>(
                                                CORVAK_SOURCE_DIR +
                                                "/tests/fixtures/makine/fake_image_engine.py");
                                          },
                                          [] { return false; }});
  }
  void TearDown() override { makine::reset_image_engine_for_tests(); }

  static fs::path folder() { return makine::visual_model_dir(); }
  // The engine answers every request with `reply`.
  static void answer(const nlohmann::json& reply) {
    // The reply is wrapped in an object and stored as a single JSON line. Call this after
    // fresh_engine and before the request that should receive it.
    corvak::testing::write_file(folder() / "davranis",
                                nlohmann::json{{"reply", reply}}.dump() + "\n");
  }
  // A one followed by 767 zeros has the expected 768 elements and a length of 1, so it passes the
  // size and zero-norm checks.
  static nlohmann::json unit_reply() {
    nlohmann::json vec = nlohmann::json::array();
    vec.push_back(1.0);
    for (int i = 1; i < 768; ++i) vec.push_back(0.0);
    return {{"ok", true}, {"vec", vec}};
  }
  // The request lines the engine read, without the start number.
  static std::vector<nlohmann::json> requests() {
    std::vector<nlohmann::json> out;
    std::istringstream lines(read_file(folder() / "requests"));
    // Everything up to the first space is the start number. A later space, such as the one in a
    // file name, stays part of the JSON.
    for (std::string line; std::getline(lines, line);)
      out.push_back(nlohmann::json::parse(line.substr(line.find(' ') + 1)));
    return out;
  }
};

// The base name counts alone or when followed directly by "@" and a suffix. A "+" suffix, a
// shortened name or an extra letter before the "@" does not.
TEST(VisualModelName, OnlyTheNameAndItsIdsCount) {
  const struct {
    std::string name;
    bool visual;
  } cases[] = {
      {"siglip2-base-p16-384", true},
      {makine::visual_model_id(), true},
      {"siglip2-base-p16-384@s3", true},
      {"siglip2-base-p16-384+sq", false},
      {"siglip2-base-p16-38", false},
      {"siglip2-base-p16-384x@s3", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_visual_model_name(c.name), c.visual) << c.name;
}

TEST_F(VisualModelClient, AFrameGoesOutAsAnImageRequestAndComesBackChecked) {
  answer(unit_reply());
  auto vec = embed_image("/tmp/kare 1.jpg");
  ASSERT_TRUE(vec);
  EXPECT_EQ(vec->size(), 768u);
  // The path holds a space and must arrive as it was given, with no quoting or escaping added.
  EXPECT_EQ(requests().back().dump(), R"({"op":"image","path":"/tmp/kare 1.jpg"})");
}

// Lowercasing depends on the language of the query: in Turkish "I" becomes "ı" and "İ" becomes
// "i", while in English "I" becomes "i". One rule for both would send a different word to the
// model.
TEST_F(VisualModelClient, QueryTextsAreLowercasedByTheirLanguages) {
  answer(unit_reply());
  const struct {
    const char* text;
    const char* language;
    const char* sent;
  } cases[] = {
      {"IŞIK İzmir", "tr", "ışık izmir"},
      {"IRIS", "en", "iris"},
  };
  for (const auto& c : cases) {
    const auto languages = LanguageSet::of(*parse_language_code(c.language));
    ASSERT_TRUE(embed_text_query(c.text, languages)) << c.text;
    const auto sent = requests().back();
    EXPECT_EQ(sent.dump(), nlohmann::json({{"op", "text"}, {"text", c.sent}}).dump()) << c.text;
    EXPECT_EQ(sent.begin().key(), "op");
  }
}

TEST_F(VisualModelClient, ACutTextIsLoggedOnceAndStillGivesItsVector) {
  auto reply = unit_reply();
  // This flag in the reply says that the text was shortened. It leads to a log line, not to a
  // failure.
  reply["kesildi"] = true;
  answer(reply);
  ASSERT_TRUE(embed_text_query("uzun bir metin", LanguageSet::of(*parse_language_code("tr"))));
  EXPECT_EQ(count_of(log_text(), "görsel sorgu metin kodlayıcının sınırına kısaltıldı"), 1u);
}

// A vector that is present but malformed is logged with its detail, while the caller gets the
// general reason. A refusal passes on the engine's own text from either of two keys, or the whole
// reply when it has neither. A reply that claims success without a vector gives the general reason
// and logs nothing about it.
TEST_F(VisualModelClient, UnusableRepliesGiveNoVector) {
  const struct {
    nlohmann::json reply;
    const char* warning;  // nullptr: none logged
    const char* reason;   // what the caller is told
  } cases[] = {
      {{{"ok", true}, {"vec", nlohmann::json::array()}},
       "görüntü motoru geçersiz vektör döndü: boş vektör",
       "görüntü motoru geçersiz vektör döndü"},
      {{{"ok", true}, {"vec", {1.0, 2.0}}},
       "görüntü motoru geçersiz vektör döndü: boyut 2, beklenen 768",
       "görüntü motoru geçersiz vektör döndü"},
      {{{"ok", false}, {"hata", "yok"}}, nullptr, "yok"},
      {{{"ok", false}, {"error", "resim açılamadı"}}, nullptr, "resim açılamadı"},
      {{{"ok", false}}, nullptr, R"({"ok":false})"},
      {{{"ok", true}}, nullptr, "görüntü motoru geçersiz vektör döndü"},
  };
  for (const auto& c : cases) {
    // Each case starts with a closed engine, so its reply cannot come from the one before.
    fresh_engine();
    answer(c.reply);
    const std::string before = log_text();
    const auto vec = embed_image("/tmp/kare.jpg");
    ASSERT_FALSE(vec) << c.reply.dump();
    EXPECT_EQ(vec.error(), c.reason) << c.reply.dump();
    // The log keeps growing over the cases. Cutting off the earlier length leaves just what this
    // request added, so an old warning cannot satisfy the check.
    const std::string added = log_text().substr(before.size());
    if (c.warning)
      EXPECT_NE(added.find(c.warning), std::string::npos) << added;
    else
      EXPECT_EQ(added.find("geçersiz vektör"), std::string::npos) << added;
  }
}

// The real corvak-embedder over the tiny visual model pair made at build time.
class RealVisualModel : public corvak::testing::HomeTest {
 protected:
  void SetUp() override {
    makine::reset_image_engine_for_tests();
    fs::create_directories(folder());
    // copy_file without options refuses to overwrite, so this relies on the test home having no
    // model files yet.
    for (const char* name : {"vision.onnx", "text.onnx", "tokenizer.json", "manifest.json"})
      fs::copy_file(CORVAK_BINARY_DIR + "/tests/embedder-data/visual_model/" + name,
                    folder() / name);
    makine::set_image_engine_environment(
        {[] { return std::optional<std::string>(CORVAK_BINARY_DIR + "/bin/corvak-embedder"); },
         [] { return false; }});
  }
  void TearDown() override { makine::reset_image_engine_for_tests(); }
  static fs::path folder() { return makine::visual_model_dir(); }
};

TEST_F(RealVisualModel, FramesAndTextsShareTheSpaceOf768Floats) {
  const fs::path frame = root() / "kare.jpg";
  // ffmpeg draws one synthetic 640x360 frame, so no picture has to be kept with the tests. The
  // ffmpeg command must be on the path, and a non-zero exit ends the test here.
  ASSERT_EQ(
      std::system(("ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=640x360 -frames:v 1 '" +
                   frame.string() + "'")
                      .c_str()),
      0);
  const auto image = embed_image(frame);
  ASSERT_TRUE(image) << log_text();
  EXPECT_EQ(image->size(), 768u);
  const auto text = embed_text_query("Deniz Kenarı", LanguageSet::of(*parse_language_code("tr")));
  ASSERT_TRUE(text) << log_text();
  EXPECT_EQ(text->size(), 768u);
  // A frame that is not there: the engine says why, and the caller hears it.
  const auto missing = embed_image(root() / "yok.jpg");
  ASSERT_FALSE(missing);
  EXPECT_FALSE(missing.error().empty());
  // This is the message for an engine that gave no answer. Getting another one shows that the
  // failure came back as a reply.
  EXPECT_NE(missing.error(), "görüntü motoru yanıt vermedi");
}

}  // namespace
}  // namespace corvak::makine
