// Model-folder mode: the manifest, lazy loading, picture tensors and text vectors.
#include <gtest/gtest.h>

#include <filesystem>

#include "pictures.h"
#include "run.h"

using namespace corvak::embedder::testing;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Owns a model folder on disk and removes it when destroyed. Do not copy one: both copies would
// name the same directory, and the first to go would delete the files of the other.
struct Folder {
  std::string dir;
  explicit Folder(const std::string& name, const json& manifest_extra = json::object(),
                  bool copy_models = true)
      : dir(scratch_dir("folder_" + name)) {
    // Without the models only the manifest is written, for tests that must fail before a model
    // file is needed.
    if (copy_models) {
      fs::copy_file(data_path("models/vision_flat.onnx"), dir + "/vision.onnx");
      fs::copy_file(data_path("models/text_ids.onnx"), dir + "/text.onnx");
      fs::copy_file(data_path("models/text_mask.onnx"), dir + "/text_mask.onnx");
      fs::copy_file(data_path("tokenizers/e5_like.json"), dir + "/tokenizer.json");
      fs::copy_file(data_path("tokenizers/bpe_bytes.json"), dir + "/padded_tokenizer.json");
    }
    json m = {{"vision_file", "vision.onnx"},
              {"text_file", "text.onnx"},
              {"tokenizer_file", "tokenizer.json"},
              {"vision_input", "pixel_values"},
              {"text_input_ids", "input_ids"}};
    // The extra keys go in last, so they replace defaults of the same name: {"text_file",
    // "text_mask.onnx"} swaps the text model and leaves the other four entries as they are.
    m.update(manifest_extra);
    write_file(dir + "/manifest.json", m.dump());
  }
  ~Folder() { fs::remove_all(dir); }
  // Starts a new process for each call, so no loaded model carries over from one call to the next.
  // Requests go one per line, and the ready line takes index 0, so the answer to requests[i] is
  // answer(i + 1).
  Outcome run(const std::vector<json>& requests) const {
    std::string input;
    for (const json& r : requests) input += r.dump() + "\n";
    return run_embedder({dir}, input);
  }
};

std::vector<uint8_t> pattern(uint32_t w, uint32_t h, int channels) {
  // Widening w first makes the whole product size_t, so large sides do not wrap at 32 bits.
  std::vector<uint8_t> px(size_t(w) * h * channels);
  // Repeatable bytes that vary between neighbours and channels, so swapped planes or shifted
  // pixels show up. For i = 7 the value is (259 + 1) % 256 = 4.
  for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t((i * 37 + i / 7) % 256);
  return px;
}

}  // namespace

TEST(FolderMode, ManifestFaultsFailStartUp) {
  struct Row {
    std::string manifest;
    std::string error;
  } rows[] = {
      {R"({"vision_file":"v","text_file":"t","tokenizer_file":"k","vision_input":"x"})",
       "manifest bozuk: missing field `text_input_ids`"},
      {R"({"vision_file":"v","vision_file":"v","text_file":"t","tokenizer_file":"k","vision_input":"x","text_input_ids":"i"})",
       "manifest bozuk: duplicate field `vision_file`"},
      {R"({"vision_file":"v","text_file":"t","tokenizer_file":"k","vision_input":"x","text_input_ids":"i","image_size":-1})",
       "manifest bozuk: invalid value for `image_size`: expected an unsigned integer"},
      {R"({"vision_file":"v","text_file":"t","tokenizer_file":"k","vision_input":"x","text_input_ids":"i","mean":[1,2]})",
       "manifest bozuk: invalid value for `mean`: expected 3 numbers"},
      {R"({"vision_file":"v","text_file":"t","tokenizer_file":"k","vision_input":"x","text_input_ids":"i","std":null})",
       "manifest bozuk: invalid value for `std`: expected 3 numbers"},
  };
  for (const Row& r : rows) {
    Folder f("manifest", json::object(), false);
    // Replaces the valid manifest that the constructor wrote. The files it names do not exist, so
    // the expected errors also show that the manifest is checked before the files.
    write_file(f.dir + "/manifest.json", r.manifest);
    Outcome run = f.run({});
    EXPECT_EQ(run.status, 1);
    ASSERT_EQ(run.lines.size(), 1u);
    EXPECT_EQ(run.answer(0)["error"], r.error);
  }
}

