// The offload engine on real volumes: a camera-like card on a tmpfs of its
// own, copied to another tmpfs, with the verification, the card's own hash
// history, stops, a pulled card and a target that fills up.
#include "transfer/offload.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "karma/karma.h"
#include "mhl/mhl.h"
#include "runtime/error_text.h"
#include "runtime/usage_counts.h"
#include "support/mounts.h"
#include "support/temp_home.h"
#include "transfer/registry.h"
#include "transfer/verified_copy.h"

namespace corvak::transfer {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::read_file;
using testing::TempDir;
using testing::TmpfsMount;

constexpr std::int64_t kMarch14 = 1741953600;  // 2025-03-14 12:00 UTC
// Has to name the same day as kMarch14, which start_job gives the job as its start. Noon UTC is
// still 14 March in every zone from UTC-12 to UTC+11, so there the label holds for a local date as
// well as for a UTC one.
const std::string kLabel = "2025-03-14";

// Each byte is taken from bits 13 to 20 of (i + seed) times the multiplier, so content can be
// repeated from size and seed alone. A seed shifts the sequence: with seed 0 byte 0 is 0 and byte
// 1 is 187, and with seed 1 byte 0 is already 187. Files of one size with neighbouring seeds
// therefore differ in content.
std::string pattern(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i + seed) * 2654435761u >> 13);
  return s;
}

// Makes the parent folders first, so a test can name a deep path on an empty volume. Used on the
// target before a run, it also brings the sub-folder itself into being.
void put(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  testing::write_file(p, bytes);
}

// A refusal is kErrorPrefix followed by a JSON object, and only its "key" is compared. Text
// without the prefix comes back whole, so a failed comparison shows the real message; an object
// without a key gives an empty string.
std::string error_key(const std::string& text) {
  if (!text.starts_with(kErrorPrefix)) return text;
  return json::parse(text.substr(kErrorPrefix.size())).value("key", "");
}

// Returns the manifests of a sub-folder in the order of their generations, or nothing if it has no
// ascmhl folder. The chain file ends in .xml and is left out.
std::vector<fs::path> manifests(const fs::path& sub) {
  std::vector<fs::path> out;
  if (!fs::exists(sub / "ascmhl")) return out;
  for (const auto& e : fs::directory_iterator(sub / "ascmhl")) {
    if (e.path().extension() == ".mhl") out.push_back(e.path());
  }
  // A directory lists its entries in no fixed order. The names begin with a four-digit generation,
  // so sorting puts 0001_ at index 0 and 0002_ at index 1, which the tests index by.
  std::ranges::sort(out);
  return out;
}

// The folder must exist, because the iterator throws on a missing one; the tests call this after a
// run that has made it.
bool temporary_files_below(const fs::path& dir) {
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.path().filename().string().ends_with(".corvak-gecici")) return true;
  }
  return false;
}

// Looks through the names of this process's own threads. The kernel keeps at most 15 characters of
// a thread name, which is exactly the length of the one searched for, and ends the comm file with
// a newline, hence the comparison by prefix.
bool verification_thread_alive() {
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    if (read_file(task.path() / "comm").starts_with("offload-dogrula")) return true;
  }
  return false;
}

// Two short clips made once: a video count must come from real video files.
class Clips {
 public:
  // The static local runs ffmpeg on the first call only; later tests in the same process reuse the
  // clips, which stay on disk as long as the static object holds its folder.
  static const Clips& get() {
    static Clips clips;
    return clips;
  }
  // Stays false if either ffmpeg call fails. make_card then leaves the videos out, so a test that
  // counts videos has to look at this first.
  bool made = false;
  fs::path gopro, sony;

 private:
  Clips() {
    gopro = dir_ / "gopro.mp4";
    sony = dir_ / "sony.mp4";
    const auto make = [](const fs::path& out, const char* source) {
      const std::string cmd = std::string("ffmpeg -nostdin -loglevel error -y -f lavfi -i ") +
                              source + " -t 1 -pix_fmt yuv420p '" + out.string() + "'";
      return std::system(cmd.c_str()) == 0;
    };
    made =
        make(gopro, "testsrc=size=160x120:rate=10") && make(sony, "smptebars=size=160x120:rate=10");
  }
  TempDir dir_;
};

