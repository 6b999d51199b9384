// The foreground preparation's turn, its summary texts and step labels, with
// passes whose counts the test chooses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "komut/arama/hazirlik.h"
#include "makine/pause_bits.h"
#include "makine/worker_gate.h"
#include "support/catalogue_state.h"

namespace corvak::komut {
namespace {

using Channels = std::optional<std::vector<std::string>>;

// Drives prepare_search with fake passes that log their label and return a chosen count, then
// compares the summary sentence, the labels and the state left behind. A test sets the switches in
// the catalogue, builds passes, replaces the ones it cares about and calls run. The turn shows in
// two fields of state_, analysis_round_lock and analysis_rounds_running, which must be back to
// false and 0 after a call that took it. The pause bits and the reset flag are set through free
// functions outside state_, so they are cleared both before and after each test.
class PrepareSearchTest : public testing::CatalogueStateTest {
 protected:
  void SetUp() override {
    CatalogueStateTest::SetUp();
    makine::reset_pause_bits();
    makine::set_catalogue_reset_running(false);
  }
  void TearDown() override {
    // A flag left raised here would make a later preparation answer "Çözümleme zaten sürüyor."
    // instead of running.
    makine::set_catalogue_reset_running(false);
    makine::reset_pause_bits();
  }
  void switches(bool visual, bool text, bool speech) {
    // Only the first element names std::pair; the list's element type is deduced from it and the
    // other braces convert to it. The rows are replaced, not just inserted, because the case table
    // calls this again on the same catalogue.
    for (const auto& [name, on] : {std::pair{"visual", visual}, {"text", text}, {"speech", speech}})
      must(db().execute("INSERT OR REPLACE INTO settings (key, value) VALUES (?1, ?2)",
                        std::string("plugin.") + name + ".enabled", on ? "1" : "0"));
  }
  // Every channel installed; each pass records its label and answers its count.
  komut::arama::PreparationPasses passes(std::uint64_t visual, std::uint64_t text,
                                         std::uint64_t speech) {
    komut::arama::PreparationPasses p;
    // The count is captured by value, but labels_ is reached through this, so the passes must not
    // outlive the fixture.
    p.visual = [this, visual](const std::string& label) {
      labels_.push_back("gorsel" + label);
      return komut::arama::PassRun(visual);
    };
    p.text = [this, text](const std::string& label) {
      labels_.push_back("ocr" + label);
      return komut::arama::PassRun(text);
    };
    p.speech = [this, speech](const transcribe::SpeechLanguageChoice&, const std::string& label) {
      labels_.push_back("konusma" + label);
      return komut::arama::PassRun(speech);
    };
    p.levels_and_traces = [] {};
    p.speech_installed = [] { return true; };
    p.channel_available = [](std::string_view) { return true; };
    p.embedder_present = [] { return true; };
    return p;
  }
  // A failed preparation is recorded with EXPECT, since ASSERT cannot be used in a function that
  // returns a value; the caller then compares against an empty string.
  std::string run(const std::optional<std::vector<std::string>>& kanallar,
                  const komut::arama::PreparationPasses& p) {
    auto summary = komut::arama::prepare_search(*state_, kanallar, p);
    EXPECT_TRUE(summary) << (summary ? "" : summary.error());
    return summary.value_or("");
  }
  std::vector<std::string> labels_;
};

TEST_F(PrepareSearchTest, SummariesSayWhatRanOrWhyNot) {
  struct Case {
    std::string name;
    bool visual, text, speech;  // switches
    bool installed;             // every engine and model present
    // No value asks for every channel, while an empty list asks for none: "nothing asked" runs no
    // pass although all three are ready.
    Channels kanallar;
    // What each pass would return. A nonzero count for a pass that must stay idle would show up in
    // the summary if it ran.
    std::uint64_t nv, nt, ns;
    std::string summary;
    std::vector<std::string> labels;
  };
  // In "one pass has no label" only text is a known channel, so it runs alone, its label is empty
  // and "ocr" is logged without a "1/1". The 9s of the other two never reach the summary, which
  // reports just the 4.
  const std::vector<Case> cases = {
      {"all switches off",
       false,
       false,
       false,
       true,
       std::nullopt,
       0,
       0,
       0,
       "Hiçbir çözümleme kurulu değil: görüntü (kapalı), ekran yazısı (kapalı), konuşma (kapalı).",
       {}},
      {"speech on without whisper",
       true,
       true,
       true,
       false,
       Channels{{"speech"}},
       0,
       0,
       0,
       "Yeni bir şey bulunamadı. Atlananlar: konuşma (kurulu değil).",
       {}},
      {"nothing asked",
       true,
       true,
       true,
       true,
       Channels{std::vector<std::string>{}},
       5,
       5,
       5,
       "Her şey zaten çözümlenmiş.",
       {}},
      {"nothing new",
       true,
       true,
       true,
       true,
       std::nullopt,
       0,
       0,
       0,
       "Her şey zaten çözümlenmiş.",
       {"gorsel:1/3", "ocr:2/3", "konusma:3/3"}},
      {"visual and speech found work",
       true,
       true,
       true,
       true,
       std::nullopt,
       12,
       0,
       3,
       "12 klip görüntü olarak çözümlendi, 3 klipte konuşma bulundu.",
       {"gorsel:1/3", "ocr:2/3", "konusma:3/3"}},
      {"one pass has no label",
       true,
       true,
       true,
       true,
       Channels{{"text", "unknown"}},
       9,
       4,
       9,
       "4 klipte yazı okundu.",
       {"ocr"}},
      {"uninstalled with switches on",
       true,
       true,
       true,
       false,
       std::nullopt,
       0,
       0,
       0,
       "Hiçbir çözümleme kurulu değil: görüntü (model inmemiş), ekran yazısı (kurulu değil), "
       "konuşma (kurulu değil).",
       {}},
  };
  for (const auto& c : cases) {
    switches(c.visual, c.text, c.speech);
    // Labels pile up across calls, so each case starts from an empty list.
    labels_.clear();
    auto p = passes(c.nv, c.nt, c.ns);
    // Like the real gate: a channel is available with its switch on and its engine installed.
    p.speech_installed = [&c] { return c.installed; };
    // Speech is not decided here: its engine comes from speech_installed and its switch from the
    // settings row.
    p.channel_available = [&c](std::string_view ch) {
      return c.installed && (ch == "gorsel" ? c.visual : c.text);
    };
    EXPECT_EQ(run(c.kanallar, p), c.summary) << c.name;
    EXPECT_EQ(labels_, c.labels) << c.name;
    // Checked even when no pass ran, because a turn kept by one case would turn the next one away.
    EXPECT_FALSE(state_->analysis_round_lock.load()) << c.name;
    EXPECT_EQ(state_->analysis_rounds_running.load(), 0u) << c.name;
  }
}

TEST_F(PrepareSearchTest, OnlyOnePreparationOrCycleHoldsTheTurn) {
  switches(true, true, true);
  auto p = passes(1, 0, 0);
  std::string inner;
  p.visual = [&](const std::string&) {
    // The workers' gate sees a cycle running meanwhile.
    EXPECT_EQ(state_->analysis_rounds_running.load(), 1u);
    // Asks for a second preparation from inside the first, on the same thread. It has to be
    // refused at once; waiting for the turn would never end.
    inner = run(std::nullopt, passes(0, 0, 0));
    return komut::arama::PassRun(2);
  };
  EXPECT_EQ(run(Channels{{"visual"}}, p), "2 klip görüntü olarak çözümlendi.");
  EXPECT_EQ(inner, "Çözümleme zaten sürüyor.");
  // A background worker holding the turn.
  state_->analysis_round_lock.store(true);
  EXPECT_EQ(run(std::nullopt, passes(1, 1, 1)), "Çözümleme zaten sürüyor.");
  // The refused call must not release a turn it never took.
  EXPECT_TRUE(state_->analysis_round_lock.load());
  state_->analysis_round_lock.store(false);
}

TEST_F(PrepareSearchTest, AFailingPassEndsItAndAFailingSpeechPassDoesNot) {
  switches(true, true, true);
  auto p = passes(0, 0, 0);
  // Text is the second pass, so this fails midway; its error has to come back unchanged and the
  // turn still be given up.
  p.text = [](const std::string&) {
    return komut::arama::PassRun(std::unexpected("yazı geçişi düştü"));
  };
  auto failed = komut::arama::prepare_search(*state_, std::nullopt, p);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "yazı geçişi düştü");
  EXPECT_FALSE(state_->analysis_round_lock.load());
  EXPECT_EQ(state_->analysis_rounds_running.load(), 0u);

