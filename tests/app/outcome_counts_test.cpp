/*
 * Drives outcome events, media classes and usage counters with readings moved by hand, and
 * compares the exact keys and texts that come out. An outcome is sorted into buckets, queued as a
 * key with a JSON text and also written to a short list of recent lines; counters add up
 * separately until take_usage_counts empties them. This state belongs to the process and not to a
 * test, so the fixture clears it before and after each case, and the plain tests that count drain
 * the counters themselves.
 */
#include "app/outcome_counts.h"

#include <gtest/gtest.h>

#include <limits>

#include "karma/karma.h"
#include "makine/channel_state.h"
#include "runtime/usage_counts.h"

namespace corvak {
namespace {

using namespace std::chrono_literals;

// Readings the test moves by hand: wall clock, uptime, battery and heat.
struct FakeMachine {
  // Day 20000 since the epoch plus 100 seconds, which is why event keys start with "20000:" and
  // adding 86400 gives "20001:".
  std::int64_t unix_seconds = 20000 * 86400 + 100;
  // Far enough from zero that a session start 43200 seconds earlier is still a positive uptime.
  std::chrono::steady_clock::time_point uptime{std::chrono::hours(500)};
  bool on_battery = false;
  bool hot = false;
  // The functions capture this and read the fields when called, so a test can change a field
  // without installing the readings again. The machine must outlive them.
  app::MeasurementReadings readings() {
    return {[this] { return unix_seconds; }, [this] { return uptime; },
            [this] { return on_battery; }, [this] { return hot; }};
  }
};

class OutcomeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app::outcome_detail::reset_for_tests();
    (void)take_usage_counts();
    app::set_measurement_readings(machine.readings());
  }
  // The system readings go back first, because the installed functions point into machine, which
  // goes away with the fixture.
  void TearDown() override {
    app::set_measurement_readings(app::system_measurement_readings());
    app::outcome_detail::reset_for_tests();
    (void)take_usage_counts();
  }
  // Swapping in an empty queue makes each call return just the events added since the one before.
  app::PendingOutcomeEvents take_events() {
    app::PendingOutcomeEvents taken;
    app::with_pending_outcome_events(
        [&](app::PendingOutcomeEvents& queue) { taken = std::exchange(queue, {}); });
    return taken;
  }
  // EXPECT_EQ does not stop the test, so an empty queue gives a null JSON value here instead of an
  // access past the end.
  nlohmann::json only_event() {
    auto events = take_events();
    EXPECT_EQ(events.size(), 1u);
    return events.empty() ? nlohmann::json() : nlohmann::json::parse(events[0].second);
  }
  FakeMachine machine;
};

TEST(UsageKeys, RuleLimitAndSaturation) {
  (void)take_usage_counts();
  // Lower-case letters, digits, dots and underscores pass; an empty key, one of 65 characters, a
  // capital or a hyphen is dropped without a count.
  const std::pair<std::string, bool> keys[] = {
      {"a.b_c9", true}, {std::string(65, 'a'), false}, {"", false}, {"A", false}, {"a-b", false}};
  for (const auto& [key, counted] : keys) {
    add_usage_count(key, 1);
    EXPECT_EQ(usage_count(key), counted ? 1u : 0u) << key;
  }
  (void)take_usage_counts();
  // A thousand keys fill the table. After that a new key is refused, but a known one still grows:
  // k.0 goes from 1 to 5.
  for (int i = 0; i < 1000; ++i) add_usage_count("k." + std::to_string(i), 1);
  add_usage_count("yeni", 1);
  add_usage_count("k.0", 4);
  EXPECT_EQ(usage_count("yeni"), 0u);
  EXPECT_EQ(usage_count("k.0"), 5u);
  (void)take_usage_counts();
  // One below the largest value plus 5 would wrap round to 3; the counter must stop at the largest
  // value instead.
  add_usage_count("dolu", std::numeric_limits<std::uint64_t>::max() - 1);
  add_usage_count("dolu", 5);
  EXPECT_EQ(usage_count("dolu"), std::numeric_limits<std::uint64_t>::max());
  (void)take_usage_counts();
}

