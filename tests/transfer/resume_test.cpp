// The resume of half-done transfers, one pass at a time, over a registry the
// test builds; the restart's entries are stand-ins that may take the job over
// as the real run machinery does.
#include "transfer/resume.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "app/app.h"
#include "makine/job_table.h"
#include "makine/pause_bits.h"
#include "platform/volumes.h"
#include "runtime/error_text.h"
#include "support/temp_home.h"
#include "transfer/cleanup.h"
#include "transfer/registry.h"
#include "transfer/run.h"
#include "transfer/volume_identity.h"

namespace corvak::transfer {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// "/" is always mounted; a target recorded without an identity is the same
// volume whenever it is there.
const Birim kRootTarget{"/", std::nullopt, "", true};
// The path does not exist, so a job that needs this card can't resume; its label is what the list
// shows under "eksik".
const Birim kMissingCard{"/nonexistent-corvak-card", "1234-ABCD", "A001", false};

struct Event {
  std::string name;
  json payload;
};

// Each test puts jobs into the registry with add_job, chooses what a restart does with use_runner,
// and calls pass() once per round. What came of it is read from three places: the events app_
// recorded, the targets in restarted_, and the job as it stands in the registry afterwards.
class ResumePass : public testing::HomeTest {
 protected:
  // The registry, the pause bits and the job table are shared by the whole process, so each test
  // starts by emptying them. The journal folder is moved below the test's own root.
  void SetUp() override {
    makine::reset_pause_bits();
    makine::reset_job_table();
    auto registry = transfer_registry().lock();
    ASSERT_TRUE(registry);
    (*registry)->jobs.clear();
    (*registry)->journal_folder = root() / "aktarim-isleri";
  }
  // A test's phone callback refers to that test's local variables, so it must not stay installed
  // for the next one.
  void TearDown() override {
    set_test_media_root({});
    set_phone_availability({});
    makine::reset_pause_bits();
  }

  // A job as the start-up replay leaves one that was running when the
  // application ended, with its start line journalled.
  TransferJob& add_job(const std::string& id, std::vector<Birim> volumes,
                       std::string hedef = "/srv/kopyalar", json args = nullptr,
                       std::string komut = "offload_apply") {
    // A null args stands for the usual offload of one card. It is built here because it has to
    // name the same target as hedef.
    if (args.is_null())
      args = {{"kokler", json::array({json::array({"/media/u/A001", nullptr})})}, {"hedef", hedef}};
    auto registry = transfer_registry().lock();
    // Journalled before the job is built: the line copies the command, arguments and target, which
    // the next statement moves away.
    append_journal_line((*registry)->journal_folder, id, satir::Bas{komut, args, hedef, 1, false});
    TransferJob job = new_transfer_job(id, std::move(komut), std::move(args), std::move(hedef), 1);
    // Bekliyor is the state of a half-done job that waits to be resumed; a test that wants a
    // running one overwrites it.
    job.hal = TransferState::Bekliyor;
    job.volumes = std::move(volumes);
    (*registry)->jobs.push_back(std::move(job));
    // The lock ends with this return, so callers write through the reference only before they
    // start a pass.
    return (*registry)->jobs.back();
  }
  // Hands out a copy, so that a test can look at the job without holding the registry, and nullopt
  // once the job is retired.
  std::optional<TransferJob> job(const std::string& id) {
    auto registry = transfer_registry().lock();
    const TransferJob* found = (*registry)->find(id);
    return found ? std::optional<TransferJob>(*found) : std::nullopt;
  }

  // memory_ lives as long as the test, so a later pass knows what an earlier one has already
  // emitted.
  void pass() { resume_half_done_transfers(&app_, memory_, runners_); }

  // Copies under the mutex, because events can arrive from another thread while a restart is still
  // running.
  std::vector<json> events(const std::string& name) {
    std::lock_guard lock(mutex_);
    std::vector<json> found;
    for (const auto& e : events_)
      if (e.name == name) found.push_back(e.payload);
    return found;
  }
  void forget_events() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }
  std::vector<std::string> restarted() {
    std::lock_guard lock(mutex_);
    return restarted_;
  }

