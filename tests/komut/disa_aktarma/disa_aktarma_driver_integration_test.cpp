// The export screen's planning commands through corvak-driver, as the page
// calls them, on clips imported from real files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "komut/katalog/imported_clips.h"
#include "support/driver_ordered.h"

namespace corvak {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using katalog::testing::request;

// Sends batches of export planning requests to the driver over a catalogue of really imported
// clips and checks the plans, saved profiles and scope counts it answers. A test imports clips,
// adjusts the database with SQL while no batch is running, then runs its requests and reads the
// answers by id. State in the home folder carries over from one run to the next within a test,
// which the profile test relies on. Where member order matters, the answer is read again in the
// order it was written.
class DisaAktarmaDriverTest : public katalog::testing::ImportedClipsTest {
 protected:
  // The default prefix has outer blanks and a colon on purpose, to show how it is cleaned into a
  // folder name: " Teslim: 1 " becomes "Teslim_ 1".
  static json rules(std::string prefix = " Teslim: 1 ") {
    return {
        {"folder_tokens", {"{collection}"}},
        {"name_template", "{collection}_{sequence}"},
        {"prefix", std::move(prefix)},
        {"mode", "copy"},
        {"kova_adlari", {{"folders", "Klasorde"}, {"sirada", "Sirada"}, {"queued", "Bekleyen"}}},
        {"yan_dosyalari_getir", true}};
  }
  // Reads the whole file afresh on each call and gives an empty string if it cannot be opened.
  std::string log() {
    std::ifstream in(home_.log_file());
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(DisaAktarmaDriverTest, PreviewPlansTheChosenClipsWithoutTouchingTheDisk) {
  const auto ids = import_clips(3);
  ASSERT_EQ(ids.size(), 3u);
  // The first clip is in both collections, the second only in 'Gün 1', and the third is deleted.
  // That makes two clips but three planned items.
  exec(
      "INSERT INTO collections (id, name, created_at) VALUES (1, 'Gün 1', 0), (2, 'b', 0);"
      "INSERT INTO collection_items (collection_id, file_id) VALUES (1, " +
      std::to_string(ids[0]) + "), (2, " + std::to_string(ids[0]) + "), (1, " +
      std::to_string(ids[1]) +
      ");"
      "UPDATE files SET deleted_at = 1 WHERE id = " +
      std::to_string(ids[2]));
  const fs::path dest = home_.path() / "hedef";
  // Occupies the folder name the prefix leads to, so the second request has to pick "Teslim_ 1 2".
  fs::create_directories(dest / "Teslim_ 1");
  json bad_rules = rules();
  bad_rules.erase("mode");
  const auto run = home_.run({
      request(1, "export_preview", {{"ids", ids}, {"rules", rules()}, {"dest", nullptr}}),
      request(2, "export_preview", {{"ids", ids}, {"rules", rules()}, {"dest", dest.string()}}),
      request(3, "export_preview",
              {{"ids", json::array()}, {"rules", rules("")}, {"dest", nullptr}}),
      request(4, "export_preview", {{"ids", ids}, {"rules", bad_rules}, {"dest", nullptr}}),
  });
  ASSERT_EQ(run.status, 0) << run.log;
  const auto plan = testing::ordered_answer(home_.path(), 1);
  ASSERT_TRUE(plan.is_object()) << run.answer(1).dump();
  std::vector<std::string> keys;
  for (const auto& [k, v] : plan.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"items", "dirs", "total_bytes", "klip_sayisi", "mode",
                                            "duplicates", "ulasilamayan", "ulasilamayan_birimler",
                                            "kaynakta_kalacak", "proje_klasoru"}));
  EXPECT_EQ(plan["proje_klasoru"], "Teslim_ 1");
  EXPECT_EQ(plan["dirs"], (json{"Gün 1", "b"}));
  ASSERT_EQ(plan["items"].size(), 3u);  // the deleted clip is left out silently
  const std::string ext =
      fs::path(plan["items"][0]["old_path"].get<std::string>()).extension().string();
  EXPECT_EQ(plan["items"][0]["dir"], "Gün 1");
  EXPECT_EQ(plan["items"][0]["new_name"], "Gün 1_001" + ext);
  // The number counts within the collection: its two clips get 001 and 002.
  EXPECT_EQ(plan["items"][1]["new_name"], "Gün 1_002" + ext);
  EXPECT_EQ(plan["items"][2]["dir"], "b");
  // The second place of a clip that is already planned is marked as an extra, so `klip_sayisi`
  // stays at 2 for three items.
  EXPECT_EQ(plan["items"][2]["ek"], true);
  EXPECT_EQ(plan["klip_sayisi"], 2);