// Gives each test its own card and target as two separate tmpfs mounts, so they are different
// devices, as the engine demands. The job registry and the test hooks are shared by the whole
// process, so both SetUp and TearDown reset them.
class Offload : public corvak::testing::HomeTest {
 protected:
  void SetUp() override {
    // A skip here keeps the test body from running, but TearDown still runs, so TearDown may not
    // count on anything set up below this line.
    if (!card.mounted() || !target.mounted()) GTEST_SKIP() << "mounting tmpfs needs root";
    auto registry = transfer_registry().lock();
    ASSERT_TRUE(registry);
    (*registry)->jobs.clear();
    (*registry)->journal_folder = root() / "aktarim-isleri";
    verified_copy_detail::set_before_verify_hook({});
  }
  void TearDown() override {
    verified_copy_detail::set_before_verify_hook({});
    // The override answers for any path asked about; left in place, it would make the volumes of
    // later tests look like the type set by an earlier one.
    offload_detail::set_file_system_type_for_tests({});
    if (auto registry = transfer_registry().lock()) (*registry)->jobs.clear();
  }

  // A running job started on 14 March 2025: it dates the sub-folders and
  // keeps the folder names a resumed run finds again.
  void start_job(std::map<std::string, std::string> folders = {}) {
    // The job's id is also the name of its journal, 1741953600-1-1.jsonl, which the first test
    // reads. The registry stays locked until this returns, so call it before the run and not from
    // inside one.
    auto registry = transfer_registry().lock();
    TransferJob job = new_transfer_job("1741953600-1-1", "offload_apply", json::object(),
                                       target.path().string(), kMarch14);
    // Maps a source root to the name of its sub-folder. A test that puts files in the target
    // beforehand passes the entry for the card, so that the run goes into that existing folder.
    job.folders = std::move(folders);
    (*registry)->jobs.push_back(std::move(job));
  }
  // Returns a copy taken under the lock. There must be a job in the registry, since front() of an
  // empty list is undefined.
  std::map<std::string, std::string> job_folders() {
    auto registry = transfer_registry().lock();
    return (*registry)->jobs.front().folders;
  }

  // DCIM/100GOPRO and PRIVATE/M4ROOT/CLIP with two clips and side files.
  std::vector<fs::path> make_card() {
    // The returned list holds every file on the card, so its size is the expected number of
    // copies: four side files, or six files when the clips could be made.
    const auto& clips = Clips::get();
    std::vector<fs::path> files = {
        card / "DCIM/100GOPRO/GX010001.LRV", card / "DCIM/100GOPRO/GX010001.THM",
        card / "PRIVATE/M4ROOT/CLIP/C0001M01.XML", card / "PRIVATE/M4ROOT/STATUS.BIN"};
    // Sizes are 3000, 3997, 4994 and 5991 bytes, each with its own seed, so a file copied under
    // another's name would show in both length and content.
    for (std::size_t i = 0; i < files.size(); ++i) put(files[i], pattern(3000 + 997 * i, i));
    if (clips.made) {
      fs::create_directories(card / "DCIM/100GOPRO");
      fs::copy_file(clips.gopro, card / "DCIM/100GOPRO/GX010001.MP4");
      fs::copy_file(clips.sony, card / "PRIVATE/M4ROOT/CLIP/C0001.MP4");
      files.push_back(card / "DCIM/100GOPRO/GX010001.MP4");
      files.push_back(card / "PRIVATE/M4ROOT/CLIP/C0001.MP4");
    }
    return files;
  }
  // File i is named C followed by 1000 + i, so files[1] is CLIP/C1001.BIN. The index is also the
  // seed, which gives the files different contents at the same size.
  std::vector<fs::path> make_plain_files(int n, std::size_t size) {
    std::vector<fs::path> files;
    for (int i = 0; i < n; ++i) {
      files.push_back(card / ("CLIP/C" + std::to_string(1000 + i) + ".BIN"));
      put(files.back(), pattern(size, static_cast<unsigned>(i)));
    }
    return files;
  }

  std::expected<OffloadResult, std::string> offload(
      std::vector<AktarimKoku> roots, std::optional<scan::PathChannel::Sender> sender = {},
      KaynakOnayi approval = {}) {
    // The flag is read anew at each question, so a hook can stop a run that is already under way.
    // The control lives on this stack frame, which lasts until run_offload returns.
    TransferControl control{.stop_requested = [this] { return stop.load(); },
                            .paused = [] { return false; }};
    return run_offload(nullptr, control, roots, copies().string(), std::move(sender), approval);
  }
  std::expected<OffloadResult, std::string> offload_card() {
    return offload({{card.path().string(), {}}});
  }

