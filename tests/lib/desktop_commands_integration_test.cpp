// The desktop commands through corvak-driver, as the page calls them; the
// desktop opener is replaced by log lines (CORVAK_TEST_DESKTOP=log).
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <sstream>

#include <nlohmann/json.hpp>

#include "support/driver_ordered.h"
#include "support/driver_run.h"
#include "support/temp_dir.h"

namespace {
namespace fs = std::filesystem;
using corvak::testing::read_file;
using corvak::testing::TempDir;
using corvak::testing::write_file;
using nlohmann::json;

// The answers keep the whole reply line under its id, so a test can look at either ok or err; the
// log is the only trace of what would have been opened.
struct Run {
  std::map<int, json> answers;
  std::string log;
};

// Lines without an id, such as events, are left out. The environment setting turns each opening
// into a log line, so no desktop is needed.
Run drive(const TempDir& home, const std::vector<json>& requests) {
  auto driven = corvak::testing::run_driver(home.path(), requests, "CORVAK_TEST_DESKTOP=log");
  EXPECT_EQ(driven.status, 0);
  Run run;
  for (const auto& j : driven.lines) {
    if (j.contains("id")) run.answers[j["id"].get<int>()] = j;
  }
  run.log = driven.log;
  return run;
}

// Leaving args out sends an empty object, so a command that needs a key answers with its
// missing-key text.
json req(int id, const char* cmd, json args = json::object()) {
  return {{"id", id}, {"cmd", cmd}, {"args", args}};
}

// One text serves every refused address, so the caller is not told which rule it broke.
const std::string kBadUrl = "corvak:error:{\"key\":\"error.backend.bad_url\"}";

// The host is matched without regard to case, while plain http, an explicit port, another host, a
// repeated subject and an encoded line break in the subject are refused. The same %0A is accepted
// in the body.
TEST(DesktopCommands, OpenUrlAndMailDraftPassOnlyCheckedAddresses) {
  TempDir home;
  auto run = drive(
      home,
      {
          req(1, "open_url", {{"url", "https://CORVAK.app/yardim"}}),
          req(2, "open_url", {{"url", "http://corvak.app/"}}),
          req(3, "open_url", {{"url", "https://corvak.app:8443/"}}),
          req(4, "open_url", {{"url", "https://evil.example/"}}),
          req(5, "eposta_taslagi_ac",
              {{"url", "mailto:destek@corvak.app?subject=Selam&body=a%0Ab"}}),
          req(6, "eposta_taslagi_ac", {{"url", "mailto:destek@corvak.app?subject=a&subject=b"}}),
          req(7, "eposta_taslagi_ac", {{"url", "mailto:destek@corvak.app?subject=a%0A"}}),
          req(8, "open_url", json::object()),
      });
  EXPECT_EQ(run.answers[1]["ok"], nullptr);
  for (int id : {2, 3, 4, 6, 7}) EXPECT_EQ(run.answers[id]["err"], kBadUrl) << id;
  EXPECT_EQ(run.answers[5]["ok"], nullptr);
  // A missing key is reported as an argument error and not as a bad address: it fails before there
  // is an address to check.
  EXPECT_EQ(run.answers[8]["err"],
            "invalid args `url` for command `open_url`: command open_url missing required key url");
  // The address is handed on as it was typed: the capitals of the host are still there although it
  // was matched without regard to case.
  EXPECT_NE(run.log.find("masaüstüne açılacak: https://CORVAK.app/yardim"), std::string::npos);
  EXPECT_NE(run.log.find("masaüstüne açılacak: mailto:destek@corvak.app?subject=Selam&body=a%0Ab"),
            std::string::npos);
  // A refused address does not even reach the log.
  EXPECT_EQ(run.log.find("evil.example"), std::string::npos);
}

TEST(DesktopCommands, VersionSystemLineAndHeadlessWindowAnswers) {
  TempDir home;
  auto run = drive(home, {
                             req(1, "uygulama_surumu"),
                             req(2, "sistem_bilgisi"),
                             req(3, "hedef_tiki"),
                             req(4, "sistem_bildirimi", {{"metin", "Aktarma bitti"}}),
                             req(5, "set_native_language", {{"language", "pt-BR"}}),
                             req(6, "set_native_language", {{"language", "pt"}}),
                             req(7, "klavye_teshisi"),
                             req(8, "kutuphane_klasorunu_goster"),
                         });
  EXPECT_EQ(run.answers[1]["ok"], json::parse(R"(["0.9.1",1796027747])"));
  // Only the start is compared, since the rest of the text depends on the machine.
  EXPECT_TRUE(run.answers[2]["ok"].get<std::string>().starts_with("Corvak 0.9.1\nLinux "))
      << run.answers[2];
  EXPECT_EQ(run.answers[3]["ok"], nullptr);
  // No window: nothing to notify over, no Edit menu to retitle.
  EXPECT_EQ(run.answers[4]["ok"], false);
  // pt-BR is a known language and gets as far as the missing menu; pt is turned down below while
  // the argument is read, before anything can be stored.
  EXPECT_EQ(run.answers[5]["err"], "Native edit menu is not ready");
  EXPECT_TRUE(run.answers[6]["err"].get<std::string>().starts_with(
      "invalid args `language` for command `set_native_language`: unknown variant `pt`"));
  // With no window the report opens with this sentence instead of failing.
  EXPECT_TRUE(
      run.answers[7]["ok"].get<std::string>().starts_with("webview bir pencereye bağlı değil!\n"));
  EXPECT_EQ(run.answers[8]["ok"], nullptr);
  // The log writes the home folder as "~".
  EXPECT_NE(run.log.find("masaüstüne açılacak: ~/data/com.nalvoworks.corvak"), std::string::npos)
      << run.log;
  // The language is remembered although the menu was not ready; "pt" changed nothing.
  EXPECT_EQ(
      json::parse(read_file(home.path() / "config/corvak/defaults.json"))["corvak.uiLanguage"],
      "pt-BR");
}

}  // namespace