  // The stand-in runs the job as a command does: it takes the half-done job
  // over, then finishes it (which retires it).
  RestartRunners::Result take_over_and_finish(const std::string& komut, const json& args,
                                              const std::string& hedef) {
    TransferRun run = begin_transfer_job(&app_, komut, args, hedef);
    finish_transfer_job(run, std::nullopt, 1);
    return json{{"kopyalandi", 1}};
  }
  // Records which job a restart ran for, then answers what `answer` says.
  void use_runner(std::function<RestartRunners::Result(const std::string& hedef)> answer) {
    // The mutex is held only while the target is noted. answer may call events() or run a job that
    // emits, and both lock the same non-recursive mutex, so holding it across the call would
    // deadlock.
    runners_.offload_apply = [this, answer](const app::App*, RestartRunners::Roots,
                                            std::string hedef, std::optional<KaynakOnayi>) {
      {
        std::lock_guard lock(mutex_);
        restarted_.push_back(hedef);
      }
      return answer(hedef);
    };
  }
  // Counts state lines by their text in the job's journal file, so it sees what was really written
  // and not just the state in memory.
  std::size_t hal_lines(const std::string& id) {
    return count_of(testing::read_file(root() / "aktarim-isleri" / (id + ".jsonl")),
                    "\"t\":\"hal\"");
  }

  // Declared before app_, whose callback uses the mutex and the event list: members are destroyed
  // in reverse order, so both outlive it.
  std::mutex mutex_;
  std::vector<Event> events_;
  std::vector<std::string> restarted_;
  app::App app_{[this](const std::string& name, const json& payload) {
    std::lock_guard lock(mutex_);
    events_.push_back({name, payload});
  }};
  ResumeMemory memory_;
  RestartRunners runners_;
};

// The list goes out on a change of content, not once per pass. Having no jobs at the start is no
// change either, so the first pass emits nothing.
TEST_F(ResumePass, TheListIsEmittedOnlyWhenItChanges) {
  use_runner([](const std::string&) { return json::object(); });
  pass();
  EXPECT_TRUE(events_.empty());

  add_job("1-1-1", {kMissingCard, kRootTarget});
  // Two passes over the same state give one list: the second finds nothing new to say.
  pass();
  pass();
  const auto lists = events("yarim-aktarim");
  ASSERT_EQ(lists.size(), 1u);
  ASSERT_EQ(lists[0].size(), 1u);
  EXPECT_EQ(lists[0][0]["eksik"], json::array({"A001"}));
  EXPECT_TRUE(restarted().empty());  // its card is still out

  {
    // A progress count alone is enough of a change; the job, its state and its missing card stay
    // as they were.
    auto registry = transfer_registry().lock();
    (*registry)->jobs[0].biten = 7;
  }
  pass();
  ASSERT_EQ(events("yarim-aktarim").size(), 2u);
  EXPECT_EQ(events("yarim-aktarim")[1][0]["biten"], 7);
}

TEST_F(ResumePass, OnlyTheFirstCandidateIsRestartedInAPass) {
  // Both jobs could resume at once. Their arguments are spelled out with an empty "kokler" so that
  // they equal those the runner passes on when it takes the job over.
  add_job("1-1-1", {kRootTarget}, "/srv/birinci",
          {{"kokler", json::array()}, {"hedef", "/srv/birinci"}});
  add_job("1-1-2", {kRootTarget}, "/srv/ikinci",
          {{"kokler", json::array()}, {"hedef", "/srv/ikinci"}});
  use_runner([this](const std::string& hedef) {
    return take_over_and_finish("offload_apply", {{"kokler", json::array()}, {"hedef", hedef}},
                                hedef);
  });
  // The first pass retires the first job and leaves the second alone, though nothing holds it
  // back. The second pass then finds it as the first candidate.
  pass();
  EXPECT_EQ(restarted(), std::vector<std::string>{"/srv/birinci"});
  EXPECT_FALSE(job("1-1-1"));
  EXPECT_TRUE(job("1-1-2"));
  pass();
  EXPECT_EQ(restarted(), (std::vector<std::string>{"/srv/birinci", "/srv/ikinci"}));
  EXPECT_FALSE(job("1-1-2"));

  const auto finished = events("aktarim-surdu-bitti");
  ASSERT_EQ(finished.size(), 2u);
  EXPECT_EQ(finished[0], (json{{"komut", "offload_apply"},
                               {"hedef", "/srv/birinci"},
                               {"sonuc", {{"kopyalandi", 1}}},
                               {"hata", nullptr}}));
  // Neither job has a kopan, so the reason logged is "onaylandi" and not the return of a volume.
  EXPECT_EQ(count_of(log_text(), "yarım aktarım sürüyor: offload_apply (onaylandi)"), 2u);
}

