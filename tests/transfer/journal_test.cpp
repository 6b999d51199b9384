/*
 * Checks the text form of transfer journals and the jobs rebuilt from them. Records are first
 * written as lines of compact JSON and read back, along with lines the reader must refuse or skip.
 * The Replay tests then put such lines into files under a temporary folder and read the whole
 * folder into a registry, where a start line makes the job and later lines fill in its state,
 * verified files and extras. The last test fixes the JSON row that describes one transfer to a
 * caller.
 */
#include "transfer/journal.h"

#include <gtest/gtest.h>

#include <regex>

#include "support/temp_dir.h"
#include "transfer/registry.h"

namespace corvak::transfer {
namespace {
using testing::read_file;
using testing::TempDir;
using testing::write_file;

TEST(JournalLines, WrittenCompactInFixedOrder) {
  // The time is above 2^53, so it survives only as an integer; passing through a double would
  // change its last digits.
  const Dogrulanan d{"/t/A001.MOV", 12, 1700000000123456789, std::nullopt};
  // An unset karma is left out of the line, while an unset kimlik further down is written as null.
  // The reader takes both forms.
  EXPECT_EQ(
      journal_line_text(satir::Dosya{d}),
      "{\"t\":\"dosya\",\"yol\":\"/t/A001.MOV\",\"boy\":12,\"degisme\":1700000000123456789}\n");
  EXPECT_EQ(journal_line_text(satir::Hal{TransferState::Bekliyor, "KART", 3}),
            "{\"t\":\"hal\",\"hal\":\"bekliyor\",\"kopan\":\"KART\",\"biten\":3}\n");
  // The record's own members keep a fixed order, but args is a plain nlohmann::json object, which
  // sorts its keys: b and a go in, a and b come out.
  EXPECT_EQ(
      journal_line_text(satir::Bas{"offload_apply", {{"b", 1}, {"a", 2}}, "/t", 5, false}),
      "{\"t\":\"bas\",\"komut\":\"offload_apply\",\"args\":{\"a\":2,\"b\":1},\"hedef\":\"/t\","
      "\"baslangic\":5,\"sirada\":false}\n");
  EXPECT_EQ(journal_line_text(satir::BirimLine{{"/media/u/CARD", std::nullopt, "CARD", false}}),
            "{\"t\":\"birim\",\"yol\":\"/media/u/"
            "CARD\",\"kimlik\":null,\"ad\":\"CARD\",\"hedef\":false}\n");
}

// A new kind of record belongs in this list too. The samples also cover a negative start time and
// arguments that are an array instead of an object.
TEST(JournalLines, EveryVariantReadsBackAsWritten) {
  const std::vector<Satir> lines = {
      satir::Bas{"import_batch", {1, "x"}, "/h", -3, true},
      satir::BirimLine{{"/media/u/C", "uuid", "C", true}},
      satir::Dosya{{"/a", 1, 2, "00ff"}},
      satir::Toplam{7},
      satir::Klasor{"/src", "2026-12-16"},
      satir::Hal{TransferState::Duraklatildi, std::nullopt, 9},
      satir::Yedek{{"/b", 3, 4, std::nullopt}},
      satir::Ek{"kaynak_ad", "Kart"},
      satir::Tur{{{"k", 1}}},
  };
  for (const auto& line : lines) {
    std::string text = journal_line_text(line);
    // journal_line_text ends the line with a newline, while read_journal_record is given the bare
    // record.
    text.pop_back();
    const auto back = read_journal_record(text);
    ASSERT_TRUE(back) << text << ": " << back.error();
    EXPECT_EQ(back->index(), line.index());
    EXPECT_EQ(journal_line_text(*back), journal_line_text(line));
  }
}

TEST(JournalLines, ReaderDefaultsAndRefusals) {
  // Members may come in any order, here with the type last, and those left out of a birim take the
  // defaults checked below.
  const auto defaults = read_journal_record(R"({"yol":"/v","t":"birim"})");
  ASSERT_TRUE(defaults);
  const auto& b = std::get<satir::BirimLine>(*defaults).birim;
  EXPECT_EQ(b, (Birim{"/v", std::nullopt, "", false}));
  const auto null_karma =
      read_journal_record(R"({"t":"dosya","yol":"/a","boy":1,"degisme":2,"karma":null})");
  ASSERT_TRUE(null_karma);
  EXPECT_FALSE(std::get<satir::Dosya>(*null_karma).dosya.karma);
  // A state may also be given as a number, where 2 is Bekliyor and 4 is refused below. A member
  // the reader does not know is ignored.
  const auto numbered = read_journal_record(R"({"t":"hal","hal":2,"extra":true})");
  ASSERT_TRUE(numbered);
  EXPECT_EQ(std::get<satir::Hal>(*numbered).hal, TransferState::Bekliyor);

  for (const char* bad : {
           R"({"t":"toplam","toplam":1} x)",           // trailing characters
           R"({"t":"toplam"})",                        // missing member
           R"({"t":"toplam","toplam":1,"toplam":2})",  // a member twice
           R"({"t":"sonraki"})",                       // unknown variant
           R"({"t":"hal","hal":"bitti"})",             // unknown state
           R"({"t":"hal","hal":4})",
           R"({"t":"dosya","yol":"/a","boy":-1,"degisme":0})",
           R"(["t","bas"])",
           R"({"t":"dosya","yol":"/a","boy":1,"deg)",  // cut short by a crash
           "",
       }) {
    EXPECT_FALSE(read_journal_record(bad)) << bad;
  }
  // A job's arguments are read back on resume: a key repeated inside them
  // would silently choose one of the two values.
  const auto nested = read_journal_record(
      R"({"t":"bas","komut":"export_apply","args":{"rules":{"mode":"copy","mode":"move"}},)"
      R"("hedef":"/h","baslangic":1})");
  // The repeated key sits two levels down, in rules inside args, so the check has to reach nested
  // objects and not just the record's own members.
  ASSERT_FALSE(nested);
  EXPECT_EQ(nested.error(), "duplicate field `mode`");
}

// Of the five pieces, the first and the fourth survive: a carriage return before the newline does
// no harm, and the text that is not JSON, the empty line and the unfinished tail are dropped
// without ending the read.
TEST(JournalLines, FileReaderSkipsBadLinesAndKeepsOrder) {
  const auto lines = read_journal_lines(
      "{\"t\":\"toplam\",\"toplam\":1}\r\nnot "
      "json\n\n{\"t\":\"toplam\",\"toplam\":2}\n{\"t\":\"top");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(std::get<satir::Toplam>(lines[1]).toplam, 2u);
}

// Builds journals from single lines, so that a test can repeat, leave out or cut short any of them
// before the folder is read.
class Replay : public ::testing::Test {
 protected:
  // read_transfer_journals is given the parent directory and finds the journals under this name in
  // it.
  fs::path folder() const { return dir.path() / "aktarim-isleri"; }
  void journal(const std::string& name, const std::string& text) {
    fs::create_directories(folder());
    write_file(folder() / name, text);
  }
  static std::string bas(bool sirada = false) {
    return journal_line_text(
        satir::Bas{"offload_apply", nlohmann::json::object(), "/media/u/T/Kopya", 100, sirada});
  }
  static std::string dosya(const char* yol) {
    return journal_line_text(satir::Dosya{{yol, 1, 1, std::nullopt}});
  }
  static std::string hal(TransferState s, std::uint64_t biten) {
    return journal_line_text(satir::Hal{s, std::nullopt, biten});
  }
  testing::TempHome home;
  TempDir dir;
};

TEST_F(Replay, JobsComeBackWithTheirStateAndCounts) {
  // /a is verified twice but is one file, which makes two, and the state line's higher 5 wins. A
  // job journalled as running comes back waiting, since the process that ran it is gone.
  journal("1-2-1.jsonl",
          bas() + dosya("/a") + dosya("/b") + dosya("/a") + hal(TransferState::Calisiyor, 5));
  // The second start line at the end neither resets the paused state nor drops the files verified
  // before it.
  journal("1-2-2.jsonl",
          bas() + dosya("/a") + dosya("/b") + hal(TransferState::Duraklatildi, 1) + bas());
  // The state line is cut off and skipped, so the state comes from the start line alone, which
  // says queued.
  journal("1-2-3.jsonl", bas(true) + "{\"t\":\"hal\",\"hal\":\"sira");
  const auto registry = read_transfer_journals(dir.path());
  ASSERT_EQ(registry.jobs.size(), 3u);
  // Looking jobs up by id keeps the checks free of the order in which the folder is listed. The
  // pointers hold because registry.jobs is not changed afterwards.
  std::map<std::string, const TransferJob*> by_id;
  for (const auto& j : registry.jobs) by_id[j.id] = &j;

  EXPECT_EQ(by_id["1-2-1"]->hal, TransferState::Bekliyor);
  EXPECT_FALSE(by_id["1-2-1"]->onay_bekliyor);
  EXPECT_EQ(by_id["1-2-1"]->biten, 5u);
  EXPECT_EQ(by_id["1-2-2"]->hal, TransferState::Duraklatildi);
  EXPECT_TRUE(by_id["1-2-2"]->onay_bekliyor);
  EXPECT_EQ(by_id["1-2-2"]->biten, 2u);  // two verified files beat the journalled 1
  EXPECT_EQ(by_id["1-2-3"]->hal, TransferState::Sirada);
  EXPECT_TRUE(by_id["1-2-3"]->onay_bekliyor);

  const auto rows = half_done_status_rows(registry.jobs, nullptr);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](const auto& r) { return r.sirada; }), 1);
}

