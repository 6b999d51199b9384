// The machine snapshot: its exact JSON, the state words and buttons of the
// rows, remaining times, the scene-sense and quiet-work lines, the pulse's
// stall warning and the pause bits.
#include "machine_fixture.h"

#include <cmath>

#include "db/settings.h"

namespace corvak::makine {
namespace {
using testing::MachineTest;
using testing::start_transfer;

// Drives the shared machine state, the published coverage and the pause bits directly, then reads
// them back through an assembled snapshot. Time moves by advance_ms alone, so nothing here waits.
class SnapshotTest : public MachineTest {
 protected:
  // Every channel has its helper and models unless a test says otherwise.
  SnapshotTest() {
    set_channel_tools_check([](std::string_view) { return true; });
  }
  // The tools check is shared by the whole process. An empty function takes the override away, so
  // later suites do not inherit it.
  ~SnapshotTest() override { set_channel_tools_check({}); }
  MachineSnapshot snapshot() {
    auto snap = assemble_machine_snapshot();
    EXPECT_TRUE(snap.has_value());
    // If assembling fails, the expectation above records it and the test goes on with an empty
    // snapshot instead of reading an empty optional.
    return snap.value_or(MachineSnapshot{});
  }
  void publish_coverage(std::uint64_t gorsel_done, std::uint64_t gorsel_left,
                        bool speech_on = false, std::uint64_t speech_left = 0) {
    LibraryCoverage k;
    // The record takes what is left before what is done, the reverse of this helper's parameters.
    // The last member says whether the channel is switched on.
    k.gorsel = {100, gorsel_left, gorsel_done, 0, true};
    k.konusma = {100, speech_left, 0, 0, speech_on};
    publish_machine_record(k, std::nullopt);
  }
};

TEST_F(SnapshotTest, GoldenJsonOfOneRunningOffloadAndAnEmptyMachine) {
  // An empty machine still writes every top-level key, as null or an empty list, so a reader need
  // not test whether a key exists.
  EXPECT_EQ(
      write_machine_state_json(MachineSnapshot{}),
      R"({"isler":[],"genel_oran":null,"arka_plan":null,"guc":null,"kaynak":null,"bellek":null,)"
      R"("satirlar":[],"sessiz":null})");

  const auto id = start_transfer(JobKind::DiskeAlma, "Kart A", now_ms());
  MachineSnapshot snap = snapshot();
  snap.kaynak.reset();  // the slot table depends on the machine the test runs on
  // The id is spliced in because its number is not fixed. It must be the same in the job, in both
  // buttons' arguments and in the row.
  EXPECT_EQ(write_machine_state_json(snap),
            "{\"isler\":[{\"id\":" + std::to_string(id) +
                ",\"tur\":\"diske_alma\",\"ad\":\"Kart "
                "A\",\"adim\":null,\"adim_biten\":0,\"adim_toplam\":0,"
                "\"oran\":0.0,\"yuruyen\":null,\"otomatik\":false,\"hal\":\"calisiyor\",\"sebep\":"
                "null,\"akis\":null,"
                "\"eylemler\":[{\"ad\":\"duraklat\",\"komut\":\"makine_duraklat\",\"args\":{"
                "\"duraklat\":true,\"id\":" +
                std::to_string(id) +
                "}},{\"ad\":\"birak\",\"komut\":\"aktarma_birak\",\"args\":{\"id\":" +
                std::to_string(id) +
                "}}]}],\"genel_oran\":0.0,\"arka_plan\":null,\"guc\":null,\"kaynak\":null,"
                "\"bellek\":null,"
                "\"satirlar\":[{\"id\":" +
                std::to_string(id) +
                ",\"tur\":\"diske_alma\",\"ad\":\"Kart "
                "A\",\"hal\":\"calisiyor\",\"biten\":0,\"toplam\":1000,"
                "\"birim\":\"yuzde\",\"kalan_sn\":null}],\"sessiz\":null}");
}

TEST_F(SnapshotTest, OptionalKeysAreOmittedAndANonFiniteRatioIsNull) {
  MachineSnapshot snap;
  SnapshotJob job;
  job.id = 3;
  job.kind = JobKind::DisaAktarma;
  job.oran = std::nan("");
  job.hal = "calisiyor";
  snap.isler.push_back(job);
  // The same struct is reused, so the second job keeps the kind and state set above and differs in
  // the fields assigned below.
  job.id = 4;
  job.oran = 0.5;
  job.bayt = ByteProgress{5, 10};
  job.kopan_birim = "KART";
  snap.isler.push_back(job);
  const auto j = nlohmann::json::parse(write_machine_state_json(snap));
  EXPECT_TRUE(j["isler"][0]["oran"].is_null());
  // Two rules for empty values: adim stays as a key with null, while the byte counts and
  // kopan_birim are left out altogether.
  EXPECT_TRUE(j["isler"][0]["adim"].is_null());
  EXPECT_FALSE(j["isler"][0].contains("bayt_biten"));
  EXPECT_FALSE(j["isler"][0].contains("bayt_toplam"));
  EXPECT_FALSE(j["isler"][0].contains("kopan_birim"));
  EXPECT_EQ(j["isler"][1]["bayt_biten"], 5);
  EXPECT_EQ(j["isler"][1]["kopan_birim"], "KART");
}

TEST_F(SnapshotTest, RemainingTimeComesAfterEightSecondsAndIsCapped) {
  const auto id = start_transfer(JobKind::DiskeAlma, "yavas", now_ms());
  // The lock is released when the lambda returns, so it is not held while the snapshot is
  // assembled.
  auto ratio = [&](double r) {
    auto st = machine_state().lock();
    (*st)->jobs[0].oran = r;
  };
  std::optional<std::uint32_t> last;
  // Each snapshot also serves as a sample for the rate. The ratio grows by 0.01 a second and ends
  // at 0.20, so 0.80 / 0.01 leaves about 80 seconds.
  for (int second = 0; second <= 20; ++second) {
    ratio(0.01 * second);
    const auto snap = snapshot();
    last = snap.satirlar.at(0).kalan_sn;
    if (second < 8) EXPECT_FALSE(last.has_value()) << second;
    advance_ms(1000);
  }
  ASSERT_TRUE(last.has_value());
  EXPECT_NEAR(*last, 80.0, 2.0);

  auto st = machine_state().lock();
  auto& rate = (*st)->rates[id];
  rate.rate = 0.8 / 500'000.0;  // 500,000 seconds to go
  rate.last_sample_ms = now_ms();
  const auto snap = collect_job_rows(**st, now_ms());
  // With 0.8 of the work left, the rate set above asks for 500,000 seconds. The cap is 359,999,
  // which is 99 hours, 59 minutes and 59 seconds.
  EXPECT_EQ(snap.satirlar.at(0).kalan_sn, 359'999u);
}

TEST_F(SnapshotTest, TheSenseRowAndTheOverallRatio) {
  publish_coverage(20, 80);
  set_channel_state("gorsel", "calisiyor");
  for (int i = 0; i < 3; ++i) measure_channel_run("gorsel", 1500);
  auto snap = snapshot();
  ASSERT_FALSE(snap.satirlar.empty());
  EXPECT_EQ(snap.satirlar[0].tur, "sense");
  EXPECT_EQ(snap.satirlar[0].biten, 20u);
  EXPECT_EQ(snap.satirlar[0].toplam, 100u);
  // 80 items left at a measured 1500 ms each make 120 seconds.
  EXPECT_EQ(snap.satirlar[0].kalan_sn, 120u);
  EXPECT_FALSE(snap.genel_oran.has_value()) << "no user job";

  // The channel's own state is still calisiyor; the pause bit overrides the word shown.
  set_pause_bits(kPauseGorsel);
  EXPECT_EQ(snapshot().satirlar[0].hal, "duraklatildi");
  clear_pause_bits(kPauseGorsel);

  const auto exp = start_transfer(JobKind::DisaAktarma, "teslim", now_ms());
  const auto imp = start_transfer(JobKind::IceAktarma, "klasor", now_ms());
  // The queued job must not count in the overall ratio: the mean of 0.2 and 0.6 is 0.4, while a
  // third job at 0 would pull it down to about 0.27.
  start_transfer(JobKind::DiskeAlma, "sirada", now_ms(), /*running=*/false);
  {
    auto st = machine_state().lock();
    for (auto& r : (*st)->jobs) {
      if (r.id == exp) r.oran = 0.2;
      if (r.id == imp) r.oran = 0.6;
    }
  }
  snap = snapshot();
  ASSERT_TRUE(snap.genel_oran.has_value());
  EXPECT_DOUBLE_EQ(*snap.genel_oran, 0.4);
  EXPECT_EQ(snap.satirlar.back().hal, "sirada") << "queued rows go last";
}

TEST_F(SnapshotTest, StateWordsAndButtonsFollowKindStepAndPauses) {
  const auto imp = start_transfer(JobKind::DiskeAlmaVeIceAktarma, "kart", now_ms());
  advance_job_step("scanning", 1, 4);
  // Gives back a default job when the id is not in the list, so a lost job shows up as a failed
  // expectation on its fields.
  auto job_of = [&](const MachineSnapshot& s, std::uint64_t id) {
    for (const auto& j : s.isler) {
      if (j.id == id) return j;
    }
    return SnapshotJob{};
  };
  auto snap = snapshot();
  ASSERT_EQ(job_of(snap, imp).eylemler.size(), 1u);
  EXPECT_EQ(job_of(snap, imp).eylemler[0].komut, "import_durdur");

  // Clears the import, so the check that follows is the one transfer in the table.
  reset_job_table();
  const auto check = start_transfer(JobKind::MhlDogrulama, "mhl", now_ms());
  set_pause_bits(kPauseRunningTransfer);
  snap = snapshot();
  EXPECT_EQ(job_of(snap, check).hal, "duraklatildi");
  EXPECT_EQ(job_of(snap, check).sebep, "kullanici");
  EXPECT_EQ(job_of(snap, check).eylemler[0].ad, "surdur");
  EXPECT_EQ(job_of(snap, check).eylemler[1].ad, "durdur");
  EXPECT_EQ(snap.satirlar[0].hal, "duraklatildi");
  clear_pause_bits(kPauseRunningTransfer);

  // Needs no start_transfer: this step brings its own Indirme job into the table, next to the
  // transfer that is still there.
  advance_job_step("model_download", 1, 10);
  set_pause_bits(kPauseIndirme);
  snap = snapshot();
  const SnapshotJob* download = nullptr;
  for (const auto& j : snap.isler) {
    if (j.kind == JobKind::Indirme) download = &j;
  }
  ASSERT_NE(download, nullptr);
  EXPECT_EQ(download->hal, "duraklatildi");
  // The button carries the opposite of the current state: paused is false because pressing it
  // resumes the download.
  EXPECT_EQ(download->eylemler[0].args,
            (nlohmann::ordered_json{{"job", "indirme"}, {"paused", false}}));
  // The two lists differ here: the isler entry shows the pause, while the satirlar row goes on
  // saying calisiyor.
  for (const auto& r : snap.satirlar) {
    if (r.tur == "indirme") EXPECT_EQ(r.hal, "calisiyor");
  }
}

TEST_F(SnapshotTest, QueuedRowsOfferOnlyGivingUp) {
  const auto id = start_transfer(JobKind::DiskeAlma, "sira", now_ms(), /*running=*/false);
  (*machine_state().lock())->jobs[0].queue_count = 12;
  const auto snap = snapshot();
  ASSERT_EQ(snap.isler.size(), 1u);
  EXPECT_EQ(snap.isler[0].hal, "sirada");
  EXPECT_EQ(snap.isler[0].sebep, "onceki_is");
  // A queued job has no steps yet, so its queue_count of 12 is shown as the step total.
  EXPECT_EQ(snap.isler[0].adim_toplam, 12u);
  ASSERT_EQ(snap.isler[0].eylemler.size(), 1u);
  EXPECT_EQ(snap.isler[0].eylemler[0].komut, "makine_vazgec");
  // Cancelling just marks the row, which is still in the table afterwards with cancel_requested
  // set.
  EXPECT_TRUE(request_job_cancel(id));
  EXPECT_TRUE((*machine_state().lock())->jobs[0].cancel_requested);
}

TEST_F(SnapshotTest, QuietWorkLatchesItsEnd) {
  publish_coverage(0, 0, true, 5);
  EXPECT_EQ(write_machine_state_json(snapshot())
                    .find("\"sessiz\":{\"calisiyor\":true,\"bitti\":false}") != std::string::npos,
            true);
  // Nothing is left now, yet the line stays and says bitti, because work was seen under way in the
  // snapshot before. That earlier snapshot is needed for the end to show.
  publish_coverage(0, 0, true, 0);
  auto snap = snapshot();
  ASSERT_TRUE(snap.sessiz.has_value());
  EXPECT_TRUE(snap.sessiz->bitti);
  // Both channels are on but their counts are all zero, and this record shows no quiet-work line
  // at all.
  LibraryCoverage k;
  k.konusma.acik = true;
  k.ocr.acik = true;
  publish_machine_record(k, std::nullopt);
  EXPECT_FALSE(snapshot().sessiz.has_value());
}

// A channel switched on without its model files cannot start: Activity shows
// neither its row nor the quiet-work line for it.
TEST_F(SnapshotTest, ChannelsThatCannotStartPromiseNoWork) {
  set_channel_tools_check([](std::string_view channel) { return channel == "ocr"; });
  // Both the visual and the speech channel are on with 8 items left, so the tools check is the
  // sole reason that no row appears.
  publish_coverage(0, 8, true, 8);
  auto snap = snapshot();
  EXPECT_TRUE(snap.satirlar.empty()) << write_machine_state_json(snap);
  EXPECT_FALSE(snap.sessiz.has_value());
  // Text recognition can start: its work is shown as under way.
  LibraryCoverage k;
  k.konusma = {8, 8, 0, 0, true};
  // Speech still cannot start, so the quiet-work line below comes from ocr.
  k.ocr = {8, 8, 0, 0, true};
  publish_machine_record(k, std::nullopt);
  snap = snapshot();
  ASSERT_TRUE(snap.sessiz.has_value());
  EXPECT_TRUE(snap.sessiz->calisiyor);
}

TEST_F(SnapshotTest, AStalledTransferIsWarnedOnce) {
  start_transfer(JobKind::DiskeAlma, "kart", now_ms());
  advance_job_step("offload", 1, 10);
  report_job_stage("C0001.MP4", "kopya", 1, 2);
  // One millisecond short of the minute. The next check comes 1 ms later and already warns, so the
  // time runs from the last progress and not from the first check.
  advance_ms(59'999);
  check_transfer_stall();
  EXPECT_EQ(count_of(log_text(), "ilerleme yok"), 0u);
  advance_ms(1);
  check_transfer_stall();
  // Another full minute without progress adds no second warning for the same stall.
  advance_ms(60'000);
  check_transfer_stall();
  EXPECT_EQ(count_of(log_text(), "[uyarı] ilerleme yok: offload C0001.MP4"), 1u);

  set_machine_job_progress(5, 10);  // it moved: watched anew
  // Without the pause this new minute would bring a second warning, as the progress above made the
  // transfer eligible again.
  advance_ms(60'000);
  set_pause_bits(kPauseAktarma);
  check_transfer_stall();
  EXPECT_EQ(count_of(log_text(), "ilerleme yok"), 1u) << "paused transfers are not warned about";
}

TEST_F(SnapshotTest, UnforcedEmissionsAreThrottledAndThePulseSendsTheHeldOne) {
  emit_machine_state(false);
  advance_ms(100);
  // Comes 100 ms after the first, too soon to be sent, so it is held and not lost. The pulse then
  // sends it without the clock moving on.
  emit_machine_state(false);
  EXPECT_EQ(events("makine-durumu").size(), 1u);
  run_machine_pulse_cycle(1);
  EXPECT_EQ(events("makine-durumu").size(), 2u);
  // Forced, so it goes out although the pulse sent one at the same clock time.
  emit_machine_state(true);
  EXPECT_EQ(events("makine-durumu").size(), 3u);
}

TEST_F(SnapshotTest, PauseBitsTheirDerivedChannelsAndTheirSetting) {
  set_pause_bits(kPauseKonusma);
  EXPECT_TRUE(is_channel_paused("konusma"));
  EXPECT_FALSE(is_channel_paused("metin"));
  set_pause_bits(kPauseOcr);
  // metin is not held by the konusma pause but is once ocr is paused, and sense stays free while
  // gorsel runs.
  EXPECT_TRUE(is_channel_paused("metin"));
  EXPECT_FALSE(is_channel_paused("sense"));
  reset_pause_bits();

  ASSERT_TRUE(set_channel_paused(state_.get(), "sense", true).has_value());
  // Pausing sense sets the three channel bits, 1 + 2 + 4, and the same number is saved as text.
  EXPECT_EQ(pause_bits(), 7);
  EXPECT_EQ(with_db([](db::Connection& db) { return db::read_setting(db, kPauseSetting); }), "7");
  EXPECT_EQ(set_channel_paused(state_.get(), "yuz", true).error(), "Bilinmeyen arka plan işi: yuz");

  set_pause_bits(kPauseIndirme | kPauseAktarma | kPauseRunningTransfer);
  clear_pauses_after_reset();
  // The reset lifts the kPauseAktarma pause but leaves the download's and the running transfer's
  // in place.
  EXPECT_EQ(pause_bits(), kPauseIndirme | kPauseRunningTransfer);

  // The low four bits are kept: 21 = 16 + 4 + 1 gives 5, and 31 gives 15. 300 is refused as a
  // whole, since masking it would give 12. Unreadable and negative text means no pauses, and a
  // leading plus is accepted.
  for (auto [text, bits] : std::initializer_list<std::pair<const char*, int>>{
           {"21", 5}, {"300", 0}, {"+5", 5}, {"31", 15}, {"-1", 0}, {"x", 0}, {"", 0}}) {
    EXPECT_EQ(parse_saved_pause_bits(std::string_view(text)), bits) << text;
  }
  with_db([](db::Connection& db) { return db::write_setting(db, kPauseSetting, "21"); });
  with_db([](db::Connection& db) {
    restore_pause_bits(db);
    return 0;
  });
  // The pauses still set above are gone, so restoring replaces the bits in force and does not add
  // to them.
  EXPECT_EQ(pause_bits(), 5);
}

TEST_F(SnapshotTest, TheRunningTransfersPauseAndStop) {
  const auto queued = start_transfer(JobKind::DiskeAlma, "sirada", now_ms(), false);
  const auto id = start_transfer(JobKind::DiskeAlma, "kart", now_ms());
  // The id must be that of the running transfer; a queued one is turned down without setting the
  // pause.
  EXPECT_EQ(pause_running_transfer(queued, true), RunningOutcome::Calismiyor);
  EXPECT_EQ(pause_running_transfer(id, true), RunningOutcome::Uygulandi);
  EXPECT_EQ(pause_running_transfer(id, true), RunningOutcome::Zaten);
  EXPECT_EQ(running_outcome_word(RunningOutcome::Uygulandi), "uygulandi");
  EXPECT_EQ(running_outcome_word(RunningOutcome::Zaten), "zaten");
  std::atomic<bool> stop{false};
  EXPECT_EQ(stop_transfer_job(id, &stop), RunningOutcome::Uygulandi);
  EXPECT_TRUE(stop.load());
  // Lowering the flag by hand shows that the second stop answers zaten and does not raise it
  // again.
  stop = false;
  EXPECT_EQ(stop_transfer_job(id, &stop), RunningOutcome::Zaten);
  EXPECT_FALSE(stop.load());
  // This kind of cancel is for queued jobs. A running transfer refuses it and has to be ended
  // through stop_transfer_job.
  EXPECT_FALSE(request_job_cancel(id));
  // Removing the row of the running transfer also clears its pause bit and the running_transfer
  // entry. If the bit stayed, it would hold up the next transfer from its start.
  remove_job_row(id);
  EXPECT_EQ(pause_bits() & kPauseRunningTransfer, 0) << "the next transfer starts unpaused";
  EXPECT_FALSE((*machine_state().lock())->running_transfer.has_value());
}

}  // namespace
}  // namespace corvak::makine
