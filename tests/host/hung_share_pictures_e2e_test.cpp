// Pictures of the page that lie on a share whose daemon is stopped (a bindfs
// view), in the real window: sixty requests are all answered that the file
// cannot be read (the page's pictures end in an error) within moments, at most the volume's lane of
// threads is left waiting on the share, a page command answers meanwhile, and once the share
// answers again its pictures load.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "app_window.h"
#include "support/fuse_view.h"

namespace {

using namespace corvak::testing::window;
using corvak::testing::FuseView;
using Clock = std::chrono::steady_clock;

constexpr int kPictures = 60;
constexpr std::size_t kLaneThreads = 32;

class HungSharePictures : public App {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the share is a FUSE mount: needs root";
    if (!fs::exists("/dev/fuse")) GTEST_SKIP() << "no /dev/fuse: the share cannot be stopped";
    if (std::system("command -v ffmpeg >/dev/null") != 0) GTEST_SKIP() << "ffmpeg is missing";
    const fs::path picture = pictures_.path() / "pic000.jpg";
    const std::string make =
        "ffmpeg -v error -y -f lavfi -i color=c=red:s=32x32 -frames:v 1 '" + picture.string() + "'";
    ASSERT_EQ(std::system(make.c_str()), 0);
    for (int i = 1; i < kPictures; ++i) fs::copy_file(picture, pictures_.path() / name(i));
    view_ =
        std::make_unique<FuseView>(pictures_.path(), share_.path() / "NAS",
                                   std::vector<std::string>{"attr_timeout=0", "entry_timeout=0"});
    if (!view_->mounted()) GTEST_SKIP() << view_->why_not();
    App::SetUp();
  }
  void TearDown() override {
    // The application's looks left waiting on the share end first.
    if (view_) view_->resume();
    App::TearDown();
    view_.reset();
  }
  // The pictures are catalogue clips, which the page may show.
  void prepare_home() override {
    fs::create_directories(data());
    auto catalogue = corvak::db::open_catalogue(data() / corvak::db::kCatalogueFileName);
    ASSERT_TRUE(catalogue) << catalogue.error().text();
    for (int i = 0; i < kPictures; ++i) {
      const auto added = catalogue->execute(
          "INSERT INTO files (path, file_name, size, mtime, created_at) VALUES (?1, ?2, 1, 1, 1)",
          (*view_ / name(i)).string(), name(i));
      ASSERT_TRUE(added) << added.error().message;
    }
  }

  static std::string name(int i) {
    std::string number = std::to_string(i);
    return "pic" + std::string(3 - number.size(), '0') + number + ".jpg";
  }

  // Shows the pictures `from`..`to` at once in the page, as its cards do:
  // how each ended ("load", "error" for an answer that is not a picture, or
  // "none" when it had not after 10 s) and the milliseconds until all had.
  json show_pictures(int from, int to, const std::string& round) {
    json paths = json::array();
    for (int i = from; i < to; ++i) paths.push_back((*view_ / name(i)).string());
    return script_async(
        "const [paths, round, done] = arguments; const began = performance.now();"
        "Promise.all(paths.map(p => new Promise(end => {"
        "  const img = new Image();"
        "  img.onload = () => end('load'); img.onerror = () => end('error');"
        "  setTimeout(() => end('none'), 10000);"
        "  img.src = window.__CORVAK_IPC__.fileUrl(p) + '?r=' + round;"
        "  document.body.appendChild(img);"
        "}))).then(e => done({ends: e, ms: performance.now() - began}));",
        {paths, round});
  }

  // The scheme's lane threads of the application, those of them waiting in
  // the kernel on a FUSE request, and the names of the other threads that do
  // (the page's own commands look at the catalogued clips too).
  struct Waiting {
    std::size_t lane = 0, lane_on_fuse = 0;
    std::string others;
  };
  Waiting waiting_threads() const {
    Waiting found;
    std::error_code ec;
    for (const auto& task :
         fs::directory_iterator("/proc/" + std::to_string(app_pid_) + "/task", ec)) {
      const std::string wchan = read_file(task.path() / "wchan");
      const bool on_fuse = wchan.find("fuse") != std::string::npos ||
                           wchan.find("request_wait_answer") != std::string::npos;
      std::string name = read_file(task.path() / "comm");
      if (!name.empty() && name.back() == '\n') name.pop_back();
      if (name == "yerel-dosya") {
        ++found.lane;
        if (on_fuse) ++found.lane_on_fuse;
      } else if (on_fuse) {
        found.others += " " + name;
      }
    }
    return found;
  }

  TempDir pictures_, share_;
  std::unique_ptr<FuseView> view_;  // resumed and unmounted however the test ends
};

TEST_F(HungSharePictures, SixtyPicturesOnAHungShareAnswerUnreadableAndHoldAtMostALaneOfThreads) {
  // Answering: the share's pictures are served.
  json shown = show_pictures(0, 2, "before");
  ASSERT_EQ(shown["ends"], json::array({"load", "load"})) << shown.dump() << log();

  ASSERT_TRUE(view_->stop());
  shown = show_pictures(0, kPictures, "hung");
  ASSERT_EQ(shown["ends"].size(), static_cast<std::size_t>(kPictures)) << shown.dump();
  for (const json& end : shown["ends"]) EXPECT_EQ(end, "error") << shown.dump();
  EXPECT_LE(shown["ms"].get<double>(), 3000.0) << shown.dump();
  const Waiting waiting = waiting_threads();
  EXPECT_LE(waiting.lane, kLaneThreads) << "also waiting:" << waiting.others;
  EXPECT_GE(waiting.lane_on_fuse, 1u) << "no look waits on the share: the test did not hang it";
  EXPECT_NE(log().find("sayfa dosyaları: " + view_->path().string() + " yanıt vermiyor"),
            std::string::npos)
      << log();

  // While it does not answer, a request is answered at once and a page
  // command goes on.
  shown = show_pictures(0, 1, "again");
  EXPECT_EQ(shown["ends"], json::array({"error"})) << shown.dump();
  EXPECT_LE(shown["ms"].get<double>(), 1000.0) << shown.dump();
  EXPECT_EQ(waiting_threads().lane, waiting.lane);
  const auto asked = Clock::now();
  EXPECT_TRUE(invoke("get_setting", {{"key", "ui.cardSize"}}).contains("ok"));
  EXPECT_LE(Clock::now() - asked, std::chrono::seconds(2));

  // Back: the waiting looks end and the pictures load again.
  view_->resume();
  const auto resumed = Clock::now();
  for (int round = 0; Clock::now() - resumed < std::chrono::seconds(15); ++round) {
    shown = show_pictures(0, 2, "back" + std::to_string(round));
    if (shown["ends"] == json::array({"load", "load"})) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  EXPECT_EQ(shown["ends"], json::array({"load", "load"})) << shown.dump() << log();
}

}  // namespace
