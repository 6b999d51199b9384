// A clip's technical detail: ffprobe's stream fields as the clip card reads
// them, and the catalogue's values for a clip whose file is not there.
#include "katalog/kunye.h"

#include <gtest/gtest.h>

#include "support/catalogue_state.h"

namespace corvak::katalog {
namespace {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

// Checks the clip card's values in two halves: first the parsing of ffprobe's JSON alone, then the
// assembled detail for catalogue rows whose files do not exist. The parsing tests need no
// catalogue and feed in streams with missing, oddly typed or out-of-range fields. The detail tests
// insert rows with chosen columns, so everything returned must come from the catalogue or from the
// clock passed in. Results are mostly compared as ordered JSON text, which fixes the order of the
// keys as well as the values.
TEST(ClipStreams, AudioTracksReadTheirFieldsAsTheCardShowsThem) {
  struct Case {
    json stream;
    std::string expected;  // the track as JSON
  };
  // The bit depth of PCM comes from the codec name: pcm_s24le gives 24 and pcm_f32be gives 32,
  // while pcm_s12 and pcm_alaw give none. FLAC uses bits_per_raw_sample, with "0" meaning unknown,
  // and AAC ignores that field. ALAC's value is a number here and not a string, and is not taken.
  // A sample rate may be a string, a signed string or a number; text or a value too large for the
  // field becomes 0, as do missing or negative channels.
  const std::vector<Case> cases{
      {{{"codec_type", "audio"},
        {"codec_name", "pcm_s24le"},
        {"channels", 2},
        {"sample_rate", "48000"}},
       R"({"kodek":"pcm_s24le","kanal":2,"hz":48000,"bit":24})"},
      {{{"codec_type", "audio"}, {"codec_name", "pcm_s12"}, {"sample_rate", "+44100"}},
       R"({"kodek":"pcm_s12","kanal":0,"hz":44100,"bit":null})"},
      {{{"codec_type", "audio"}, {"codec_name", "pcm_alaw"}, {"sample_rate", 8000}},
       R"({"kodek":"pcm_alaw","kanal":0,"hz":8000,"bit":null})"},
      {{{"codec_type", "audio"}, {"codec_name", "pcm_f32be"}, {"sample_rate", "x"}},
       R"({"kodek":"pcm_f32be","kanal":0,"hz":0,"bit":32})"},
      {{{"codec_type", "audio"}, {"codec_name", "aac"}, {"bits_per_raw_sample", "24"}},
       R"({"kodek":"aac","kanal":0,"hz":0,"bit":null})"},
      {{{"codec_type", "audio"}, {"codec_name", "flac"}, {"bits_per_raw_sample", "0"}},
       R"({"kodek":"flac","kanal":0,"hz":0,"bit":null})"},
      {{{"codec_type", "audio"}, {"codec_name", "flac"}, {"bits_per_raw_sample", "24"}},
       R"({"kodek":"flac","kanal":0,"hz":0,"bit":24})"},
      {{{"codec_type", "audio"}, {"codec_name", "alac"}, {"bits_per_raw_sample", 16}},
       R"({"kodek":"alac","kanal":0,"hz":0,"bit":null})"},
      {{{"codec_type", "audio"},
        {"codec_name", " unknown "},
        {"channels", -1},
        {"sample_rate", "99999999999"}},
       R"({"kodek":null,"kanal":0,"hz":0,"bit":null})"},
  };
  for (const auto& c : cases) {
    // The video stream in front must be skipped. The position ends at 2, one past the audio
    // stream, so the next call continues from there and finds nothing.
    const json streams = json::array({{{"codec_type", "video"}}, c.stream});
    std::size_t position = 0;
    auto track = next_audio_track(streams, position);
    ASSERT_TRUE(track) << c.stream.dump();
    EXPECT_EQ(ojson(*track).dump(), c.expected) << c.stream.dump();
    EXPECT_EQ(position, 2u);
    EXPECT_FALSE(next_audio_track(streams, position));
  }
}

TEST(ClipStreams, TextFieldsAndThePrimaryVideoStream) {
  // Values are trimmed, and blank or non-string ones count as missing. Only the lower-case word
  // "unknown" is treated as no value; "Unknown" is kept as it stands.
  const json stream = {{"profile", "unknown"}, {"a", " Main "}, {"b", "Unknown"},
                       {"c", "   "},           {"d", 4},        {"e", nullptr}};
  EXPECT_EQ(stream_text_field(stream, "profile"), std::nullopt);
  EXPECT_EQ(stream_text_field(stream, "a"), "Main");
  EXPECT_EQ(stream_text_field(stream, "b"), "Unknown");
  for (const char* f : {"c", "d", "e", "missing"})
    EXPECT_EQ(stream_text_field(stream, f), std::nullopt) << f;
  // A stream that is not an object gives no value and must not throw.
  EXPECT_EQ(stream_text_field(json::array(), "a"), std::nullopt);

  // The first video stream is an attached cover picture and must not be taken for the clip's own
  // picture. The two audio tracks are split by other streams, so the search has to go on past the
  // first. The data stream tagged gpmd is what marks a GoPro.
  const json output = {
      {"streams",
       json::array({{{"codec_type", "video"},
                     {"codec_name", "mjpeg"},
                     {"width", 8},
                     {"height", 8},
                     {"disposition", {{"attached_pic", 1}}}},
                    {{"codec_type", "audio"}, {"codec_name", "aac"}, {"channels", 1}},
                    {{"codec_type", "video"},
                     {"codec_name", "h264"},
                     {"profile", "High"},
                     {"color_primaries", "bt709"},
                     {"field_order", "progressive"},
                     {"width", 64},
                     {"height", 48}},
                    {{"codec_type", "data"}, {"codec_tag_string", "gpmd"}},
                    {{"codec_type", "audio"}, {"codec_name", "pcm_s16le"}, {"channels", 2}}})}};
  const ClipStreams streams = clip_streams_from_output(output);
  ASSERT_TRUE(streams.video);
  EXPECT_EQ(ojson(*streams.video).dump(),
            R"({"kodek":"h264","profil":"High","renk_uzayi":"bt709","tarama":"progressive"})");
  ASSERT_EQ(streams.audio.size(), 2u);
  EXPECT_EQ(streams.audio[1].bit, 16u);
  EXPECT_TRUE(streams.gopro_track);
  // With "streams" being text and not a list, the result is empty and not an error.
  const ClipStreams none = clip_streams_from_output(json{{"streams", "no"}});
  EXPECT_FALSE(none.video);
  EXPECT_TRUE(none.audio.empty());
  EXPECT_FALSE(none.gopro_track);
}

// An offset a later link stores; until then the interface answers 0.
class StoredOffset final : public db::CameraClock {
 public:
  explicit StoredOffset(std::int64_t seconds) : seconds_(seconds) {}
  // Nothing is changed in the catalogue; the camera name is only handed back.
  db::SqlResult<db::CameraClockApplied> apply_camera_clock(db::Connection&,
                                                           const std::string& camera) override {
    return db::CameraClockApplied{.camera = camera};
  }
  // The name is ignored, so the same offset holds for whichever camera is asked about.
  db::SqlResult<std::int64_t> camera_clock_offset_by_name(db::Connection&,
                                                          const std::string&) override {
    return seconds_;
  }

