// The commands that judge and keep searches, through corvak-driver over
// clips imported from disk: the exclusion test, saved searches and the
// ground-truth marks; the exam over marks with and without records; the
// visual score report over frame vectors written as catalogue rows, with the
// fake image engine as corvak-embedder where chosen scores are needed.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/sqlite.h"
#include "makine/candidates.h"
#include "makine/models.h"
#include "metin_vektor.h"
#include "runtime/error_text.h"
#include "support/driver_ordered.h"
#include "support/driver_run.h"
#include "support/driver_session.h"
#include "support/lavfi.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace corvak {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// The named clips made and imported; their ids by name.
std::map<std::string, std::int64_t> import_named(testing::DriverSession& driver,
                                                 const fs::path& home,
                                                 const std::vector<std::string>& names) {
  // The clips carry no meaning of their own; the names given to the copies are what the searches
  // find.
  const auto clips = testing::make_lavfi_clips(home / "lavfi", static_cast<int>(names.size()));
  EXPECT_EQ(clips.size(), names.size()) << "ffmpeg could not make the clips";
  const fs::path folder = home / "klipler";
  fs::create_directories(folder);
  for (std::size_t i = 0; i < clips.size(); ++i) fs::copy_file(clips[i], folder / names[i]);
  // Requests 900 and 901 stay clear of the low numbers the tests use, since ordered_ok looks
  // answers up by number.
  const json imported = driver.import_folder(900, folder);
  EXPECT_TRUE(imported.contains("ok")) << imported.dump();
  std::map<std::string, std::int64_t> ids;
  const json listed = driver.call(901, "list_videos",
                                  {{"sort", "file_name"},
                                   {"dir", "asc"},
                                   {"query", ""},
                                   {"filter", "all"},
                                   {"tag", ""},
                                   {"collection", 0},
                                   {"scope", "all"},
                                   {"anchor", 0}});
  // Names must be distinct, as they are the keys. A name absent from the list would later read as
  // id 0 through operator[], so the count is checked right after.
  for (const json& row : listed["ok"]) ids[row["file_name"]] = row["id"];
  EXPECT_EQ(ids.size(), names.size()) << listed.dump();
  return ids;
}

nlohmann::ordered_json ordered_ok(const fs::path& home, int id) {
  return testing::ordered_session_answer(home, id);
}

fs::path catalogue_file(const fs::path& home) {
  return home / "data" / "com.nalvoworks.corvak" / "corvak.db";
}

// Writes to the catalogue beside the running driver (fixture rows).
void write_catalogue(const fs::path& home, const std::string& sql) {
  // Opening without the create mode makes a wrong path fail instead of leaving a new empty
  // catalogue beside the real one.
  auto db = db::Connection::open(catalogue_file(home), db::OpenMode::ReadWrite);
  ASSERT_TRUE(db);
  // The driver has the same file open and may be writing. Waiting up to ten seconds for its lock
  // avoids a failure that would depend on timing.
  ASSERT_TRUE(db->set_busy_timeout(10000));
  auto done = db->exec(sql);
  ASSERT_TRUE(done) << done.error().message << "\n" << sql;
}

std::string read_text(const fs::path& home, const std::string& sql) {
  auto db = db::Connection::open(catalogue_file(home), db::OpenMode::ReadOnly);
  // Failures come back as text, "?" when the file cannot be opened and "NULL" when there is no
  // value, so the comparison at the caller fails and shows which it was.
  if (!db) return "?";
  auto text = db->query_optional_text(sql);
  return text && *text ? **text : "NULL";
}

// Makes an SQL literal by doubling each single quote: a'b becomes 'a''b'. The JSON records written
// below go through it.
std::string quoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

// A folder whose corvak-embedder is the fake image engine.
fs::path fake_embedder_folder(const fs::path& home) {
  const fs::path folder = home / "yardimcilar";
  fs::create_directories(folder);
  // The driver looks for its helper by this name, so the script is copied under it.
  fs::copy_file(CORVAK_SOURCE_DIR + "/tests/fixtures/makine/fake_image_engine.py",
                folder / "corvak-embedder");
  // The copy has to be executable, because the driver starts it as a program.
  fs::permissions(folder / "corvak-embedder", fs::perms::owner_all);
  return folder;
}

