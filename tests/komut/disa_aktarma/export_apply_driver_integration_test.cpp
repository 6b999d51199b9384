// Deliveries through corvak-driver as the export screen sends them, from
// clips imported from real files onto real small volumes.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "komut/katalog/imported_clips.h"
#include "support/driver_ordered.h"
#include "support/driver_session.h"
#include "support/export_args.h"
#include "support/mounts.h"
#include "support/temp_dir.h"

namespace corvak {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using katalog::testing::request;

// The XSD files come from the source tree through a path compiled in, so the schema checks do not
// depend on the directory the tests are started from.
const fs::path kSchemas = fs::path(CORVAK_SOURCE_DIR) / "tests" / "fixtures" / "ascmhl";

// Leans on the exit status of xmllint, which is zero only when the file parses and fits the
// schema. A missing file or a missing xmllint also yields false, and since stderr is dropped, a
// failed check does not show which of these it was.
bool validates(const fs::path& schema, const fs::path& file) {
  const std::string command =
      "xmllint --noout --schema '" + schema.string() + "' '" + file.string() + "' 2>/dev/null";
  return std::system(command.c_str()) == 0;
}

std::string read_all(const fs::path& p) { return corvak::testing::read_file(p); }

// Looks at one level only and compares the extension exactly, dot and case included, so ".mp4"
// does not find "A.MP4".
std::vector<fs::path> files_in(const fs::path& folder, const std::string& extension) {
  std::vector<fs::path> out;
  // A folder that was not created counts as holding no files; directory_iterator would throw on
  // it, and several tests ask about a delivery folder that may not exist.
  if (!fs::exists(folder)) return out;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().extension() == extension) out.push_back(e.path());
  // Directory iteration has no defined order, so the list is sorted to keep the result the same on
  // each run.
  std::ranges::sort(out);
  return out;
}

// The tests import clips into a temporary home, send commands to a driver started on that home,
// and then judge the answer, the delivered files, the catalogue rows and the receipts ledger
// together. Where the outcome is settled by one batch of requests they use home_.run; where
// something must happen in the middle of an export they keep a live DriverSession on the same
// home.
class ExportApplyDriverTest : public katalog::testing::ImportedClipsTest {
 protected:
  // The default prefix matches the "Teslim" folder that the tests look into below each
  // destination.
  static json rules(const std::string& mode = "copy", std::string prefix = "Teslim") {
    return testing::export_rules(mode, std::move(prefix));
  }
  // A null dest2 stands for an export with one target; a path string asks for a backup beside it.
  static json apply_args(const std::vector<std::int64_t>& ids, const fs::path& dest,
                         const json& rules, json dest2 = nullptr) {
    return testing::export_apply_args(ids, dest, rules, std::move(dest2));
  }
};

