// The scene-sense commands through corvak-driver, as the page calls them: the
// viewing priority, forgetting the analysis, and the state of the first-run
// model installation (from the build tree and from an install).
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "runtime/error_text.h"
#include "support/catalogue_rows.h"
#include "support/driver_answers.h"
#include "support/driver_session.h"
#include "support/temp_dir.h"

namespace corvak {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::DriverSession;

json ok(const json& answer) { return testing::answer_ok(answer); }
std::string err(const json& answer) { return testing::answer_err(answer); }

// Gives each test a home folder of its own and reads what the driver left there: the catalogue,
// the log and the model files. The tests make the DriverSession a local variable, so it is gone
// before home_ is removed. Where a test checks stored rows or the log, it closes the session
// first.
class SenseCommands : public ::testing::Test {
 protected:
  fs::path data() const { return home_.path() / "data" / "com.nalvoworks.corvak"; }
  std::vector<std::vector<std::string>> rows(const std::string& sql) const {
    return testing::catalogue_rows(data() / "corvak.db", sql);
  }
  // The tests that call this start the driver with CORVAK_DRIVER_SQL=1. The assertion ends this
  // helper alone, so the calling test goes on after a failed statement.
  void sql(DriverSession& d, int id, const std::string& text) {
    d.send({{"id", id}, {"sql", text}});
    const auto answer = d.answer(id);
    ASSERT_TRUE(answer.contains("ok")) << answer.dump() << "\n" << text;
  }
  std::string log() const {
    return testing::read_file(home_.path() / "state" / "Corvak" / "corvak.log");
  }

