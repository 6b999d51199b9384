// Which half-done model downloads the page is offered: one state file at a
// time in a models folder, with its partial file, target and registration.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "komut/konusma/indirmeler.h"
#include "makine/models.h"
#include "support/temp_dir.h"

namespace corvak::komut {
namespace {

namespace fs = std::filesystem;

// One row of the table: what is put on disk, whether the download is registered as running, and
// whether the listing should then offer it. The record is raw text, so a row can also hold broken
// JSON.
struct StateCase {
  const char* name;
  const char* file;  // the state file's name
  std::string record;
  // No value means no partial file is written at all, while an empty string writes a file of zero
  // bytes. Both must keep the download off the list.
  std::optional<std::string> partial;  // bytes of the partial file
  // The path is relative to the temporary home: "models/a.onnx" lies inside the models folder,
  // "a.onnx" one level above it.
  std::optional<const char*> present;  // a file already in the folder
  bool running;
  bool listed;
};

// Joins the JSON by hand without escaping, so neither argument may contain a quote or a backslash.
// Without hedef the field is a bare null; with "b.onnx" it becomes a quoted string.
std::string record(const std::string& id, const std::optional<std::string>& hedef = std::nullopt) {
  return R"({"id":")" + id +
         R"(","ad":"Model A","url":"https://ornek.test/a.onnx","toplam":1000,"etag":null,"hedef":)" +
         (hedef ? "\"" + *hedef + "\"" : std::string("null")) + "}";
}

class UnfinishedDownloadCases : public ::testing::TestWithParam<StateCase> {};

TEST_P(UnfinishedDownloadCases, OnlyAStoppedPluginDownloadWithBytesIsListed) {
  const StateCase& c = GetParam();
  testing::TempDir home;
  const fs::path models = home.path() / "models";
  fs::create_directories(models);
  testing::write_file(models / c.file, c.record);
  fs::path partial = models / c.file;
  // Only the last extension is replaced: "a.onnx.durum" gives "a.onnx.indiriliyor", which is where
  // the partial bytes of that state file are expected.
  partial.replace_extension(".indiriliyor");
  // This tests whether the optional holds a value, not whether the text is empty, so the
  // empty_partial row still creates its file.
  if (c.partial) testing::write_file(partial, *c.partial);
  if (c.present) testing::write_file(home.path() / *c.present, "done");
  std::optional<makine::DownloadRegistration> running;
  // The registration is kept in a variable of the test body so that it is still held when the
  // folder is listed below.
  if (c.running) running.emplace(makine::register_download("plugin:ses:a"));

  const auto listed = komut::konusma::list_unfinished_downloads(models);
  if (!c.listed) {
    // The message is only built when the expectation fails, which means the list has an element
    // and front() is valid.
    EXPECT_TRUE(listed.empty()) << listed.front().id;
    return;
  }
  ASSERT_EQ(listed.size(), 1u);
  // Comparing the dumped text fixes the order of the keys as well as their values. The "inen"
  // number is the size of the partial file, 5 for "12345" and 2 for "12", so every row marked as
  // listed needs partial bytes.
  EXPECT_EQ(komut::konusma::unfinished_downloads_json(listed).dump(),
            R"([{"id":"plugin:ses:a","ad":"Model A","inen":)" + std::to_string(c.partial->size()) +
                R"(,"toplam":1000}])");
}

// With a null hedef the target is the state file's name without ".durum", so "models/a.onnx" hides
// the download. With hedef "b.onnx" that name decides instead: "models/b.onnx" hides it and
// "models/x.onnx" does not.
INSTANTIATE_TEST_SUITE_P(
    StateFiles, UnfinishedDownloadCases,
    ::testing::Values(
        StateCase{"listed", "a.onnx.durum", record("plugin:ses:a"), "12345", std::nullopt, false,
                  true},
        StateCase{"empty_partial", "a.onnx.durum", record("plugin:ses:a"), "", std::nullopt, false,
                  false},
        StateCase{"no_partial", "a.onnx.durum", record("plugin:ses:a"), std::nullopt, std::nullopt,
                  false, false},
        StateCase{"target_exists", "a.onnx.durum", record("plugin:ses:a"), "12345", "models/a.onnx",
                  false, false},
        StateCase{"named_target_exists", "x.onnx.durum", record("plugin:ses:a", "b.onnx"), "12",
                  "models/b.onnx", false, false},
        StateCase{"named_target_missing", "x.onnx.durum", record("plugin:ses:a", "b.onnx"), "12",
                  "models/x.onnx", false, true},
        // A record that points out of the folder is not followed: the file
        // there is never looked at, and the partial download still counts.
        StateCase{"target_outside_the_folder", "a.onnx.durum", record("plugin:ses:a", "../a.onnx"),
                  "12", "a.onnx", false, true},
        StateCase{"not_a_plugin", "a.onnx.durum", record("speech:a"), "12345", std::nullopt, false,
                  false},
        StateCase{"running", "a.onnx.durum", record("plugin:ses:a"), "12345", std::nullopt, true,
                  false},
        StateCase{"unreadable_record", "a.onnx.durum", "{\"id\":", "12345", std::nullopt, false,
                  false},
        StateCase{"repeated_key", "a.onnx.durum",
                  R"({"id":"plugin:ses:a","id":"plugin:ses:a","ad":"A","url":"u","toplam":1})",
                  "12345", std::nullopt, false, false},
        StateCase{"other_extension", "a.onnx.durum.eski", record("plugin:ses:a"), "12345",
                  std::nullopt, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The models folder is never created here. The listing must come back empty, and an empty list
// must be written as "[]" rather than null.
TEST(UnfinishedDownloads, AMissingModelsFolderListsNothing) {
  testing::TempDir home;
  EXPECT_TRUE(komut::konusma::list_unfinished_downloads(home.path() / "models").empty());
  EXPECT_EQ(komut::konusma::unfinished_downloads_json({}).dump(), "[]");
}

TEST(UnfinishedDownloads, SeveralAreListedAndOthersAmongThemLeftOut) {
  testing::TempDir home;
  const fs::path models = home.path() / "models";
  fs::create_directories(models);
  for (const char* name : {"a", "b", "c"}) {
    // Only "b" gets an id without the "plugin:" prefix. All three have a state file and partial
    // bytes, so the id alone keeps it out.
    testing::write_file(
        models / (std::string(name) + ".onnx.durum"),
        record(std::string(name) == "b" ? "text:b" : "plugin:p:" + std::string(name)));
    testing::write_file(models / (std::string(name) + ".onnx.indiriliyor"), "xyz");
  }
  // A file without the state extension shares the folder and must neither be listed nor stop the
  // listing.
  testing::write_file(models / "ggml.bin", "not a state file");
  auto listed = komut::konusma::list_unfinished_downloads(models);
  std::vector<std::string> ids;
  for (const auto& d : listed) ids.push_back(d.id);
  std::sort(ids.begin(), ids.end());  // the listing's own order is the folder's
  EXPECT_EQ(ids, (std::vector<std::string>{"plugin:p:a", "plugin:p:c"}));
}

}  // namespace
}  // namespace corvak::komut
