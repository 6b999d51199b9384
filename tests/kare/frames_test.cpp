/*
 * Checks which ffmpeg commands are built to take frames from a clip, how their results are read
 * and which files stay on disk. A fake ffmpeg takes the place of the real one: its callback
 * creates the files named by the arguments and returns showinfo text, from which the frame times
 * are read. The recorded arguments then tell one select decode over all the times from one seek
 * per time, which is also the fallback when the decode gives no usable result. The atlas tests
 * work a level higher, from a request to a set of frames, missing times and folders that is
 * discarded at the end.
 */
#include "kare/frames.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "kare/tone_mapping.h"
#include "support/fake_ffmpeg.h"
#include "support/temp_dir.h"
#include "support/temp_home.h"

namespace corvak::kare {
namespace {

namespace fs = std::filesystem;
using corvak::testing::FakeFfmpeg;
using corvak::testing::FfmpegArgs;
using corvak::testing::TempDir;

// Counts folders as well as files, so 0 also means that no frame folder is left. A folder that
// cannot be opened counts as 0 instead of throwing.
std::size_t files_in(const fs::path& folder) {
  std::error_code ec;
  std::size_t n = 0;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); ++it)
    ++n;
  return n;
}

// A seek's chain starts with the scale filter instead, so the start of the -vf value tells the two
// apart.
bool single_decode(const FfmpegArgs& a) {
  return corvak::testing::arg_after(a, "-vf").starts_with("select=");
}

// The output pattern of a single decode, with "%03d" made into `number`.
fs::path numbered(const FfmpegArgs& a, int number) {
  std::string pattern = a.back();
  char digits[8];
  std::snprintf(digits, sizeof digits, "%03d", number);
  // The last "%03d" is the frame number; an earlier one can belong to an escaped clip name, as in
  // "a%%03d-...-t%03d.jpg".
  pattern.replace(pattern.rfind("%03d"), 4, digits);
  std::string plain;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    plain += pattern[i];
    // Skips the second of two percent signs, as ffmpeg does when it writes the name: "a%%03d-"
    // becomes "a%03d-".
    if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == '%') ++i;
  }
  return plain;
}

// Imitates ffmpeg's stderr: one pts_time line per frame, between two lines that hold no time and
// must not be taken for frames. Times get six decimals, so 1.04 is printed as 1.040000 and reads
// back as the same double, which lets the tests compare exactly.
std::string showinfo(const std::vector<double>& times) {
  std::string err = "Input #0, mov\n";
  int n = 0;
  for (double t : times)
    err += "[Parsed_showinfo_1 @ 0x5] n:   " + std::to_string(n++) +
           " pts:  1 pts_time:" + std::to_string(t) + "  duration: 1\n";
  err += "[Parsed_showinfo_1 @ 0x5] config in time_base: 1/25\n";
  return err;
}

TEST(FrameTempDir, IsNamedAfterLabelPidAndAShareCounterAndNeverShared) {
  TempDir tmp;
  // Neither level exists yet, so the call has to create the parents too.
  const fs::path base = tmp / "deep/base";
  const auto first = make_frame_temp_dir(base, "ocr");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->parent_path(), base);
  const std::string prefix = "kare-ocr-" + std::to_string(::getpid()) + "-";
  EXPECT_TRUE(first->filename().string().starts_with(prefix)) << *first;
  std::set<fs::path> made{*first};
  std::mutex mutex;
  std::vector<std::jthread> threads;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        // Called outside the lock, so that calls from the six threads really overlap; the lock
        // guards only the set.
        auto dir = make_frame_temp_dir(base, "ocr");
        std::lock_guard lock(mutex);
        EXPECT_TRUE(dir && made.insert(*dir).second);
      }
    });
  // Destroying the jthreads joins them, so the set is complete and no longer shared when it is
  // read.
  threads.clear();
  // The first folder plus 6 threads times 20.
  EXPECT_EQ(made.size(), 121u);
  corvak::testing::write_file(tmp / "file", "x");
  EXPECT_FALSE(make_frame_temp_dir(tmp / "file", "ocr")) << "a base that is a file";
}

