// The libgphoto2 device against a local folder through the library's
// "Directory Browse" driver: listing, sizes, and a download into a part file.
#include <fstream>
#include <thread>

#include <gphoto2/gphoto2.h>
#include <gtest/gtest.h>

#include "backends.h"
#include "harness.h"
#include "support/mounts.h"
#include "telefon.h"

namespace corvak::tools::telefon {
namespace {

namespace fs = std::filesystem;

// A mounted card is a volume the application copies itself: libgphoto2 also
// offers it as a "Mass Storage Camera", which detection must not take on.
TEST(Gphoto, DetectionLeavesMountedCardsToTheVolumes) {
  corvak::testing::TmpfsMount card("4m");
  if (!card.mounted()) GTEST_SKIP() << "mounting a card needs root";
  fs::create_directories(card / "DCIM" / "100TEST");
  const std::string port = "disk:" + card.path().string();

  GPContext* context = gp_context_new();
  CameraList* list = nullptr;
  gp_list_new(&list);
  ASSERT_GE(gp_camera_autodetect(list, context), GP_OK);
  bool offered = false;
  for (int i = 0, n = gp_list_count(list); i < n; ++i) {
    const char* value = nullptr;
    gp_list_get_value(list, i, &value);
    offered = offered || (value && port == value);
  }
  gp_list_free(list);
  ASSERT_TRUE(offered) << "libgphoto2 no longer offers mounted cards: " << port;

  CameraAbilitiesList* abilities = load_camera_abilities(context);
  ASSERT_NE(abilities, nullptr);
  const auto cameras = detect_cameras(context, abilities);
  gp_abilities_list_free(abilities);
  gp_context_unref(context);
  for (const auto& [found, model] : cameras)
    EXPECT_FALSE(found.starts_with("disk:")) << found << " " << model;
}

TEST(Gphoto, DirectoryCameraListsAndDownloads) {
  corvak::testing::TempDir tmp;
  auto dir = tmp.path();
  auto card = dir / "card";
  fs::create_directories(card / "DCIM" / "100TEST");
  auto movie = card / "DCIM" / "100TEST" / "CLIP.MP4";
  ASSERT_EQ(
      std::system(("ffmpeg -v error -y -f lavfi -i testsrc=size=32x24:rate=10 -t 1.5 -c:v mpeg4 " +
                   movie.string())
                      .c_str()),
      0);
  std::ofstream(card / "DCIM" / "100TEST" / "CLIP.JPG") << "not really a picture";

  // Manual clock: the device's worker thread posts, drain() runs what it posted.
  Loop loop{ClockKind::manual};
  std::vector<nlohmann::json> events;
  Telefon telefon(loop, [&](const nlohmann::json& e) { events.push_back(e); });
  auto device = make_gphoto_device(loop, telefon, "Directory Browse", "disk:" + card.string(),
                                   DeviceInfo{"", "Kart", "", 0x04a9, "USB", true});
  telefon.device_added(device);
  // Up to a minute: beside a full test run the device's worker may wait
  // long for a core (ten seconds were seen not to be enough).
  auto wait_for = [&](const std::string& olay) -> nlohmann::json {
    for (int i = 0; i < 2400; ++i) {
      loop.drain();
      for (const auto& e : events) {
        if (e["olay"] == olay) return e;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return nullptr;
  };
  auto katalog = wait_for("katalog");
  ASSERT_FALSE(katalog.is_null()) << nlohmann::json(events).dump();
  ASSERT_EQ(katalog["dosyalar"].size(), 1u) << katalog.dump();
  auto entry = katalog["dosyalar"][0];
  EXPECT_EQ(entry["klasor"], "100TEST");
  EXPECT_EQ(entry["ad"], "CLIP.MP4");
  EXPECT_EQ(entry["boyut"], fs::file_size(movie));
  // This driver has no partial reads, so no duration comes back; PTP and MTP devices have them.

  auto out = dir / "out";
  fs::create_directories(out);
  telefon.komut(nlohmann::json{
      {"komut", "indir"},
      {"is", 1},
      {"id", "Kart"},
      {"klasor", "100TEST"},
      {"ad", "CLIP.MP4"},
      {"hedef_klasor", out.string()},
      {"gecici_ad",
       "clip.part"}}.dump());
  auto indi = wait_for("indi");
  ASSERT_FALSE(indi.is_null()) << nlohmann::json(events).dump();
  EXPECT_EQ(indi["boyut"], fs::file_size(movie));
  std::ifstream a(movie, std::ios::binary), b(out / "clip.part", std::ios::binary);
  EXPECT_TRUE(std::equal(std::istreambuf_iterator<char>(a), {}, std::istreambuf_iterator<char>(b)));
  device.reset();
}

}  // namespace
}  // namespace corvak::tools::telefon