// Holds the loop before its first file until the test lets it go.
class HeldExport {
 public:
  // The order matters: the pause is confirmed before the export is sent, so the export cannot slip
  // past its first file. Failures are EXPECT rather than ASSERT because a constructor cannot leave
  // through the return that ASSERT makes.
  HeldExport(testing::DriverSession& session, const json& args) : session_(session) {
    EXPECT_TRUE(
        session.call(90, "set_background_job_paused", {{"job", "aktarma"}, {"paused", true}})
            .contains("ok"));
    // Sent without waiting, because the answer to 91 comes only when the export ends or breaks
    // off, which cannot happen while it is held. Tests collect it later with session.answer(91),
    // so their own requests must keep clear of ids 90 to 92.
    session.send(request(91, "export_apply", args));
    // Polls the log up to 600 times at 100 ms, about 60 s, for the line that says the export has
    // begun. Past this point the job exists and is waiting, so a test may pull a disk, stop the
    // job or end the input.
    for (int i = 0; i < 600 && session.log().find("dışa aktarma başladı") == std::string::npos; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_NE(session.log().find("dışa aktarma başladı"), std::string::npos) << session.log();
  }
  // Lifts the pause but does not wait for the export; the caller still has to wait for answer 91
  // or for the end event. Destroying the object does not release the job.
  void release() {
    EXPECT_TRUE(
        session_.call(92, "set_background_job_paused", {{"job", "aktarma"}, {"paused", false}})
            .contains("ok"));
  }

 private:
  // Only a reference, so the session has to outlive the held export.
  testing::DriverSession& session_;
};

// The export held before its first file when the driver's input ends.
std::string park_export(const fs::path& home, const json& args) {
  // The session is local, so its driver is finished before the function returns and a second
  // driver can be started on the same home.
  testing::DriverSession session(home);
  // The reason comes back in place of the log, so a caller that searches the log fails with this
  // text in its message.
  if (!session.started()) return "the driver did not start";
  HeldExport held(session, args);
  // The export is never released, so closing the input is what ends this driver; exit status 0
  // shows that leaving with a job under way is an orderly end.
  EXPECT_EQ(session.close(), 0);
  return session.log();
}

// Returns the whole line, so callers read the result under "payload", while session.events hands
// out the payloads themselves. Answers carry no "event" key, and indexing a const json by a
// missing key is undefined, hence the contains check first.
std::optional<json> export_end(const testing::DriverSession& session) {
  return session.wait_for([](const json& line) {
    return line.contains("event") && line["event"] == "disa-aktarma-bitti";
  });
}

// Three driver runs share one home here: the delivery with a backup, then a look at the receipts
// with a refused second export, then the undo and the hand-back. Each run builds on what the one
// before left in the catalogue and the ledger.
TEST_F(ExportApplyDriverTest, ThreeClipsAreDeliveredProvenAndRecorded) {
  // Target and backup are separate mounts because a backup on the target's own disk is refused, as
  // the second run below shows. The 3G is a ceiling that leaves room for the clips above the 2 GiB
  // margin; tmpfs takes memory only for what is written.
  testing::TmpfsMount target("3G");
  testing::TmpfsMount backup("3G");
  if (!target.mounted() || !backup.mounted()) GTEST_SKIP() << "mounting tmpfs needs root";
  const auto ids = import_clips(3);
  ASSERT_EQ(ids.size(), 3u);
  // Collection 1 holds every clip and collection 2 none, so the test can tell a collection that
  // was delivered, which goes, from one that is merely empty, which stays.
  exec(
      "INSERT INTO collections (id, name, created_at) VALUES (1, 'Hepsi', 0), (2, 'Bos', 0);"
      "INSERT INTO collection_items (collection_id, file_id) SELECT 1, id FROM files;");
  const fs::path dest = target / "teslim";
  const fs::path dest2 = backup / "yedek";
  const auto run =
      home_.run({request(1, "export_apply", apply_args(ids, dest, rules(), dest2.string()))});
  ASSERT_EQ(run.status, 0) << run.log;
  const json answer = run.answer(1);
  ASSERT_TRUE(answer.contains("ok")) << answer.dump() << run.log;
  const json result = answer["ok"];
  EXPECT_EQ(result["moved"], 3);
  EXPECT_EQ(result["verified"], 3);
  EXPECT_EQ(result["failed"], 0);
  EXPECT_EQ(result["yedek_yazildi"], 3);
  EXPECT_FALSE(result.contains("yan_dosya_hatasi"));
  EXPECT_EQ(result["kalkan_klasorler"], json::array({"Hepsi"}));

  const fs::path root = dest / "Teslim";
  for (const auto& row : rows("SELECT path FROM files ORDER BY path")) {
    const fs::path source(row);
    // Compared inside EXPECT_TRUE so that a mismatch does not print two whole videos into the test
    // output.
    EXPECT_TRUE(read_all(root / source.filename()) == read_all(source)) << source;
    EXPECT_TRUE(read_all(dest2 / "Teslim" / source.filename()) == read_all(source)) << source;
  }
  // Each target must stand on its own, with one manifest of generation 0001 and a chain file that
  // both fit the schemas.
  for (const fs::path& r : {root, dest2 / "Teslim"}) {
    const auto manifests = files_in(r / "ascmhl", ".mhl");
    ASSERT_EQ(manifests.size(), 1u) << r;
    EXPECT_TRUE(manifests[0].filename().string().starts_with("0001_")) << manifests[0];
    EXPECT_TRUE(validates(kSchemas / "ASCMHL.xsd", manifests[0]));
    EXPECT_TRUE(validates(kSchemas / "ASCMHLDirectory.xsd", r / "ascmhl" / "ascmhl_chain.xml"));
  }
  const std::string log = read_all(root / "ascmhl" / "_Corvak_Teslim.csv");
  // The six header lines below are 353 bytes long with their line ends; the size is asserted first
  // so that a short log stops here instead of being compared.
  ASSERT_GE(log.size(), 353u);
  EXPECT_EQ(log.substr(0, 353),
            "# Bu dosyayi Corvak olusturdu. Hangi videonun nereden geldigini gosterir.\n"
            "# Karar, klasor, etiket ve notlar da burada - kurguya birlikte gecsin.\n"
            "# Her teslimat alta eklenir; eski satirlar silinmez.\n"
            "# Isaretler: klip icinde I/O ile secilen sahneler.\n"
            "# Silebilirsin - videolara zarar vermez.\n"
            "Teslim,Yeni ad,Eski konum,Klasor,Karar,Etiketler,Isaretler,Not\n");
  // Six header lines and one row per clip make nine line ends, which also shows that the last row
  // is terminated, so the next delivery can be appended on a fresh line.
  EXPECT_EQ(std::ranges::count(log, '\n'), 6 + 3);
  EXPECT_EQ(result["manifest"], (root / "ascmhl" / "_Corvak_Teslim.csv").string());

  const std::string ledger = read_all(home_.data() / "defterler" / "makbuzlar.json");
  // back() on an empty string is undefined, so an empty ledger must stop the test before the next
  // check.
  ASSERT_FALSE(ledger.empty());
  EXPECT_NE(ledger.back(), '\n');
  // ordered_json keeps the keys as the file has them; plain json would sort them by name and the
  // order check below would say nothing about the file.
  const auto receipts = nlohmann::ordered_json::parse(ledger);
  ASSERT_EQ(receipts.size(), 1u);
  std::vector<std::string> keys;
  for (const auto& [k, v] : receipts[0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "hedef", "klasor_adi", "klip_sayisi",
                                            "toplam_bayt", "baslangic", "bitis", "kip",
                                            "dogrulandi", "atlanan", "hatali", "sonuc"}));
  // The id is built from the end time in the same receipt: a bitis of 5 would give "exp-5".
  EXPECT_EQ(receipts[0]["id"], "exp-" + std::to_string(receipts[0]["bitis"].get<std::int64_t>()));
  EXPECT_EQ(receipts[0]["sonuc"], "tamamlandi");
  EXPECT_EQ(receipts[0]["klip_sayisi"], 3);
  // Searches the raw text to pin the layout: receipts are indented by two spaces, their keys by
  // four, and the id comes first.
  EXPECT_NE(ledger.find("\n  {\n    \"id\": \"exp-"), std::string::npos) << ledger;