  fs::path copies() const { return target / "copies"; }
  // The name expected for a single root: the date, a space and the volume's name, which is "vol"
  // for these mounts. Several roots get a number in front of the volume's name instead.
  fs::path sub() const { return copies() / (kLabel + " vol"); }
  // Maps card/CLIP/C1000.BIN to copies/2025-03-14 vol/CLIP/C1000.BIN. It works on the text of the
  // paths alone, so neither file has to exist.
  fs::path at_target(const fs::path& source) const {
    return sub() / source.lexically_relative(card.path());
  }

  TmpfsMount card{"64m"};
  TmpfsMount target{"3g"};  // room for the 2 GiB margin; tmpfs takes memory only as it fills
  // Atomic because a verification hook sets it while the run's loop reads it from another thread.
  std::atomic<bool> stop{false};
};

TEST_F(Offload, ACardArrivesByteForByteWithItsManifestAndASecondRunCopiesNothing) {
  start_job();
  const auto files = make_card();
  auto result = offload_card();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->kopyalandi, files.size());
  EXPECT_EQ(result->atlandi, 0u);
  EXPECT_TRUE(result->basarisiz.empty()) << offload_result_json(*result).dump();
  EXPECT_TRUE(result->eksik.empty());
  EXPECT_FALSE(result->durduruldu);
  EXPECT_EQ(result->hedefler, std::vector<std::string>{sub().string()});
  for (const auto& f : files) EXPECT_EQ(read_file(at_target(f)), read_file(f)) << f;
  EXPECT_FALSE(temporary_files_below(copies()));

  const auto gen1 = manifests(sub());
  ASSERT_EQ(gen1.size(), 1u);
  EXPECT_TRUE(gen1[0].filename().string().starts_with("0001_" + kLabel + " vol_"));
  EXPECT_TRUE(fs::exists(sub() / "ascmhl/ascmhl_chain.xml"));
  const auto hashes = mhl::read_mhl_hashes(sub() / "ascmhl");
  EXPECT_EQ(hashes.size(), files.size());
  EXPECT_TRUE(hashes.contains("DCIM/100GOPRO/GX010001.THM"));

  // The running job remembers the sub-folder and every verified file.
  EXPECT_EQ(job_folders().at(card.path().string()), kLabel + " vol");
  const std::string journal = read_file(root() / "aktarim-isleri" / "1741953600-1-1.jsonl");
  // The journal gets one "dosya" line for each verified file, while the "klasor" line below
  // records the sub-folder's name.
  EXPECT_EQ(count_of(journal, "\"t\":\"dosya\""), files.size());
  EXPECT_NE(journal.find("\"t\":\"klasor\""), std::string::npos);
  EXPECT_NE(
      log_text().find("offload bitti: " + std::to_string(files.size()) + " kopyalandı, 0 zaten"),
      std::string::npos);

  // The same job once more: everything is in place and known, nothing moves.
  result = offload_card();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->kopyalandi, 0u);
  EXPECT_EQ(result->atlandi, files.size());
  EXPECT_EQ(manifests(sub()).size(), 1u) << "no new generation when every file is on record";
  EXPECT_EQ(fs::last_write_time(gen1[0]), fs::last_write_time(manifests(sub())[0]));
  // The video count includes videos that were already in place, so it is 2 although this run
  // copied nothing.
  if (Clips::get().made) EXPECT_EQ(result->video, 2u);
}

TEST_F(Offload, VideosAreAnnouncedOnceAndSideFilesNever) {
  if (!Clips::get().made) GTEST_SKIP() << "ffmpeg could not make the clips";
  start_job();
  make_card();
  auto made = scan::PathChannel::make();
  auto result = offload({{card.path().string(), {}}}, made.first);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->video, 2u);
  std::set<std::string> announced;
  bool closed = false;
  // The test still holds a sender of its own, so it cannot wait for the channel to close. A
  // deadline of now takes what is already queued and ends the loop when nothing is left.
  while (auto p = made.second.recv_until(std::chrono::steady_clock::now(), closed))
    announced.insert(*p);
  EXPECT_EQ(announced,
            (std::set<std::string>{at_target(card / "DCIM/100GOPRO/GX010001.MP4").string(),
                                   at_target(card / "PRIVATE/M4ROOT/CLIP/C0001.MP4").string()}));
}

