// A package build: the vocabulary readers, the dictionary cache file and the
// concept records handed to the contents builder.
#include <gtest/gtest.h>

#include <cstring>

#include "eslik_kopru/dictionary_cache.h"
#include "eslik_kopru/package_build.h"
#include "eslik_kopru/package_vocabulary.h"
#include "makine/candidates.h"
#include "migrated_catalogue.h"
#include "runtime/files.h"
#include "runtime/half_float.h"
#include "sense/sahne.h"
#include "support/temp_dir.h"

namespace corvak::eslik_kopru {
namespace {

namespace fs = std::filesystem;

// Shared base for the reader tests below and for PackageBuild. Its helpers insert only the columns
// these tests depend on, and each test starts from its own newly migrated catalogue.
class Catalogue : public MigratedCatalogueTest {
 protected:
  // The title is pasted into the statement as SQL, so callers bring their own quotes, as in
  // "'KAPADOKYA'", and the default is the keyword NULL rather than text. The id also fills the
  // path and captured_at, which keeps both distinct from file to file.
  void file(int id, const std::string& title = "NULL") {
    sql("INSERT INTO files (id, path, file_name, size, mtime, created_at, captured_at, title) "
        "VALUES (" +
        std::to_string(id) + ", '/m/" + std::to_string(id) + "', 'f', 1, 1, 0, " +
        std::to_string(id) + ", " + title + ")");
  }
  // The text is bound here, so it is passed plain, unlike the title above.
  void moment(int file, const std::string& text) {
    auto stmt = db->prepare(
        "INSERT INTO moments (file_id, kind, start_ms, text) VALUES (?1, 'transcript', 0, ?2)");
    ASSERT_TRUE(stmt && stmt->bind_all(static_cast<std::int64_t>(file), text) && stmt->run());
  }
  corvak::testing::TempDir dir;
};

TEST_F(Catalogue, TagAndCollectionNames) {
  // The one-letter name and the blank one are left out, and ' deniz ' loses its spaces. Tags come
  // before collections, and the second deniz stays because the reader does not merge the two
  // lists.
  sql("INSERT INTO tags (name) VALUES ('x'), ('  '), (' deniz '), ('Ağaç')");
  sql("INSERT INTO collections (name, created_at) VALUES ('deniz', 0), ('Yaz', 0)");
  auto names = tag_and_collection_names(*db);
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, (std::vector<std::string>{"deniz", "Ağaç", "deniz", "Yaz"}));
  // Starting at 1000 gives every name the same length. With the rows above there are more than 600
  // names to return, so the size checked below is the reader's limit.
  for (int i = 0; i < 600; ++i)
    sql("INSERT INTO tags (name) VALUES ('t" + std::to_string(1000 + i) + "')");
  names = tag_and_collection_names(*db);
  ASSERT_TRUE(names);
  EXPECT_EQ(names->size(), 500u);
}

TEST_F(Catalogue, TextIndexCountsFilesAndFoldsForms) {
  file(1, "'İstanbul sahili'");
  file(2);
  file(3, "'KAPADOKYA'");
  moment(2, "istanbul istanbul ve ab 2024 çekimi yolda");
  moment(3, "istanbul sahili sahili sahili");
  moment(1, "Yolda");
  auto index = package_text_index(*db);
  ASSERT_TRUE(index) << index.error().message;
  std::vector<std::string> words;
  for (const auto& w : *index) words.push_back(w.word);
  // istanbul in 3 files; sahili in 2 (4 times); yolda in 2 (twice); then the
  // ones in one file by occurrences and bytes.
  ASSERT_GE(words.size(), 3u);
  EXPECT_EQ(words[0], "istanbul");
  EXPECT_EQ(words[1], "sahili");
  EXPECT_EQ(words[2], "yolda");
  // Plain Unicode lowercasing turns İ into i plus a combining dot, which would make the title of
  // file 1 a different word from the text of files 2 and 3.
  EXPECT_EQ(std::ranges::count(words, "istanbul"), 1) << "İ and i forms are one word";
  for (const char* dropped : {"ab", "2024", "ve"})
    EXPECT_EQ(std::ranges::count(words, dropped), 0) << dropped;
  EXPECT_NE(std::ranges::find(*index, IndexWord{"kapadokya", ""}), index->end());
  EXPECT_NE(std::ranges::find(*index, IndexWord{"çekimi", ""}), index->end());
}

// Writes each value low byte first, as the cache file does: 0x3C00 becomes the bytes 00 3C.
std::string halves(std::initializer_list<std::uint16_t> values) {
  std::string out;
  for (auto v : values) out += {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
  return out;
}

// Low byte first again, independent of the machine's byte order: 7 becomes 07 00 00 00.
std::string u32(std::uint32_t v) {
  return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
          static_cast<char>(v >> 24)};
}

TEST(DictionaryCacheFile, ReadAndWriteAndWhatIsRefused) {
  DictionaryCache cache;
  cache.dimension = 2;
  cache.generation = 7;
  cache.entries["şubat"] = {{0x3C00, 0xBC00}, 6};
  // Read as half floats, these are the smallest subnormal and a NaN. The round trip below has to
  // bring the exact bit patterns back.
  cache.entries["aralık"] = {{0x0001, 0x7E00}, 7};
  const std::string image = dictionary_cache_image(cache);
  // The header is 16 bytes: the magic, then dimension, generation and entry count as four bytes
  // each.
  EXPECT_EQ(image.substr(0, 16), "CKS1" + u32(2) + u32(7) + u32(2));
  // An entry starts with its generation and a two-byte word length. The length counts bytes, so
  // "aralık" is 7 because ı takes two. The explicit size 2 is needed because the literal contains
  // a zero byte. "aralık" comes first although "şubat" was added first.
  EXPECT_EQ(image.substr(16, 4 + 2 + 7), u32(7) + std::string("\x07\x00", 2) + "aralık")
      << "entries in byte order";
  EXPECT_EQ(parse_dictionary_cache(image), cache);
  // A zero dimension is accepted as long as there are no entries, and the generation is still
  // read. The same header with one entry is among the refused images below.
  const std::string empty = "CKS1" + u32(0) + u32(3) + u32(0);
  EXPECT_EQ(parse_dictionary_cache(empty).generation, 3u);

  // Refusal shows as a default cache, not as an error. Apart from the bare magic, the images carry
  // a nonzero generation, so a parser that kept the header of a bad file would not compare equal.
  const std::pair<std::string, std::string> refused[] = {
      {image + "x", "one trailing byte"},
      {image.substr(0, image.size() - 1), "cut short"},
      {"CKS2" + image.substr(4), "another magic"},
      {"CKS1" + u32(0) + u32(3) + u32(1) + u32(1) + std::string("\x01\x00", 2) + "a",
       "entries without a dimension"},
      {"CKS1" + u32(1) + u32(3) + u32(1) + u32(1) + std::string("\x01\x00", 2) + "\xff" +
           halves({1}),
       "bad UTF-8"},
      {"CKS1", "short header"}};
  for (const auto& [bytes, why] : refused)
    EXPECT_EQ(parse_dictionary_cache(bytes), DictionaryCache{}) << why;
}

TEST(DictionaryCacheFile, PruningKeepsTheNewest) {
  DictionaryCache cache;
  cache.dimension = 1;
  for (const char* w : {"a", "b", "c", "d"}) cache.entries[w] = {{0}, 1};
  cache.entries["z"] = {{0}, 2};
  // Two of five entries must go. Generation decides first, so z stays although it sorts last;
  // within generation 1 the last words go, d and then c.
  prune_dictionary_cache(cache, 3);
  std::vector<std::string> kept;
  for (const auto& [w, e] : cache.entries) kept.push_back(w);
  EXPECT_EQ(kept, (std::vector<std::string>{"a", "b", "z"}));
}

TEST(DictionaryCacheFile, NameOfAModelVariant) {
  // The plus sign of the variant becomes an underscore in the file name, while hyphens and digits
  // stay.
  EXPECT_EQ(dictionary_cache_path("siglip2-base-p16-384+sq").filename(),
            "sozluk-onbellek-siglip2-base-p16-384_sq.bin");
  EXPECT_EQ(dictionary_cache_path("m").parent_path().filename(), "sense");
}

// Stands in for the text model. It records every word it is asked for, and its fields can be
// changed between builds to alter the vector size or make one word fail.
struct ScriptedEncoder {
  std::vector<std::string> asked;
  std::size_t dimension = 2;
  std::optional<std::string> fails_on;
  // The returned function holds a pointer to this object, so the object must outlive it, and later
  // changes to the fields affect functions already handed out.
  TextEncoder encoder() {
    return [this](const std::string& w) -> std::optional<std::vector<float>> {
      // Recorded before the failure check, so a word that fails still counts as asked.
      asked.push_back(w);
      if (fails_on == w) return std::nullopt;
      std::vector<float> v(dimension, 0.0f);
      v[0] = 3.0f;
      // The length is in bytes, so "deniz" gives 3,5. Writing this element means dimension must be
      // at least 2.
      v[1] = static_cast<float>(w.size());
      return v;
    };
  }
};

// Reads the file again on each call, so the tests see what is on disk and not what a build held in
// memory.
DictionaryCache cache_in(const fs::path& file) {
  return parse_dictionary_cache(read_whole_file(file).value_or(""));
}

TEST(DictionaryThroughCache, EncodesEachWordOnceAcrossBuilds) {
  corvak::testing::TempDir dir;
  const fs::path file = dir.path() / "sense" / "sozluk-onbellek-m.bin";
  ScriptedEncoder encoder;
  auto first = dictionary_through_cache({"deniz", "dag", "deniz"}, file, encoder.encoder());
  ASSERT_TRUE(first) << first.error();
  // The repeated word is encoded once, yet the result keeps one vector for each requested
  // position.
  EXPECT_EQ(encoder.asked, (std::vector<std::string>{"deniz", "dag"}));
  ASSERT_EQ(first->size(), 3u);
  // 3,5 scaled to unit length and through half precision.
  EXPECT_EQ((*first)[0], (std::vector<float>{half_to_float(float_to_half(3 / std::sqrt(34.0f))),
                                             half_to_float(float_to_half(5 / std::sqrt(34.0f)))}));
  EXPECT_EQ(cache_in(file).generation, 1u);
  EXPECT_FALSE(fs::exists(dir.path() / "sense" / "sozluk-onbellek-m.bin.tmp"));

  encoder.asked.clear();
  auto second = dictionary_through_cache({"deniz", "dag"}, file, encoder.encoder());
  ASSERT_TRUE(second);
  EXPECT_TRUE(encoder.asked.empty()) << "nothing encoded the second time";
  EXPECT_EQ(cache_in(file).generation, 2u);
  // A cache hit also gets the new generation. Pruning relies on this to tell words still in use
  // from old ones.
  EXPECT_EQ(cache_in(file).entries.at("deniz").generation, 2u);

  // Another dimension: emptied once and rebuilt in the same build.
  encoder.dimension = 3;
  encoder.asked.clear();
  auto third = dictionary_through_cache({"deniz", "kum"}, file, encoder.encoder());
  ASSERT_TRUE(third) << third.error();
  // deniz is found in the cache, so kum is asked first. Its three values do not fit the stored
  // two, the cache is emptied, and both words are then asked again. The generation still goes on
  // from 2 to 3.
  EXPECT_EQ(encoder.asked, (std::vector<std::string>{"kum", "deniz", "kum"}));
  EXPECT_EQ((*third)[0].size(), 3u);
  const auto after = cache_in(file);
  EXPECT_EQ(after.dimension, 3u);
  EXPECT_EQ(after.generation, 3u);
  EXPECT_EQ(after.entries.size(), 2u) << "dag went with the old dimension";
}

TEST(DictionaryThroughCache, AFailedWordKeepsTheOthersEncodedSoFar) {
  corvak::testing::TempDir dir;
  const fs::path file = dir.path() / "c.bin";
  ScriptedEncoder encoder;
  encoder.fails_on = "kum";
  auto r = dictionary_through_cache({"deniz", "kum", "dag"}, file, encoder.encoder());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "'kum' kodlanamadı");
  // Words are taken in order: deniz was encoded before kum failed, and it is saved even though the
  // call returns an error.
  EXPECT_EQ(cache_in(file).entries.size(), 1u);
  ASSERT_TRUE(cache_in(file).entries.contains("deniz"));
  // A corrupt file is replaced by an empty cache.
  corvak::testing::write_file(file, "CKS1garbage");
  encoder.fails_on.reset();
  ASSERT_TRUE(dictionary_through_cache({"dag"}, file, encoder.encoder()));
  EXPECT_EQ(cache_in(file).generation, 1u);
}

