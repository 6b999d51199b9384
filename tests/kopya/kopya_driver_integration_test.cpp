// The copy-check and quick-copy commands through corvak-driver, as the page
// sends them, on a catalogue seeded with real files.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <sstream>

#include <nlohmann/json.hpp>

#include "db/migration.h"
#include "db/sqlite.h"
#include "support/driver_run.h"
#include "support/temp_dir.h"

namespace {
namespace fs = std::filesystem;
using corvak::testing::read_file;
using corvak::testing::TempDir;
using corvak::testing::write_file;
using nlohmann::json;

// Each test starts with its own home folder and a migrated catalogue of four clips in two content
// groups, so a test may reject or copy files without disturbing the next one.
class KopyaDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path data = home_.path() / "data" / "com.nalvoworks.corvak";
    fs::create_directories(data);
    auto db =
        corvak::db::Connection::open(data / "corvak.db", corvak::db::OpenMode::ReadWriteCreate);
    ASSERT_TRUE(db) << db.error().message;
    ASSERT_TRUE(corvak::db::migrate_catalogue(*db, corvak::db::PreMigrationBackup::NotWanted));
    int id = 0;
    // Groups come from content_id alone. Group A holds equal bytes, while b2.mov differs from
    // b1.mov in its last byte, so B looks like a copy in the catalogue and fails once the bytes
    // are compared.
    for (const auto& [name, bytes, cid] :
         std::vector<std::tuple<std::string, std::string, std::string>>{{"a1.mov", "aaaa", "A"},
                                                                        {"a2.mov", "aaaa", "A"},
                                                                        {"b1.mov", "bbbb", "B"},
                                                                        {"b2.mov", "bbbX", "B"}}) {
      write_file(files_ / name, bytes);
      ++id;
      // The size is fixed at 4 because each seeded file holds four bytes; a longer seed would need
      // this number changed too. The id doubles as the mtime, which gives each row a different
      // one.
      ASSERT_TRUE(db->execute(
          "INSERT INTO files (id, path, file_name, size, mtime, created_at, content_id) "
          "VALUES (?1, ?2, ?3, 4, ?1, 0, ?4)",
          id, (files_ / name).string(), name, cid));
    }
  }

  // Each batch is a separate driver run over the same home, so a later batch sees what an earlier
  // one changed in the catalogue.
  std::vector<json> run(const std::vector<json>& requests) {
    auto driven = corvak::testing::run_driver(home_.path(), requests);
    EXPECT_EQ(driven.status, 0);
    return driven.lines;
  }
  // Takes the first line carrying the id and wraps a refusal as {"err": ...}, so success and
  // failure can be told apart. An id that was not answered gives a plain string, which equals none
  // of the expected values.
  static json answer(const std::vector<json>& lines, int id) {
    for (const auto& l : lines) {
      if (l.contains("id") && l["id"] == id)
        return l.contains("ok") ? l["ok"] : json{{"err", l["err"]}};
    }
    return "no answer";
  }
  static std::size_t events(const std::vector<json>& lines, const std::string& name) {
    return std::ranges::count_if(lines,
                                 [&](const json& l) { return l.value("event", "") == name; });
  }

  TempDir home_, files_, target_;
};

TEST_F(KopyaDriver, EveryCommandAnswersAsThePageExpects) {
  auto lines = run({
      {{"id", 1}, {"cmd", "kopya_toplu_ozet"}},
      {{"id", 2}, {"cmd", "kopya_nushalari"}, {"args", {{"ids", {2, 1}}}}},
      {{"id", 3}, {"cmd", "hizli_kopya_olc"}, {"args", {{"kaynaklar", {files_.path().string()}}}}},
      {{"id", 4}, {"cmd", "hizli_kopya_durumu"}},
      {{"id", 5}, {"cmd", "hizli_kopya_durdur"}},
      {{"id", 6}, {"cmd", "kopya_dogrulama_iptal"}},
      {{"id", 7},
       {"cmd", "hizli_kopya"},
       {"args", {{"kaynaklar", json::array()}, {"hedef", "/nonexistent-x"}}}},
  });
  // Two groups of two files: one of each is kept, so 4 - 2 = 2 copies can go.
  EXPECT_EQ(answer(lines, 1), json::parse(R"({"gruplar":2,"kopya":2,"iki_keep":0})"));
  EXPECT_EQ(answer(lines, 2).size(), 2u);
  // The ids were asked for as 2, 1, yet row 1 comes first: the answer does not follow the order of
  // the request.
  EXPECT_EQ(answer(lines, 2)[0]["row"]["id"], 1);
  EXPECT_EQ(answer(lines, 2)[0]["tur"], "ic");
  // Four files of four bytes make 16.
  EXPECT_EQ(answer(lines, 3), json::parse(R"({"dosya":4,"bayt":16})"));
  EXPECT_EQ(answer(lines, 4)["calisiyor"], false);
  EXPECT_EQ(answer(lines, 5), false);
  EXPECT_EQ(answer(lines, 6), nullptr);
  EXPECT_EQ(answer(lines, 7)["err"], "corvak:error:{\"key\":\"error.backend.hedef_yok\"}");

  // One group chosen by hand, then the bulk rejection of what is left.
  lines =
      run({{{"id", 1}, {"cmd", "kopyalari_ele"}, {"args", {{"kalan", 2}, {"gidenler", {1, 2}}}}}});
  // Id 2 is both the kept one and in the leaving list; the kept one wins, so only 1 is rejected.
  EXPECT_EQ(
      answer(lines, 1),
      json::parse(
          R"({"grup":1,"elenen":[1],"farkli":0,"baglanti_yok":0,"iki_keep":0,"iptal":false})"));
  EXPECT_GE(events(lines, "kopya-dogrulama"), 2u);
  lines = run({{{"id", 1}, {"cmd", "kopyalari_toplu_ele"}}});
  // Group A has no spare copy left after the previous run. Only B is tried, and its differing last
  // byte counts it under farkli with nothing rejected.
  EXPECT_EQ(
      answer(lines, 1),
      json::parse(
          R"({"grup":0,"elenen":[],"farkli":1,"baglanti_yok":0,"iki_keep":0,"iptal":false})"));

  lines = run({
      {{"id", 1}, {"cmd", "temizlik_ele"}, {"args", {{"ids", json::array()}}}},
      {{"id", 2},
       {"cmd", "hizli_kopya"},
       {"args",
        {{"kaynaklar", {(files_ / "a1.mov").string()}},
         {"hedef", target_.path().string()},
         {"kaynakOnayi", {{"atlanan_yollar", json::array()}, {"tasima_onayi", json::array()}}}}}},
  });
  EXPECT_EQ(answer(lines, 1), json::parse(R"({"grup":0,"ids":[]})"));
  EXPECT_EQ(answer(lines, 2)["kopyalanan"], 1);
  EXPECT_EQ(read_file(target_ / "a1.mov"), "aaaa");
}

}  // namespace
