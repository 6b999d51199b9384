// The half-done transfer commands through corvak-driver, over journals that
// an earlier run left in the data folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "karma/karma.h"
#include "mhl/mhl.h"
#include "support/driver_run.h"
#include "support/driver_session.h"
#include "support/temp_dir.h"
#include "transfer/journal.h"

namespace corvak {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::DriverHome;
using namespace transfer;

const Birim kMissingCard{"/nonexistent-corvak/A001", "1234-ABCD", "A001", false};
const Birim kRootTarget{"/", std::nullopt, "", true};

// A journal as an earlier run leaves it: its start line, its volumes and the
// lines that follow.
void write_journal(const fs::path& data, const std::string& id, const std::string& hedef,
                   const json& args, const std::vector<Satir>& lines) {
  const fs::path folder = data / "aktarim-isleri";
  fs::create_directories(folder);
  std::string text = journal_line_text(satir::Bas{"offload_apply", args, hedef, 1700000000, false});
  for (const auto& line : lines) text += journal_line_text(line);
  testing::write_file(folder / (id + ".jsonl"), text);
}

json offload_args(const json& root, const std::string& hedef) {
  return {{"kokler", json::array({root})}, {"hedef", hedef}};
}

json ok(const testing::DriverRun& run, int id) {
  const json a = run.answer(id);
  return a.contains("ok") ? a["ok"] : json{{"err", a.value("err", json("no answer"))}};
}

json row_of(const json& rows, const std::string& id) {
  for (const auto& row : rows)
    if (row["id"] == id) return row;
  return nullptr;
}

TEST(YarimAktarimlar, WithoutHalfDoneTransfersTheListIsEmpty) {
  DriverHome home;
  const auto run = home.run({{{"id", 1}, {"cmd", "yarim_aktarimlar"}}});
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(ok(run, 1), json::array());
}

TEST(YarimAktarimlar, ConfirmingAndForgettingHalfDoneTransfers) {
  DriverHome home;
  // Both were paused when the application ended: they wait for the user.
  const satir::Hal paused{TransferState::Duraklatildi, std::nullopt, 3};
  for (const std::string id : {"1700000000-1-1", "1700000000-1-2"}) {
    write_journal(home.data(), id, "/srv/" + id,
                  offload_args(json::array({kMissingCard.yol, nullptr}), "/srv/" + id),
                  {satir::BirimLine{kMissingCard}, paused});
  }
  testing::DriverSession driver(home.path());
  ASSERT_TRUE(driver.started());
  const json before = driver.call(1, "yarim_aktarimlar")["ok"];
  ASSERT_EQ(before.size(), 2u);
  for (const auto& row : before) {
    EXPECT_TRUE(row["onay_bekliyor"]);
    EXPECT_TRUE(row["duraklatilmisti"]);
    EXPECT_EQ(row["biten"], 3);
    EXPECT_EQ(row["eksik"], json::array({"A001"}));
  }
  // Without an id the job registered last (the list's first row) is confirmed.
  const std::string last = before[0]["id"];
  const std::string other = before[1]["id"];
  EXPECT_EQ(driver.call(2, "yarim_aktarim_surdur")["ok"], nullptr);
  const json after = driver.call(3, "yarim_aktarimlar")["ok"];
  EXPECT_FALSE(row_of(after, last)["onay_bekliyor"]);
  EXPECT_FALSE(row_of(after, last)["duraklatilmisti"]);
  EXPECT_TRUE(row_of(after, other)["onay_bekliyor"]);
  const std::size_t lists = driver.events("yarim-aktarim").size();
  EXPECT_GE(lists, 1u);
  // An id that names no half-done job changes nothing but still re-emits the list.
  EXPECT_EQ(driver.call(4, "yarim_aktarim_surdur", {{"id", "yok"}})["ok"], nullptr);
  EXPECT_EQ(driver.call(5, "yarim_aktarim_unut", {{"id", other}})["ok"], nullptr);
  EXPECT_NE(driver.call(6, "yarim_aktarim_surdur", {{"id", 5}})["err"].get<std::string>().find(
                "invalid type: integer `5`"),
            std::string::npos);
  EXPECT_EQ(driver.call(7, "yarim_aktarimlar")["ok"].size(), 1u);
  ASSERT_EQ(driver.close(), 0);
  EXPECT_GE(driver.events("yarim-aktarim").size(), lists + 2);

  const fs::path folder = home.data() / "aktarim-isleri";
  EXPECT_FALSE(fs::exists(folder / (other + ".jsonl")));
  EXPECT_NE(testing::read_file(folder / (last + ".jsonl"))
                .find(R"({"t":"hal","hal":"bekliyor","kopan":null,"biten":3})"),
            std::string::npos);
  // The forgotten job does not come back at the next start; the confirmed
  // one comes back confirmed.
  const auto again = home.run({{{"id", 1}, {"cmd", "yarim_aktarimlar"}}});
  const json rows = ok(again, 1);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["id"], last);
  EXPECT_FALSE(rows[0]["onay_bekliyor"]);
}

