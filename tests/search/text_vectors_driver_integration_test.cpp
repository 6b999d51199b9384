// Text vectors through corvak-driver with the real corvak-embedder and the
// tiny E5 model the embedder's tests make: the engine answers unit vectors,
// one text index cycle stores 1,536-byte vectors in the catalogue, and a
// text that is not UTF-8 costs no engine.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "db/sqlite.h"
#include "support/driver_run.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const fs::path kEmbedderData = CORVAK_BINARY_DIR + "/tests/embedder-data";
const fs::path kModel = kEmbedderData / "models/e5/model.onnx";
const fs::path kTokenizer = kEmbedderData / "tokenizers/e5_like.json";

bool tiny_model_built() { return fs::exists(kModel) && fs::exists(kTokenizer); }

// Puts the tiny model in the home's text model folder; the answer is the
// sizes for "__model_boyutlari".
json install_tiny_model(const fs::path& home) {
  const fs::path folder =
      corvak::testing::driver_data_dir(home) / "models" / "multilingual-e5-small";
  fs::create_directories(folder);
  fs::copy_file(kModel, folder / "model.onnx");
  fs::copy_file(kTokenizer, folder / "tokenizer.json");
  return {{"multilingual-e5-small/model.onnx", fs::file_size(kModel)},
          {"multilingual-e5-small/tokenizer.json", fs::file_size(kTokenizer)}};
}

TEST(TextVectorsDriver, RealEngineVectorsAndAnIndexCycle) {
  if (!tiny_model_built())
    GTEST_SKIP() << "the embedder's test models are not built (target corvak_embedder_test_data)";
  corvak::testing::TempDir home;
  const json sizes = install_tiny_model(home.path());
  const std::vector<json> requests = {
      {{"id", 1}, {"cmd", "__metin_motoru"}, {"args", {{"op", "query"}, {"metinler", {"deniz"}}}}},
      {{"id", 2}, {"cmd", "__model_boyutlari"}, {"args", {{"boyutlar", sizes}}}},
      {{"id", 4},
       {"sql",
        "INSERT INTO files (path, file_name, size, mtime, created_at) VALUES ('/v/a.mov', "
        "'a.mov', 1, 1, 0);"
        "INSERT INTO moments (file_id, start_ms, end_ms, kind, text) VALUES "
        "(1, 0, 900, 'transcript', 'deniz kenarında yürüyoruz');"
        "INSERT INTO settings (key, value) VALUES ('plugin.speech.enabled', '1'), "
        "('plugin.text.enabled', '1')"}},
      {{"id", 5}, {"cmd", "__metin_indeksi"}, {"args", json::object()}},
      {{"id", 6}, {"cmd", "__metin_indeksi"}, {"args", json::object()}},
  };
  const auto run =
      corvak::testing::run_driver(home.path(), requests, "CORVAK_TEST_HOOKS=1 CORVAK_DRIVER_SQL=1");
  ASSERT_EQ(run.status, 0) << run.log;

  EXPECT_EQ(run.answer(1).value("err", ""), "metin motoru: model dosyaları eksik")
      << "the stand-in files have other sizes than the real model's";
  EXPECT_EQ(run.answer(2)["ok"], json::object());
  EXPECT_EQ(run.answer(4)["ok"], nullptr) << run.answer(4);
  EXPECT_EQ(run.answer(5)["ok"], (json{{"saklanan", 1}})) << run.answer(5) << run.log;
  EXPECT_EQ(run.answer(6)["ok"], (json{{"saklanan", 0}}));

  auto db = corvak::db::Connection::open(
      corvak::testing::driver_data_dir(home.path()) / "corvak.db", corvak::db::OpenMode::ReadOnly);
  ASSERT_TRUE(db.has_value());
  EXPECT_EQ(db->query_int64("SELECT COUNT(*) FROM metin_embeddings WHERE length(vec) = 1536 AND "
                            "dim = 384 AND model = 'intfloat/multilingual-e5-small@1'")
                .value_or(-1),
            1);
}

// corvak-embedder ends on a request line that is not UTF-8; the application
// never writes one, so the engine it started keeps serving the texts after a
// catalogue text that is not UTF-8.
TEST(TextVectorsDriver, ATextThatIsNotUtf8IsEmbeddedAndTheEngineServesOn) {
  if (!tiny_model_built())
    GTEST_SKIP() << "the embedder's test models are not built (target corvak_embedder_test_data)";
  corvak::testing::TempDir home;
  const json sizes = install_tiny_model(home.path());
  // The middle moment's text is "deniz" with a lone 0xFF byte and a cut two-byte character.
  const std::vector<json> requests = {
      {{"id", 1}, {"cmd", "__model_boyutlari"}, {"args", {{"boyutlar", sizes}}}},
      {{"id", 2},
       {"sql",
        "INSERT INTO files (path, file_name, size, mtime, created_at) VALUES ('/v/a.mov', 'a.mov', "
        "1, 1, 0);"
        "INSERT INTO moments (file_id, start_ms, end_ms, kind, text) VALUES "
        "(1, 0, 900, 'transcript', 'kumsalda yürüyoruz'),"
        "(1, 900, 1800, 'transcript', CAST(X'64656e697aff206bc3' AS TEXT)),"
        "(1, 1800, 2700, 'transcript', 'dalgalar geliyor');"
        "INSERT INTO settings (key, value) VALUES ('plugin.speech.enabled', '1'), "
        "('plugin.text.enabled', '1')"}},
      {{"id", 3}, {"cmd", "__metin_indeksi"}, {"args", json::object()}},
      {{"id", 4}, {"cmd", "__metin_motoru"}, {"args", {{"op", "query"}, {"metinler", {"deniz"}}}}},
  };
  const auto run =
      corvak::testing::run_driver(home.path(), requests, "CORVAK_TEST_HOOKS=1 CORVAK_DRIVER_SQL=1");
  ASSERT_EQ(run.status, 0) << run.log;
  EXPECT_EQ(run.answer(2)["ok"], nullptr) << run.answer(2);
  EXPECT_EQ(run.answer(3)["ok"], (json{{"saklanan", 3}})) << run.answer(3) << run.log;
  const json query = run.answer(4);
  ASSERT_TRUE(query.contains("ok")) << query << run.log;
  EXPECT_EQ(query["ok"].size(), 1u) << query;

  auto db = corvak::db::Connection::open(
      corvak::testing::driver_data_dir(home.path()) / "corvak.db", corvak::db::OpenMode::ReadOnly);
  ASSERT_TRUE(db.has_value());
  EXPECT_EQ(db->query_int64("SELECT COUNT(*) FROM metin_embeddings WHERE length(vec) = 1536")
                .value_or(-1),
            3);
}

}  // namespace
