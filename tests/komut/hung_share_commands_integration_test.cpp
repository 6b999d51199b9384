// Commands that name a file or folder on a share whose FUSE daemon is
// stopped (bindfs), through corvak-driver with a 3 s stall limit: each
// answers that the share does not answer within the stall limit and a
// little more, the synchronous commands answer meanwhile, and what such a
// command left behind on the share places nothing once it answers again.
// Among them the source and planning checks before a transfer or export, the
// relink and the reveal, whose files or destination lie on the share.
// And a watched incoming folder on a stopped share leaves every
// incoming-media command answering at once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/sqlite.h"
#include "runtime/error_text.h"
#include "support/driver_session.h"
#include "support/export_args.h"
#include "support/fuse_view.h"
#include "support/temp_dir.h"

namespace corvak {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::DriverSession;
using testing::FuseView;
using testing::TempDir;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kStallLimit = 3s;
// The command on the hung share: the stall limit and room for the answer.
constexpr auto kSilentWithin = kStallLimit + 3s;
// A synchronous command while the share hangs.
constexpr auto kSyncWithin = 2s;

// Every look reaches the daemon: the kernel keeps no attributes or names.
const std::vector<std::string> kNoCache = {"attr_timeout=0", "entry_timeout=0",
                                           "negative_timeout=0"};

bool says_share_is_silent(const json& answer) {
  return answer.contains("err") &&
         answer["err"].get<std::string>().find("share birimi yanıt vermiyor") != std::string::npos;
}

// The words the import screen uses for a volume that stopped answering.
bool says_volume_is_silent(const json& answer) {
  return answer.contains("err") &&
         answer["err"] == error_key_message("makine.yanit_vermiyor", {{"kart", "share"}});
}

// Public: the cases of the table below prepare the fixture themselves.
class HungShareCommands : public ::testing::Test {
 public:
  void SetUp() override {
    fs::create_directories(shared_.path() / "Gelen");
    share_ = std::make_unique<FuseView>(shared_.path(), mounts_.path() / "share", kNoCache);
    if (!share_->mounted()) GTEST_SKIP() << share_->why_not();
  }

  // However the test ended, the share answers before the driver is closed.
  void TearDown() override {
    if (share_) share_->resume();
  }

  void start_driver() {
    driver_ = std::make_unique<DriverSession>(
        home_.path(), "CORVAK_TEST_READER_STALL_MS=" + std::to_string(kStallLimit.count() * 1000));
    ASSERT_TRUE(driver_->started());
    // Up before anything is timed: a sanitizer build starts slowly.
    ASSERT_TRUE(driver_->call(++id_, "get_tema").contains("ok")) << driver_->log();
  }

  int send(const std::string& cmd, const json& args = json::object()) {
    const int id = ++id_;
    driver_->send({{"id", id}, {"cmd", cmd}, {"args", args}});
    return id;
  }

  // The answer of a command sent now, and that it came within `bound`.
  json call_within(const std::string& cmd, const json& args, std::chrono::milliseconds bound) {
    const auto sent = Clock::now();
    json answer = driver_->answer(send(cmd, args), bound + 1s);
    EXPECT_FALSE(answer.is_null()) << cmd << " gave no answer" << driver_->log();
    EXPECT_LE(Clock::now() - sent, bound) << cmd << " " << args.dump();
    return answer;
  }

