/*
 * Feeds identify_camera and normalize_camera_model small tables of inputs and compares the camera
 * name that comes back. The tests take one kind of evidence after another: tags, the Sony XML file
 * beside the clip, folder and file names, then picture size and codec. To isolate one kind, the
 * others are passed as null, as empty optionals or as a path that says nothing.
 */
#include "scan/camera_identification.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace corvak {
namespace {

using nlohmann::json;
using testing::TempDir;
using testing::write_file;

// The path carries no camera hint in its folders, stem or extension and has no sidecar on disk, so
// whatever comes back was read from the tags.
std::optional<std::string> from_tags(const json& tags) {
  return scan::identify_camera("/nowhere/x/clip.bin", &tags, std::nullopt, std::nullopt,
                               std::nullopt);
}

TEST(CameraIdentification, ModelNames) {
  struct Row {
    const char* text;
    std::optional<std::string> name;
  };
  // Outer spaces and letter case do not matter, and a Sony code may come back unchanged behind its
  // brand: ILCE-9 gives Sony ILCE-9. A bare prefix with no model after it, such as ilce, gives no
  // name.
  const Row rows[] = {
      {"  ILME-FX3 ", "Sony FX3"},
      {"ILCE-7SM3", "Sony A7S III"},
      {"ILCE-9", "Sony ILCE-9"},
      {"zv-e10m2", "Sony ZV-E10 II"},
      {"zv-x", "Sony ZV-X"},
      {"Canon EOS R5", "Canon R5"},
      {"Canon XF605", "Canon XF605"},
      {"NIKON Z 8", "Nikon Z 8"},
      {"Blackmagic Pocket Cinema Camera 6K", "Blackmagic Pocket Cinema Camera 6K"},
      {"HERO12 Black", std::nullopt},
      {"ilce", std::nullopt},
      {"zv", std::nullopt},
      {"canon ", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(scan::normalize_camera_model(row.text), row.name);
  }
}

TEST(CameraIdentification, FromTags) {
  struct Row {
    json tags;
    std::optional<std::string> camera;
  };
  // A blank or non-string value counts as absent, so the next key is tried: the number 7 under
  // model leaves make to answer Apple. An editor named in creation_tool is no camera, and tags
  // that are not an object give nothing.
  const Row rows[] = {
      {{{"com.apple.quicktime.model", " ILME-FX3 "}}, "Sony FX3"},
      {{{"model", "HERO12 Black"}}, "GoPro"},
      {{{"model", "Pixel 8"}}, "Google Pixel"},
      {{{"model", "SM-S918B"}}, "SM-S918B"},
      {{{"model", "  "}, {"camera_model", "ILCE-7M4"}}, "Sony A7 IV"},
      {{{"model", 7}, {"make", " Apple "}}, "Apple"},
      {{{"encoder", "Lavf60.16.100"}}, std::nullopt},
      {{{"handler_name", "GoPro AVC"}}, "GoPro"},
      {{{"creation_tool", "Apple iMovie"}, {"handler_name", "DJI.AVC"}}, "DJI"},
      {{{"creation_tool", "Apple iMovie"}}, std::nullopt},
      {json::array({"model"}), std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.tags.dump());
    EXPECT_EQ(from_tags(row.tags), row.camera);
  }
}

TEST(CameraIdentification, SonySidecar) {
  TempDir dir;
  const auto clip = dir / "C0001.MP4";
  write_file(clip, "");
  const json make_only = {{"make", "Sony"}};
  EXPECT_EQ(scan::identify_camera(clip, &make_only, {}, {}, {}), "Sony");
  EXPECT_EQ(scan::identify_camera(clip, nullptr, {}, {}, {}), "Sony");  // by file name

  // The sidecar is found by the clip's stem plus M01.XML, so C0001.MP4 pairs with C0001M01.XML. It
  // can refine a bare make into a model.
  write_file(dir / "C0001M01.XML",
             R"(<NonRealTimeMeta><Device manufacturer="Sony" modelName=" ILCE-7M4 "/>)");
  EXPECT_EQ(scan::identify_camera(clip, nullptr, {}, {}, {}), "Sony A7 IV");
  write_file(dir / "C0001M01.XML", R"(<Device modelName="ILME-FX6V" serialNo="1">)");
  EXPECT_EQ(scan::identify_camera(clip, &make_only, {}, {}, {}), "Sony FX6");
  // An unknown model in the sidecar must not replace the make already known from the tags.
  write_file(dir / "C0001M01.XML", R"(<Device modelName="Mystery"/>)");
  EXPECT_EQ(scan::identify_camera(clip, &make_only, {}, {}, {}), "Sony");
  // The modelName value lacks its closing quote, so no model is taken from it and the make stands.
  write_file(dir / "C0001M01.XML", R"(<Device modelName="ILCE-7M4)");
  EXPECT_EQ(scan::identify_camera(clip, &make_only, {}, {}, {}), "Sony");
  // A specific camera from the tags is not second-guessed by the sidecar.
  write_file(dir / "C0001M01.XML", R"(<Device modelName="ILCE-7M4"/>)");
  const json specific = {{"model", "ILME-FX3"}};
  EXPECT_EQ(scan::identify_camera(clip, &specific, {}, {}, {}), "Sony FX3");
}

TEST(CameraIdentification, FolderAndFileNames) {
  struct Row {
    const char* path;
    std::optional<std::string> camera;
  };
  // The word sony must stand apart from other letters, so sonya7 does not match while kayıt-sony
  // does. Folders count up to six levels above the file. File name patterns also depend on the
  // extension: C0001 with MP4 is Sony, with MTS it is nothing.
  const Row rows[] = {
      {"/media/card/DCIM/100GOPRO/file.bin", "GoPro"},
      {"/home/me/videos/file.bin", std::nullopt},
      {"/home/me/sonya7/file.bin", std::nullopt},
      {"/home/me/zv-e10 clips/file.bin", "Sony ZV"},
      {"/home/me/kayıt-sony/file.bin", "Sony"},
      {"/home/me/çsony/file.bin", std::nullopt},  // ç is a letter
      {"/gopro/a/b/c/d/e/file.bin", "GoPro"},
      {"/gopro/a/b/c/d/e/f/file.bin", std::nullopt},  // seven levels up
      {"/x/DJI_0042.MP4", "DJI"},
      {"/x/GX010123.MP4", "GoPro"},
      {"/x/MVI_1234.MOV", "Canon"},
      {"/x/RPReplay_Final1699.MP4", "iPhone"},
      {"/x/VID_20240501_101500_00_012.insv", "Insta360"},
      {"/x/VID_20240315_142530.mp4", std::nullopt},
      {"/x/CLIP0001.MXF", "Sony"},
      {"/x/C0001.MTS", std::nullopt},
      {"/x/DJI_0042", std::nullopt},
      {"/x/.DJI_0042", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(scan::identify_camera(row.path, nullptr, {}, {}, {}), row.camera);
  }
}

TEST(CameraIdentification, PictureShape) {
  struct Row {
    std::int64_t width, height;
    const char* codec;
    std::optional<std::string> camera;
  };
  // A 2:1 picture is a 360 camera only when large enough: 7680x3840 passes, 3744x1872 does not. An
  // upright picture means a phone only with hevc, and a zero height must give no answer.
  const Row rows[] = {
      {7680, 3840, "h264", "360 Kamera"}, {3744, 1872, "h264", std::nullopt},
      {1080, 1920, "hevc", "Telefon"},    {1080, 1920, "h264", std::nullopt},
      {1920, 0, "hevc", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.width);
    EXPECT_EQ(scan::identify_camera("/x/a.mp4", nullptr, row.width, row.height,
                                    std::string_view(row.codec)),
              row.camera);
  }
}

}  // namespace
}  // namespace corvak