// The visual model's files (placeholders: the fake engine reads none) and
// what the engine answers.
fs::path install_visual_model(const fs::path& home, const json& reply) {
  const fs::path folder =
      home / "data" / "com.nalvoworks.corvak" / "models" / std::string(makine::kVisualModelDir);
  fs::create_directories(folder);
  for (const char* name : {"vision.onnx", "text.onnx", "tokenizer.json", "manifest.json"})
    testing::write_file(folder / name, "model");
  // The engine's fixed reply is one JSON line in its model folder. The same folder later holds
  // "requests", where the tests read what the engine was asked.
  testing::write_file(folder / "davranis", json{{"reply", reply}}.dump() + "\n");
  return folder;
}

// A failed answer is recorded and becomes null, so the test goes on and the following comparison
// fails as well.
json ok_of(const json& answer) {
  EXPECT_TRUE(answer.contains("ok")) << answer.dump();
  return answer.contains("ok") ? answer["ok"] : json();
}

std::string err_of(const json& answer) {
  EXPECT_TRUE(answer.contains("err")) << answer.dump();
  // The error is returned as JSON text, quotes included. That is why expected messages below are
  // also passed through json(...).dump().
  return answer.contains("err") ? answer["err"].dump() : std::string();
}

// The scope gives just its filter, which lets the truth-mark test see the other defaults being
// filled in. recorded() builds its variants from this value.
const json kRequest = json::parse(R"({"terimler":["deniz"],"suzgecler":[],"haricler":[],
  "kapsam":{"filter":"all"},"dil":"tr","gorunum":{"tahmin_tavani":24,"politika":"kesin-yoksa-sakla-v1"}})");