TEST(DictionaryThroughCache, TwentyThousandAndOneDropsTheOldestLastWord) {
  corvak::testing::TempDir dir;
  const fs::path file = dir.path() / "c.bin";
  DictionaryCache full;
  full.dimension = 2;
  full.generation = 1;
  // Counting from 100000 keeps six digits in every name, so byte order is number order and w119999
  // is the last word.
  for (int i = 0; i < 20000; ++i) full.entries["w" + std::to_string(100000 + i)] = {{0x3C00, 0}, 1};
  corvak::testing::write_file(file, dictionary_cache_image(full));
  ScriptedEncoder encoder;
  // The encoder's dimension matches the file, so the entries are kept. yeni makes 20001, and
  // w100005 moves to the new generation. One entry must go, and it is not yeni, though that sorts
  // after every w, because it is newer.
  ASSERT_TRUE(dictionary_through_cache({"yeni", "w100005"}, file, encoder.encoder()));
  const auto after = cache_in(file);
  EXPECT_EQ(after.entries.size(), 20000u);
  EXPECT_TRUE(after.entries.contains("yeni"));
  EXPECT_TRUE(after.entries.contains("w100005"));
  EXPECT_FALSE(after.entries.contains("w119999")) << "the oldest generation's last word goes";
  EXPECT_TRUE(after.entries.contains("w119998"));
}

