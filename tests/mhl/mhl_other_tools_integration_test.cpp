// Card histories written the way the public reference tool writes them (one
// manifest per generation, a hash entry for every folder, several hash
// formats, renames), verified through the driver as the page asks for it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "mhl/hash_formats.h"
#include "mhl_support.h"
#include "support/driver_run.h"
#include "support/test_paths.h"

namespace corvak::mhl {
namespace {

using corvak::testing::read_file;
using corvak::testing::run_driver;
using corvak::testing::TempDir;
using corvak::testing::write_file;
using nlohmann::json;

const fs::path kSchemas = fs::path(CORVAK_SOURCE_DIR) / "tests" / "fixtures" / "ascmhl";

std::string digest_in(HashFormat format, const std::string& bytes) {
  FormatHasher hasher({format});
  hasher.update(bytes.data(), bytes.size());
  return hasher.finish().at(0);
}

struct Hashed {
  HashFormat format;
  std::string action;  // "original", "verified", "failed"
};

// One entry of a generation: a file with its hashes (and the path it had
// before a rename), or a folder with content and structure hashes (empty
// when the tool was asked for no folder hashes).
struct Entry {
  std::string path;
  std::vector<Hashed> hashes;
  std::optional<std::string> previous;
  bool folder = false;
};

constexpr const char* kWhen = "2026-12-28T09:00:00+00:00";

class ReferenceCard {
 public:
  explicit ReferenceCard(fs::path root) : root_(std::move(root)) {
    fs::create_directories(root_ / "ascmhl");
  }

  const fs::path& root() const { return root_; }
  void put(const std::string& path, const std::string& bytes) {
    fs::create_directories((root_ / path).parent_path());
    write_file(root_ / path, bytes);
  }

  // Writes the next generation from the files as they are now, and the chain.
  void generation(const std::vector<Entry>& entries, bool folder_hashes = true) {
    ++number_;
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<hashlist version=\"2.0\" xmlns=\"urn:ASC:MHL:v2.0\">\n"
        "  <creatorinfo>\n"
        "    <creationdate>" +
        std::string(kWhen) +
        "</creationdate>\n"
        "    <hostname>dit-cart</hostname>\n"
        "    <tool version=\"1.1\">reference</tool>\n"
        "  </creatorinfo>\n"
        "  <processinfo>\n"
        "    <process>in-place</process>\n"
        "    <roothash>\n"
        "      <content>\n        <xxh64 hashdate=\"" +
        kWhen +
        "\">0123456789abcdef</xxh64>\n      </content>\n"
        "      <structure>\n        <xxh64 hashdate=\"" +
        kWhen +
        "\">fedcba9876543210</xxh64>\n      </structure>\n"
        "    </roothash>\n"
        "    <ignore>\n      <pattern>.DS_Store</pattern>\n      <pattern>ascmhl</pattern>\n"
        "      <pattern>ascmhl/</pattern>\n    </ignore>\n"
        "  </processinfo>\n"
        "  <hashes>\n";
    for (const Entry& e : entries) xml += e.folder ? folder_xml(e, folder_hashes) : file_xml(e);
    xml += "  </hashes>\n</hashlist>\n";
    char name[96];
    std::snprintf(name, sizeof name, "%04d_%s_2026-12-28_0900%02dZ.mhl", number_,
                  root_.filename().c_str(), number_);
    write_file(root_ / "ascmhl" / name, xml);
    chain_ += "  <hashlist sequencenr=\"" + std::to_string(number_) + "\">\n    <path>" + name +
              "</path>\n    <c4>" + c4_id(xml) + "</c4>\n  </hashlist>\n";
    write_file(root_ / "ascmhl" / "ascmhl_chain.xml",
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<ascmhldirectory xmlns=\"urn:ASC:MHL:DIRECTORY:v2.0\">\n" +
                   chain_ + "</ascmhldirectory>\n");
    manifests_.push_back(root_ / "ascmhl" / name);
  }

  // Every manifest and the chain against the public schemas.
  void expect_schema_valid() const {
    if (std::system("command -v xmllint >/dev/null 2>&1") != 0) return;
    auto valid = [](const fs::path& schema, const fs::path& file) {
      const std::string command =
          "xmllint --noout --schema '" + schema.string() + "' '" + file.string() + "' 2>&1";
      return std::system(command.c_str()) == 0;
    };
    for (const auto& m : manifests_) EXPECT_TRUE(valid(kSchemas / "ASCMHL.xsd", m)) << m;
    EXPECT_TRUE(valid(kSchemas / "ASCMHLDirectory.xsd", root_ / "ascmhl" / "ascmhl_chain.xml"));
  }