  p = passes(2, 0, 0);
  // A failing speech pass is dropped from the summary, and the 2 visual clips are still reported.
  p.speech = [](const transcribe::SpeechLanguageChoice&, const std::string&) {
    return komut::arama::PassRun(std::unexpected("x"));
  };
  EXPECT_EQ(run(std::nullopt, p), "2 klip görüntü olarak çözümlendi.");
}

TEST_F(PrepareSearchTest, ACatalogueSwapKeepsItsStopFlagAndNoPassRuns) {
  switches(true, true, true);
  // Raised before the call, so the refused preparation can be seen to leave it alone; lowering it
  // would let passes carry on during the swap.
  state_->stop_passes.store(true);
  makine::set_catalogue_reset_running(true);
  EXPECT_EQ(run(std::nullopt, passes(4, 4, 4)), "Çözümleme zaten sürüyor.");
  EXPECT_TRUE(labels_.empty());
  EXPECT_TRUE(state_->stop_passes.load());
  // Once the swap is over the flag is lowered and the passes run.
  makine::set_catalogue_reset_running(false);
  EXPECT_EQ(run(Channels{{"visual"}}, passes(4, 4, 4)), "4 klip görüntü olarak çözümlendi.");
  EXPECT_FALSE(state_->stop_passes.load());
}

TEST_F(PrepareSearchTest, APoisonedCatalogueLockReleasesTheTurn) {
  poison_catalogue_lock();
  // The poisoned lock must come back as an error value, with the turn released on that path too.
  auto answer = komut::arama::prepare_search(*state_, std::nullopt, passes(1, 1, 1));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "poisoned lock: another task failed inside");
  EXPECT_FALSE(state_->analysis_round_lock.load());
  EXPECT_EQ(state_->analysis_rounds_running.load(), 0u);
}

}  // namespace
}  // namespace corvak::komut