sense::ConceptVectors vectors_of(std::size_t count, float first) {
  return std::make_shared<const std::vector<std::vector<float>>>(count,
                                                                 std::vector<float>{first, 1.0f});
}

class PackageBuild : public Catalogue {
 protected:
  // The functions point back into the fixture, so a test can change fail_read or the encoder
  // between builds. Reads run directly on the fixture's connection.
  PackageBuildServices services() {
    PackageBuildServices s;
    s.read = [this](const ReadStep& step) -> std::expected<void, std::string> {
      ++reads;
      // The counter goes up first, so fail_read counts from 1 and -1 never matches.
      if (reads == fail_read) return std::unexpected(std::string("okuma bozuk"));
      return step(*db);
    };
    s.load_concepts = [this](std::string_view name,
                             std::span<const std::string> texts) -> sense::ConceptVectors {
      loaded.emplace_back(name);
      // One missing concept table; the build is expected to succeed without it.
      if (name == "kavramlar") return nullptr;
      if (name == "telefon-kullanici") return vectors_of(texts.size(), 0.25f);
      return vectors_of(texts.size(), 0.5f);
    };
    s.dictionary_ready = [] { return true; };
    s.encode = encoder.encoder();
    s.model_id = [] { return makine::visual_model_id(); };
    return s;
  }
  // Sets up one file whose title supplies two index words, a two-value embedding stored under the
  // same model id that services() reports, and a tag. The blob is 8 bytes for two floats, matching
  // the dim of 2 in the row.
  void with_vectors() {
    file(1, "'Kayalık sahil'");
    std::vector<float> values = {1.0f, 0.0f};
    std::vector<std::byte> blob(8);
    std::memcpy(blob.data(), values.data(), 8);
    auto stmt = db->prepare(
        "INSERT INTO embeddings (file_id, start_ms, model, dim, vec) VALUES (1, 0, ?1, 2, ?2)");
    ASSERT_TRUE(stmt && stmt->bind(1, makine::visual_model_id()) && stmt->bind_blob(2, blob) &&
                stmt->run());
    sql("INSERT INTO tags (name) VALUES ('Deniz')");
  }
  ScriptedEncoder encoder;
  std::vector<std::string> loaded;
  int reads = 0;
  int fail_read = -1;
};