TEST(FrameList, TakesOnlyFilesOfTheFolderWithAKnownIndex) {
  TempDir tmp;
  const fs::path f = tmp / "kare-x-1-1";
  fs::create_directories(f / "sub");
  // "+1.png" is there to show that a sign before the number still reads as index 1.
  for (const char* name : {"0.jpg", "1.jpg", "2.jpg", "+1.png"})
    corvak::testing::write_file(f / name, "j");
  corvak::testing::write_file(tmp / "0.jpg", "j");
  const std::vector<double> times = {1.0, 2.0};
  const std::string F = f.string();
  // Each line is a path, a tab and a time. Dropped are 2.jpg and 9.jpg, whose index is beyond the
  // two times, the 0.jpg outside the folder, and "sub/../0.jpg", although it leads back inside.
  // The times "-1", "x", "inf" and a missing one fall back to the requested time, while 0 is kept
  // as a real time. Blanks and a carriage return around the fields are ignored.
  const std::string out = F + "/0.jpg\t-1\n" + F + "/1.jpg\tx\r\n" + "  " + F + "/0.jpg \t 0 \n" +
                          F + "/2.jpg\t1.5\n" + tmp.path().string() + "/0.jpg\t1\n" + F +
                          "/sub/../0.jpg\t1\n" + F + "/9.jpg\t1\n" + F + "/+1.png\t2.25\n" + F +
                          "/1.jpg\tinf\n" + F + "/1.jpg\n\n";
  const auto listed = parse_frame_list(out, f, times);
  struct Want {
    std::size_t index;
    std::string name;
    double actual;
  };
  // In the order of the lines, with repeated indexes kept: the parser does not choose between two
  // files for one time.
  const std::vector<Want> want = {{0, "0.jpg", 1.0},   {1, "1.jpg", 2.0}, {0, "0.jpg", 0.0},
                                  {1, "+1.png", 2.25}, {1, "1.jpg", 2.0}, {1, "1.jpg", 2.0}};
  ASSERT_EQ(listed.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(listed[i].index, want[i].index) << i;
    EXPECT_EQ(listed[i].path.filename(), want[i].name) << i;
    EXPECT_EQ(listed[i].requested, times[want[i].index]) << i;
    EXPECT_EQ(listed[i].actual, want[i].actual) << i;
  }
}

TEST(FfmpegFrames, FewOrLateTimesTakeOneSeekEach) {
  TempDir tmp;
  // The output file is the last argument, so touching it is all a successful seek has to do.
  FakeFfmpeg ffmpeg([](const FfmpegArgs& a) {
    corvak::testing::touch(a.back());
    return std::expected<RunOutput, RunFailure>(RunOutput{"", "", true});
  });
  // Three near times would share one decode; here the first list has one far off at 95 s and the
  // other two lists are short.
  for (const auto& times : {std::vector<double>{1.0, 2.0, 95.0}, std::vector<double>{0.5, 1.0},
                            std::vector<double>{7.25}}) {
    // The fake keeps its calls across the lists, so each round looks only at those after this
    // count.
    const std::size_t before = ffmpeg.calls().size();
    const auto got = extract_frames_ffmpeg("/k/clip.mp4", tmp.path(), times, "scale=64:-2", "t");
    const auto calls = ffmpeg.calls();
    ASSERT_EQ(calls.size() - before, times.size());
    ASSERT_EQ(got.size(), times.size());
    for (std::size_t i = 0; i < times.size(); ++i) {
      const auto& a = calls[before + i];
      EXPECT_FALSE(single_decode(a));
      // to_string prints six decimals and the cut keeps three: 7.25 gives "7.250000" and then
      // "7.250".
      EXPECT_EQ(corvak::testing::arg_after(a, "-ss"),
                std::to_string(times[i]).substr(0, std::to_string(times[i]).find('.') + 4));
      EXPECT_EQ(corvak::testing::arg_after(a, "-vf"), "scale=64:-2") << "no HDR chain on a seek";
      // With this option ffmpeg does not decode and drop frames up to the exact time, so a seek
      // stays cheap but may show a slightly earlier picture.
      EXPECT_TRUE(corvak::testing::has_arg(a, "-noaccurate_seek"));
      // A seek prints no frame time here, so the requested one is returned unchanged.
      EXPECT_EQ(got[i].second, times[i]);
      EXPECT_TRUE(a.back().ends_with("-t" + std::to_string(i) + ".jpg")) << a.back();
    }
  }
  EXPECT_EQ(ffmpeg.limits().front(), 60u);
}

