// The concept-vector caches over a scripted engine: what is encoded, when the
// file is read or rewritten, and what a failing engine leaves behind.
#include "sense/concept_vectors.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <thread>

#include "runtime/files.h"
#include "sense/sahne.h"
#include "support/temp_home.h"

namespace corvak::sense {
namespace {
namespace fs = std::filesystem;

// A two-dimensional vector per text: (length, first byte), not normalised.
std::vector<float> vector_of(const std::string& text) {
  // The length counts bytes, and the first byte comes from the text, so "ada" gives (3, 97). The
  // same text gives the same vector each time, which lets later tests compare whole cache files
  // byte for byte after a second encoding.
  return {static_cast<float>(text.size()), text.empty() ? 0.0f : static_cast<float>(text[0])};
}

// Fixture over a scripted engine. The engine reads model_ through a captured pointer at the moment
// it is asked, so assigning model_ alone switches the model while the installed engine and the
// memory cache stay as they are. asked_ counts the texts sent to the encoder and is how the tests
// tell a cache hit from a new encoding.
class ConceptVectorsTest : public corvak::testing::HomeTest {
 protected:
  void SetUp() override { use_model("siglip2-base-p16-384+sq"); }
  // The installed engine holds a pointer to this fixture, so it has to be replaced before the
  // fixture is destroyed.
  void TearDown() override { set_concept_engine_for_tests({}); }

  // Installs a new engine, which also empties the memory cache. The model is taken by value, so
  // use_model(model_) copies the current name and moves it back unharmed. asked_ is not reset
  // here; a test that wants a fresh count sets it to 0 itself.
  void use_model(std::string model, std::optional<std::size_t> fail_at = std::nullopt) {
    model_ = std::move(model);
    set_concept_engine_for_tests(
        {[] { return true; }, [this] { return model_; },
         [this, fail_at](const std::string& text) -> std::optional<std::vector<float>> {
           // The counter goes up before the check, so a failing call is counted too and fail_at
           // counts from 1: with 10, nine texts succeed and the tenth returns nothing.
           const std::size_t n = ++asked_;
           if (fail_at && n == *fail_at) return std::nullopt;
           return vector_of(text);
         }});
  }