 private:
  std::string file_xml(const Entry& e) const {
    const std::string bytes = read_file(root_ / e.path);
    std::string xml = "    <hash>\n      <path size=\"" + std::to_string(bytes.size()) +
                      "\" lastmodificationdate=\"" + kWhen + "\">" + e.path + "</path>\n";
    // The schema's order of formats.
    std::vector<Hashed> ordered = e.hashes;
    std::ranges::sort(ordered, {}, &Hashed::format);
    for (const Hashed& h : ordered) {
      const std::string name(hash_format_name(h.format));
      xml += "      <" + name + " action=\"" + h.action + "\" hashdate=\"" + kWhen + "\">" +
             digest_in(h.format, bytes) + "</" + name + ">\n";
    }
    if (e.previous) xml += "      <previousPath>" + *e.previous + "</previousPath>\n";
    return xml + "    </hash>\n";
  }

  static std::string folder_xml(const Entry& e, bool with_hashes) {
    std::string xml = "    <directoryhash>\n      <path lastmodificationdate=\"" +
                      std::string(kWhen) + "\">" + e.path + "</path>\n";
    if (with_hashes) {
      xml += "      <content>\n        <xxh64 action=\"original\" hashdate=\"" +
             std::string(kWhen) +
             "\">1111222233334444</xxh64>\n      </content>\n"
             "      <structure>\n        <xxh64 action=\"original\" hashdate=\"" +
             kWhen + "\">5555666677778888</xxh64>\n      </structure>\n";
    } else {
      xml += "      <content/>\n      <structure/>\n";
    }
    if (e.previous) xml += "      <previousPath>" + *e.previous + "</previousPath>\n";
    return xml + "    </directoryhash>\n";
  }

  fs::path root_;
  int number_ = 0;
  std::string chain_;
  std::vector<fs::path> manifests_;
};

Entry file(std::string path, std::vector<Hashed> hashes,
           std::optional<std::string> previous = std::nullopt) {
  return {std::move(path), std::move(hashes), std::move(previous), false};
}
Entry folder(std::string path, std::optional<std::string> previous = std::nullopt) {
  return {std::move(path), {}, std::move(previous), true};
}

// A card offloaded in place three times: xxh64 first, then md5 and sha1 with
// no folder hashes, then c4, xxh3 and xxh128 for a new clip and the old
// ones; a delivery Corvak made sits in a folder of its own history.
struct ReferenceHistory {
  TempDir home;
  ReferenceCard card{home / "A001"};

  ReferenceHistory() {
    card.put("DCIM/100/IMG_0001.JPG", "first still");
    card.put("DCIM/101/IMG_0002.JPG", "second still");
    card.put("Clips/A001C001.mov", "clip one bytes");
    card.put("Clips/A001C002.mov", "clip two bytes");
    card.put("sidecar.xml", "<camera/>");
    testing::make_history(card.root() / "Teslim", {{"Secim/A001C001.mov", "a delivered copy"}});
    const Hashed xxh64{HashFormat::Xxh64, "original"};
    card.generation({folder("Clips"), file("Clips/A001C001.mov", {xxh64}),
                     file("Clips/A001C002.mov", {xxh64}), folder("DCIM"), folder("DCIM/100"),
                     file("DCIM/100/IMG_0001.JPG", {xxh64}), folder("DCIM/101"),
                     file("DCIM/101/IMG_0002.JPG", {xxh64}), file("sidecar.xml", {xxh64}),
                     folder("Teslim"), folder("Teslim/Secim")});
    card.generation({file("Clips/A001C001.mov",
                          {{HashFormat::Xxh64, "verified"}, {HashFormat::Md5, "original"}}),
                     file("DCIM/100/IMG_0001.JPG", {{HashFormat::Sha1, "original"}}),
                     folder("Clips"), folder("DCIM"), folder("DCIM/100")},
                    /*folder_hashes=*/false);
    card.put("Clips/A001C003.mov", "clip three bytes");
    card.generation({file("Clips/A001C002.mov",
                          {{HashFormat::C4, "original"}, {HashFormat::Xxh64, "verified"}}),
                     file("Clips/A001C003.mov", {{HashFormat::Xxh128, "original"}}),
                     file("DCIM/101/IMG_0002.JPG", {{HashFormat::Xxh3, "original"}}),
                     folder("Clips")});
  }