TEST_F(ResumePass, TheNoticeNamesTheReturnedVolumeOrTheTargetFolder) {
  struct Row {
    std::optional<std::string> kopan;
    std::string hedef;
    std::string neden, ad;
  };
  // A job with a kopan is announced by that volume's name. Without one the last part of the target
  // is used, so "/srv/kopyalar/" gives "kopyalar" and "/" gives an empty name.
  const Row rows[] = {
      {"A001", "/srv/kopyalar", "geri_geldi", "A001"},
      {std::nullopt, "/srv/kopyalar/", "onaylandi", "kopyalar"},
      {std::nullopt, "/", "onaylandi", ""},
  };
  // This runner succeeds without taking the job over, so the job is still there to be checked
  // after the pass.
  use_runner([](const std::string&) { return json::object(); });
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.hedef);
    const std::string id = "1-1-" + std::to_string(++n);
    add_job(id, {kRootTarget}, row.hedef).kopan = row.kopan;
    // Drops the notices of earlier rows, so that exactly one is expected for each row.
    forget_events();
    pass();
    const auto notices = events("aktarim-surdu");
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0], (json{{"komut", "offload_apply"}, {"ad", row.ad}, {"neden", row.neden}}));
    // Not taken over and no failure: the claim is released, nothing blocks it.
    ASSERT_TRUE(job(id));
    EXPECT_FALSE(job(id)->resume_started);
    EXPECT_FALSE(job(id)->engel);
    auto registry = transfer_registry().lock();
    // The job was not taken over and would be the first candidate again, ahead of the next row's
    // job, so it is removed by hand.
    std::erase_if((*registry)->jobs, [&](const TransferJob& j) { return j.id == id; });
  }
}

// A pass checks a candidate's volumes without the registry lock, then has to look at the job again
// before claiming it. Both ways it can differ by then are tried: the job is gone, or it is still
// there with other volumes.
TEST_F(ResumePass, ACandidateChangedAfterItsChecksIsNotClaimed) {
  // The phone's answer runs during the volume checks, outside the registry
  // lock: the place where the user can forget the job or its volumes change.
  const Birim phone{"iphone:0000-AAAA", std::nullopt, "iPhone", false};
  const std::function<void(TransferJob&, TransferRegistry&)> changes[] = {
      [](TransferJob& j, TransferRegistry& r) { retire_transfer_job(r, j.id); },
      [](TransferJob& j, TransferRegistry&) { j.volumes.push_back(kRootTarget); },
  };
  use_runner([](const std::string&) { return json::object(); });
  bool changed = false;
  const std::function<void(TransferJob&, TransferRegistry&)>* change = nullptr;
  // Locks the registry itself, which works only because the pass asks for the phone while not
  // holding it. The changed flag lets the change happen once per round, however often the phone is
  // asked about.
  set_phone_availability([&](const std::string&) {
    if (!changed && change != nullptr) {
      changed = true;
      auto registry = transfer_registry().lock();
      (*change)((*registry)->jobs[0], **registry);
    }
    // The phone is reported as present, so the change alone keeps the job from being restarted.
    return true;
  });
  for (const auto& one : changes) {
    {
      // The second job survives each round and the first one survives the second change, so the
      // registry is emptied before the ids are used again.
      auto registry = transfer_registry().lock();
      (*registry)->jobs.clear();
    }
    add_job("1-1-1", {phone});
    // This job could resume at once. That it does not shows that the pass ends with the lost
    // candidate.
    add_job("1-1-2", {kRootTarget});
    changed = false;
    change = &one;
    pass();
    EXPECT_TRUE(changed);
    EXPECT_TRUE(restarted().empty()) << "no other candidate is tried in that pass";
  }
  // Nothing changes during this pass, so the jobs left from the last round are candidates again
  // and one of them is restarted. Both have the same target, so only the number is compared.
  pass();
  EXPECT_EQ(restarted().size(), 1u);
}