  const auto ended = run.events("disa-aktarma-bitti");
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0]["durum"], "tamamlandi");
  EXPECT_EQ(ended[0]["baglam"], (json{{"kapanis", "yok"}}));
  EXPECT_EQ(ended[0]["proje"], root.string());
  EXPECT_EQ(rows("SELECT COUNT(*) FROM export_items"), (std::vector<std::string>{"3"}));
  EXPECT_EQ(rows("SELECT name FROM collections ORDER BY id"), (std::vector<std::string>{"Bos"}));

  // A fresh driver on the same home shows that the receipt outlives the process. In request 3 both
  // targets lie on the one mount, under different folders, so only the shared disk can be what is
  // refused.
  const auto later = home_.run({
      request(2, "recent_exports"),
      request(3, "export_apply",
              apply_args(ids, target / "ikinci", rules(), (target / "ayni").string())),
  });
  ASSERT_EQ(later.status, 0) << later.log;
  ASSERT_EQ(later.answer(2)["ok"].size(), 1u);
  EXPECT_EQ(later.answer(2)["ok"][0]["id"], receipts[0]["id"]);
  EXPECT_NE(later.answer(3).value("err", "").find("engel.yedek_ayni_disk"), std::string::npos)
      << later.answer(3);
  EXPECT_FALSE(fs::exists(target / "ikinci" / "Teslim"));

  // One undo brings the delivered collection back; the hand-back returns
  // the clips to the queue and keeps what was delivered.
  exec("UPDATE files SET note = 'not' WHERE id = " + std::to_string(ids[0]));
  const auto back =
      home_.run({request(4, "undo_last"), request(5, "teslimi_kuyruga_dondur", {{"ids", ids}}),
                 request(6, "teslimi_kuyruga_dondur", {{"ids", json::array()}})});
  ASSERT_EQ(back.status, 0) << back.log;
  EXPECT_TRUE(back.answer(4).contains("ok")) << back.answer(4);
  EXPECT_EQ(rows("SELECT name FROM collections ORDER BY id"),
            (std::vector<std::string>{"Hepsi", "Bos"}));
  EXPECT_EQ(rows("SELECT COUNT(*) FROM collection_items WHERE collection_id = 1"),
            (std::vector<std::string>{"3"}));
  EXPECT_EQ(back.answer(5)["ok"], 3) << back.answer(5);
  // An empty selection is a valid request that hands back nothing, not an error.
  EXPECT_EQ(back.answer(6)["ok"], 0);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM export_items"), (std::vector<std::string>{"0"}));
  // The rows that left export_items are matched by three return records with a time set, so the
  // hand-back leaves a trace instead of just deleting.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM teslim_iadeleri WHERE iade_zamani > 0"),
            (std::vector<std::string>{"3"}));
  EXPECT_EQ(rows("SELECT COUNT(*) FROM files WHERE note IS NOT NULL"),
            (std::vector<std::string>{"0"}));
}

