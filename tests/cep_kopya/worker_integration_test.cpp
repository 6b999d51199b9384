// Phone-size copies through the real ffmpeg on small generated clips: the
// scale chosen for each orientation, what the encoder writes, the length
// check, the sweep, the LOG clip's preview first, and the worker itself
// going on past a card that stops answering under its encoder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "cep_kopya/ilerleme.h"
#include "cep_kopya/worker.h"
#include "cep_kopya/worker_flags.h"
#include "db/settings.h"
#include "kare/tone_mapping.h"
#include "platform/volume_call.h"
#include "runtime/fill.h"
#include "support/catalogue_state.h"
#include "support/command_output.h"
#include "support/fuse_view.h"
#include "support/processes.h"
#include "support/stall_limit.h"
#include "surec/limited_run.h"

namespace corvak::cep_kopya {
namespace {

namespace fs = std::filesystem;

// A clip of the test source; `rotate` tags the stream's display rotation.
fs::path make_clip(const fs::path& folder, const std::string& name, int w, int h, int rate,
                   double seconds, int rotate = 0) {
  const fs::path file = folder / name;
  std::string command =
      "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=" + std::to_string(w) + "x" +
      std::to_string(h) + ":rate=" + std::to_string(rate) + ":duration=" + std::to_string(seconds) +
      " -f lavfi -i sine=duration=" + std::to_string(seconds) +
      " -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest";
  command += " '" + file.string() + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  if (rotate) {
    // Only a stream copy turns the tag into the display matrix players read.
    const fs::path turned = folder / ("turned-" + name);
    const std::string tag = "ffmpeg -nostdin -v error -y -i '" + file.string() +
                            "' -c copy -metadata:s:v:0 rotate=" + std::to_string(rotate) + " '" +
                            turned.string() + "'";
    EXPECT_EQ(std::system(tag.c_str()), 0) << tag;
    fs::rename(turned, file);
  }
  return file;
}

std::string probe(const fs::path& file, const std::string& stream, const std::string& entries) {
  return corvak::testing::command_output("ffprobe -v error -select_streams " + stream +
                                         " -show_entries stream=" + entries + " -of csv=p=0 '" +
                                         file.string() + "'");
}

class PhoneCopyTest : public corvak::testing::CatalogueStateTest {};

TEST_F(PhoneCopyTest, ScaleFollowsTheDisplayedOrientation) {
  struct Case {
    int w, h, rotate;
    const char* scale;
  } cases[] = {
      {3840, 2160, 0, "scale=1280:720"},  {1080, 1920, 0, "scale=720:1280"},
      {1920, 1080, 90, "scale=720:1280"}, {640, 360, 0, "scale=640:360"},
      {720, 720, 0, "scale=720:720"},
  };
  for (const auto& c : cases) {
    const auto clip = make_clip(
        root(),
        std::to_string(c.w) + "x" + std::to_string(c.h) + "r" + std::to_string(c.rotate) + ".mp4",
        c.w, c.h, 25, 0.2, c.rotate);
    EXPECT_EQ(fit_scale_filter(clip, 720, std::nullopt), c.scale) << clip;
  }
  EXPECT_EQ(fit_scale_filter(root() / "yok.mp4", 720, std::nullopt),
            "scale=-2:720:force_original_aspect_ratio=decrease");
  EXPECT_EQ(fit_scale_for(1000, 333, 0, 720), "scale=1000:334") << "rounded to even sizes";
}

TEST_F(PhoneCopyTest, CopyIsSmallHevcWithQuietSound) {
  const auto clip = make_clip(root(), "genis.mp4", 1920, 1080, 60, 1.0);
  const fs::path copy = root() / "1-abc-c2.mp4";
  ASSERT_TRUE(run_copy_ffmpeg(clip, copy, std::nullopt, 1000));
  EXPECT_FALSE(fs::exists(root() / "1-abc-c2.mp4.yarim"));
  EXPECT_EQ(probe(copy, "v:0", "codec_name,codec_tag_string,width,height,avg_frame_rate"),
            "hevc,hvc1,1280,720,30/1\n");
  EXPECT_EQ(probe(copy, "a:0", "codec_name"), "aac\n");
  const long audio_rate = std::stol(probe(copy, "a:0", "bit_rate"));
  EXPECT_GT(audio_rate, 40'000);
  EXPECT_LT(audio_rate, 90'000);
}

TEST_F(PhoneCopyTest, ShortCopyIsRefusedAndLeavesNothing) {
  struct Case {
    std::optional<std::int64_t> duration;
    std::int64_t made;
    bool enough;
  } cases[] = {
      {60'000, 58'800, true},   {60'000, 58'799, false}, {30'000, 29'000, true},
      {30'000, 28'999, false},  {1'000, 0, true},        {std::nullopt, 1, true},
      {std::nullopt, 0, false}, {0, 0, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(copy_long_enough(c.duration, c.made), c.enough)
        << c.duration.value_or(-1) << " " << c.made;

  const auto clip = make_clip(root(), "kisa.mp4", 320, 180, 25, 1.0);
  const fs::path copy = root() / "2-abc-c2.mp4";
  auto refused = run_copy_ffmpeg(clip, copy, std::nullopt, 60'000);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("kopya eksik: ")) << refused.error();
  EXPECT_FALSE(fs::exists(copy));
  EXPECT_FALSE(fs::exists(root() / "2-abc-c2.mp4.yarim"));

  auto broken = run_copy_ffmpeg(root() / "yok.mp4", copy, std::nullopt, 1000);
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().find("yok.mp4"), std::string::npos)
      << "the last line of ffmpeg's errors";
}

// An encoder reading a source that never ends (a card that stopped
// answering stands behind it) is killed once its runs are to end, and its
// half-written output goes.
TEST_F(PhoneCopyTest, AnEncoderWhoseRunsAreToEndIsKilledAndLeavesNothing) {
  using namespace std::chrono_literals;
  const fs::path pipe = root() / "never-ends";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const int writer = ::open(pipe.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  const fs::path output = root() / "copy.mp4.yarim";
  std::atomic<bool> end{false};
  std::thread ender([&] {
    std::this_thread::sleep_for(300ms);
    end.store(true);
  });
  const auto began = std::chrono::steady_clock::now();
  std::expected<std::uintmax_t, std::string> made;
  {
    const EndRunsWhen ending([&] { return end.load(); });
    made = run_encoder_into({"-v", "error", "-y", "-f", "s16le", "-ar", "8000", "-ac", "1", "-i",
                             pipe.string(), "-f", "wav", output.string()},
                            output);
  }
  ender.join();
  EXPECT_LT(std::chrono::steady_clock::now() - began, 10s);
  EXPECT_FALSE(made);
  EXPECT_FALSE(fs::exists(output));
  ::close(writer);
}

TEST_F(PhoneCopyTest, SweepTakesOnlyUnwantedCopies) {
  const fs::path folder = root() / "kopyalar";
  fs::create_directories(folder);
  for (const char* name : {"1-a-c2.mp4", "2-b-c2.mp4", "1-a-c2.mp4.yarim", "not.txt"})
    std::ofstream(folder / name) << "x";
  EXPECT_EQ(sweep_phone_copies(folder, {folder / "1-a-c2.mp4"}), 2u);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(folder)) left.push_back(e.path().filename().string());
  std::ranges::sort(left);
  EXPECT_EQ(left, (std::vector<std::string>{"1-a-c2.mp4", "not.txt"}));
  EXPECT_EQ(sweep_phone_copies(root() / "yok", {}), 0u);
}

TEST_F(PhoneCopyTest, SourceIsThePreviewWhereOneExists) {
  const fs::path folder = root() / "kopyalar";
  // The clip's own file is gone, so only a preview copy can serve.
  CompanionFileRow row{1,           (root() / "kart" / "yok.mov").string(), 10, 1000, std::nullopt,
                       std::nullopt};
  auto missing = make_phone_copy(app_, row, folder);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "kaynak yok");

  row.proxy_path = make_clip(root(), "klip-v3.mp4", 320, 180, 25, 1.0).string();
  ASSERT_TRUE(make_phone_copy(app_, row, folder));
  EXPECT_EQ(probe(phone_copy_path(row, folder), "v:0", "codec_name"), "hevc\n");
}

TEST_F(PhoneCopyTest, LogClipGetsItsPreviewFirst) {
  ASSERT_TRUE(kare::write_log_to_rec709_lut(kare::LogProfile::SLog3));
  const auto clip = make_clip(root(), "log.mp4", 640, 360, 25, 1.0);
  ASSERT_TRUE(db().execute(
      "INSERT INTO files (path, file_name, size, mtime, created_at, duration_ms, color_transfer) "
      "VALUES (?1, 'log.mp4', 10, 1, 0, 1000, 's-log3')",
      clip.string()));
  const std::int64_t id = db().last_insert_rowid();
  auto rows = list_companion_files(db());
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  const fs::path folder = root() / "kopyalar";
  auto made = make_phone_copy(app_, (*rows)[0], folder);
  ASSERT_TRUE(made) << made.error() << log_text();
  auto proxy = db().query_optional_text("SELECT proxy_path FROM files WHERE id = ?1", id);
  ASSERT_TRUE(proxy && *proxy);
  EXPECT_NE((*proxy)->find("-v3.mp4"), std::string::npos) << **proxy;
  EXPECT_EQ(fs::path(**proxy).parent_path().filename(), "proxies");
  EXPECT_TRUE(fs::exists(**proxy));
  EXPECT_TRUE(fs::exists(phone_copy_path((*rows)[0], folder)));
}

// The encoders of this process reading below `below`, that still run.
std::vector<pid_t> encoders_reading(const fs::path& below) {
  std::vector<pid_t> found;
  for (const char* name : {"ffmpeg", "ffprobe"})
    for (const pid_t pid : corvak::testing::running_children(::getpid(), name)) {
      std::string words = corvak::testing::read_file("/proc/" + std::to_string(pid) + "/cmdline");
      std::ranges::replace(words, '\0', ' ');
      if (words.find(below.string()) != std::string::npos) found.push_back(pid);
    }
  return found;
}

// Waits until `done` says so or `limit` has passed; whether it did.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  for (const auto until = std::chrono::steady_clock::now() + limit;;
       std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
  }
}

// The worker over two clips of a card whose daemon stops while the encoder
// reads the first, and one clip of the data disk: the card's clips fail this
// pass within the stall limit and its encoder goes, the disk's clip gets its
// copy while the card still hangs, nothing of the card's copies is left or
// placed later, and once the card answers again the next pass makes them.
TEST_F(PhoneCopyTest, WorkerGoesOnPastACardThatStopsAnsweringAndCopiesItLater) {
  using namespace std::chrono_literals;
  const fs::path backing = root() / "kart";
  fs::create_directories(backing / "DCIM");
  const fs::path first = make_clip(backing / "DCIM", "A001.MP4", 640, 360, 25, 12.0);
  fs::copy_file(first, backing / "DCIM" / "A002.MP4");
  const fs::path disk_clip = make_clip(root(), "disk.mp4", 320, 180, 25, 1.0);
  corvak::testing::FuseView card(backing, root() / "CARD", {"attr_timeout=0", "entry_timeout=0"});
  if (!card.mounted()) GTEST_SKIP() << card.why_not();
  constexpr auto kStall = 1500ms;
  const corvak::testing::ShortStallLimit stall(kStall);

  std::vector<std::int64_t> ids;
  for (const fs::path& clip : {card / "DCIM/A001.MP4", card / "DCIM/A002.MP4", disk_clip}) {
    ids.push_back(add_file(clip.string(), static_cast<std::int64_t>(fs::file_size(clip))));
    must(db().execute("UPDATE files SET duration_ms = ?2 WHERE id = ?1", ids.back(),
                      clip == disk_clip ? 1000 : 12000));
  }
  must(db::write_setting(db(), kScopeSetting, "tumu"));
  auto rows = list_companion_files(db());
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 3u);
  const fs::path folder = phone_copies_dir();
  auto copy_of = [&](std::size_t i) { return phone_copy_path((*rows)[i], folder); };
  auto partial_of = [&](std::size_t i) { return fs::path(copy_of(i).string() + ".yarim"); };
  auto failed = [&](std::size_t i) {
    return log_text().find(fill_in("cep kopyası üretilemedi (klip {})", ids[i])) !=
           std::string::npos;
  };

  phone_copy_stop.store(false);
  phone_copy_wake.store(false);
  progress_reset();
  std::thread worker([app = app_] { run_phone_copy_worker(app, {[] { return true; }, [] {}}); });
  // However the test ends: the card answers again and the worker is gone.
  struct EndWorker {
    corvak::testing::FuseView& card;
    std::thread& worker;
    ~EndWorker() {
      card.resume();
      phone_copy_stop.store(true);
      worker.join();
      phone_copy_stop.store(false);
    }
  } end_worker{card, worker};

  ASSERT_TRUE(wait_until([&] { return !encoders_reading(card / "DCIM/A001.MP4").empty(); }, 60s))
      << "no encoder ever read the card's first clip" << log_text();
  std::this_thread::sleep_for(200ms);
  ASSERT_TRUE(card.stop());
  const auto hung = std::chrono::steady_clock::now();

  ASSERT_TRUE(wait_until([&] { return failed(0); }, 20s)) << log_text();
  EXPECT_LE(std::chrono::steady_clock::now() - hung, kStall + 3s)
      << "the first clip waited past the stall limit";
  EXPECT_TRUE(wait_until([&] { return encoders_reading(card.path()).empty(); }, 1s))
      << "an encoder still reads the card after its copy was left";

  ASSERT_TRUE(wait_until([&] { return fs::exists(copy_of(2)); }, 60s))
      << "the disk's clip got no copy while the card hung" << log_text();
  EXPECT_TRUE(failed(1)) << log_text();
  EXPECT_EQ(probe(copy_of(2), "v:0", "codec_name"), "hevc\n");

  card.resume();
  // Every call left on the card has come back once none holds it silent:
  // whatever it did after its release is on the disk now.
  ASSERT_TRUE(wait_until([&] { return !volume_has_call_left(volume_of_call(card.path())); }, 20s));
  for (std::size_t i : {0u, 1u}) {
    EXPECT_FALSE(fs::exists(copy_of(i))) << "a copy left behind placed its file after release";
    EXPECT_FALSE(fs::exists(partial_of(i))) << "a half copy stayed";
  }

  phone_copy_wake.store(true);
  ASSERT_TRUE(wait_until([&] { return fs::exists(copy_of(0)) && fs::exists(copy_of(1)); }, 90s))
      << "the card's clips stayed failed" << log_text();
  for (std::size_t i : {0u, 1u}) {
    EXPECT_FALSE(fs::exists(partial_of(i)));
    EXPECT_EQ(probe(copy_of(i), "v:0", "codec_name"), "hevc\n");
  }
}

}  // namespace
}  // namespace corvak::cep_kopya
