// The open package's record and the durable file replacement.
#include <gtest/gtest.h>

#include <fstream>

#include "eslik/src/paket.h"
#include "support/temp_dir.h"

namespace corvak::eslik {
namespace {

namespace fs = std::filesystem;

// The negative opening time and the clip id -1 make sure signed values survive writing and
// reading.
PaketKaydi sample() {
  return {"0123456789abcdef0123456789abcdef",
          "tel",
          -5,
          Kalite::Orta,
          Kapsam::Klasor,
          {3, -1},
          std::nullopt};
}

// Pins the exact text, indentation and key order included, then checks that a record with every
// part filled comes back equal.
TEST(PackageRecord, PaketJsonLayout) {
  EXPECT_EQ(diskte_durum_text({3, std::nullopt}), "{\n  \"surum\": 3,\n  \"acik\": null\n}");
  PaketKaydi p = sample();
  // An empty list is written as [] on one line, while a filled one would spread over several, so
  // clearing it keeps the expected text short.
  p.klipler.clear();
  EXPECT_EQ(diskte_durum_text({3, p}),
            "{\n  \"surum\": 3,\n  \"acik\": {\n    \"id\": \"0123456789abcdef0123456789abcdef\",\n"
            "    \"telefon\": \"tel\",\n    \"acilis\": -5,\n    \"kalite\": \"orta\",\n    "
            "\"kapsam\": \"klasor\",\n"
            "    \"klipler\": [],\n    \"alinan\": null\n  }\n}");
  p = sample();
  // Fills the optional part that the sample leaves null, with one entry in each of the receipt's
  // lists, including a negative number in a pair. This way a list dropped or swapped during the
  // round trip breaks the comparison.
  p.alinan = Alinan{std::string(64, 'f'), Makbuz{2, 1, {{4, "klip_yok"}}, {{-1, 17}}, {9}}};
  auto back = read_diskte_durum(diskte_durum_text({3, p}));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->acik, p);
}

// Each case changes one thing in a record that otherwise reads, so the expected message can only
// come from that change.
TEST(PackageRecord, ReadingRules) {
  // Leaves out "klipler" on purpose: each case appends its own list or, for the missing field
  // case, none.
  const std::string base = R"("id":"i","telefon":"t","acilis":1,"kalite":"kucuk","kapsam":"tumu")";
  // Has no "mac_tuttu" key, which the last check of this test relies on.
  const std::string makbuz =
      R"("makbuz":{"uygulanan":1,"ayni":0,"gecersizler":[],"klasor_eslesme":[[1,2]]})";
  struct Case {
    std::string text;
    std::string error;  // empty: reads
  } cases[] = {
      {R"({"surum":3,"acik":{)" + base + R"(,"klipler":[1]}})", ""},
      {R"({"surum":3,"acik":{)" + base + "}}", "missing field `klipler`"},
      {R"({"surum":3,"acik":{)" + base + R"(,"klipler":[],"alinan":{"karma":"k",)" + makbuz + "}}}",
       ""},
      {R"({"surum":3,"acik":{)" + base +
           R"(,"klipler":[],"alinan":{"karma":"k","makbuz":{"uygulanan":1,"ayni":0,"klasor_eslesme":[]}}}})",
       "missing field `gecersizler`"},
      {R"({"surum":3,"acik":{"id":"i","telefon":"t","acilis":1,"kalite":"buyuk","kapsam":"tumu","klipler":[]}})",
       "unknown variant `buyuk`, expected `kucuk` or `orta`"},
      {R"({"surum":-1,"acik":null})", "invalid value: integer `-1`, expected u32"},
      {R"({"surum":3,"acik":{)" + base + R"(,"klipler":[1.5]}})",
       "invalid type: floating point `1.5`, expected i64"},
  };
  for (const auto& c : cases) {
    auto read = read_diskte_durum(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(read) << c.text << ": " << read.error();
      continue;
    }
    // Must be fatal, because error() may only be called on a result that holds an error.
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error(), c.error);
  }
  auto no_tuttu = read_diskte_durum(R"({"surum":3,"acik":{)" + base +
                                    R"(,"klipler":[],"alinan":{"karma":"k",)" + makbuz + "}}}");
  // A receipt without this list still reads and yields an empty one, unlike "gecersizler", whose
  // absence is an error in the cases above.
  EXPECT_TRUE(no_tuttu->acik->alinan->makbuz.mac_tuttu.empty());
}

// The phone and the package id are told apart: the right id from another phone gives 403, and an
// id that is not the open one gives 404. With nothing open, the id that matched before gives 404
// too.
TEST(PackageRecord, FindOpenPackage) {
  PackageStore store{"/x", sample()};
  EXPECT_TRUE(find_open_package(store, "tel", sample().id));
  EXPECT_EQ(find_open_package(store, "baska", sample().id).error(),
            (ApiError{"bu paket başka bir telefonda", "paket_baska_telefonda", 403}));
  EXPECT_EQ(find_open_package(store, "tel", "baska").error(),
            (ApiError{"böyle açık bir paket yok", "paket_yok", 404}));
  store.acik.reset();
  EXPECT_EQ(find_open_package(store, "tel", sample().id).error().code, "paket_yok");
}

// directory_iterator promises no order, so the names are sorted before they are compared with a
// fixed list.
std::vector<std::string> entries(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(CompanionFile, ReplacesWholeAndLeavesNoTemporary) {
  corvak::testing::TempDir dir;
  const auto target = dir.path() / "a" / "b" / "paket.json";
  // Neither "a" nor "b" exists yet, so this first call also shows that parent folders are created.
  // The second call covers replacing an existing file.
  ASSERT_TRUE(replace_companion_file(target, "bir"));
  ASSERT_TRUE(replace_companion_file(target, "iki"));
  EXPECT_EQ(corvak::testing::read_file(target), "iki");
  EXPECT_EQ(entries(target.parent_path()), std::vector<std::string>{"paket.json"});
  // A failed rename (the target is a folder) removes its temporary file.
  const auto folder_target = dir.path() / "a" / "klasor";
  // The inner folder makes the target a directory with content, which a rename of a plain file
  // cannot replace. The listing below then shows that the target is untouched and nothing was left
  // beside it.
  fs::create_directories(folder_target / "ic");
  auto failed = replace_companion_file(folder_target, "x");
  ASSERT_FALSE(failed);
  EXPECT_FALSE(failed.error().empty());
  EXPECT_EQ(entries(dir.path() / "a"), (std::vector<std::string>{"b", "klasor"}));
  // save_package_state reports the system's text.
  PackageStore store{folder_target, sample()};
  // Here the failure is caused one level lower: the store's folder is usable, but the name
  // paket.json inside it is taken by a directory.
  fs::create_directories(folder_target / "paket.json" / "x");
  auto saved = save_package_state(store);
  ASSERT_FALSE(saved);
  // Only the start is compared, since the rest is the system's own wording.
  EXPECT_EQ(saved.error().message.rfind("paket kaydı yazılamadı: ", 0), 0u);
  EXPECT_EQ(entries(folder_target), (std::vector<std::string>{"ic", "paket.json"}));
}

}  // namespace
}  // namespace corvak::eslik