TEST_F(Replay, JournalsWithoutAReadableStartAreSetAsideNotLost) {
  // Both records are readable, but without a start line there is no command or target to rebuild a
  // job from. The file is renamed with its content kept.
  journal("9-9-1.jsonl", hal(TransferState::Calisiyor, 3) + dosya("/only/record.mov"));
  journal("9-9-2.jsonl", "garbage\n");
  journal("9-9-3.jsonl", "");
  // A valid start line does not help here: only names ending in .jsonl are taken for journals, and
  // others are left untouched.
  journal("9-9-4.json", bas());
  journal("notes", "x");
  // This one lies beside the journal folder, not in it, and reading the journals removes it.
  write_file(dir.path() / "yarim-aktarim.json", "{}");

  const auto registry = read_transfer_journals(dir.path());
  EXPECT_TRUE(registry.jobs.empty());
  EXPECT_FALSE(fs::exists(folder() / "9-9-1.jsonl"));
  EXPECT_NE(read_file(folder() / "9-9-1.jsonl.bozuk").find("/only/record.mov"), std::string::npos);
  EXPECT_TRUE(fs::exists(folder() / "9-9-2.jsonl.bozuk"));
  EXPECT_FALSE(fs::exists(folder() / "9-9-3.jsonl"));  // nothing in it to keep
  EXPECT_TRUE(fs::exists(folder() / "9-9-4.json"));
  EXPECT_TRUE(fs::exists(folder() / "notes"));
  EXPECT_FALSE(fs::exists(dir.path() / "yarim-aktarim.json"));
  // A second start does not take the set-aside file for a journal.
  EXPECT_TRUE(read_transfer_journals(dir.path()).jobs.empty());
}