// A source without an identity can't be told from another card at the same place, so its job is
// blocked with a reason the list carries as "engel". The same gap on a target, marked by the last
// member of Birim, does not hold the job back.
TEST_F(ResumePass, ASourceWithoutIdentityBlocksAndATargetWithoutOneDoesNot) {
  use_runner([](const std::string&) { return json::object(); });
  // With "/" as the media folder the always-mounted /proc stands for a card
  // recorded without an identity (one of the computer's own disks would not block).
  set_test_media_root("/");
  add_job("1-1-1", {Birim{"/proc", std::nullopt, "proc", false}}, "/srv/kaynaksiz");
  pass();
  EXPECT_TRUE(restarted().empty());
  const auto lists = events("yarim-aktarim");
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(lists[0][0]["engel"], error_key_message("error.backend.disk_identity_unreadable"));

  // The blocked job stays in the registry ahead of this one, so the pass must also step over it to
  // reach the next candidate.
  add_job("1-1-2", {kRootTarget}, "/srv/hedefli");
  pass();
  EXPECT_EQ(restarted(), std::vector<std::string>{"/srv/hedefli"});
}

TEST_F(ResumePass, PausingTheChannelJournalsOneHalLinePerChange) {
  TransferJob& live = add_job("1-1-1", {kRootTarget});
  // Makes it a running job, which the pass does not restart but keeps in step with the pause bits.
  live.hal = TransferState::Calisiyor;
  for (const auto bit : {makine::kPauseAktarma, makine::kPauseRunningTransfer}) {
    SCOPED_TRACE(static_cast<int>(bit));
    // Taken anew for each bit, since the file keeps growing: pausing adds one line and going on
    // adds another.
    const std::size_t before = hal_lines("1-1-1");
    makine::set_pause_bits(bit);
    // The second pass meets the same pause and must not write a second line.
    pass();
    pass();
    EXPECT_EQ(job("1-1-1")->hal, TransferState::Duraklatildi);
    EXPECT_EQ(hal_lines("1-1-1"), before + 1);
    makine::clear_pause_bits(bit);
    pass();
    EXPECT_EQ(job("1-1-1")->hal, TransferState::Calisiyor);
    EXPECT_EQ(hal_lines("1-1-1"), before + 2);
  }
  const std::string text = testing::read_file(root() / "aktarim-isleri" / "1-1-1.jsonl");
  // The line is compared as text, so the order of its keys and the null for an absent kopan belong
  // to the format.
  EXPECT_NE(text.find(R"({"t":"hal","hal":"duraklatildi","kopan":null,"biten":0})"),
            std::string::npos);
}

