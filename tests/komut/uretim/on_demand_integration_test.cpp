// Copy paths rewritten after the data folder moved, and a copy the page
// could not open thrown away with its head copy and made again.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>

#include "derived_media_key/derived_media_key.h"
#include "komut/uretim/on_demand.h"
#include "komut/uretim/path_repair.h"
#include "makine/heavy_slots.h"
#include "platform/child_process.h"
#include "support/catalogue_state.h"
#include "support/fuse_view.h"
#include "support/stall_limit.h"
#include "uretim/copy_catalogue.h"
#include "uretim/copy_fixtures.h"
#include "uretim/render_bookkeeping.h"

namespace corvak::komut {
namespace {
namespace fs = std::filesystem;
using namespace corvak::uretim::testing_copies;

// Calls the copy commands in process, against the fixture's own catalogue, and judges them by
// their answer, the stored proxy_path, the log and the emitted events. When a copy has to be made,
// ensure_proxy answers with the head copy while the full one is still being rendered, so the tests
// poll for the proxy-ready event or the row before they check the final path. The tests on
// rebasing and on folder membership need no rendering and work on paths alone or on small
// placeholder files.
class StoredCopyPaths : public corvak::testing::CatalogueStateTest {
 protected:
  std::int64_t with_proxy(const std::string& name, const std::optional<std::string>& proxy) {
    const std::int64_t id = add_file((root() / "clips" / name).string(), 1);
    must(db().execute("UPDATE files SET proxy_path = ?2 WHERE id = ?1", id, proxy));
    return id;
  }
  // An empty optional stands for a NULL proxy_path.
  std::optional<std::string> proxy_of(std::int64_t id) {
    return db().query_optional_text("SELECT proxy_path FROM files WHERE id = ?1", id).value();
  }
};

TEST_F(StoredCopyPaths, OnlyMissingCopiesFoundUnderTheNewDataFolderAreRewritten) {
  const fs::path data = root() / "new data";
  fs::create_directories(data / "proxies");
  corvak::testing::write_file(data / "proxies" / "a-v3.mp4", "copy");
  const fs::path kept_file = root() / "elsewhere" / "b-v3.mp4";
  corvak::testing::write_file(kept_file, "copy");
  // The last cache folder in the path decides, even below a folder named "atlas".
  corvak::testing::write_file(data / "proxies" / "c-v3.mp4", "copy");
  // The old path is gone, but a file of the same name lies in the new proxies folder, so this row
  // is rewritten.
  const std::int64_t moved = with_proxy("a", "/old/data/proxies/a-v3.mp4");
  // This copy lies outside the data folder but still exists where the row says, so the row stays
  // as it is.
  const std::int64_t present = with_proxy("b", kept_file.string());
  // No file of this name exists under the new folder either, so the old path is kept rather than
  // pointed at nothing.
  const std::int64_t nowhere = with_proxy("c2", "/old/data/proxies/missing-v3.mp4");
  // The path has no cache folder in it, so it is left alone even though proxies/a-v3.mp4 exists in
  // the new data folder.
  const std::int64_t no_folder = with_proxy("d", "/old/data/a-v3.mp4");
  const std::int64_t deeper = with_proxy("c", "/atlas/old/proxies/c-v3.mp4");
  auto rebased = komut::uretim::rebase_proxy_paths(db(), data);
  ASSERT_TRUE(rebased) << rebased.error();
  // Counts the rewritten rows only, here those of a and c.
  EXPECT_EQ(*rebased, 2);
  EXPECT_EQ(proxy_of(moved), (data / "proxies" / "a-v3.mp4").string());
  EXPECT_EQ(proxy_of(present), kept_file.string());
  EXPECT_EQ(proxy_of(nowhere), "/old/data/proxies/missing-v3.mp4");
  EXPECT_EQ(proxy_of(no_folder), "/old/data/a-v3.mp4");
  EXPECT_EQ(proxy_of(deeper), (data / "proxies" / "c-v3.mp4").string());
  EXPECT_NE(log_text().find("2 kopya yolu taşınmış veri klasörüne göre düzeltildi"),
            std::string::npos);

  // Nothing left to move: no savepoint, no line.
  const std::string before = log_text();
  // The fallback of -1 keeps a failed call from passing as zero rewritten rows.
  EXPECT_EQ(komut::uretim::rebase_proxy_paths(db(), data).value_or(-1), 0);
  EXPECT_EQ(log_text(), before);
}

TEST_F(StoredCopyPaths, ACopyThatCouldNotBeOpenedIsMadeAgainWithItsHeadCopy) {
  const fs::path clip = root() / "clips" / "broken.mts";
  fs::create_directories(clip.parent_path());
  ASSERT_TRUE(make_mpeg2_ts(clip, "320x180"));
  const std::int64_t id = add_file(clip.string(), static_cast<std::int64_t>(fs::file_size(clip)));
  const fs::path folder = corvak::uretim::catalogue_copies_folder(db());
  const fs::path copy = corvak::uretim::copy_path_for(folder, clip);
  const fs::path head = corvak::uretim::head_copy_path(copy);
  fs::create_directories(folder);
  // Both files exist under the names the command will look for, so a check for existence alone
  // would hand out text as video.
  corvak::testing::write_file(copy, "not a video");
  corvak::testing::write_file(head, "not a video either");
  // The row matches the file on disk, so the request does not refresh it.
  struct ::stat st {};
  ASSERT_EQ(::stat(clip.c_str(), &st), 0);
  must(db().execute("UPDATE files SET proxy_path = ?2, mtime = ?3 WHERE id = ?1", id, copy.string(),
                    static_cast<std::int64_t>(st.st_mtime)));

  app::CommandCall call;
  call.app = app_;
  // The last argument says the page could not open the copy, so what is on disk is thrown away.
  // With false, as in the test of the silent card, an existing copy is handed out without a look
  // at its content.
  auto answer = komut::uretim::ensure_proxy(call, id, true);
  ASSERT_TRUE(answer) << answer.error() << log_text();
  // The new head copy has the same path as the broken one, so this cannot tell them apart; the
  // ffprobe run below does.
  EXPECT_EQ(*answer, head.string());
  auto probe = run_and_capture(
      {"/usr/bin/ffprobe",
       {"-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0", head.string()}});
  ASSERT_TRUE(probe);
  EXPECT_TRUE(probe->status.success()) << "the head copy handed out is a new, playable one\n"
                                       << log_text() << proxy_of(id).value_or("NULL");
  EXPECT_NE(probe->out.find("h264"), std::string::npos);
  EXPECT_NE(log_text().find("açılamayan önizleme kopyası siliniyor, yeniden üretilecek: id=" +
                            std::to_string(id)),
            std::string::npos);
  // The full copy follows in the background.
  for (auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
       std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(std::chrono::milliseconds(50))) {
    // The events are read afresh every 50 ms, because the render finishes in the background after
    // the answer was given.
    bool ready = false;
    for (const auto& [name, payload] : events()) ready = ready || name == "proxy-ready";
    if (ready) break;
  }
  EXPECT_EQ(proxy_of(id), copy.string());
}

TEST_F(StoredCopyPaths, TheFullCopyOfAnOpenedClipIsNotHeldBackByBackgroundHolders) {
  const fs::path clip = root() / "clips" / "opened.mts";
  fs::create_directories(clip.parent_path());
  ASSERT_TRUE(make_mpeg2_ts(clip, "320x180"));
  const std::int64_t id = add_file(clip.string(), static_cast<std::int64_t>(fs::file_size(clip)));
  const fs::path copy =
      corvak::uretim::copy_path_for(corvak::uretim::catalogue_copies_folder(db()), clip);
  // Background work holds every heavy slot, as the analysis does on a busy machine.
  std::vector<makine::HeavyTicket> background;
  // Takes as many tickets as there are slots, so none is free when the copy is asked for. The
  // vector keeps them held until it is cleared.
  for (std::uint64_t i = 0; i < makine::heavy_slots().capacity(); ++i) {
    auto ticket = makine::acquire_heavy_slot(makine::HeavyKind::Konusma, {});
    ASSERT_TRUE(ticket);
    background.emplace_back(*ticket);
  }
  app::CommandCall call;
  call.app = app_;
  auto answer = komut::uretim::ensure_proxy(call, id, false);
  ASSERT_TRUE(answer) << answer.error() << log_text();
  // Even the head copy has to be made while every slot is taken.
  EXPECT_EQ(*answer, corvak::uretim::head_copy_path(copy).string());
  // The tickets are still held throughout this wait, so a ready event seen here proves that the
  // full copy got through without a background slot.
  bool ready = false;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
       !ready && std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(std::chrono::milliseconds(50))) {
    for (const auto& [name, payload] : events()) ready = ready || name == "proxy-ready";
  }
  // Letting the slots go lets an unmarked render finish, so a failure ends cleanly.
  background.clear();
  EXPECT_TRUE(ready) << "the full copy waited for a background slot\n" << log_text();
  // The row is awaited separately from the event, so the check does not depend on which of them
  // comes first.
  for (auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
       proxy_of(id) != copy.string() && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(proxy_of(id), copy.string());
}

// A clip on a card that stopped answering: the copy made earlier is still
// handed out, and a clip without one is answered that the card does not
// answer, each within moments of the stall limit rather than never.
TEST_F(StoredCopyPaths, ACardThatStopsAnsweringStillGivesItsCopyOrSaysItDoesNotAnswer) {
  using namespace std::chrono_literals;
  const fs::path tree = root() / "tree";
  fs::create_directories(tree / "DCIM");
  corvak::testing::write_file(tree / "DCIM" / "a.mts", "clip a");
  corvak::testing::write_file(tree / "DCIM" / "b.mts", "clip b");
  // Zero timeouts keep the kernel from answering out of its attribute and name caches, so lookups
  // on the card reach the stopped view instead of seeming to work.
  corvak::testing::FuseView card(tree, root() / "media" / "KART",
                                 {"attr_timeout=0", "entry_timeout=0"});
  if (!card.mounted()) GTEST_SKIP() << card.why_not();
  // Shortens the stall limit for this test, which leaves the 10 s bound below a wide margin on a
  // slow machine.
  corvak::testing::ShortStallLimit limit(1s);
  const fs::path folder = corvak::uretim::catalogue_copies_folder(db());
  const fs::path made = folder / "a-v3.mp4";
  fs::create_directories(folder);
  corvak::testing::write_file(made, "copy");
  // The size matches the six bytes of "clip a". The rows are added while the card still answers.
  const std::int64_t with_copy = add_file((card / "DCIM/a.mts").string(), 6);
  const std::int64_t without = add_file((card / "DCIM/b.mts").string(), 6);
  must(db().execute("UPDATE files SET proxy_path = ?2 WHERE id = ?1", with_copy, made.string()));
  ASSERT_TRUE(card.stop());
  app::CommandCall call;
  call.app = app_;
  const struct {
    std::int64_t id;
    std::optional<std::string> copy;  // none: the card's silence is the answer
  } cases[] = {{with_copy, made.string()}, {without, std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const auto asked = std::chrono::steady_clock::now();
    const auto answer = komut::uretim::ensure_proxy(call, c.id, false);
    // A request that waited for the card itself would run past this bound.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 10s);
    if (c.copy) {
      ASSERT_TRUE(answer) << answer.error();
      EXPECT_EQ(*answer, *c.copy);
    } else {
      ASSERT_FALSE(answer);
      // KART is the folder the card is mounted on, so the error must tell the user which card is
      // silent.
      EXPECT_NE(answer.error().find("KART"), std::string::npos) << answer.error();
    }
  }
  // Lets the card answer again before the view and its folders are torn down.
  card.resume();
}

TEST(ProxyPathInsideFolder, ComponentsDecideAndDotDotNeverLiesInside) {
  EXPECT_TRUE(komut::uretim::path_inside_folder("/d/proxies/a.mp4", "/d/proxies"));
  // A doubled slash adds no component, so the path still lies inside.
  EXPECT_TRUE(komut::uretim::path_inside_folder("/d//proxies/a.mp4", "/d/proxies"));
  // A plain text prefix would match here, but proxies2 and proxies are different components.
  EXPECT_FALSE(komut::uretim::path_inside_folder("/d/proxies2/a.mp4", "/d/proxies"));
  // The leading components match the folder, yet the path leads to /d/x.mp4, outside it.
  EXPECT_FALSE(komut::uretim::path_inside_folder("/d/proxies/../x.mp4", "/d/proxies"));
  EXPECT_FALSE(komut::uretim::path_inside_folder("/e/a.mp4", "/d/proxies"));
}

}  // namespace
}  // namespace corvak::komut
