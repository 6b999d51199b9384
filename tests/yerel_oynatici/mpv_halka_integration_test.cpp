// The ring again over libmpv, drawing with its software renderer: slots,
// quiet neighbours, a truncated file, the loop at the end, and colours
// through a prepared cube.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "runtime/usage_counts.h"
#include "support/temp_dir.h"
#include "sw_yuzey_support.h"

namespace corvak::yerel_oynatici {
namespace {
namespace fs = std::filesystem;
using testing::MainLoopEnvironment;

// Needs an ffmpeg with libx264 on the path and waits until it has finished. -y overwrites an
// earlier clip, and a non-zero exit gives false.
bool make_clip(const fs::path& out, const std::string& source) {
  const std::string command = "ffmpeg -v error -y -f lavfi -i '" + source +
                              "' -c:v libx264 -preset ultrafast -pix_fmt yuv420p '" + out.string() +
                              "'";
  return std::system(command.c_str()) == 0;
}

// The clips are encoded once for the whole suite, since each one starts an ffmpeg process. The
// ring and its environment are new for each test.
class MpvRing : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new corvak::testing::TempDir();
    for (const char* name : {"a", "b", "c", "d"})
      ASSERT_TRUE(
          make_clip(dir->path() / (std::string(name) + ".mp4"), "testsrc2=d=2:s=64x36:r=25"));
    // 0.6 s at 25 frames a second is 15 frames, the last one starting at 0.56 s. The loop test
    // relies on this when it takes positions above 0.4 as near the end.
    ASSERT_TRUE(make_clip(dir->path() / "short.mp4", "testsrc2=d=0.6:s=64x36:r=25"));
    ASSERT_TRUE(make_clip(dir->path() / "red.mp4", "color=c=0xff0000:s=32x32:d=1:r=25"));
  }
  static void TearDownTestSuite() { delete dir; }
  static corvak::testing::TempDir* dir;
  std::string clip(const char* name) { return (dir->path() / name).string(); }

  // Reads `dir` while the fixture is being constructed. That works because GoogleTest runs
  // SetUpTestSuite before it constructs the first fixture.
  MainLoopEnvironment env{dir->path() / "lut" / "yerel"};

  // The cast holds because SwYuzey::create_layer makes nothing but MpvOynatici. Null when no slot
  // holds the path.
  MpvOynatici* player(const std::string& path) {
    for (const auto& slot : current_ring()->slots)
      if (!slot.empty() && slot.path == path)
        return static_cast<MpvOynatici*>(slot.oynatici->player.get());
    return nullptr;
  }
  std::size_t count(const std::string& name, std::uint64_t acilis) {
    std::size_t n = 0;
    // The sum adds 1 for each match. The name is compared first, so the payload is looked at just
    // for events of that name.
    for (auto& [e, p] : env.events) n += e == name && p["acilis"] == acilis;
    return n;
  }
};
corvak::testing::TempDir* MpvRing::dir = nullptr;

TEST_F(MpvRing, OpeningReportsReadyAndAPictureAndAFourthPathRecyclesASlot) {
  ASSERT_TRUE(open_clip(clip("a.mp4"), {0, 0, 64, 36}, 1, {}));
  ASSERT_TRUE(env.run_until([&] { return count("yerel-an", 1) > 0; }));
  EXPECT_EQ(count("yerel-hazir", 1), 1u);
  EXPECT_TRUE(take_snapshot().goruntu_hazir);
  EXPECT_NEAR(take_snapshot().sure, 2.0, 0.1);
  ASSERT_TRUE(prepare_neighbours({clip("b.mp4"), clip("c.mp4")}));
  // Neighbours load and draw their first picture without a word to the page.
  ASSERT_TRUE(env.run_until([&] {
    return player(clip("b.mp4"))->ready_for_display() && player(clip("c.mp4"))->ready_for_display();
  }));
  EXPECT_EQ(count("yerel-hazir", 0), 0u);
  EXPECT_EQ(count("yerel-an", 0), 0u);
  // Stepping to a prepared neighbour reports at once, picture included.
  ASSERT_TRUE(open_clip(clip("c.mp4"), {0, 0, 64, 36}, 2, {}));
  // The loop is not run between the open and this check, so the report must have been sent from
  // inside open_clip.
  EXPECT_EQ(count("yerel-hazir", 2), 1u);
  EXPECT_EQ(env.events.back().first, "yerel-an");
  // a, b and c fill slots 0 to 2, so c is selected at 2 and d goes to (2 + 2) % 3 = 1, in place of
  // b.
  const std::size_t selected = current_ring()->selected;
  ASSERT_TRUE(open_clip(clip("d.mp4"), {0, 0, 64, 36}, 3, {}));
  EXPECT_EQ(current_ring()->selected, (selected + 2) % 3);
  EXPECT_EQ(current_ring()->slots[(selected + 2) % 3].path, clip("d.mp4"));
}

