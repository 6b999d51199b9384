/*
 * Damages delivered files, asks for their repair and checks what is left on disk, the answer and
 * the manifests written. A Delivery builds the three things a repair combines: the delivered
 * copies with their hash history, the sources, and the log that leads from one to the other. The
 * tests then break one of these, put links or another file in the way, or stop the job. Trash
 * function, rename hook and transfer environment are set for the whole process, so they have to be
 * in place before the repair is called.
 */
#include "mhl/onarim.h"

#include <gtest/gtest.h>

#include "mhl_support.h"

namespace corvak::mhl {
namespace {

using corvak::testing::TempDir;
using corvak::testing::TempHome;
using namespace corvak::mhl::testing;

// A delivery: sources in kaynak/, the delivered copies with their history and
// delivery log in teslim/.
class Delivery {
 public:
  using Files = std::vector<std::pair<std::string, std::string>>;
  // Writes the sources, then the history of the delivered copies, then the log. Sources are stored
  // flat under the bare file name, so "b/c.mov" comes from kaynak/c.mov and two files with the
  // same last name would share one source.
  explicit Delivery(const Files& files) {
    fs::create_directories(sources());
    std::string log =
        "# Corvak teslim kaydı\nTeslim,Yeni ad,Eski konum,Klasor,Karar,Etiketler,Isaretler,Not\n";
    for (const auto& [rel, bytes] : files) {
      const fs::path source = sources() / fs::path(rel).filename();
      write_file(source, bytes);
      log += csv_field("2025-03-14") + "," + csv_field(rel) + "," + csv_field(source.string()) +
             ",,,,,\n";
    }
    // With no files there is no history either, which is the case the missing-history error needs.
    if (!files.empty()) make_history(root(), files);
    write_file(root() / "_Corvak_kayit.csv", log);
  }
  fs::path root() const { return dir_ / "teslim"; }
  fs::path sources() const { return dir_ / "kaynak"; }
  const TempDir& dir() const { return dir_; }