namespace {

// For answers whose member order matters. The default json type sorts its keys, so the parsed
// lines cannot show that order; ordered_answer is asked afterwards with the same home, which means
// the driver must have run first.
corvak::testing::DriverRun drive_ordered(const TempDir& home, const std::vector<json>& requests,
                                         const std::string& extra_env = {}) {
  auto driven = corvak::testing::run_driver(home.path(), requests, extra_env);
  EXPECT_EQ(driven.status, 0) << driven.log;
  return driven;
}

TEST(DesktopCommands, ToolingAnswersBothProgramsInOrder) {
  struct Case {
    const char* name;
    bool ffmpeg_runs;
    const char* expected;
  };
  // A file that cannot be started stands for a missing ffmpeg: the real one
  // is always in /usr/bin here.
  const Case cases[] = {
      {"both present", true, R"({"ffprobe":true,"ffmpeg":true})"},
      {"ffmpeg missing", false, R"({"ffprobe":true,"ffmpeg":false})"},
  };
  // Each case has its own home, because both use request id 1 and the answer is looked up by home
  // and id.
  for (const auto& c : cases) {
    TempDir home;
    std::string env;
    if (!c.ffmpeg_runs) {
      const fs::path helpers = home.path() / "helpers";
      fs::create_directories(helpers);
      write_file(helpers / "ffmpeg", "not a program\n");
      // Without an execute bit the file cannot be started, not even by root. Its text would not
      // run as a program either.
      fs::permissions(helpers / "ffmpeg", fs::perms::owner_read | fs::perms::owner_write);
      env = "CORVAK_DRIVER_HELPERS='" + helpers.string() + "'";
    }
    (void)drive_ordered(home, {req(1, "tooling")}, env);
    // Only ffmpeg is replaced, so ffprobe stays true in both cases: each program is tried
    // separately.
    EXPECT_EQ(corvak::testing::ordered_answer(home.path(), 1).dump(), c.expected) << c.name;
  }
}

// The keys are compared as a list, so a renamed, added or moved member fails here.
TEST(DesktopCommands, PowerStateAnswersItsMembersInOrder) {
  TempDir home;
  const auto run = drive_ordered(home, {req(1, "power_state")});
  const auto answer = corvak::testing::ordered_answer(home.path(), 1);
  ASSERT_TRUE(answer.is_object()) << run.log;
  std::vector<std::string> keys;
  for (const auto& [key, value] : answer.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"pilde", "yuzde", "kip", "kalan_dk", "hiz", "fren",
                                            "pil_esigi"}));
  // In a fresh home these two have fixed starting values. The battery members depend on the
  // machine, so pilde is checked for its type only.
  EXPECT_EQ(answer["hiz"], "dengeli");
  EXPECT_EQ(answer["pil_esigi"], 20);
  EXPECT_TRUE(answer["pilde"].is_boolean());
}

}  // namespace