// Each case holds one relative folder among otherwise usable arguments, and the error has to name
// both the command and that argument. All cases go through one run, so a command that accepted its
// path would also show in the checks on disk at the end.
TEST_F(ExportApplyDriverTest, EveryCommandThatWritesIntoAFolderRefusesARelativeOne) {
  const auto ids = import_clips(2);
  ASSERT_EQ(ids.size(), 2u);
  const fs::path card = home_.path() / "kart";
  const fs::path dest = home_.path() / "teslim";
  // Created up front because fs::is_empty, used at the end, throws on a path that does not exist.
  fs::create_directories(dest);
  // The same folder written from where the driver runs: were it taken, the
  // files would land in it and the projects would name "file://./…".
  const std::string relative = fs::relative(dest).string();
  const json roots = json::array({{{"path", card.string()}}});
  // key is the argument the error must blame. The dest2 cases carry an absolute dest, so a refusal
  // there can come only from the backup's path.
  const struct {
    const char* cmd;
    const char* key;
    json args;
  } cases[] = {
      {"export_apply", "dest", apply_args(ids, relative, rules())},
      {"export_apply", "dest", apply_args(ids, "./teslim2", rules())},
      {"export_apply", "dest2", apply_args(ids, dest, rules(), relative)},
      {"export_preflight", "dest", apply_args(ids, relative, rules())},
      {"export_preflight", "dest2", apply_args(ids, dest, rules(), "yedek")},
      {"export_preview", "dest", {{"ids", ids}, {"rules", rules()}, {"dest", relative}}},
      {"offload_apply", "hedef", {{"kokler", roots}, {"hedef", relative}}},
      {"offload_ve_aktar", "hedef", {{"kokler", roots}, {"hedef", relative}}},
      {"hizli_kopya", "hedef", {{"kaynaklar", {card.string()}}, {"hedef", relative}}},
      {"telefon_hedefte", "hedef", {{"kokler", roots}, {"hedef", relative}}},
      {"backup_catalog", "dest", {{"dest", relative + "/yedek.db"}}},
      {"recall_ani_cop",
       "kok",
       {{"ids", ids}, {"kok", relative}, {"klasor", "Anilar"}, {"kalite", "540"}}},
      {"link_hazirla",
       "hedef",
       {{"ids", ids},
        {"hedef", relative},
        {"proje", "Trip"},
        {"bicim", "fcpxml"},
        {"sozluk", json::object()}}},
  };
  std::vector<json> requests;
  // Request ids start at 1, so case 0 is answered under id 1; the loop that checks the answers
  // uses the same shift.
  for (std::size_t i = 0; i < std::size(cases); ++i)
    requests.push_back(request(static_cast<int>(i + 1), cases[i].cmd, cases[i].args));
  const auto run = home_.run(requests);
  ASSERT_EQ(run.status, 0) << run.log;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string err = run.answer(static_cast<int>(i + 1)).value("err", "");
    EXPECT_TRUE(err.starts_with(std::string("invalid args `") + cases[i].key + "` for command `" +
                                cases[i].cmd + "`: hedef mutlak bir yol olmalı"))
        << cases[i].cmd << " " << run.answer(static_cast<int>(i + 1));
  }
  EXPECT_TRUE(fs::is_empty(dest));
  // These two are looked up from the test's own working directory, where the relative paths
  // "./teslim2" and "yedek" would point if the driver shares it.
  EXPECT_FALSE(fs::exists("teslim2"));
  EXPECT_FALSE(fs::exists("yedek"));
  EXPECT_TRUE(run.events("disa-aktarma-bitti").empty());
  EXPECT_EQ(rows("SELECT COUNT(*) FROM export_items"), (std::vector<std::string>{"0"}));
}

// Four of five sources are deleted, yet the fifth is not delivered either: missing files refuse
// the whole export. The count reports all four while only the first three names are listed.
TEST_F(ExportApplyDriverTest, MissingSourcesAreNamedAndNothingIsCopied) {
  testing::TmpfsMount target("3G");
  if (!target.mounted()) GTEST_SKIP() << "mounting tmpfs needs root";
  const auto ids = import_clips(5);
  ASSERT_EQ(ids.size(), 5u);
  std::vector<std::string> names;
  // Ordering by path fixes which clips go and in what order their names are expected in the
  // message.
  for (const auto& row : rows("SELECT path FROM files ORDER BY path LIMIT 4")) {
    names.push_back(fs::path(row).filename().string());
    fs::remove(row);
  }
  const auto run = home_.run({request(1, "export_apply", apply_args(ids, target / "t", rules()))});
  ASSERT_EQ(run.status, 0) << run.log;
  const std::string err = run.answer(1).value("err", "");
  ASSERT_NE(err.find("error.backend.export_source_missing"), std::string::npos) << run.answer(1);
  // The parameters travel as a JSON object inside the error text, so whatever stands before the
  // first brace is cut off. Note that the count arrives as the string "4", not as a number.
  const auto payload = json::parse(err.substr(err.find('{')));
  EXPECT_EQ(payload["params"]["count"], "4");
  EXPECT_EQ(payload["params"]["names"], names[0] + ", " + names[1] + ", " + names[2]);
  EXPECT_FALSE(fs::exists(target / "t" / "Teslim"));
}