TEST(UsageKeys, BucketsTakeTheFirstBoundAboveOrTheLast) {
  (void)take_usage_counts();
  static constexpr std::array<std::uint64_t, 4> kBounds = {10, 60, 240, 720};
  // A bound belongs to the bucket above it: 9 is lt10 but 10 is lt60. A value that reaches the
  // last bound, 720, takes the ge key.
  const std::pair<std::uint64_t, std::string> rows[] = {{90, "oturum.dk.lt240"},
                                                        {9, "oturum.dk.lt10"},
                                                        {10, "oturum.dk.lt60"},
                                                        {720, "oturum.dk.ge720"}};
  for (const auto& [value, key] : rows) {
    bucket_measure_key("oturum.dk", value, kBounds);
    EXPECT_EQ(usage_count(key), 1u) << value;
    (void)take_usage_counts();
  }
}

TEST(MediaClasses, PixelFormatsCodecsAndProfiles) {
  struct Row {
    const char* codec;
    const char* format;
    const char* want_codec;
    const char* bit;
    const char* chroma;
    const char* profil;
  };
  // Bit depth and chroma are read from the pixel format's name, and the profile follows from them
  // together with the codec: hevc with 10 and 422 gives main422_10. An unlisted depth such as the
  // 9 in yuv420p9 becomes bilinmiyor, and a combination without a known profile becomes diger.
  // Codec aliases are folded, HVC1 to hevc and dnxhr to dnxhd.
  const Row rows[] = {
      {"h264", "yuv420p", "h264", "8", "420", "high"},
      {"hevc", "yuv422p10le", "hevc", "10", "422", "main422_10"},
      {"hevc", "p010le", "hevc", "10", "420", "main10"},
      {"h264", "yuv420p9", "h264", "bilinmiyor", "420", "diger"},
      {"h264", "yuv420p12le", "h264", "12", "420", "diger"},
      {"prores", "yuv444p10le", "prores", "10", "444", "4444"},
      {"ProRes RAW", "bayer", "prores_raw", "8", "bilinmiyor", "diger"},
      {"HVC1", "nv12", "hevc", "8", "420", "main"},
      {"dnxhr", "yuv422p", "dnxhd", "8", "422", "diger"},
  };
  for (const Row& row : rows) {
    app::MediaEventInput in;
    in.codec = row.codec;
    in.pixel_format = row.format;
    const app::MediaDescriptor d = app::classify_media_codec(in);
    EXPECT_EQ(d.codec, row.want_codec) << row.codec << " " << row.format;
    EXPECT_EQ(d.bit, row.bit) << row.format;
    EXPECT_EQ(d.chroma, row.chroma) << row.format;
    EXPECT_EQ(d.profil, row.profil) << row.codec << " " << row.format;
  }
  const app::MediaDescriptor empty = app::classify_media_codec({});
  // ordered_json keeps the fields in the order they were added, so this pins the order as well as
  // the defaults. The event key hashes this text, so a reordered field would change the keys.
  EXPECT_EQ(
      nlohmann::ordered_json(empty).dump(),
      R"({"codec":"diger","profil":"diger","bit":"bilinmiyor","chroma":"bilinmiyor","kapsayici":"diger","boyut":"bilinmiyor","fps":"bilinmiyor","hdr":"yok","vfr":"hayir","marka":"bilinmiyor","model":""})");
  // In the short key an unknown depth or chroma is written as x.
  EXPECT_EQ(app::media_event_key(empty), "diger_x_x");
}