TEST_F(Replay, ExtrasAreJournalledOnlyWhenTheyChange) {
  TransferRegistry registry{folder(), {}, {}, 0};
  const std::string id = next_job_id(registry, 1765900000);
  EXPECT_TRUE(std::regex_match(id, std::regex(R"(^\d+-\d+-\d+$)")));
  registry.jobs.push_back(new_transfer_job(id, "export_apply", nullptr, "/t", 1));
  // The start line has to be in the journal before the extras, or the replay below would set the
  // file aside instead of returning the job.
  append_journal_line(folder(), id, satir::Bas{"export_apply", nullptr, "/t", 1, false});
  journal_set_extra(registry, id, "plan", {{"n", 1}});
  journal_set_extra(registry, id, "plan", {{"n", 1}});
  journal_set_extra(registry, id, "plan", {{"n", 2}});
  const std::string text = read_file(folder() / (id + ".jsonl"));
  // One start line and two plan lines: setting {"n": 1} a second time writes nothing. On replay
  // the later plan line wins, giving 2.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
  const auto replayed = read_transfer_journals(dir.path());
  ASSERT_EQ(replayed.jobs.size(), 1u);
  EXPECT_EQ(replayed.jobs[0].extras.at("plan"), (nlohmann::json{{"n", 2}}));
}

// Comparing the dumped text makes the member order part of the check; a plain nlohmann::json would
// sort it by name. Unset values appear as null and empty lists as [], so no member is ever missing
// from the row.
TEST(TransferStatusRow, MembersInOrder) {
  TransferStatus s;
  s.id = "1-2-3";
  s.komut = "offload_apply";
  s.hedef = "/t";
  s.biten = 2;
  s.eksik = {"KART"};
  s.kaynak = "A";
  EXPECT_EQ(
      serialize_transfer_status(s).dump(),
      R"({"id":"1-2-3","komut":"offload_apply","hedef":"/t","kopan":null,"biten":2,"toplam":null,)"
      R"("onay_bekliyor":false,"engel":null,"duraklatilmisti":false,"eksik":["KART"],"farkli":[],)"
      R"("sirada":false,"kaynak":"A","eksik_hedef":false,"yanit_vermiyor":false})");
}

}  // namespace
}  // namespace corvak::transfer