TEST_F(ExportApplyDriverTest, APulledTargetLeavesTheJobWaitingAndItResumesWhenItIsBack) {
  testing::TempDir media;
  // A disk image rather than tmpfs, because a tmpfs loses its contents when unmounted and could
  // not come back as the same volume. The mount folder's name, HEDEF, is the volume name expected
  // in the answer.
  testing::ImageMount card("ext4", "-q", media.path() / "HEDEF",
                           "3G");  // room for the 2 GiB margin
  if (!card.insert()) GTEST_SKIP() << "an ext4 image cannot be mounted here";
  const auto ids = import_clips(3);
  ASSERT_EQ(ids.size(), 3u);
  const fs::path dest = media.path() / "HEDEF" / "teslim";
  // Declared after the card, so it is destroyed first and the driver is gone before the card's own
  // cleanup runs.
  testing::DriverSession session(home_.path());
  ASSERT_TRUE(session.started());
  // Held before its first file, the disk goes away there, and the first
  // copy finds it gone.
  HeldExport held(session, apply_args(ids, dest, rules()));
  card.pull();
  held.release();
  const json first = session.answer(91);
  // Losing the disk is not reported as an error: the request is answered with ok and the name of
  // the lost volume, and the job stays behind.
  ASSERT_TRUE(first.contains("ok")) << first.dump() << session.log();
  EXPECT_EQ(first["ok"]["kopan_birim"], "HEDEF");
  EXPECT_NE(
      session.log().find("Dışa aktarma yarıda kaldı: 0 dosya hedefte, iş disk takılınca sürecek"),
      std::string::npos);
  // No end event may have been sent yet; otherwise the wait below could take the interrupted part
  // for the finished export.
  EXPECT_TRUE(session.events("disa-aktarma-bitti").empty());
  ASSERT_TRUE(card.insert());
  const auto ended = export_end(session);
  ASSERT_TRUE(ended) << session.log();
  EXPECT_EQ((*ended)["payload"]["durum"], "tamamlandi");
  // Request 91 was already answered when the disk vanished, so the resumed export's result is read
  // from the end event.
  EXPECT_EQ((*ended)["payload"]["sonuc"]["dosya_sayisi"], 3);
  EXPECT_NE(session.log().find("dışa aktarma sürdürülüyor"), std::string::npos);
  session.close();
  EXPECT_EQ(files_in(dest / "Teslim", ".mp4").size(), 3u);
  const auto receipts = json::parse(read_all(home_.data() / "defterler" / "makbuzlar.json"));
  // Interruption and resumption together leave one receipt, and it counts all three clips.
  ASSERT_EQ(receipts.size(), 1u);
  EXPECT_EQ(receipts[0]["klip_sayisi"], 3);
}

TEST_F(ExportApplyDriverTest, ThePreflightJudgesEachDestination) {
  testing::TmpfsMount other("3G");
  testing::TmpfsMount locked("3G");
  if (!other.mounted() || !locked.mounted()) GTEST_SKIP() << "mounting tmpfs needs root";
  // Remounting read-only stops even root, which these tests need to be for mounting and which
  // permission bits alone would not hold back.
  ASSERT_EQ(std::system(("mount -o remount,ro '" + locked.path().string() + "'").c_str()), 0);
  const auto ids = import_clips(2);
  ASSERT_EQ(ids.size(), 2u);
  const std::uint64_t total = std::stoull(rows("SELECT SUM(size) FROM files")[0]);
  const fs::path card = home_.path() / "kart";
  struct Row {
    std::string what;
    fs::path dest;
    std::string mode;
    // Empty where the test makes no claim about the space needed.
    std::optional<std::uint64_t> gerekli;
    std::vector<std::string> engeller;  // exactly these, unless `among`
    // Set for places on the machine's own disk, whose free space and clone support vary, so
    // further obstacles may be reported beside the listed ones.
    bool among = false;
  };
  // A copy to another disk needs the clips plus 2 GiB, one beside the data folder the clips plus 5
  // GiB, and a move within the volume the clips alone. With 1000000 bytes of clips that is
  // 2148483648, 5369709120 and 1000000.
  const std::vector<Row> table = {
      {"another disk", other / "t", "copy", total + 2147483648ULL, {}},
      {"beside the data folder", home_.path() / "teslim", "copy", total + 5368709120ULL, {}, true},
      {"a move within the volume", home_.path() / "teslim", "move", total, {}},
      {"inside the source folder",
       card / "alt",
       "copy",
       std::nullopt,
       {"hedef_kaynagin_icinde"},
       true},
      {"a read-only disk", locked / "t", "copy", std::nullopt, {"hedef_yazilamiyor"}},
      {"a link onto another disk", other / "t", "link", std::nullopt, {"baglanti_farkli_disk"}},
      {"a link where no clone can be made",
       home_.path() / "teslim",
       "link",
       std::nullopt,
       {"baglanti_desteklenmiyor"},
       true},
  };
  std::vector<json> requests;
  for (std::size_t i = 0; i < table.size(); ++i)
    requests.push_back(request(static_cast<int>(i + 1), "export_preflight",
                               {{"ids", ids},
                                {"rules", rules(table[i].mode)},
                                {"dest", table[i].dest.string()},
                                {"dest2", nullptr},
                                {"profile", "Teslim"}}));
  const auto run = home_.run(requests);
  ASSERT_EQ(run.status, 0) << run.log;
  for (std::size_t i = 0; i < table.size(); ++i) {
    const Row& row = table[i];
    SCOPED_TRACE(row.what);
    // The key order is part of what is checked, so the answer is fetched in its ordered form; the
    // plain json of run.answer sorts its keys.
    const auto answer = testing::ordered_answer(home_.path(), static_cast<int>(i + 1));
    ASSERT_TRUE(answer.is_object()) << run.answer(static_cast<int>(i + 1));
    std::vector<std::string> keys;
    for (const auto& [k, v] : answer.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"gerekli", "bos", "ayni_disk", "engeller",
                                              "kalicilik", "paylasimli"}));
    if (row.gerekli) {
      EXPECT_EQ(answer["gerekli"].get<std::uint64_t>(), *row.gerekli);
    }
    const auto blocks = answer["engeller"].get<std::vector<std::string>>();
    // With an empty list this loop checks nothing, which is meant for the copy beside the data
    // folder: whether 5 GiB are free there depends on the machine.
    if (row.among) {
      for (const auto& b : row.engeller) EXPECT_NE(std::ranges::find(blocks, b), blocks.end()) << b;
    } else {
      EXPECT_EQ(blocks, row.engeller);
    }
  }
  EXPECT_FALSE(fs::exists(other / "t"));  // a preflight writes nothing that stays
}