  // Runs the repair and expects it to succeed as a call. Files that could not be repaired are no
  // error; they are listed in the answer. A failed call gives an empty JSON value.
  nlohmann::ordered_json repair(const std::vector<std::string>& files) const {
    auto result = mhl_onar({{"yol", root().string()}, {"dosyalar", files}});
    EXPECT_TRUE(result) << result.error();
    return result ? *result : nlohmann::ordered_json();
  }
  // Sorted by name, which is the order of the generations because the names start with their
  // number; directory_iterator promises no order. Index 1 is thus the manifest a first repair
  // wrote.
  std::vector<std::string> manifests() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(root() / "ascmhl")) {
      if (e.path().extension() == ".mhl") names.push_back(e.path().filename());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  TempHome home_;
  TempDir dir_;
};

// Looks through the whole tree, as a temporary copy may lie beside its target in a subfolder.
bool has_hidden_temp(const fs::path& folder) {
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    if (e.path().filename().string().starts_with(".corvak-")) return true;
  }
  return false;
}

TEST(MhlRepair, CopiesCorruptAndMissingFilesBackAndRecordsThem) {
  RecordingHost host;
  Delivery d(Delivery::Files{{"a.mov", "alpha bytes"}, {"b/c.mov", "charlie bytes"}});
  // Same length as the recorded bytes, so the damage shows in the hash alone.
  write_file(d.root() / "a.mov", "alpha bytez");
  fs::remove(d.root() / "b/c.mov");

  const auto result = d.repair({"a.mov", "b/c.mov"});
  EXPECT_EQ(
      result.dump(),
      R"({"onarilan":["a.mov","b/c.mov"],"atlanan":[],"mhl_hatasi":null,"durduruldu":false})");
  EXPECT_EQ(read_file(d.root() / "a.mov"), "alpha bytes");
  EXPECT_EQ(read_file(d.root() / "b/c.mov"), "charlie bytes");
  // The corrupt copy is kept; the missing file had nothing to set aside.
  EXPECT_EQ(read_file(d.root() / "ascmhl/bozuk-kopyalar/a.mov"), "alpha bytez");
  EXPECT_FALSE(fs::exists(d.root() / "ascmhl/bozuk-kopyalar/c.mov"));
  EXPECT_FALSE(has_hidden_temp(d.root()));

  const auto names = d.manifests();
  // One generation from the setup and one from the repair of both files together.
  ASSERT_EQ(names.size(), 2u);
  const std::string text = read_file(d.root() / "ascmhl" / names[1]);
  EXPECT_NE(
      text.find("<comment>Corvak: failed copies re-copied from source and re-verified</comment>"),
      std::string::npos);
  EXPECT_NE(text.find("<pattern>_Corvak_*.csv</pattern>"), std::string::npos);
  // Both files were already recorded in generation 1, so their new entries must read "verified"
  // and never "original".
  EXPECT_EQ(text.find("action=\"original\""), std::string::npos);
  EXPECT_NE(text.find("action=\"verified\""), std::string::npos);

  // An opening event with no file name, then one for each of the two files, the count going 0, 1,
  // 2.
  ASSERT_EQ(host.events.size(), 3u);
  EXPECT_EQ(host.events[0].payload.dump(), R"({"biten":0,"toplam":2,"dosya":""})");
  EXPECT_EQ(host.events[2].payload.dump(), R"({"biten":2,"toplam":2,"dosya":"b/c.mov"})");
  EXPECT_EQ(host.ended, std::vector<std::uint64_t>{7});
}

// Each file fails for a reason of its own, and the answer keeps the order of the request.
// unlisted.mov is not in the history, nolog.mov has no log line, the sources of card.mov and
// gone.mov cannot be found, and the source of edited.mov no longer has the recorded hash.
TEST(MhlRepair, SkipsWhatItCannotRepairSafelyAndWritesNoManifestThen) {
  RecordingHost host;
  Delivery d(Delivery::Files{
      {"edited.mov", "as delivered"}, {"nolog.mov", "n"}, {"card.mov", "c"}, {"gone.mov", "g"}});
  write_file(d.root() / "edited.mov", "corrupt");
  write_file(d.sources() / "edited.mov", "edited since");
  // Rewrite the log: one source on a card that is not mounted, one removed, none for nolog.
  write_file(d.root() / "_Corvak_kayit.csv",
             "Teslim,Yeni ad,Eski konum\n"
             "x,edited.mov," +
                 (d.sources() / "edited.mov").string() +
                 "\n"
                 "x,card.mov,/media/kim/CARD_07/DCIM/card.mov\n"
                 "x,gone.mov," +
                 (d.sources() / "gone.mov").string() + "\n");
  fs::remove(d.sources() / "gone.mov");

  const auto result = d.repair({"unlisted.mov", "nolog.mov", "card.mov", "gone.mov", "edited.mov"});
  // "disk" names the volume to connect, taken from the logged path: /media/kim/CARD_07/... gives
  // CARD_07. For gone.mov it stays null, since its folder is there and the file was removed.
  EXPECT_EQ(result.dump(), R"({"onarilan":[],"atlanan":[)"
                           R"({"yol":"unlisted.mov","neden":"basarisiz","disk":null},)"
                           R"({"yol":"nolog.mov","neden":"kaynak_yok","disk":null},)"
                           R"({"yol":"card.mov","neden":"kaynak_yok","disk":"CARD_07"},)"
                           R"({"yol":"gone.mov","neden":"kaynak_yok","disk":null},)"
                           R"({"yol":"edited.mov","neden":"kaynak_degismis","disk":null}],)"
                           R"("mhl_hatasi":null,"durduruldu":false})");
  // A damaged copy is moved aside only once there is a good one to take its place, so it is still
  // under its own name here.
  EXPECT_EQ(read_file(d.root() / "edited.mov"), "corrupt");
  EXPECT_FALSE(has_hidden_temp(d.root()));
  // Nothing was repaired, so no new generation is added to the one from the setup.
  EXPECT_EQ(d.manifests().size(), 1u);

  Delivery empty(Delivery::Files{});
  EXPECT_EQ(mhl_onar({{"yol", (empty.dir() / "elsewhere").string()}, {"dosyalar", {"a"}}}).error(),
            "mhl.kayit_yok");
}

// The plain name and the prefixes 1- and 2- are taken, so the next copy becomes 3-clip.mov. An
// earlier copy must not be overwritten, as it may be the last trace of that damage.
TEST(MhlRepair, StoresAFourthCorruptCopyUnderTheNextNumber) {
  RecordingHost host;
  Delivery d(Delivery::Files{{"clip.mov", "good"}});
  fs::create_directories(d.root() / "ascmhl/bozuk-kopyalar");
  for (const auto* name : {"clip.mov", "1-clip.mov", "2-clip.mov"}) {
    write_file(d.root() / "ascmhl/bozuk-kopyalar" / name, "earlier");
  }
  write_file(d.root() / "clip.mov", "bad!");
  EXPECT_EQ(d.repair({"clip.mov"})["onarilan"].dump(), R"(["clip.mov"])");
  EXPECT_EQ(read_file(d.root() / "ascmhl/bozuk-kopyalar/3-clip.mov"), "bad!");
  EXPECT_EQ(read_file(d.root() / "ascmhl/bozuk-kopyalar/clip.mov"), "earlier");
}

TEST(MhlRepair, NeverWritesThroughALinkInTheRepairedFolder) {
  RecordingHost host;
  Delivery d(Delivery::Files{{"sub/x.mov", "x bytes"}});
  const fs::path outside = d.dir() / "outside";
  fs::create_directories(outside);
  // With "sub" replaced by a link, plain path handling would create the missing x.mov in the
  // outside folder.
  fs::remove_all(d.root() / "sub");
  fs::create_directory_symlink(outside, d.root() / "sub");
  const auto result = d.repair({"sub/x.mov"});
  EXPECT_EQ(result["atlanan"].dump(), R"([{"yol":"sub/x.mov","neden":"basarisiz","disk":null}])");
  EXPECT_TRUE(fs::is_empty(outside));

  // The same for the folder the corrupt copies go to.
  Delivery e(Delivery::Files{{"y.mov", "y bytes"}});
  write_file(e.root() / "y.mov", "bad");
  fs::create_directories(outside / "bozuk-kopyalar");
  // The history moves outside and is reached through a link, with a second link for the folder of
  // corrupt copies. With nowhere allowed to keep the bad copy, y.mov must stay as it was and not
  // be replaced.
  fs::rename(e.root() / "ascmhl", outside / "ascmhl");
  fs::create_directory_symlink(outside / "ascmhl", e.root() / "ascmhl");
  fs::create_directory_symlink(outside / "bozuk-kopyalar", outside / "ascmhl" / "bozuk-kopyalar");
  const auto second = e.repair({"y.mov"});
  EXPECT_EQ(second["atlanan"].dump(), R"([{"yol":"y.mov","neden":"basarisiz","disk":null}])");
  EXPECT_EQ(read_file(e.root() / "y.mov"), "bad");
  EXPECT_TRUE(fs::is_empty(outside / "bozuk-kopyalar"));
}

// Covers the moment between setting the corrupt copy aside and giving the new one its name. The
// good bytes may not overwrite what appeared there, nor may they be lost, so they get a visible
// name that the answer reports as "kopya".
TEST(MhlRepair, AVerifiedCopyThatCannotTakeItsNameStaysVisible) {
  RecordingHost host;
  Delivery d(Delivery::Files{{"clip.mov", "good bytes"}});
  write_file(d.root() / "clip.mov", "bad bytes!");
  const fs::path trash = d.dir() / "trash";
  fs::create_directories(trash);
  // The Trash takes the corrupt copy; then something else takes its name.
  set_repair_trash([&](const fs::path& file) {
    fs::rename(file, trash / "clip.mov");
    return true;
  });
  mhl_onarim_detail::set_before_final_rename_hook(
      [](const fs::path& target) { write_file(target, "someone else"); });
  const auto result = d.repair({"clip.mov"});
  // Both are reset right after the repair: they would otherwise act in later tests, and this one
  // refers to a local path.
  set_repair_trash(nullptr);
  mhl_onarim_detail::set_before_final_rename_hook(nullptr);
  EXPECT_EQ(
      result["atlanan"].dump(),
      R"([{"yol":"clip.mov","neden":"basarisiz","disk":null,"kopya":"clip (onarılan).mov"}])");
  EXPECT_EQ(read_file(d.root() / "clip (onarılan).mov"), "good bytes");
  EXPECT_EQ(read_file(trash / "clip.mov"), "bad bytes!");
  EXPECT_EQ(read_file(d.root() / "clip.mov"), "someone else");
  EXPECT_FALSE(has_hidden_temp(d.root()));
}

// The stop comes once big.mov has entered its copy stage, after a.mov is done. The half-written
// copy is removed and is listed neither as repaired nor as skipped.
TEST(MhlRepair, AStopDuringACopyKeepsWhatWasRepairedBefore) {
  RecordingHost host;
  Delivery d(Delivery::Files{{"a.mov", "alpha"}, {"big.mov", std::string(16 << 20, 'b')}});
  fs::remove(d.root() / "a.mov");
  fs::remove(d.root() / "big.mov");
  transfer::Environment env;
  env.report_stage = [](const std::string& name, std::string_view word, std::uint64_t,
                        std::uint64_t) {
    if (name == "big.mov" && word == transfer::kStageCopy) request_mhl_stop();
  };
  transfer::set_environment(env);
  const auto result = d.repair({"a.mov", "big.mov"});
  EXPECT_EQ(result.dump(),
            R"({"onarilan":["a.mov"],"atlanan":[],"mhl_hatasi":null,"durduruldu":true})");
  EXPECT_FALSE(fs::exists(d.root() / "big.mov"));
  EXPECT_FALSE(has_hidden_temp(d.root()));
  // The second manifest shows that a stopped job still records the file it had repaired.
  EXPECT_EQ(d.manifests().size(), 2u);
}

TEST(MhlRepair, ReadsDeliveryLogs) {
  // A comma inside quotes does not split, a doubled quote stands for one, "#" within a line is
  // plain text, and a comma at the end adds an empty field.
  EXPECT_EQ(csv_line_fields(R"(a,"b, c","say ""hi""",#not a comment,)"),
            (std::vector<std::string>{"a", "b, c", "say \"hi\"", "#not a comment", ""}));

  TempDir dir;
  const fs::path root = dir / "Teslim A";
  fs::create_directories(root / "gun1" / "derin");
  // Comment, header and blank lines give no entry, nor do a line with two fields or one with an
  // empty source. The first real line ends in CRLF, and the carriage return must not end up in the
  // source path.
  write_file(root / "gun1" / "_Corvak_kayit.csv",
             "# yorum, \"tırnak\"\n"
             "Teslim,Yeni ad,Eski konum\n"
             "\n"
             "x,\"klip, 1.mov\",\"/src/klip, \"\"1\"\".mov\"\r\n"
             "x,/eski/yer/Teslim A/gun1/b.mov,/src/b.mov\n"
             "x,/eski/yer/Baska/c.mov,/src/c.mov\n"
             "x,only-two\n"
             "x,empty-source,\n");
  // This log has no header, so its first line must already count. Names are relative to the log's
  // own folder: ../b.mov from gun1/derin is gun1/b.mov.
  write_file(root / "gun1" / "derin" / "_Corvak_ikinci.csv",
             "x,d.mov,/src/d.mov\nx,../b.mov,/src/b2.mov\n");
  write_file(root / "_Corvak_.csv.txt", "x,e.mov,/src/e.mov\n");
  // Two logs are found, because the name of the third ends in .txt.
  const auto logs = collect_delivery_logs(root, 4);
  ASSERT_EQ(logs.size(), 2u);
  // gun1/b.mov is named twice and the deeper log wins with /src/b2.mov. The absolute name in the
  // upper log maps because it contains the folder name "Teslim A", and what follows is taken as
  // the relative path; the one under "Baska" is dropped.
  EXPECT_EQ(delivery_source_map(root, logs),
            (std::map<std::string, std::string>{{"gun1/klip, 1.mov", "/src/klip, \"1\".mov"},
                                                {"gun1/b.mov", "/src/b2.mov"},
                                                {"gun1/derin/d.mov", "/src/d.mov"}}));
  // The folder itself renamed: absolute names elsewhere no longer map.
  const fs::path renamed = dir / "Teslim B";
  fs::rename(root, renamed);
  const auto moved = delivery_source_map(renamed, collect_delivery_logs(renamed, 4));
  EXPECT_EQ(moved.count("gun1/b.mov"), 1u);  // through the relative line of the deeper log
  EXPECT_EQ(moved.at("gun1/b.mov"), "/src/b2.mov");
  EXPECT_EQ(moved.size(), 3u);
}

}  // namespace
}  // namespace corvak::mhl
