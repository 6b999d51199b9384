// Wind ranges from the classifier's windows, the scene summary over its raw
// answer, and the stored event list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ses_olcumu/scene.h"

namespace corvak::ses_olcumu {
namespace {

// Feeds hand-written classifier windows and raw answers to the scene functions and compares exact
// results, so no classifier has to run. Wind ranges come from the scores in SceneWindow alone,
// while the summary is read from the raw JSON text alone, so a test that needs both has to fill
// both. Most checks are tables whose row name is printed on failure. The later tests follow the
// two results into one SoundTrace and the event list into its stored text.
SceneWindow wind(std::int64_t start, std::int64_t end, float score) {
  return SceneWindow{.start_ms = start, .end_ms = end, .wind_score = score};
}

TEST(WindEvents, WindowsJoinAcrossGapsOfUpTo350Ms) {
  struct Row {
    const char* name;
    std::vector<SceneWindow> windows;
    std::vector<SoundEvent> events;
  };
  // The gap runs from the end of the joined range to the next start: 1850 - 1500 = 350 still
  // joins, 1851 - 1500 = 351 opens a second event. The joined end is the larger of the two ends,
  // so a window ending at 1000 inside 0 to 3000 must not shorten it. Times of -200 and -100 both
  // become 0, and the event stays although it then has no length.
  const std::vector<Row> rows = {
      {"overlapping", {wind(0, 1500, 0.8f), wind(750, 2250, 0.6f)}, {{"ruzgar", 0, 2250}}},
      {"gap of 350", {wind(0, 1500, 0.8f), wind(1850, 3350, 0.6f)}, {{"ruzgar", 0, 3350}}},
      {"gap of 351",
       {wind(0, 1500, 0.8f), wind(1851, 3351, 0.6f)},
       {{"ruzgar", 0, 1500}, {"ruzgar", 1851, 3351}}},
      {"below 0.5", {wind(0, 1500, 0.49f)}, {}},
      {"a window inside the last keeps its end",
       {wind(0, 3000, 0.9f), wind(500, 1000, 0.9f)},
       {{"ruzgar", 0, 3000}}},
      {"negative times become 0", {wind(-200, -100, 0.9f)}, {{"ruzgar", 0, 0}}},
      {"no windows", {}, {}},
  };
  for (const auto& row : rows) EXPECT_EQ(wind_events(row.windows), row.events) << row.name;
}

TEST(SceneSummary, SharesOfWindowsPerSceneInKeyOrder) {
  struct Row {
    const char* name;
    std::string raw;
    std::string sahne;
  };
  // A share is the number of windows where the scene is heard divided by all windows, including
  // those with an empty or absent label map: one of three gives 0.33. Two labels of one scene in
  // the same window count once, so crowd with applause gives 1.0 and not 2.0. A score of 0.5
  // counts and 0.45 does not. Text that cannot be read as an answer gives an empty object, not an
  // error.
  const std::vector<Row> rows = {
      {"birds in three of four",
       R"({"ok":true,"pencereler":[[0,1500,{"bird":0.7}],[750,2250,{"bird":0.7}],)"
       R"([1500,3000,{"bird":0.7}],[2250,3750,{"speech":0.9}]]})",
       R"({"kus":0.75})"},
      {"crowd and applause count once",
       R"({"ok":true,"pencereler":[[0,1500,{"crowd":0.8,"applause":0.6}]]})",
       R"({"kalabalik":1.0})"},
      {"music before rain", R"({"ok":true,"pencereler":[[0,1500,{"rain":0.5,"music":0.9}]]})",
       R"({"muzik":1.0,"yagmur":1.0})"},
      {"sea waves in one of three",
       R"({"ok":true,"pencereler":[[0,1,{"sea_waves":0.9}],[1,2,{}],[2,3]]})", R"({"deniz":0.33})"},
      {"a label at 0.45 is not heard", R"({"ok":true,"pencereler":[[0,1500,{"dog":0.45}]]})", "{}"},
      {"half the windows", R"({"ok":true,"pencereler":[[0,1,{"Dog_Bark":0.5}],[1,2,{}]]})",
       R"({"kopek":0.5})"},
      {"wind has no scene", R"({"ok":true,"pencereler":[[0,1500,{"wind":0.9}]]})", "{}"},
      {"no windows", R"({"ok":true,"pencereler":[]})", "{}"},
      {"not JSON", "pencereler", "{}"},
      {"no window list", R"({"ok":true})", "{}"},
  };
  for (const auto& row : rows) EXPECT_EQ(scene_summary(row.raw), row.sahne) << row.name;
}

TEST(SceneSummary, ALabelTakesTheFirstRowThatHasOneOfItsWords) {
  // This label holds the word "fire" too, so the traffic row has to be tried before the fire row;
  // in the other order a siren would come out as "ates".
  EXPECT_EQ(scene_key_of_label("fire_engine_fire_truck_siren"), "trafik");
  EXPECT_EQ(scene_key_of_label("fire"), "ates");
  EXPECT_EQ(scene_key_of_label("RAIN"), "yagmur");
  EXPECT_EQ(scene_key_of_label("wind"), std::nullopt);
  // Words are compared whole, so a label that merely begins with "fire" finds no row.
  EXPECT_EQ(scene_key_of_label("firework"), std::nullopt);
}

TEST(SceneSummary, WindEventsJoinTheTraceInStartOrder) {
  SoundTrace trace;
  // The trace already has one event before and one after the wind range, so adding wind at the end
  // without putting the list in order would fail.
  trace.olaylar = {{"patlama", 1000, 1500}, {"sessiz", 4000, 5000}};
  ClassifierAnswer answer{{wind(2000, 3500, 0.9f)},
                          R"({"ok":true,"pencereler":[[2000,3500,{"wind":0.9}]]})"};
  scene_events_and_summary(answer, trace);
  EXPECT_EQ(trace.olaylar,
            (std::vector<SoundEvent>{
                {"patlama", 1000, 1500}, {"ruzgar", 2000, 3500}, {"sessiz", 4000, 5000}}));
  EXPECT_EQ(trace.sahne, "{}");
}

TEST(SoundEvents, TheStoredListKeepsItsMemberOrder) {
  // The results are compared as text because the member order is part of the stored form;
  // comparing parsed JSON would miss a swap.
  EXPECT_EQ(olaylar_json({}), "[]");
  EXPECT_EQ(olaylar_json({{"patlama", 1000, 1500}}),
            R"([{"tur":"patlama","bas_ms":1000,"son_ms":1500}])");
  EXPECT_EQ(
      olaylar_json({{"sessiz", 0, 800}, {"ruzgar", 900, 4000}}),
      R"([{"tur":"sessiz","bas_ms":0,"son_ms":800},{"tur":"ruzgar","bas_ms":900,"son_ms":4000}])");
}

}  // namespace
}  // namespace corvak::ses_olcumu