TEST(FfmpegFrames, ASingleDecodeGivesTheShownTimesOrIsTakenAgainPerTime) {
  TempDir tmp;
  // Read by reference on each run. The fake prints four times whatever this is, so files and times
  // can be made to disagree.
  std::size_t written = 3;
  FakeFfmpeg ffmpeg([&](const FfmpegArgs& a) {
    if (!single_decode(a)) {
      corvak::testing::touch(a.back());
      return std::expected<RunOutput, RunFailure>(RunOutput{"", "", true});
    }
    // ffmpeg numbers the pictures of a pattern from 1, not 0.
    for (std::size_t k = 1; k <= written; ++k) corvak::testing::touch(numbered(a, int(k)));
    return std::expected<RunOutput, RunFailure>(
        RunOutput{"", showinfo({1.04, 2.0, 3.08, 4.0}), true});
  });
  // Four times read, four files: paired in order.
  written = 4;
  auto got = extract_frames_ffmpeg("/k/clip.mp4", tmp.path(), {1, 2, 3, 4}, "scale=64:-2", "t");
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].second, 1.04);
  EXPECT_EQ(got[2].second, 3.08);
  auto calls = ffmpeg.calls();
  ASSERT_EQ(calls.size(), 1u);
  const auto& a = calls[0];
  EXPECT_EQ(corvak::testing::arg_after(a, "-frames:v"), "4");
  // Passes frames on as selected. Copies put in to fill the gaps between them would break the
  // pairing of files with times.
  EXPECT_EQ(corvak::testing::arg_after(a, "-vsync"), "0");
  // Each window runs from 0.02 s before its time to 0.1 s after it and takes one frame: once 1.04
  // is selected, 1.08 is refused because 1.04 is not below 0.980. isnan lets the very first frame
  // through, when nothing has been selected yet. showinfo stands after select, so it prints the
  // selected frames alone.
  EXPECT_EQ(corvak::testing::arg_after(a, "-vf"),
            "select='between(t,0.980,1.100)*(isnan(prev_selected_t)+lt(prev_selected_t,0.980))+"
            "between(t,1.980,2.100)*(isnan(prev_selected_t)+lt(prev_selected_t,1.980))+"
            "between(t,2.980,3.100)*(isnan(prev_selected_t)+lt(prev_selected_t,2.980))+"
            "between(t,3.980,4.100)*(isnan(prev_selected_t)+lt(prev_selected_t,3.980))',"
            "showinfo,scale=64:-2");
  EXPECT_EQ(ffmpeg.limits()[0], 60u + 40u + 12u);
  // Emptied so that the file count further down sees the second round alone.
  for (auto& [file, t] : got) fs::remove(file);

  // Five files for five times but four times read: all five removed, each
  // time taken on its own.
  written = 5;
  got = extract_frames_ffmpeg("/k/clip.mp4", tmp.path(), {1, 2, 3, 4, 5}, "scale=64:-2", "t");
  calls = ffmpeg.calls();
  // The earlier decode, the decode that is given up, and five seeks.
  ASSERT_EQ(calls.size(), 1u + 1u + 5u);
  ASSERT_EQ(got.size(), 5u);
  // Whole seconds, not 1.04 or 3.08: nothing read from the rejected decode is carried over.
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(got[i].second, double(i + 1));
  EXPECT_EQ(files_in(tmp.path()), 5u) << "only the five per-time files are left";
  // Decode files end in a three-digit number from 001, per-time files in -t0 to -t4.
  for (const auto& [file, t] : got) EXPECT_FALSE(file.filename().string().ends_with("001.jpg"));
}

