// The offload engine's small pieces: the result as the page reads it, names
// of sub-folders and log locations, and the error classes of failed copies.
#include "transfer/offload.h"

#include <gtest/gtest.h>

#include "app/outcome_counts.h"
#include "makine/pause_bits.h"
#include "support/temp_dir.h"
#include "transfer/offload_pipeline.h"
#include "transfer/registry.h"
#include "transfer/run.h"

namespace corvak::transfer {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// The expected strings are whole dumps, so the order of the keys counts as much as their values.
// Two rounds on the same result show the keys that come and go: yer_acilabilir is absent while its
// list is empty, and yanit_vermiyor while it is false.
TEST(OffloadResultJson, KeysInThePagesOrderWithOptionalOnesLeftOut) {
  OffloadResult r;
  r.kopyalandi = 3;
  r.video = 2;
  r.atlandi = 1;
  // The empty third member leaves no trace in the JSON. The fourth becomes "ek", and the entry
  // after this one, with nullopt there, has no "ek" at all.
  r.basarisiz.push_back({"/c/A.MP4", "import.detail.copy_failed", {}, "kaynak okunamadı"});
  r.eksik.push_back({"/c/link", "import.detail.symlink_skipped", {}, std::nullopt});
  r.hedefler = {"/t/2025-03-14 A001"};
  // Filled so that a leak would show: the dump below must not contain this list.
  r.yerlesenler = {"/t/never-on-the-wire"};
  // kopan_birim and dolan_hedef stay in the object as null when unset; they are not dropped like
  // the optional keys.
  EXPECT_EQ(
      offload_result_json(r).dump(),
      R"({"kopyalandi":3,"video":2,"atlandi":1,)"
      R"("basarisiz":[{"yol":"/c/A.MP4","neden":"import.detail.copy_failed","ek":"kaynak okunamadı"}],)"
      R"("durduruldu":false,"hedefler":["/t/2025-03-14 A001"],)"
      R"("eksik":[{"yol":"/c/link","neden":"import.detail.symlink_skipped"}],)"
      R"("kopan_birim":null,"dolan_hedef":null,"zayif_kalicilik":false})");

  r.kopan_birim = "A001";
  r.durduruldu = true;
  // Without a duration and a copy, the keys sure_ms and kopya vanish from the entry instead of
  // turning null. The next entry has both, and its 4000 comes out between tarih and boyut.
  r.yer_acilabilir.push_back(
      {"iphone:x/IMG_1.MOV", "IMG_1.MOV", 1741953600, std::nullopt, 900, std::nullopt});
  r.yer_acilabilir.push_back({"iphone:x/IMG_2.MOV", "IMG_2.MOV", 1, 4000, 10, "/t/IMG_2.MOV"});
  // auto keeps the type the function returns. Converting to the json alias would lose the order
  // under test, since a plain nlohmann::json sorts its keys.
  const auto j = offload_result_json(r);
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"kopyalandi", "video", "atlandi", "basarisiz",
                                            "durduruldu", "hedefler", "eksik", "kopan_birim",
                                            "dolan_hedef", "yer_acilabilir", "zayif_kalicilik"}));
  EXPECT_EQ(j["kopan_birim"], "A001");
  EXPECT_EQ(j["yer_acilabilir"][0].dump(),
            R"({"yol":"iphone:x/IMG_1.MOV","ad":"IMG_1.MOV","tarih":1741953600,"boyut":900})");
  EXPECT_EQ(j["yer_acilabilir"][1].dump(),
            R"({"yol":"iphone:x/IMG_2.MOV","ad":"IMG_2.MOV","tarih":1,"sure_ms":4000,"boyut":10,)"
            R"("kopya":"/t/IMG_2.MOV"})");

  // A card that is still there but stopped answering says so after its name.
  r.yanit_vermiyor = true;
  // The loop below appends, so the keys of the first round have to go first.
  keys.clear();
  const auto cut = offload_result_json(r);
  for (const auto& [k, v] : cut.items()) keys.push_back(k);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"kopyalandi", "video", "atlandi", "basarisiz", "durduruldu",
                                      "hedefler", "eksik", "kopan_birim", "yanit_vermiyor",
                                      "dolan_hedef", "yer_acilabilir", "zayif_kalicilik"}));
  EXPECT_EQ(cut["yanit_vermiyor"], true);
}

TEST(OffloadControl, TheApplicationsStopFlagAndTransferPauseBits) {
  // Taken once, before any flag changes: the same object must answer with the state at the time of
  // the call, not the state it was made in.
  const TransferControl control = application_transfer_control();
  makine::reset_pause_bits();
  EXPECT_FALSE(control.stop_requested());
  EXPECT_FALSE(control.paused());
  // Each bit is set alone, so either one is enough to hold a transfer.
  for (const std::uint8_t bit : {makine::kPauseAktarma, makine::kPauseRunningTransfer}) {
    makine::reset_pause_bits(bit);
    // The cast makes the message show a number; a std::uint8_t would be streamed as a character.
    EXPECT_TRUE(control.paused()) << int(bit);
  }
  makine::reset_pause_bits(makine::kPauseGorsel | makine::kPauseIndirme);
  EXPECT_FALSE(control.paused()) << "other channels' pauses do not hold a transfer";
  makine::reset_pause_bits();
  // The flag belongs to the whole process, so it is lowered again below for the tests that follow.
  transfer_stop_flag() = true;
  EXPECT_TRUE(control.stop_requested());
  transfer_stop_flag() = false;
}

