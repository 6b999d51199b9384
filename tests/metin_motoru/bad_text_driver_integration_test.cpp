// Catalogue texts that are not UTF-8, through corvak-driver to the real
// corvak-embedder with the tiny E5 model of the embedder's tests. The helper
// ends on a request line that is not UTF-8; the application never writes
// one, so the engine it started keeps serving the texts after such a text.
#include <gtest/gtest.h>

#include <filesystem>

#include "db/sqlite.h"
#include "support/driver_run.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const fs::path kEmbedderData = CORVAK_BINARY_DIR + "/tests/embedder-data";

TEST(BadTextDriver, ATextThatIsNotUtf8IsEmbeddedAndTheEngineServesOn) {
  const fs::path model = kEmbedderData / "models/e5/model.onnx";
  const fs::path tokenizer = kEmbedderData / "tokenizers/e5_like.json";
  if (!fs::exists(model) || !fs::exists(tokenizer))
    GTEST_SKIP() << "the embedder's test models are not built (target corvak_embedder_test_data)";
  corvak::testing::TempDir home;
  const fs::path folder = corvak::testing::driver_data_dir(home.path()) / "models" / "multilingual-e5-small";
  fs::create_directories(folder);
  fs::copy_file(model, folder / "model.onnx");
  fs::copy_file(tokenizer, folder / "tokenizer.json");

  const json sizes = {{"multilingual-e5-small/model.onnx", fs::file_size(model)},
                      {"multilingual-e5-small/tokenizer.json", fs::file_size(tokenizer)}};
  // The middle moment's text is "deniz" with a lone 0xFF byte and a cut two-byte character.
  const std::vector<json> requests = {
      {{"id", 1}, {"cmd", "__model_boyutlari"}, {"args", {{"boyutlar", sizes}}}},
      {{"id", 2},
       {"sql",
        "INSERT INTO files (path, file_name, size, mtime, created_at) VALUES ('/v/a.mov', 'a.mov', 1, 1, 0);"
        "INSERT INTO moments (file_id, start_ms, end_ms, kind, text) VALUES "
        "(1, 0, 900, 'transcript', 'kumsalda yürüyoruz'),"
        "(1, 900, 1800, 'transcript', CAST(X'64656e697aff206bc3' AS TEXT)),"
        "(1, 1800, 2700, 'transcript', 'dalgalar geliyor');"
        "INSERT INTO settings (key, value) VALUES ('plugin.speech.enabled', '1'), "
        "('plugin.text.enabled', '1')"}},
      {{"id", 3}, {"cmd", "__metin_indeksi"}, {"args", json::object()}},
      {{"id", 4}, {"cmd", "__metin_motoru"}, {"args", {{"op", "query"}, {"metinler", {"deniz"}}}}},
  };
  const auto run = corvak::testing::run_driver(home.path(), requests, "CORVAK_TEST_HOOKS=1 CORVAK_DRIVER_SQL=1");
  ASSERT_EQ(run.status, 0) << run.log;
  EXPECT_EQ(run.answer(2)["ok"], nullptr) << run.answer(2);
  EXPECT_EQ(run.answer(3)["ok"], (json{{"saklanan", 3}})) << run.answer(3) << run.log;
  const json query = run.answer(4);
  ASSERT_TRUE(query.contains("ok")) << query << run.log;
  EXPECT_EQ(query["ok"].size(), 1u) << query;
  EXPECT_EQ(run.log.find("girdi geçerli UTF-8 değil"), std::string::npos) << run.log;

  auto db = corvak::db::Connection::open(corvak::testing::driver_data_dir(home.path()) / "corvak.db",
                                         corvak::db::OpenMode::ReadOnly);
  ASSERT_TRUE(db.has_value());
  EXPECT_EQ(db->query_int64("SELECT COUNT(*) FROM metin_embeddings WHERE length(vec) = 1536").value_or(-1), 3);
}

}  // namespace