  TempDir home_, shared_, mounts_;
  std::unique_ptr<FuseView> share_;  // resumed and unmounted before the folders go
  std::unique_ptr<DriverSession> driver_;
  int id_ = 0;
};

struct HungCase {
  const char* name;
  // Before the hang, with the share answering.
  std::function<void(HungShareCommands&)> prepare;
  const char* cmd;
  std::function<json(const FuseView&)> args;
  std::function<bool(const json&)> answered_right;
  // Once the share answers again: what the command left behind did.
  std::function<void(const HungShareCommands&)> after;
};

class HungShareCommand : public HungShareCommands,
                         public ::testing::WithParamInterface<HungCase> {};

TEST_P(HungShareCommand, AnswersThatTheShareIsSilentWhileTheRestAnswers) {
  const HungCase& c = GetParam();
  if (c.prepare) c.prepare(*this);
  start_driver();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(share_->stop());

  const auto sent = Clock::now();
  const int id = send(c.cmd, c.args(*share_));
  EXPECT_TRUE(call_within("get_tema", json::object(), kSyncWithin).contains("ok"));
  // A walk (the leftover scans) is waited for while its volume answers a
  // fresh look, and that look itself waits up to 2 s.
  const auto within = std::string_view(c.cmd).starts_with("leftover_") &&
                              std::string_view(c.cmd) != "leftover_trash"
                          ? kSilentWithin + 2s
                          : kSilentWithin;
  const json answer = driver_->answer(id, within + 2s);
  EXPECT_LE(Clock::now() - sent, within) << answer.dump();
  EXPECT_TRUE(c.answered_right(answer)) << answer.dump() << driver_->log();
  EXPECT_TRUE(call_within("get_tema", json::object(), kSyncWithin).contains("ok"));

  share_->resume();
  // The call left on the share comes back; give it the time to do wrong.
  std::this_thread::sleep_for(2s);
  if (c.after) c.after(*this);
  EXPECT_EQ(driver_->close(), 0);
}

// A catalogue of the driver's own holding one clip row at `path` (its file
// need not exist), with the id kClipId.
constexpr std::int64_t kClipId = 7;
void catalogue_clip_at(HungShareCommands& t, const fs::path& path) {
  DriverSession first(t.home_.path());
  ASSERT_TRUE(first.started());
  ASSERT_TRUE(first.call(1, "get_tema").contains("ok"));
  EXPECT_EQ(first.close(), 0);
  auto db = db::Connection::open(t.home_.path() / "data" / "com.nalvoworks.corvak" / "corvak.db",
                                 db::OpenMode::ReadWrite);
  ASSERT_TRUE(db) << db.error().message;
  ASSERT_TRUE(
      db->execute("INSERT INTO files (id, path, file_name, size, mtime, created_at) "
                  "VALUES (?1, ?2, ?3, 4, 1, 0)",
                  kClipId, path.string(), path.filename().string()));
}

// A catalogued clip gone from the home folder, to be looked for on the share.
void catalogue_a_missing_clip(HungShareCommands& t) {
  catalogue_clip_at(t, t.home_.path() / "Eski" / "a.mp4");
}

// A clip on the share, catalogued.
void catalogue_a_clip_on_the_share(HungShareCommands& t) {
  testing::write_file(*t.share_ / "Gelen" / "a.mp4", "AAAA");
  catalogue_clip_at(t, *t.share_ / "Gelen" / "a.mp4");
}

json export_args(const fs::path& dest) { return testing::export_apply_args({kClipId}, dest); }

// A file on the share, written before the hang.
std::function<void(HungShareCommands&)> with_file(std::string name, std::string text = "x") {
  return [name = std::move(name), text = std::move(text)](HungShareCommands& t) {
    testing::write_file(t.shared_.path() / "Gelen" / name, text);
  };
}

void write_backup(HungShareCommands& t, const fs::path& at) {
  // A catalogue of the driver's own, copied onto the share.
  DriverSession first(t.home_.path());
  ASSERT_TRUE(first.started());
  const json made = first.call(1, "backup_catalog", {{"dest", at.string()}});
  ASSERT_TRUE(made.contains("ok")) << made.dump();
  EXPECT_EQ(first.close(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, HungShareCommand,
    ::testing::Values(
        HungCase{"IncomingFolderAdded",
                 {},
                 "incoming_media_add",
                 [](const FuseView& share) {
                   return json{{"path", (share / "Gelen").string()}};
                 },
                 [](const json& answer) {
                   return answer.contains("err") &&
                          answer["err"] == error_key_message("error.backend.folder_unreadable");
                 },
                 {}},
        HungCase{"BackupInspected",
                 [](HungShareCommands& t) { write_backup(t, *t.share_ / "yedek.db"); },
                 "inspect_backup",
                 [](const FuseView& share) {
                   return json{{"path", (share / "yedek.db").string()}};
                 },
                 says_share_is_silent,
                 {}},
        HungCase{
            "BackupRestored", [](HungShareCommands& t) { write_backup(t, *t.share_ / "yedek.db"); },
            "restore_backup",
            [](const FuseView& share) {
              return json{{"path", (share / "yedek.db").string()}};
            },
            says_share_is_silent,
            [](const HungShareCommands& t) {
              // Left behind, the reading of the backup removed what it wrote.
              for (const auto& entry : fs::recursive_directory_iterator(t.home_.path()))
                EXPECT_EQ(entry.path().filename().string().find("geri-yukleme"), std::string::npos)
                    << entry.path();
            }},
        HungCase{"BackupNamed",
                 {},
                 "backup_name",
                 [](const FuseView& share) {
                   return json{{"dir", share.path().string()}};
                 },
                 says_share_is_silent,
                 {}},
        HungCase{"LeftoversScanned",
                 {},
                 "leftover_scan",
                 [](const FuseView& share) {
                   return json{{"source", (share / "Gelen").string()}, {"exported", json::array()}};
                 },
                 says_volume_is_silent,
                 {}},
        HungCase{"EmptiedFoldersListed",
                 {},
                 "leftover_emptied",
                 [](const FuseView& share) {
                   return json{{"dirs", {"/tmp", (share / "Gelen").string()}}};
                 },
                 says_volume_is_silent,
                 {}},
        HungCase{"BackupWritten",
                 {},
                 "backup_catalog",
                 [](const FuseView& share) {
                   return json{{"dest", (share / "yeni.db").string()}};
                 },
                 says_share_is_silent,
                 [](const HungShareCommands& t) {
                   // Left behind, the copy placed nothing and left no temporary
                   // file, on the share or in the data folder.
                   for (const auto& entry : fs::directory_iterator(t.shared_.path()))
                     EXPECT_EQ(entry.path().filename(), "Gelen") << entry.path();
                   for (const auto& entry : fs::recursive_directory_iterator(t.home_.path()))
                     EXPECT_FALSE(entry.path().filename().string().ends_with(".corvak-gecici"))
                         << entry.path();
                 }},
        HungCase{"OffloadSourcesChecked",
                 {},
                 "aktarim_kaynak_kontrol",
                 [](const FuseView& share) {
                   return json{
                       {"secim",
                        {{"tur", "offload"},
                         {"kokler", json::array({{{"path", (share / "Gelen").string()}}})}}}};
                 },
                 says_volume_is_silent,
                 {}},
        HungCase{"QuickCopySourcesChecked",
                 {},
                 "aktarim_kaynak_kontrol",
                 [](const FuseView& share) {
                   return json{{"secim",
                                {{"tur", "hizli"},
                                 {"kaynaklar", json::array({(share / "Gelen").string()})}}}};
                 },
                 says_volume_is_silent,
                 {}},
        HungCase{
            "ExportSourcesChecked",
            catalogue_a_clip_on_the_share,
            "aktarim_kaynak_kontrol",
            [](const FuseView&) {
              return json{{"secim", {{"tur", "export"}, {"ids", {kClipId}}, {"tasima", true}}}};
            },
            says_volume_is_silent,
            {}},
        HungCase{"ExportOfAClipOnTheSharePreviewed",
                 catalogue_a_clip_on_the_share,
                 "export_preview",
                 [](const FuseView& share) {
                   return export_args(share.path().parent_path() / "yerel-teslim");
                 },
                 says_volume_is_silent,
                 {}},
        HungCase{"ExportToTheSharePreviewed",
                 catalogue_a_missing_clip,
                 "export_preview",
                 [](const FuseView& share) { return export_args(share / "teslim"); },
                 says_volume_is_silent,
                 {}},
        HungCase{"ExportToTheShareChecked", catalogue_a_missing_clip, "export_preflight",
                 [](const FuseView& share) { return export_args(share / "teslim"); },
                 says_volume_is_silent,
                 [](const HungShareCommands& t) {
                   // Left behind, the look at the target placed nothing there.
                   EXPECT_FALSE(fs::exists(t.shared_.path() / "teslim"));
                 }},
        HungCase{"MissingClipLookedForOnTheShare", catalogue_a_missing_clip, "relink",
                 [](const FuseView& share) {
                   return json{{"folder", (share / "Gelen").string()}};
                 },
                 says_volume_is_silent,
                 [](const HungShareCommands& t) {
                   auto db = db::Connection::open(
                       t.home_.path() / "data" / "com.nalvoworks.corvak" / "corvak.db",
                       db::OpenMode::ReadOnly);
                   ASSERT_TRUE(db);
                   EXPECT_EQ(
                       db->query_int64("SELECT COUNT(*) FROM files WHERE path LIKE '%/Eski/%'")
                           .value_or(-1),
                       1);
                 }},
        HungCase{"ClipOnTheShareRevealed",
                 {},
                 "reveal_in_folder",
                 [](const FuseView& share) {
                   return json{{"path", (share / "Gelen" / "a.mp4").string()}};
                 },
                 says_volume_is_silent,
                 {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The commands that look at or read one file or folder the user named.
INSTANTIATE_TEST_SUITE_P(
    PathCommands, HungShareCommand,
    ::testing::Values(
        HungCase{"FilesCopiedToTheClipboard",
                 with_file("a.mp4"),
                 "dosyalari_panoya_kopyala",
                 [](const FuseView& share) {
                   return json{{"paths", {(share / "Gelen" / "a.mp4").string()}}};
                 },
                 says_volume_is_silent,
                 {}},
        HungCase{"LutImported", with_file("look.cube", "LUT_3D_SIZE 2\n"), "lut_ice_al",
                 [](const FuseView& share) {
                   return json{{"kaynak", (share / "Gelen" / "look.cube").string()}};
                 },
                 says_volume_is_silent,
                 [](const HungShareCommands& t) {
                   // Left behind, the read placed no copy in the data folder.
                   for (const auto& entry : fs::recursive_directory_iterator(t.home_.path()))
                     EXPECT_FALSE(entry.path().string().ends_with("look.cube")) << entry.path();
                 }},
        HungCase{"HashListVerified",
                 with_file("a.mp4"),
                 "mhl_dogrula",
                 [](const FuseView& share) {
                   return json{{"yol", (share / "Gelen").string()}};
                 },
                 says_volume_is_silent,
                 {}},
        HungCase{"LeftoversTrashed",
                 with_file("a.MOV"),
                 "leftover_trash",
                 [](const FuseView& share) {
                   return json{{"paths", {(share / "Gelen" / "a.MOV").string()}}};
                 },
                 says_volume_is_silent,
                 {}},
        // A frame that cannot be had answers no bytes, as for a clip that
        // does not decode; the hover thread is free for the next one.
        HungCase{"HoverFrame",
                 with_file("a.mp4"),
                 "hover_kare",
                 [](const FuseView& share) {
                   return json{
                       {"yol", (share / "Gelen" / "a.mp4").string()}, {"sureSn", 2}, {"oran", 0.5}};
                 },
                 [](const json& answer) { return answer.contains("ok"); },
                 {}},
        HungCase{"LocalPlayerOpened",
                 catalogue_a_clip_on_the_share,
                 "yerel_ac",
                 [](const FuseView& share) {
                   return json{{"yol", (share / "Gelen" / "a.mp4").string()},
                               {"x", 0},
                               {"y", 0},
                               {"w", 640},
                               {"h", 360}};
                 },
                 says_volume_is_silent,
                 {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A leftover move that answered that the share does not answer has given
// up: once the share answers, nothing more goes to the trash, not even the
// files after it on a healthy disk.
TEST_F(HungShareCommands, ALeftoverMoveGivenUpOnMovesNothingOnceTheShareAnswers) {
  const fs::path on_share = *share_ / "Gelen" / "a.MOV";
  const fs::path local = home_.path() / "Teslim";
  testing::write_file(shared_.path() / "Gelen" / "a.MOV", "a");
  fs::create_directories(local);
  testing::write_file(local / "b.MOV", "b");
  start_driver();
  if (HasFatalFailure()) return;
  for (const fs::path& folder : {on_share.parent_path(), local}) {
    const json listed = driver_->call(++id_, "leftover_scan",
                                      {{"source", folder.string()}, {"exported", json::array()}});
    ASSERT_EQ(listed.value("ok", json::array()).size(), 1u) << listed.dump();
  }
  ASSERT_TRUE(share_->stop());

  const json answer =
      call_within("leftover_trash", {{"paths", {on_share.string(), (local / "b.MOV").string()}}},
                  kSilentWithin);
  EXPECT_TRUE(says_volume_is_silent(answer)) << answer.dump();

  share_->resume();
  std::this_thread::sleep_for(2s);
  EXPECT_TRUE(fs::exists(local / "b.MOV"));
  EXPECT_TRUE(fs::exists(shared_.path() / "Gelen" / "a.MOV"));
  EXPECT_EQ(driver_->close(), 0);
}

// The window asks the incoming-media commands as it starts: with the watched
// folder's share stopped, each answers at once from the watch's state, and
// the folder is watched once the share answers.
TEST_F(HungShareCommands, AWatchedFolderOnAStoppedShareLeavesTheIncomingCommandsAnswering) {
  const fs::path folder = *share_ / "Gelen";
  start_driver();
  if (HasFatalFailure()) return;
  const json added = driver_->call(++id_, "incoming_media_add", {{"path", folder.string()}});
  ASSERT_TRUE(added.contains("ok")) << added.dump();
  EXPECT_EQ(driver_->close(), 0);

  ASSERT_TRUE(share_->stop());
  start_driver();
  if (HasFatalFailure()) return;
  const fs::path local = home_.path() / "Yerel";
  fs::create_directories(local);
  const std::vector<std::pair<std::string, json>> commands = {
      {"incoming_media_sources", json::object()},
      {"incoming_media_candidates", json::object()},
      {"incoming_media_acknowledge", {{"paths", {(folder / "a.mp4").string()}}}},
      {"incoming_media_add", {{"path", local.string()}}},
      {"incoming_media_remove", {{"path", local.string()}}},
      {"incoming_media_sources", json::object()},
      {"get_tema", json::object()},
  };
  for (const auto& [cmd, args] : commands) {
    const json answer = call_within(cmd, args, 1s);
    EXPECT_TRUE(answer.contains("ok")) << cmd << ": " << answer.dump();
  }
  const json sources = driver_->call(++id_, "incoming_media_sources");
  ASSERT_TRUE(sources.contains("ok")) << sources.dump();
  EXPECT_EQ(sources["ok"], json::array({added["ok"]}));

  // Back: the folder is watched and scanned, and a new video is offered.
  share_->resume();
  std::this_thread::sleep_for(2s);
  // Through the share: inotify sees only the changes made through the mount.
  testing::write_file(folder / "yeni.mp4", std::string(4096, 'v'));
  json candidates;
  for (const auto until = Clock::now() + 20s; Clock::now() < until;) {
    candidates = driver_->call(++id_, "incoming_media_candidates");
    if (candidates.value("ok", json::array()).size() == 1) break;
    std::this_thread::sleep_for(500ms);
  }
  ASSERT_EQ(candidates.value("ok", json::array()).size(), 1u) << candidates.dump();
  EXPECT_EQ(candidates["ok"][0]["yol"], (folder / "yeni.mp4").string());
  EXPECT_EQ(driver_->close(), 0);
}

}  // namespace
}  // namespace corvak