  json verify(int id = 1) const {
    auto run = run_driver(
        home.path(),
        {{{"id", id}, {"cmd", "mhl_dogrula"}, {"args", {{"yol", card.root().string()}}}}});
    EXPECT_EQ(run.status, 0) << run.log;
    // The progress counts files only, and never names a folder.
    for (const json& e : run.events("mhl-dogrulama")) {
      EXPECT_EQ(e["toplam"], run.answer(id)["ok"]["toplam"]) << e;
      EXPECT_NE(e["durum"], "denetlenmeyen") << e;
    }
    return run.answer(id)["ok"];
  }
};

TEST(MhlOtherTools, EveryFileOfAReferenceHistoryIsIntactAndNoFolderIsListed) {
  ReferenceHistory h;
  h.card.expect_schema_valid();
  // Six files of the card and the delivery's copy; folders are not files.
  EXPECT_EQ(h.verify(),
            json::parse(R"({"toplam":7,"saglam":7,"degismis":[],"eksik":[],"okunamayan":[],
                                        "durduruldu":false,"denetlenmeyen":[]})"));

  // One flipped byte, in each format's file in turn: that file alone changed.
  for (const char* path :
       {"Clips/A001C001.mov", "Clips/A001C002.mov", "Clips/A001C003.mov", "DCIM/100/IMG_0001.JPG",
        "DCIM/101/IMG_0002.JPG", "Teslim/Secim/A001C001.mov"}) {
    const fs::path target = h.card.root() / path;
    const std::string bytes = read_file(target);
    std::string flipped = bytes;
    flipped[3] = static_cast<char>(flipped[3] ^ 0x01);
    write_file(target, flipped);
    const json result = h.verify();
    EXPECT_EQ(result["saglam"], 6) << path;
    ASSERT_EQ(result["degismis"].size(), 1u) << path << result;
    EXPECT_EQ(result["degismis"][0]["yol"], path);
    EXPECT_EQ(result["eksik"], json::array()) << path;
    EXPECT_EQ(result["denetlenmeyen"], json::array()) << path;
    write_file(target, bytes);
  }
}

TEST(MhlOtherTools, ARecordedRenameVerifiesWithNothingMissing) {
  ReferenceHistory h;
  // The clip and a folder renamed on the card, as a rename-detecting run
  // records them: the new path with its hash, the old one as previous path.
  fs::rename(h.card.root() / "Clips/A001C002.mov", h.card.root() / "Clips/A001C002_v2.mov");
  fs::rename(h.card.root() / "DCIM/101", h.card.root() / "DCIM/102");
  h.card.generation(
      {file("Clips/A001C002_v2.mov", {{HashFormat::Xxh64, "verified"}}, "Clips/A001C002.mov"),
       folder("DCIM/102", "DCIM/101"),
       file("DCIM/102/IMG_0002.JPG", {{HashFormat::Xxh3, "verified"}}, "DCIM/101/IMG_0002.JPG"),
       folder("Clips"), folder("DCIM")});
  h.card.expect_schema_valid();
  const json result = h.verify();
  EXPECT_EQ(result, json::parse(R"({"toplam":7,"saglam":7,"degismis":[],"eksik":[],"okunamayan":[],
                                    "durduruldu":false,"denetlenmeyen":[]})"));

  // The new path carries the hash: a changed byte shows under the new name.
  write_file(h.card.root() / "Clips/A001C002_v2.mov", "clip two bytez");
  EXPECT_EQ(h.verify()["degismis"], json::parse(R"([{"sira":1,"yol":"Clips/A001C002_v2.mov"}])"));

  // Two clips that swapped names in one generation are both still expected.
  write_file(h.card.root() / "Clips/A001C002_v2.mov", "clip two bytes");
  fs::rename(h.card.root() / "Clips/A001C001.mov", h.card.root() / "swap");
  fs::rename(h.card.root() / "Clips/A001C003.mov", h.card.root() / "Clips/A001C001.mov");
  fs::rename(h.card.root() / "swap", h.card.root() / "Clips/A001C003.mov");
  h.card.generation(
      {file("Clips/A001C001.mov", {{HashFormat::Xxh128, "verified"}}, "Clips/A001C003.mov"),
       file("Clips/A001C003.mov", {{HashFormat::Md5, "verified"}}, "Clips/A001C001.mov")});
  const json swapped = h.verify();
  EXPECT_EQ(swapped["toplam"], 7) << swapped;
  EXPECT_EQ(swapped["saglam"], 7) << swapped;
}

}  // namespace
}  // namespace corvak::mhl
