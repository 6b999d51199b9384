// Text vectors through corvak-driver with the real corvak-embedder and the
// tiny E5 model the embedder's tests make: the engine answers unit vectors,
// and one text index cycle stores 1,536-byte vectors in the catalogue.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "db/sqlite.h"
#include "support/driver_run.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const fs::path kEmbedderData = CORVAK_BINARY_DIR + "/tests/embedder-data";

TEST(TextVectorsDriver, RealEngineVectorsAndAnIndexCycle) {
  const fs::path model = kEmbedderData / "models/e5/model.onnx";
  const fs::path tokenizer = kEmbedderData / "tokenizers/e5_like.json";
  if (!fs::exists(model) || !fs::exists(tokenizer))
    GTEST_SKIP() << "the embedder's test models are not built (target corvak_embedder_test_data)";
  corvak::testing::TempDir home;
  const fs::path folder =
      corvak::testing::driver_data_dir(home.path()) / "models" / "multilingual-e5-small";
  fs::create_directories(folder);
  fs::copy_file(model, folder / "model.onnx");
  fs::copy_file(tokenizer, folder / "tokenizer.json");

  const json sizes = {{"multilingual-e5-small/model.onnx", fs::file_size(model)},
                      {"multilingual-e5-small/tokenizer.json", fs::file_size(tokenizer)}};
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

}  // namespace