  const json with_dest = run.answer(2)["ok"];
  EXPECT_EQ(with_dest["proje_klasoru"], "Teslim_ 1 2");
  // The preview only reserves the name in its answer; the folder must not have been created.
  EXPECT_FALSE(fs::exists(dest / "Teslim_ 1 2"));
  const json empty = run.answer(3)["ok"];
  EXPECT_EQ(empty["items"], json::array());
  EXPECT_EQ(empty["total_bytes"], 0);
  // With an empty prefix the project folder is named after the day. Only the length is checked,
  // because the date changes.
  EXPECT_EQ(empty["proje_klasoru"].get<std::string>().size(), 10u);  // today, 2026-06-02
  EXPECT_EQ(run.answer(4)["err"],
            "invalid args `rules` for command `export_preview`: missing field `mode`");
}

TEST_F(DisaAktarmaDriverTest, ProfilesAreListedByNameAndSavedOverWithoutCase) {
  json layout = rules("P");
  const auto first = home_.run({
      request(1, "list_profiles"),
      request(2, "save_profile", {{"name", "beta"}, {"rules", layout}}),
      request(3, "save_profile", {{"name", " Alpha\u00a0"}, {"rules", layout}}),
      request(4, "save_profile", {{"name", "alpha2"}, {"rules", layout}}),
      request(5, "save_profile", {{"name", "trip"}, {"rules", layout}}),
      request(6, "list_profiles"),
  });
  ASSERT_EQ(first.status, 0) << first.log;
  EXPECT_EQ(first.answer(1)["ok"], json::array());
  std::vector<std::string> names;
  // A named copy keeps the rows alive for the loop; a range taken from a subscript on a temporary
  // answer could dangle.
  const json listed_first = first.answer(6)["ok"];
  for (const auto& p : listed_first) names.push_back(p["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "alpha2", "beta", "trip"}));
  // A recognisable creation time, so that a row replaced by a new one can be told from a row
  // updated in place.
  exec("UPDATE export_profiles SET created_at = 7 WHERE name = 'trip'");
  const auto trip_id = first.answer(6)["ok"][3]["id"];

  json changed = rules("Q");
  changed["folder_tokens"] = {"{collection}", "{camera}"};
  changed["mode"] = "move";
  json no_mode = changed;
  no_mode.erase("mode");
  // "Trip" must land on the existing "trip". The row keeps its id, its old spelling and created_at
  // 7, and takes only the new rules.
  const auto second = home_.run({
      request(1, "save_profile", {{"name", "Trip"}, {"rules", changed}}),
      request(2, "save_profile", {{"name", "yeni"}, {"rules", no_mode}}),
      request(3, "delete_profile", {{"id", 999}}),
      request(4, "delete_profile", {{"id", first.answer(6)["ok"][2]["id"]}}),
      request(5, "list_profiles"),
  });
  ASSERT_EQ(second.status, 0) << second.log;
  EXPECT_EQ(second.answer(1)["ok"], nullptr);
  EXPECT_EQ(second.answer(2)["err"],
            "invalid args `rules` for command `save_profile`: missing field `mode`");
  // Deleting an id that does not exist is answered as success.
  EXPECT_EQ(second.answer(3)["ok"], nullptr);
  const auto listed = testing::ordered_answer(home_.path(), 5);
  // Index 2 of the first list was "beta". With it deleted and "yeni" refused, "Alpha", "alpha2"
  // and "trip" remain, so "trip" is now at index 2.
  ASSERT_EQ(listed.size(), 3u);
  // The folder tokens were saved as an array but are listed as one string joined by commas.
  EXPECT_EQ(listed[2].dump(), nlohmann::ordered_json({{"id", trip_id},
                                                      {"name", "trip"},
                                                      {"folder_tokens", "{collection},{camera}"},
                                                      {"name_template", "{collection}_{sequence}"},
                                                      {"prefix", "Q"},
                                                      {"mode", "move"}})
                                  .dump());
  EXPECT_EQ(rows("SELECT created_at FROM export_profiles WHERE name = 'trip'"),
            (std::vector<std::string>{"7"}));
  // The refusal comes before anything is written, so no half-saved profile is left.
  EXPECT_EQ(rows("SELECT count(*) FROM export_profiles WHERE name = 'yeni'"),
            (std::vector<std::string>{"0"}));
}

TEST_F(DisaAktarmaDriverTest, ScopeCountsAndIdsOfTheChosenScopes) {
  const auto ids = import_clips(4);
  ASSERT_EQ(ids.size(), 4u);
  const std::string a = std::to_string(ids[0]), b = std::to_string(ids[1]),
                    c = std::to_string(ids[2]), d = std::to_string(ids[3]);
  // One clip per case: the first in a collection, the second 'maybe', the third 'reject', the
  // fourth deleted. The modification times 100 and 200 fix the order of the second and third.
  exec(
      "INSERT INTO collections (id, name, created_at) VALUES (1, 'K', 0);"
      "INSERT INTO collection_items (collection_id, file_id) VALUES (1, " +
      a +
      ");"
      "INSERT INTO decisions (file_id, kind, value, created_at) VALUES (" +
      b + ", 'state', 'maybe', 0), (" + c +
      ", 'state', 'reject', 0);"
      "UPDATE files SET mtime = 100 WHERE id = " +
      b + "; UPDATE files SET mtime = 200 WHERE id = " + c +
      ";"
      "UPDATE files SET deleted_at = 1 WHERE id = " +
      d);
  const auto run = home_.run({
      request(1, "export_scope_counts"),
      request(2, "all_export_ids"),
      request(3, "all_export_ids", {{"kapsam", {"maybe", "reject", "uydurma"}}}),
      request(4, "all_export_ids", {{"kapsam", {"uydurma"}}}),
  });
  ASSERT_EQ(run.status, 0) << run.log;
  const json counts = run.answer(1)["ok"];
  ASSERT_EQ(counts.size(), 6u) << counts.dump();
  std::vector<std::string> scopes;
  for (const auto& pair : counts) scopes.push_back(pair[0]);
  EXPECT_EQ(scopes,
            (std::vector<std::string>{"folders", "reviewed", "maybe", "reject", "teslim", "all"}));
  EXPECT_EQ(counts[0][1], 1);
  EXPECT_EQ(counts[2][1], 1);
  EXPECT_EQ(counts[3][1], 1);
  EXPECT_EQ(counts[4][1], 0);
  EXPECT_EQ(counts[5][1], 3);  // the deleted clip is never counted
  // Without a scope argument only the clip in a collection is returned, not all three live ones.
  EXPECT_EQ(run.answer(2)["ok"], (json{ids[0]}));
  // The unknown scope is dropped and the two known ones still count. The rejected clip comes
  // first, as 200 is later than 100.
  EXPECT_EQ(run.answer(3)["ok"], (json{ids[2], ids[1]}));  // newest first
  // With only an unknown scope the answer is empty; it does not fall back to the default choice.
  EXPECT_EQ(run.answer(4)["ok"], json::array());
  EXPECT_NE(log().find("bilinmeyen dışa aktarma kapsamı: uydurma"), std::string::npos) << log();
}

}  // namespace
}  // namespace corvak
