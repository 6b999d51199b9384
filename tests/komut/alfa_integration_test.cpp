// The usage-measurement commands, the performance ledger's report and the
// built-in benchmark through corvak-driver, as the page calls them.
#include <gtest/gtest.h>

#include <regex>

#include "support/driver_session.h"
#include "support/temp_dir.h"

namespace {

using corvak::testing::DriverSession;
using corvak::testing::TempDir;
using nlohmann::json;

// Each test gets a new home folder and its own driver process, so settings and counters do not
// leak from one test to the next. The helpers record failures without ending the test.
class AlfaCommands : public ::testing::Test {
 protected:
  // The setting goes with the raw SQL requests that sql() and holds() send; the sessions of
  // AlfaExit run without it and send none.
  AlfaCommands() : session(home.path(), "CORVAK_DRIVER_SQL=1") {}

  json ok(const std::string& cmd, const json& args = json::object()) {
    // The number is raised before each request, so no two requests of a session share one and an
    // answer can be matched to its call.
    const json answer = session.call(++id, cmd, args);
    EXPECT_TRUE(answer.contains("ok")) << cmd << ": " << answer.dump();
    // A command may succeed with null, and a failed one yields null here too; the check above is
    // what tells them apart.
    return answer.value("ok", json());
  }
  json err(const std::string& cmd, const json& args) {
    const json answer = session.call(++id, cmd, args);
    EXPECT_TRUE(answer.contains("err")) << cmd << ": " << answer.dump();
    return answer.value("err", json());
  }
  // A failed assertion leaves this helper alone, not the calling test, which goes on with its next
  // statement.
  void sql(const std::string& text) {
    session.send({{"id", ++id}, {"sql", text}});
    const json answer = session.answer(id);
    ASSERT_TRUE(answer.contains("ok")) << text << ": " << answer.dump();
  }
  // Runs SQL that fails (integer overflow) unless `condition` holds.
  bool holds(const std::string& condition) {
    // CASE evaluates the ELSE branch only when the condition is false or NULL, so a condition that
    // yields NULL counts as not holding. This turns a question about the tables into plain success
    // or failure.
    session.send(
        {{"id", ++id},
         {"sql", "SELECT CASE WHEN " + condition + " THEN 1 ELSE abs(-9223372036854775808) END"}});
    return session.answer(id).contains("ok");
  }
  // The counters stored since the last look (the preview stores memory first).
  // What was counted since the last call. The start-up sweep of orphaned
  // helpers runs on its own thread and counts whatever other runs on the
  // machine left behind, whenever it ends, so its counter is left out.
  json counters() {
    // The order matters. The preview writes the counts in memory to the table and reports them,
    // then the delete clears them. Deleting first would leave the freshly stored counts in the
    // table, and the next call would report them again.
    const json preview = ok("alpha_measurement_preview");
    sql("DELETE FROM alfa_olcum");
    json counted = json::parse(preview.get<std::string>())["sayaclar"];
    counted.erase("oturum.oksuz_surec");
    return counted;
  }