TEST(SearchJudgingThroughTheDriver, ExclusionSavedSearchesAndTruthMarks) {
  testing::DriverHome home;
  const fs::path helpers = fake_embedder_folder(home.path());
  // The helper folder is handed over when the driver starts, so it has to be complete before this
  // line.
  testing::DriverSession driver(home.path(), "CORVAK_DRIVER_HELPERS='" + helpers.string() + "'");
  ASSERT_TRUE(driver.started());
  auto ids = import_named(driver, home.path(), {"dag yolu.mp4", "deniz kenarı.mp4", "orman.mp4"});
  const std::int64_t deniz = ids["deniz kenarı.mp4"], orman = ids["orman.mp4"];
  // The background image job is paused before the model files appear. Otherwise it could start on
  // the new clips and send its own requests to the fake engine.
  ok_of(driver.call(1, "set_background_job_paused", {{"job", "gorsel"}, {"paused", true}}));
  // A vector of 768 equal values needs about 0.0361 in each place for length one; 0.036 gives 768
  // x 0.001296 = 0.995, close enough to serve as a unit vector.
  const fs::path model = install_visual_model(
      home.path(), json{{"ok", true}, {"dim", 768}, {"vec", std::vector<float>(768, 0.036f)}});

  // Exclusion: the answer's members in order; a name holding the word is certain.
  const json excluded =
      ok_of(driver.call(2, "search_exclude", {{"terim", "deniz"}, {"suzgecler", json::array()}}));
  // The raw text is compared so that the order of the two members counts too.
  EXPECT_EQ(ordered_ok(home.path(), 2).dump(),
            R"({"kesin":[)" + std::to_string(deniz) + R"(],"tahmin":0})");
  EXPECT_EQ(
      ok_of(driver.call(3, "search_exclude", {{"terim", "zzqxw"}, {"suzgecler", json::array()}})),
      json::parse(R"({"kesin":[],"tahmin":0})"));
  // A blank term leaves just the filter to decide, and the same request is then made as a search
  // to compare the ids in order.
  const json filtered =
      ok_of(driver.call(4, "search_exclude", {{"terim", " "}, {"suzgecler", {"horizontal"}}}));
  const json searched = ok_of(
      driver.call(5, "search", {{"terimler", {" "}}, {"suzgecler", {"horizontal"}}, {"istek", 1}}));
  EXPECT_EQ(filtered["kesin"], searched["ids"]) << "filters alone are certain of what they keep";
  // All the clips made here are horizontal, so the filter keeps the three of them; a broken filter
  // that kept none would pass the comparison above.
  EXPECT_EQ(filtered["kesin"].size(), 3u);
  EXPECT_EQ(filtered["tahmin"], 0);
  EXPECT_TRUE(
      ok_of(driver.call(6, "search_exclude", {{"terim", "GOPR0123"}, {"suzgecler", json::array()}}))
          .is_object());
  // The visual query was asked for "deniz" only: a camera file name gets none.
  const std::string requests = testing::read_file(model / "requests");
  EXPECT_NE(requests.find("deniz"), std::string::npos) << requests;
  EXPECT_EQ(requests.find("gopr0123"), std::string::npos) << requests;
  EXPECT_EQ(requests.find("GOPR0123"), std::string::npos) << requests;

  // A running search and an exclusion test do not stop each other.
  driver.send({{"id", 7},
               {"cmd", "search"},
               {"args", {{"terimler", {"orman"}}, {"suzgecler", json::array()}, {"istek", 2}}}});
  // The requests are sent back to back without reading an answer, so they can overlap in the
  // driver. Answers are then taken by number, not in the order sent.
  driver.send({{"id", 8},
               {"cmd", "search_exclude"},
               {"args", {{"terim", "deniz"}, {"suzgecler", json::array()}}}});
  driver.send({{"id", 9},
               {"cmd", "search_exclude"},
               {"args", {{"terim", "orman"}, {"suzgecler", json::array()}}}});
  EXPECT_EQ(ok_of(driver.answer(8)), (json{{"kesin", {deniz}}, {"tahmin", 0}}));
  EXPECT_EQ(ok_of(driver.answer(9)), (json{{"kesin", {orman}}, {"tahmin", 0}}));
  EXPECT_EQ(ok_of(driver.answer(7))["ids"], json::array({orman}));
  EXPECT_FALSE(excluded.is_null());

  // Saved searches.
  const json id =
      ok_of(driver.call(10, "save_search", {{"name", " Deniz "}, {"query", "deniz\n-orman"}}));
  ASSERT_TRUE(id.is_number_integer());
  // A marker value in the creation time shows whether saving under an existing name updates the
  // row or writes a new one.
  write_catalogue(home.path(), "UPDATE saved_searches SET created_at = 5");
  EXPECT_EQ(ok_of(driver.call(11, "save_search", {{"name", "a"}, {"query", "x"}})),
            id.get<int>() + 1);
  // The name was first saved with spaces around it and is found here without them, so names are
  // trimmed before they are compared. The query is trimmed as well.
  EXPECT_EQ(ok_of(driver.call(12, "save_search", {{"name", "Deniz"}, {"query", " yeni "}})), id)
      << "the update branch answers the saved search's own id";
  EXPECT_EQ(read_text(home.path(), "SELECT created_at FROM saved_searches WHERE name = 'Deniz'"),
            "5");
  // "A" must not overwrite "a": names that differ in case are separate searches.
  const json upper = ok_of(driver.call(13, "save_search", {{"name", "A"}, {"query", "y"}}));
  const json list = ok_of(driver.call(14, "list_saved_searches"));
  // The list is in byte order, where capitals come before small letters: A, Deniz, a. A sort that
  // ignored case would put Deniz last.
  EXPECT_EQ(ordered_ok(home.path(), 14).dump(),
            json::array(
                {nlohmann::ordered_json{{"id", upper}, {"name", "A"}, {"query", "y"}},
                 nlohmann::ordered_json{{"id", id}, {"name", "Deniz"}, {"query", "yeni"}},
                 nlohmann::ordered_json{{"id", id.get<int>() + 1}, {"name", "a"}, {"query", "x"}}})
                .dump());
  const std::string required = json(error_key_message("error.backend.search_name_required")).dump();
  // A name or a query that is blank after trimming gives the same error, so either one missing is
  // enough for a refusal.
  for (const auto& [name, query] :
       std::vector<std::pair<std::string, std::string>>{{"  ", "deniz"}, {"Boş", " \n "}, {"", ""}})
    EXPECT_EQ(err_of(driver.call(15, "save_search", {{"name", name}, {"query", query}})), required)
        << name;
  // Deleting an id that does not exist is answered like a real deletion, so repeating a delete
  // does no harm.
  EXPECT_EQ(ok_of(driver.call(16, "delete_saved_search", {{"id", 999999}})), nullptr);
  EXPECT_EQ(ok_of(driver.call(17, "delete_saved_search", {{"id", id}})), nullptr);
  EXPECT_EQ(ok_of(driver.call(18, "list_saved_searches")).size(), 2u);
  EXPECT_EQ(list.size(), 3u);

  // Ground truth.
  EXPECT_EQ(ok_of(driver.call(20, "search_truth_list")), json::array());
  // A mark answers with the clips now marked right for the query, which lets the page redraw
  // without asking again.
  EXPECT_EQ(ok_of(driver.call(
                21, "mark_search_truth",
                {{"query", " q "}, {"clipId", deniz}, {"dogru", true}, {"istek", kRequest}})),
            json::array({deniz}));
  // The table holds a single row here, so the query needs no condition.
  const std::string record = read_text(home.path(), "SELECT istek FROM arama_gercegi");
  const json stored = json::parse(record, nullptr, false);
  EXPECT_EQ(stored["surum"], 1) << record;
  json full = kRequest;  // the scope's defaults are written out
  full["kapsam"] = {{"filter", "all"}, {"collection", 0}, {"tag", ""}, {"filters", json::array()}};
  EXPECT_EQ(stored["girdi"], full);
  EXPECT_EQ(stored["ortam"]["sozluk_surumu"], 9);
  EXPECT_EQ(record.find(' '), std::string::npos) << "written compactly";
  // The same mark is made again without a request. It must neither add a second row nor wipe the
  // record stored the first time, as the next check shows.
  EXPECT_EQ(ok_of(driver.call(22, "mark_search_truth",
                              {{"query", "q"}, {"clipId", deniz}, {"dogru", true}})),
            json::array({deniz}));
  EXPECT_EQ(read_text(home.path(), "SELECT COUNT(*) || ' ' || MIN(istek) FROM arama_gercegi"),
            "1 " + record);
  EXPECT_EQ(read_text(home.path(), "SELECT sorgu FROM arama_gercegi"), "q");
  for (const std::string q : {"q", "  q\t"})
    EXPECT_EQ(ok_of(driver.call(23, "search_truth", {{"query", q}})), json::array({deniz})) << q;
  // Marking a clip as wrong that was not marked before changes nothing and still answers with the
  // current list.
  EXPECT_EQ(ok_of(driver.call(24, "mark_search_truth",
                              {{"query", "q"}, {"clipId", orman}, {"dogru", false}})),
            json::array({deniz}));
  EXPECT_EQ(err_of(driver.call(25, "mark_search_truth",
                               {{"query", "  "}, {"clipId", deniz}, {"dogru", true}})),
            json(error_key_message("error.backend.saved_query_empty")).dump());
  // An unknown clip is stopped by the table's foreign key, and the database's own message reaches
  // the caller.
  EXPECT_NE(err_of(driver.call(26, "mark_search_truth",
                               {{"query", "q"}, {"clipId", 987654}, {"dogru", true}}))
                .find("FOREIGN KEY"),
            std::string::npos);
  // A request that is not an object fails the call, although the rest of the mark is valid.
  EXPECT_TRUE(driver
                  .call(27, "mark_search_truth",
                        {{"query", "q"}, {"clipId", deniz}, {"dogru", true}, {"istek", 5}})
                  .contains("err"));
  EXPECT_EQ(ok_of(driver.call(28, "mark_search_truth",
                              {{"query", "r"}, {"clipId", orman}, {"dogru", true}})),
            json::array({orman}));
  EXPECT_EQ(ok_of(driver.call(29, "search_truth_list")).dump(),
            json::array({json{{"sorgu", "q"}, {"klipler", {deniz}}},
                         json{{"sorgu", "r"}, {"klipler", {orman}}}})
                .dump());
  // Setting the deletion time takes the clip out of view while its row and its marks stay in the
  // catalogue.
  write_catalogue(home.path(),
                  "UPDATE files SET deleted_at = 1 WHERE id = " + std::to_string(orman));
  EXPECT_EQ(ok_of(driver.call(30, "search_truth", {{"query", "r"}})), json::array({orman}));
  // Query r had no other clip, so it leaves the list completely. Asking for r directly, one line
  // up, still returns its mark.
  EXPECT_EQ(ok_of(driver.call(31, "search_truth_list")),
            json::array({json{{"sorgu", "q"}, {"klipler", {deniz}}}}));
  EXPECT_EQ(driver.close(), 0);
}