 private:
  std::int64_t seconds_;
};

// No file is ever created for these clips, so ffprobe has nothing to read and the stream fields
// stay empty. The catalogue is opened afresh for each test.
class ClipDetailTest : public ::testing::Test {
 protected:
  void SetUp() override {
    corvak::testing::open_migrated_catalogue(catalogue_);
    if (HasFatalFailure()) return;
  }
  // A clip whose file is not there, with the columns given.
  void clip(int id, const std::string& columns, const std::string& values) {
    // The columns and values are pasted in as SQL, so text values need their own quotes and both
    // lists must run in the same order.
    auto held = catalogue_->lock();
    const std::string sql = "INSERT INTO files (id, path, file_name, size, " + columns +
                            ") VALUES (" + std::to_string(id) + ", '/nowhere/" +
                            std::to_string(id) + ".mov', 'x.mov', 1, " + values + ")";
    ASSERT_TRUE((*held)->exec(sql)) << sql;
  }
  // Without a clock the offset is 0. A failed call is reported and gives null JSON, so the
  // caller's checks fail too.
  ojson detail(std::int64_t id, db::CameraClock* clock = nullptr) {
    auto got = clip_detail(
        {.catalogue = &*catalogue_, .ffprobe = "/usr/bin/ffprobe", .clock = clock}, id, "en");
    EXPECT_TRUE(got) << got.error();
    return got ? ojson(*got) : ojson();
  }
  std::optional<Guarded<db::Connection>> catalogue_;
};

TEST_F(ClipDetailTest, CatalogueValuesOfAMissingFile) {
  // Several stored values here must come out as null: the position 0, 0, a creation time of 0, and
  // a focal length for which it is not known whether it is an equivalent one.
  clip(1, "lat, lon, odak_mm, created_at, captured_at, camera_raw, timecode",
       "0, 0, 24, 0, 1700000000, 'GoPro HERO12', NULL");
  // A latitude without a longitude is still shown but names no place. The GPS time is 100 s later
  // than captured_at, so the result shows which of the two was used.
  clip(2, "lat, odak_mm, odak_esdeger, created_at, gps_saati, captured_at",
       "41.0, 24, 1, 1600000000, 1700000100, 1700000000");
  // Here odak_esdeger is 0 and not NULL: the focal length is known not to be an equivalent one, so
  // it is shown with false. The empty timecode means that an earlier look found none.
  clip(3,
       "odak_mm, odak_esdeger, timecode, camera_raw, captured_at, iso, enstantane_sn, lens, "
       "created_at",
       "35, 0, '', 'Insta360 X4', 5, 800, 0.008, 'wide', 1");
  // With neither captured_at nor a GPS time there is no capture time; created_at does not stand in
  // for it.
  clip(4, "timecode, pix_fmt, color_transfer, diyafram, created_at",
       "'10:00:00:00', 'yuv420p', 'bt709', 2.8, 1");

  EXPECT_EQ(detail(1).dump(),
            R"({"timecode":null,"pix_fmt":null,"color_transfer":null,"lat":null,"lon":null,)"
            R"("yer":null,"iso":null,"enstantane_sn":null,"diyafram":null,"odak_mm":null,)"
            R"("odak_esdeger":null,"lens":null,"eklenme":null,"cekim_ani":1700000000,)"
            R"("cekim_ani_duvar":true,"saat_farki":0,"goruntu":null,"ses":[]})");
  // Once the camera's clock has a correction, the time no longer counts as its raw wall clock, so
  // the flag turns false although the camera is still a GoPro.
  StoredOffset offset(3600);
  const ojson shifted = detail(1, &offset);
  EXPECT_EQ(shifted["saat_farki"], 3600);
  EXPECT_EQ(shifted["cekim_ani_duvar"], false);

  const ojson two = detail(2);
  EXPECT_EQ(two["lat"], 41.0);
  EXPECT_EQ(two["lon"], nullptr);
  EXPECT_EQ(two["yer"], nullptr);
  EXPECT_EQ(two["odak_mm"], 24.0);
  EXPECT_EQ(two["odak_esdeger"], true);
  EXPECT_EQ(two["eklenme"], 1600000000);
  EXPECT_EQ(two["cekim_ani"], 1700000100) << "the GPS time wins";
  EXPECT_EQ(two["cekim_ani_duvar"], false);

  const ojson three = detail(3);
  EXPECT_EQ(three["timecode"], nullptr) << "looked, none";
  EXPECT_EQ(three["odak_mm"], 35.0);
  EXPECT_EQ(three["odak_esdeger"], false);
  EXPECT_EQ(three["cekim_ani_duvar"], false) << "not a GoPro";
  EXPECT_EQ(three["iso"], 800);
  EXPECT_EQ(three["enstantane_sn"], 0.008);
  EXPECT_EQ(three["lens"], "wide");

  const ojson four = detail(4);
  EXPECT_EQ(four["timecode"], "10:00:00:00");
  EXPECT_EQ(four["pix_fmt"], "yuv420p");
  EXPECT_EQ(four["diyafram"], 2.8);
  EXPECT_EQ(four["cekim_ani"], nullptr);

  // Clips 1 and 2 started with NULL and must still have it; an empty string stored after a failed
  // look would lower the count. The lock is taken last because it is held to the end of the test.
  auto held = catalogue_->lock();
  EXPECT_EQ((*held)->query_int64("SELECT COUNT(*) FROM files WHERE timecode IS NULL").value(), 2)
      << "nothing is written for a file that is not there";
}

// The place is named from the built-in region data in the asked language.
TEST_F(ClipDetailTest, APositionIsNamedByItsRegionAndCountry) {
  // The first point lies in Istanbul and the second in the middle of the Atlantic, where
  // coordinates exist but no region does.
  clip(1, "lat, lon, created_at", "41.0082, 28.9784, 1");
  clip(2, "lat, lon, created_at", "30.0, -40.0, 1");
  EXPECT_EQ(detail(1)["yer"], "Istanbul, Türkiye");
  EXPECT_EQ(detail(2)["yer"], nullptr) << "the open sea";
}

TEST_F(ClipDetailTest, AnUnknownIdIsTheCatalogueError) {
  // No row has been inserted, so the lookup itself fails. The database layer's message is passed
  // on word for word, and a caller sees an error instead of an empty detail.
  auto got = clip_detail({.catalogue = &*catalogue_, .ffprobe = "/usr/bin/ffprobe"}, 42, "tr");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "Query returned no rows");
}

}  // namespace
}  // namespace corvak::katalog