TEST_F(MpvRing, ATruncatedFileGivesOneErrorPerOpening) {
  const fs::path cut = dir->path() / "cut.mp4";
  fs::copy_file(clip("a.mp4"), cut, fs::copy_options::overwrite_existing);
  // ffmpeg writes the index of an MP4 at its end by default, so keeping the first third removes
  // the index and the file cannot be opened.
  fs::resize_file(cut, fs::file_size(cut) / 3);
  take_usage_counts();
  ASSERT_TRUE(open_clip(cut.string(), {0, 0, 64, 36}, 5, {}));
  ASSERT_TRUE(env.run_until([&] { return count("yerel-hata", 5) > 0; }));
  // The condition never holds, so this just runs the loop for half a second, giving a second error
  // time to arrive.
  env.run_until([] { return false; }, 0.5);
  EXPECT_EQ(count("yerel-hata", 5), 1u);
  EXPECT_EQ(count("yerel-hazir", 5), 0u);
  EXPECT_EQ(usage_count("hata.oynatma_yerel.basarisiz.bilinmiyor_x_x"), 1u);
  ASSERT_TRUE(open_clip(cut.string(), {0, 0, 64, 36}, 6, {}));
  EXPECT_EQ(count("yerel-hata", 6), 1u);
}

TEST_F(MpvRing, ALoopingClipRestartsAndAnotherStaysPausedAtTheEnd) {
  ASSERT_TRUE(open_clip(clip("short.mp4"), {0, 0, 64, 36}, 1, {}));
  ASSERT_TRUE(env.run_until([&] { return take_snapshot().hazir; }));
  run_player_action({OynaticiEylemi::Tur::Oynat});
  ASSERT_TRUE(
      env.run_until([&] { return player(clip("short.mp4"))->flag_property("eof-reached"); }));
  // Runs on past the end, so that an unwanted restart would show up in the checks below.
  env.run_until([] { return false; }, 0.5);
  EXPECT_FALSE(take_snapshot().oynuyor);
  EXPECT_GT(take_snapshot().an, 0.4);

  run_player_action({OynaticiEylemi::Tur::Dongu, 1});
  run_player_action({OynaticiEylemi::Tur::Ara, 0});
  run_player_action({OynaticiEylemi::Tur::Oynat});
  // Positions climb, fall back to the start at the end, and climb again.
  double highest = 0;
  bool restarted = false;
  // A position near 0 proves nothing by itself, because playback also begins there. `highest`
  // stays 0 until a position above 0.4 is seen, and a value below 0.2 counts as a restart only
  // after that.
  ASSERT_TRUE(env.run_until([&] {
    const double an = take_snapshot().an;
    if (an > 0.4) highest = an;
    if (highest > 0 && an < 0.2) restarted = true;
    return restarted;
  }));
  EXPECT_TRUE(take_snapshot().oynuyor);
}

TEST_F(MpvRing, ACubeChangesThePictureAsItSays) {
  const std::string red = clip("red.mp4");
  ASSERT_TRUE(open_clip(red, {0, 0, 32, 32}, 1, {}));
  ASSERT_TRUE(env.run_until([&] { return take_snapshot().goruntu_hazir; }));
  // The offset is row 16, column 16 of a picture 32 pixels wide with 4 bytes each: (16 * 32 + 16)
  // * 4 = 2112. There must already be a picture, which the wait above ensures.
  auto centre = [&] {
    const auto* p = env.view->pixels(red);
    const std::size_t at = (16 * 32 + 16) * 4;
    return std::array<int, 3>{(*p)[at], (*p)[at + 1], (*p)[at + 2]};
  };
  const auto plain = centre();
  // The bounds are loose because red has been through yuv420p and H.264 and need not come back as
  // exactly 255, 0, 0.
  EXPECT_GT(plain[0], 200);
  EXPECT_LT(plain[2], 60);
  // The cube of size 2 over the corners; `swap` exchanges red and blue.
  auto cube = [](bool swap) {
    YerelLut lut{{}, 2, {0, 0, 0}, {1, 1, 1}};
    // Red is the innermost loop, so it varies fastest in the table. With `swap`, the corner r=1,
    // g=0, b=0 stores (0, 0, 1), which turns red into blue.
    for (int b = 0; b < 2; ++b)
      for (int g = 0; g < 2; ++g)
        for (int r = 0; r < 2; ++r)
          lut.veri.insert(lut.veri.end(), {float(swap ? b : r), float(g), float(swap ? r : b)});
    return *prepare_native_lut(lut);
  };
  // Nothing is playing, so each attempt seeks to 0.2 s to have a frame drawn with the new cube,
  // then gives the loop 0.1 s before reading the pixel.
  auto wait_for = [&](const std::function<bool(std::array<int, 3>)>& test) {
    return env.run_until([&] {
      run_player_action({OynaticiEylemi::Tur::Ara, 0.2});
      env.run_until([] { return false; }, 0.1);
      return test(centre());
    });
  };
  ASSERT_TRUE(apply_native_lut(cube(true)));
  EXPECT_TRUE(wait_for([](auto c) { return c[2] > 200 && c[0] < 60; }))
      << centre()[0] << "," << centre()[2];
  ASSERT_TRUE(apply_native_lut(cube(false)));
  // The unswapped cube maps each corner to itself, so the colour must return to the one without a
  // cube, give or take 2 steps for rounding.
  EXPECT_TRUE(wait_for([&](auto c) {
    return std::abs(c[0] - plain[0]) <= 2 && std::abs(c[1] - plain[1]) <= 2 &&
           std::abs(c[2] - plain[2]) <= 2;
  })) << centre()[0]
      << "," << centre()[1] << "," << centre()[2];
  ASSERT_TRUE(apply_native_lut(std::nullopt));
}

}  // namespace
}  // namespace corvak::yerel_oynatici