TEST_F(ExportApplyDriverTest, AUserStopAbandonsTheExportWithItsReceipt) {
  testing::TmpfsMount target("3G");
  if (!target.mounted()) GTEST_SKIP() << "mounting tmpfs needs root";
  const auto ids = import_clips(3);
  ASSERT_EQ(ids.size(), 3u);
  testing::DriverSession session(home_.path());
  ASSERT_TRUE(session.started());
  HeldExport held(session, apply_args(ids, target / "t", rules()));
  // The stop the job panel offers on the export's row.
  std::optional<json> row_id;
  std::string row_text;
  // Walks all machine states received so far and keeps the last matching row, so the id is the
  // most recent one the driver announced.
  for (const auto& state : session.events("makine-durumu"))
    for (const auto& job : state.value("isler", json::array()))
      if (job.value("tur", "") == "disa_aktarma") {
        row_id = job["id"];
        row_text = job.value("ad", "");
      }
  ASSERT_TRUE(row_id) << "no export row in the machine state";
  EXPECT_EQ(row_text, "/ → /");  // source and target lie on the start-up disk
  // The stop is given while the export is still held and the pause is lifted only afterwards, so
  // the stop is in place before the first file. That is what makes the empty target at the end
  // certain rather than a matter of timing.
  EXPECT_EQ(session.call(1, "aktarma_birak", {{"id", *row_id}}).value("ok", json()), "uygulandi");
  held.release();
  const json answer = session.answer(91);
  ASSERT_TRUE(answer.contains("ok")) << answer.dump() << session.log();
  // A user's stop is answered as ok with a flag and no failed clips, and unlike a lost disk it
  // ends the job: an end event is sent and a receipt is written.
  EXPECT_EQ(answer["ok"]["durduruldu"], true);
  EXPECT_EQ(answer["ok"]["failed"], 0);
  const auto ended = session.events("disa-aktarma-bitti");
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0]["durum"], "birakildi");
  session.close();
  const auto receipts = json::parse(read_all(home_.data() / "defterler" / "makbuzlar.json"));
  ASSERT_EQ(receipts.size(), 1u);
  EXPECT_EQ(receipts[0]["sonuc"], "birakildi");
  EXPECT_TRUE(files_in(target / "t" / "Teslim", ".mp4").empty());
}

// The end of input differs from a user's stop: the job is kept in the home and a second driver
// carries it out without being sent export_apply again.
TEST_F(ExportApplyDriverTest, TheEndOfInputParksTheExportAndTheNextStartFinishesIt) {
  testing::TmpfsMount target("3G");
  if (!target.mounted()) GTEST_SKIP() << "mounting tmpfs needs root";
  const auto ids = import_clips(3);
  ASSERT_EQ(ids.size(), 3u);
  const std::string log = park_export(home_.path(), apply_args(ids, target / "t", rules()));
  EXPECT_NE(log.find("Dışa aktarma çıkışla kesildi: 0 dosya hedefte, iş açılışta sürecek"),
            std::string::npos)
      << log;
  EXPECT_TRUE(files_in(target / "t" / "Teslim", ".mp4").empty());
  testing::DriverSession next(home_.path());
  ASSERT_TRUE(next.started());
  // The pause set by HeldExport was never lifted, so this driver is told to lift it before the
  // test waits for the end.
  EXPECT_TRUE(next.call(1, "set_background_job_paused", {{"job", "aktarma"}, {"paused", false}})
                  .contains("ok"));
  const auto ended = export_end(next);
  ASSERT_TRUE(ended) << next.log();
  EXPECT_EQ((*ended)["payload"]["durum"], "tamamlandi");
  // This driver never received request 91, so there is no answer to read and the counts come from
  // the event.
  EXPECT_EQ((*ended)["payload"]["sonuc"]["moved"], 3);
  next.close();
  EXPECT_EQ(files_in(target / "t" / "Teslim", ".mp4").size(), 3u);
}