TEST(FolderMode, VisionFileIsCheckedFirst) {
  // Both files are absent and only the vision file is reported, which fixes the order of the
  // checks. A missing file stops start-up, unlike a file with bad contents, which is noticed only
  // when it is used.
  Folder f("missing", {{"vision_file", "gone.onnx"}, {"text_file", "also_gone.onnx"}});
  Outcome run = f.run({});
  EXPECT_EQ(run.status, 1);
  ASSERT_EQ(run.lines.size(), 1u);
  EXPECT_EQ(run.lines[0], R"({"error":"gone.onnx yok","ok":false})");
}

TEST(FolderMode, PictureTensors) {
  // The side equals that of the test pictures, so nothing is resampled, and a mean of 0 with a
  // deviation of 1 leaves plain value / 255 to compare.
  Folder f("pictures", {{"image_size", 8}, {"mean", {0, 0, 0}}, {"std", {1, 1, 1}}});
  auto rgba = pattern(8, 8, 4);
  std::vector<uint8_t> rgb;
  // Drops each fourth byte, the alpha, so both PNG files hold the same colours and must give the
  // same tensor: alpha is ignored, not blended.
  for (size_t i = 0; i < rgba.size(); i += 4)
    rgb.insert(rgb.end(), rgba.begin() + i, rgba.begin() + i + 3);
  write_png(f.dir + "/alpha.png", 8, 8, 4, rgba);
  write_png(f.dir + "/plain.PNG", 8, 8, 3, rgb);
  write_jpeg(f.dir + "/frame.jpg", 8, 8, rgb);
  // The three copies hold a valid JPEG under a name that does not fit it. All of them must fail,
  // because the decoder is chosen by the file extension and not by the contents; plain.PNG shows
  // that the case of the extension does not matter.
  fs::copy_file(f.dir + "/frame.jpg", f.dir + "/frame.webp");
  fs::copy_file(f.dir + "/frame.jpg", f.dir + "/frame");
  fs::copy_file(f.dir + "/frame.jpg", f.dir + "/jpeg_inside.png");
  // Begins like a JPEG and then breaks off, so the failure comes from the decoder and not from the
  // extension.
  write_file(f.dir + "/broken.jpg", "\xff\xd8\xff\xe0 not really");
  Outcome run = f.run({{{"op", "ping"}},
                       {{"op", "image"}, {"path", f.dir + "/alpha.png"}},
                       {{"op", "image"}, {"path", f.dir + "/plain.PNG"}},
                       {{"op", "image"}, {"path", f.dir + "/frame.jpg"}},
                       {{"op", "image"}, {"path", f.dir + "/frame.webp"}},
                       {{"op", "image"}, {"path", f.dir + "/frame"}},
                       {{"op", "image"}, {"path", f.dir + "/jpeg_inside.png"}},
                       {{"op", "image"}, {"path", f.dir + "/broken.jpg"}},
                       {{"op", "image"}, {"path", f.dir + "/nothing.png"}},
                       {{"op", "image"}},
                       {{"op", "ping"}}});
  // Eleven requests and the ready line. The bad pictures are in the middle, so the last ping also
  // shows that they did not stop the program.
  ASSERT_EQ(run.lines.size(), 12u);
  EXPECT_EQ(run.lines[1], R"({"dim":0,"kesildi":false,"ok":true,"vec":[]})");
  json alpha = run.answer(2), plain = run.answer(3), jpeg = run.answer(4);
  ASSERT_EQ(alpha["dim"], 3 * 8 * 8) << alpha;
  EXPECT_EQ(alpha["vec"], plain["vec"]);
  // Not resampled: element (c, y, x) is the pixel's value / 255, planes in R, G, B order.
  EXPECT_FLOAT_EQ(alpha["vec"][0].get<float>(), float(rgb[0]) / 255.0f);
  // Index 64 + 9 skips the 8 × 8 red plane and lands in the green one at y = 1, x = 1. In the
  // interleaved source that is pixel 9, channel 1, or byte 28.
  EXPECT_FLOAT_EQ(alpha["vec"][64 + 9].get<float>(), float(rgb[9 * 3 + 1]) / 255.0f);
  // Only the size is checked, since JPEG is lossy and its values need not equal the source bytes.
  EXPECT_EQ(jpeg["dim"], 192);
  EXPECT_EQ(alpha["kesildi"], false);
  for (size_t i : {5, 6, 7, 8, 9}) {
    EXPECT_TRUE(run.answer(i)["error"].get<std::string>().starts_with("kare okunamadı: "))
        << run.lines[i];
  }
  EXPECT_EQ(run.lines[10], R"({"error":"path eksik","ok":false})");
  EXPECT_EQ(run.lines[11], R"({"dim":0,"kesildi":false,"ok":true,"vec":[]})");
}