TEST(FfmpegFrames, OnlyPqAndHlgClipsGoThroughTheHdrChain) {
  if (!zscale_tonemap_available()) GTEST_SKIP() << "this ffmpeg has no zscale";
  TempDir tmp;
  FakeFfmpeg ffmpeg;
  struct Row {
    std::optional<std::string> transfer;
    bool hdr;
  };
  // The transfer is compared as exact text, so the capital "SMPTE2084" counts as SDR.
  for (const Row& r : {Row{std::nullopt, false}, Row{"bt709", false}, Row{"smpte2084", true},
                       Row{"arib-std-b67", true}, Row{"SMPTE2084", false}}) {
    const std::size_t before = ffmpeg.calls().size();
    (void)extract_frames_ffmpeg("/k/c.mp4", tmp.path(), {1, 2, 3}, "scale=64:-2", "t", r.transfer);
    // The fake fails every run, so seeks follow; the decode is the first call of the round.
    const std::string chain = corvak::testing::arg_after(ffmpeg.calls().at(before), "-vf");
    EXPECT_EQ(chain.find(kHdrChain) != std::string::npos, r.hdr) << r.transfer.value_or("none");
    // Tone mapping comes before the scaling, so it works on the full-size HDR picture.
    EXPECT_TRUE(
        chain.ends_with("showinfo," + (r.hdr ? std::string(kHdrChain) + "," : "") + "scale=64:-2"));
  }
}

TEST(FfmpegFrames, APercentInTheClipNameIsWrittenLiterally) {
  TempDir tmp;
  FakeFfmpeg ffmpeg;
  (void)extract_frames_ffmpeg("/k/a%03d.mp4", tmp.path(), {1, 2, 3}, "scale=64:-2", "t%d");
  const auto calls = ffmpeg.calls();
  // One failed decode and then a seek for each of the three times.
  ASSERT_EQ(calls.size(), 4u);
  const std::string pattern = fs::path(calls[0].back()).filename();
  // In a pattern a doubled percent stands for a plain one; left single, the clip's "%03d" would be
  // read as a frame number.
  EXPECT_TRUE(pattern.starts_with("a%%03d-")) << pattern;
  EXPECT_TRUE(pattern.ends_with("-t%%d%03d.jpg")) << pattern;
  // A single picture is written under its name as it stands.
  for (std::size_t i = 1; i < calls.size(); ++i) {
    const std::string name = fs::path(calls[i].back()).filename();
    EXPECT_TRUE(name.starts_with("a%03d-")) << name;
    EXPECT_TRUE(name.ends_with("-t%d" + std::to_string(i - 1) + ".jpg")) << name;
    // "-update 1" makes ffmpeg take the output name as one file instead of a pattern, so no
    // doubling is needed here.
    EXPECT_EQ(calls[i][calls[i].size() - 2], "1");
    EXPECT_EQ(calls[i][calls[i].size() - 3], "-update");
  }
}

class ExtractedFrames : public corvak::testing::HomeTest {};

