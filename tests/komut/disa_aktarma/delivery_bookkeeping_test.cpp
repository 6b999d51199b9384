// The records an export ends with and the merge of several runs' tallies:
// exact key orders, counts that add up over runs, and receipts read back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "disa_aktarma/export_result.h"
#include "disa_aktarma/is_sonu.h"
#include "disa_aktarma/run_bookkeeping.h"
#include "disa_aktarma/uygula.h"
#include "transfer/resume.h"

namespace corvak::disa_aktarma {
namespace {

// Checks the values an export hands on when it ends, all in memory: tallies turned into result
// JSON, several runs merged into one tally, receipts parsed from text, and a job's input rebuilt
// from its stored arguments. Merging takes the earlier runs, the last run and the planned size of
// each path, and must not count a file twice when a later run meets it again. Delivery entries
// come from one helper that derives the source from the id, so whole lists can be compared by id,
// path and the extra flag.
TeslimKalemi at(std::int64_t id, const std::string& path, bool ek = false) {
  return {id, "/kart/" + std::to_string(id) + ".mov", path, ek};
}

TEST(ExportResult, KeysInTheirOrderAndTheSidecarErrorOnlyWhenPresent) {
  AktarmaSayaci t;
  t.moved = 2;
  t.manifest = {at(1, "/h/a"), at(2, "/h/b")};
  t.atlananlar = {at(3, "/h/c")};
  t.hatali_dosyalar = {{"x.mov", "copy"}};
  ExportResult r = build_export_result(t, {"/kart"}, 1234, std::nullopt);
  // Parsed into ordered_json because plain nlohmann::json would sort the keys and hide a wrong
  // order.
  const auto parsed = nlohmann::ordered_json::parse(write_export_result(r));
  std::vector<std::string> keys;
  for (const auto& [k, v] : parsed.items()) keys.push_back(k);
  const std::vector<std::string> expected = {
      "moved",        "renamed",        "emptied_dirs",     "skipped",
      "failed",       "verified",       "tasinan_bayt",     "elapsed_ms",
      "manifest",     "yedek_yazildi",  "yedek_hata",       "yedek_basarisiz",
      "dolan_hedef",  "mhl_hatasi",     "yedek_mhl_hatasi", "kalkan_klasorler",
      "kopan_birim",  "kaynak_kaldi",   "ek_baglanan",      "ek_kopyalanan",
      "durduruldu",   "yol_yazilamadi", "kayit_hatasi",     "makbuz_hatasi",
      "dosya_sayisi", "hatali_dosyalar"};
  EXPECT_EQ(keys, expected);
  // The three lists hold 2 + 1 + 1 = 4 entries, so this count is not simply the sum of them all.
  EXPECT_EQ(parsed["dosya_sayisi"], 3);
  // Without an ExportJobEnd the manifest is an empty string, while the receipt error is null.
  EXPECT_EQ(parsed["manifest"], "");
  EXPECT_TRUE(parsed["makbuz_hatasi"].is_null());
  EXPECT_EQ(parsed["hatali_dosyalar"].dump(), R"([{"ad":"x.mov","neden":"copy"}])");

  t.yan_dosya_hatasi = "izin yok";
  ExportJobEnd end;
  end.manifest = "/h/_Corvak_kayit.csv";
  r = build_export_result(t, {}, 0, end);
  const auto with = nlohmann::ordered_json::parse(write_export_result(r));
  // The 26 keys above plus the sidecar error, which is written last.
  EXPECT_EQ(with.size(), 27u);
  EXPECT_EQ(std::prev(with.end()).key(), "yan_dosya_hatasi");
  EXPECT_EQ(with["manifest"], "/h/_Corvak_kayit.csv");
}

TEST(ExportResult, ElapsedMillisecondsPastSixtyFourBitsArePrintedWhole) {
  ExportResult r;
  // The cast comes before the multiplication so that the product is computed in the wider type; in
  // 64 bits it would wrap round.
  r.elapsed_ms = static_cast<ElapsedMs>(~std::uint64_t{0}) * 10 + 7;  // 184467440737095516157
  const std::string text = write_export_result(r);
  // The trailing comma in the search text proves that the number ends there, with no further
  // digits.
  EXPECT_NE(text.find("\"elapsed_ms\":184467440737095516157,"), std::string::npos) << text;
  EXPECT_EQ(elapsed_ms_text(0), "0");
}

TEST(MergeDeliveryTallies, CountsAddUpOverRunsWithoutCountingAFileTwice) {
  AktarmaSayaci first;
  first.moved = 1;
  first.skipped = 0;
  first.tasinan_bayt = 10;
  first.manifest = {at(1, "/h/a")};
  first.mhl_kayitlari = {{"a", 10, "aaaa", 1}};
  first.failed = 4;
  AktarmaSayaci last;
  // The file the first run delivered is found in place again: a duplicate.
  last.skipped = 2;
  last.tasinan_bayt = 30;
  last.atlananlar = {at(1, "/h/a"), at(3, "/h/c")};
  last.moved = 1;
  last.manifest = {at(2, "/h/b")};
  last.mhl_kayitlari = {{"a", 10, "bbbb", 2}, {"b", 20, "cccc", 2}};
  last.failed = 1;
  last.durduruldu = true;
  // The sizes tell the merge how many bytes to take off for a file met twice: /h/a accounts for
  // the 10 subtracted below.
  const PlannedSizes planned = {{"/h/a", 10}, {"/h/b", 20}, {"/h/c", 20}};
  const AktarmaSayaci m = merge_delivery_tallies({first}, last, planned);
  EXPECT_EQ(m.moved, 2u);
  // The last run skipped two files, but /h/a was already delivered by the first, so only /h/c
  // still counts as skipped.
  EXPECT_EQ(m.skipped, 1u);
  EXPECT_EQ(m.tasinan_bayt, 30u);  // 10 + (30 - 10)
  EXPECT_EQ(m.manifest, (std::vector<TeslimKalemi>{at(1, "/h/a"), at(2, "/h/b")}));
  EXPECT_EQ(m.atlananlar, (std::vector<TeslimKalemi>{at(3, "/h/c")}));
  ASSERT_EQ(m.mhl_kayitlari.size(), 2u);
  EXPECT_EQ(m.mhl_kayitlari[0].karma, "bbbb");  // the later record replaces it in place
  // Failures are not added up: the first run's 4 give way to the last run's 1, since a later run
  // tries again.
  EXPECT_EQ(m.failed, 1u);
  EXPECT_TRUE(m.durduruldu);

  AktarmaSayaci alone;
  alone.manifest = {at(1, "/h/a")};
  alone.atlananlar = {at(1, "/h/a"), at(2, "/h/b")};
  // The same rule holds inside a single run: a path in both lists stays in the manifest and leaves
  // the skipped ones.
  EXPECT_EQ(merge_delivery_tallies({}, alone, {}).atlananlar,
            (std::vector<TeslimKalemi>{at(2, "/h/b")}));
}

// A resume finds the files an earlier run delivered in place by their
// journalled hashes and counts them as delivered again: each stays one
// delivery, one row of the delivery log.
TEST(MergeDeliveryTallies, AFileAResumeFindsInPlaceByItsJournalledHashCountsOnce) {
  AktarmaSayaci first;
  first.moved = first.verified = 2;
  first.tasinan_bayt = 30;
  first.manifest = {at(1, "/h/a"), at(2, "/h/b")};
  AktarmaSayaci last;
  last.moved = last.verified = 3;
  last.tasinan_bayt = 60;
  last.manifest = {at(1, "/h/a"), at(2, "/h/b"), at(3, "/h/c")};
  const PlannedSizes planned = {{"/h/a", 10}, {"/h/b", 20}, {"/h/c", 30}};
  const AktarmaSayaci m = merge_delivery_tallies({first}, last, planned);
  // 2 + 3 deliveries less the 2 repeated ones. The bytes work the same way: 30 + 60 - (10 + 20) =
  // 60.
  EXPECT_EQ(m.moved, 3u);
  EXPECT_EQ(m.verified, 3u);
  EXPECT_EQ(m.tasinan_bayt, 60u);
  EXPECT_EQ(m.manifest, (std::vector<TeslimKalemi>{at(1, "/h/a"), at(2, "/h/b"), at(3, "/h/c")}));
}

TEST(MergeDeliveryTallies, AnEarlierRunIntoAnotherProjectFolderLeavesNoEntries) {
  AktarmaSayaci earlier;
  earlier.moved = 2;
  // "/dest/Teslim" is a textual prefix of "/dest/Teslim 2", so matching must stop at a folder
  // boundary. A plain prefix test would keep both entries for the shorter root.
  earlier.manifest = {at(1, "/dest/Teslim/Gun/a.mov"), at(2, "/dest/Teslim 2/Gun/b.mov")};
  earlier.atlananlar = {at(3, "/dest/Teslim/Gun/c.mov")};
  // These paths are relative to the project folder and do not name their root, yet only the record
  // of the kept delivery may remain.
  earlier.mhl_kayitlari = {{"Gun/a.mov", 1, "aa", 0}, {"Gun/b.mov", 1, "bb", 0}};
  earlier.yedek_mhl = {{"Gun/a.mov", 1, "aa", 0}};
  const AktarmaSayaci kept = keep_under_root(earlier, "/dest/Teslim 2");
  EXPECT_EQ(kept.moved, 2u);  // counts stay
  EXPECT_EQ(kept.manifest, (std::vector<TeslimKalemi>{at(2, "/dest/Teslim 2/Gun/b.mov")}));
  EXPECT_TRUE(kept.atlananlar.empty());
  ASSERT_EQ(kept.mhl_kayitlari.size(), 1u);
  EXPECT_EQ(kept.mhl_kayitlari[0].karma, "bb");
  EXPECT_TRUE(kept.yedek_mhl.empty());
  EXPECT_EQ(keep_under_root(earlier, "/dest/Teslim").manifest.size(), 1u);
}

TEST(Receipts, ReadInEitherFormWithTheDefaultResult) {
  // One receipt is an object with named fields, the other a bare array in fixed order. The array
  // has no place for a result, so it reads as "tamamlandi".
  const auto read = read_makbuz(R"([
    {"sonuc":"birakildi","id":"exp-9","hedef":"/h","klasor_adi":"h","klip_sayisi":1,"toplam_bayt":2,
     "baslangic":3,"bitis":4,"kip":"copy","dogrulandi":5,"atlanan":6,"hatali":7,"yeni":true},
    ["exp-1","/g","g",1,2,3,4,"move",5,6,7]])");
  ASSERT_TRUE(read) << read.error();
  ASSERT_EQ(read->size(), 2u);
  EXPECT_EQ((*read)[0].sonuc, "birakildi");
  EXPECT_EQ((*read)[1].kip, "move");
  EXPECT_EQ((*read)[1].sonuc, "tamamlandi");
  // A missing field, cut-off text, a top level that is not an array and a row that is too short
  // each fail the whole read.
  for (const char* bad : {R"([{"id":"exp-1"}])", "{", R"({"id":1})", R"([["exp-1","/g"]])"})
    EXPECT_FALSE(read_makbuz(bad)) << bad;
}

TEST(Receipts, SamePathIgnoresRepeatedSeparatorsAndDots) {
  EXPECT_TRUE(same_path("/a//b/./c/", "/a/b/c"));
  // ".." is not resolved: when /a/b is a symbolic link, /a/b/../c can be a different file from
  // /a/c.
  EXPECT_FALSE(same_path("/a/b/../c", "/a/c"));
  EXPECT_FALSE(same_path("/a/b", "/a/bc"));
  // Pins the header's length in bytes, so an accidental edit to the column line shows up here.
  EXPECT_EQ(kDeliveryLogHeader.size(), 353u);
}

TEST(ExportResume, TheJournalledArgumentsReachTheExportJob) {
  // The empty arguments must be refused, but for a reason other than `not_built`, which shows that
  // the command name reaches a real handler.
  const auto refused =
      transfer::restart_transfer_command(nullptr, "export_apply", nlohmann::json::object());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message().find("not_built"), std::string::npos)
      << refused.error().message();
  const nlohmann::json args = {
      {"ids", {3, 4}},
      {"rules",
       {{"folder_tokens", nlohmann::json::array()},
        {"name_template", "{original_name}"},
        {"prefix", "P"},
        {"mode", "copy"},
        {"kova_adlari", nlohmann::json::object()}}},
      {"dest", "/h"},
      {"dest2", nullptr},
      {"profile", "P"},
      {"kaynak_onayi", {{"atlanan_yollar", {"/a"}}, {"tasima_onayi", nlohmann::json::array()}}}};
  const auto input = export_input_from_args(args);
  ASSERT_TRUE(input) << input.error();
  EXPECT_EQ(input->ids, (std::vector<std::int64_t>{3, 4}));
  EXPECT_EQ(input->dest, "/h");
  // A JSON null destination arrives as no value, not as an empty path. `baglam`, absent from the
  // arguments, is also left unset.
  EXPECT_FALSE(input->dest2);
  EXPECT_EQ(input->profile, std::optional<std::string>("P"));
  ASSERT_TRUE(input->kaynak_onayi);
  EXPECT_EQ(input->kaynak_onayi->atlanan_yollar, (std::vector<std::string>{"/a"}));
  EXPECT_FALSE(input->baglam);
}

}  // namespace
}  // namespace corvak::disa_aktarma
