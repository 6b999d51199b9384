// Installing shipped model files: each file proven before it reaches its
// place, nothing half-copied left behind, and the run's outcome told once.
#include "sense/tohum.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "makine/models.h"
#include "runtime/error_text.h"
#include "support/mounts.h"
#include "support/temp_home.h"

namespace corvak::sense {
namespace {
namespace fs = std::filesystem;

// Installs four small files from a source folder in a temporary home and checks what ends up on
// disk, in the log and in the callbacks. SeedTest drives copy_seed_files through copy(), with list
// entries and targets paired by index. SeedRunTest puts run_seed_models on top of the same
// folders, with callbacks that append to one list so that their order can be checked. Failures are
// compared as message texts, looked up here once from their keys.
const std::string kCorrupt = error_key_message("error.backend.download_corrupt");
const std::string kWriteFailed = error_key_message("error.backend.download_write_failed");

// The result is dereferenced unchecked, so the file must exist and be readable.
std::string sha256_of(const fs::path& file) { return *makine::sha256_file_hex(file); }

// A source folder of small model files, their seed list and a models folder.
class SeedTest : public corvak::testing::HomeTest {
 protected:
  // One test calls this again between its cases, so it refills all four members; files already
  // under models_ stay. Tests pick files by index: 0 is the 20000-byte file, 1 to 3 are the
  // vision, text and tokenizer files.
  void SetUp() override {
    source_ = root() / "Corvak.app" / "share" / "corvak" / "modeller";
    models_ = root() / "models";
    // Without the clearing, a second call would leave eight entries and eight targets where the
    // tests count on four.
    entries_.clear();
    targets_.clear();
    for (const auto& [name, bytes] : std::vector<std::pair<std::string, std::string>>{
             {"ggml-large-v3-turbo-q5_0.bin", std::string(20000, 's')},
             {"siglip2-base-p16-384/vision.onnx", "vision"},
             {"siglip2-base-p16-384/text.onnx", "text model"},
             {"siglip2-base-p16-384/tokenizer.json", "{\"model\":{}}"}}) {
      fs::create_directories((source_ / name).parent_path());
      corvak::testing::write_file(source_ / name, bytes);
      // Size and hash describe the file as just written, so a test that spoils the source
      // afterwards makes it disagree with the list.
      entries_.push_back({name, bytes.size(), sha256_of(source_ / name)});
      targets_.push_back(models_ / name);
    }
  }

  // Built from entries_ at the moment of the call, so a test changes the list by changing entries_
  // before it copies.
  std::string list() const {
    nlohmann::json j = nlohmann::json::array();
    for (const auto& e : entries_)
      j.push_back({{"ad", e.ad}, {"boyut", e.boyut}, {"sha256", e.sha256}});
    return j.dump();
  }

  // Starts a new record in steps_ on each call. The step is stored before on_step_ runs, so the
  // hook sees its own step already counted in steps_.size().
  std::expected<void, std::string> copy() {
    steps_.clear();
    return copy_seed_files(targets_, source_, models_, list(),
                           [this](std::uint64_t done, std::uint64_t total) {
                             steps_.emplace_back(done, total);
                             if (on_step_) on_step_();
                           });
  }

  // What is left in the models folder with the temporary suffix.
  std::vector<fs::path> leftovers() const {
    std::vector<fs::path> out;
    // A refused copy may leave no models folder at all, and the directory iterator would throw on
    // a missing one.
    if (!fs::exists(models_)) return out;
    for (const auto& e : fs::recursive_directory_iterator(models_))
      if (e.path().string().ends_with(".tohumlaniyor")) out.push_back(e.path());
    return out;
  }