// Busy is not a failure of the job: the claim is released, no engel is set, and neither an event
// nor a log line appears. The job therefore stays a candidate, and the next pass tries it again.
TEST_F(ResumePass, ARefusedRestartSaysNothingAndIsTriedAgain) {
  int calls = 0;
  bool notice_before_end = false;
  use_runner([&](const std::string& hedef) -> RestartRunners::Result {
    // Calls one and two are refused, the third is accepted.
    if (++calls < 3)
      return std::unexpected(
          runtime::Error::keyed("error.backend.busy_mutation", {}, runtime::ErrorKind::Busy));
    // Accepted: the notice goes out once the job is taken over, while it runs.
    TransferRun run = begin_transfer_job(&app_, "offload_apply",
                                         {{"kokler", json::array()}, {"hedef", hedef}}, hedef);
    // Waits up to 5 s (100 times 50 ms) for the notice while the job is still running. The notice
    // has to come from another thread, as this one is inside the runner.
    for (int i = 0; i < 100 && events("aktarim-surdu").empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Read before the job is finished, so a notice sent only after the end leaves it false.
    notice_before_end = !events("aktarim-surdu").empty();
    finish_transfer_job(run, std::nullopt, 1);
    return json::object();
  });
  add_job("1-1-1", {kRootTarget}, "/srv/kopyalar",
          {{"kokler", json::array()}, {"hedef", "/srv/kopyalar"}});
  for (int i = 0; i < 2; ++i) {
    pass();
    EXPECT_EQ(calls, i + 1);
    ASSERT_TRUE(job("1-1-1"));
    EXPECT_FALSE(job("1-1-1")->resume_started);
    EXPECT_FALSE(job("1-1-1")->engel);
  }
  EXPECT_TRUE(events("aktarim-surdu").empty());
  EXPECT_TRUE(events("aktarim-surdu-bitti").empty());
  // The shortened text matches both log lines, the one for a resumed job ("sürüyor") and the one
  // for a failed one ("sürdürülemedi").
  EXPECT_EQ(log_text().find("yarım aktarım sür"), std::string::npos);

  pass();
  EXPECT_EQ(calls, 3);
  EXPECT_TRUE(notice_before_end);
  EXPECT_EQ(events("aktarim-surdu").size(), 1u);
  EXPECT_EQ(events("aktarim-surdu-bitti").size(), 1u);
  EXPECT_EQ(count_of(log_text(), "yarım aktarım sürüyor"), 1u);
  EXPECT_FALSE(job("1-1-1"));
}

TEST_F(ResumePass, AFailedRestartBlocksTheJobUntilTheUserConfirms) {
  // The real entries are not reached: the journalled arguments lack "kokler".
  runners_ = entry_restart_runners();
  // The missing "kokler" makes reading the arguments fail, which happens before an entry is
  // called.
  add_job("1-1-1", {kRootTarget}, "/srv/kopyalar", {{"hedef", "/srv/kopyalar"}});
  pass();
  const std::string text = "kokler: invalid type: expected a sequence";
  // One error text reaches four places: the job's engel, the log, the "hata" of the closing event
  // and the row in the list.
  EXPECT_EQ(job("1-1-1")->engel, text);
  EXPECT_FALSE(job("1-1-1")->resume_started);
  EXPECT_NE(log_text().find("[uyarı] yarım aktarım sürdürülemedi: " + text), std::string::npos);
  const auto finished = events("aktarim-surdu-bitti");
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0]["sonuc"], nullptr);
  EXPECT_EQ(finished[0]["hata"], text);
  EXPECT_EQ(events("yarim-aktarim").back()[0]["engel"], text);
  // Never accepted, so never announced.
  EXPECT_TRUE(events("aktarim-surdu").empty());
  EXPECT_EQ(log_text().find("yarım aktarım sürüyor"), std::string::npos);

  forget_events();
  // The engel keeps the job out of this pass, so the count of failures in the log stays at one.
  pass();
  EXPECT_TRUE(events("aktarim-surdu").empty());
  EXPECT_EQ(count_of(log_text(), "yarım aktarım sürdürülemedi"), 1u);
}

