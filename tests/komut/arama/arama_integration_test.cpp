// The search commands through corvak-driver over clips imported from disk:
// the coverage of an empty catalogue, one search's full answer, a refused
// scope and dropping requests by number.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/driver_ordered.h"
#include "support/driver_session.h"
#include "support/lavfi.h"
#include "support/temp_dir.h"

namespace corvak {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// The plain json type sorts its keys, so the order in which the driver wrote them is lost there.
// The answer is read again by home folder and request number into a type that keeps it.
nlohmann::ordered_json ordered_ok(const fs::path& home, int id) {
  return testing::ordered_session_answer(home, id);
}

std::vector<std::string> keys_of(const nlohmann::ordered_json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

TEST(SearchCommandTest, CoverageThenOneSearchOverImportedClipsAndDroppingByNumber) {
  testing::TempDir home;
  const auto clips = testing::make_lavfi_clips(home.path() / "lavfi", 3);
  ASSERT_EQ(clips.size(), 3u) << "ffmpeg could not make the clips";
  const fs::path folder = home.path() / "klipler";
  fs::create_directories(folder);
  // Just one name holds "deniz" and one holds "orman", so each search below has a single clip that
  // must come first.
  const char* names[] = {"dag yolu.mp4", "deniz kenarı.mp4", "orman.mp4"};
  for (std::size_t i = 0; i < clips.size(); ++i) fs::copy_file(clips[i], folder / names[i]);

  testing::DriverSession driver(home.path());
  ASSERT_TRUE(driver.started());
  const auto call = [&](int id, const std::string& cmd, const json& args) {
    // Sending and waiting are separate steps here so that the wait can be longer than the
    // session's usual one.
    driver.send({{"id", id}, {"cmd", cmd}, {"args", args}});
    return driver.answer(id, std::chrono::minutes(5));  // a loaded machine starts slowly
  };

  // Coverage is asked before the import, so every channel must report zero clips while still being
  // listed.
  const json coverage = call(1, "search_coverage", json::object());
  ASSERT_TRUE(coverage.contains("ok")) << coverage.dump();
  const json& c = coverage["ok"];
  for (const auto& [name, entry] : c.items()) {
    EXPECT_EQ(entry["total"], 0) << name;
    EXPECT_EQ(entry["analyzed"], 0) << name;
  }
  EXPECT_EQ(keys_of(ordered_ok(home.path(), 1)),
            (std::vector<std::string>{"core_text", "speech", "ocr", "visual"}));
  // Text search needs no model, which is why it is ready on an empty catalogue while speech is
  // not.
  EXPECT_EQ(
      c["core_text"],
      json::parse(R"({"enabled":true,"available":true,"searchable":true,"analyzed":0,"total":0})"));
  // No speech model in a fresh data folder: off by default and not available.
  EXPECT_EQ(c["speech"]["enabled"], false);
  EXPECT_EQ(c["speech"]["available"], false);
  EXPECT_EQ(c["speech"]["searchable"], false);

  const json imported =
      call(2, "import_batch", {{"kokler", json::array({json{{"path", folder.string()}}})}});
  ASSERT_TRUE(imported.contains("ok")) << imported.dump();

  // The request carries number 1, which the drop commands further down refer to.
  const json found =
      call(3, "search", {{"terimler", {"deniz"}}, {"suzgecler", json::array()}, {"istek", 1}});
  ASSERT_TRUE(found.contains("ok")) << found.dump();
  const json& answer = found["ok"];
  // The page depends on this full set of members; an added, missing or moved one fails the
  // comparison.
  EXPECT_EQ(keys_of(ordered_ok(home.path(), 3)),
            (std::vector<std::string>{"results", "ids", "total", "from_text", "text_ids",
                                      "from_visual", "visual_ids", "visual_used", "visual_skip",
                                      "sureler", "moments", "kosullar", "metinler", "coverage",
                                      "sayilar", "gorsel_belirgin", "aday_siniri"}));
  ASSERT_FALSE(answer["results"].empty()) << answer.dump();
  const json& first = answer["results"][0];
  EXPECT_EQ(first["rank"], 1);
  EXPECT_EQ(first["clip"]["file_name"], "deniz kenarı.mp4");
  // The results and the plain list of ids must follow the same ranking.
  EXPECT_EQ(first["clip_id"], answer["ids"][0]);
  EXPECT_EQ(answer["total"], answer["ids"].size());
  EXPECT_EQ(answer["visual_used"], false);
  // A missing visual model does not fail the search; the answer says why that channel was skipped,
  // and the text channels still give results.
  EXPECT_EQ(answer["visual_skip"], "kurulmadi");  // no visual model installed
  EXPECT_TRUE(answer["aday_siniri"].is_null());
  EXPECT_EQ(answer["metinler"], json::array({"deniz"}));
  // The total counts all three imported clips, not just the one that matched.
  EXPECT_EQ(answer["coverage"]["core_text"]["total"], 3);
  EXPECT_FALSE(answer["sayilar"].empty());

  // A scope whose tag is null is refused as a whole, with an error and no partial answer.
  const json refused =
      call(4, "search",
           {{"terimler", {"deniz"}}, {"suzgecler", json::array()}, {"kapsam", {{"tag", nullptr}}}});
  ASSERT_TRUE(refused.contains("err")) << refused.dump();

  // The refused request took no generation: request 1 is still the last one.
  EXPECT_EQ(call(5, "search_birak", {{"istek", 2}})["ok"], false);
  // The record outlives the search itself: the answer has long arrived, yet the number can be
  // dropped once. The next call finds it gone.
  EXPECT_EQ(call(6, "search_birak", {{"istek", 1}})["ok"], true);
  EXPECT_EQ(call(7, "search_birak", {{"istek", 1}})["ok"], false);
  // A search without a number replaces the record: nothing can drop it.
  const json unnumbered =
      call(8, "search", {{"terimler", {"orman"}}, {"suzgecler", json::array()}, {"dil", "en"}});
  ASSERT_TRUE(unnumbered.contains("ok")) << unnumbered.dump();
  EXPECT_EQ(unnumbered["ok"]["results"][0]["clip"]["file_name"], "orman.mp4");
  // Number 0 is tried because a missing number must not be kept as 0, which this call would then
  // match.
  EXPECT_EQ(call(9, "search_birak", {{"istek", 0}})["ok"], false);
  EXPECT_EQ(driver.close(), 0);
}

}  // namespace
}  // namespace corvak
