// Which desktop notices the end of an offload or export posts.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "transfer/job_end_notice.h"

namespace corvak::transfer {
namespace {

// Stands in for the services a notice needs. The tests change its fields between calls, and the
// text of each notice shown lands in shown, in order.
struct Fake {
  std::map<std::string, std::string, std::less<>> settings;
  bool focused = false;
  std::uint64_t now = 1'000'000;
  UiLanguage language = UiLanguage::En;
  std::vector<std::string> shown;

  // The callbacks capture this and read the fields when called, so a change to focused, now or
  // language counts even for services handed out earlier. The Fake must therefore outlive them and
  // stay where it is.
  JobEndServices services() {
    return {[this](std::string_view key) -> std::optional<std::string> {
              auto it = settings.find(key);
              if (it == settings.end()) return std::nullopt;
              return it->second;
            },
            [this] { return focused; },
            [this](const std::string& text) {
              shown.push_back(text);
              return true;
            },
            [this] { return now; }, [this] { return language; }};
  }
};

class JobEndNotice : public ::testing::Test {
 protected:
  // The record of shown notices lives outside the fixture, so one test's notices could hold back
  // those of the next without this.
  void SetUp() override { reset_shown_job_notices(); }
  // What one job end shows when nothing was shown before it.
  std::vector<std::string> shown_alone(const JobEnd& end) {
    // The fake clock stands still between table rows, so a row with the text of an earlier one
    // would be held back as a repeat.
    reset_shown_job_notices();
    fake_.shown.clear();
    notify_job_end(fake_.services(), end);
    return fake_.shown;
  }
  Fake fake_;
};

// In each row the two numbers after the name are the copied and the failed files, and the last one
// is the job's duration. The finished notice is absent at 45'000 and present at 61'000. A full
// target or failed files replace it, and a job the user stopped shows nothing even at 90'000.
TEST_F(JobEndNotice, OnlyTheWorstOutcomeAndDoneOnlyAfterAMinute) {
  struct Case {
    const char* name;
    JobEnd end;
    std::vector<std::string> shown;
  };
  const std::vector<Case> cases = {
      {"short", {true, "SSD", 3, 0, std::nullopt, false, 45'000}, {}},
      {"long",
       {true, "SSD", 3, 0, std::nullopt, false, 61'000},
       {"Copy to disk finished — 3 files"}},
      {"nothing copied", {true, "SSD", 0, 0, std::nullopt, false, 61'000}, {}},
      {"full",
       {true, "SSD", 3, 0, std::string("SSD"), false, 61'000},
       {"SSD is full — the job stopped"}},
      {"failed",
       {true, "SSD", 5, 2, std::nullopt, false, 90'000},
       {"2 files could not be verified — open the report"}},
      {"stopped", {true, "SSD", 5, 0, std::nullopt, true, 90'000}, {}},
      {"export",
       {false, "Delivery", 4, 0, std::nullopt, false, 70'000},
       {"Export finished — 4 files, Delivery"}},
  };
  for (const auto& c : cases) EXPECT_EQ(shown_alone(c.end), c.shown) << c.name;
}

// The number that picks the singular is the one the text shows: with 5 copied and 1 failed the
// failure notice says "1 file".
TEST_F(JobEndNotice, OneFileIsCountedInTheLanguagesSingular) {
  struct Case {
    UiLanguage language;
    JobEnd end;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {UiLanguage::En,
       {true, "SSD", 1, 0, std::nullopt, false, 61'000},
       "Copy to disk finished — 1 file"},
      {UiLanguage::En,
       {true, "SSD", 5, 1, std::nullopt, false, 90'000},
       "1 file could not be verified — open the report"},
      {UiLanguage::En,
       {false, "Delivery", 1, 0, std::nullopt, false, 70'000},
       "Export finished — 1 file, Delivery"},
      {UiLanguage::De,
       {true, "SSD", 5, 1, std::nullopt, false, 90'000},
       "1 Datei konnte nicht geprüft werden — Bericht öffnen"},
      {UiLanguage::De,
       {false, "Delivery", 2, 0, std::nullopt, false, 70'000},
       "Export abgeschlossen — 2 Dateien, Delivery"},
      {UiLanguage::Fr,
       {true, "SSD", 1, 0, std::nullopt, false, 61'000},
       "Copie sur le disque terminée — 1 fichier"},
      // no singular of its own: the same words as at any other count
      {UiLanguage::Ja,
       {true, "SSD", 1, 0, std::nullopt, false, 61'000},
       "ディスクへのコピーが完了 — 1 個のファイル"},
  };
  for (const auto& c : cases) {
    fake_.language = c.language;
    EXPECT_EQ(shown_alone(c.end), std::vector<std::string>{c.shown}) << c.shown;
  }
}

TEST_F(JobEndNotice, SettingFocusAndRepeatsHoldNoticesBack) {
  // A full target together with one failed file gives two notices from one job end, hence the
  // steps of two in the counts below.
  const JobEnd end{true, "SSD", 3, 1, std::string("SSD"), false, 61'000};
  // "0" turns the notices off. The other tests leave the key unset and still get notices, so a
  // missing setting counts as on.
  fake_.settings["is.bildirim"] = "0";
  notify_job_end(fake_.services(), end);
  fake_.settings["is.bildirim"] = "1";
  fake_.focused = true;
  notify_job_end(fake_.services(), end);
  EXPECT_TRUE(fake_.shown.empty());
  fake_.focused = false;
  // The clock has not moved since the two silent calls, so this also shows that a notice held back
  // is not recorded as shown.
  notify_job_end(fake_.services(), end);
  EXPECT_EQ(fake_.shown.size(), 2u);  // full target, then the failed file
  // 9'999 after the notices a repeat is still held back, and 1 later, at 10'000, both show again.
  // The repeat held back in between does not restart the wait.
  fake_.now += 9'999;
  notify_job_end(fake_.services(), end);
  EXPECT_EQ(fake_.shown.size(), 2u);
  fake_.now += 1;
  notify_job_end(fake_.services(), end);
  EXPECT_EQ(fake_.shown.size(), 4u);
}

}  // namespace
}  // namespace corvak::transfer