TEST_F(Offload, AStoppedRunKeepsItsManifestAndTheResumeChainsTheNextGeneration) {
  start_job();
  const auto files = make_plain_files(5, 200000);
  std::atomic<int> verified{0};
  verified_copy_detail::set_before_verify_hook([&](const fs::path&, const fs::path&) {
    // The first file has passed by the time the second verification begins, so the stop always
    // finds at least one finished copy.
    if (++verified == 2) {
      stop = true;
      // Long enough for the loop to see the stop while this verification waits.
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
  });
  auto result = offload_card();
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result->durduruldu);
  EXPECT_FALSE(verification_thread_alive());
  EXPECT_TRUE(result->basarisiz.empty()) << "a stop is not a failure";
  EXPECT_GE(result->kopyalandi, 1u);
  // The exact count depends on when the loop sees the stop, so only the range is checked: 1 to 4
  // of the 5 files. The resume is then measured against it; with 1 copied first, it must skip 1
  // and copy 4.
  EXPECT_LT(result->kopyalandi, files.size());
  ASSERT_EQ(manifests(sub()).size(), 1u);
  EXPECT_EQ(mhl::read_mhl_hashes(sub() / "ascmhl").size(), result->kopyalandi);
  EXPECT_FALSE(temporary_files_below(copies()));
  EXPECT_NE(log_text().find(" · durduruldu"), std::string::npos);
  const auto first = result->kopyalandi;

  verified_copy_detail::set_before_verify_hook({});
  // The flag belongs to the fixture and is still true from the first run; the resume would be
  // stopped by it too.
  stop = false;
  result = offload_card();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->atlandi, first);
  EXPECT_EQ(result->kopyalandi, files.size() - first);
  for (const auto& f : files) EXPECT_EQ(read_file(at_target(f)), read_file(f));
  ASSERT_EQ(manifests(sub()).size(), 2u);
  EXPECT_TRUE(manifests(sub())[1].filename().string().starts_with("0002_"));
  const std::string chain = read_file(sub() / "ascmhl/ascmhl_chain.xml");
  EXPECT_NE(chain.find(manifests(sub())[0].filename().string()), std::string::npos);
  EXPECT_NE(chain.find(manifests(sub())[1].filename().string()), std::string::npos);
  // Reading the folder joins the generations: the stopped run's hashes and the resume's together
  // cover all five files.
  EXPECT_EQ(mhl::read_mhl_hashes(sub() / "ascmhl").size(), files.size());
}

TEST_F(Offload, SubFoldersAreDatedPerRootAndNeverReuseAFolderOfSomeoneElse) {
  TmpfsMount second("16m");
  ASSERT_TRUE(second.mounted());
  put(card / "A.BIN", "a");
  put(second / "B.BIN", "b");
  start_job();
  auto result = offload({{card.path().string(), {}}, {second.path().string(), {}}});
  ASSERT_TRUE(result) << result.error();
  // Both volumes are called "vol", so the root's position, 1 or 2, is what keeps their folders
  // apart.
  EXPECT_EQ(result->hedefler,
            (std::vector<std::string>{(copies() / (kLabel + " 1-vol")).string(),
                                      (copies() / (kLabel + " 2-vol")).string()}));
  EXPECT_EQ(read_file(copies() / (kLabel + " 2-vol") / "B.BIN"), "b");

  // Without a running job the date is today's and a taken name gets a number.
  if (auto registry = transfer_registry().lock()) (*registry)->jobs.clear();
  const std::string today = dated_folder_label();
  // An empty folder already counts as taken when no job remembers it as its own. The run goes to
  // the name with (2), and the check at the end shows that nothing was put in the first one.
  fs::create_directories(copies() / (today + " vol"));
  result = offload_card();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->hedefler, std::vector<std::string>{(copies() / (today + " vol (2)")).string()});
  EXPECT_TRUE(fs::is_empty(copies() / (today + " vol")));
}