TEST(FolderMode, WideJpegIsStretchedToTheDefaultSide) {
  Folder f("wide");
  write_jpeg(f.dir + "/wide.jpeg", 640, 360, pattern(640, 360, 3));
  Outcome run = f.run({{{"op", "image"}, {"path", f.dir + "/wide.jpeg"}}});
  ASSERT_EQ(run.lines.size(), 2u);
  // Without image_size both sides become 224, whatever the shape of the picture, which gives
  // 150528 values.
  EXPECT_EQ(run.answer(1)["dim"], 3 * 224 * 224);
}

TEST(FolderMode, TextIsPaddedAndTruncatedToPadTo) {
  // The output ids_f hands the token ids back as the vector, so padding and truncation can be read
  // directly from the answer.
  Folder f("text", {{"text_pad_to", 8}, {"text_output", "ids_f"}});
  Outcome run = f.run(
      {{{"op", "text"}, {"text", "merhaba"}},
       {{"op", "text"}, {"text", "merhaba dünya nasılsın quick brown fox jumps over lazy dogs"}},
       {{"op", "text"}}});
  ASSERT_EQ(run.lines.size(), 4u);
  json short_text = run.answer(1), long_text = run.answer(2);
  ASSERT_EQ(short_text["dim"], 8) << short_text;
  EXPECT_EQ(short_text["vec"][0], 0);  // <s>
  EXPECT_EQ(short_text["vec"][7], 0);  // padding
  EXPECT_EQ(short_text["kesildi"], false);
  EXPECT_EQ(long_text["dim"], 8);
  // The long text also ends up with 8 values, so only this flag tells the caller that words were
  // lost.
  EXPECT_EQ(long_text["kesildi"], true);
  EXPECT_EQ(run.lines[3], R"({"error":"text eksik","ok":false})");

  // A tokenizer file that pads to 16 by itself cannot fit a limit of 8.
  Folder padded("padded", {{"text_pad_to", 8}, {"tokenizer_file", "padded_tokenizer.json"}});
  EXPECT_EQ(padded.run({{{"op", "text"}, {"text", "a"}}}).answer(1)["error"],
            "metin 16 belirteç, sınır 8 — kesme kurulmamış");
}