TEST(MediaClasses, SizesRatesContainersTransfersAndCameras) {
  // Orientation makes no difference: 1080x1920 is hd like 1920x1080, while 1919x1080 falls just
  // below.
  const std::tuple<std::int64_t, std::int64_t, const char*> sizes[] = {
      {1920, 1080, "hd"}, {1919, 1080, "hd_alti"}, {4096, 2160, "4k"},
      {6144, 3160, "6k"}, {7680, 4320, "8k"},      {1080, 1920, "hd"}};
  for (const auto& [w, h, want] : sizes) {
    app::MediaEventInput in;
    in.width = w;
    in.height = h;
    EXPECT_EQ(app::classify_media_codec(in).boyut, want) << w << "x" << h;
  }
  app::MediaEventInput no_height;
  // One side alone is not enough to choose a size.
  no_height.width = 1920;
  EXPECT_EQ(app::classify_media_codec(no_height).boyut, "bilinmiyor");

  const std::pair<double, const char*> rates[] = {
      {23.976, "lt25"}, {29.97, "25_30"}, {59.94, "48_60"}, {120, "100_120"}, {240, "ge200"}};
  for (const auto& [fps, want] : rates) {
    app::MediaEventInput in;
    in.fps = fps;
    EXPECT_EQ(app::classify_media_codec(in).fps, want) << fps;
  }

  // The ending is compared in lower case and m2ts is folded into mts; a name that ends in a dot
  // counts as having no ending.
  const std::pair<const char*, const char*> names[] = {{"/k/A001.MOV", "mov"},
                                                       {"x.m2ts", "mts"},
                                                       {"VID.insv", "insv"},
                                                       {"noext", "diger"},
                                                       {"a.", "diger"}};
  for (const auto& [path, want] : names)
    EXPECT_EQ(app::describe_file_for_event(path).kapsayici, want) << path;
  EXPECT_EQ(app::describe_file_for_event("a.mp4", "smpte2084").hdr, "pq");
  // Capitals are accepted here, unlike in media_event_properties, which compares the transfer name
  // unchanged.
  EXPECT_EQ(app::describe_file_for_event("a.mp4", "ARIB-STD-B67").hdr, "hlg");
  EXPECT_EQ(app::describe_file_for_event("a.mp4", "bt709").hdr, "yok");

  struct Camera {
    std::string name, brand, model;
  };
  // The model is trimmed, loses characters outside ASCII and is cut at 32, so 40 letters come back
  // as 32. The brand may come from a product word: iPhone gives apple.
  const Camera cameras[] = {
      {"DJI Osmo Action 4", "dji", "DJI Osmo Action 4"},
      {"  Fujifilm X-T4é ", "fujifilm", "Fujifilm X-T4"},
      {std::string(40, 'q'), "diger", std::string(32, 'q')},
      {"iPhone 15 Pro", "apple", "iPhone 15 Pro"},
      {"Google Pixel 8", "google", "Google Pixel 8"},
  };
  for (const Camera& c : cameras) {
    app::MediaEventInput in;
    in.camera = c.name;
    const app::MediaDescriptor d = app::classify_media_codec(in);
    EXPECT_EQ(d.marka, c.brand) << c.name;
    EXPECT_EQ(d.model, c.model) << c.name;
  }
}

TEST(MediaClasses, AcceptedErrorCodes) {
  // A few bare words pass whole; other codes need a known prefix and a fitting rest. av takes a
  // minus sign but needs digits after it, ffmpeg.1 passes where ffmpeg.1234 is too long, and
  // capitals are refused, as in io.ENOSPC.
  const std::pair<std::string, bool> codes[] = {
      {"ffmpeg.1", true},      {"io.enoent", true},
      {"av.-22", true},        {"vision.request_failed", true},
      {"bilinmiyor", true},    {"zaman_asimi", true},
      {"bellek_siniri", true}, {"whisper.oom-x", true},
      {"ffmpeg.1234", false},  {"io.", false},
      {"av.12345678", false},  {"disk.full", false},
      {"io.ENOSPC", false},    {"", false},
      {"ffprobe.", false},     {"av.-", false},
  };
  for (const auto& [code, ok] : codes) EXPECT_EQ(app::event_error_code(code), ok) << code;
}

TEST_F(OutcomeTest, EventCarriesBucketsAndContextInOrder) {
  // 599 seconds is one short of ten minutes, so the session bucket is lt10.
  app::set_process_start_instant(machine.uptime - 599s);
  // The true flag marks a slow job, written as yavas; false gives basarisiz. "rm -rf" is not an
  // accepted code, so the event carries bilinmiyor and the given text stays out of it.
  app::record_outcome_event(app::OutcomeStage::Dogrulama, true, "rm -rf", std::nullopt,
                            {60000, 1, 0});
  auto events = take_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(
      events[0].second,
      R"({"asama":"dogrulama","sonuc":"yavas","hata_kodu":"bilinmiyor","sure_kova":"ge60000",)"
      R"("medya":{"codec":"diger","profil":"diger","bit":"bilinmiyor","chroma":"bilinmiyor","kapsayici":"diger","boyut":"bilinmiyor","fps":"bilinmiyor","hdr":"yok","vfr":"hayir","marka":"bilinmiyor","model":""},)"
      R"("dosya_kova":"lt100mb","klip_suresi_kova":"lt10s","baglam":{"guc":"priz","isi":"normal","oturum_dk_kova":"lt10"}})");
  // The key is the day and a hash of stage, result, media text and code. Duration, file size and
  // session are left out, so repeats that differ just in those share a key.
  EXPECT_EQ(
      events[0].first,
      "20000:" +
          hex16(xxh64_of(
              R"(dogrulama|yavas|{"codec":"diger","profil":"diger","bit":"bilinmiyor","chroma":"bilinmiyor","kapsayici":"diger","boyut":"bilinmiyor","fps":"bilinmiyor","hdr":"yok","vfr":"hayir","marka":"bilinmiyor","model":""}|bilinmiyor)")));
}

