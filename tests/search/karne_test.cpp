// The exam reads the catalogue file through a connection of its own: with
// the application's shared connection locked out (its lock poisoned) it
// still answers from the marks in the file, while a mark through the shared
// connection is refused.
#include "search/karne.h"

#include <gtest/gtest.h>

#include "db/catalogue_open.h"
#include "lib/lib_test_support.h"
#include "runtime/files.h"
#include "support/catalogue_state.h"

namespace corvak::search {
namespace {

using json = nlohmann::json;
using lib::testing::call_command;

class ExamConnectionTest : public testing::CatalogueStateTest {};

TEST_F(ExamConnectionTest, TheExamNeedsNoApplicationLock) {
  ASSERT_TRUE(ensure_app_support_dir());
  {
    auto file = db::open_catalogue(app_support_dir() / db::kCatalogueFileName);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->exec(
        "INSERT INTO files (id, path, file_name, size, mtime, created_at) VALUES (7, "
        "'/k/orman.mov', "
        "'orman.mov', 1, 1, 0); INSERT INTO arama_gercegi (sorgu, file_id, created_at) VALUES "
        "('orman', 7, 0)"));
  }
  poison_catalogue_lock();
  EXPECT_EQ(
      call_command(app_, "mark_search_truth", {{"query", "q"}, {"clipId", 7}, {"dogru", true}})
          .error(),
      "poisoned lock: another task failed inside");
  auto exam = call_command(app_, "search_exam");
  ASSERT_TRUE(exam) << exam.error();
  const json answer = json::parse(exam->dump());
  EXPECT_EQ(answer["sorgu"], 1);
  EXPECT_EQ(answer["eski"], 1);
  ASSERT_EQ(answer["sonuclar"].size(), 1u);
  EXPECT_EQ(answer["sonuclar"][0]["sorgu"], "orman");
  EXPECT_EQ(answer["sonuclar"][0]["dogru_sayisi"], 1);
}

TEST(ExamEnvironment, AnyRecordedDifferenceFlagsTheReplay) {
  const sinav::AramaOrtami base{{"tr", "en"}, true, false, true, "siglip@s1", 9};
  EXPECT_FALSE(environment_differs(base, base));
  std::vector<sinav::AramaOrtami> changed(7, base);
  changed[0].diller = {"en", "tr"};  // order counts
  changed[1].konusma = false;
  changed[2].yazi = true;
  changed[3].gorsel = false;
  changed[4].gorsel_model = std::nullopt;
  changed[5].gorsel_model = "siglip@s2";
  changed[6].sozluk_surumu = 8;
  for (std::size_t i = 0; i < changed.size(); ++i)
    EXPECT_TRUE(environment_differs(changed[i], base)) << i;
}

}  // namespace
}  // namespace corvak::search
