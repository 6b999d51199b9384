// The query vectors: the visual query cache over the image engine (a fake
// corvak-embedder script), and the semantic channel's answer when its search
// is superseded while the text engine works.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "dil_kaydi/language_table.h"
#include "makine/candidates.h"
#include "makine/engines.h"
#include "makine/generations.h"
#include "makine/image_engine.h"
#include "makine/models.h"
#include "metin_motoru/text_engine_support.h"
#include "search/gorsel_sira.h"
#include "support/temp_home.h"
#include "support/test_paths.h"

namespace corvak::search {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each parse result is dereferenced unchecked, so only codes the language table knows may be
// passed.
LanguageSet languages(std::initializer_list<const char*> codes) {
  LanguageSet set;
  for (const char* code : codes) set.insert(*parse_language_code(code));
  return set;
}

class VisualOrderingTest : public testing::HomeTest {
 protected:
  // The engine and the query cache are shared by the whole process. Without this clearing, a text
  // encoded in one test would be answered from the cache in the next and the request counts would
  // be wrong.
  void SetUp() override {
    makine::reset_image_engine_for_tests();
    clear_visual_query_cache();
    fs::create_directories(folder());
    for (const char* name : {"vision.onnx", "text.onnx", "tokenizer.json", "manifest.json"})
      testing::write_file(folder() / name, "model");
    use_fake_engine();
  }
  // A reset engine comes back with the real program lookup.
  static void use_fake_engine() {
    makine::set_image_engine_environment({[] {
                                            return std::optional<std::string>(
                                                CORVAK_SOURCE_DIR +
                                                "/tests/fixtures/makine/fake_image_engine.py");
                                          },
                                          [] { return false; }});
  }
  void TearDown() override {
    makine::reset_image_engine_for_tests();
    clear_visual_query_cache();
  }
  static fs::path folder() { return makine::visual_model_dir(); }
  // Counts the text queries that reached the engine, read from the fake engine's request file. The
  // two loops look for the two ways JSON may space the same field, and one request can match only
  // one of them. The file grows during a test, so compare against an earlier count.
  static std::size_t text_requests() {
    const std::string log = testing::read_file(folder() / "requests");
    std::size_t n = 0;
    for (std::size_t at = log.find("\"op\": \"text\""); at != std::string::npos;
         at = log.find("\"op\": \"text\"", at + 1))
      ++n;
    for (std::size_t at = log.find("\"op\":\"text\""); at != std::string::npos;
         at = log.find("\"op\":\"text\"", at + 1))
      ++n;
    return n;
  }
};

TEST_F(VisualOrderingTest, TheCacheAnswersRepeatsAndKeepsTheLast32Texts) {
  const LanguageSet tr = languages({"tr", "en"});
  makine::image_engine_handle().last_search_use = 0;
  const auto first = visual_ordering("deniz", tr);
  ASSERT_TRUE(first.vector);
  // A query sent to the engine keeps it open while the user searches.
  EXPECT_GT(makine::image_engine_handle().last_search_use.load(), 0u);
  double sum = 0;
  for (const float v : *first.vector) sum += static_cast<double>(v) * v;
  EXPECT_NEAR(std::sqrt(sum), 1.0, 1e-5);  // scaled to unit length
  // An equal vector alone would not prove a cache hit, since the engine could give the same answer
  // twice. The request count staying at 1 does.
  EXPECT_EQ(visual_ordering("deniz", tr).vector, first.vector);
  EXPECT_EQ(text_requests(), 1u);

  // Letter case aside one key, with Turkish rules: I to ı.
  ASSERT_TRUE(visual_ordering("IŞIK", tr).vector);
  // Both spellings fold to "ışık", so the pair costs one request and the count goes from 1 to 2.
  ASSERT_TRUE(visual_ordering("ışık", tr).vector);
  EXPECT_EQ(text_requests(), 2u);
  EXPECT_EQ(visual_query_cache_keys().back().second, "ışık");
  // The first half of the key carries the model id, so a different model id gives a different key
  // for the same text.
  EXPECT_EQ(visual_query_cache_keys().back().first, makine::visual_model_id() + "#t2");

  // The cache already holds "deniz" and "ışık". With 31 more texts that makes 33, one above the
  // limit of 32, so exactly one entry has to go.
  for (int i = 0; i < 31; ++i)
    ASSERT_TRUE(visual_ordering("metin " + std::to_string(i), tr).vector);
  const auto keys = visual_query_cache_keys();
  ASSERT_EQ(keys.size(), kVisualQueryCacheEntries);
  EXPECT_EQ(keys.front().second, "ışık");  // "deniz", the oldest, made room
  EXPECT_EQ(keys.back().second, "metin 30");
  // The count is taken just before the repeat, so one more request shows that "deniz" really left
  // the cache and had to be encoded again.
  const std::size_t sent = text_requests();
  visual_ordering("deniz", tr);
  EXPECT_EQ(text_requests(), sent + 1);
}

TEST_F(VisualOrderingTest, AnAllZeroOrRefusedVectorIsKodlanmadiAndNotCached) {
  // The visual model client refuses a zero-length vector: it has no direction to rank by.
  std::string zeros = "0";
  // The string starts with one zero and the loop adds 767, which makes the 768 values that `dim`
  // announces. A wrong count could be refused for its length instead of its norm.
  for (int i = 1; i < 768; ++i) zeros += ",0";
  testing::write_file(folder() / "davranis",
                      R"({"reply": {"ok": true, "dim": 768, "vec": [)" + zeros + "]}}\n");
  const auto zero = visual_ordering("karanlık", languages({"tr"}));
  EXPECT_FALSE(zero.vector);
  EXPECT_EQ(zero.reason, search::kVisualKodlanmadi);
  EXPECT_NE(log_text().find("görüntü motoru geçersiz vektör döndü: sıfır norm"), std::string::npos);
  // A failed encoding leaves no entry, so a later query with the same text can still try the
  // engine.
  EXPECT_TRUE(visual_query_cache_keys().empty());

  makine::reset_image_engine_for_tests();
  use_fake_engine();
  testing::write_file(folder() / "davranis", R"({"reply": {"ok": false, "hata": "yok"}})"
                                             "\n");
  const auto refused = visual_ordering("başka", languages({"tr"}));
  EXPECT_FALSE(refused.vector);
  EXPECT_EQ(refused.reason, search::kVisualKodlanmadi);
  EXPECT_NE(log_text().find("görsel arama: sorgu metni vektöre çevrilemedi"), std::string::npos);

  // The text is the one just refused, yet the reason changes: a missing model file is reported as
  // not installed rather than as not encoded.
  fs::remove(folder() / "text.onnx");
  const auto missing = visual_ordering("başka", languages({"tr"}));
  EXPECT_EQ(missing.reason, search::kVisualKurulmadi);
}

class SemanticQueryTest : public testing::TextEngineHomeTest {};

TEST_F(SemanticQueryTest, ASupersededSearchWhoseEngineThenFailsEndsSuperseded) {
  // The long delay keeps the engine busy with the first search while the test starts the second.
  plan(R"({"delay": 60})"
       "\n");  // the answer never comes in time
  const std::uint64_t generation = makine::begin_search_generation().held;
  // The launch policy matters: a deferred task would run only at `get()`, and the wait below would
  // never see its request. The generation is captured by value for the other thread.
  auto running = std::async(std::launch::async, [generation] {
    search::SearchQuery request;
    request.query_text = "deniz kenarı";
    return semantic_text_query(request, true, false, generation);
  });
  // Once the engine has the text, a newer search starts.
  for (int i = 0; i < 6000 && requests().find("deniz") == std::string::npos; ++i)
    std::this_thread::sleep_for(20ms);
  ASSERT_NE(requests().find("deniz"), std::string::npos);
  makine::begin_search_generation();
  const auto result = running.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "search.superseded");
  // Being superseded takes precedence over the engine's failure, so the warning for a failed
  // semantic query must not be logged.
  EXPECT_EQ(log_text().find("anlamsal metin sorgusu çalışmadı"), std::string::npos);
}