TEST_F(ExportApplyDriverTest, AMoveAcrossVolumesCopiesThenTrashesAndFollowsTheClips) {
  testing::TmpfsMount target("3G");
  if (!target.mounted()) GTEST_SKIP() << "mounting tmpfs needs root";
  const auto ids = import_clips(3);
  ASSERT_EQ(ids.size(), 3u);
  // Paths and contents are taken before the run, since the move removes the originals and rewrites
  // the paths in the catalogue.
  const auto sources = rows("SELECT path FROM files ORDER BY path");
  std::vector<std::string> bytes;
  for (const auto& p : sources) bytes.push_back(read_all(p));
  const auto run =
      home_.run({request(1, "export_apply", apply_args(ids, target / "t", rules("move")))});
  ASSERT_EQ(run.status, 0) << run.log;
  const json result = run.answer(1).value("ok", json());
  ASSERT_TRUE(result.is_object()) << run.answer(1) << run.log;
  EXPECT_EQ(result["moved"], 3);
  // A rename cannot cross file systems, so no clip may be counted as renamed; all three are copied
  // and verified before their sources go to the trash.
  EXPECT_EQ(result["renamed"], 0);
  EXPECT_EQ(result["verified"], 3);
  EXPECT_EQ(result["kaynak_kaldi"], 0);
  EXPECT_EQ(result["emptied_dirs"], json::array({(home_.path() / "kart").string()}));
  // All clips land in one folder, so sorting by path lines them up with the contents saved
  // earlier, index by index.
  const auto now = rows("SELECT path FROM files ORDER BY path");
  ASSERT_EQ(now.size(), 3u);
  for (std::size_t i = 0; i < now.size(); ++i) {
    EXPECT_TRUE(now[i].starts_with((target / "t" / "Teslim").string())) << now[i];
    EXPECT_TRUE(read_all(now[i]) == bytes[i]);
    EXPECT_FALSE(fs::exists(sources[i]));
  }
  // The sources are not deleted outright: they are found under Trash/files, the folder the
  // freedesktop trash layout uses for the files themselves.
  EXPECT_EQ(files_in(home_.path() / "data" / "Trash" / "files", ".mp4").size(), 3u);
}

TEST_F(ExportApplyDriverTest, AMoveFromACardWithoutTrashKeepsTheSourcesAndFollowsTheCopies) {
  testing::TmpfsMount target("3G");
  testing::TempDir tree, media;
  if (!target.mounted()) GTEST_SKIP() << "mounting tmpfs needs root";
  // The clips are written into the tree before the card image is set up from it.
  ASSERT_GE(testing::make_lavfi_clips(tree.path() / "DCIM", 3).size(), 3u);
  testing::FatCardImage card(tree.path(), media.path() / "KART", "16M");
  if (!card.insert()) GTEST_SKIP() << "no FAT card can be mounted here";
  const fs::path on_card = media.path() / "KART" / "DCIM";
  // Imported in place from the mounted card, so the catalogue's paths, and with them the sources
  // of the move, lie on the FAT volume.
  const auto imported = home_.run(
      {request(1, "import_batch", {{"kokler", json::array({{{"path", on_card.string()}}})}})});
  ASSERT_TRUE(imported.answer(1).contains("ok")) << imported.answer(1).dump() << imported.log;
  std::vector<std::int64_t> ids;
  for (const auto& row : rows("SELECT id FROM files ORDER BY path")) ids.push_back(std::stoll(row));
  ASSERT_GE(ids.size(), 3u);
  const auto run =
      home_.run({request(2, "export_apply", apply_args(ids, target / "t", rules("move")))});
  ASSERT_EQ(run.status, 0) << run.log;
  const json result = run.answer(2).value("ok", json());
  ASSERT_TRUE(result.is_object()) << run.answer(2) << run.log;
  EXPECT_EQ(result["moved"], ids.size());
  // Every clip is both moved and counted as left behind: the copy succeeded, but the source could
  // not go to a trash, and it is kept rather than deleted.
  EXPECT_EQ(result["kaynak_kaldi"], ids.size()) << result.dump() << run.log;
  EXPECT_EQ(result["failed"], 0);
  // Both copies remain.
  EXPECT_EQ(static_cast<std::size_t>(
                std::distance(fs::directory_iterator(on_card), fs::directory_iterator())),
            ids.size());
  // The catalogue follows the delivered copies even though the originals are still on the card.
  for (const auto& p : rows("SELECT path FROM files"))
    EXPECT_TRUE(p.starts_with((target / "t" / "Teslim").string())) << p;
}

