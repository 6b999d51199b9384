// Every hash format of ASC MHL v2.0: the digests against values made by
// other tools, and verification and repair of histories that record files
// in formats other than ours.
#include <gtest/gtest.h>

#include "mhl/hash_formats.h"
#include "mhl/onarim.h"
#include "mhl_support.h"

namespace corvak::mhl {
namespace {

using corvak::testing::TempDir;
using corvak::testing::TempHome;
using namespace corvak::mhl::testing;

// Digests come back in the order of this list. Xxh64 has to stay last, since a test below compares
// index 5 with hash_of.
std::vector<HashFormat> all_formats() {
  return {HashFormat::C4,     HashFormat::Md5,  HashFormat::Sha1,
          HashFormat::Xxh128, HashFormat::Xxh3, HashFormat::Xxh64};
}

// Gives the digest text of some bytes in one format and serves as the expected value in the tests
// below. It is itself checked against fixed digests in the first test.
std::string text_in(HashFormat format, const std::string& bytes) {
  FormatHasher hasher({format});
  // In two pieces: the running states, not one call, give the digest.
  hasher.update(bytes.data(), bytes.size() / 2);
  // Takes the odd byte too: "abc" goes in as 1 byte and then 2. For empty input both calls pass a
  // length of zero, and the digest must be that of no bytes.
  hasher.update(bytes.data() + bytes.size() / 2, bytes.size() - bytes.size() / 2);
  // One format was asked for, so its digest is at index 0.
  return hasher.finish().at(0);
}

TEST(MhlHashFormats, DigestsMatchOtherToolsValues) {
  // md5/sha1 as every tool gives them, xxh* from xxhsum, c4 from its public
  // definition (SHA-512, base 58, zero-padded to 88 digits).
  const struct {
    HashFormat format;
    const char* abc;
  } cases[] = {
      {HashFormat::Md5, "900150983cd24fb0d6963f7d28e17f72"},
      {HashFormat::Sha1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {HashFormat::Xxh64, "44bc2cf5ad770999"},
      {HashFormat::Xxh3, "78af5f94892f3950"},
      {HashFormat::Xxh128, "06b05ab6733a618578af5f94892f3950"},
      {HashFormat::C4,
       "c45S4rnaTNWonxss1u8LzsaJdEph1AJhWUF4sh2waXKMsutyfAxg4ybUeuXVWS9HdNcEypmeXn8FZGonD4w1rj9DZ"
       "p"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_in(c.format, "abc"), c.abc) << hash_format_name(c.format);
    // A name must lead back to the format it came from, because manifests carry the format as an
    // element name.
    EXPECT_EQ(hash_format_named(hash_format_name(c.format)), c.format);
  }
  // The published id of no bytes, through the streaming path and the one-shot one.
  EXPECT_EQ(
      text_in(HashFormat::C4, ""),
      "c459dsjfscH38cYeXXYogktxf4Cd9ibshE3BHUo6a58hBXmRQdZrAkZzsWcbWtDg5oQstpDuni4Hirj75GEmTc1sFT");
  // The streamed id and the one from c4_id must agree, so either can be used to make a reference.
  EXPECT_EQ(text_in(HashFormat::C4, "abc"), c4_id("abc"));
  EXPECT_EQ(text_in(HashFormat::Xxh128, ""), "99aa06d3014798d86001c324468d497f");
  // An unknown name gives no format, and names are matched with their case: "xxh64" is known,
  // "XXH64" is not.
  EXPECT_EQ(hash_format_named("sha256"), std::nullopt);
  EXPECT_EQ(hash_format_named("XXH64"), std::nullopt);

  // Hex texts compare ignoring case; a c4 id does not (base 58 has both).
  EXPECT_TRUE(recorded_hash_matches(HashFormat::Md5, "900150983cd24fb0d6963f7d28e17f72",
                                    "90DAD17FCFF9DC007EECF3757E79146E"));
  const std::string id = c4_id("abc");
  std::string other_case = id;
  // Character 5 of this id is the letter "r", which becomes "R". It has to be a letter, since
  // changing the case of a digit would leave the id equal and the refusal below could not be
  // tested.
  other_case[5] = static_cast<char>(
      std::islower(static_cast<unsigned char>(id[5])) ? std::toupper(id[5]) : std::tolower(id[5]));
  EXPECT_TRUE(recorded_hash_matches(HashFormat::C4, id, id));
  EXPECT_FALSE(recorded_hash_matches(HashFormat::C4, id, other_case));
  // Two empty texts are equal as strings but must not count as a match, or an entry without a
  // value would make a file look intact.
  EXPECT_FALSE(recorded_hash_matches(HashFormat::Xxh64, "", ""));
}

// One pass over the file has to give the same digests as hashing the bytes separately in each
// format. The two failures are told apart by kind: a file that is not there is Unreadable, a
// callback that answers false gives Stopped.
TEST(MhlHashFormats, AFileIsReadOnceForEveryFormat) {
  TempDir dir;
  std::string bytes(3 << 20, 'x');  // more than one read
  // One different byte makes the content uneven, so blocks that are repeated or hashed in the
  // wrong order would give another digest.
  bytes[12345] = 'y';
  write_file(dir / "big", bytes);
  const auto digests = hash_file_in_formats(dir / "big", all_formats(), nullptr, nullptr);
  ASSERT_TRUE(digests);
  // The formats are walked by index beside the digests, which relies on both having the same
  // order.
  const auto formats = all_formats();
  for (std::size_t i = 0; i < formats.size(); ++i)
    EXPECT_EQ((*digests)[i], text_in(formats[i], bytes)) << i;
  // Ties the Xxh64 digest to hash_of, the helper other tests use for the hashes they put in
  // manifests.
  EXPECT_EQ((*digests)[5], hash_of(bytes));
  EXPECT_EQ(hash_file_in_formats(dir / "gone", all_formats(), nullptr, nullptr).error().kind,
            scan::FingerprintFailure::Kind::Unreadable);
  EXPECT_EQ(
      hash_file_in_formats(dir / "big", all_formats(), nullptr, [] { return false; }).error().kind,
      scan::FingerprintFailure::Kind::Stopped);
}

// A second generation in the manner of another offload tool: each file in
// one format of its own.
std::string hash_element(const std::string& path, const std::string& format,
                         const std::string& value, const std::string& action = "original") {
  // The size is written as 1 whatever the file holds. Files listed this way are still expected to
  // be intact, so verification must go by the hash and not by this attribute.
  return "<hash><path size=\"1\">" + path + "</path><" + format + " action=\"" + action + "\">" +
         value + "</" + format + "></hash>";
}

// Puts a manifest straight into the ascmhl folder and leaves the chain file as it is. The number
// becomes a four-digit prefix, 2 giving "0002", which is what places the generation after the one
// from make_history. The hashes are pasted in as they are, so callers pass finished XML.
void write_generation(const fs::path& root, int number, const std::string& hashes) {
  char prefix[8];
  std::snprintf(prefix, sizeof prefix, "%04d", number);
  const std::string name = std::string(prefix) + "_teslim_2025-03-15_100000Z.mhl";
  write_file(root / "ascmhl" / name,
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<hashlist xmlns=\"urn:ASC:MHL:v2.0\" "
             "version=\"2.0\">"
             "<creatorinfo><creationdate>2025-03-15T10:00:00Z</creationdate><hostname>h</hostname>"
             "<tool "
             "version=\"1\">other</tool></creatorinfo><processinfo><process>in-place</process></"
             "processinfo>"
             "<hashes>" +
                 hashes + "</hashes></hashlist>\n");
}

// A delivery with two generations: ours.mov recorded by our writer, then four files and a folder
// hash in the manner of another tool. The order of the members matters, because root is built from
// dir.
struct MixedHistory {
  TempHome home;
  TempDir dir;
  fs::path root = dir / "teslim";
  MixedHistory() {
    make_history(root, {{"ours.mov", "our bytes"}});
    const std::vector<std::pair<std::string, std::string>> files = {{"x128.mov", "eXtra one"},
                                                                    {"m5.mov", "md5 file"},
                                                                    {"c4.mov", "see four"},
                                                                    {"odd.mov", "odd"}};
    for (const auto& [name, bytes] : files) write_file(root / name, bytes);
    write_generation(root, 2,
                     hash_element("x128.mov", "xxh128", text_in(HashFormat::Xxh128, "eXtra one")) +
                         hash_element("m5.mov", "md5", text_in(HashFormat::Md5, "md5 file")) +
                         hash_element("c4.mov", "c4", text_in(HashFormat::C4, "see four")) +
                         hash_element("odd.mov", "sha256", "00ff") +
                         "<directoryhash><path>sub</path><content><xxh128>00</xxh128></content>"
                         "<structure><xxh128>00</xxh128></structure></directoryhash>");
  }
  // On an error the expectation fails and an empty JSON value is returned, so the test goes on to
  // failed comparisons and does not read a result that is not there.
  nlohmann::ordered_json verify() const {
    auto result = mhl_dogrula({{"yol", root.string()}});
    EXPECT_TRUE(result) << result.error();
    return result ? *result : nlohmann::ordered_json();
  }
};

// All three added formats are checked twice, first with the recorded bytes and then with one bit
// changed in each file.
TEST(MhlVerificationFormats, EveryFormatIsCheckedAndAFlippedByteFoundInEach) {
  MixedHistory h;
  RecordingHost host;
  // Order: c4, m5, odd, ours, x128. The unknown format is listed apart, never
  // counted intact; the folder "sub" is no file and not listed at all; the new
  // key comes last.
  EXPECT_EQ(h.verify().dump(),
            R"({"toplam":5,"saglam":4,"degismis":[],"eksik":[],"okunamayan":[],"durduruldu":false,)"
            R"("denetlenmeyen":[{"sira":2,"yol":"odd.mov"}]})");
  for (const char* name : {"x128.mov", "m5.mov", "c4.mov"}) {
    std::string bytes = read_file(h.root / name);
    // Flips the lowest bit of the second byte, so "md5 file" becomes "me5 file" with the same
    // length.
    bytes[1] = static_cast<char>(bytes[1] ^ 1);
    write_file(h.root / name, bytes);
  }
  const auto flipped = h.verify();
  // Of five files three are now changed and odd.mov still cannot be checked, which leaves
  // ours.mov.
  EXPECT_EQ(flipped["saglam"], 1);
  EXPECT_EQ(flipped["degismis"].dump(),
            R"([{"sira":0,"yol":"c4.mov"},{"sira":1,"yol":"m5.mov"},{"sira":4,"yol":"x128.mov"}])");
  // The page hears of the unchecked ones in the progress events too.
  bool told = false;
  // The host has kept the events of both runs, so one from either of them is enough.
  for (const auto& e : host.events)
    if (e.payload["durum"] == "denetlenmeyen" && e.payload["dosya"] == "odd.mov") told = true;
  EXPECT_TRUE(told);
}

// For a.mov the reference moves on with generation 2, although the bytes differ from those of
// generation 1. For b.mov it stays at generation 1, since the later entry is marked failed.
TEST(MhlVerificationFormats, TheNewestGenerationsHashesCountAndFailedOnesNever) {
  TempHome home;
  TempDir dir;
  RecordingHost host;
  const fs::path root = dir / "teslim";
  make_history(root, {{"a.mov", "first take"}, {"b.mov", "bee"}});
  write_file(root / "a.mov", "second take");
  // Generation 2 records the new bytes of a.mov in two formats; generation 3
  // a "failed" look at b.mov, which must not become its reference.
  write_generation(root, 2,
                   "<hash><path>a.mov</path><md5 action=\"original\">" +
                       text_in(HashFormat::Md5, "second take") +
                       "</md5><sha1 action=\"original\">" +
                       text_in(HashFormat::Sha1, "second take") + "</sha1></hash>");
  write_generation(root, 3,
                   hash_element("b.mov", "xxh3", text_in(HashFormat::Xxh3, "bea"), "failed"));
  auto result = mhl_dogrula({{"yol", root.string()}});
  ASSERT_TRUE(result) << result.error();
  // Both files are intact: a.mov holds "second take" as in generation 2, and b.mov holds "bee" as
  // in generation 1. Taking the failed hash of "bea" would make b.mov changed and leave one.
  EXPECT_EQ((*result)["saglam"], 2) << result->dump();
  // One of the two formats differing is enough to call it changed.
  write_generation(root, 4,
                   "<hash><path>a.mov</path><md5 action=\"verified\">" +
                       text_in(HashFormat::Md5, "second take") +
                       "</md5><sha1 action=\"verified\">" + text_in(HashFormat::Sha1, "other") +
                       "</sha1></hash>");
  result = mhl_dogrula({{"yol", root.string()}});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ((*result)["degismis"].dump(), R"([{"sira":0,"yol":"a.mov"}])");
}

// The inner folder has an ascmhl folder of its own, whose entry says just "A001.mov". In the
// result the path is given from the outer root, as "Kart A/A001.mov", and sorts before top.mov, so
// its index is 0.
TEST(MhlVerificationFormats, NestedHistoriesAreCheckedUnderTheirFolder) {
  TempHome home;
  TempDir dir;
  RecordingHost host;
  const fs::path root = dir / "teslim";
  make_history(root, {{"top.mov", "top"}});
  make_history(root / "Kart A", {{"A001.mov", "card bytes"}});
  write_file(root / "Kart A" / "A001.mov", "card bytez");
  auto result = mhl_dogrula({{"yol", root.string()}});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ((*result)["toplam"], 2);
  EXPECT_EQ((*result)["degismis"].dump(), R"([{"sira":0,"yol":"Kart A/A001.mov"}])");
}

// The history knows m5.mov by an md5 alone, so that is what a fresh copy must be checked against
// and what the new generation must carry. odd.mov has a format that cannot be computed and is
// skipped.
TEST(MhlRepairFormats, ACopyIsCheckedInTheFormatTheHistoryHoldsAndRecordedInIt) {
  TempHome home;
  TempDir dir;
  RecordingHost host;
  const fs::path root = dir / "teslim";
  const fs::path source = dir / "kaynak" / "m5.mov";
  fs::create_directories(source.parent_path());
  write_file(source, "md5 file");
  make_history(root, {{"ours.mov", "ours"}});
  write_file(root / "m5.mov", "md5 fil3");
  // The log line is what leads from the delivered name in the second column to the source path in
  // the third; without it the repair would have no file to copy from.
  write_file(
      root / "_Corvak_kayit.csv",
      "# Corvak teslim kaydı\nTeslim,Yeni ad,Eski konum,Klasor,Karar,Etiketler,Isaretler,Not\n" +
          csv_field("2025-03-14") + "," + csv_field("m5.mov") + "," + csv_field(source.string()) +
          ",,,,,\n");
  const std::string md5 = text_in(HashFormat::Md5, "md5 file");
  write_generation(root, 2,
                   hash_element("m5.mov", "md5", md5) + hash_element("odd.mov", "sha256", "00"));
  auto repaired = mhl_onar({{"yol", root.string()}, {"dosyalar", {"m5.mov", "odd.mov"}}});
  ASSERT_TRUE(repaired) << repaired.error();
  EXPECT_EQ((*repaired)["onarilan"].dump(), R"(["m5.mov"])");
  EXPECT_EQ((*repaired)["atlanan"][0]["yol"], "odd.mov");  // nothing could confirm a copy
  EXPECT_EQ(read_file(root / "m5.mov"), "md5 file");
  // After the repair the entry still holds the one md5 and nothing else. A generation written in
  // our usual xxh64 would show up here.
  const auto entries = read_mhl_entries(root / "ascmhl");
  EXPECT_EQ(entries.at("m5.mov").hashes, (std::vector<RecordedHash>{{"md5", md5}}));
  bool verified = false;
  // Generation 1 came from make_history and 2 from the other tool, so the repair's own manifest is
  // number 3.
  for (const auto& e : fs::directory_iterator(root / "ascmhl"))
    if (e.path().filename().string().starts_with("0003_"))
      verified = read_file(e.path()).find("<md5 action=\"verified\"") != std::string::npos;
  EXPECT_TRUE(verified);
  // A verification afterwards reads the new generation and must agree with the repaired bytes on
  // disk.
  auto checked = mhl_dogrula({{"yol", root.string()}});
  ASSERT_TRUE(checked);
  EXPECT_EQ((*checked)["degismis"].dump(), "[]");
}

}  // namespace
}  // namespace corvak::mhl