  // Members are built in this order and destroyed in reverse: the folder must exist before the
  // driver starts in it and must outlive the driver.
  TempDir home;
  DriverSession session;
  int id = 0;
};

TEST_F(AlfaCommands, StatusFollowsTheSettings) {
  struct Row {
    // Consent has three states in the answer: no row gives null, "1" gives true, and the other
    // values tried here give false.
    const char* consent;  // nullptr: no row
    const char* sent_at;
    json onay, son, sonraki;
  };
  // The next send is one day after the last, 5000 + 86400 = 91400, and is given just when consent
  // is on and the stored time can be read. "+7" reads as 7; a word or a number too large for 64
  // bits reads as null, although consent itself stays true.
  const Row rows[] = {
      {nullptr, "5000", nullptr, 5000, nullptr},
      {"0", "5000", false, 5000, nullptr},
      {"1", "5000", true, 5000, 5000 + 86400},
      {"1", "+7", true, 7, 7 + 86400},
      {"1", "beş", true, nullptr, nullptr},
      {"1", "99999999999999999999", true, nullptr, nullptr},
      {"evet", "5000", false, 5000, nullptr},
  };
  for (const Row& row : rows) {
    // All rows run against one driver, so the settings of the row before must go first. The new
    // values are seen without a restart.
    sql("DELETE FROM settings WHERE key LIKE 'alpha.%'");
    if (row.consent)
      sql(std::string("INSERT INTO settings VALUES ('alpha.measurement', '") + row.consent + "')");
    sql(std::string("INSERT INTO settings VALUES ('alpha.measurement_sent_at', '") + row.sent_at +
        "')");
    const json status = ok("alpha_measurement_status");
    // The whole object is compared, so a member added to the status, or a false in place of null,
    // fails the row.
    EXPECT_EQ(status, (json{{"uygun", true},
                            {"onay", row.onay},
                            {"kimlik", nullptr},
                            {"son_gonderim", row.son},
                            {"sonraki_gonderim", row.sonraki}}))
        << (row.consent ? row.consent : "-") << " " << row.sent_at;
  }
}

TEST_F(AlfaCommands, SwitchingKeepsOneIdentityAndOffClearsWhatWasStored) {
  const json none = ok("alpha_measurement_status");
  EXPECT_EQ(none["onay"], nullptr);
  EXPECT_EQ(none["sonraki_gonderim"], nullptr);

  const json first = ok("alpha_measurement_set", {{"acik", true}});
  // The checks below read this value as a string, so the test stops here if it is not one.
  ASSERT_TRUE(first["kimlik"].is_string()) << first.dump();
  EXPECT_TRUE(std::regex_match(first["kimlik"].get<std::string>(), std::regex("[0-9a-f]{32}")))
      << first.dump();
  EXPECT_EQ(first["onay"], true);
  // Switching on for the first time already sets a last-send time, so the first real send falls
  // due a day later and not at once.
  EXPECT_EQ(first["sonraki_gonderim"], first["son_gonderim"].get<std::int64_t>() + 86400);
  // Moving the time back to 1000 makes a reset visible: if switching on again wrote a new time,
  // the comparison below would not find 1000.
  sql("UPDATE settings SET value = '1000' WHERE key = 'alpha.measurement_sent_at'");
  const json again = ok("alpha_measurement_set", {{"acik", true}});
  EXPECT_EQ(again["kimlik"], first["kimlik"]);
  EXPECT_EQ(again["son_gonderim"], 1000);

  // One row goes into each of the three measurement tables, so that switching off has something to
  // clear in all of them.
  sql("INSERT INTO alfa_olcum VALUES ('a.b', 3); INSERT INTO alfa_olcum_gun VALUES (9);"
      "INSERT INTO alfa_olay VALUES ('9:x', '{}')");
  const json off = ok("alpha_measurement_set", {{"acik", false}});
  EXPECT_EQ(off["onay"], false);
  EXPECT_EQ(off["kimlik"], first["kimlik"]);
  // Switching off clears the measurements but keeps the identity and the last-send time; only the
  // next send disappears.
  EXPECT_EQ(off["son_gonderim"], 1000);
  EXPECT_EQ(off["sonraki_gonderim"], nullptr);
  // The preview command answers with a string that itself holds JSON, so it has to be parsed a
  // second time.
  const json preview = json::parse(ok("alpha_measurement_preview").get<std::string>());
  EXPECT_EQ(preview["sayaclar"], json::object());
  EXPECT_EQ(preview["gun"], 0);
  // Without stored events the member is left out altogether, not written as an empty list.
  EXPECT_FALSE(preview.contains("olaylar"));

  EXPECT_EQ(ok("alpha_measurement_set", {{"acik", true}})["kimlik"], first["kimlik"]);
  // The value must be a real boolean; a word is refused with an error.
  EXPECT_TRUE(err("alpha_measurement_set", {{"acik", "yes"}}).is_string());
}

TEST_F(AlfaCommands, PagePairsBecomeCountersByTheirRules) {
  ok("alpha_measurement_set", {{"acik", true}});
  (void)counters();  // what start-up counted is out of the way
  // Valid and invalid names are mixed on purpose. Those with a capital, an unlisted ending or an
  // unknown name leave no counter and do not fail the call.
  const json pairs = json::array({
      json::array({"komut.ara", 120}),
      json::array({"komut.Ara", 120}),
      json::array({"komut.ab", 120}),
      json::array({"ozellik.duello", 0}),
      json::array({"ozellik.duello", 50000}),
      json::array({"kaydirma_kare", 50000}),
      json::array({"uyari.notify.Disk-Full", 7}),
      json::array({"donma_ms", 1500}),
      json::array({"ortam.tema.koyu", 1}),
      json::array({"ortam.tema.mor", 1}),
      json::array({"eleme.tus.space", 2}),
      json::array({"soru.fayda.6", 1}),
      json::array({"katalog_acilis_ms", 9000}),
      json::array({"bilinmeyen", 4}),
  });
  EXPECT_EQ(ok("alpha_on_yuz_sayaclari", {{"sayaclar", pairs}}), nullptr);
  // The two ozellik.duello pairs show the limits for one pair: 0 is raised to 1 and 50000 cut to
  // 10000, together 10001. Scroll frames keep their full 50000. A notice counts once whatever its
  // number, with its name lowercased and its separators turned into underscores. A freeze of 1500
  // ms adds both a count and a duration bucket.
  EXPECT_EQ(counters(), (json{{"donma.ms.lt2000", 1},
                              {"donma.sayi", 1},
                              {"eleme.tus.space", 2},
                              {"kaydirma.kare", 50000},
                              {"katalog.acilis_ms.ge8000", 1},
                              {"komut.ara.lt150", 1},
                              {"ortam.tema.koyu", 1},
                              {"ozellik.duello", 10001},
                              {"uyari.notify_disk_full", 1}}));

  json many = json::array();
  // The 300 pairs use up what one call may carry. The scroll-frame pair after them is number 301
  // and must leave no trace in the counters.
  for (int i = 0; i < 300; ++i) many.push_back(json::array({"kaydirma_gec", 1}));
  many.push_back(json::array({"kaydirma_kare", 1}));
  ok("alpha_on_yuz_sayaclari", {{"sayaclar", many}});
  EXPECT_EQ(counters(), (json{{"kaydirma.gec", 300}}));

  // A malformed pair fails the whole call before anything is counted.
  const json bad_rows[] = {
      json::array({json::array({"kaydirma_gec", 1}), json::array({"kaydirma_gec", -1})}),
      json::array({json::array({"kaydirma_gec", 1}), json::array({"kaydirma_gec", 1.5})}),
      json::array({json::array({"kaydirma_gec", 1}), json::array({"kaydirma_gec"})}),
      json::array({json::array({"kaydirma_gec", 1}), json::array({"kaydirma_gec", 1, 2})}),
  };
  for (const json& bad : bad_rows)
    EXPECT_TRUE(err("alpha_on_yuz_sayaclari", {{"sayaclar", bad}}).is_string());
  EXPECT_TRUE(err("alpha_on_yuz_sayaclari", json::object()).is_string());
  // Every bad list above except the missing one starts with a valid pair, so counting pairs before
  // checking them all would show up here.
  EXPECT_EQ(counters(), json::object());
}

// One send of the page: the start, a freeze, the lenvor view opening and
// waiting, playbacks watched and stalled, grid scroll frames and a notice.
const json kPageSend = json::array({
    json::array({"katalog_acilis_ms", 1400}),
    json::array({"donma_ms", 1200}),
    json::array({"lenvor_acilis_ms", 180}),
    json::array({"lenvor_bekleme", 2}),
    json::array({"oynatma_izlenen", 3}),
    json::array({"oynatma_takilma", 1}),
    json::array({"kaydirma_kare", 240}),
    json::array({"kaydirma_gec", 7}),
    json::array({"uyari.transfer.wrong_disk", 1}),
});

TEST_F(AlfaCommands, EveryPageMeasureIsCountedWithConsent) {
  ok("alpha_measurement_set", {{"acik", true}});
  (void)counters();  // what start-up counted is out of the way
  EXPECT_EQ(ok("alpha_on_yuz_sayaclari", {{"sayaclar", kPageSend}}), nullptr);
  // counters() is not used here because it empties the table, and the last check of this test
  // reads a stored row. The orphan counter is therefore removed by hand.
  json counted = json::parse(ok("alpha_measurement_preview").get<std::string>())["sayaclar"];
  counted.erase("oturum.oksuz_surec");
  EXPECT_EQ(counted, (json{{"donma.ms.lt2000", 1},
                           {"donma.sayi", 1},
                           {"kaydirma.gec", 7},
                           {"kaydirma.kare", 240},
                           {"katalog.acilis_ms.lt2000", 1},
                           {"lenvor.acilis_ms.lt250", 1},
                           {"lenvor.bekleme", 2},
                           {"oynatma.izlenen", 3},
                           {"oynatma.takilma", 1},
                           {"uyari.transfer_wrong_disk", 1}}));
  // The preview does more than report: by now the count is in the table itself.
  EXPECT_TRUE(holds("(SELECT deger FROM alfa_olcum WHERE anahtar = 'kaydirma.kare') = 240"));
}

TEST_F(AlfaCommands, NoPageMeasureIsStoredWithoutConsent) {
  // The first pass runs while the question has not been answered, the second after an explicit
  // refusal; both must store nothing.
  for (const bool answered : {false, true}) {
    if (answered) ok("alpha_measurement_set", {{"acik", false}});
    EXPECT_EQ(ok("alpha_on_yuz_sayaclari", {{"sayaclar", kPageSend}}), nullptr);
    const json summary = json::parse(ok("alpha_measurement_preview").get<std::string>());
    // The orphan counter is not set aside here, because without consent even the start-up sweep
    // may not be counted.
    EXPECT_EQ(summary["sayaclar"], json::object()) << answered;
    EXPECT_TRUE(holds("NOT EXISTS (SELECT 1 FROM alfa_olcum)")) << answered;
    EXPECT_TRUE(holds("NOT EXISTS (SELECT 1 FROM alfa_olcum_gun)")) << answered;
  }
}

TEST_F(AlfaCommands, WrongChipsAndResultsCountOnlyValidMarks) {
  ok("alpha_measurement_set", {{"acik", true}});
  (void)counters();
  // A chip counts when it starts with "sense_" and has no capitals; an empty rest is accepted. The
  // other three are answered with null as well, so the page cannot tell that they were dropped.
  for (const char* chip : {"sense_", "sense_gun_isigi", "Sense_x", "sense_Buyuk", "gun_isigi"})
    EXPECT_EQ(ok("alpha_cip_yanlis", {{"klip", 4}, {"cip", chip}}), nullptr) << chip;
  // No search was made: a wrong-result mark counts nothing.
  EXPECT_EQ(ok("alpha_arama_yanlis", {{"klip", 4}}), nullptr);
  EXPECT_EQ(counters(), (json{{"cip.sense_.yanlis.na", 1}, {"cip.sense_gun_isigi.yanlis.na", 1}}));
  // The clip must be a number; "4" as text is an error and not converted.
  EXPECT_TRUE(err("alpha_cip_yanlis", {{"klip", "4"}, {"cip", "sense_"}}).is_string());
}

TEST_F(AlfaCommands, PreviewIsTheIndentedSummary) {
  ok("alpha_measurement_set", {{"acik", true}});
  ok("alpha_on_yuz_sayaclari", {{"sayaclar", json::array({json::array({"eleme.geri_al", 3})})}});
  const std::string text = ok("alpha_measurement_preview").get<std::string>();
  // The ordered type keeps the members as they were written. Printing it again with an indent of
  // two gives the same text only if order, spacing and escaping all agree.
  const auto doc = nlohmann::ordered_json::parse(text);
  EXPECT_EQ(doc.dump(2), text);
  std::vector<std::string> members;
  for (const auto& [key, _] : doc.items()) members.push_back(key);
  EXPECT_EQ(members, (std::vector<std::string>{"kimlik", "surum", "donanim", "katalog", "gun",
                                               "gonderim", "sayaclar"}));
  EXPECT_EQ(doc["surum"], "0.9.1");
  // The catalogue's size is given as a range, so an empty catalogue reads "0-99" and not 0.
  EXPECT_EQ(doc["katalog"], "0-99");
  EXPECT_EQ(doc["gun"], 1);
  EXPECT_EQ(doc["sayaclar"]["eleme.geri_al"], 3);
  EXPECT_TRUE(doc["donanim"].get<std::string>().starts_with("Linux")) << doc["donanim"];
}

TEST(AlfaExit, TheRunsCountsAreStoredAtExitOnlyWithConsent) {
  struct Row {
    bool consent;
    bool stored;
  };
  // The first run either stores its counts at exit or drops them, depending on consent.
  for (const Row row : {Row{true, true}, Row{false, false}}) {
    TempDir home;
    {
      // The scope and the checked close end the first process before another opens the same
      // folder; the counts are stored at that exit.
      DriverSession first(home.path());
      first.call(1, "alpha_measurement_set", {{"acik", row.consent}});
      first.call(2, "alpha_on_yuz_sayaclari",
                 {{"sayaclar", json::array({json::array({"eleme.geri_al", 2})})}});
      ASSERT_EQ(first.close(), 0);
    }
    DriverSession second(home.path());
    // Consent is switched on here for both rows so that anything stored would be reported. With
    // consent refused in the first run, the counter must still be missing, which reads as 0.
    second.call(2, "alpha_measurement_set", {{"acik", true}});
    const json preview =
        json::parse(second.call(3, "alpha_measurement_preview")["ok"].get<std::string>());
    EXPECT_EQ(preview["sayaclar"].value("eleme.geri_al", 0), row.stored ? 2 : 0) << row.consent;
  }
}

TEST_F(AlfaCommands, PerformanceReportAndReset) {
  const json report = ok("perf_report");
  // The checks index up to 16, so a shorter report must stop the test here.
  ASSERT_EQ(report.size(), 17u);
  EXPECT_EQ(report[0]["op"], "probe");
  EXPECT_EQ(report[16]["op"], "link_isaret");
  EXPECT_EQ(ok("reset_perf"), nullptr);
  // A reset keeps a row for every operation and sets its numbers to zero; it does not empty the
  // report.
  for (const json& row : ok("perf_report"))
    EXPECT_EQ(
        row,
        (json{{"op", row["op"]}, {"count", 0}, {"total_ms", 0}, {"avg_ms", 0}, {"duvar_ms", 0}}));
  const std::string ledger =
      corvak::testing::read_file(home.path() / "data" / "com.nalvoworks.corvak" / "performans.tsv");
  // The reset also reaches the file on disk, with one line for each of the 17 operations.
  EXPECT_EQ(std::count(ledger.begin(), ledger.end(), '\n'), 17) << ledger;
  EXPECT_TRUE(ledger.starts_with("probe\t0\t0\t0\nthumb\t0\t0\t0\n")) << ledger;
}

TEST_F(AlfaCommands, BenchmarkCountsWhatItsStepsProduce) {
  sql("INSERT INTO files (path, file_name, size, created_at) VALUES "
      "('/k/a.mov', 'a.mov', 1, 0), ('/k/b.mov', 'b.mov', 1, 0), ('/k/c.mov', 'c.mov', 1, 0)");
  const json result = ok("olcum_kosumu", {{"tur", 1}});
  EXPECT_EQ(result["klip_sayisi"], 3);
  const json& steps = result["adimlar"];
  EXPECT_EQ(steps[0]["miktar"], 3);
  // An empty list is the two bytes "[]", so more than 2 shows that the three clips were really
  // written out.
  EXPECT_GT(steps[1]["miktar"].get<std::int64_t>(), 2);
  EXPECT_EQ(steps[5]["miktar"], 3);
  // The statistics step counts one result however many clips there are; the empty catalogue below
  // gives 1 as well.
  EXPECT_EQ(steps[7]["miktar"], 1);
  EXPECT_EQ(steps[0]["birim"], "satır");
  EXPECT_EQ(steps[1]["birim"], "bayt");
  EXPECT_EQ(steps[4]["birim"], "eşleşme");
  EXPECT_EQ(steps[7]["aciklama"],
            "db::stats — üst çubuk sayaçları. Her karardan sonra tazeleniyor.");
}

TEST_F(AlfaCommands, BenchmarkOnAnEmptyCatalogue) {
  const json result = ok("olcum_kosumu", {{"tur", 4}});
  EXPECT_EQ(result["klip_sayisi"], 0);
  // The schema alone takes up space, so the size is above zero before the first clip.
  EXPECT_GT(result["veritabani_bayt"].get<std::int64_t>(), 0);
  ASSERT_EQ(result["adimlar"].size(), 8u);
  // Amounts are what each step produced: no rows for the queries, 2 for the bytes of "[]", and 1
  // for the statistics.
  const std::pair<const char*, std::int64_t> steps[] = {
      {"Listeleme sorgusu (tümü)", 0},
      {"JSON'a çevirme", 2},
      {"Gelen kutusu sorgusu", 0},
      {"Filtreli sorgu (iki koşul)", 0},
      {"Metin araması", 0},
      {"Ada göre sıralama", 0},
      {"Kopya listesi", 0},
      {"İstatistikler", 1},
  };
  for (std::size_t i = 0; i < 8; ++i) {
    const json& step = result["adimlar"][i];
    EXPECT_EQ(step["ad"], steps[i].first);
    EXPECT_EQ(step["miktar"], steps[i].second) << steps[i].first;
    EXPECT_EQ(step["tur"], 4);
    // Best, median and worst must be in order. The times themselves depend on the machine and are
    // not compared with fixed values.
    EXPECT_LE(step["en_iyi_ms"].get<double>(), step["ortanca_ms"].get<double>());
    EXPECT_LE(step["ortanca_ms"].get<double>(), step["en_kotu_ms"].get<double>());
  }
  // The number of rounds is 1 when not given and is held between 1 and 50: 0 becomes 1 and 80
  // becomes 50.
  EXPECT_EQ(ok("olcum_kosumu", json::object())["adimlar"][0]["tur"], 1);
  EXPECT_EQ(ok("olcum_kosumu", {{"tur", 0}})["adimlar"][0]["tur"], 1);
  EXPECT_EQ(ok("olcum_kosumu", {{"tur", 80}})["adimlar"][7]["tur"], 50);
}

}  // namespace