TEST_F(Offload, ADifferentFileOfTheSameNameIsNeverOverwritten) {
  // Without this entry the run would have no reason to enter a folder that already exists, and the
  // clash inside it would not arise.
  start_job({{card.path().string(), kLabel + " vol"}});
  const auto files = make_plain_files(3, 5000);
  put(at_target(files[1]), "someone else's file");
  auto result = offload_card();
  ASSERT_TRUE(result) << result.error();
  ASSERT_EQ(result->basarisiz.size(), 1u);
  EXPECT_EQ(result->basarisiz[0].yol, files[1].string());
  EXPECT_EQ(result->basarisiz[0].neden, "import.detail.name_taken");
  EXPECT_EQ(read_file(at_target(files[1])), "someone else's file");
  // The clash costs only its own file: the other two are copied, and the taken name stays out of
  // the manifest, which would otherwise vouch for a stranger's content.
  EXPECT_EQ(result->kopyalandi, 2u);
  EXPECT_FALSE(mhl::read_mhl_hashes(sub() / "ascmhl").contains("CLIP/C1001.BIN"));
}

TEST_F(Offload, TheCardsOwnHashHistoryIsCarriedOverAndContinued) {
  const auto files = make_plain_files(3, 4000);
  std::vector<mhl::MhlRecord> card_records;
  // Records the hashes of the files as they are now, before one of them is rewritten below; the
  // order matters, as the history must describe the old content.
  for (const auto& f : files) {
    card_records.push_back({0, f.lexically_relative(card.path()).generic_string(),
                            hex16(*hash_file_reporting(f, true)), fs::file_size(f)});
  }
  ASSERT_TRUE(mhl::write_mhl_manifest(card.path(), card_records, kMarch14, "camera", {}));
  // A file that changed after the card's history was written.
  put(files[2], pattern(4000, 99));
  // The rewritten file has the same 4000 bytes in length as before, so only its hash can tell it
  // from the one on record.
  start_job();
  auto result = offload_card();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->kopyalandi, files.size() + 2)
      << "three files, the card's manifest and its chain";
  // The card's own manifest arrives unchanged as generation 1, and the run's new one continues the
  // count as 0002 rather than starting again.
  ASSERT_EQ(manifests(sub()).size(), 2u);
  EXPECT_EQ(read_file(manifests(sub())[0]), read_file(manifests(card.path())[0]));
  EXPECT_TRUE(manifests(sub())[1].filename().string().starts_with("0002_"));
  // The changed file was copied faithfully and is among the copies counted above; the failure is
  // its disagreement with the card's history. That is why the row names the file at the target and
  // not the one on the card.
  ASSERT_EQ(result->basarisiz.size(), 1u) << offload_result_json(*result).dump();
  EXPECT_EQ(result->basarisiz[0].neden, "import.detail.mhl_hash_mismatch");
  EXPECT_EQ(result->basarisiz[0].yol, at_target(files[2]).string());
}

TEST_F(Offload, AHistoryFileThatDiffersAtTheTargetIsAConflictButTheChainIsSkipped) {
  const auto files = make_plain_files(1, 4000);
  put(card / "ascmhl/0001_vol_2025-03-14_120000Z.mhl", "card manifest");
  put(card / "ascmhl/ascmhl_chain.xml", "card chain");
  put(sub() / "ascmhl/0001_vol_2025-03-14_120000Z.mhl", "target manifest");
  put(sub() / "ascmhl/ascmhl_chain.xml", "target chain");
  start_job({{card.path().string(), kLabel + " vol"}});
  auto result = offload_card();
  ASSERT_TRUE(result) << result.error();
  // The three files end in three different ways: the clip is copied, the differing chain counts as
  // skipped, and the differing manifest is reported in eksik, with the target's version left as it
  // was.
  EXPECT_EQ(result->atlandi, 1u) << "the chain file";
  EXPECT_EQ(result->kopyalandi, 1u);
  ASSERT_FALSE(result->eksik.empty());
  EXPECT_EQ(result->eksik[0].neden, "import.detail.mhl_history_conflict");
  EXPECT_EQ(result->eksik[0].yol, (card / "ascmhl/0001_vol_2025-03-14_120000Z.mhl").string());
  EXPECT_EQ(read_file(sub() / "ascmhl/0001_vol_2025-03-14_120000Z.mhl"), "target manifest");
}