TEST(FolderMode, MaskInputOnlyWhenNamedAndMeanPooling) {
  // This model needs a mask, but the manifest names no input for it. The program does not guess
  // one: start-up succeeds and the request gets an error answer.
  Folder without("mask_off", {{"text_file", "text_mask.onnx"}});
  Outcome run = without.run({{{"op", "text"}, {"text", "a"}}});
  EXPECT_TRUE(run.answer(1)["error"].get<std::string>().starts_with("metin çözümlenemedi: "))
      << run.lines[1];

  Folder with("mask_on", {{"text_file", "text_mask.onnx"},
                          {"text_attention_mask", "attention_mask"},
                          {"text_pad_to", 6},
                          {"text_output", "mask_f"}});
  run = with.run({{{"op", "text"}, {"text", "a"}}});
  json a = run.answer(1);
  ASSERT_EQ(a["dim"], 6) << a;
  EXPECT_EQ(a["vec"], json({1, 1, 1, 1, 0, 0}));  // <s> ▁ a </s>, then padding

  // Row r of "hidden" is emb4[id_r] = (4·id_r + j) / 100.
  Folder ids("ids", {{"text_output", "ids_f"}});
  // The ids of the same text are taken from a separate run, so the expected mean below does not
  // depend on the numbering in the tokenizer file.
  json id_vec = ids.run({{{"op", "text"}, {"text", "a"}}}).answer(1)["vec"];
  ASSERT_GE(id_vec.size(), 3u);
  Folder pooled("pool", {{"text_output", "hidden"}, {"text_mean_pool", true}});
  json p = pooled.run({{{"op", "text"}, {"text", "a"}}}).answer(1);
  ASSERT_EQ(p["dim"], 4) << p;
  for (int j = 0; j < 4; ++j) {
    double expected = 0;
    // For ids 0 and 2 with j = 1 the terms are 0.01 and 0.09, and their mean is 0.05.
    for (double id : id_vec) expected += (4 * id + j) / 100.0;
    EXPECT_NEAR(p["vec"][j].get<double>(), expected / double(id_vec.size()), 1e-4) << j;
  }
  // Without pooling a (1, t, 4) output gives all of its t·4 values.
  Folder first("first", {{"text_output", "hidden"}});
  EXPECT_EQ(first.run({{{"op", "text"}, {"text", "a"}}}).answer(1)["dim"], 4 * id_vec.size());
}

TEST(FolderMode, BrokenVisionModelLeavesTextWorking) {
  Folder f("broken_vision");
  // Overwrites the good model after the folder is built. The file still exists, so start-up
  // passes, and the damage appears only when the first picture needs the model.
  write_file(f.dir + "/vision.onnx", "garbage");
  write_png(f.dir + "/p.png", 4, 4, 3, pattern(4, 4, 3));
  Outcome run = f.run({{{"op", "image"}, {"path", f.dir + "/p.png"}},
                       {{"op", "text"}, {"text", "merhaba"}},
                       {{"op", "image"}, {"path", f.dir + "/p.png"}}});
  ASSERT_EQ(run.lines.size(), 4u);
  EXPECT_TRUE(run.answer(1)["error"].get<std::string>().starts_with("vision.onnx yüklenemedi: "))
      << run.lines[1];
  EXPECT_EQ(run.answer(2)["ok"], true);
  // The second picture gets the same kind of error, so a failed load must not leave the model
  // marked as ready.
  EXPECT_TRUE(run.answer(3)["error"].get<std::string>().starts_with("vision.onnx yüklenemedi: "));
}

TEST(FolderMode, UnknownConfiguredOutputIsAnErrorAnswer) {
  Folder f("no_output", {{"text_output", "nope"}});
  Outcome run = f.run({{{"op", "text"}, {"text", "a"}}, {{"op", "ping"}}});
  ASSERT_EQ(run.lines.size(), 3u);
  // The configured output name is not checked at start-up; a wrong one costs each text request an
  // error answer while ping keeps working.
  EXPECT_EQ(run.answer(1)["ok"], false);
  EXPECT_EQ(run.answer(2)["ok"], true);
}

TEST(FolderMode, AnswersEachRequestWhileInputStaysOpen) {
  Folder f("live");
  // Declared after the folder, so it is destroyed first, while the model files are still there.
  LiveEmbedder helper({f.dir});
  ASSERT_EQ(helper.read_line(), R"({"ok":true,"ready":true})");
  // Later lines are shorter than the first: each is written after the last answer.
  const json requests[] = {{{"op", "text"}, {"text", "merhaba dünya nasılsın"}},
                           {{"op", "text"}, {"text", "merhaba"}},
                           {{"op", "ping"}}};
  for (const json& request : requests) {
    SCOPED_TRACE(request.dump());
    ASSERT_TRUE(helper.send(request.dump()));
    std::optional<std::string> line = helper.read_line();
    ASSERT_TRUE(line) << "no answer while the input stays open";
    EXPECT_EQ(json::parse(*line)["ok"], true) << *line;
  }
  EXPECT_EQ(helper.finish(), 0);
}