  testing::TempDir home_;
};

TEST_F(SenseCommands, ViewingPriorityKeepsTwelveDistinctIdsInOrder) {
  // The hooks switch is set for the command with the leading underscores, which reads back the
  // list the driver holds.
  DriverSession d(home_.path(), "CORVAK_TEST_HOOKS=1");
  ASSERT_TRUE(d.started());
  // Holds the ids 101 to 120. Twelve are kept from the front, so the list ends at 112 and the last
  // eight are dropped.
  json twenty = json::array();
  for (int i = 1; i <= 20; ++i) twenty.push_back(100 + i);
  const struct {
    json ids;
    json kept;
  } cases[] = {
      {json::array({5, 5, 6}), json::array({5, 6})},
      {twenty, json::array({101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112})},
      {json::array({9, 8, 9, 7, 8}), json::array({9, 8, 7})},
      {json::array(), json::array()},
  };
  int id = 1;
  for (const auto& c : cases) {
    // The command itself answers null, so its effect has to be read back with a second call.
    EXPECT_EQ(ok(d.call(id++, "sense_oncelik", {{"fileIds", c.ids}})), json()) << c.ids;
    // A new list replaces the old one and is not merged into it: after the twelve ids, sending 9,
    // 8, 9, 7, 8 leaves 9, 8, 7. A repeated id keeps its first place.
    EXPECT_EQ(ok(d.call(id++, "__sense_oncelik_listesi")), c.kept) << c.ids;
  }
  // A malformed list is refused and the list stays as it was.
  EXPECT_EQ(ok(d.call(id++, "sense_oncelik", {{"fileIds", {1, 2}}})), json());
  // One bad element refuses the list as a whole; the 1 in front of it is not taken over alone.
  EXPECT_FALSE(err(d.call(id++, "sense_oncelik", {{"fileIds", {1, "iki"}}})).empty());
  // A missing fileIds is an error, unlike the empty array above, which is valid and empties the
  // list.
  EXPECT_FALSE(err(d.call(id++, "sense_oncelik", json::object())).empty());
  EXPECT_EQ(ok(d.call(id++, "__sense_oncelik_listesi")), json::array({1, 2}));
}

TEST_F(SenseCommands, ClearingForgetsTheAnalysisAndKeepsTheUsersWork) {
  // The folder is planted before the driver starts, so that clearing has a file on disk to remove
  // as well as rows.
  fs::create_directories(data() / "atlas" / "model" / "abc");
  testing::write_file(data() / "atlas" / "model" / "abc" / "kare.jpg", "jpg");
  DriverSession d(home_.path(), "CORVAK_DRIVER_SQL=1");
  ASSERT_TRUE(d.started());
  // Clip 1 gets a row in each of the analysis tables checked below, and clip 2 in a few of them.
  // The moments mix kinds and sources, so that the rows to keep cannot be told by one column
  // alone.
  sql(d, 1,
      "INSERT INTO files (id, path, file_name, size, mtime, created_at) VALUES (1, '/k/a.mov', "
      "'a.mov', 1, 1, 0), "
      "(2, '/k/b.mov', 'b.mov', 1, 1, 0);"
      "INSERT INTO moments (file_id, start_ms, kind, text, source) VALUES "
      "(1, 0, 'transcript', 'merhaba', 'ai'), (1, 10, 'ocr', 'tabela', 'ai'), "
      "(1, 20, 'speech_activity', NULL, 'clip_search'), (2, 0, 'visual', NULL, 'ai'), "
      "(2, 5, 'transcript', 'benim notum', 'kullanici'), (2, 9, 'note', 'not', 'ai');"
      "INSERT INTO ham_desifre (file_id, model, bolutler) VALUES (1, 'm', '[]');"
      "INSERT INTO embeddings (file_id, start_ms, model, dim, vec) VALUES (1, 0, 'm', 1, "
      "x'00000000'), "
      "(2, 0, 'm', 1, x'00000000');"
      "INSERT INTO gorsel_cozumu (file_id, surum, yontem, yazildi) VALUES (1, 2, 'yogun', 0);"
      "INSERT INTO ses_izi (file_id, surum, sure_ms, ort_db, tepe_db, zarf, olaylar) VALUES "
      "(1, 4, 1000, -20, -3, x'01', '[]');"
      "INSERT INTO cozum_hatasi (file_id, kanal, sayi) VALUES (1, 'gorsel', 2), (2, 'konusma', 1);"
      "INSERT INTO yenileme_istegi (file_id, kanal, neden, istendi_at) VALUES (1, 'ocr', 'dil', 0);"
      "INSERT INTO sense_etiket (file_id, anahtar) VALUES (1, 'sense_ic');"
      "INSERT INTO sense_etiketlenen (file_id, surum) VALUES (1, 'v');"
      "INSERT INTO sense_karar_izi (file_id, anahtar, ort_marj, surum) VALUES (1, 'sense_ic', 0.1, "
      "'v');"
      "INSERT INTO decisions (file_id, kind, value, created_at) VALUES (1, 'state', 'keep', 0);");

  // Moments 4 of 6, 1 raw transcript, 2 vectors, 1 sound trace, 2 failure counts.
  EXPECT_EQ(ok(d.call(2, "sense_temizle")), 10);
  d.close();

  // Two moments survive for different reasons: the transcript because its source is the user, the
  // note because of its kind, although its source is 'ai'. The other transcript, the text read
  // from the picture, the visual moment and the speech activity from 'clip_search' go.
  EXPECT_EQ(rows("SELECT kind, source FROM moments ORDER BY id"),
            (std::vector<std::vector<std::string>>{{"transcript", "kullanici"}, {"note", "ai"}}));
  // The tables for the visual analysis, renewal requests, tags and tag traces are emptied too, but
  // their rows are not part of the ten that the command reports.
  for (const char* table :
       {"ham_desifre", "embeddings", "gorsel_cozumu", "ses_izi", "cozum_hatasi", "yenileme_istegi",
        "sense_etiket", "sense_etiketlenen", "sense_karar_izi"})
    EXPECT_EQ(rows(std::string("SELECT count(*) FROM ") + table)[0][0], "0") << table;
  EXPECT_EQ(rows("SELECT count(*) FROM files")[0][0], "2");
  EXPECT_EQ(rows("SELECT count(*) FROM decisions")[0][0], "1");
  EXPECT_EQ(rows("SELECT value FROM settings WHERE key = 'makine.duraklatilan'"),
            (std::vector<std::vector<std::string>>{{"7"}}))
      << "the analysis stays paused";
  // The whole folder goes, including the planted picture in its subfolder.
  EXPECT_FALSE(fs::exists(data() / "atlas" / "model"));
  // The logged line says that this is catalogue generation 1 and that results of the generation
  // before it will not be written. Work begun before the clearing therefore has no claim to store
  // its results afterwards.
  EXPECT_NE(log().find("katalog nesli 1 — önceki neslin sonuçları yazılmayacak"), std::string::npos)
      << log();
  EXPECT_NE(log().find("Sense çözümlemeleri silindi (10 satır); çözümleme kullanıcıyı bekliyor"),
            std::string::npos)
      << log();
}

TEST_F(SenseCommands, ClearingAnEmptyCatalogueStillPauses) {
  DriverSession d(home_.path());
  ASSERT_TRUE(d.started());
  EXPECT_EQ(ok(d.call(1, "sense_temizle")), 0);
  // The second call has nothing left to do either. It is there to show that the generation moves
  // on regardless.
  EXPECT_EQ(ok(d.call(2, "sense_temizle")), 0);
  d.close();
  EXPECT_EQ(rows("SELECT value FROM settings WHERE key = 'makine.duraklatilan'")[0][0], "7");
  // Two clearings give generation 2, though neither deleted a row. The number follows the calls,
  // not the rows.
  EXPECT_NE(log().find("katalog nesli 2 — "), std::string::npos) << log();
  EXPECT_NE(log().find("Sense çözümlemeleri silindi (0 satır)"), std::string::npos);
}

TEST_F(SenseCommands, TheBuildTreeInstallsNothing) {
  DriverSession d(home_.path());
  ASSERT_TRUE(d.started());
  // The answer is a plain false, not an error: a driver started from the build folder has no
  // installation to carry out.
  EXPECT_EQ(ok(d.call(1, "sense_tohum_durumu")), false);
  d.close();
  for (const auto& line : d.lines()) {
    // The output mixes answers and events. Answers have no event member and are passed over.
    if (!line.contains("event")) continue;
    EXPECT_NE(line["event"], "sense_seed_error") << line.dump();
    // The payload is searched for a phase only under progress events, because value() throws when
    // it is called on something that is not an object.
    if (line["event"] == "progress")
      EXPECT_NE(line["payload"].value("phase", ""), "sense_download") << line.dump();
  }
  EXPECT_FALSE(fs::exists(data() / "models" / "ggml-large-v3-turbo-q5_0.bin"));
}

// The driver started from "<name>.app/bin": its install's shipped files meet a
// seed list that proves none of them, so nothing installs unverified.
TEST_F(SenseCommands, AnInstallWithoutAProvingListReportsTheFailure) {
  const fs::path bin = home_.path() / "Corvak.app" / "bin";
  const fs::path modeller = home_.path() / "Corvak.app" / "share" / "corvak" / "modeller";
  fs::create_directories(bin);
  fs::create_directories(modeller);
  testing::write_file(modeller / "ggml-large-v3-turbo-q5_0.bin", "not a model");
  std::error_code ec;
  // A hard link is a full name for the same file, so the program's own path lies inside the app
  // folder, with no link to follow back to the build folder. Such links cannot cross volumes,
  // hence the skip below.
  fs::create_hard_link(CORVAK_BINARY_DIR + "/bin/corvak-driver", bin / "corvak-driver", ec);
  if (ec) GTEST_SKIP() << "the build folder and the temporary folder are on different volumes";

  const std::string h = home_.path().string();
  const fs::path out = home_.path() / "install-out.jsonl";
  // The home and XDG folders all point into the temporary folder, so data() and the log path hold
  // here too. The exec replaces the shell with the driver, and the output goes to a file because
  // popen opened for writing gives a pipe to the input alone.
  const std::string command = "exec env HOME='" + h + "' XDG_DATA_HOME='" + h +
                              "/data' XDG_STATE_HOME='" + h + "/state' XDG_CONFIG_HOME='" + h +
                              "/config' XDG_CACHE_HOME='" + h + "/cache' '" +
                              (bin / "corvak-driver").string() + "' > '" + out.string() + "'";
  FILE* in = ::popen(command.c_str(), "we");
  ASSERT_NE(in, nullptr);
  // Reads the output file from the start on each call. A last line that is still being written
  // parses to a discarded value instead of throwing; it matches no test and is read again,
  // complete, on a later round.
  const auto lines = [&] {
    std::vector<json> found;
    std::istringstream text(testing::read_file(out));
    for (std::string line; std::getline(text, line);)
      found.push_back(json::parse(line, nullptr, false));
    return found;
  };
  // Looks every 50 milliseconds until the session's usual patience runs out, then returns nothing,
  // so that a silent driver fails the test and does not hang it.
  const auto wait_for = [&](const std::function<bool(const json&)>& test) -> std::optional<json> {
    const auto until = std::chrono::steady_clock::now() + DriverSession::kPatience;
    while (std::chrono::steady_clock::now() < until) {
      for (const auto& l : lines())
        if (test(l)) return l;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
  };
  const auto send = [&](int id, const char* cmd) {
    const std::string line = json{{"id", id}, {"cmd", cmd}, {"args", json::object()}}.dump() + "\n";
    std::fwrite(line.data(), 1, line.size(), in);
    // The pipe is buffered. Without the flush the command could stay in this process, and the wait
    // below would run to its limit.
    std::fflush(in);
    return wait_for([id](const json& l) { return l.contains("id") && l["id"] == id; });
  };

  // No command has been sent at this point: the installation starts with the driver and reports
  // its failure unasked.
  const auto event = wait_for(
      [](const json& l) { return l.contains("event") && l["event"] == "sense_seed_error"; });
  const std::string corrupt = error_key_message("error.backend.download_corrupt");
  ASSERT_TRUE(event) << testing::read_file(out);
  EXPECT_EQ((*event)["payload"], corrupt);
  EXPECT_EQ(corrupt, "corvak:error:{\"key\":\"error.backend.download_corrupt\"}");
  // Asking twice shows that the failure is kept and given again, not used up by the first answer.
  for (int id : {1, 2}) {
    auto answer = send(id, "sense_tohum_durumu");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->value("err", ""), corrupt) << "on every asking: " << answer->dump();
  }
  ::pclose(in);
  // Closing the pipe ends the driver's input and waits for it to exit, so the log is read after
  // its last line is written.
  const std::string log_text = testing::read_file(home_.path() / "state" / "Corvak" / "corvak.log");
  EXPECT_NE(log_text.find("Sense tohumlama: manifestte yok: ggml-large-v3-turbo-q5_0.bin"),
            std::string::npos)
      << log_text;
  // Neither the model under its final name nor the half-installed file with the extra ending may
  // be left behind.
  EXPECT_FALSE(fs::exists(data() / "models" / "ggml-large-v3-turbo-q5_0.bin"));
  EXPECT_FALSE(fs::exists(data() / "models" / "ggml-large-v3-turbo-q5_0.bin.tohumlaniyor"));
}

}  // namespace
}  // namespace corvak
