// Memory copies of rejected clips through corvak-driver with Debian's ffmpeg:
// their names, their encoding read back with ffprobe, the clips whose copy
// failed handed back, half-written leftovers and the run's notice.
#include <gtest/gtest.h>
#include <utime.h>

#include <cstdio>
#include <ctime>

#include "recall/ani.h"
#include "recall_fixture.h"
#include "support/temp_dir.h"

namespace corvak::testing {
namespace {

namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;

// 2024-05-01 23:00 UTC: already the next day east of Greenwich.
constexpr std::int64_t kMayFirstLate = 1714521600 + 23 * 3600;

// Collects what the command prints until the pipe ends. If it cannot be started the result is
// empty, and the find() checks on it then fail with npos.
std::string run_text(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

// A 720p 60 fps clip with sound, so the copy has something to bring down.
bool make_clip(const fs::path& file, int seconds = 1) {
  // ffmpeg does not create missing folders for its output.
  fs::create_directories(file.parent_path());
  const std::string command =
      "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1280x720:rate=60:duration=" +
      std::to_string(seconds) + " -f lavfi -i sine=duration=" + std::to_string(seconds) +
      ":sample_rate=48000 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -f mov '" +
      file.string() + "'";
  return std::system(command.c_str()) == 0;
}

// Leaves an empty file whose access and modification times lie age_seconds in the past. The times
// are set after the file is closed, since creating it stamps it with the present.
void make_old(const fs::path& file, std::time_t age_seconds) {
  {
    std::FILE* f = std::fopen(file.c_str(), "w");
    if (f) std::fclose(f);
  }
  const std::time_t then = std::time(nullptr) - age_seconds;
  const struct utimbuf times { then, then };
  ::utime(file.c_str(), &times);
}

class RecallMemories : public RecallDriver {
 protected:
  // The content id is "c" plus the file id, which the history check relies on: file 11 appears
  // there as c11.
  void clip_row(std::int64_t id_, const fs::path& path, std::optional<std::int64_t> captured) {
    file(id_, path.string(), "c" + std::to_string(id_));
    if (captured)
      sql("UPDATE files SET captured_at = " + std::to_string(*captured) +
          " WHERE id = " + std::to_string(id_));
  }
  // The pattern takes in both the plain notice and the _partial one, in the order they were
  // written.
  nlohmann::json notices() {
    return rows(
        "SELECT seviye, anahtar, veri FROM bildirimler WHERE anahtar LIKE "
        "'notify.recall_memories%' ORDER BY id");
  }
  fs::path media() const { return home.path() / "media"; }
  fs::path dest() const { return home.path() / "teslim"; }
};

TEST_F(RecallMemories, CopiesAreSmallHevcWithTheirDayInTheName) {
  // Same file name in two folders, so both copies want the same name in the one target folder.
  ASSERT_TRUE(make_clip(media() / "a" / "A001_C002.MOV"));
  ASSERT_TRUE(make_clip(media() / "b" / "A001_C002.MOV"));
  clip_row(10, media() / "a" / "A001_C002.MOV", kMayFirstLate);
  clip_row(11, media() / "b" / "A001_C002.MOV", kMayFirstLate - 60);
  // A live row whose file was never made: this is the clip that must come back in haric.
  clip_row(12, media() / "gone" / "C003.MOV", std::nullopt);
  sql("INSERT INTO files (id, path, file_name, size, created_at, deleted_at) VALUES (13, "
      "'/x/y.mov', 'y.mov', 1, 1, 5)");

  // The ids are out of order, with 10 given twice, 13 deleted and 99 unknown. Two copies are
  // written and only 12 is handed back: the repeat adds no third copy, and 13 and 99 are passed
  // over without being listed.
  const ojson answer = ok("recall_ani_cop", {{"ids", {12, 10, 11, 13, 99, 10}},
                                             {"kok", dest().string()},
                                             {"klasor", "Anılar"},
                                             {"kalite", "540"}});
  const fs::path folder = dest() / "Anılar";
  EXPECT_EQ(answer["yazilan"], 2) << answer.dump();
  EXPECT_EQ(answer["haric"], ojson::array({12})) << answer.dump();
  const fs::path first = folder / "2024-05-01 A001_C002.mp4";  // 11 is older, so it goes first
  const fs::path second = folder / "2024-05-01 A001_C002 (2).mp4";
  ASSERT_TRUE(fs::exists(first));
  ASSERT_TRUE(fs::exists(second));
  EXPECT_EQ(answer["bayt"], fs::file_size(first) + fs::file_size(second));
  // rfind with position 0 tests whether the text starts this way, which fixes yazilan and bayt as
  // the first two keys.
  EXPECT_EQ(answer.dump().rfind(R"({"yazilan":2,"bayt":)", 0), 0u) << answer.dump();

  for (const auto& copy : {first, second}) {
    const std::string video = run_text(
        "ffprobe -v error -select_streams v:0 -show_entries "
        "stream=codec_name,codec_tag_string,width,height,avg_frame_rate "
        "-of default=nw=1 '" +
        copy.string() + "'");
    EXPECT_NE(video.find("codec_name=hevc"), std::string::npos) << video;
    EXPECT_NE(video.find("codec_tag_string=hvc1"), std::string::npos) << video;
    // 1280x720 brought down to a height of 540 keeps its shape: 540 * 1280 / 720 = 960. The 60
    // frames a second are halved to 30.
    EXPECT_NE(video.find("height=540"), std::string::npos) << video;
    EXPECT_NE(video.find("width=960"), std::string::npos) << video;
    EXPECT_NE(video.find("avg_frame_rate=30/1"), std::string::npos) << video;
    const std::string audio = run_text(
        "ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,bit_rate "
        "-of default=nw=1 '" +
        copy.string() + "'");
    EXPECT_NE(audio.find("codec_name=aac"), std::string::npos) << audio;
    const auto rate_at = audio.find("bit_rate=");
    ASSERT_NE(rate_at, std::string::npos) << audio;
    // Skips the nine characters of "bit_rate="; stol then stops at the end of the line.
    const long rate = std::stol(audio.substr(rate_at + 9));
    EXPECT_GT(rate, 80000) << audio;
    EXPECT_LE(rate, 100000) << audio;
  }
  // History follows the order of copying, 11 before 10, and holds the final path of each copy,
  // including the " (2)".
  EXPECT_EQ(
      rows("SELECT content_id, file_id, alt, deger FROM gecmis WHERE tur = 'ani' ORDER BY id"),
      (nlohmann::json{{"c11", 11, nullptr, first.string()},
                      {"c10", 10, nullptr, second.string()}}));
  // The one skipped clip turns the notice into the partial kind, at level eksik.
  EXPECT_EQ(notices(), (nlohmann::json{{"eksik", "notify.recall_memories_partial",
                                        R"({"done":2,"folder":"Anılar","mb":1,"skipped":1})"}}));
  // The log masks file names, so only the line's frame is looked for.
  const std::string log = ok("read_log", {{"lines", 200}}).get<std::string>();
  const auto warned = log.find("[uyarı] anı yazılamadı, ");
  ASSERT_NE(warned, std::string::npos) << log;
  // Cuts the line at its newline and checks only its end: the extension survives the masking and
  // the reason follows it.
  EXPECT_EQ(log.substr(warned, log.find('\n', warned) - warned).ends_with(".MOV): kaynak yok"),
            true)
      << log;

  // A later run never replaces what is there.
  const auto before = fs::file_size(first);
  // The same clip at another quality still gets a new name, " (3)", and the first copy keeps its
  // size.
  const ojson again =
      ok("recall_ani_cop",
         {{"ids", {10}}, {"kok", dest().string()}, {"klasor", "Anılar"}, {"kalite", "720"}});
  EXPECT_EQ(again["yazilan"], 1);
  EXPECT_TRUE(fs::exists(folder / "2024-05-01 A001_C002 (3).mp4"));
  EXPECT_EQ(fs::file_size(first), before);
  const std::string video = run_text(
      "ffprobe -v error -select_streams v:0 -show_entries stream=height -of default=nw=1 '" +
      (folder / "2024-05-01 A001_C002 (3).mp4").string() + "'");
  EXPECT_NE(video.find("height=720"), std::string::npos) << video;
  for (const auto& entry : fs::directory_iterator(folder))
    EXPECT_FALSE(entry.path().filename().string().ends_with(".corvak-yarim")) << entry.path();
}

TEST_F(RecallMemories, AnEmptyListStillMakesTheFolderAndClearsOldHalves) {
  const fs::path folder = dest() / "Memories";
  fs::create_directories(folder);
  // At 1861 seconds this half is removed, while the one aged 600 seconds stays; the cut-off lies
  // between them.
  make_old(folder / ".old.mp4.corvak-yarim", 1801 + 60);
  make_old(folder / ".young.mp4.corvak-yarim", 600);
  // Has neither the leading dot nor the .corvak-yarim ending, yet this form is cleared as well.
  make_old(folder / "old.mp4.yarim", 4000);
  make_old(folder / "kept.corvak-yarim", 4000);  // no leading dot: not one of ours
  // Neither Yeni nor Alt exists yet, so the second command has to create the parent too.
  const fs::path fresh = dest() / "Yeni" / "Alt";

  EXPECT_EQ(ok("recall_ani_cop", {{"ids", nlohmann::json::array()},
                                  {"kok", dest().string()},
                                  {"klasor", "Memories"},
                                  {"kalite", ""}})
                .dump(),
            R"({"yazilan":0,"bayt":0,"haric":[]})");
  EXPECT_FALSE(fs::exists(folder / ".old.mp4.corvak-yarim"));
  EXPECT_FALSE(fs::exists(folder / "old.mp4.yarim"));
  EXPECT_TRUE(fs::exists(folder / ".young.mp4.corvak-yarim"));
  EXPECT_TRUE(fs::exists(folder / "kept.corvak-yarim"));
  // A run with nothing to do still leaves a notice, at level bilgi because nothing was skipped.
  EXPECT_EQ(notices(), (nlohmann::json{{"bilgi", "notify.recall_memories",
                                        R"({"done":0,"folder":"Memories","mb":0,"skipped":0})"}}));

  ok("recall_ani_cop", {{"ids", nlohmann::json::array()},
                        {"kok", (dest() / "Yeni").string()},
                        {"klasor", "Alt"},
                        {"kalite", "540"}});
  EXPECT_TRUE(fs::is_directory(fresh));
}

TEST_F(RecallMemories, SwitchedOffNoFolderIsMade) {
  sql("INSERT INTO settings (key, value) VALUES ('plugin.recall.enabled', '0')");
  EXPECT_NE(err("recall_ani_cop",
                {{"ids", {1}}, {"kok", dest().string()}, {"klasor", "Anılar"}, {"kalite", "720"}})
                .find("error.plugin.disabled"),
            std::string::npos);
  // Not even the root folder may appear: the refusal has to come before anything is created on
  // disk.
  EXPECT_FALSE(fs::exists(dest()));
  EXPECT_TRUE(notices().empty());
}

TEST_F(RecallMemories, OneRunAtATime) {
  // Six seconds of video instead of one, so the encode is still going when the second request
  // arrives.
  ASSERT_TRUE(make_clip(media() / "long.mov", 6));
  clip_row(20, media() / "long.mov", std::nullopt);
  const nlohmann::json args{
      {"ids", {20}}, {"kok", dest().string()}, {"klasor", "A"}, {"kalite", "1080"}};
  // Both asked at once: the one that gets in first holds the run for the
  // whole encode, the other is turned away.
  session.send({{"id", 901}, {"cmd", "recall_ani_cop"}, {"args", args}});
  session.send({{"id", 902}, {"cmd", "recall_ani_cop"}, {"args", args}});
  // Answers are fetched by id, since the refusal can arrive before the finished run.
  const nlohmann::json a = session.answer(901), b = session.answer(902);
  const bool a_ok = a.contains("ok"), b_ok = b.contains("ok");
  // Exactly one may succeed. Which one is left open, so the checks below pick winner and loser
  // from the answers.
  EXPECT_NE(a_ok, b_ok) << a.dump() << " " << b.dump();
  EXPECT_NE((a_ok ? b : a).dump().find("error.backend.busy_mutation"), std::string::npos)
      << a.dump() << b.dump();
  EXPECT_EQ((a_ok ? a : b)["ok"]["yazilan"], 1);
}

// Only the exact texts 540, 720 and 1080 have rows of their own. Anything else, even "540 " with a
// trailing space, gets the 720 row.
TEST(RecallMemoryRules, QualityRows) {
  const struct {
    const char* kalite;
    recall::MemoryQuality expected;
  } cases[] = {{"540", {540, "800k"}},   {"720", {720, "1400k"}}, {"1080", {1080, "3000k"}},
               {"2160", {720, "1400k"}}, {"", {720, "1400k"}},    {"540 ", {720, "1400k"}}};
  for (const auto& c : cases) EXPECT_EQ(recall::memory_quality(c.kalite), c.expected) << c.kalite;
}

// The pairs sit on either side of the limit: 10000 may lose 1000, and 6000000 may lose 120000,
// which is 2 percent. With an unknown clip length a copy of 1 passes and 0 does not; an unknown
// copy length fails.
TEST(RecallMemoryRules, CompleteWithinTheTolerance) {
  const struct {
    std::optional<std::int64_t> clip, copy;
    bool complete;
  } cases[] = {{10000, 9000, true},
               {10000, 8999, false},
               {6000000, 5880000, true},
               {6000000, 5879999, false},
               {std::nullopt, 1, true},
               {std::nullopt, 0, false},
               {std::nullopt, std::nullopt, false},
               {0, 3, true},
               {500, 1, true},
               {10000, std::nullopt, false}};
  for (const auto& c : cases)
    EXPECT_EQ(recall::memory_copy_complete(c.clip, c.copy), c.complete)
        << c.clip.value_or(-1) << " " << c.copy.value_or(-1);
}

// The rows depend on their order, because each name handed out is then created in the folder. Rows
// 1 to 3 differ only in extension, so they collide and get (2) and (3). Row 4 is an hour later,
// past midnight UTC, and starts afresh under 2024-05-02.
TEST(RecallMemoryRules, NamesNeverTakeAnExistingEntry) {
  TempDir dir;
  const struct {
    const char* file_name;
    std::optional<std::int64_t> date;
    std::int64_t id;
    const char* expected;
  } cases[] = {
      {"A001_C002.MOV", kMayFirstLate, 1, "2024-05-01 A001_C002.mp4"},
      {"A001_C002.mov", kMayFirstLate, 2, "2024-05-01 A001_C002 (2).mp4"},
      {"A001_C002.MXF", kMayFirstLate, 3, "2024-05-01 A001_C002 (3).mp4"},
      {"A001_C002.MOV", kMayFirstLate + 3600, 4, "2024-05-02 A001_C002.mp4"},
      {"", std::nullopt, 42, "klip-42.mp4"},
      {"", 0, 43, "klip-43.mp4"},
      {".gizli", -5, 7, ".gizli.mp4"},
      {"a.b.mov", 1, 8, "1970-01-01 a.b.mp4"},
  };
  for (const auto& c : cases) {
    // A date of null, 0 or below gives no day prefix, while 1 gives 1970-01-01. An empty name
    // falls back to klip- and the id. Only the last extension is replaced, so a.b.mov becomes
    // a.b.mp4, and the leading dot of .gizli does not count as one.
    const fs::path got = recall::memory_copy_path(dir.path(), c.file_name, c.date, c.id);
    EXPECT_EQ(got.filename().string(), c.expected) << c.file_name;
    // Creates the entry, so the next row with the same name has to step aside.
    std::FILE* f = std::fopen(got.c_str(), "w");
    if (f) std::fclose(f);
  }
  // The half name is the final name with a dot in front and .corvak-yarim behind, the form that
  // the clearing of old halves looks for.
  EXPECT_EQ(recall::memory_half_path(dir.path() / "2024-05-01 beach.mp4").filename().string(),
            ".2024-05-01 beach.mp4.corvak-yarim");
}

}  // namespace
}  // namespace corvak::testing
