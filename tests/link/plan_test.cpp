// The record's small readers, the audio channel count and the timeline plan.
#include <gtest/gtest.h>

#include "link/klip.h"
#include "link/plan.h"

namespace corvak::link {
namespace {

// Width and height stay at the defaults of LinkClip; the format test expects those clips to give
// 1920 by 1080.
LinkClip clip(std::int64_t id, ClipState state = ClipState::None,
              std::vector<std::string> folders = {}) {
  LinkClip c;
  c.file_id = id;
  c.name = "c" + std::to_string(id);
  c.state = state;
  c.folders = std::move(folders);
  c.fps = 25;
  return c;
}

std::vector<std::string> names(const std::vector<LinkSequence>& plan) {
  std::vector<std::string> out;
  for (const auto& s : plan) out.push_back(s.name);
  return out;
}

// A sequence points at clips instead of holding copies, so read a plan while its selection is
// alive and unchanged.
std::vector<std::int64_t> ids(const LinkSequence& sequence) {
  std::vector<std::int64_t> out;
  for (const LinkClip* c : sequence.clips) out.push_back(c->file_id);
  return out;
}

// The shot-list word is blank, yet the plans below are named "Shot list — A": a blank word falls
// back to that text.
const Sozluk kWords{"Selects", "All", "", "", "", ""};

// State words are matched with their case, so "Keep" is no state. Numbers may have blanks around
// them and one sign.
TEST(ClipReaders, StatesRatingsAndBlankTexts) {
  EXPECT_EQ(state_code("keep"), ClipState::Keep);
  EXPECT_EQ(state_code("maybe"), ClipState::Maybe);
  EXPECT_EQ(state_code("reject"), ClipState::Reject);
  EXPECT_EQ(state_code("Keep"), ClipState::None);
  EXPECT_EQ(state_code(std::nullopt), ClipState::None);
  EXPECT_EQ(parse_whole_number(" 4 "), 4);
  EXPECT_EQ(parse_whole_number("+3"), 3);
  // The lowest value has no positive counterpart in 64 bits, so negating a parsed positive number
  // would fail here; one above the highest value is refused below.
  EXPECT_EQ(parse_whole_number("-9223372036854775808"), INT64_MIN);
  for (const char* bad : {"4.5", "x", "", "+", "9223372036854775808", "1 2"})
    EXPECT_EQ(parse_whole_number(bad), std::nullopt) << bad;
  // Blanks decide whether there is a text but are not cut from the result.
  EXPECT_EQ(nonblank_text(std::string(" a ")), " a ");
  EXPECT_EQ(nonblank_text(std::string(" \t")), std::nullopt);
}

// Expected order of decisions: a silent clip counts 0, a stored count comes next, and the probe
// answers for the rest. Counts are held between 1 and 16, so 24 and 40 become 16 and a stored 0
// becomes 1. A probe that finds no channels marks the clip silent, while one that fails assumes a
// single channel and leaves the flag alone.
TEST(CountLinkAudioChannels, StoredCountsProbeAnswersAndSilence) {
  std::vector<LinkClip> clips(6);
  clips[0].no_audio = true;
  clips[1].audio_channels = 24;
  clips[2].audio_channels = 0;
  clips[3].path = "four";
  clips[4].path = "none";
  clips[5].path = "fails";
  count_link_audio_channels(clips, [](const std::string& path) -> std::optional<std::uint32_t> {
    if (path == "four") return 40;
    if (path == "none") return 0;
    return std::nullopt;
  });
  std::vector<std::uint32_t> got;
  for (const auto& c : clips) got.push_back(c.audio_channel_count);
  EXPECT_EQ(got, (std::vector<std::uint32_t>{0, 16, 1, 16, 0, 1}));
  EXPECT_TRUE(clips[4].no_audio);
  EXPECT_FALSE(clips[5].no_audio);
}

TEST(PlanLinkSequences, SelectsFoldersAndShotLists) {
  LinkSelection selection;
  // Keep and undecided clips (1 and 3) are selected, reject and maybe are not. "Day 2" holds just
  // the rejected clip and so gets no sequence, though the folder list at the end still names it.
  selection.clips = {clip(1, ClipState::Keep, {"Day 1"}), clip(2, ClipState::Reject, {"Day 2"}),
                     clip(3, ClipState::None, {"Day 1", "Drone"}), clip(4, ClipState::Maybe)};
  // The unknown id 99 is passed over and the repeated 4 stays. List B has no known clip left and
  // gives no sequence.
  selection.shot_lists = {{"A", {4, 99, 1, 4}}, {"B", {99}}};
  const auto plan = plan_link_sequences(selection, kWords);
  EXPECT_EQ(names(plan), (std::vector<std::string>{"Selects — All", "Selects — Day 1",
                                                   "Selects — Drone", "Shot list — A"}));
  EXPECT_EQ(ids(plan[0]), (std::vector<std::int64_t>{1, 3}));
  EXPECT_EQ(ids(plan[1]), (std::vector<std::int64_t>{1, 3}));
  EXPECT_EQ(ids(plan[3]), (std::vector<std::int64_t>{4, 1, 4}));  // slot order, states ignored
  EXPECT_EQ(distinct_clip_folders(selection.clips),
            (std::vector<std::string>{"Day 1", "Day 2", "Drone"}));
}

// First the states leave nothing to select; then selects is off, and even a kept clip gets no
// "All" sequence.
TEST(PlanLinkSequences, WithoutSelectsOnlyShotListsRemain) {
  LinkSelection selection;
  selection.clips = {clip(1, ClipState::Reject), clip(2, ClipState::Maybe)};
  EXPECT_TRUE(plan_link_sequences(selection, kWords).empty());
  selection.selects = false;
  selection.clips[0].state = ClipState::Keep;
  selection.shot_lists = {{"A", {1}}};
  EXPECT_EQ(names(plan_link_sequences(selection, kWords)),
            (std::vector<std::string>{"Shot list — A"}));
}

TEST(PlanLinkSequences, RepeatedNamesSkipNamesThePlanAlreadyHas) {
  LinkSelection selection;
  selection.clips = {clip(1)};
  selection.selects = false;
  selection.shot_lists = {{"A", {1}}, {"A", {1}}};
  EXPECT_EQ(names(plan_link_sequences(selection, kWords)),
            (std::vector<std::string>{"Shot list — A", "Shot list — A 2"}));
  // The second "A" would become "A 2", but a later list owns that name, so it moves on to "A 3". A
  // numbering that looked at earlier names alone would collide. The blanks around the word " Liste
  // " are cut as well.
  selection.shot_lists = {{"A", {1}}, {"A", {1}}, {"A 2", {1}}};
  EXPECT_EQ(names(plan_link_sequences(selection, {"S", "T", "", " Liste ", "", ""})),
            (std::vector<std::string>{"Liste — A", "Liste — A 3", "Liste — A 2"}));
}

// Frame rate and size are counted together as one combination: three clips at 25 fps against two
// at 29.97 in 3840 by 2160. The frame duration is a fraction of a second, so {100, 2500} is 1/25
// and {1001, 30000} is 29.97 fps. No clips at all gives 30 fps.
TEST(ChooseSequenceFormat, TheMostCommonCombinationFirstSeenOnTies) {
  std::vector<LinkClip> clips;
  for (int i = 0; i < 5; ++i) {
    LinkClip c = clip(i);
    if (i >= 3) {
      c.fps = 29.97;
      c.width = 3840;
      c.height = 2160;
    }
    clips.push_back(c);
  }
  // Pointers are taken once the vector is full, because push_back may move the clips.
  std::vector<const LinkClip*> all;
  for (const auto& c : clips) all.push_back(&c);
  EXPECT_EQ(choose_sequence_format(all), (SequenceFormat{{100, 2500}, 1920, 1080}));
  // Two against two, with a 29.97 clip first, so that combination wins.
  const std::vector<const LinkClip*> tie{&clips[3], &clips[0], &clips[4], &clips[1]};
  EXPECT_EQ(choose_sequence_format(tie), (SequenceFormat{{1001, 30000}, 3840, 2160}));
  EXPECT_EQ(choose_sequence_format({}), (SequenceFormat{{100, 3000}, 1920, 1080}));
}

}  // namespace
}  // namespace corvak::link