TEST_F(Offload, AFailedVerificationIsAFailureAndNeverACopy) {
  start_job();
  const auto files = make_plain_files(3, 100000);
  // The counter is kept for the whole process and other tests may have raised it, so only the
  // difference is checked.
  const std::uint64_t before = usage_count("veri.dogrulama_uyusmazligi");
  verified_copy_detail::set_before_verify_hook([&](const fs::path& source, const fs::path& temp) {
    if (source != files[1]) return;
    // Opening for both reading and writing keeps the existing content; output alone would empty
    // the file. Byte 500 of this file is 0x89 and becomes 0x7f, so the length still matches and
    // only the content differs. The stream closes, and so writes out, when the hook returns.
    std::fstream f(temp, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(500);
    f.put('\x7f');
  });
  auto result = offload_card();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->kopyalandi, 2u);
  ASSERT_EQ(result->basarisiz.size(), 1u);
  EXPECT_EQ(result->basarisiz[0].yol, files[1].string());
  EXPECT_EQ(result->basarisiz[0].neden, "import.detail.copy_failed");
  EXPECT_NE(result->basarisiz[0].ek.value_or("").find("kopya kaynakla aynı değil"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(at_target(files[1])));
  EXPECT_FALSE(temporary_files_below(copies()));
  EXPECT_EQ(usage_count("veri.dogrulama_uyusmazligi"), before + 1);
  // One bad copy must not be mistaken for a pulled card or a full target, either of which would
  // end the run for the remaining files.
  EXPECT_FALSE(result->kopan_birim);
  EXPECT_FALSE(result->dolan_hedef);
  EXPECT_EQ(mhl::read_mhl_hashes(sub() / "ascmhl").size(), 2u);
}

TEST_F(Offload, APulledCardEndsTheRunAfterOneFailureAndKeepsTheManifest) {
  start_job();
  make_plain_files(6, 50000);
  std::atomic<int> verified{0};
  verified_copy_detail::set_before_verify_hook([&](const fs::path&, const fs::path&) {
    // A plain unmount fails while files on the volume are open. The detaching one takes the mount
    // out of the tree at once, so new lookups below the path no longer find the card.
    if (++verified == 3) ::umount2(card.path().c_str(), MNT_DETACH);
  });
  auto result = offload_card();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->kopan_birim, std::optional<std::string>("vol"));
  // Two files were done before the third lost its card. That third one is the only failure: the
  // files behind it are not reported one by one, since the missing volume explains them all.
  ASSERT_EQ(result->basarisiz.size(), 1u) << offload_result_json(*result).dump();
  EXPECT_EQ(result->kopyalandi, 2u);
  EXPECT_NE(log_text().find("offload durduruldu: vol birimi çıkarıldı (2 dosya işlenmişti)"),
            std::string::npos)
      << log_text();
  ASSERT_EQ(manifests(sub()).size(), 1u);
  EXPECT_EQ(mhl::read_mhl_hashes(sub() / "ascmhl").size(), 2u);
  EXPECT_FALSE(verification_thread_alive());
}

TEST_F(Offload, ATargetThatFillsUpEndsTheRunWithItsName) {
  start_job();
  make_plain_files(6, 1 << 20);
  std::atomic<int> verified{0};
  verified_copy_detail::set_before_verify_hook([&](const fs::path&, const fs::path&) {
    if (++verified != 2) return;
    // Shrink the target to what it holds now plus a little; the next copy
    // may be writing meanwhile, so measure again when the kernel says no.
    for (int i = 0; i < 50; ++i) {
      struct statvfs vfs {};
      ::statvfs(target.path().c_str(), &vfs);
      // Bytes in use plus 64 KiB, far less than the 1 MiB of the next file. With 3 MiB in use the
      // new size is 3145728 + 65536 = 3211264. The kernel refuses a size below what is in use,
      // which happens if a copy grows between the measurement and the remount.
      const auto used = (vfs.f_blocks - vfs.f_bfree) * vfs.f_frsize + (64 << 10);
      const std::string options = "size=" + std::to_string(used);
      if (::mount("tmpfs", target.path().c_str(), "tmpfs", MS_REMOUNT, options.c_str()) == 0)
        return;
    }
    ADD_FAILURE() << "the target could not be shrunk";
  });
  auto result = offload_card();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->dolan_hedef, std::optional<std::string>("vol"));
  EXPECT_FALSE(result->kopan_birim);
  // How many copies were under way when the space ran out varies with timing, so both counts are
  // checked as ranges.
  EXPECT_GE(result->basarisiz.size(), 1u);
  EXPECT_GE(result->kopyalandi, 1u);
  EXPECT_LT(result->kopyalandi, 6u);
  EXPECT_NE(log_text().find("offload durduruldu: vol doldu ("), std::string::npos);
}