TEST_F(ExportApplyDriverTest, ALinkOnAReflinkVolumeClonesEveryClip) {
  testing::TempDir media;
  // Clones need a file system that can share blocks between files, so XFS is made with reflink
  // switched on.
  testing::ImageMount volume("xfs", "-q -m reflink=1", media.path() / "XFS", "3G");
  if (!volume.insert()) GTEST_SKIP() << "no reflink XFS image can be mounted here";
  // The clips lie on the volume they are exported to, because a clone cannot reach across file
  // systems.
  const fs::path clips = media.path() / "XFS" / "klipler";
  ASSERT_GE(testing::make_lavfi_clips(clips, 3).size(), 3u);
  const auto imported = home_.run(
      {request(1, "import_batch", {{"kokler", json::array({{{"path", clips.string()}}})}})});
  ASSERT_TRUE(imported.answer(1).contains("ok")) << imported.answer(1).dump() << imported.log;
  std::vector<std::int64_t> ids;
  for (const auto& row : rows("SELECT id FROM files ORDER BY path")) ids.push_back(std::stoll(row));
  // Measured after the clips are written, so their own blocks do not enter the difference taken at
  // the end.
  const auto free_before = fs::space(media.path() / "XFS").available;
  // The preflight is given no backup while the export is given one on purpose, to show that link
  // mode ignores it without even creating its folder.
  const auto run = home_.run({request(2, "export_preflight",
                                      {{"ids", ids},
                                       {"rules", rules("link")},
                                       {"dest", (media.path() / "XFS" / "t").string()},
                                       {"dest2", nullptr},
                                       {"profile", "Teslim"}}),
                              request(3, "export_apply",
                                      apply_args(ids, media.path() / "XFS" / "t", rules("link"),
                                                 (media.path() / "yedek").string()))});
  ASSERT_EQ(run.status, 0) << run.log;
  EXPECT_EQ(run.answer(2)["ok"]["engeller"], json::array()) << run.answer(2);
  const json result = run.answer(3).value("ok", json());
  ASSERT_TRUE(result.is_object()) << run.answer(3) << run.log;
  EXPECT_EQ(result["moved"], ids.size());
  EXPECT_EQ(result["failed"], 0);
  EXPECT_EQ(result["yedek_yazildi"], 0);  // a link export has no backup
  EXPECT_FALSE(fs::exists(media.path() / "yedek"));
  const auto delivered = files_in(media.path() / "XFS" / "t" / "Teslim", ".mp4");
  ASSERT_EQ(delivered.size(), ids.size());
  for (const auto& f : delivered) EXPECT_TRUE(read_all(f) == read_all(clips / f.filename()));
  // Clones share their blocks: the volume lost next to nothing.
  EXPECT_LT(free_before - fs::space(media.path() / "XFS").available, 1u << 20);
}

TEST_F(ExportApplyDriverTest, AResumedExportThatCannotStartEndsWithWhatItHad) {
  testing::TmpfsMount target("3G");
  if (!target.mounted()) GTEST_SKIP() << "mounting tmpfs needs root";
  const auto ids = import_clips(3);
  ASSERT_EQ(ids.size(), 3u);
  // The returned log is not needed here; the call only leaves a parked job in the home for the
  // next driver.
  park_export(home_.path(), apply_args(ids, target / "t", rules()));
  // One source of three vanishes between the two drivers. The resumed job then fails to start as a
  // whole, so the two clips still present are not delivered either.
  fs::remove(rows("SELECT path FROM files ORDER BY path")[0]);
  testing::DriverSession next(home_.path());
  ASSERT_TRUE(next.started());
  EXPECT_TRUE(next.call(1, "set_background_job_paused", {{"job", "aktarma"}, {"paused", false}})
                  .contains("ok"));
  const auto ended = export_end(next);
  ASSERT_TRUE(ended) << next.log();
  // With no request waiting for an answer, the failed start is reported through the end event,
  // with the counts the export had reached, here zero.
  EXPECT_EQ((*ended)["payload"]["durum"], "birakildi");
  EXPECT_EQ((*ended)["payload"]["sonuc"]["moved"], 0);
  EXPECT_NE(next.log().find("sürdürülen dışa aktarma başlayamadı, iş bırakıldı: "),
            std::string::npos);
  // The job must be off the list of half-done transfers, or it would be waiting again.
  EXPECT_TRUE(next.call(2, "yarim_aktarimlar").value("ok", json()).empty());
  next.close();
  const auto receipts = json::parse(read_all(home_.data() / "defterler" / "makbuzlar.json"));
  // Even a job that delivered nothing leaves a receipt once it is abandoned.
  ASSERT_EQ(receipts.size(), 1u);
  EXPECT_EQ(receipts[0]["sonuc"], "birakildi");
  EXPECT_TRUE(files_in(target / "t" / "Teslim", ".mp4").empty());
}

}  // namespace
}  // namespace corvak
