// The export records read from raw JSON text, as a journal holds them, and
// written back with the keys and omissions the readers expect.
#include <gtest/gtest.h>

#include <string>

#include "disa_aktarma/job_records.h"
#include "disa_aktarma/records.h"

namespace corvak::disa_aktarma {
namespace {

using json = nlohmann::json;

// The required fields apart from `mode`, without the braces, so that each case can add the mode,
// leave it out or give it twice.
constexpr const char* kRulesBase =
    R"("folder_tokens":["{collection}"],"name_template":"{collection}_{date}_{sequence}","prefix":"P")";

// Covers what the reader tolerates and what it refuses. Unknown keys are skipped whatever they
// hold, but a repeated key, a null map or a value of another type ends the read, with no
// conversion of 3 to "3" or of "true" to true.
TEST(ExportRules, ReadsFromRawTextWithTheDecodersMessages) {
  struct Case {
    std::string text;
    // The word "syntax" asks only for a refusal; the parser's own message is not compared.
    std::string error;  // empty: reads
  };
  const std::string base = kRulesBase;
  // The duplicates are tested both at the top and inside `kova_adlari`. The last case is an array
  // followed by more text, which is not one JSON value.
  const Case cases[] = {
      {"{" + base + R"(,"mode":"copy"})", ""},
      {"{" + base + R"(,"mode":"copy","bilinmeyen":[1,{"x":2}]})", ""},
      {"{" + base + "}", "missing field `mode`"},
      {"{" + base + R"(,"mode":"copy","mode":"move"})", "duplicate field `mode`"},
      {"{" + base + R"(,"mode":"copy","kova_adlari":{"a":"1","a":"2"}})", "duplicate field `a`"},
      {"{" + base + R"(,"mode":"copy","kova_adlari":null})", "invalid type: null, expected a map"},
      {"{" + base + R"(,"mode":"copy","kova_adlari":{"proxy":3}})",
       "invalid type: integer `3`, expected a string"},
      {"{" + base + R"(,"mode":"copy","kamera_onizlemeleri":"true"})",
       "invalid type: string \"true\", expected a boolean"},
      {R"(["{x}"],"t")", "syntax"},
  };
  for (const auto& c : cases) {
    // Reads the text itself: a parsed json object holds each key once, so a second `mode` could no
    // longer be noticed.
    const auto read = read_export_rules_text(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(read) << c.text << ": " << read.error();
      // None of the readable cases mentions these three fields, so leaving them out has to give an
      // empty map and two false switches.
      EXPECT_TRUE(read->kova_adlari.empty());
      EXPECT_FALSE(read->kamera_onizlemeleri);
      EXPECT_FALSE(read->yan_dosyalari_getir);
    } else if (c.error == "syntax") {
      EXPECT_FALSE(read) << c.text;
    } else {
      ASSERT_FALSE(read) << c.text;
      EXPECT_EQ(read.error(), c.error) << c.text;
    }
  }
}

TEST(ExportRules, WrittenWithTheSwitchesOnlyWhenTrueAndReadBackEqual) {
  // One switch is false and one true, to show both sides: `kamera_onizlemeleri` is missing from
  // the text below and `yan_dosyalari_getir` is there.
  Rules rules{{"{collection}", "{camera}"},
              "{original_name}",
              "Trip",
              "move",
              {{"proxy", "Vorschau"}},
              false,
              true};
  const json written = rules_json(rules);
  EXPECT_EQ(
      written.dump(),
      R"({"folder_tokens":["{collection}","{camera}"],"kova_adlari":{"proxy":"Vorschau"},)"
      R"("mode":"move","name_template":"{original_name}","prefix":"Trip","yan_dosyalari_getir":true})");
  // Equality holds although a switch was left out, because a missing switch reads as false.
  EXPECT_EQ(read_export_rules(written).value(), rules);
  // The array form, which no producer writes, still reads.
  EXPECT_EQ(read_export_rules(json::array({{"{date}"}, "n", "p", "link"}))->mode, "link");
}

TEST(ExportPlan, JournalledValueReadsBackAndRefusesBadFolderKeys) {
  Plan plan;
  // Three kinds of item: a clip, a companion file that names its clip in `yan_dosya` and is only
  // copied, and an extra, numbered placement with no folder and a negative id.
  plan.items = {
      {12, "/kart/C0001.MP4", "Day 1", "Day 1_001.MP4", 100, false, false, std::nullopt, false},
      {12, "/kart/C0001.XML", "Day 1", "Day 1_001.XML", 5, false, false, "/kart/C0001.MP4", true},
      {-3, "/kart/x.mov", "", "x.mov", 7, true, true, std::nullopt, false}};
  plan.dirs = {"Day 1"};
  plan.total_bytes = 105;
  plan.klip_sayisi = 2;
  plan.mode = "copy";
  plan.proje_klasoru = "P";
  // The text is split after \x1f so that the b does not become part of the hex escape.
  const FolderNamesById folders = {{12,
                                    "a\x1f"
                                    "b"},
                                   {-3, ""}};
  const auto value = export_plan_json(plan, folders);
  ASSERT_TRUE(value) << value.error();
  const std::string text = value->dump();
  // Keys in byte order inside every object; a plain clip item has no
  // yan_dosya and no yalniz_kopya.
  EXPECT_NE(
      text.find(
          R"({"dir":"Day 1","ek":false,"file_id":12,"new_name":"Day 1_001.MP4","numaralandi":false,)"
          R"("old_path":"/kart/C0001.MP4","size":100})"),
      std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("klasorler":{"-3":"","12":"a\u001fb"})"), std::string::npos) << text;
  const auto back = read_export_plan_text(text);
  ASSERT_TRUE(back) << back.error();
  // The round trip covers the negative id, the empty folder and the optional companion path, so a
  // field lost on either side shows up here.
  EXPECT_EQ(back->plan, plan);
  EXPECT_EQ(back->klasorler, folders);

  struct Case {
    std::string klasorler;
    std::string error;
  };
  // Reuses the valid plan from above, which leaves the folder map as the only thing that can be
  // refused.
  const std::string plan_text = value->at("plan").dump();
  // A key must be a number from end to end: "12a" is not read as 12, and an empty key is not 0.
  for (const Case& c : std::initializer_list<Case>{
           {R"({"12a":"x"})", "invalid value: string \"12a\", expected i64"},
           {R"({"":"x"})", "invalid value: string \"\", expected i64"},
           {R"({"12":null})", "invalid type: null, expected a string"},
       }) {
    const auto read =
        read_export_plan_text(R"({"plan":)" + plan_text + R"(,"klasorler":)" + c.klasorler + "}");
    ASSERT_FALSE(read) << c.klasorler;
    EXPECT_EQ(read.error(), c.error);
  }
  // A repeated key deep inside an item refuses the whole plan.
  const auto repeated =
      read_export_plan_text(R"({"klasorler":{},"plan":{"items":[{"file_id":1,"file_id":2}]}})");
  ASSERT_FALSE(repeated);
  // The item also lacks most of its required fields, but the repeated key is what gets reported.
  EXPECT_EQ(repeated.error(), "duplicate field `file_id`");
}

// Absent and null are both accepted for the optional fields: `proje_klasoru` and `yalniz_kopya`
// are missing here, while `yan_dosya` and `yan_dosya_hatasi` are null. The unknown key `gelecek`
// is passed over.
TEST(ExportPlan, OptionalFieldsTakeTheirDefaults) {
  const auto read = read_export_plan_text(
      R"({"plan":{"items":[{"file_id":1,"old_path":"/a","dir":"","new_name":"a","size":1,"numaralandi":false,)"
      R"("ek":false,"yan_dosya":null,"gelecek":1}],"dirs":[],"total_bytes":1,"klip_sayisi":1,"mode":"copy",)"
      R"("duplicates":[],"ulasilamayan":[],"ulasilamayan_birimler":[],"kaynakta_kalacak":0,"yan_dosya_hatasi":null},)"
      R"("klasorler":{"1":""}})");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->plan.proje_klasoru, "");
  EXPECT_FALSE(read->plan.yan_dosya_hatasi);
  EXPECT_FALSE(read->plan.items[0].yan_dosya);
  EXPECT_FALSE(read->plan.items[0].yalniz_kopya);
  const auto negative = read_export_plan_text(
      R"({"plan":{"items":[],"dirs":[],"total_bytes":0,"klip_sayisi":-1,"mode":"copy","duplicates":[],)"
      R"("ulasilamayan":[],"ulasilamayan_birimler":[],"kaynakta_kalacak":0},"klasorler":{}})");
  ASSERT_FALSE(negative);
  // The clip count is unsigned, so -1 is refused instead of wrapping round to a huge number.
  EXPECT_EQ(negative.error(), "invalid value: integer `-1`, expected u64");
}

// Here the keys follow the order of the fields, not byte order as in the journalled plan, and the
// comparison is on the whole text, so moving a field breaks it. Empty lists and zeros are written
// too.
TEST(ExportPlan, PreviewAnswerKeepsTheDeclaredOrder) {
  Plan plan;
  plan.items = {{1, "/a/x.mov", "", "x.mov", 3, false, false, "/a/c.mov", true}};
  plan.mode = "copy";
  plan.yan_dosya_hatasi = "e";
  EXPECT_EQ(
      plan_answer_json(plan).dump(),
      R"({"items":[{"file_id":1,"old_path":"/a/x.mov","dir":"","new_name":"x.mov","size":3,)"
      R"("numaralandi":false,"ek":false,"yan_dosya":"/a/c.mov","yalniz_kopya":true}],"dirs":[],)"
      R"("total_bytes":0,"klip_sayisi":0,"mode":"copy","duplicates":[],"ulasilamayan":[],)"
      R"("ulasilamayan_birimler":[],"kaynakta_kalacak":0,"proje_klasoru":"","yan_dosya_hatasi":"e"})");
}

TEST(ExportPlan, SourceFoldersAndTargetPaths) {
  const std::vector<PlanItem> items = {
      {1, "/b/z.mov", "", "z", 1, false, false, std::nullopt, false},
      {2, "/a/x.mov", "A/B", "x", 1, false, false, std::nullopt, false},
      {3, "/a/y.mov", "", "y", 1, false, false, std::nullopt, false},
      {4, "nofolder", "", "n", 1, false, false, std::nullopt, false}};
  // The parent folders are sorted and named once: two clips lie in /a, and /b comes second
  // although its clip is first. A path without a folder adds nothing.
  EXPECT_EQ(plan_source_folders(items), (std::vector<std::filesystem::path>{"/a", "/b"}));
  EXPECT_EQ(planned_target_path("/t", items[1]), "/t/A/B/x");
  // An empty `dir` adds no level and no second slash.
  EXPECT_EQ(planned_target_path("/t", items[0]), "/t/z");
}

TEST(JobRecords, TallyReadsDefaultsAndRefusesBadValues) {
  const auto empty = read_aktarma_sayaci_text("{}");
  ASSERT_TRUE(empty) << empty.error();
  // Every field of the tally may be missing; an empty object equals a fresh tally.
  EXPECT_EQ(*empty, AktarmaSayaci{});
  const std::string kalem = R"({"file_id":-4,"old_path":"/a","new_path":"/t/a","ek":false})";
  // Null is allowed for `kopan_birim` and `degistirilme`, and the unknown `yeni` is ignored. The
  // second hash entry has no `degistirilme` at all, which must read the same as null.
  const auto full = read_aktarma_sayaci_text(
      R"({"moved":2,"manifest":[)" + kalem +
      R"(],"eksik_klipler":[-4,7],"mhl_kayitlari":[{"yol":"a","boyut":1,)"
      R"("karma":"00000000000000ff","degistirilme":null},{"yol":"b","boyut":2,"karma":"01"}],"kopan_birim":null,)"
      R"("hatali_dosyalar":[{"ad":"a","neden":"copy"}],"yeni":true})");
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->moved, 2u);
  EXPECT_EQ(full->manifest, (std::vector<TeslimKalemi>{{-4, "/a", "/t/a", false}}));
  EXPECT_EQ(full->eksik_klipler, (std::vector<std::int64_t>{-4, 7}));
  EXPECT_FALSE(full->mhl_kayitlari[0].degistirilme);
  EXPECT_FALSE(full->mhl_kayitlari[1].degistirilme);
  // One fault per text: a negative or fractional count, null for a list, text for a boolean, list
  // entries lacking a required field, a repeated key, and an array in place of the object.
  for (const std::string bad : {
           R"({"tasinan_bayt":-1})",
           R"({"moved":1.5})",
           R"({"manifest":null})",
           R"({"durduruldu":"true"})",
           R"({"manifest":[{"file_id":1,"old_path":"/a","new_path":"/b"}]})",
           R"({"yedek_mhl":[{"yol":"a","boyut":1}]})",
           R"({"hatali_dosyalar":[{"ad":"a"}]})",
           R"({"moved":1,"moved":2})",
           R"([])",
       }) {
    EXPECT_FALSE(read_aktarma_sayaci_text(bad)) << bad;
  }
  // The message names the field missing inside the list entry, not the list that holds it.
  EXPECT_EQ(
      read_aktarma_sayaci_text(R"({"manifest":[{"file_id":1,"old_path":"/a","new_path":"/b"}]})")
          .error(),
      "missing field `ek`");
}

TEST(JobRecords, TallyIsWrittenWithAll26KeysInByteOrder) {
  AktarmaSayaci tally;
  tally.manifest = {{1, "/a", "/t/a", true}};
  tally.mhl_kayitlari = {{"a", 1, "0f", std::nullopt}};
  tally.kopan_birim = "KART";
  const auto written = aktarma_sayaci_json(tally);
  ASSERT_TRUE(written) << written.error();
  ASSERT_EQ(written->size(), 26u);
  // Starts empty, which sorts before any key. The strict comparison then proves the byte order.
  std::string previous;
  for (const auto& [key, value] : written->items()) {
    EXPECT_LT(previous, key);
    previous = key;
  }
  const std::string text = written->dump();
  // These 48 characters also show that an empty list and an unset optional are written, as [] and
  // null, rather than left out. The count of 26 depends on that.
  EXPECT_EQ(text.substr(0, 48), R"({"atlananlar":[],"dolan_hedef":null,"durduruldu")");
  EXPECT_EQ(read_aktarma_sayaci_text(text).value(), tally);
}

// Of 60 failures, f0 to f49 are kept and the last ten are not listed, so the first failures are
// the ones that remain.
TEST(JobRecords, FailedFilesStopBeingListedAtFifty) {
  AktarmaSayaci tally;
  for (int i = 0; i < 60; ++i) append_failed_file(tally, "f" + std::to_string(i), "copy");
  ASSERT_EQ(tally.hatali_dosyalar.size(), 50u);
  EXPECT_EQ(tally.hatali_dosyalar.back(), (HataliDosya{"f49", "copy"}));
}

// Two exports count as the same job only if their arguments are equal, so each difference has to
// survive in the JSON: no second target is null while an empty one is "", and the ids keep the
// order given.
TEST(JobRecords, JobArgumentsTellExportsApart) {
  const Rules rules{{"{collection}"}, "{original_name}", "P", "copy", {}, false, false};
  const auto without = export_job_args({3, 1}, rules, "/t", std::nullopt, "Teslim");
  const auto blank = export_job_args({3, 1}, rules, "/t", "", "Teslim");
  EXPECT_EQ(
      without.dump(),
      R"({"dest":"/t","dest2":null,"ids":[3,1],"profile":"Teslim","rules":{"folder_tokens":["{collection}"],)"
      R"("kova_adlari":{},"mode":"copy","name_template":"{original_name}","prefix":"P"}})");
  EXPECT_NE(without, blank);
  EXPECT_NE(without, export_job_args({3, 1}, rules, "/t", std::nullopt, "Diger"));
  // With no profile the key is left out, unlike `dest2`, which is written as null.
  EXPECT_FALSE(
      export_job_args({3, 1}, rules, "/t", std::nullopt, std::nullopt).contains("profile"));
  // A journalled argument list with the mode given twice inside its rules.
  const auto nested =
      read_export_rules_text(R"({"folder_tokens":[],"name_template":"","prefix":"",)"
                             R"("mode":"copy","kova_adlari":{},"mode":"link"})");
  ASSERT_FALSE(nested);
  // Found even though `kova_adlari` stands between the two modes.
  EXPECT_EQ(nested.error(), "duplicate field `mode`");
}

}  // namespace
}  // namespace corvak::disa_aktarma
