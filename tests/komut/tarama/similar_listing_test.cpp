// The video list in the similar-clips scopes through the dispatcher, with a
// visual model in place: the scene view keeps the lookup's order (anchor,
// retake, then the clips whose frames look most like the anchor's).
#include <gtest/gtest.h>

#include "app/app.h"
#include "app/app_state.h"
#include "db/migration.h"
#include "lib/lib_test_support.h"
#include "makine/candidates.h"
#include "makine/models.h"
#include "metin_vektor.h"
#include "support/temp_home.h"
#include "surec/helper_folder.h"
#include "visual.h"

namespace corvak::komut {
namespace {

using json = nlohmann::json;

// Holds an in-memory catalogue behind a real App, so commands run in the test process itself. The
// sql and frame helpers write rows straight into the tables, and listed reads them back through
// the dispatcher. Each test gets a new fixture object, hence an empty database.
class SimilarListingTest : public testing::HomeTest {
 protected:
  void SetUp() override {
    // The vector cache is not part of state_, so opening a new database does not empty it. File
    // ids repeat from test to test, and vectors kept from an earlier one would stand for other
    // clips.
    visual::drop_frame_vector_cache();
    auto db = db::Connection::open_in_memory();
    ASSERT_TRUE(db);
    ASSERT_TRUE(db::migrate_catalogue(*db, db::PreMigrationBackup::NotWanted));
    auto [tx, rx] = app::IncomingMediaChannel::make();
    state_ = std::make_shared<app::AppState>(std::move(tx), root() / "thumbs", std::move(*db));
    app_->manage(state_);
  }
  void TearDown() override {
    visual::drop_frame_vector_cache();
    set_test_helper_folder({});
  }

  void sql(const std::string& text) {
    auto db = state_->catalogue.lock();
    ASSERT_TRUE(db);
    auto done = (*db)->exec(text);
    ASSERT_TRUE(done) << done.error().message;
  }
  // Stores one frame at 0 ms under the current visual model's id. The dimension is fixed at 2 in
  // the statement, so v must hold two floats.
  void frame(std::int64_t file, std::vector<float> v) {
    auto db = state_->catalogue.lock();
    ASSERT_TRUE(db);
    auto insert = (*db)->prepare(
        "INSERT INTO embeddings (file_id, start_ms, model, dim, vec) VALUES (?1, 0, ?2, 2, ?3)");
    ASSERT_TRUE(insert);
    ASSERT_TRUE(insert->bind_all(file, makine::visual_model_id()));
    ASSERT_TRUE(insert->bind_blob(3, metin_vektor::vector_to_blob(v)));
    ASSERT_TRUE(insert->run());
  }
  // Asks for file_name ascending, which alone would give a, b, c, d, e; any other order in the
  // answer comes from the scope itself.
  std::vector<std::string> listed(const std::string& scope, std::int64_t anchor) {
    auto answer = lib::testing::call_command(app_, "list_videos",
                                             {{"sort", "file_name"},
                                              {"dir", "asc"},
                                              {"query", ""},
                                              {"filter", "all"},
                                              {"tag", ""},
                                              {"collection", 0},
                                              {"scope", scope},
                                              {"anchor", anchor}});
    EXPECT_TRUE(answer) << answer.error();
    std::vector<std::string> names;
    if (answer)
      for (const auto& row : *answer) names.push_back(row["file_name"]);
    return names;
  }

  std::shared_ptr<app::App> app_ = std::make_shared<app::App>();
  std::shared_ptr<app::AppState> state_;
};

TEST_F(SimilarListingTest, TheSceneViewKeepsTheLookupsOrder) {
  write_file("helpers/corvak-embedder", "", true);
  set_test_helper_folder(root() / "helpers");
  // Placeholders are enough, because the vectors are put in by hand below. The path is made
  // relative because write_file starts from the temporary home.
  for (const char* name : {"vision.onnx", "text.onnx", "tokenizer.json", "manifest.json"})
    write_file(std::filesystem::relative(makine::visual_model_dir() / name, root()), "x");
  const std::int64_t hash = 0x0f0f'0f0f'0f0f'0f0f;
  // The inverted hash differs from the anchor's in all 64 bits, hash ^ 1 in just one, so only
  // d.mov is close to a.mov by hash.
  const std::pair<const char*, std::int64_t> clips[] = {
      {"a.mov", hash}, {"b.mov", ~hash}, {"c.mov", ~hash}, {"d.mov", hash ^ 1}, {"e.mov", ~hash}};
  for (int i = 0; i < 5; ++i)
    sql("INSERT INTO files (id, path, file_name, size, created_at, dhash) VALUES (" +
        std::to_string(i + 1) + ", '/m/" + clips[i].first + "', '" + clips[i].first + "', 1, 1, " +
        std::to_string(clips[i].second) + ")");
  // a is the anchor and d its retake; e looks most like a, then b, c least.
  frame(1, {1.0f, 0.0f});
  // All are unit vectors, so the likeness to (1, 0) is simply the first number: e 0.96, b 0.6, c
  // -1. File 4 gets no frame and can earn its place only by its hash.
  frame(2, {0.6f, 0.8f});
  frame(3, {-1.0f, 0.0f});
  frame(5, {0.96f, 0.28f});

  EXPECT_EQ(listed("semantic", 1),
            (std::vector<std::string>{"a.mov", "d.mov", "e.mov", "b.mov", "c.mov"}));
  EXPECT_EQ(listed("retake", 1), (std::vector<std::string>{"a.mov", "d.mov"}));
  EXPECT_EQ(listed("retake", 0), std::vector<std::string>{}) << "no anchor, no clips";
}

}  // namespace
}  // namespace corvak::komut