// A word in a clip's name grades it certain: the search answer's band and the
// exclusion test agree; a misspelling found only through the correction, or
// a longer word the query is only the start of, is not certain. (The order
// stays the ranker's: the longer name of the prefix hit ranks it second.)
TEST(SearchJudgingThroughTheDriver, AWordOfTheNameIsCertainAndAMisspellingIsNot) {
  testing::DriverHome home;
  testing::DriverSession driver(home.path());
  ASSERT_TRUE(driver.started());
  // The first name has "liman" as a whole word, the second only a longer word that starts with it,
  // and the third is unrelated.
  auto ids = import_named(driver, home.path(),
                          {"liman sabahı.mp4", "limanlar gece çekimi.mp4", "orman.mp4"});
  const std::int64_t sabah = ids["liman sabahı.mp4"], limanlar = ids["limanlar gece çekimi.mp4"];
  const auto search = [&](int id, const std::string& word) {
    // The call number doubles as the request number, so each search of this test is a newer
    // request than the last.
    return ok_of(driver.call(
        id, "search",
        {{"terimler", {word}}, {"suzgecler", json::array()}, {"istek", id}, {"dil", "tr"}}));
  };
  // A clip missing from the results gives "none", which fails the comparison with a band instead
  // of throwing.
  const auto band_of = [](const json& answer, std::int64_t clip) {
    for (const json& r : answer["results"])
      if (r["clip_id"] == clip) return r["band"].get<std::string>();
    return std::string("none");
  };

  const json found = search(1, "liman");
  ASSERT_FALSE(found["results"].empty()) << found.dump();
  EXPECT_EQ(found["results"][0]["clip_id"], sabah);
  EXPECT_EQ(found["results"][0]["band"], "kesin");
  EXPECT_EQ(band_of(found, limanlar), "sinirda") << "the query is only the start of its word";
  // The exclusion test must split the clips as the bands do: the whole word is certain, and the
  // one guess is the clip with the longer word.
  EXPECT_EQ(
      ok_of(driver.call(2, "search_exclude", {{"terim", "liman"}, {"suzgecler", json::array()}})),
      (json{{"kesin", {sabah}}, {"tahmin", 1}}));

  // One letter is wrong, so the clip can be found through the correction alone. Being found that
  // way must not make it certain, even though the corrected word is whole in its name.
  const json misspelt = search(3, "limam");
  EXPECT_EQ(band_of(misspelt, sabah), "sinirda") << misspelt.dump();
  const json split =
      ok_of(driver.call(4, "search_exclude", {{"terim", "limam"}, {"suzgecler", json::array()}}));
  EXPECT_EQ(split["kesin"], json::array()) << split.dump();
  // With nothing certain, every clip the search returns has to be counted as a guess, so both
  // commands must agree on the number.
  EXPECT_EQ(split["tahmin"], misspelt["total"]);
  EXPECT_GE(split["tahmin"], 1);
  EXPECT_EQ(driver.close(), 0);
}