TEST(YarimAktarimlar, JournalledRootsAreReadBackForTheRestart) {
  // Running when the application ended, all volumes there: each is restarted
  // by itself, one pass after the other, 3 s apart.
  DriverHome home;
  const std::string gone = (home.path() / "yok").string();
  write_journal(home.data(), "1700000000-1-1", "/srv/a",
                offload_args(json::array({gone, nullptr}), "/srv/a"),
                {satir::BirimLine{kRootTarget}});
  write_journal(home.data(), "1700000000-1-2", "/srv/b",
                offload_args(json::array({gone}), "/srv/b"), {satir::BirimLine{kRootTarget}});
  testing::DriverSession driver(home.path());
  ASSERT_TRUE(driver.started());
  const auto both_done =
      driver.wait_for([&](const json&) { return driver.events("aktarim-surdu-bitti").size() >= 2; },
                      std::chrono::seconds(40));
  ASSERT_TRUE(both_done) << driver.log();
  const json rows = driver.call(1, "yarim_aktarimlar")["ok"];
  ASSERT_EQ(driver.close(), 0);

  const auto finished = driver.events("aktarim-surdu-bitti");
  const auto finished_for = [&](const std::string& hedef) {
    for (const auto& f : finished)
      if (f["hedef"] == hedef) return f;
    return json();
  };
  // [path, null] reads as {path}: the restart reaches the command itself,
  // whatever the command then answers.
  const json a = finished_for("/srv/a");
  ASSERT_TRUE(a.is_object()) << json(finished).dump();
  EXPECT_TRUE(a["sonuc"].is_object() || !a["hata"].get<std::string>().starts_with("kokler:"));
  // A one-element root does not; the job keeps the text as its block.
  const std::string refused = "kokler: invalid length 1, expected 2 elements";
  EXPECT_EQ(finished_for("/srv/b")["hata"], refused);
  EXPECT_EQ(finished_for("/srv/b")["sonuc"], nullptr);
  EXPECT_EQ(row_of(rows, "1700000000-1-2")["engel"], refused);
  EXPECT_NE(driver.log().find("[uyarı] yarım aktarım sürdürülemedi: " + refused),
            std::string::npos);

  // A restart refused before it took its job over sends no resume notice.
  for (const auto& notice : driver.events("aktarim-surdu"))
    EXPECT_EQ(notice, (json{{"komut", "offload_apply"}, {"ad", "a"}, {"neden", "onaylandi"}}));
}

TEST(ImportDurdur, StopsTheRunningTransferOnceAndNoOtherJob) {
  // A hash-list check held between files by the transfer pause is the
  // running transfer here.
  DriverHome home;
  const fs::path folder = home.path() / "kopya";
  fs::create_directories(folder);
  testing::write_file(folder / "a.mov", "abc");
  ASSERT_TRUE(mhl::write_mhl_manifest(
      folder, {{std::nullopt, "a.mov", hex16(xxh64_of(std::string("abc"))), 3}}, 1741947302,
      std::nullopt, {}));

  testing::DriverSession driver(home.path());
  ASSERT_TRUE(driver.started());
  EXPECT_EQ(driver.call(1, "set_background_job_paused", {{"job", "aktarma"}, {"paused", true}}),
            (json{{"id", 1}, {"ok", nullptr}}));
  driver.send({{"id", 2}, {"cmd", "mhl_dogrula"}, {"args", {{"yol", folder.string()}}}});
  ASSERT_TRUE(
      driver.wait_for([](const json& l) { return l.value("event", "") == "mhl-dogrulama"; }));
  const json state = driver.call(3, "makine_durumu")["ok"];
  ASSERT_TRUE(state.contains("isler")) << state.dump();
  ASSERT_EQ(state["isler"].size(), 1u) << state.dump();
  const std::uint64_t running = state["isler"][0]["id"];

  EXPECT_EQ(driver.call(4, "import_durdur", {{"id", running}})["ok"], "uygulandi");
  // A stopped check may end before the second request: then it runs no more.
  EXPECT_THAT(driver.call(5, "import_durdur", {{"id", running}})["ok"].get<std::string>(),
              ::testing::AnyOf("zaten", "calismiyor"));
  EXPECT_EQ(driver.call(6, "aktarma_birak", {{"id", running + 1}})["ok"], "calismiyor");
  EXPECT_EQ(driver.call(7, "aktarma_birak", {{"id", -1}})["err"].is_string(), true);
  driver.call(8, "set_background_job_paused", {{"job", "aktarma"}, {"paused", false}});
  ASSERT_EQ(driver.close(), 0);
  const std::string log = driver.log();
  std::size_t lines = 0;
  for (auto at = log.find("içe aktarma kullanıcı isteğiyle durduruldu"); at != std::string::npos;
       at = log.find("içe aktarma kullanıcı isteğiyle durduruldu", at + 1))
    ++lines;
  EXPECT_EQ(lines, 1u);
  EXPECT_EQ(log.find("aktarma kullanıcı isteğiyle bırakıldı"), std::string::npos);
}

}  // namespace
}  // namespace corvak