// restart_transfer_command reads the journalled arguments as the page's call would.
TEST(RestartTransferCommand, ReadsArgumentsInOrderAndRefusesTheRest) {
  // What the last runner call received. An empty runner name means that no runner was called.
  struct Seen {
    std::string runner;
    RestartRunners::Roots roots;
    std::string hedef;
    std::optional<KaynakOnayi> approval;
  } seen;
  RestartRunners runners;
  runners.import_batch = [&](const app::App*,
                             RestartRunners::Roots roots) -> RestartRunners::Result {
    seen = {"import_batch", std::move(roots), "", std::nullopt};
    return json{{"yeni", 0}};
  };
  // Makes one recording runner per name. The returned lambda copies name, because the parameter is
  // gone by the time the runner is called.
  const auto offload = [&](std::string name) {
    return [&seen, name](const app::App*, RestartRunners::Roots roots, std::string hedef,
                         std::optional<KaynakOnayi> approval) -> RestartRunners::Result {
      seen = {name, std::move(roots), std::move(hedef), std::move(approval)};
      return json::object();
    };
  };
  runners.offload_apply = offload("offload_apply");
  runners.offload_then_import = offload("offload_ve_aktar");

  const json card_root = json::array({"/media/u/A001", nullptr});
  struct Row {
    std::string komut;
    json args;
    std::string error;  // empty: the runner of komut ran
  };
  // The arguments are read in the order kokler, hedef, kaynak_onayi, and the first bad one is
  // reported: {"hedef": 5} complains about the missing kokler, not about the number. A null
  // kaynak_onayi passes like an absent one. The last two rows differ too: hizli_kopya is no known
  // command, while export_apply is known but has no runner set here.
  const Row rows[] = {
      {"import_batch", {{"kokler", json::array({card_root})}}, ""},
      {"import_batch", json::object(), "kokler: invalid type: expected a sequence"},
      {"import_batch", json::array(), "kokler: invalid type: expected a sequence"},
      {"import_batch",
       {{"kokler", json::array({json::array({"/a"})})}},
       "kokler: invalid length 1, expected 2 elements"},
      {"offload_apply", {{"kokler", json::array({card_root})}, {"hedef", "/srv"}}, ""},
      {"offload_ve_aktar",
       {{"kokler", json::array({json{{"path", "/media/u/A001"}}})},
        {"hedef", "/srv"},
        {"kaynak_onayi", nullptr}},
       ""},
      {"offload_apply",
       {{"kokler", json::array({card_root})}},
       "hedef: invalid type: null, expected a string"},
      {"offload_apply", {{"hedef", 5}}, "kokler: invalid type: expected a sequence"},
      {"offload_apply",
       {{"kokler", json::array({card_root})},
        {"hedef", "/srv"},
        {"kaynak_onayi", {{"atlanan_yollar", json::array()}}}},
       "kaynak_onayi: missing field `tasima_onayi`"},
      {"hizli_kopya", {{"kokler", json::array({card_root})}}, "bilinmeyen komut: hizli_kopya"},
      {"export_apply", json::object(),
       error_key_message("error.backend.not_built", {{"komut", "export_apply"}})},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.komut + " " + row.args.dump());
    // Cleared for each row, so that the runner of an earlier row can't pass for this one's.
    seen = {};
    // The null App is enough because these runners ignore it.
    const auto result = restart_transfer_command(nullptr, row.komut, row.args, runners);
    if (row.error.empty()) {
      ASSERT_TRUE(result) << result.error().message();
      EXPECT_EQ(seen.runner, row.komut);
      ASSERT_EQ(seen.roots.size(), 1u);
      // [path, null] and {path} read alike.
      EXPECT_EQ(seen.roots[0].path, "/media/u/A001");
      EXPECT_FALSE(seen.roots[0].only);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message(), row.error);
      EXPECT_TRUE(seen.runner.empty());
    }
  }
  // The approval goes through to the entry as journalled.
  const json approved = {{"kokler", json::array({card_root})},
                         {"hedef", "/srv"},
                         {"kaynak_onayi", json::array({json::array({"/a.mov"}), json::array()})}};
  // Here the approval is an array whose members go by position, the first being atlanan_yollar.
  // The object form in the table above is refused because it lacks a field.
  ASSERT_TRUE(restart_transfer_command(nullptr, "offload_apply", approved, runners));
  ASSERT_TRUE(seen.approval);
  EXPECT_EQ(seen.approval->atlanan_yollar, std::vector<std::string>{"/a.mov"});
  EXPECT_EQ(seen.hedef, "/srv");
}

// An empty "kokler" is still a valid sequence, so the call gets as far as the runner. Its plain
// text must come back as the message of the error, with nothing put before or after it.
TEST(RestartTransferCommand, TheEntriesOwnFailurePassesUnchanged) {
  RestartRunners runners;
  runners.import_batch = [](const app::App*, RestartRunners::Roots) -> RestartRunners::Result {
    return std::unexpected(std::string("içe aktarma durdu"));
  };
  const auto result =
      restart_transfer_command(nullptr, "import_batch", {{"kokler", json::array()}}, runners);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "içe aktarma durdu");
}

}  // namespace
}  // namespace corvak::transfer