// Terms and language go into the stored record, so two calls that differ in either give marks with
// different record texts, which the exam replays separately.
json recorded(const std::vector<std::string>& terimler, const std::string& dil) {
  json istek = kRequest;
  istek["terimler"] = terimler;
  istek["dil"] = dil;
  return istek;
}

TEST(SearchExamThroughTheDriver, PlainAndRecordedReplaysOverMarksOldAndNew) {
  testing::DriverHome home;
  testing::DriverSession driver(home.path());
  ASSERT_TRUE(driver.started());
  EXPECT_EQ(ok_of(driver.call(1, "search_exam")).is_object(), true);
  // Without marks there is no rank to take a median of, so that member is null while the shares
  // are plain zeros.
  EXPECT_EQ(ordered_ok(home.path(), 1).dump(),
            R"({"sorgu":0,"top1":0,"top5":0,"top10":0,"kacirma":0,"medyan":null,"mrr":0,)"
            R"("gecersiz":0,"sonuclar":[],"eski":0,"uretim":[]})");

  auto ids = import_named(
      driver, home.path(),
      {"dag yolu.mp4", "deniz feneri.mp4", "deniz kenarı.mp4", "kayip.mp4", "orman.mp4"});
  const std::int64_t kenar = ids["deniz kenarı.mp4"], fener = ids["deniz feneri.mp4"],
                     orman = ids["orman.mp4"], dag = ids["dag yolu.mp4"], kayip = ids["kayip.mp4"];
  const auto mark = [&](int id, const std::string& q, std::int64_t clip, const json& istek) {
    json args = {{"query", q}, {"clipId", clip}, {"dogru", true}};
    // An older mark is imitated by leaving the member out of the call, not by sending it as null.
    if (!istek.is_null()) args["istek"] = istek;
    ok_of(driver.call(id, "mark_search_truth", args));
  };
  mark(2, "deniz", kenar, recorded({"deniz"}, "tr"));
  mark(3, "deniz", fener, nullptr);  // an older mark without a record
  mark(4, "orman", orman, recorded({"orman"}, "tr"));
  // The query text matches the mark above and only the language of the record differs. This gives
  // one plain query with two right clips, but two recorded replays.
  mark(5, "orman", dag, recorded({"orman"}, "en"));  // a second record text
  mark(6, "kayip", kayip, nullptr);
  // The only clip of this query is removed, so the exam has nothing to look for and counts the
  // query as invalid.
  write_catalogue(home.path(),
                  "UPDATE files SET deleted_at = 1 WHERE id = " + std::to_string(kayip));
  // A record of another version, and one made while the visual model was there.
  json newer = json::parse(read_text(
      home.path(), "SELECT istek FROM arama_gercegi WHERE file_id = " + std::to_string(orman)));
  newer["surum"] = 2;
  json visual = newer;
  // The copy was taken after the version was changed, so it has to be set back or this record
  // would be rejected as well.
  visual["surum"] = 1;
  visual["girdi"]["terimler"] = {"kenarı"};
  visual["ortam"]["gorsel"] = true;
  visual["ortam"]["gorsel_model"] = makine::visual_model_id();
  // These rows are inserted directly because the mark command writes the current version and
  // surroundings into a record and could not produce them.
  write_catalogue(home.path(),
                  "INSERT INTO arama_gercegi (sorgu, file_id, created_at, istek) VALUES "
                  "('eski surum', " +
                      std::to_string(orman) + ", 1, " + quoted(newer.dump()) +
                      "), "
                      "('kenarı', " +
                      std::to_string(kenar) + ", 1, " + quoted(visual.dump()) + ")");

  const json exam = ok_of(driver.call(7, "search_exam"));
  std::vector<std::string> keys;
  const nlohmann::ordered_json written = ordered_ok(home.path(), 7);
  for (const auto& [key, value] : written.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"sorgu", "top1", "top5", "top10", "kacirma", "medyan",
                                            "mrr", "gecersiz", "sonuclar", "eski", "uretim"}));
  // The four queries are deniz, eski surum, kenarı and orman; kayip is left out because its clip
  // was removed.
  EXPECT_EQ(exam["sorgu"], 4);
  EXPECT_EQ(exam["gecersiz"], 2) << "the version-2 record and the query of removed clips";
  // This counts the "deniz" mark made without a record. The one for kayip has no record either but
  // is not included.
  EXPECT_EQ(exam["eski"], 1);
  // The right clip is first for three queries and not found for one: 3 / 4 = 0.75 at the top and 1
  // / 4 = 0.25 missed. The mean reciprocal rank is (1 + 0 + 1 + 1) / 4 = 0.75, and the median
  // takes just the found ranks, so it is 1.
  EXPECT_EQ(exam["top1"], 0.75);
  EXPECT_EQ(exam["kacirma"], 0.25);
  EXPECT_EQ(exam["medyan"], 1);
  EXPECT_EQ(exam["mrr"], 0.75);
  const json& rows = exam["sonuclar"];
  ASSERT_EQ(rows.size(), 4u) << exam.dump();
  EXPECT_EQ(rows[0], json::parse(R"({"sorgu":"deniz","sira":1,"donen":2,"dogru_sayisi":2})"));
  // The plain replay runs on the query text even when the record is unusable. No clip name matches
  // this text, so nothing is returned and there is no rank.
  EXPECT_EQ(rows[1],
            json::parse(R"({"sorgu":"eski surum","sira":null,"donen":0,"dogru_sayisi":1})"));
  EXPECT_EQ(rows[2]["sorgu"], "kenarı");
  EXPECT_EQ(rows[2]["sira"], 1);
  EXPECT_EQ(rows[3]["sorgu"], "orman");
  // The plain row joins both marks of the query, while the recorded replays below keep them apart.
  EXPECT_EQ(rows[3]["dogru_sayisi"], 2);

  const json& replays = exam["uretim"];
  // There is one replay for each different usable record: one for deniz, one for kenarı and two
  // for orman. The version-2 record yields none.
  ASSERT_EQ(replays.size(), 4u) << exam.dump();
  EXPECT_EQ(replays[0]["sorgu"], "deniz");
  EXPECT_EQ(replays[0]["dogrular"], json::array({kenar})) << "only the clip of the record";
  EXPECT_EQ(replays[0]["ortam_farki"], false);
  EXPECT_EQ(replays[0]["kesin"], replays[0]["ham"]) << "both names hold the word whole";
  EXPECT_EQ(replays[0]["haric"], json::array());
  EXPECT_EQ(replays[0]["ham"].size(), 2u);
  // Recorded with the visual channel, replayed without a visual model.
  EXPECT_EQ(replays[1]["sorgu"], "kenarı");
  // The record says a visual model took part, and none is installed now. The replay still runs and
  // is flagged, so a changed result can be put down to the changed surroundings.
  EXPECT_EQ(replays[1]["ortam_farki"], true);
  EXPECT_EQ(replays[1]["ham"], json::array({kenar}));
  EXPECT_EQ(replays[1]["belirgin"], json::array());
  EXPECT_EQ(replays[2]["sorgu"], "orman");
  EXPECT_EQ(replays[2]["dogrular"], json::array({dag})) << "\"dil\":\"en\" sorts first";
  EXPECT_EQ(replays[3]["dogrular"], json::array({orman}));
  EXPECT_EQ(replays[3]["ham"], json::array({orman}));

  // Marks and searches made while an exam runs are answered, and so is the exam.
  driver.send({{"id", 8}, {"cmd", "search_exam"}, {"args", json::object()}});
  driver.send({{"id", 9},
               {"cmd", "mark_search_truth"},
               {"args", {{"query", "yol"}, {"clipId", dag}, {"dogru", true}}}});
  driver.send({{"id", 10},
               {"cmd", "search"},
               {"args", {{"terimler", {"orman"}}, {"suzgecler", json::array()}, {"istek", 1}}}});
  EXPECT_EQ(ok_of(driver.answer(9)), json::array({dag}));
  EXPECT_EQ(ok_of(driver.answer(10))["ids"], json::array({orman}));
  const json again = ok_of(driver.answer(8, std::chrono::minutes(5)));
  // The mark for "yol" may land before or after the exam reads the marks, so only the lower bound
  // of four queries is certain.
  EXPECT_GE(again["sorgu"].get<int>(), 4);
  EXPECT_EQ(driver.close(), 0);
}