TEST_F(OutcomeTest, DurationFileClipAndSessionBuckets) {
  struct Row {
    app::OutcomeMeasures m;
    std::chrono::seconds since_start;
    const char *sure, *dosya, *klip, *oturum;
  };
  // Neighbouring rows stand on both sides of a bound: 99 and 100 ms, 59,999 and 60,000 ms, one
  // byte under 4,000,000,000 and the full number. Sessions count in minutes: 43199 s is still
  // under 720, and 43200 s reaches it.
  const Row rows[] = {
      {{99, 0, 0}, 599s, "lt100", "lt100mb", "lt10s", "lt10"},
      {{100, 99'999'999, 9'999}, 600s, "lt250", "lt100mb", "lt10s", "lt60"},
      {{59'999, 3'999'999'999, 1'799'999}, 43199s, "lt60000", "lt4gb", "lt1800s", "lt720"},
      {{60'000, 4'000'000'000, 1'800'000}, 43200s, "ge60000", "ge4gb", "ge1800s", "ge720"},
  };
  int code = 0;
  for (const Row& row : rows) {
    app::set_process_start_instant(machine.uptime - row.since_start);
    // A new code each time, so the day's book-keeping keeps every row.
    app::record_outcome_event(app::OutcomeStage::Proxy, false, "ffmpeg." + std::to_string(++code),
                              std::nullopt, row.m);
    const nlohmann::json e = only_event();
    EXPECT_EQ(e["sure_kova"], row.sure) << row.m.duration_ms;
    EXPECT_EQ(e["dosya_kova"], row.dosya) << row.m.file_bytes;
    EXPECT_EQ(e["klip_suresi_kova"], row.klip) << row.m.clip_ms;
    EXPECT_EQ(e["baglam"]["oturum_dk_kova"], row.oturum) << row.since_start.count();
  }
  // On battery the event reports normal heat although the reading is hot; back on mains the same
  // reading gives yuksek. The session start set by the last row still holds, hence ge720.
  machine.on_battery = true;
  machine.hot = true;
  app::record_outcome_event(app::OutcomeStage::Atlas, false, "ffmpeg.9", std::nullopt, {});
  EXPECT_EQ(only_event()["baglam"],
            (nlohmann::json{{"guc", "pil"}, {"isi", "normal"}, {"oturum_dk_kova", "ge720"}}));
  machine.on_battery = false;
  app::record_outcome_event(app::OutcomeStage::Atlas, false, "ffmpeg.10", std::nullopt, {});
  EXPECT_EQ(only_event()["baglam"]["isi"], "yuksek");
}

TEST_F(OutcomeTest, OneEventPerCombinationAndDayFiftyADayTwentyInTheRing) {
  app::record_outcome_event(app::OutcomeStage::Tarama, false, "ffmpeg.1", std::nullopt, {10, 0, 0});
  app::record_outcome_event(app::OutcomeStage::Tarama, false, "ffmpeg.1", std::nullopt,
                            {90000, 5, 5});
  EXPECT_EQ(take_events().size(), 1u);
  // The repeat is dropped from the queue but not from the recent lines, which take both.
  EXPECT_EQ(app::recent_outcome_texts()->size(), 2u);
  EXPECT_EQ(app::recent_outcome_texts()->back(),
            "tarama.basarisiz ffmpeg.1 diger_diger_bilinmiyor_bilinmiyor diger bilinmiyor "
            "bilinmiyor yok");

  // Codes 2 to 60 are 59 new keys. With one place already used, 2 to 50 are queued and the last
  // ten are dropped.
  for (int i = 2; i <= 60; ++i)
    app::record_outcome_event(app::OutcomeStage::Tarama, false, "ffmpeg." + std::to_string(i),
                              std::nullopt, {});
  EXPECT_EQ(take_events().size(), 49u);  // 50 keys a day, the first taken already
  const auto ring = app::recent_outcome_texts();
  // The recent lines ignore the daily limit: of 61 written, the last 20 remain, codes 41 to 60,
  // including ten that were not queued.
  ASSERT_EQ(ring->size(), 20u);
  EXPECT_EQ(ring->front().substr(0, 26), "tarama.basarisiz ffmpeg.41");

  // A new day clears both the seen keys and the count of fifty, so ffmpeg.1 passes again.
  machine.unix_seconds += 86400;
  app::record_outcome_event(app::OutcomeStage::Tarama, false, "ffmpeg.1", std::nullopt, {});
  const auto next_day = take_events();
  ASSERT_EQ(next_day.size(), 1u);
  EXPECT_TRUE(next_day[0].first.starts_with("20001:")) << next_day[0].first;
}

TEST_F(OutcomeTest, StageCountersSlowJobsAndMediaProperties) {
  app::MediaEventInput in;
  in.codec = "hevc";
  in.pixel_format = "yuv420p10le";
  const app::MediaDescriptor hevc = app::classify_media_codec(in);
  app::count_stage_media(app::OutcomeStage::KucukResim, hevc);
  // A missing descriptor is counted as bilinmiyor_x_x, which keeps it apart from an empty one,
  // whose key is diger_x_x.
  app::count_stage_media(app::OutcomeStage::DisaAktarma, std::nullopt);
  EXPECT_EQ(app::outcome_measure_key(app::OutcomeStage::SenseGorsel, true, hevc),
            "hata.sense_gorsel.yavas.hevc_10_420");
  // There are two thresholds: 299,999 ms does nothing, 300,000 ms adds to the counter without an
  // event, and 600,000 ms does both. That is why the counter below stands at 2 after one event.
  app::record_slow_job_measurement(app::OutcomeStage::Kopya, hevc, {299'999, 0, 0});
  EXPECT_TRUE(take_events().empty());
  app::record_slow_job_measurement(app::OutcomeStage::Kopya, hevc, {300'000, 0, 0});
  EXPECT_TRUE(take_events().empty());
  app::record_slow_job_measurement(app::OutcomeStage::Kopya, hevc, {600'000, 0, 0});
  EXPECT_EQ(take_events().size(), 1u);

  // The height is missing, so no size key is added for this clip; the second call supplies the
  // single 4k.
  app::media_event_properties("h264", 1920, std::nullopt, "arib-std-b67", "GoPro HERO12", "msdos");
  app::media_event_properties(std::nullopt, 3840, 2160, "HLG", std::nullopt, std::nullopt);
  const auto counts = take_usage_counts();
  const std::map<std::string, std::uint64_t> want = {
      {"tamam.kucuk_resim.hevc_10_420", 1},
      {"tamam.disa_aktarma.bilinmiyor_x_x", 1},
      {"hata.kopya.yavas.hevc_10_420", 2},
      {"medya.klip", 2},
      {"medya.fs.fat", 1},
      {"medya.fs.bilinmiyor", 1},
      {"medya.codec.h264", 1},
      {"medya.codec.bilinmiyor", 1},
      {"medya.boyut.4k", 1},
      {"medya.hdr", 1},  // "HLG" upper case is not a match: the name is tested unchanged
      {"medya.kamera.gopro", 1},
      {"medya.kamera.bilinmiyor", 1},
  };
  // Comparing the whole map also proves that no other key was counted.
  EXPECT_EQ(counts, want);
}

TEST_F(OutcomeTest, AnalysisRunsCountTheirChannelAndPower) {
  makine::reset_channel_states();
  // The two ocr runs lie on either side of 60,000 ms: both add to the 119,999 total, but only the
  // second counts as uzun.
  makine::measure_channel_run("ocr", 59'999);
  makine::measure_channel_run("ocr", 60'000);
  machine.on_battery = true;
  makine::measure_channel_run("gorsel", 500);
  makine::measure_channel_run("yuz", 700);  // a channel, but not one of the measured three
  const std::map<std::string, std::uint64_t> want = {
      {"ocr.klip", 2},
      {"ocr.ms", 119'999},
      {"ocr.uzun", 1},
      {"sense.ocr.klip_ms.ge60000", 1},
      {"sense.ocr.klip_ms.lt60000", 1},
      {"guc.priz_ms", 119'999},
      {"gorsel.klip", 1},
      {"gorsel.ms", 500},
      {"sense.gorsel.klip_ms.lt1000", 1},
      {"guc.pil_ms", 500},
  };
  EXPECT_EQ(take_usage_counts(), want);
  // 500 and not 1,200: the yuz run also happened on battery but is left out of this sum, as it is
  // out of the counters. Its time is still kept in the channel state.
  EXPECT_EQ(app::on_battery_work_ms(), 500u);
  ASSERT_TRUE(makine::channel_state_of("yuz"));
  EXPECT_EQ(makine::channel_state_of("yuz")->sureler, std::vector<std::uint64_t>{700});
  makine::reset_channel_states();
}

}  // namespace
}  // namespace corvak