TEST(OffloadNames, LocationLabels) {
  // Below /media/<user> and /run/media/<user> the label starts at the volume's name and keeps the
  // whole rest. The other paths here come down to at most their last two parts. Doubled and
  // trailing slashes add no part, and the root has no label.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/media/ayse/A001/DCIM", "A001/DCIM"},
      {"/media/ayse/A001/", "A001"},
      {"/run/media/ayse/B002/PRIVATE/M4ROOT", "B002/PRIVATE/M4ROOT"},
      {"/home/ayse/Footage/Day 1/", "Footage/Day 1"},
      {"/srv//copies", "srv/copies"},
      {"/data", "data"},
      {"/", ""},
      {"", ""},
  };
  for (const auto& [path, label] : cases) EXPECT_EQ(location_label(path), label) << path;
}

TEST(OffloadNames, AFreeFolderNameCountsFromTwo) {
  testing::TempDir dir;
  EXPECT_EQ(free_folder_name(dir.path(), "2025-03-14 A001"), "2025-03-14 A001");
  // With the plain name and "(2)" both taken, the count has to go on to "(3)".
  fs::create_directory(dir / "2025-03-14 A001");
  fs::create_directory(dir / "2025-03-14 A001 (2)");
  EXPECT_EQ(free_folder_name(dir.path(), "2025-03-14 A001"), "2025-03-14 A001 (3)");
  // A file of that name is just as taken as a folder.
  testing::write_file(dir / "B002", "x");
  EXPECT_EQ(free_folder_name(dir.path(), "B002"), "B002 (2)");
}

TEST(OffloadNames, TheDateIsTheRunningJobsFirstStart) {
  // 1741953600 is noon of 2025-03-14 in UTC. The fixed zone makes the expected day independent of
  // the machine, and tzset makes the C library read the changed variable.
  testing::ScopedEnv tz("TZ", "UTC");
  ::tzset();
  {
    // The braces let go of the registry before the label is asked for.
    auto registry = transfer_registry().lock();
    (*registry)->jobs.clear();
    (*registry)->jobs.push_back(
        new_transfer_job("j", "offload_apply", json::object(), "/t", 1741953600));
  }
  EXPECT_EQ(dated_folder_label(), "2025-03-14");
  {
    auto registry = transfer_registry().lock();
    (*registry)->jobs.front().onay_bekliyor = true;  // a half-done job is not the running one
  }
  const std::string today = dated_folder_label();
  EXPECT_NE(today, "2025-03-14");
  // The current day can't be written into a test, so only its form is checked: ten characters with
  // dashes at 4 and 7, as in 2025-03-14.
  EXPECT_EQ(today.size(), 10u);
  EXPECT_EQ(today[4], '-');
  EXPECT_EQ(today[7], '-');
  (*transfer_registry().lock())->jobs.clear();
}

TEST(OffloadPipeline, HistoryFilesAreThoseOfTheTopAscmhlFolder) {
  // The first part of the path decides, in upper or lower case, and it must match as a whole: a
  // deeper ascmhl folder or a file named ascmhl.txt does not count.
  EXPECT_TRUE(is_in_mhl_history("ascmhl/0001_A001.mhl"));
  EXPECT_TRUE(is_in_mhl_history("ASCMHL/ascmhl_chain.xml"));
  EXPECT_FALSE(is_in_mhl_history("DCIM/ascmhl/x.mhl"));
  EXPECT_FALSE(is_in_mhl_history("ascmhl.txt"));
  EXPECT_FALSE(is_in_mhl_history(""));
}

TEST(OffloadPipeline, CopyErrorClasses) {
  // The number in "(os error N)" picks the class, not the words before it. Number 1 (EPERM) shares
  // io.eacces, a number without a class of its own such as 71 gives io.diger, and a text without a
  // number gives bilinmiyor.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"kopyalanamadı: yazılamadı: No space left on device (os error 28)", "io.enospc"},
      {"kaynak açılamadı: No such file or directory (os error 2)", "io.enoent"},
      {"x (os error 5)", "io.eio"},
      {"x (os error 1)", "io.eacces"},
      {"x (os error 95)", "io.enotsup"},
      {"x (os error 110)", "io.etimedout"},
      {"x (os error 71)", "io.diger"},
      {"x (os error )", "bilinmiyor"},
      {"kaynak eksik okundu (10 / 20 bayt)", "bilinmiyor"},
  };
  for (const auto& [text, cls] : cases) EXPECT_EQ(copy_error_class(text), cls) << text;
}

}  // namespace
}  // namespace corvak::transfer
