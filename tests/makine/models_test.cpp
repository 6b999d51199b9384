// The model folder: readiness, the visual check, unused files, download state
// records and the start-up housekeeping.
#include "machine_fixture.h"

#include <fcntl.h>
#include <unistd.h>
#include <algorithm>

#include "makine/models.h"

namespace corvak::makine {
namespace {
namespace fs = std::filesystem;
using testing::MachineTest;

// Lays out model folders under the test's own root, runs the housekeeping or the visual check on
// them, and judges the result by which files are left and what the log says. The log adds up over
// a whole test, so a count covers every call made before it.
class ModelsTest : public MachineTest {
 protected:
  fs::path models() const {
    return root() / ".local" / "share" / "com.nalvoworks.corvak" / "models";
  }
  fs::path data() const { return models().parent_path(); }

  // A sparse file of the exact size: no real model is needed to test sizes.
  static void sparse(const fs::path& p, std::uint64_t size) {
    fs::create_directories(p.parent_path());
    const int fd = ::open(p.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    // ASSERT in a helper leaves just the helper, not the calling test. A failure here is reported,
    // but the test goes on without the file.
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
  }
  // The start-up check reads a partial file's age from its modification time. Each call sets that
  // time relative to now, so a second call replaces the first age and does not add to it.
  static void age(const fs::path& p, std::chrono::hours hours) {
    fs::last_write_time(p, fs::file_time_type::clock::now() - hours);
  }
  void TearDown() override {
    // The source table outlives the test that set it. Emptying it puts the built-in sources back
    // in force, which the pinned-sources test needs when it runs later in the same process.
    set_model_source_table_for_tests({});
    MachineTest::TearDown();
  }
};

// 574,041,194 is one byte short of the pinned size and 574,041,195 matches it. The kept file holds
// nothing but zero bytes, so the start-up check goes by size and does not compare the digest.
TEST_F(ModelsTest, ASpeechModelOfTheWrongSizeIsDeletedAtStart) {
  for (auto [size, kept] :
       {std::pair<std::uint64_t, bool>{574'041'194, false}, {574'041'195, true}}) {
    sparse(models() / kSpeechModelFile, size);
    check_models_at_startup(data());
    EXPECT_EQ(fs::exists(models() / kSpeechModelFile), kept) << size;
  }
  // Counted over both passes: the short file is reported once and the full-sized one not at all.
  EXPECT_EQ(count_of(log_text(), "[uyarı] konuşma modeli bozuk, siliniyor: "), 1u);
}

TEST_F(ModelsTest, StaleHalfDownloadsGoAfterThirtyDaysWithTheirReason) {
  // The record must carry an address the application still downloads from. With another one it
  // would be dropped as an unused address before its age mattered.
  const auto url = visual_model_sources()[0].url;
  Durum record{"plugin:visual:siglip", "Görsel", url, 372975112, std::nullopt, "vision.onnx"};
  const fs::path dir = models() / kVisualModelDir;
  fs::create_directories(dir);
  corvak::testing::write_file(dir / "vision.onnx.durum", write_download_state(record));
  // A partial download is a pair that shares the target's name: vision.onnx.indiriliyor holds the
  // bytes and vision.onnx.durum the record.
  sparse(dir / "vision.onnx.indiriliyor", 10);
  age(dir / "vision.onnx.indiriliyor", std::chrono::hours(24 * 29));
  record.url = "https://example.invalid/x";
  // This copy still names vision.onnx as its hedef. Dropping it for its address must leave the
  // partial file of vision.onnx alone, as the first check below shows.
  corvak::testing::write_file(dir / "text.onnx.durum", write_download_state(record));
  corvak::testing::write_file(dir / "tokenizer.json.durum", "{bozuk");
  // These bytes have no record beside them, so they go at once, whatever their age.
  sparse(dir / "orphan.bin.indiriliyor", 1);

  check_models_at_startup(data());
  EXPECT_TRUE(fs::exists(dir / "vision.onnx.indiriliyor")) << "29 days: it can resume";
  EXPECT_FALSE(fs::exists(dir / "text.onnx.durum"));
  EXPECT_FALSE(fs::exists(dir / "tokenizer.json.durum"));
  EXPECT_FALSE(fs::exists(dir / "orphan.bin.indiriliyor"));
  EXPECT_EQ(count_of(log_text(), "bayat yarım indirme silindi (kullanılmayan adres): "), 1u);
  EXPECT_EQ(count_of(log_text(), "bayat yarım indirme silindi (okunamayan kayıt): "), 1u);

  age(dir / "vision.onnx.indiriliyor", std::chrono::hours(24 * 31));
  check_models_at_startup(data());
  EXPECT_FALSE(fs::exists(dir / "vision.onnx.indiriliyor"));
  // The record goes together with its bytes; neither half of the pair is of use alone.
  EXPECT_FALSE(fs::exists(dir / "vision.onnx.durum"));
  EXPECT_EQ(count_of(log_text(), "bayat yarım indirme silindi (çok eski): "), 1u);
}

TEST_F(ModelsTest, NothingADownloadMayWriteIsTouchedWhileOneRuns) {
  const fs::path partial = models() / "x.bin.indiriliyor";
  sparse(partial, 1);
  // The registration lasts as long as this handle, so it has to stay in scope until after the
  // start-up check. The partial file has no record and would otherwise be deleted, as in the test
  // above.
  auto running = register_download("plugin:a:b");
  ASSERT_TRUE(running);
  EXPECT_FALSE(register_download("plugin:a:b")) << "one download per identifier";
  check_models_at_startup(data());
  EXPECT_TRUE(fs::exists(partial));
}

TEST_F(ModelsTest, TheDeepCheckDeletesARightSizedWrongFileAndTheManifest) {
  const fs::path dir = models() / kVisualModelDir;
  // The comma expression creates the folder first and then yields the file's path, so the folder
  // exists by the time the file is written.
  corvak::testing::write_file((fs::create_directories(dir), dir / "vision.onnx"), "not a model");
  corvak::testing::write_file(dir / "manifest.json", "{}");
  const auto url = visual_model_sources()[0].url;
  // "not a model" is 11 bytes long, so the size matches and just the digest can give the file
  // away.
  set_model_source_table_for_tests(
      {{url, SourceFacts{11, std::string(64, '0')}}});  // right size, other digest
  // The shallow check does not hash the content, so a file of the right size passes it.
  verify_visual_model(ModelCheck::Shallow);
  EXPECT_TRUE(fs::exists(dir / "vision.onnx"));
  verify_visual_model(ModelCheck::Deep);
  EXPECT_FALSE(fs::exists(dir / "vision.onnx"));
  // The manifest goes with the bad file, so it cannot go on vouching for a set that is no longer
  // complete.
  EXPECT_FALSE(fs::exists(dir / "manifest.json"));
  EXPECT_FALSE(visual_model_ready());
  // A file that cannot be read gives an empty result, not the digest of empty input.
  EXPECT_EQ(sha256_file_hex(dir / "missing").has_value(), false);
}

// Each download address names a fixed revision and carries the file's
// published digest; the rows no digest could be proven for check the size.
TEST_F(ModelsTest, TheKnownSourcesArePinnedToTheirRevisionsAndDigests) {
  struct Row {
    std::string url;
    std::uint64_t size;
    // Empty means that no digest is known. The comparison below then demands an empty digest from
    // model_source_digest too, so a digest added there needs its row changed here.
    std::optional<std::string> sha256;
  };
  const std::string text =
      "https://huggingface.co/intfloat/multilingual-e5-small/resolve/"
      "614241f622f53c4eeff9890bdc4f31cfecc418b3/onnx/";
  const std::string speech =
      "https://huggingface.co/ggerganov/whisper.cpp/resolve/"
      "5359861c739e955e79d9a303bcbc70fb988958b1/";
  const std::string visual =
      "https://huggingface.co/onnx-community/siglip2-base-patch16-384/resolve/main/";
  const std::vector<Row> rows = {
      {text + "model.onnx", 470268510,
       "ca456c06b3a9505ddfd9131408916dd79290368331e7d76bb621f1cba6bc8665"},
      {text + "tokenizer.json", 17082730,
       "0b44a9d7b51c3c62626640cda0e2c2f70fdacdc25bbbd68038369d14ebdf4c39"},
      {speech + "ggml-large-v3-turbo-q5_0.bin", 574041195,
       "394221709cd5ad1f40c46e6031ca61bce88931e6e088c188294c6d5a55ffa7e2"},
      {speech + "ggml-large-v3-turbo-encoder.mlmodelc.zip", 1173393014,
       "84bedfe895bd7b5de6e8e89a0803dfc5addf8c0c5bc4c937451716bf7cf7988a"},
      {visual + "onnx/vision_model.onnx", 372975112, std::nullopt},
      {visual + "onnx/text_model_fp16.onnx", 564862230, std::nullopt},
      {visual + "tokenizer.json", 34363039, std::nullopt},
      {"https://raw.githubusercontent.com/snakers4/silero-vad/v5.1.2/src/silero_vad/data/"
       "silero_vad.onnx",
       2327524, "2623a2953f6ff3d2c1e61740c6cdb7168133479b267dfef114a4a3cc5bdd788f"},
  };
  for (const auto& row : rows) {
    const auto facts = model_source_digest(row.url);
    ASSERT_TRUE(facts.has_value()) << row.url;
    EXPECT_EQ(facts->size, row.size) << row.url;
    EXPECT_EQ(facts->sha256, row.sha256) << row.url;
  }
  // every address the application downloads from is one of these rows
  std::vector<ModelSource> sources = text_model_sources(text_model_dir());
  for (auto& s : speech_model_sources()) sources.push_back(s);
  for (auto& s : visual_model_sources()) sources.push_back(s);
  // The check runs one way: a row that none of the lists returns still passes, but a listed source
  // without a row fails. Whoever changes a download address must update the rows as well.
  for (const auto& source : sources)
    EXPECT_TRUE(std::ranges::any_of(rows, [&](const Row& r) { return r.url == source.url; }))
        << source.url;
}

TEST_F(ModelsTest, TheDeepCheckKeepsAFileOfTheRightDigestAndDropsItOnceAByteFlips) {
  const fs::path dir = models() / kVisualModelDir;
  fs::create_directories(dir);
  const fs::path vision = dir / "vision.onnx";
  corvak::testing::write_file(vision, "a small model");
  corvak::testing::write_file(dir / "manifest.json", "{}");
  // The expected digest comes from the function under test, so this test proves the comparison and
  // not the hash itself. Sha256OfAFile checks the hash against a fixed value.
  const auto digest = sha256_file_hex(vision);
  ASSERT_TRUE(digest);
  // "a small model" is 13 bytes long. text.onnx and tokenizer.json do not exist here, and their
  // absence must not cost the vision file or the manifest.
  set_model_source_table_for_tests({{visual_model_sources()[0].url, SourceFacts{13, *digest}}});
  verify_visual_model(ModelCheck::Deep);
  EXPECT_TRUE(fs::exists(vision));
  EXPECT_TRUE(fs::exists(dir / "manifest.json"));
  // The last letter changes and the length stays 13, so a size check would not notice.
  corvak::testing::write_file(vision, "a small modem");
  verify_visual_model(ModelCheck::Deep);
  EXPECT_FALSE(fs::exists(vision));
  EXPECT_FALSE(fs::exists(dir / "manifest.json"));
}

TEST_F(ModelsTest, Sha256OfAFile) {
  EXPECT_EQ(sha256_file_hex(write_file("abc", "abc")).value(),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// An old text model used to go as soon as the visual model was ready, even
// while its own replacement was still missing.
TEST_F(ModelsTest, OldModelsGoOnlyOnceTheirOwnReplacementIsComplete) {
  fs::create_directories(models() / "multilingual-e5-base");
  fs::create_directories(models() / "siglip-base-p16-224");
  fs::create_directories(models() / "ggml-large-v3-turbo-encoder.mlmodelc.aciliyor");
  sparse(models() / "ggml-medium.bin", 5);
  const fs::path visual = models() / kVisualModelDir;
  // These four files together make the visual model count as complete. The fixture's write_file
  // takes a path relative to root(), hence lexically_relative.
  for (auto name : {"vision.onnx", "text.onnx", "tokenizer.json", "manifest.json"})
    write_file(visual.lexically_relative(root()) / name, "x");
  // The files are one byte long and would fail the built-in sizes. A table with an unrelated
  // address leaves the real addresses without facts to compare.
  set_model_source_table_for_tests(
      {{"unused", SourceFacts{1, std::nullopt}}});  // no size checks here

  check_models_at_startup(data());
  EXPECT_TRUE(fs::exists(models() / "multilingual-e5-base")) << "the new text model is missing";
  // Its replacement is the visual model, which is complete here, so this folder may go while the
  // old text and speech models wait for theirs.
  EXPECT_FALSE(fs::exists(models() / "siglip-base-p16-224"));
  EXPECT_FALSE(fs::exists(models() / "ggml-large-v3-turbo-encoder.mlmodelc.aciliyor"));
  EXPECT_TRUE(fs::exists(models() / "ggml-medium.bin")) << "the speech model is missing";
  // The two items are the siglip folder and the half-unpacked .aciliyor folder. Both are empty,
  // hence 0 MB.
  EXPECT_EQ(count_of(log_text(), "eski model artıkları silindi: 2 öğe, 0 MB"), 1u);
}

TEST_F(ModelsTest, UnusedFilesAndStaleSpeechNames) {
  // An old name is stale both as a plain model and as a zipped encoder. The model in use and the
  // silero file are not, and model.bin shows that the .bin ending alone is not enough.
  for (auto [name, stale] : std::initializer_list<std::pair<const char*, bool>>{
           {"ggml-medium.bin", true},
           {"ggml-large-v3-turbo-q5_0.bin", false},
           {"ggml-small-encoder.mlmodelc.zip", true},
           {"silero-vad-v5.1.2.onnx", false},
           {"model.bin", false}}) {
    EXPECT_EQ(is_stale_speech_model_name(name), stale) << name;
  }
  EXPECT_TRUE(unused_model_files().empty()) << "no models folder";
  fs::create_directories(models() / kTextModelDir);
  // This name belongs to no known model, yet it is left out of the unused list. The list spares
  // the folder by its .mlmodelc ending.
  fs::create_directories(models() / "other.mlmodelc");
  fs::create_directories(models() / "old-folder");
  sparse(models() / kVadModelFile, 3);
  const auto unused = unused_model_files();
  ASSERT_EQ(unused.size(), 1u);
  EXPECT_EQ(unused[0].path.filename(), "old-folder");
}

TEST_F(ModelsTest, StateRecordsRoundTripAndStayInTheirFolder) {
  const Durum record{"plugin:a:b", "Model", "https://h/x.onnx", 42, "abc", "x.onnx"};
  const std::string text = write_download_state(record);
  // Pins key order, indent and the absence of a final newline, since records are compared and
  // written back as text.
  EXPECT_EQ(text,
            "{\n  \"id\": \"plugin:a:b\",\n  \"ad\": \"Model\",\n  \"url\": "
            "\"https://h/x.onnx\",\n  \"toplam\": 42,\n"
            "  \"etag\": \"abc\",\n  \"hedef\": \"x.onnx\"\n}");
  const auto back = read_download_state(text);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, record);
  EXPECT_EQ(write_download_state(*back), text);
  // In order: toplam is absent, id appears twice, id is a number, and the top level is an array. A
  // plain JSON parse would accept the doubled key and keep one of the values, so it has to be
  // refused explicitly.
  for (const char* bad :
       {R"({"id":"a","ad":"b","url":"c"})", R"({"id":"a","id":"a","ad":"b","url":"c","toplam":1})",
        R"({"id":1,"ad":"b","url":"c","toplam":1})", "[]"}) {
    EXPECT_FALSE(read_download_state(bad).has_value()) << bad;
  }
  const fs::path s = "/data/models/x.onnx.durum";
  EXPECT_EQ(download_state_target(s, record), fs::path("/data/models/x.onnx"));
  // Joining a folder with an absolute path yields the absolute path alone, and .. climbs out of
  // the folder. sub/x would stay inside but is refused too, so hedef has to be a bare file name.
  for (const char* escape : {"../../etc/passwd", "/etc/passwd", "sub/x", ".."}) {
    Durum r = record;
    r.hedef = escape;
    EXPECT_FALSE(download_state_target(s, r).has_value()) << escape;
  }
  Durum no_target = record;
  // Without hedef the target comes from the record's own name: x.onnx.durum loses .durum and
  // becomes x.onnx. For xonnx.durum that leaves a name without a dot, which is refused.
  no_target.hedef.reset();
  EXPECT_EQ(download_state_target(s, no_target), fs::path("/data/models/x.onnx"));
  EXPECT_FALSE(download_state_target("/data/models/xonnx.durum", no_target).has_value());
}

}  // namespace
}  // namespace corvak::makine