TEST_F(ExtractedFrames, FfmpegResultsFillTheNearestMissingSlotAndNothingElseStays) {
  TempDir tmp;
  FakeFfmpeg ffmpeg([](const FfmpegArgs& a) {
    corvak::testing::touch(fs::path(a.back()).parent_path() / "stray.txt");
    corvak::testing::touch(numbered(a, 1));
    corvak::testing::touch(numbered(a, 2));
    // Two files and two times, so the decode is accepted. 3.40 is 0.4 from 3.0 and 0.6 from 4.0,
    // so it fills 3.0; 5.0 fits exactly, and 4.0 is left missing.
    return std::expected<RunOutput, RunFailure>(RunOutput{"", showinfo({3.40, 5.0}), true});
  });
  FrameRequest request{.clip = "/k/c.mp4",
                       .base = tmp / "frames",
                       .times = {3.0, 4.0, 5.0},
                       .longest_side = 320,
                       .label = "ocr"};
  FrameSet set = extract_frames_atlas(request);
  ASSERT_EQ(set.frames.size(), 2u);
  EXPECT_EQ(set.frames[0].requested, 3.0);
  EXPECT_EQ(set.frames[0].actual, 3.40);
  EXPECT_EQ(set.frames[1].requested, 5.0);
  EXPECT_EQ(set.missing, std::vector<double>{4.0});
  ASSERT_EQ(set.folders.size(), 1u);
  EXPECT_EQ(files_in(set.folders[0]), 2u) << "the stray file is removed";
  EXPECT_TRUE(
      corvak::testing::arg_after(ffmpeg.calls()[0], "-vf")
          .ends_with(
              ",scale=320:-2:force_original_aspect_ratio=decrease:in_range=auto:out_range=pc"));
  // Copied first, so the path can be checked whatever the discard does to the set.
  const fs::path folder = set.folders[0];
  discard_frame_files(set);
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_TRUE(set.frames.empty());
}

TEST_F(ExtractedFrames, NothingProducedLeavesNoFolderAndEveryTimeMissing) {
  TempDir tmp;
  FakeFfmpeg ffmpeg;  // every run fails
  FrameSet set = extract_frames_atlas({.clip = "/k/c.mp4",
                                       .base = tmp.path(),
                                       .times = {1.0, 2.0},
                                       .longest_side = 64,
                                       .label = "v"});
  EXPECT_TRUE(set.frames.empty());
  EXPECT_EQ(set.missing, (std::vector<double>{1.0, 2.0}));
  // The frame folder made for the attempt is gone, while the base the caller gave stays.
  EXPECT_EQ(files_in(tmp.path()), 0u);
  // A request without times is not a failure: nothing was asked for, so nothing is missing.
  EXPECT_TRUE(
      extract_frames_atlas({.clip = "/k/c.mp4", .base = tmp.path(), .label = "v"}).missing.empty());
  // Without ffmpeg filling in, nothing is asked of it.
  const std::size_t before = ffmpeg.calls().size();
  // With filling switched off the time goes straight to the missing list, for the caller to deal
  // with.
  set = extract_frames_atlas({.clip = "/k/c.mp4",
                              .base = tmp.path(),
                              .times = {1.0},
                              .longest_side = 64,
                              .label = "v",
                              .ffmpeg_fills = false});
  EXPECT_EQ(ffmpeg.calls().size(), before);
  EXPECT_EQ(set.missing, std::vector<double>{1.0});
}

TEST(FrameFiles, RemovingFilesTakesTheirEmptiedFrameFoldersOnly) {
  TempDir tmp;
  const fs::path a = tmp / "kare-a-1-1", b = tmp / "kare-b-1-2", other = tmp / "other";
  for (const auto& dir : {a, b, other}) fs::create_directories(dir);
  for (const auto& file : {a / "0.jpg", a / "1.jpg", b / "0.jpg", b / "keep.jpg", other / "0.jpg"})
    corvak::testing::touch(file);
  // Deletes the listed files, then the folders this has emptied if their names begin with "kare-".
  // Folder a goes once both its files are gone, b stays because of keep.jpg, and the emptied
  // "other" stays because of its name.
  frame_temp_dirs({a / "0.jpg", a / "1.jpg", b / "0.jpg", other / "0.jpg"});
  EXPECT_FALSE(fs::exists(a));
  EXPECT_TRUE(fs::exists(b / "keep.jpg"));
  EXPECT_TRUE(fs::exists(other)) << "only kare- folders go";
  EXPECT_FALSE(fs::exists(other / "0.jpg"));
}

}  // namespace
}  // namespace corvak::kare