TEST_F(PackageBuild, ConceptRecordsReachThePhoneDictionary) {
  corvak::testing::TempHome home;
  with_vectors();
  auto built = build_package(services(), {}, dir.path(), "tr");
  ASSERT_TRUE(built) << built.error();
  EXPECT_EQ(loaded, (std::vector<std::string>{"kavramlar", "telefon", "telefon-kullanici"}));
  EXPECT_EQ(reads, 3);
  ASSERT_TRUE(built->katalog.sozluk);
  const auto& words = built->katalog.sozluk->kelimeler;
  ASSERT_GE(words.size(), 3u);
  EXPECT_EQ(words[0], "deniz") << "the user's names first";
  EXPECT_EQ(words[1], "kayalık") << "one file, one occurrence each: byte order";
  EXPECT_EQ(words[2], "sahil");
  EXPECT_EQ(words[3], sense::telefon_kelimeleri()[0].word) << "then the phone phrases";
  // Only the words from the text index go through the encoder. The user's name and the phone
  // phrases are in the dictionary without being asked for here.
  EXPECT_EQ(encoder.asked, (std::vector<std::string>{"kayalık", "sahil"}));
  EXPECT_TRUE(fs::exists(dictionary_cache_path(makine::visual_model_id())));
}

TEST_F(PackageBuild, WhatFailsTheBuildAndWhatOnlyLeavesTheDictionaryOut) {
  corvak::testing::TempHome home;
  with_vectors();
  fail_read = 1;
  auto no_vocabulary = build_package(services(), {}, dir.path(), "tr");
  ASSERT_FALSE(no_vocabulary);
  EXPECT_EQ(no_vocabulary.error(), "okuma bozuk");

  // The counter runs on across builds, so it is set back before choosing which read fails next.
  reads = 0;
  // The first read is fatal, but losing the second only removes the index words, so the encoder
  // has nothing to do.
  fail_read = 2;
  auto no_index = build_package(services(), {}, dir.path(), "tr");
  ASSERT_TRUE(no_index) << no_index.error();
  EXPECT_TRUE(encoder.asked.empty());
  EXPECT_FALSE(fs::exists(dictionary_cache_path(makine::visual_model_id())))
      << "no words, no cache file";

  reads = 0;
  fail_read = -1;
  // kayalık comes before sahil and is encoded successfully, so its absence below shows that one
  // failure drops the whole group and not just the failed word.
  encoder.fails_on = "sahil";
  auto no_dictionary_words = build_package(services(), {}, dir.path(), "tr");
  ASSERT_TRUE(no_dictionary_words);
  const auto& words = no_dictionary_words->katalog.sozluk->kelimeler;
  EXPECT_EQ(std::ranges::count(words, "kayalık"), 0)
      << "a failed dictionary sends none of its words";
  EXPECT_EQ(words[0], "deniz");
}

}  // namespace
}  // namespace corvak::eslik_kopru
