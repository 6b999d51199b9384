// The checks and pure steps of a plugin run: the scope table, the kinds,
// the program name, clip order and missing clips, sharpness ranks, visual
// neighbours, the work folder and moving what a plugin left.
#include <gtest/gtest.h>

#include <filesystem>

#include "plugin/runs.h"
#include "runtime/files.h"
#include "support/temp_home.h"

namespace corvak::plugin {
namespace {

namespace fs = std::filesystem;
using Ids = std::optional<std::vector<std::int64_t>>;

// Absent ids ask for the whole archive, while an empty list is a selection of nothing; the two
// must not be confused.
TEST(RunScope, TheTableOfIdsAndManifestScopes) {
  // The ids are deduplicated: {5, 5, 7} is kept as {5, 7}. A single id runs as "clip" when no
  // scopes are declared, but as "selected" when that is the only scope granted. An empty list is
  // refused under "selected" yet accepted for a manifest without scopes.
  const struct {
    std::vector<std::string> scopes;
    Ids ids;
    std::string scope_or_error;
    Ids kept;
  } rows[] = {
      {{"selected"},
       std::vector<std::int64_t>{5, 5, 7},
       "selected",
       std::vector<std::int64_t>{5, 7}},
      {{}, std::vector<std::int64_t>{5}, "clip", std::vector<std::int64_t>{5}},
      {{"selected"}, std::vector<std::int64_t>{5}, "selected", std::vector<std::int64_t>{5}},
      {{"archive"},
       std::vector<std::int64_t>{5},
       "Bu eklenti tek klip üzerinde çalışmak için izin istemedi.",
       {}},
      {{},
       std::nullopt,
       "Bu eski eklenti çalışma kapsamı bildirmiyor. Çalıştırmadan önce en az bir klip seç.",
       {}},
      {{"archive"}, std::nullopt, "archive", std::nullopt},
      {{"clip"}, std::nullopt, "Bu eklenti tüm arşiv üzerinde çalışmak için izin istemedi.", {}},
      {{"selected"}, std::vector<std::int64_t>{}, "Seçili klip kapsamı boş olamaz.", {}},
      {{}, std::vector<std::int64_t>{}, "selected", std::vector<std::int64_t>{}},
      {{"clip"},
       std::vector<std::int64_t>{1, 2},
       "Bu eklenti seçili klipler üzerinde çalışmak için izin istemedi.",
       {}},
      {{"moon"}, std::vector<std::int64_t>{1}, "error.plugin.bad_scope", {}},
  };
  for (const auto& row : rows) {
    auto got = check_run_scope(row.scopes, {}, row.ids);
    // The result picks the branch, not the row. A row that expects a refusal but succeeds still
    // fails, since its sentence cannot equal a scope name.
    if (got) {
      EXPECT_EQ(got->scope, row.scope_or_error);
      EXPECT_EQ(got->ids, row.kept);
    } else {
      // A substring search, so a row may give just a key such as `error.plugin.bad_scope` whatever
      // text surrounds it.
      EXPECT_NE(got.error().find(row.scope_or_error), std::string::npos) << got.error();
    }
  }
}

TEST(RunScope, ProposalKindsOnceEachAndByteForByte) {
  using Kinds = std::optional<std::vector<std::string>>;
  // No list given stays no list, which differs from the empty list refused at the end of this
  // test.
  EXPECT_EQ(parse_proposal_kinds(std::nullopt).value(), Kinds());
  // Repeats collapse onto the first occurrence, and the order of the rest is kept.
  EXPECT_EQ(parse_proposal_kinds(Kinds({"tag", "tag", "note"})).value(), Kinds({"tag", "note"}));
  // Matching is case-sensitive, and the error names the offending entry, not the valid one before
  // it.
  EXPECT_EQ(parse_proposal_kinds(Kinds({"note", "Tag"})).error(),
            "Eklenti desteklenmeyen 'Tag' öneri türüyle çağrıldı.");
  // The vector is spelled out so that the optional holds an empty list instead of being empty
  // itself.
  EXPECT_EQ(parse_proposal_kinds(Kinds(std::vector<std::string>{})).error(),
            "En az bir öneri türü seçilmelidir.");
}

// Sets only what these tests look at; leaving out the sharpness makes a clip that was never
// measured.
RunClip clip(std::int64_t id, std::optional<double> sharpness = std::nullopt) {
  RunClip c;
  c.id = id;
  c.name = std::to_string(id) + ".mov";
  c.sharpness = sharpness;
  return c;
}

TEST(RunClips, OrderMissingAndRanks) {
  // The order comes from the requested ids, not from the clips passed in. Id 4 matches no clip, so
  // it is reported as missing and leaves no gap.
  auto ordered = order_clips_by_ids({clip(7), clip(9)}, {9, 4, 7});
  ASSERT_EQ(ordered.clips.size(), 2u);
  EXPECT_EQ(ordered.clips[0].id, 9);
  EXPECT_EQ(ordered.clips[1].id, 7);
  EXPECT_EQ(ordered.missing, std::vector<std::int64_t>{4});
  // Clip 5 has no known name, but it must still produce an issue, with an empty name.
  const auto issues = missing_clip_issues({4, 5}, {{4, "eski.mov"}});
  ASSERT_EQ(issues.size(), 2u);
  EXPECT_EQ(issues[0].name, "eski.mov");
  EXPECT_EQ(issues[1].name, "");
  EXPECT_NE(issues[0].message.find("error.backend.plugin_clip_missing"), std::string::npos);

  // A rank is the position in ascending sharpness divided by the number of measured clips: 0.2,
  // 0.5 and 0.9 give 0/3, 1/3 and 2/3. Clip 4 has no measurement, so it gets no rank and does not
  // raise the divisor to 4.
  const auto ranks = sharpness_ranks({clip(1, 0.2), clip(2, 0.9), clip(3, 0.5), clip(4)});
  EXPECT_EQ(ranks, (std::map<std::int64_t, double>{{1, 0.0}, {2, 2.0 / 3.0}, {3, 1.0 / 3.0}}));
  // A lone clip ranks 0/1 = 0, so the top rank stays below 1 here too.
  EXPECT_EQ(sharpness_ranks({clip(1, 0.7)}), (std::map<std::int64_t, double>{{1, 0.0}}));
}

TEST(RunClips, NeighboursFromMeanVectors) {
  // Clip 1 has twenty vectors, clip 2 one: each weighs as its mean.
  std::vector<sense::FrameVectorEntry> rows;
  for (int i = 0; i < 20; ++i) rows.push_back({{1.0f, 0.0f}, 1, i});
  // Three times as long as clip 1's vectors but in the same direction; the expected similarity of
  // 1 shows that length does not count.
  rows.push_back({{3.0f, 0.0f}, 2, 0});
  rows.push_back({{0.0f, 1.0f}, 3, 0});
  rows.push_back({{1.0f, 0.0f, 0.0f}, 4, 0});  // another dimension
  rows.push_back({{1.0f, 0.0f}, 99, 0});       // not a clip of the run
  // Clip 1 gets two neighbours, most similar first: clip 2 at 1 and clip 3 at 0. Clip 4 cannot be
  // compared and clip 99 was not asked for, so neither is listed.
  const auto near = visual_neighbours(rows, {1, 2, 3, 4});
  ASSERT_EQ(near.size(), 4u);
  ASSERT_EQ(near.at(1).size(), 2u);
  EXPECT_EQ(near.at(1)[0].clip, 2);
  EXPECT_FLOAT_EQ(near.at(1)[0].similarity, 1.0f);
  EXPECT_EQ(near.at(1)[1].clip, 3);
  EXPECT_FLOAT_EQ(near.at(1)[1].similarity, 0.0f);
  EXPECT_EQ(near.at(2)[0].clip, 1);
  // A clip without comparable vectors keeps an entry with an empty list, so looking it up with
  // `at` does not throw.
  EXPECT_TRUE(near.at(4).empty());
}

class RunFolders : public testing::HomeTest {};

TEST_F(RunFolders, WorkFolderIsPrivateAndNamedByIdPidAndSequence) {
  auto made = make_plugin_work_folder("demo");
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(made->parent_path(), app_support_dir() / "work");
  EXPECT_TRUE(made->filename().string().starts_with("demo-" + std::to_string(::getpid()) + "-"));
  // The mask leaves only the read, write and execute bits, which must belong to the owner alone.
  EXPECT_EQ(fs::status(*made).permissions() & fs::perms::all, fs::perms::owner_all);
  // Same id and same process, so only the sequence part can keep the two names apart.
  auto second = make_plugin_work_folder("demo");
  ASSERT_TRUE(second);
  EXPECT_NE(*made, *second);
  remove_plugin_work_folder(*made);
  EXPECT_FALSE(fs::exists(*made));
  // A slash in the id would turn the folder name into a nested path.
  EXPECT_EQ(make_plugin_work_folder("a/b").error(), "Eklenti çalışma alanı için kimlik geçersiz.");
}

TEST_F(RunFolders, TheProgramNameMayNotLeaveThePluginFolder) {
  // "a..b" is refused although it names no parent folder. The last entry is two backslashes in C++
  // and, once the JSON is read, one.
  for (const std::string komut : {"bin/run", "a..b", "a\\\\b"}) {
    write_file(
        ".local/share/com.nalvoworks.corvak/plugins/demo/manifest.json",
        R"({"id":"demo","name":"D","version":"1","enables":["x"],"komut":")" + komut + R"("})");
    // No program file exists in this test, so this error instead of "bulunamadı" shows that the
    // name is checked before the file is looked for.
    EXPECT_EQ(run_plugin_program("demo", "{}", 5, {}).error().message(), "Eklenti komutu geçersiz.")
        << komut;
  }
  write_file(".local/share/com.nalvoworks.corvak/plugins/demo/manifest.json",
             R"({"id":"demo","name":"D","version":"1","enables":["x"],"komut":"run"})");
  // With an acceptable name the run gets as far as the lookup, which fails because only the
  // manifest was written.
  EXPECT_EQ(run_plugin_program("demo", "{}", 5, {}).error().message(),
            "Eklenti programı bulunamadı: run");
  EXPECT_EQ(run_plugin_program("none", "{}", 5, {}).error().message(), "Eklenti kurulu değil.");
}

TEST_F(RunFolders, OutputsMoveToAFolderOfTheirOwn) {
  const fs::path out = root() / "out";
  // Besides the numbered files, each work folder holds a subfolder and a hidden file, neither of
  // which counts as an output.
  auto work_with = [&](int files) {
    const fs::path work = root() / ("work-" + std::to_string(files));
    fs::create_directories(work / "sub");
    for (int i = 0; i < files; ++i) testing::write_file(work / ("f" + std::to_string(i)), "x");
    testing::write_file(work / ".hidden", "h");
    return work;
  };
  const auto first = move_plugin_outputs(work_with(64), "demo", 1700, out);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, out / "demo-1700");
  // Of the 66 entries in the work folder only the 64 plain files arrive; 64 is also the largest
  // number accepted.
  EXPECT_EQ(std::distance(fs::directory_iterator(*first), fs::directory_iterator()), 64);
  // A second run in the same second does not replace the first one's files.
  const auto second = move_plugin_outputs(work_with(2), "demo", 1700, out);
  ASSERT_TRUE(second);
  // The name is built from the id and the second, so a repeat of 1700 gets the suffix "-2".
  EXPECT_EQ(*second, out / "demo-1700-2");
  EXPECT_EQ(std::distance(fs::directory_iterator(*first), fs::directory_iterator()), 64);
  // One file too many refuses the whole move instead of taking the first 64, and no folder is left
  // in `out`.
  EXPECT_FALSE(move_plugin_outputs(work_with(65), "demo", 1800, out));
  EXPECT_FALSE(fs::exists(out / "demo-1800"));
  // Only the subfolder and the hidden file are present, which counts as no output, so no empty
  // folder may appear.
  EXPECT_FALSE(move_plugin_outputs(work_with(0), "demo", 1900, out));
  EXPECT_FALSE(fs::exists(out / "demo-1900"));
}

}  // namespace
}  // namespace corvak::plugin