  std::string model_;
  // Atomic because the encoder may be called from either thread in the two-thread test.
  std::atomic<std::size_t> asked_ = 0;
};

// In these cases letters, digits, '.' and '-' stay in the file name, while '+', '/', a space and
// '@' each become '_'. The '/' matters most, since left in place it would turn the name into a
// path with a subfolder.
TEST(ConceptCachePath, NamesTheFileAfterTheListAndTheModel) {
  corvak::testing::TempHome home;
  const struct {
    const char* name;
    const char* model;
    const char* file;
  } cases[] = {
      {"kavramlar", "siglip2-base-p16-384+sq", "kavramlar-siglip2-base-p16-384_sq.bin"},
      {"eksenler", "a/b c.d-e", "eksenler-a_b_c.d-e.bin"},
      {"telefon", "siglip2-base-p16-384@s3", "telefon-siglip2-base-p16-384_s3.bin"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(concept_cache_path(c.name, c.model), app_support_dir() / "sense" / c.file) << c.model;
}

TEST(ConceptFile, OnlyAnExactFileForTheseTextsIsRead) {
  // Two vectors of dimension 3 make 4 * 2 * 3 = 24 bytes of floats, so with the 20-byte header the
  // image is 44 bytes long.
  const std::vector<std::vector<float>> vectors = {{1, 0, 0}, {0, 1, 0}};
  const std::string good = concept_file_image(77, vectors);
  ASSERT_EQ(good.size(), 20u + 4 * 2 * 3);
  EXPECT_EQ(good.substr(0, 4), "CKK1");
  // Overwrites four bytes in a copy of the good image, so each case differs from a readable file
  // in one field only. The cases below use offset 12 for the count and 16 for the dimension;
  // between the 4-byte magic and the count there are eight bytes, the width of the digest.
  auto with_u32 = [&](std::size_t at, std::uint32_t v) {
    std::string s = good;
    std::memcpy(s.data() + at, &v, 4);
    return s;
  };
  const struct {
    const char* what;
    std::string bytes;
    std::uint64_t digest;
    std::size_t count;
    bool valid;
  } cases[] = {
      {"as written", good, 77, 2, true},
      {"one byte longer", good + "x", 77, 2, false},
      {"one byte shorter", good.substr(0, good.size() - 1), 77, 2, false},
      {"dimension 0", with_u32(16, 0), 77, 2, false},
      {"another count", with_u32(12, 3), 77, 2, false},
      {"asked for another count", good, 77, 3, false},
      {"another digest", good, 78, 2, false},
      {"other magic", "CKK2" + good.substr(4), 77, 2, false},
      {"header only", good.substr(0, 19), 77, 2, false},
  };
  // The content is compared only when a result was expected and came back. A file that is wrongly
  // accepted is then reported once, by the has_value check, and a missing result is not
  // dereferenced.
  for (const auto& c : cases) {
    const auto read = read_concept_file(c.bytes, c.digest, c.count);
    EXPECT_EQ(read.has_value(), c.valid) << c.what;
    if (read && c.valid) EXPECT_EQ(*read, vectors) << c.what;
  }
}

TEST_F(ConceptVectorsTest, EncodesOnceThenServesFromMemoryWithoutTheDisk) {
  const std::vector<std::string> texts = {"deniz", "ada", "kum"};
  auto first = load_concept_vectors("deneme", texts);
  ASSERT_TRUE(first);
  EXPECT_EQ(asked_, 3u);
  ASSERT_EQ(first->size(), 3u);
  // The engine gives raw vectors such as (5, 100) for "deniz", so a length of 1 can only come from
  // the loader.
  for (const auto& v : *first) {
    EXPECT_NEAR(std::hypot(v[0], v[1]), 1.0, 1e-6) << "vectors are normalised";
  }
  const fs::path file = concept_cache_path("deneme", model_);
  ASSERT_TRUE(fs::exists(file));
  // Three vectors of dimension 2: 20 + 24 = 44 bytes.
  EXPECT_EQ(fs::file_size(file), 20u + 4 * 3 * 2);
  // No file with the .tmp suffix may be left beside the finished one.
  EXPECT_FALSE(fs::exists(fs::path(file.string() + ".tmp")));
  EXPECT_NE(log_text().find("sense deneme: 3 metin "), std::string::npos) << log_text();

  // The second call neither encodes nor reads: a folder where the file was
  // would make any disk read fail.
  fs::remove(file);
  fs::create_directory(file);
  auto second = load_concept_vectors("deneme", texts);
  EXPECT_EQ(second, first) << "the same shared vectors";
  EXPECT_EQ(asked_, 3u);
}

TEST_F(ConceptVectorsTest, AFreshProcessReadsTheFileAndABadFileIsRewritten) {
  const std::vector<std::string> texts = {"deniz", "ada"};
  auto made = load_concept_vectors("deneme", texts);
  ASSERT_TRUE(made);
  const fs::path file = concept_cache_path("deneme", model_);
  const std::string written = corvak::testing::read_file(file);

  use_model(model_);  // empties the memory cache, as a new process starts
  // Needed apart from use_model, which leaves the count of the first encoding in place.
  asked_ = 0;
  auto read = load_concept_vectors("deneme", texts);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, *made);
  EXPECT_EQ(asked_, 0u) << "read from the file";

  // The file holds 20 + 4 * 2 * 2 = 36 bytes. One bad version has a byte too many, the other lacks
  // the last float and is 32 bytes long, so both fail on length although their headers are intact.
  for (const std::string& bad : {written + "x", written.substr(0, written.size() - 4)}) {
    corvak::testing::write_file(file, bad);
    // Without emptying the memory cache the next call would be answered from there and the bad
    // file would not be looked at.
    use_model(model_);
    asked_ = 0;
    auto again = load_concept_vectors("deneme", texts);
    ASSERT_TRUE(again);
    EXPECT_EQ(asked_, 2u) << "an invalid file is ignored";
    EXPECT_EQ(corvak::testing::read_file(file), written) << "and rewritten";
  }
}

TEST_F(ConceptVectorsTest, AChangedTextOrModelMissesTheCache) {
  auto first = load_concept_vectors("deneme", std::vector<std::string>{"deniz", "ada"});
  ASSERT_TRUE(first);
  asked_ = 0;
  // Only the second text differs, yet both are encoded again below: the list is cached as a whole
  // under one digest, not text by text.
  auto changed = load_concept_vectors("deneme", std::vector<std::string>{"deniz", "adalar"});
  ASSERT_TRUE(changed);
  EXPECT_EQ(asked_, 2u);
  const std::string rewritten = corvak::testing::read_file(concept_cache_path("deneme", model_));
  EXPECT_EQ(rewritten,
            concept_file_image(list_digest(std::vector<std::string>{"deniz", "adalar"}), *changed))
      << "the same file, new content";

  const std::string first_model = model_;
  // Assigned directly instead of through use_model, so the memory cache keeps its entry for the
  // first model. The two new encodings therefore show that the entry is tied to the model as well
  // as to the texts.
  model_ = "siglip2-base-p16-384";
  asked_ = 0;
  ASSERT_TRUE(load_concept_vectors("deneme", std::vector<std::string>{"deniz", "adalar"}));
  EXPECT_EQ(asked_, 2u) << "another model misses in memory";
  // Each model has its own file name, so saving for the second one leaves the first one's file in
  // place.
  EXPECT_TRUE(fs::exists(concept_cache_path("deneme", model_)));
  EXPECT_TRUE(fs::exists(concept_cache_path("deneme", first_model)));
}

TEST_F(ConceptVectorsTest, AFailingTextCachesNothing) {
  // The engine fails at the tenth text, which is photo_prompts()[9] in the message expected below.
  use_model(model_, 10);
  EXPECT_FALSE(load_concept_vectors("kavramlar", photo_prompts()));
  EXPECT_EQ(asked_, 10u) << "encoding stops at the failing text";
  const std::string expected =
      "sense kavramlar: '" + photo_prompts()[9] + "' kodlanamadı, bu tur kullanılmıyor";
  // One line for the whole failed load, not one for each text that was left out.
  EXPECT_EQ(count_of(log_text(), "kodlanamadı"), 1u);
  EXPECT_NE(log_text().find(expected), std::string::npos) << log_text();
  EXPECT_FALSE(fs::exists(concept_cache_path("kavramlar", model_)));

  // Nothing was kept in memory either: the next call asks again.
  use_model(model_);
  asked_ = 0;
  auto vectors = load_concept_vectors("kavramlar", photo_prompts());
  ASSERT_TRUE(vectors);
  // The full length of the list. The nine texts encoded before the failure are asked for again, so
  // no partial result was kept.
  EXPECT_EQ(asked_, 492u);
}

TEST_F(ConceptVectorsTest, MismatchedOrMissingEnginesGiveNothing) {
  // The counter lives inside the lambda: the first text gets a vector of length 2 and the second
  // one of length 3. The first text sets the expected length, so the message names 'b'.
  set_concept_engine_for_tests(
      {[] { return true; }, [] { return std::string("m"); },
       [n = 0](const std::string&) mutable -> std::optional<std::vector<float>> {
         return std::vector<float>(++n == 2 ? 3 : 2, 1.0f);
       }});
  EXPECT_FALSE(load_concept_vectors("deneme", std::vector<std::string>{"a", "b"}));
  EXPECT_NE(log_text().find("sense deneme: 'b' boyutu tutarsız"), std::string::npos) << log_text();

  // An empty vector is refused even for the first text, where there is no earlier length to
  // disagree with.
  set_concept_engine_for_tests({[] { return true; }, [] { return std::string("m"); },
                                [](const std::string&) -> std::optional<std::vector<float>> {
                                  return std::vector<float>{};
                                }});
  EXPECT_FALSE(load_concept_vectors("deneme", std::vector<std::string>{"a"}));
  EXPECT_NE(log_text().find("sense deneme: 'a' boyutu tutarsız"), std::string::npos);

  // The encoder is left empty here. Calling an empty std::function throws, so this also shows that
  // an engine reporting itself unavailable is not asked to encode.
  set_concept_engine_for_tests({[] { return false; }, [] { return std::string("m"); }, {}});
  EXPECT_FALSE(load_concept_vectors("deneme", std::vector<std::string>{"a"}));
  use_model(model_);
  // With a working engine, an empty list still gives nothing. The engines set earlier in this test
  // do not touch asked_, so the 0 below speaks for this call.
  EXPECT_FALSE(load_concept_vectors("deneme", std::vector<std::string>{}));
  EXPECT_EQ(asked_, 0u);
}

TEST_F(ConceptVectorsTest, AZeroVectorIsKeptAsTheEngineGaveIt) {
  set_concept_engine_for_tests({[] { return true; }, [] { return std::string("m"); },
                                [](const std::string& t) -> std::optional<std::vector<float>> {
                                  // A zero vector has length 0, and dividing by it would fill the
                                  // result with NaN. It has to pass through unchanged, while (3,
                                  // 4) has length 5 and becomes (0.6, 0.8).
                                  if (t == "sıfır") return std::vector<float>{0.0f, 0.0f};
                                  return std::vector<float>{3.0f, 4.0f};
                                }});
  auto v = load_concept_vectors("deneme", std::vector<std::string>{"sıfır", "bir"});
  ASSERT_TRUE(v);
  EXPECT_EQ((*v)[0], (std::vector<float>{0.0f, 0.0f}));
  EXPECT_FLOAT_EQ((*v)[1][0], 0.6f);
  EXPECT_FLOAT_EQ((*v)[1][1], 0.8f);
}

// Both threads ask for a list that is not cached yet. Encoding it twice would leave the count at
// 8; one encoding leaves it at 4. The results are read only after both joins, so a and b need no
// lock of their own.
TEST_F(ConceptVectorsTest, TwoThreadsAskingAtOnceEncodeTheListOnce) {
  const std::vector<std::string> texts = {"deniz", "ada", "kum", "dalga"};
  ConceptVectors a, b;
  std::thread first([&] { a = load_concept_vectors("deneme", texts); });
  std::thread second([&] { b = load_concept_vectors("deneme", texts); });
  first.join();
  second.join();
  ASSERT_TRUE(a);
  EXPECT_EQ(a, b) << "the later one found the earlier one's entry";
  EXPECT_EQ(asked_, texts.size());
}

TEST_F(ConceptVectorsTest, WarmingFillsBothCompanionLists) {
  warm_companion_concept_vectors();
  // Nothing is cached at this point, so the count is the sum of both list lengths. The second
  // warming must then add nothing to it.
  EXPECT_EQ(asked_, photo_prompts().size() + phone_word_texts().size());
  EXPECT_TRUE(fs::exists(concept_cache_path("kavramlar", model_)));
  EXPECT_TRUE(fs::exists(concept_cache_path("telefon", model_)));
  asked_ = 0;
  warm_companion_concept_vectors();
  EXPECT_EQ(asked_, 0u);
}

}  // namespace
}  // namespace corvak::sense
