// The window under Xvfb with a watched incoming folder on a share whose FUSE
// daemon (bindfs) is stopped before the application starts: the page is
// ready and answers, and the incoming-media commands answer from the watch.
#include <unistd.h>

#include <chrono>
#include <memory>

#include "app_window.h"
#include "support/fuse_view.h"

namespace {

using namespace corvak::testing::window;
using corvak::testing::FuseView;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

class WindowWithStoppedShare : public App {
 protected:
  void prepare_home() override {
    if (::geteuid() != 0) GTEST_SKIP() << "a FUSE mount needs root";
    fs::create_directories(shared_.path() / "Gelen");
    // Every look reaches the daemon: the kernel keeps no attributes or names.
    share_ = std::make_unique<FuseView>(
        shared_.path(), mounts_.path() / "NAS",
        std::vector<std::string>{"attr_timeout=0", "entry_timeout=0", "negative_timeout=0"});
    if (!share_->mounted()) GTEST_SKIP() << share_->why_not();
    folder_ = (*share_ / "Gelen").string();
    // The watch's ledger as the application keeps it: one folder, on the share.
    fs::create_directories(data());
    const json ledger = {{"surum", 1},
                         {"kaynaklar", json::array({{{"yol", folder_}, {"eklendi", 1}}})},
                         {"bilinen", json::object()},
                         {"adaylar", json::object()}};
    std::ofstream(data() / "gelen-medya.json") << ledger.dump();
    ASSERT_TRUE(share_->stop());
    starting_ = Clock::now();
  }
  void SetUp() override {
    App::SetUp();
    ready_after_ = Clock::now() - starting_;
  }
  void TearDown() override {
    // However the test ended: the share answers before the window goes, and
    // is unmounted after.
    if (share_) share_->resume();
    App::TearDown();
    share_.reset();
  }

  // A page command, and that it answered within `bound`.
  json invoke_within(const std::string& command, const json& args, Clock::duration bound) {
    const auto sent = Clock::now();
    json answer = invoke(command, args);
    EXPECT_LE(Clock::now() - sent, bound) << command;
    EXPECT_TRUE(answer.contains("ok")) << command << ": " << answer.dump();
    return answer;
  }

  TempDir shared_, mounts_;
  std::unique_ptr<FuseView> share_;
  std::string folder_;
  Clock::time_point starting_;
  Clock::duration ready_after_{};
};

TEST_F(WindowWithStoppedShare, TheWindowStartsReadyAndAnswersWhileItsWatchedFolderHangs) {
  EXPECT_LE(ready_after_, 15s)
      << "the page was ready after "
      << std::chrono::duration_cast<std::chrono::seconds>(ready_after_).count() << " s";
  invoke_within("get_setting", {{"key", "ui.cardSize"}}, 3s);
  const json sources = invoke_within("incoming_media_sources", json::object(), 3s);
  ASSERT_EQ(sources.value("ok", json::array()).size(), 1u) << sources.dump();
  EXPECT_EQ(sources["ok"][0]["yol"], folder_);
  invoke_within("incoming_media_candidates", json::object(), 3s);
}

}  // namespace