  fs::path source_, models_;
  // entries_[i] describes targets_[i]; a test that shortens one must shorten the other.
  std::vector<SeedEntry> entries_;
  std::vector<fs::path> targets_;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> steps_;
  // Empty unless a test sets it; runs inside the progress callback, while the copy is under way.
  std::function<void()> on_step_;
};

// One bad entry refuses the whole list: a missing hash, a repeated key, a size given as text or
// below zero. An object in place of the array is refused too, while an empty array is a valid
// list.
TEST(SeedList, ReadsOnlyCompleteEntries) {
  const struct {
    const char* text;
    bool valid;
  } cases[] = {
      {R"([{"ad":"a.bin","boyut":3,"sha256":"ab"}])", true},
      {"[]", true},
      {R"([{"ad":"a.bin","boyut":3}])", false},
      {R"([{"ad":"a.bin","ad":"b.bin","boyut":3,"sha256":"ab"}])", false},
      {R"([{"ad":"a.bin","boyut":"3","sha256":"ab"}])", false},
      {R"([{"ad":"a.bin","boyut":-3,"sha256":"ab"}])", false},
      {R"({"ad":"a.bin","boyut":3,"sha256":"ab"})", false},
      {"[", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_seed_list(c.text).has_value(), c.valid) << c.text;
  // Without shipped files the build makes an empty list.
  ASSERT_TRUE(parse_seed_list(seed_list_text()));
  EXPECT_TRUE(parse_seed_list(seed_list_text())->empty());
}

TEST(VisualManifest, IsTheEnginesDescriptionByteForByte) {
  // Compared as one string, so key order, two-space indentation and the final newline count as
  // much as the values.
  EXPECT_EQ(visual_manifest_text(),
            "{\n"
            "  \"vision_file\": \"vision.onnx\",\n"
            "  \"text_file\": \"text.onnx\",\n"
            "  \"tokenizer_file\": \"tokenizer.json\",\n"
            "  \"vision_input\": \"pixel_values\",\n"
            "  \"vision_output\": \"pooler_output\",\n"
            "  \"text_input_ids\": \"input_ids\",\n"
            "  \"text_attention_mask\": \"\",\n"
            "  \"text_output\": \"pooler_output\",\n"
            "  \"text_mean_pool\": false,\n"
            "  \"image_size\": 384,\n"
            "  \"text_pad_to\": 64,\n"
            "  \"mean\": [\n"
            "    0.5,\n"
            "    0.5,\n"
            "    0.5\n"
            "  ],\n"
            "  \"std\": [\n"
            "    0.5,\n"
            "    0.5,\n"
            "    0.5\n"
            "  ]\n"
            "}\n");
}

TEST_F(SeedTest, InstallsEveryMissingFileAndTheManifest) {
  ASSERT_TRUE(copy());
  for (std::size_t i = 0; i < targets_.size(); ++i)
    EXPECT_EQ(corvak::testing::read_file(targets_[i]),
              corvak::testing::read_file(source_ / entries_[i].ad));
  EXPECT_EQ(corvak::testing::read_file(models_ / "siglip2-base-p16-384" / "manifest.json"),
            visual_manifest_text());
  EXPECT_TRUE(leftovers().empty());
  std::uint64_t total = 0;
  for (const auto& e : entries_) total += e.boyut;
  // Two reports for each installed file, eight here. The sizes 20000, 6, 10 and 12 make the total
  // 20028, so the reports run from 0/20028 to 20028/20028.
  ASSERT_EQ(steps_.size(), 2 * targets_.size());
  EXPECT_EQ(steps_.front(), std::make_pair(std::uint64_t{0}, total));
  EXPECT_EQ(steps_.back(), std::make_pair(total, total));
}

TEST_F(SeedTest, PresentFilesAreSkippedAndAManifestIsNeverRewritten) {
  fs::create_directories(targets_[0].parent_path());
  // Neither the size nor the hash fits the list, so the file survives only if being present is
  // enough to skip it.
  corvak::testing::write_file(targets_[0], "an earlier install");
  fs::create_directories(models_ / "siglip2-base-p16-384");
  corvak::testing::write_file(models_ / "siglip2-base-p16-384" / "manifest.json", "{}\n");
  ASSERT_TRUE(copy());
  EXPECT_EQ(corvak::testing::read_file(targets_[0]), "an earlier install") << "not checked again";
  EXPECT_EQ(corvak::testing::read_file(models_ / "siglip2-base-p16-384" / "manifest.json"), "{}\n");
  // The total leaves out the skipped file: 6 + 10 + 12 = 28 bytes, not 20028.
  EXPECT_EQ(steps_.front().second, entries_[1].boyut + entries_[2].boyut + entries_[3].boyut);
}

TEST_F(SeedTest, ABadSourceFileNeverReachesItsTarget) {
  const struct {
    const char* what;
    std::function<void(const fs::path&)> spoil;  // given the source file
    std::string logged;
  } cases[] = {
      {"one byte short",
       [](const fs::path& f) {
         // Five bytes where the list says six, so the size alone gives it away. The next case
         // keeps six bytes and can be caught only by its hash.
         corvak::testing::write_file(f, std::string("vision").substr(0, 5));
       },
       "Sense tohumlama: siglip2-base-p16-384/vision.onnx: boyut/tür uyuşmuyor"},
      {"same size, other bytes",
       [](const fs::path& f) { corvak::testing::write_file(f, "VISION"); },
       "Sense tohumlama: siglip2-base-p16-384/vision.onnx: SHA-256 uyuşmuyor"},
      {"a folder in its place",
       [](const fs::path& f) {
         fs::remove(f);
         fs::create_directory(f);
       },
       "Sense tohumlama: siglip2-base-p16-384/vision.onnx: boyut/tür uyuşmuyor"},
  };
  for (const auto& c : cases) {
    // Brings back a sound source and list. The models folder goes as well, because the case before
    // it installed targets_[0], and a present file would be skipped.
    SetUp();
    fs::remove_all(models_);
    c.spoil(source_ / entries_[1].ad);
    auto copied = copy();
    ASSERT_FALSE(copied) << c.what;
    EXPECT_EQ(copied.error(), kCorrupt) << c.what;
    EXPECT_NE(log_text().find(c.logged), std::string::npos) << c.what << "\n" << log_text();
    EXPECT_TRUE(fs::exists(targets_[0])) << c.what << ": files before it stay";
    EXPECT_FALSE(fs::exists(targets_[1])) << c.what;
    EXPECT_FALSE(fs::exists(targets_[2])) << c.what << ": the first failure ends the phase";
    EXPECT_TRUE(leftovers().empty()) << c.what;
    // Removes the spoiled source whole; a folder left standing where vision.onnx belongs would
    // block the next write of that file.
    fs::remove_all(source_);
  }
}

// A target missing from the list counts as corrupt, while one that cannot be mapped into the
// models folder counts as a write failure. The final call passes a broken list and still succeeds,
// so the missing source folder is noticed before the list is read.
TEST_F(SeedTest, TargetsOutsideTheListOrTheFolderAreRefused) {
  const struct {
    const char* what;
    fs::path target;
    std::string error;
    std::string logged;
  } cases[] = {
      {"not in the list", models_ / "multilingual-e5-small" / "model.onnx", kCorrupt,
       "Sense tohumlama: manifestte yok: multilingual-e5-small/model.onnx"},
      {"outside the models folder", root() / "elsewhere.bin", kWriteFailed,
       "Sense tohumlama: hedef"},
      {"not UTF-8", models_ / "bad\xff.bin", kWriteFailed,
       "Sense tohumlama: model adı UTF-8 değil"},
  };
  for (const auto& c : cases) {
    // Put after four good targets on purpose: if targets were mapped and copied one by one,
    // targets_[0] would exist by the time this one is refused.
    targets_.push_back(c.target);
    auto copied = copy();
    // Taken out before the checks, so the next case and the calls after the loop work with the
    // four good targets again.
    targets_.pop_back();
    ASSERT_FALSE(copied) << c.what;
    EXPECT_EQ(copied.error(), c.error) << c.what;
    EXPECT_NE(log_text().find(c.logged), std::string::npos) << c.what;
    EXPECT_FALSE(fs::exists(targets_[0])) << c.what << ": every target is mapped before any copy";
  }
  // An unreadable list refuses the whole phase.
  auto copied = copy_seed_files(targets_, source_, models_, "[{\"ad\":1}]", {});
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error(), kCorrupt);
  // No source folder: nothing to do.
  EXPECT_TRUE(copy_seed_files(targets_, root() / "yok", models_, "[", {}));
}

TEST_F(SeedTest, AFileAnotherProcessInstalledMeanwhileCountsAsDone) {
  // Just before the second file is copied, someone else puts it in place.
  on_step_ = [this] {
    // Steps one and two belong to the first file, so the third is the opening report of the second
    // file, before its bytes are in place.
    if (steps_.size() == 3 && !fs::exists(targets_[1])) {
      fs::create_directories(targets_[1].parent_path());
      corvak::testing::write_file(targets_[1], "theirs");
    }
  };
  ASSERT_TRUE(copy());
  // "theirs" has six bytes like "vision" but another hash, so the content shows that the other
  // process's file was kept. The last target shows that the copy went on afterwards.
  EXPECT_EQ(corvak::testing::read_file(targets_[1]), "theirs") << "never replaced";
  EXPECT_TRUE(fs::exists(targets_[3]));
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(SeedTest, ALeftoverHalfCopyIsDeletedFirst) {
  fs::create_directories(targets_[0].parent_path());
  // The temporary name is the target's full name plus the suffix, extension included.
  corvak::testing::write_file(fs::path(targets_[0].string() + ".tohumlaniyor"), "half");
  ASSERT_TRUE(copy());
  // The listed 20000 bytes show that the four old bytes were neither installed nor added to.
  EXPECT_EQ(fs::file_size(targets_[0]), entries_[0].boyut);
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(SeedTest, AVisualModelMissingAFileIsNotDescribed) {
  targets_.pop_back();  // tokenizer.json
  // The entry goes with its target so that the two stay paired; the refusal then concerns the
  // incomplete model folder, not a target the list lacks.
  entries_.pop_back();
  auto copied = copy();
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error(), kCorrupt);
  EXPECT_FALSE(fs::exists(models_ / "siglip2-base-p16-384" / "manifest.json"));
}

TEST_F(SeedTest, TmpfsRefusesTheCloneAndTheBlockCopyInstalls) {
  corvak::testing::TmpfsMount volume("16m");
  if (!volume.mounted()) GTEST_SKIP() << "mounting tmpfs needs root";
  // Source and models now lie on different filesystems, where a file clone between them is not
  // possible.
  models_ = volume.path() / "models";
  // SetUp built the targets under the old models folder, so they are rebuilt under the new one.
  for (std::size_t i = 0; i < targets_.size(); ++i) targets_[i] = models_ / entries_[i].ad;
  ASSERT_TRUE(copy());
  for (std::size_t i = 0; i < targets_.size(); ++i)
    EXPECT_EQ(sha256_of(targets_[i]), entries_[i].sha256) << entries_[i].ad;
  EXPECT_TRUE(leftovers().empty());
}

// ---- the run ------------------------------------------------------------

class SeedRunTest : public SeedTest {
 protected:
  // Builds a run from the fixture's current state. The callbacks capture the fixture and write to
  // told_, so the order across different callbacks shows in one list.
  SeedRun run() {
    SeedRun r;
    r.source = source_;
    r.models = models_;
    r.targets = targets_;
    list_ = list();
    r.seed_list = list_;
    r.progress = [this](std::uint64_t done, std::uint64_t total) {
      told_.push_back("progress " + std::to_string(done) + "/" + std::to_string(total));
      EXPECT_TRUE(seeding_running());
      if (nested_) {
        // Emptied before the inner call: the inner run carries the same progress callback, and a
        // value still set here would start run after run.
        auto inner = *nested_;
        nested_.reset();
        run_seed_models(inner);  // a second run while one works
      }
    };
    r.models_ready = [this] { told_.push_back("models_ready"); };
    r.failed = [this](const std::string& text) { told_.push_back("failed " + text); };
    // Read when the run asks, so a test may change all_installed_ after the run is built.
    r.all_models_installed = [this] { return all_installed_; };
    r.wake_workers_if_channel_on = [this] { told_.push_back("wake"); };
    return r;
  }
  std::string list_;
  std::vector<std::string> told_;
  bool all_installed_ = true;
  std::optional<SeedRun> nested_;
};

// Progress comes first, then models_ready, and the wake call last, so the models have been
// announced before workers are woken.
TEST_F(SeedRunTest, ASuccessfulRunEndsWithModelsReady) {
  run_seed_models(run());
  ASSERT_FALSE(told_.empty());
  EXPECT_EQ(told_[told_.size() - 2], "models_ready");
  EXPECT_EQ(told_.back(), "wake");
  EXPECT_FALSE(seeding_running());
  EXPECT_FALSE(last_seeding_error());
}

TEST_F(SeedRunTest, EverythingInstalledTellsOnlyModelsReady) {
  run_seed_models(run());
  told_.clear();
  run_seed_models(run());
  // No progress line at all: with every target present there is nothing to copy, yet readiness is
  // still told and the workers woken.
  EXPECT_EQ(told_, (std::vector<std::string>{"models_ready", "wake"}));
}

TEST_F(SeedRunTest, AFailedRunIsRememberedUntilTheNextRunStarts) {
  // One byte short of the listed 20000, so the first file fails its size check.
  corvak::testing::write_file(source_ / entries_[0].ad, std::string(19999, 's'));
  run_seed_models(run());
  EXPECT_EQ(told_.back(), "failed " + kCorrupt);
  EXPECT_EQ(last_seeding_error(), kCorrupt);
  // Asked twice because reading the error must not clear it; the successful run below does.
  EXPECT_EQ(last_seeding_error(), kCorrupt) << "on every asking";
  EXPECT_FALSE(fs::exists(targets_[0]));

  corvak::testing::write_file(source_ / entries_[0].ad, std::string(20000, 's'));
  told_.clear();
  run_seed_models(run());
  EXPECT_FALSE(last_seeding_error());
  EXPECT_EQ(told_.back(), "wake");
}

TEST_F(SeedRunTest, ModelsStillMissingAfterTheCopyFailTheRun) {
  // The copy itself succeeds here. The later question whether all models are installed gets a no,
  // which turns the run into a failure without models_ready.
  all_installed_ = false;
  run_seed_models(run());
  EXPECT_EQ(told_.back(), "failed " + kCorrupt);
  EXPECT_EQ(std::count(told_.begin(), told_.end(), "models_ready"), 0);
}

// An unset source and a path that does not exist are treated alike: no callback, not even
// models_ready, and no models folder created.
TEST_F(SeedRunTest, WithoutAnInstallNothingHappens) {
  for (auto source : {std::optional<fs::path>(), std::optional<fs::path>(root() / "yok")}) {
    auto r = run();
    r.source = source;
    run_seed_models(r);
    EXPECT_TRUE(told_.empty());
    EXPECT_FALSE(fs::exists(models_));
    EXPECT_FALSE(seeding_running());
  }
}

// The inner run starts from within the outer run's progress callback, so waiting for the outer run
// would hang for good. Its own callback names show that it told nothing, while the outer run still
// finishes once.
TEST_F(SeedRunTest, ASecondRunWhileOneWorksReturnsAtOnce) {
  auto inner = run();
  inner.models_ready = [this] { told_.push_back("inner models_ready"); };
  inner.failed = [this](const std::string&) { told_.push_back("inner failed"); };
  nested_ = inner;
  run_seed_models(run());
  EXPECT_EQ(std::count(told_.begin(), told_.end(), "inner models_ready"), 0);
  EXPECT_EQ(std::count(told_.begin(), told_.end(), "inner failed"), 0);
  EXPECT_EQ(std::count(told_.begin(), told_.end(), "models_ready"), 1);
}

}  // namespace
}  // namespace corvak::sense
