// E5 text mode over tiny models with the E5 interface and an XLM-R-shaped tokenizer.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "pictures.h"
#include "run.h"

using namespace corvak::embedder::testing;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// A model folder: one of the generated models plus the E5-like tokenizer.
std::string e5_folder(const std::string& model) {
  // The folder belongs to the caller, which removes it at the end of its test.
  std::string dir = scratch_dir("e5_" + model);
  fs::copy_file(data_path("models/" + model + "/model.onnx"), dir + "/model.onnx");
  fs::copy_file(data_path("tokenizers/e5_like.json"), dir + "/tokenizer.json");
  return dir;
}

// Alternates two words with a space after each, so words(3) is "merhaba video merhaba ". A count
// of zero gives an empty string.
std::string words(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += i % 2 ? "video " : "merhaba ";
  return s;
}

}  // namespace

TEST(E5Mode, VectorsHave384UnitValues) {
  for (const char* model : {"e5", "e5_two"}) {  // with and without token_type_ids
    SCOPED_TRACE(model);
    std::string dir = e5_folder(model);
    // 600 words are meant to exceed what the model takes, so this is the one request whose answer
    // must report truncation.
    json long_req = {{"op", "passage"}, {"text", words(600)}};
    Outcome run = run_embedder({"--e5", dir},
                               "{\"op\":\"ping\"}\n{\"op\":\"query\",\"text\":\"merhaba dünya\"}\n"
                               "{\"op\":\"passage\",\"text\":\"\"}\n" +
                                   long_req.dump() + "\n");
    EXPECT_EQ(run.status, 0);
    // One ready line comes before the four answers, so the answer to request n, counted from 1, is
    // lines[n]. The assertion ends the test before a short output could be indexed past its end.
    ASSERT_EQ(run.lines.size(), 5u);
    EXPECT_EQ(run.lines[1], R"({"dim":384,"ok":true})");
    for (size_t i = 2; i < 5; ++i) {
      json a = run.answer(i);
      ASSERT_EQ(a["ok"], true) << a;
      ASSERT_EQ(a["vec"].size(), 384u);
      EXPECT_EQ(a["dim"], 384);
      double sq = 0;
      for (double v : a["vec"]) sq += v * v;
      // The vectors have length 1, so the dot product of two of them is their cosine similarity.
      EXPECT_NEAR(std::sqrt(sq), 1.0, 1e-6);
      // Index 4 is the long passage. Index 3 is the empty passage, which still gets a full unit
      // vector and no error.
      EXPECT_EQ(a["kesildi"], i == 4) << i;
    }
    EXPECT_NE(run.lines[2], run.lines[3]);
    fs::remove_all(dir);
  }
}

TEST(E5Mode, RequestErrorsKeepTheHelperServing) {
  std::string dir = e5_folder("e5");
  Outcome run = run_embedder(
      {"--e5", dir},
      "{\"op\":\"query\"}\n{\"op\":\"passage\",\"text\":5}\n{\"op\":\"Query\",\"text\":\"a\"}\n"
      "{\"op\":\"ping\"}\n");
  ASSERT_EQ(run.lines.size(), 5u);
  EXPECT_EQ(run.lines[1], R"({"error":"text eksik veya metin değil","ok":false})");
  EXPECT_EQ(run.lines[2], R"({"error":"text eksik veya metin değil","ok":false})");
  // Operation names are case-sensitive, and the unknown name is repeated in the answer as it was
  // sent.
  EXPECT_EQ(run.lines[3], R"({"error":"bilinmeyen işlem: Query","ok":false})");
  EXPECT_EQ(run.lines[4], R"({"dim":384,"ok":true})");
  fs::remove_all(dir);
}

TEST(E5Mode, StartUpChecksTheModelInterface) {
  struct Row {
    std::string model;
    std::string error;
  } rows[] = {
      {"e5_posids", "desteklenmeyen E5 model girdisi: position_ids"},
      {"e5_nomask", "E5 model girdisi yok: attention_mask"},
      {"e5_renamed", "E5 last_hidden_state çıktısı yok"},
  };
  // Each model breaks one part of the interface: an input the program does not supply, a required
  // input that is absent, and an output under another name. In each case the error replaces the
  // ready line, and the waiting ping gets no answer.
  for (const Row& r : rows) {
    std::string dir = e5_folder(r.model);
    Outcome run = run_embedder({"--e5", dir}, "{\"op\":\"ping\"}\n");
    EXPECT_EQ(run.status, 1);
    ASSERT_EQ(run.lines.size(), 1u);
    EXPECT_EQ(run.answer(0), (json{{"error", r.error}, {"ok", false}}));
    fs::remove_all(dir);
  }
}

TEST(E5Mode, BrokenFilesFailStartUp) {
  std::string dir = e5_folder("e5");
  write_file(dir + "/model.onnx", "not a model");
  Outcome run = run_embedder({"--e5", dir}, "");
  EXPECT_EQ(run.status, 1);
  ASSERT_EQ(run.lines.size(), 1u);
  EXPECT_TRUE(run.answer(0)["error"].get<std::string>().starts_with("E5 modeli yüklenemedi: "));
  // The model file is still broken here, yet the error is about the tokenizer, so the tokenizer
  // must be loaded before the model for this to pass.
  write_file(dir + "/tokenizer.json", "{\"model\":");
  run = run_embedder({"--e5", dir}, "");
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(run.answer(0)["error"].get<std::string>().starts_with("E5 sözlüğü yüklenemedi: "));
  fs::remove_all(dir);
}

// The application keeps one helper for all its texts: each request is written
// only after the answer to the one before has come back.
TEST(E5Mode, AnswersEachRequestWhileInputStaysOpen) {
  std::string dir = e5_folder("e5");
  LiveEmbedder helper({"--e5", dir});
  // The ready line has to be read first; otherwise every later read would return the answer to the
  // previous request.
  ASSERT_EQ(helper.read_line(), R"({"ok":true,"ready":true})");
  // Each later line is no longer than the first, so its end lies before where
  // the first one's was.
  const json requests[] = {{{"op", "query"}, {"text", "merhaba dünya"}},
                           {{"op", "passage"}, {"text", "video"}},
                           {{"op", "query"}, {"text", "merhaba dünya"}},
                           {{"op", "ping"}}};
  std::vector<json> answers;
  for (const json& request : requests) {
    SCOPED_TRACE(request.dump());
    // Sending and reading alternate strictly. A program that waited for more input, or held its
    // answer in a buffer until the input closed, would not answer here.
    ASSERT_TRUE(helper.send(request.dump()));
    std::optional<std::string> line = helper.read_line();
    ASSERT_TRUE(line) << "no answer while the input stays open";
    answers.push_back(json::parse(*line));
    EXPECT_EQ(answers.back()["ok"], true) << *line;
  }
  EXPECT_EQ(answers[0]["vec"].size(), 384u);
  EXPECT_EQ(answers[1]["vec"].size(), 384u);
  EXPECT_NE(answers[0]["vec"], answers[1]["vec"]);
  // The third request repeats the first after a different text, so equal answers show that nothing
  // from the passage between them leaks into the result.
  EXPECT_EQ(answers[2], answers[0]);
  EXPECT_EQ(answers[3], (json{{"dim", 384}, {"ok", true}}));
  EXPECT_EQ(helper.finish(), 0);
  fs::remove_all(dir);
}
