// The command line, exit statuses and line protocol, shared by every mode.
#include <gtest/gtest.h>

#include <filesystem>

#include "pictures.h"
#include "run.h"

using namespace corvak::embedder::testing;
using nlohmann::json;

namespace {
std::string vad_model() { return data_path("models/vad_energy.onnx"); }
}  // namespace

TEST(EmbedderProgram, MissingArgumentsAndModeSwitches) {
  struct Row {
    std::vector<std::string> args;
    std::string first_line;
    int status;
  } rows[] = {
      {{}, R"({"error":"model klasörü verilmedi","ok":false})", 2},
      {{"--e5"}, R"({"error":"E5 model klasörü verilmedi","ok":false})", 2},
      {{"--vad"}, R"({"error":"VAD modeli verilmedi","ok":false})", 2},
      {{"--VAD", "/nonexistent"},
       R"({"error":"manifest.json okunamadı: No such file or directory","ok":false})",
       1},
      {{""}, R"({"error":"manifest.json okunamadı: No such file or directory","ok":false})", 1},
  };
  for (const Row& r : rows) {
    Outcome run = run_embedder(r.args, "{\"op\":\"ping\"}\n");
    // The waiting ping must stay unanswered: the error is the only line, with no ready line before
    // it.
    ASSERT_EQ(run.lines.size(), 1u) << r.first_line;
    EXPECT_EQ(run.lines[0], r.first_line);
    EXPECT_EQ(run.status, r.status) << r.first_line;
    EXPECT_EQ(run.err, "");
  }
}

TEST(EmbedderProgram, AnswersOneLinePerRequestInOrder) {
  const std::string input =
      "{\"op\":\"ping\"}\n"
      "[1]\n"
      "   \n"
      "\n"
      "{\"op\":5}\n"
      "{\"op\":\"ping\" nope}\n"
      "{\"op\":\"Ping\"}\r\n"
      "  {\"op\":\"ping\",\"extra\":[1,2]}  \n"
      "{\"op\":\"quit\"}\n"
      "{\"op\":\"ping\"}\n";
  Outcome run = run_embedder({"--vad", vad_model()}, input);
  EXPECT_EQ(run.status, 0);
  // Ready plus six answers from ten input lines. The two blank lines are skipped without an
  // answer, quit ends the program silently, and the ping after it is never answered.
  ASSERT_EQ(run.lines.size(), 7u);
  EXPECT_EQ(run.lines[0], R"({"ok":true,"ready":true})");
  EXPECT_EQ(run.lines[1], R"({"ok":true})");
  // A request that is not an object and an op that is not a string both count as an empty
  // operation name, not as a parse fault.
  EXPECT_EQ(run.lines[2], R"({"error":"bilinmeyen işlem: ","ok":false})");
  EXPECT_EQ(run.lines[3], R"({"error":"bilinmeyen işlem: ","ok":false})");
  json fault = run.answer(4);
  EXPECT_EQ(fault["ok"], false);
  EXPECT_TRUE(fault["error"].get<std::string>().ends_with(" at line 1 column 15"))
      << fault["error"];
  EXPECT_EQ(run.lines[5], R"({"error":"bilinmeyen işlem: Ping","ok":false})");
  EXPECT_EQ(run.lines[6], R"({"ok":true})");
}

TEST(EmbedderProgram, EndOfInputAfterReadyEndsQuietly) {
  Outcome run = run_embedder({"--vad", vad_model()}, "");
  EXPECT_EQ(run.status, 0);
  ASSERT_EQ(run.lines.size(), 1u);
  EXPECT_EQ(run.lines[0], R"({"ok":true,"ready":true})");
  // A last line without its line feed is still a request.
  run = run_embedder({"--vad", vad_model()}, "{\"op\":\"ping\"}");
  ASSERT_EQ(run.lines.size(), 2u);
  EXPECT_EQ(run.lines[1], R"({"ok":true})");
}

TEST(EmbedderProgram, InvalidUtf8EndsVadModeWithErrorButFolderModeQuietly) {
  const std::string input = "{\"op\":\"ping\"}\n{\"op\":\"\xff\xfe\"}\n{\"op\":\"ping\"}\n";
  Outcome vad = run_embedder({"--vad", vad_model()}, input);
  EXPECT_EQ(vad.status, 1);
  // Ready, the first ping and the error; the ping after the bad bytes is not reached in either
  // mode.
  ASSERT_EQ(vad.lines.size(), 3u);
  EXPECT_EQ(vad.answer(2)["ok"], false);

  std::string dir = scratch_dir("utf8_folder");
  // One byte per file is enough, since start-up only needs the files to exist and ping loads none
  // of them.
  for (const char* f : {"v.onnx", "t.onnx", "tok.json"}) write_file(dir + "/" + f, "x");
  write_file(
      dir + "/manifest.json",
      R"({"vision_file":"v.onnx","text_file":"t.onnx","tokenizer_file":"tok.json","vision_input":"x","text_input_ids":"ids"})");
  Outcome folder = run_embedder({dir}, input);
  EXPECT_EQ(folder.status, 0);
  EXPECT_EQ(folder.lines.size(), 2u);  // ready and the first ping
  std::filesystem::remove_all(dir);
}

TEST(EmbedderProgram, MissingRuntimeLibraryIsAnErrorLineNotACrash) {
  std::string dir = scratch_dir("no_ort");
  // The copy stands alone in an empty directory, away from the runtime library that the program
  // needs beside it.
  std::filesystem::copy_file(EMBEDDER_BIN, dir + "/corvak-embedder");
  std::filesystem::permissions(dir + "/corvak-embedder", std::filesystem::perms::owner_all);
  Outcome run = run_embedder({"--vad", vad_model()}, "", dir + "/corvak-embedder");
  EXPECT_EQ(run.status, 1);
  ASSERT_EQ(run.lines.size(), 1u);
  json a = run.answer(0);
  EXPECT_EQ(a["ok"], false);
  EXPECT_NE(a["error"].get<std::string>().find("libonnxruntime.so.1"), std::string::npos) << a;
  std::filesystem::remove_all(dir);
}
