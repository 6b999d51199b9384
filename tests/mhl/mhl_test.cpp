/*
 * Runs the manifest writer and reader on temporary folders and compares file text, names, error
 * messages and parsed hashes with literals. Records go through write_mhl_manifest into a numbered
 * .mhl file with ascmhl_chain.xml beside it, and read_mhl_hashes brings them back from that
 * folder. The folder carries the history from one call to the next, so the order of writes inside
 * a test matters: a later generation is judged against what an earlier one left there. The reader
 * tests place hand-written manifests instead, and the format tests call the id, time, pattern, CSV
 * and atomic-write helpers directly.
 */
#include "mhl/mhl.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <chrono>
#include <future>
#include <thread>

#include "support/temp_dir.h"

namespace corvak::mhl {
namespace {

using corvak::testing::read_file;
using corvak::testing::TempDir;
using corvak::testing::TempHome;
using corvak::testing::write_file;

// A fixed clock lets manifest names and dates be spelled out as literals. Tests that add
// generations pass kNow + 1 or kNow + 2, so the second one is stamped 10:15:03.
constexpr std::uint64_t kNow = 1741947302;  // 2025-03-14T10:15:02Z

// The braces follow the member order of MhlRecord, with mtime first, not the order of these
// parameters. The format member keeps its default, under which the writer emits xxh64 elements.
MhlRecord record(std::string path, std::string hash, std::uint64_t size = 3,
                 std::optional<std::int64_t> mtime = std::nullopt) {
  return {mtime, std::move(path), std::move(hash), size};
}

// Directory iteration has no defined order, so the names are sorted before they are compared. A
// folder that does not exist makes the iterator throw, so a comparison with an empty list also
// proves that the folder is there.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Pins the complete text of both files, so a change in indentation, attribute order or element
// order fails here. The first record has an mtime and gets lastmodificationdate; the second has
// none and the attribute is left out.
TEST(MhlWriter, FirstWriteGivesGenerationOneWithExactTextAndChain) {
  TempHome home;
  TempDir dir;
  const fs::path root = dir / "A001";
  fs::create_directories(root);
  auto written = write_mhl_manifest(root,
                                    {record("clip.mov", "00000000000000ff", 3, 1741900000),
                                     record("b/c.mov", "0123456789abcdef", 7)},
                                    kNow, "Corvak offload · A001", {});
  ASSERT_TRUE(written) << written.error().message;
  EXPECT_TRUE(written->failed.empty());
  // The name is built from the four-digit generation, the root's folder name and the time with its
  // colons removed: 10:15:02 becomes 101502Z.
  EXPECT_EQ(written->manifest, root / "ascmhl" / "0001_A001_2025-03-14_101502Z.mhl");

  const std::string text = read_file(written->manifest);
  // The host name differs from machine to machine, so it is replaced in a copy by H. The 10 added
  // below is the length of the opening tag, which leaves host at the first character of the name.
  std::string masked = text;
  const auto host = masked.find("<hostname>") + 10;
  masked.replace(host, masked.find("</hostname>") - host, "H");
  EXPECT_EQ(masked,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<hashlist xmlns=\"urn:ASC:MHL:v2.0\" version=\"2.0\">\n"
            "  <creatorinfo>\n"
            "    <creationdate>2025-03-14T10:15:02Z</creationdate>\n"
            "    <hostname>H</hostname>\n"
            "    <tool version=\"0.1.0\">Corvak</tool>\n"
            "    <comment>Corvak offload · A001</comment>\n"
            "  </creatorinfo>\n"
            "  <processinfo>\n"
            "    <process>transfer</process>\n"
            "  </processinfo>\n"
            "  <hashes>\n"
            "    <hash>\n"
            "      <path size=\"3\" lastmodificationdate=\"2025-03-13T21:06:40Z\">clip.mov</path>\n"
            "      <xxh64 action=\"original\" "
            "hashdate=\"2025-03-14T10:15:02Z\">00000000000000ff</xxh64>\n"
            "    </hash>\n"
            "    <hash>\n"
            "      <path size=\"7\">b/c.mov</path>\n"
            "      <xxh64 action=\"original\" "
            "hashdate=\"2025-03-14T10:15:02Z\">0123456789abcdef</xxh64>\n"
            "    </hash>\n"
            "  </hashes>\n"
            "</hashlist>\n");

  // The chain's c4 value is taken over the manifest as it lies on disk, so the unmasked text goes
  // into c4_id here. Using masked would give another id.
  EXPECT_EQ(read_file(root / "ascmhl" / "ascmhl_chain.xml"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<ascmhldirectory xmlns=\"urn:ASC:MHL:DIRECTORY:v2.0\">\n"
            "  <hashlist sequencenr=\"1\">\n"
            "    <path>0001_A001_2025-03-14_101502Z.mhl</path>\n"
            "    <c4>" +
                c4_id(text) +
                "</c4>\n"
                "  </hashlist>\n"
                "</ascmhldirectory>\n");
}

// A writer still wanted when it read the history but given up by the time
// its file is flushed (it waited on a volume that stopped answering) places
// no generation: the job's resume writes it, and a second one would list
// every clip twice.
TEST(MhlWriter, AWriterGivenUpBeforeItsRenamePlacesNothing) {
  // The root exists beforehand and the history is empty, so whatever the abandoned writer leaves
  // behind would show up in ascmhl.
  TempHome home;
  TempDir dir;
  const fs::path root = dir / "A001";
  fs::create_directories(root);
  int asked = 0;
  // Answers true to the first question and false from the second on. The count of two checked
  // below shows that the writer asks once more after its first go-ahead.
  const auto wanted_once = [&asked] { return ++asked == 1; };
  auto written = write_mhl_manifest(root, {record("clip.mov", "00000000000000ff", 3)}, kNow,
                                    std::nullopt, {}, "transfer", wanted_once);
  ASSERT_FALSE(written);
  EXPECT_EQ(asked, 2);
  std::vector<std::string> left;
  // The ascmhl folder itself remains, otherwise this iterator would throw. It has to be empty: no
  // manifest, no chain and no temporary file.
  for (const auto& entry : fs::directory_iterator(root / "ascmhl"))
    left.push_back(entry.path().filename().string());
  // The streamed message is evaluated only when the expectation fails, and then the list has a
  // first element, so front() is not called on an empty vector.
  EXPECT_TRUE(left.empty()) << left.front();

  // The abandoned attempt used up no number: the next writer still gets 0001.
  auto again =
      write_mhl_manifest(root, {record("clip.mov", "00000000000000ff", 3)}, kNow, std::nullopt, {});
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(again->manifest.filename(), "0001_A001_2025-03-14_101502Z.mhl");
}

// The next number is the highest one present plus one, so the gap from 2 to 6 stays open and 0007
// is followed by 0008. No chain exists beforehand, yet the two older manifests get their entries
// in it, in generation order. A name without a leading number takes no part.
TEST(MhlWriter, NumbersAfterTheHighestGenerationAndChainsOnlyNumberedManifests) {
  TempHome home;
  TempDir dir;
  const fs::path folder = dir / "ascmhl";
  fs::create_directories(folder);
  write_file(folder / "0001_x.mhl", "one");
  write_file(folder / "0007_y.mhl", "seven");
  write_file(folder / "notes.mhl", "notes");
  auto written = write_mhl_manifest(dir.path(), {record("a", "1")}, kNow, std::nullopt, {});
  ASSERT_TRUE(written) << written.error().message;
  // The name also holds the random name of the temporary folder, so only its number is compared
  // here.
  const std::string name = written->manifest.filename();
  EXPECT_TRUE(name.starts_with("0008_")) << name;

  const std::string chain = read_file(folder / "ascmhl_chain.xml");
  EXPECT_EQ(chain.find("notes.mhl"), std::string::npos);
  // The sequence number comes from the file name and not from the position in the list: the second
  // entry is 7. The c4 value is computed from the bytes found in the file, even though these bytes
  // are no XML.
  const auto first = chain.find(
      "<hashlist sequencenr=\"1\">\n    <path>0001_x.mhl</path>\n    <c4>" + c4_id("one"));
  const auto seventh = chain.find(
      "<hashlist sequencenr=\"7\">\n    <path>0007_y.mhl</path>\n    <c4>" + c4_id("seven"));
  const auto eighth = chain.find("<hashlist sequencenr=\"8\">\n    <path>" + name);
  // These must stop the test before the order is compared. npos is the largest size_t, so a
  // missing eighth entry would otherwise pass as lying behind the seventh.
  ASSERT_NE(first, std::string::npos) << chain;
  ASSERT_NE(seventh, std::string::npos) << chain;
  ASSERT_NE(eighth, std::string::npos) << chain;
  EXPECT_LT(first, seventh);
  EXPECT_LT(seventh, eighth);
}

// Each new generation checks the earlier manifests against the chain before extending it. On a
// difference the call reports an error, but the new manifest has already been placed by then.
TEST(MhlWriter, AnAlteredEarlierManifestKeepsTheChainAsItWas) {
  TempHome home;
  TempDir dir;
  auto first = write_mhl_manifest(dir.path(), {record("a", "1")}, kNow, std::nullopt, {});
  ASSERT_TRUE(first);
  const fs::path chain = dir / "ascmhl" / "ascmhl_chain.xml";
  const std::string chain_before = read_file(chain);
  std::string bytes = read_file(first->manifest);
  // Changes one letter and keeps the length, so file size alone cannot reveal the edit; the c4
  // value can.
  bytes[bytes.find("original")] = 'O';
  write_file(first->manifest, bytes);

  auto second = write_mhl_manifest(dir.path(), {record("b", "2")}, kNow + 1, std::nullopt, {});
  ASSERT_FALSE(second);
  const std::string old_name = first->manifest.filename();
  // The message names both files: first the new manifest that was written without a chain entry,
  // then the old one whose bytes no longer match.
  EXPECT_EQ(
      second.error().message,
      "manifest yazıldı ama zincire eklenemedi (0002_" + dir.path().filename().string() +
          "_2025-03-14_101503Z.mhl): önceki manifest değişmiş, zincir güncellenmedi: " + old_name);
  // An unchanged chain keeps the old c4 value, so the altered manifest can still be detected
  // afterwards. Rewriting it from the files on disk would accept the edit.
  EXPECT_EQ(read_file(chain), chain_before);
  EXPECT_EQ(names_in(dir / "ascmhl").size(), 3u);  // both manifests and the chain
}

// The writer compares each record with the reference for its path and sets the action: original
// when there is none, verified on a match, failed on a mismatch. A mismatch is reported in failed,
// but the call itself succeeds.
TEST(MhlWriter, ComparesWithTheHistoryAndReportsMismatches) {
  TempHome home;
  TempDir dir;
  ASSERT_TRUE(write_mhl_manifest(dir.path(),
                                 {record("a", "00000000000000AB"), record("b", "0000000000000001")},
                                 kNow, std::nullopt, {}));
  // For a only the letter case of the digest differs, which still counts as a match, and the new
  // spelling is what gets written. For b the last digit goes from 1 to 2, a real mismatch.
  auto again = write_mhl_manifest(
      dir.path(), {record("a", "00000000000000ab"), record("b", "0000000000000002")}, kNow + 1,
      std::nullopt, {});
  ASSERT_TRUE(again) << again.error().message;
  const std::string text = read_file(again->manifest);
  EXPECT_NE(
      text.find("<xxh64 action=\"verified\" hashdate=\"2025-03-14T10:15:03Z\">00000000000000ab"),
      std::string::npos);
  EXPECT_NE(
      text.find("<xxh64 action=\"failed\" hashdate=\"2025-03-14T10:15:03Z\">0000000000000002"),
      std::string::npos);
  // The order is path, reference from the history, then the hash just supplied.
  EXPECT_EQ(again->failed,
            (std::vector<MhlMismatch>{{"b", "0000000000000001", "0000000000000002"}}));
  // The reference stays the original entry, so a later check finds the change.
  const auto hashes = read_mhl_hashes(dir / "ascmhl");
  EXPECT_EQ(hashes.at("a"), "00000000000000AB");
  EXPECT_EQ(hashes.at("b"), "0000000000000001");
  // A third copy with the bad content is still failed against the original.
  auto third =
      write_mhl_manifest(dir.path(), {record("b", "0000000000000002")}, kNow + 2, std::nullopt, {});
  ASSERT_TRUE(third);
  EXPECT_EQ(third->failed.size(), 1u);
}

// Writes awkward paths and reads them back through the parser, so escaping and unescaping are
// tested together. Non-ASCII letters, tabs and line feeds have to survive unchanged.
TEST(MhlWriter, PathsRoundTripThroughTheXmlAndControlCharactersAreLeftOut) {
  TempHome home;
  TempDir dir;
  const std::vector<std::string> kept = {"a & b.mov",
                                         "<x>.mov",
                                         "say \"hi\".mov",
                                         "it's.mov",
                                         "çekim/İstanbul 東京.mov",
                                         "with space/and\ttab.mov",
                                         "line\nbreak.mov"};
  std::vector<MhlRecord> records;
  for (const auto& p : kept) records.push_back(record(p, "0000000000000001"));
  // XML 1.0 has no way to express the character 0x01, not even as a reference, and a parser turns
  // a raw carriage return into a line feed, which would yield a different path. Such records are
  // skipped while the rest of the manifest is written.
  records.push_back(record("bell\x01.mov", "0000000000000002"));
  records.push_back(record("carriage\rreturn.mov", "0000000000000003"));
  auto written = write_mhl_manifest(dir.path(), records, kNow, "a & <b>", {"x*.xml"});
  ASSERT_TRUE(written) << written.error().message;
  const auto hashes = read_mhl_hashes(dir / "ascmhl");
  // Seven entries from nine records: the equal size shows that the two skipped paths are not
  // listed under some altered name either.
  EXPECT_EQ(hashes.size(), kept.size());
  for (const auto& p : kept) EXPECT_EQ(hashes.count(p), 1u) << p;
  EXPECT_NE(read_file(written->manifest).find("a &amp; &lt;b&gt;"), std::string::npos);
}

// An empty list and a list whose records are all unwritable both end in an error. The root is
// never created, so the check must come before any folder is made.
TEST(MhlWriter, WritesNothingWhenNoRecordCanBeWritten) {
  TempHome home;
  TempDir dir;
  const fs::path root = dir / "r";
  auto none = write_mhl_manifest(root, {}, kNow, std::nullopt, {});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "yazılacak kayıt yok");
  // Here only the start of the message is fixed, because more text may follow when records were
  // given but dropped.
  auto all_out =
      write_mhl_manifest(root, {record("a\x02", "1"), record("b\r", "2")}, kNow, std::nullopt, {});
  ASSERT_FALSE(all_out);
  EXPECT_TRUE(all_out.error().message.starts_with("yazılacak kayıt yok"));
  EXPECT_FALSE(fs::exists(root));
}

// A writer left waiting on its volume (one that stopped answering) holds only
// its own folder: another folder's generation is written meanwhile, and the
// waiting one, no longer wanted once it comes back, writes nothing.
TEST(MhlWriter, AWriterWaitingOnItsVolumeHoldsOnlyItsOwnFolder) {
  TempHome home;
  TempDir dir;
  // entered tells the test that the first writer has reached its callback; release lets that
  // writer go on. Between the two it is held inside write_mhl_manifest.
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  std::thread waiting([&] {
    // The callback may run only once, since a second set_value on the same promise throws. The
    // writer therefore has to stop at the first false.
    const auto written = write_mhl_manifest(dir / "hung", {record("a.mov", "1")}, kNow,
                                            std::nullopt, {}, "transfer", [&] {
                                              entered.set_value();
                                              released.wait();
                                              return false;
                                            });
    EXPECT_FALSE(written);
  });
  // Without this wait the second writer could finish before the first one holds anything, and the
  // test would prove nothing.
  entered.get_future().wait();
  auto other = std::async(std::launch::async, [&] {
    return write_mhl_manifest(dir / "other", {record("b.mov", "2")}, kNow, std::nullopt, {});
  });
  // The limit turns a writer blocked by a shared lock into a failed expectation instead of a test
  // that hangs for good.
  const bool done = other.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  // Release and join come before the assertions. A fatal assertion returns at once, and destroying
  // a thread that is still joinable ends the whole process.
  release.set_value();
  waiting.join();
  ASSERT_TRUE(done) << "the other folder's writer waited for the hung one";
  EXPECT_TRUE(other.get());
  // The waiting writer had already made its ascmhl folder when it asked, but it leaves no file in
  // it.
  EXPECT_EQ(names_in(dir / "hung" / "ascmhl"), std::vector<std::string>{});
}

// What a resumed job leaves out of its generation: a record the history
// already lists for its path with the same hash in the same format.
TEST(MhlWriter, RecordsNotListedLeavesOutOnlyThoseTheHistoryHoldsAlike) {
  TempHome home;
  TempDir dir;
  const fs::path root = dir / "A001";
  fs::create_directories(root);
  ASSERT_TRUE(
      write_mhl_manifest(root, {record("a.mov", "00000000000000ff")}, kNow, std::nullopt, {}));
  struct Case {
    MhlRecord record;
    bool left_out;
  };
  // Same path and same digest text under another format: the history's xxh64 entry must not stand
  // for it.
  MhlRecord md5 = record("a.mov", "00000000000000ff");
  md5.format = "md5";
  // Path, hash and format must all agree for a record to be left out, and the hash is compared
  // without regard to letter case, so ff and FF are alike.
  const std::vector<Case> cases = {
      {record("a.mov", "00000000000000ff"), true},
      {record("a.mov", "00000000000000FF"), true},
      {record("a.mov", "00000000000000fe"), false},
      {record("b.mov", "00000000000000ff"), false},
      {md5, false},
  };
  // Each record is passed alone, so an empty result means that exactly this one was left out.
  for (const auto& c : cases) {
    const auto kept = records_not_listed(root, {c.record});
    EXPECT_EQ(kept.empty(), c.left_out)
        << c.record.path << " " << c.record.hash << " " << c.record.format;
  }
  // A root without any history leaves nothing out and is no error.
  EXPECT_EQ(records_not_listed(dir / "none", {record("a.mov", "00000000000000ff")}).size(), 1u);
}

// The first usable entry for a path, in generation order, becomes its reference; later ones do not
// replace it. Failed entries, broken files and hashes of other formats add nothing to the result.
TEST(MhlReader, OrdersManifestsByGenerationNumberAndSkipsFailedEntries) {
  TempDir dir;
  auto manifest = [](std::string body) {
    return "<?xml version=\"1.0\"?><hashlist xmlns=\"urn:ASC:MHL:v2.0\" version=\"2.0\"><hashes>" +
           body + "</hashes></hashlist>";
  };
  auto hash = [](std::string path, std::string digest, std::string action = "original") {
    return "<hash><path size=\"1\">" + path + "</path><xxh64 action=\"" + action + "\">" + digest +
           "</xxh64></hash>";
  };
  // 10000 sorts before 9999 by text; by number it is the newer one.
  write_file(dir / "9999_r.mhl",
             manifest(hash("p", "0000000000000009") + hash("q", "00000000000000aa", "failed")));
  // For p both entries are usable, so 9999 wins with ...09; in text order 10000 would come first
  // and give ...10. For q the older entry is marked failed, so the newer ...bb is taken.
  write_file(dir / "10000_r.mhl",
             manifest(hash("p", "0000000000000010") + hash("q", "00000000000000bb")));
  // Another tool: a prefixed namespace, an md5-only block, and surrounding white space.
  write_file(
      dir / "0001_other.mhl",
      "<m:hashlist xmlns:m=\"urn:ASC:MHL:v2.0\" version=\"2.0\"><m:hashes>"
      "<m:hash><m:path>o</m:path><m:xxh64> ABCDEF0123456789 </m:xxh64></m:hash>"
      "<m:hash><m:path>md5only</m:path><m:md5>d41d8cd98f00b204e9800998ecf8427e</m:md5></m:hash>"
      "</m:hashes></m:hashlist>");
  // Elements are left unclosed here, so this file is not well-formed and its path x must not
  // appear. One bad manifest does not stop the others from being read.
  write_file(dir / "0002_broken.mhl", "<hashlist><hashes><hash><path>x</path>");
  // 0xff can never occur in UTF-8, so this path is missing from the result too.
  write_file(dir / "0003_notutf8.mhl", manifest(hash("bad\xff", "1")));
  const auto hashes = read_mhl_hashes(dir.path());
  // The digest from the prefixed file has lost its surrounding blanks but keeps its upper case.
  // The md5only path is absent because this function returns xxh64 values only.
  EXPECT_EQ(hashes,
            (std::map<std::string, std::string>{
                {"o", "ABCDEF0123456789"}, {"p", "0000000000000009"}, {"q", "00000000000000bb"}}));

  // The number is parsed from the front of the name, and a plus sign is accepted. 4294967296 is 2
  // to the power of 32, one more than 32 bits can hold, and yields no generation instead of
  // wrapping to 0.
  EXPECT_EQ(manifest_generation("10000_r.mhl"), 10000u);
  EXPECT_EQ(manifest_generation("+12_r.mhl"), 12u);
  EXPECT_EQ(manifest_generation("notes.mhl"), std::nullopt);
  EXPECT_EQ(manifest_generation("4294967296_r.mhl"), std::nullopt);
  EXPECT_EQ(read_mhl_hashes(dir / "missing").size(), 0u);
}

// References follow a file through previousPath: the old name disappears and the new one takes
// over the old digest. Entries in directoryhash elements never become files.
TEST(MhlReader, ARenameMovesTheReferenceAndFolderEntriesAreNoFiles) {
  TempDir dir;
  auto manifest = [](std::string body) {
    return "<?xml version=\"1.0\"?><hashlist xmlns=\"urn:ASC:MHL:v2.0\" version=\"2.0\"><hashes>" +
           body + "</hashes></hashlist>";
  };
  auto hash = [](std::string path, std::string digest, std::string action,
                 std::string previous = "") {
    return "<hash><path>" + path + "</path><xxh64 action=\"" + action + "\">" + digest +
           "</xxh64>" + (previous.empty() ? "" : "<previousPath>" + previous + "</previousPath>") +
           "</hash>";
  };
  // Builds the expected entry, which maps a format name to its digest.
  const auto xxh64 = [](std::string value) { return MhlEntry{{{"xxh64", std::move(value)}}}; };
  write_file(dir / "0001_r.mhl",
             manifest(hash("a", "000000000000000a", "original") +
                      hash("b", "000000000000000b", "original") +
                      "<directoryhash><path>d</path><content/><structure/></directoryhash>"));
  write_file(
      dir / "0002_r.mhl",
      manifest(
          // A rename whose new look failed keeps the old reference under the new name.
          hash("a2", "00000000000000ff", "failed", "a") +
          // A rename from a path the history never listed adds the new one.
          hash("n", "000000000000000c", "original", "never") +
          // A folder renamed is no file either.
          "<directoryhash><path>d2</path><content/><structure/><previousPath>d</previousPath>"
          "</directoryhash>"));
  // a2 holds ...0a, the digest first recorded for a, and not the ...ff of the failed look. a is
  // gone, b is untouched, and neither d nor d2 is listed.
  EXPECT_EQ(read_mhl_entries(dir.path()),
            (std::map<std::string, MhlEntry>{{"a2", xxh64("000000000000000a")},
                                             {"b", xxh64("000000000000000b")},
                                             {"n", xxh64("000000000000000c")}}));
}

TEST(MhlFormat, C4Ids) {
  EXPECT_EQ(
      c4_id(""),
      "c459dsjfscH38cYeXXYogktxf4Cd9ibshE3BHUo6a58hBXmRQdZrAkZzsWcbWtDg5oQstpDuni4Hirj75GEmTc1sFT");
  // The id has 90 characters whatever the input length, the last input being 65536 bytes long.
  for (const std::string& bytes : std::vector<std::string>{"a", "foo", std::string(1 << 16, 'x')}) {
    const auto id = c4_id(bytes);
    EXPECT_EQ(id.size(), 90u);
    EXPECT_TRUE(id.starts_with("c4"));
  }
  EXPECT_NE(c4_id("a"), c4_id("b"));
}

// The times cover both ends of the four-digit years, a leap day in a century year, and -1, which
// must step back to the last second of 1969 and not round toward zero.
TEST(MhlFormat, TimesNamesPatternsAndCsvFields) {
  const std::vector<std::pair<std::int64_t, std::string>> times = {
      {0, "1970-01-01T00:00:00Z"},
      {-1, "1969-12-31T23:59:59Z"},
      {951782400, "2000-02-29T00:00:00Z"},
      {-62135596800, "0001-01-01T00:00:00Z"},
      {253402300799, "9999-12-31T23:59:59Z"}};
  for (const auto& [seconds, text] : times) EXPECT_EQ(mhl_time_text(seconds), text) << seconds;

  // The root folder has no final name, and a trailing slash does not hide the one before it. An
  // invalid byte becomes U+FFFD, whose UTF-8 form is EF BF BD, so the name can be written into
  // XML.
  EXPECT_EQ(root_final_name("/"), std::nullopt);
  EXPECT_EQ(root_final_name("/a/b/"), "b");
  EXPECT_EQ(root_final_name("/a/b\xff"), "b\xEF\xBF\xBD");

  const std::vector<std::string> fixed = {".DS_Store", "ascmhl", "ascmhl/", "_Corvak_*.csv"};
  // Without a final name only the fixed patterns remain. With one, two patterns for files named
  // after the folder are added.
  EXPECT_EQ(mhl_ignore_patterns("/"), fixed);
  // Folder names are quoted so that they match literally: brackets, stars, question marks and
  // backslashes get a backslash anywhere, while ! and # are quoted only in front. In !a!b the
  // second ! stays plain.
  const std::vector<std::pair<std::string, std::string>> names = {{"/d/a[1]", "a\\[1\\]"},
                                                                  {"/d/!a!b", "\\!a!b"},
                                                                  {"/d/#x#", "\\#x#"},
                                                                  {"/d/x*?\\y", "x\\*\\?\\\\y"}};
  for (const auto& [root, quoted] : names) {
    auto expected = fixed;
    expected.push_back(quoted + "*.fcpxml");
    expected.push_back(quoted + "*.xml");
    EXPECT_EQ(mhl_ignore_patterns(root), expected) << root;
  }

  // Fields are wrapped in quotes and inner quotes doubled. Each line break character turns into
  // one blank, so a record stays on one line and \r\n gives two blanks.
  EXPECT_EQ(csv_field("say \"a\" and \"b\"\n"), "\"say \"\"a\"\" and \"\"b\"\" \"");
  EXPECT_EQ(csv_field("x\r\ny,z"), "\"x  y,z\"");
}

// The reference tool reads the newest generation's ignore list and skips what
// it covers, so a listed file under a pattern would count as missing there.
TEST(MhlWriter, ANewGenerationCarriesTheIgnoreListOnWithoutPatternsCoveringListedFiles) {
  TempDir dir;
  const fs::path root = dir / "Teslim";
  fs::create_directories(root);
  // pugixml does not resolve namespaces, so the plain element names match although the manifest
  // declares a default namespace.
  auto patterns_of = [&](const fs::path& manifest) {
    pugi::xml_document doc;
    doc.load_file(manifest.c_str());
    std::vector<std::string> out;
    for (const auto& p : doc.select_nodes("//processinfo/ignore/pattern"))
      out.push_back(p.node().child_value());
    return out;
  };
  auto first = write_mhl_manifest(
      root, {{std::nullopt, "Day 1/A.mov", "0123456789abcdef", 1}}, 1, std::nullopt,
      {".DS_Store", "ascmhl", "ascmhl/", "_Corvak_*.csv", "Teslim*.fcpxml", "Teslim*.xml", "*.tmp",
       "cache/", "Day 1/*.mov"});
  ASSERT_TRUE(first);
  // "Day 1/*.mov" covers the file the same generation lists: dropped at once.
  EXPECT_EQ(patterns_of(first->manifest),
            (std::vector<std::string>{".DS_Store", "ascmhl", "ascmhl/", "_Corvak_*.csv",
                                      "Teslim*.fcpxml", "Teslim*.xml", "*.tmp", "cache/"}));
  // Only one new pattern is passed; the rest comes from the previous generation. The listed Teslim
  // 2.fcpxml removes Teslim*.fcpxml, and cache/x.bin removes the folder pattern cache/.
  // Teslim*.xml stays, since .fcpxml does not end in .xml.
  auto second = write_mhl_manifest(root,
                                   {{std::nullopt, "Teslim 2.fcpxml", "1111111111111111", 1},
                                    {std::nullopt, "cache/x.bin", "2222222222222222", 1}},
                                   2, std::nullopt, {"extra"}, "in-place");
  ASSERT_TRUE(second);
  EXPECT_EQ(patterns_of(second->manifest),
            (std::vector<std::string>{".DS_Store", "ascmhl", "ascmhl/", "_Corvak_*.csv",
                                      "Teslim*.xml", "*.tmp", "extra"}));
  // The last argument names the process; when it is left out, as in the first call, transfer is
  // written.
  EXPECT_NE(read_file(second->manifest).find("<process>in-place</process>"), std::string::npos);
  EXPECT_NE(read_file(first->manifest).find("<process>transfer</process>"), std::string::npos);
}

// A second write replaces the content, and the listing shows that no temporary file stays behind.
// A path ending in .. names no file and is refused, and a missing parent folder is an error and is
// not created.
TEST(MhlFormat, AtomicWriteReplacesAndRefusesBadNames) {
  TempHome home;
  TempDir dir;
  ASSERT_TRUE(write_file_atomically(dir / "f", "one"));
  ASSERT_TRUE(write_file_atomically(dir / "f", "two"));
  EXPECT_EQ(read_file(dir / "f"), "two");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"f"});
  EXPECT_EQ(write_file_atomically(dir.path() / "..", "x").error(), "geçersiz yol");
  EXPECT_FALSE(write_file_atomically(dir / "missing" / "f", "x"));
}

}  // namespace
}  // namespace corvak::mhl