TEST_F(SemanticQueryTest, AFailingEngineOnlyWarnsAndNoChannelNoVector) {
  search::SearchQuery request;
  request.query_text = "deniz";
  // A leftover vector is put in on purpose: with the channel off, the call has to clear it and
  // must not start the engine.
  request.text_vector = std::vector<float>{1};
  EXPECT_TRUE(semantic_text_query(request, false, false, std::nullopt));
  EXPECT_FALSE(request.text_vector);
  EXPECT_EQ(starts(), 0u);

  ASSERT_TRUE(semantic_text_query(request, true, true, std::nullopt));
  ASSERT_TRUE(request.text_vector);
  EXPECT_EQ(request.text_vector->size(), 384u);

  // The running engine has just answered well, so it is reset before the failing reply is planned.
  metin_motoru::reset_text_engine_for_tests();
  plan(R"({"reply": {"ok": false, "hata": "bozuk"}})"
       "\n");
  const std::uint64_t generation = makine::begin_search_generation().held;
  // The generation is still the newest, so the failure is not reported as superseded. The call
  // succeeds without a vector, and the search can go on.
  EXPECT_TRUE(semantic_text_query(request, true, false, generation));
  EXPECT_FALSE(request.text_vector);
  EXPECT_NE(log_text().find("anlamsal metin sorgusu çalışmadı: "), std::string::npos);
}

}  // namespace
}  // namespace corvak::search