TEST_F(Offload, TargetsThatCannotTakeTheCardAreRefusedBeforeAnythingIsWritten) {
  put(card / "A.BIN", "a");
  // Inside the source, even before the target exists.
  TransferControl control{};
  // The target folder does not exist yet, so the check has to work from its path; the last line of
  // this case shows that the refusal did not create it either.
  auto inside = run_offload(nullptr, control, {{card.path().string(), {}}},
                            (card / "copies").string(), {}, {});
  ASSERT_FALSE(inside);
  EXPECT_EQ(error_key(inside.error()), "engel.hedef_kaynagin_icinde");
  EXPECT_FALSE(fs::exists(card / "copies"));

  // One device for both.
  put(target / "card/A.BIN", "a");
  // The two folders lie side by side, so neither contains the other and it is the shared device
  // alone that causes the refusal.
  auto same =
      run_offload(nullptr, control, {{(target / "card").string(), {}}}, copies().string(), {}, {});
  ASSERT_FALSE(same);
  EXPECT_EQ(error_key(same.error()), "engel.hedef_ayni_birimde");
  EXPECT_FALSE(fs::exists(copies()));
}

TEST_F(Offload, AFourGibFileCannotGoToAFatTarget) {
  // The volumes are really tmpfs and hold a 4 GiB file without trouble; only the type reported for
  // them is changed. The 8 GiB target leaves room for the file and the 2 GiB margin, so lack of
  // space cannot be the reason for a refusal.
  TmpfsMount big_card("5g"), fat("8g");
  ASSERT_TRUE(big_card.mounted() && fat.mounted());
  offload_detail::set_file_system_type_for_tests(
      [](const fs::path&) { return std::string("vfat"); });
  const fs::path clip = big_card / "C0001.MP4";
  { std::ofstream touch(clip); }
  // Stopped once the checks have passed and the target folder is made: a
  // stop given before the start would end the run before it looks at all.
  const fs::path copies_folder = fat / "copies";
  const TransferControl stopped{
      .stop_requested = [copies_folder] { return fs::exists(copies_folder); }, .paused = {}};
  const auto run = [&] {
    return run_offload(nullptr, stopped, {{big_card.path().string(), {}}},
                       (fat / "copies").string(), {}, {});
  };
  // 4294967296 is 2^32, one byte over the largest file FAT can hold. This run has to come first
  // and be refused before the folder is made: if the folder existed, the stop condition would be
  // true from the start of the second run.
  fs::resize_file(clip, 4294967296);  // sparse: no memory taken
  auto refused = run();
  ASSERT_FALSE(refused);
  EXPECT_EQ(error_key(refused.error()), "engel.dort_gb_siniri");
  // One byte less fits; the stop ends the run before the copy is done.
  fs::resize_file(clip, 4294967295);
  auto taken = run();
  ASSERT_TRUE(taken) << taken.error();
  EXPECT_TRUE(taken->durduruldu);
  EXPECT_TRUE(fs::exists(fat / "copies"));
}

TEST_F(Offload, SkippingEveryFileReturnsAtOnceAndKeepsTheWalksRows) {
  put(card / "A.BIN", "a");
  fs::create_symlink("/etc/hostname", card / "link");
  // The first list names the files the user chose to skip. With A.BIN on it and the link not
  // followed, nothing is left to copy.
  KaynakOnayi approval{{(card / "A.BIN").string()}, {}};
  auto result = offload({{card.path().string(), {}}}, {}, approval);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->kopyalandi, 0u);
  EXPECT_TRUE(result->hedefler.empty());
  // The single row is the link's. The skipped file gets none, because leaving it out was asked
  // for.
  ASSERT_EQ(result->eksik.size(), 1u);
  EXPECT_EQ(result->eksik[0].neden, "import.detail.symlink_skipped");
  // With nothing to copy, the run returns before the target folder is made, unlike a run given no
  // roots at all, which the next test covers.
  EXPECT_FALSE(fs::exists(copies()));
}

TEST_F(Offload, NoRootsStillCheckAndCreateTheTarget) {
  auto result = offload({});
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(fs::is_directory(copies()));
  // The elapsed seconds vary from run to run, so the line is checked in two pieces around them.
  // With no bytes copied the speed has to read 0, however short the time it is divided by.
  EXPECT_NE(
      log_text().find("offload bitti: 0 kopyalandı, 0 zaten oradaydı, 0 düştü, 0 eksik · 0 MB / "),
      std::string::npos);
  EXPECT_NE(log_text().find(" sn = 0 MB/sn"), std::string::npos);
}

}  // namespace
}  // namespace corvak::transfer
