// A memory-copy run that outlives a library clearing writes no history for
// the file ids it read before.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "makine/worker_gate.h"
#include "recall/ani.h"
#include "support/catalogue_state.h"
#include "transfer/run.h"

namespace corvak::testing {
namespace {

namespace fs = std::filesystem;

class RecallMemoriesAcrossAClearing : public CatalogueStateTest {};

// Runs the same copy twice, first with the generation left alone and then with it moved. The first
// pass shows that a history row is normally written, so its absence in the second is down to the
// generation.
TEST_F(RecallMemoriesAcrossAClearing, NoHistoryRowOnceTheGenerationMoved) {
  const fs::path clip = root() / "media" / "k.mov";
  fs::create_directories(clip.parent_path());
  ASSERT_EQ(std::system(
                ("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=320x180:rate=25:duration=1 "
                 "-c:v libx264 -pix_fmt yuv420p '" +
                 clip.string() + "'")
                    .c_str()),
            0);
  for (bool cleared : {false, true}) {
    must(db().exec("DELETE FROM gecmis; DELETE FROM files"));
    must(
        db().execute("INSERT INTO files (id, path, file_name, size, created_at, content_id) VALUES "
                     "(7, ?1, 'k.mov', 1, 1, 'c7')",
                     clip.string()));
    // The run waits at its first clip while the writers are held back.
    makine::set_catalogue_reset_running(true);
    // Read before the run starts; a change in this number is the sign that the run has registered
    // as a writer.
    const auto writes_before = transfer::catalogue_writes_in_progress();
    // On its own thread, because the run cannot finish until the gate below is opened.
    auto run = std::async(std::launch::async, [&] {
      return recall::copy_memories(*state_, nullptr,
                                   {.ids = {7},
                                    .kok = (root() / "dest").string(),
                                    .klasor = cleared ? "b" : "a",
                                    .kalite = "540"});
    });
    while (transfer::catalogue_writes_in_progress() == writes_before) std::this_thread::yield();
    // Only the counter moves; row 7 stays in files, so a missing row cannot explain the result.
    if (cleared) state_->catalogue_generation.fetch_add(1);
    // Must come before get(), which would otherwise wait on a run that is still held back.
    makine::set_catalogue_reset_running(false);
    auto totals = run.get();
    ASSERT_TRUE(totals) << totals.error();
    // The copy itself is written in both passes; only the history differs.
    EXPECT_EQ(totals->yazilan, 1u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM gecmis WHERE tur = 'ani'"), cleared ? 0 : 1) << cleared;
  }
}

}  // namespace
}  // namespace corvak::testing