// A frame vector scoring `score` against a query along the first axis.
std::string frame_row(std::int64_t clip, std::int64_t start_ms, float score, std::size_t dim) {
  std::vector<float> vec(dim, 0.0f);
  // The second value fills the vector up to length one: a score of 0.6 gets 0.8 beside it. The dot
  // product with the first axis is then exactly the chosen score, which must lie between -1 and 1
  // for the root to exist.
  vec[0] = score;
  vec[1] = std::sqrt(1 - score * score);
  std::string hex;
  // Writes the blob as an SQL hex literal, high half of each byte first, so byte 63 becomes 3F.
  for (const std::byte b : metin_vektor::vector_to_blob(vec)) {
    static const char* digits = "0123456789ABCDEF";
    hex += digits[static_cast<unsigned>(b) >> 4];
    hex += digits[static_cast<unsigned>(b) & 15];
  }
  return "(" + std::to_string(clip) + ", " + std::to_string(start_ms) + ", " +
         quoted(makine::visual_model_id()) + ", " + std::to_string(dim) + ", X'" + hex + "')";
}

TEST(VisualScoresThroughTheDriver, TheDistributionOfFixtureVectorsForOneQuery) {
  testing::DriverHome home;
  const fs::path helpers = fake_embedder_folder(home.path());
  testing::DriverSession driver(home.path(), "CORVAK_DRIVER_HELPERS='" + helpers.string() + "'");
  ASSERT_TRUE(driver.started());
  // Asked before the model files exist, the command must fail with a clear message and not report
  // an empty distribution.
  EXPECT_EQ(err_of(driver.call(1, "search_scores", {{"query", "deniz"}})),
            json(error_key_message("error.backend.visual_unavailable")).dump());

  auto ids = import_named(driver, home.path(), {"a.mp4", "b.mp4", "c.mp4", "d.mp4", "eski.mp4"});
  // With the job running, frame vectors made by the fake engine could be added beside the fixture
  // rows and change the totals.
  ok_of(driver.call(2, "set_background_job_paused", {{"job", "gorsel"}, {"paused", true}}));
  std::vector<float> axis(768, 0.0f);
  // The engine answers each query with the first axis, so a frame's score is simply the first
  // value of its vector.
  axis[0] = 1.0f;
  install_visual_model(home.path(), json{{"ok", true}, {"dim", 768}, {"vec", axis}});
  // Existing vectors are removed first so that the report covers just these rows. They are written
  // out of score order, which makes the sorting below a real check.
  write_catalogue(
      home.path(),
      "DELETE FROM embeddings; INSERT INTO embeddings (file_id, start_ms, model, dim, vec) "
      "VALUES " +
          frame_row(ids["c.mp4"], 0, 0.20f, 768) + ", " + frame_row(ids["a.mp4"], 0, 0.10f, 768) +
          ", " + frame_row(ids["a.mp4"], 500, 0.40f, 768) + ", " +  // the clip's best frame
          frame_row(ids["b.mp4"], 0, 0.38f, 768) + ", " + frame_row(ids["d.mp4"], 0, 0.19f, 768) +
          ", " + frame_row(ids["eski.mp4"], 0, 0.99f, 512));  // an older dimension
  const json got = ok_of(driver.call(3, "search_scores", {{"query", "deniz"}}));
  std::vector<std::string> keys;
  const nlohmann::ordered_json written = ordered_ok(home.path(), 3);
  for (const auto& [key, value] : written.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"query", "total", "floor", "ratio", "top", "cliff_at",
                                            "cliff_drop", "ayrisma", "passing", "rows"}));
  EXPECT_EQ(got["query"], "deniz");
  // Five clips have vectors, but the one with 512 values cannot be compared with a query of 768.
  // Its 0.99 would otherwise lead the list.
  EXPECT_EQ(got["total"], 4);
  EXPECT_EQ(got["floor"], 0.065);
  EXPECT_EQ(got["ratio"], 0.72);
  // The scores are stored as 32-bit floats, so 0.40 does not come back exactly and a small
  // tolerance is needed.
  EXPECT_NEAR(got["top"].get<double>(), 0.40, 1e-6);
  // The largest relative fall is between the second and third clip: (0.38 - 0.20) / 0.38 = 0.4737.
  // The neighbours on both sides fall by just 0.05.
  EXPECT_EQ(got["cliff_at"], 2);
  EXPECT_NEAR(got["cliff_drop"].get<double>(), 0.4737, 1e-3);
  EXPECT_EQ(got["ayrisma"], 0.065) << "fewer than eight clips keep the base floor";
  // A clip has to reach 0.72 of the best score, 0.72 x 0.40 = 0.288. The scores 0.40 and 0.38 do,
  // while 0.20 and 0.19 do not, although both are above the floor of 0.065.
  EXPECT_EQ(got["passing"], 2);
  std::vector<std::string> names;
  for (const json& row : got["rows"]) names.push_back(row["name"]);
  // Rows run from the best score down, one for each clip: a.mp4 has two frames and appears once,
  // with the 0.40 of its better one.
  EXPECT_EQ(names, (std::vector<std::string>{"a.mp4", "b.mp4", "c.mp4", "d.mp4"}));
  EXPECT_EQ(got["rows"][0]["id"], ids["a.mp4"]);
  EXPECT_EQ(got["rows"][0]["passes"], true);
  EXPECT_EQ(got["rows"][2]["passes"], false);
  // The query text went to the engine, lowercased for the interface language.
  const std::string requests =
      testing::read_file(home.path() / "data" / "com.nalvoworks.corvak" / "models" /
                         std::string(makine::kVisualModelDir) / "requests");
  EXPECT_NE(requests.find("deniz"), std::string::npos) << requests;
  EXPECT_EQ(driver.close(), 0);
}

}  // namespace
}  // namespace corvak
