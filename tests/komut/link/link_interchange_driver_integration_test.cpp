// Projects that hold up in other tools, through corvak-driver on clips made
// by ffmpeg: every clip at its file's own rate on table-rate timelines,
// markers inside their clips, a name an exFAT drive takes, and a delivery
// folder that still verifies as an ASC MHL tool reads it once a project and
// a sheet are written into it.
#include <fnmatch.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "komut/katalog/imported_clips.h"
#include "support/export_args.h"
#include "support/mounts.h"
#include "support/temp_dir.h"

namespace corvak {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using katalog::testing::request;

const json kWords = {{"secmeler", "Selects"},        {"tumu", "All"},
                     {"kayit", "Recording"},         {"liste", "Shot list"},
                     {"odak_kacik", "Out of focus"}, {"sarsinti", "Camera shake"}};

// "a/b" or "a" seconds as a number; "0s" is 0.
double seconds_of(std::string text) {
  // The suffix is optional because two notations come through here: "1001/24000s" from an FCPXML
  // attribute, giving 0.0417083, and "30000/1001" from ffprobe, giving 29.97003. An empty string,
  // which a missing attribute yields, makes std::stod throw, so the test fails there instead of
  // going on with 0.
  if (text.ends_with('s')) text.pop_back();
  const auto slash = text.find('/');
  if (slash == std::string::npos) return std::stod(text);
  return std::stod(text.substr(0, slash)) / std::stod(text.substr(slash + 1));
}

// The output goes through the file `out`, overwritten by each call, because std::system hands back
// only a status. A failed command gives an empty string, the same as one that printed nothing.
std::string run_text(const std::string& command, const fs::path& out) {
  if (std::system((command + " > '" + out.string() + "' 2>/dev/null").c_str()) != 0) return {};
  return corvak::testing::read_file(out);
}

// Both fields stay 0 when ffprobe fails, which is why the asset loop asserts that `frame` is above
// 0 before it builds a tolerance from it.
struct Probed {
  double duration = 0;  // the video stream's, seconds
  double frame = 0;     // one frame, seconds
};

// Returns an empty string for a valid document and a message naming the file otherwise, so a
// comparison with "" prints which document failed. What xmllint reports goes to the test's own
// output.
std::string lint(const fs::path& file, const std::string& dtd) {
  const std::string command = "xmllint --noout --dtdvalid '" + std::string(CORVAK_SOURCE_DIR) +
                              "/tests/fixtures/link/" + dtd + "' '" + file.string() + "' 2>&1";
  return std::system(command.c_str()) == 0 ? "" : "invalid: " + file.string();
}

// The helpers run in a fixed order: import_rates makes the clips and learns their ids, deliver
// copies them and records each copy against its id, and link_args turns the same list into a
// request. deliver needs the ids filled in, since they go straight into export_items.
class LinkInterchangeTest : public katalog::testing::ImportedClipsTest {
 protected:
  struct Made {
    fs::path file;
    std::int64_t id = 0;
  };

  // Clips of 2 s at the given ffmpeg rates, imported.
  std::vector<Made> import_rates(const std::vector<std::string>& rates,
                                 const std::string& seconds = "2") {
    const fs::path card = home_.path() / "kart";
    fs::create_directories(card);
    std::vector<Made> made;
    for (std::size_t i = 0; i < rates.size(); ++i) {
      // Named by position in `rates`, so "30000/1001" at index 5 becomes R5.mov. The distinct
      // names matter later, when deliver copies all clips into one flat folder.
      const fs::path file = card / ("R" + std::to_string(i) + ".mov");
      // The semicolon before the frame field asks ffmpeg for drop-frame timecode, which belongs to
      // NTSC rates, so only the 30000/1001 clip gets it. Its timecode also starts at one hour
      // instead of zero.
      const bool drop = rates[i] == "30000/1001";
      const std::string command =
          "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=64x48:rate=" + rates[i] +
          ":duration=" + seconds + " -c:v mpeg4 -an " + (drop ? "-timecode '01:00:00;00' " : "") +
          "'" + file.string() + "'";
      // EXPECT and not ASSERT, here and below, because the fatal form needs a function that
      // returns void.
      EXPECT_EQ(std::system(command.c_str()), 0) << command;
      made.push_back({file, 0});
    }
    const auto imported = home_.run(
        {request(1, "import_batch", {{"kokler", json::array({{{"path", card.string()}}})}})});
    EXPECT_TRUE(imported.answer(1).contains("ok")) << imported.answer(1).dump() << imported.log;
    for (auto& m : made) {
      // Ids are read back from the catalogue by path. A clip without a row keeps id 0 and has
      // already failed the size check above the assignment.
      const auto found = rows("SELECT id FROM files WHERE path = '" + m.file.string() + "'");
      EXPECT_EQ(found.size(), 1u) << m.file;
      if (!found.empty()) m.id = std::stoll(found[0]);
    }
    return made;
  }

  // Copies into `target`, recorded as one export.
  void deliver(const std::vector<Made>& clips, const fs::path& target) {
    fs::create_directories(target);
    // The export id is fixed at 1. OR IGNORE means a second call would keep the first row, with
    // its dest_root and count, and still attach its new items to that export.
    exec("INSERT OR IGNORE INTO exports (id, dest_root, mode, ran_at, count) VALUES (1, '" +
         target.string() + "', 'copy', 1, " + std::to_string(clips.size()) + ")");
    for (const auto& clip : clips) {
      const fs::path copy = target / clip.file.filename();
      fs::copy_file(clip.file, copy, fs::copy_options::overwrite_existing);
      exec(
          "INSERT INTO export_items (export_id, file_id, old_path, new_path, klasorler) VALUES "
          "(1, " +
          std::to_string(clip.id) + ", '" + clip.file.string() + "', '" + copy.string() + "', '')");
    }
  }

  // `hedef` need not be the folder deliver filled: the exFAT test writes its projects onto a drive
  // while the copies lie under home_.
  json link_args(const std::vector<Made>& clips, const fs::path& hedef, const std::string& proje,
                 const std::string& bicim) const {
    std::vector<std::int64_t> ids;
    for (const auto& c : clips) ids.push_back(c.id);
    return {{"ids", ids},
            {"hedef", hedef.string()},
            {"proje", proje},
            {"bicim", bicim},
            {"sozluk", kWords}};
  }

  Probed probe(const fs::path& file) {
    // Without section wrappers ffprobe prints plain key=value lines, which the loop picks by
    // prefix, so their order does not matter. The rate is inverted to a frame length: "30000/1001"
    // gives 1001/30000, about 0.033367 s.
    const std::string out = run_text(
        "ffprobe -v error -select_streams v:0 -show_entries stream=duration,r_frame_rate "
        "-of default=nw=1 '" +
            file.string() + "'",
        scratch_.path() / "probe.txt");
    Probed p;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("duration=")) p.duration = std::stod(line.substr(9));
      if (line.starts_with("r_frame_rate=")) p.frame = 1.0 / seconds_of(line.substr(13));
    }
    return p;
  }

  corvak::testing::TempDir scratch_;
};

TEST_F(LinkInterchangeTest, EveryClipKeepsItsFilesRateAndLengthOnTableRateTimelines) {
  // 15, 12.5 and 20 have no entry in the timeline table further down, while the other five do.
  // Assets must still keep those three rates, and only the sequences have to move to a rate from
  // the table.
  const std::vector<std::string> rates = {"15", "12.5",       "20",         "24",
                                          "25", "30000/1001", "60000/1001", "120"};
  const auto clips = import_rates(rates);
  const fs::path hedef = home_.path() / "teslim";
  deliver(clips, hedef);
  const auto run =
      home_.run({request(1, "link_hazirla", link_args(clips, hedef, "Rates", "fcpxml")),
                 request(2, "link_hazirla", link_args(clips, hedef, "Rates", "xmeml"))});
  ASSERT_EQ(run.status, 0) << run.log;
  ASSERT_TRUE(run.answer(1).contains("ok")) << run.answer(1).dump() << run.log;
  ASSERT_TRUE(run.answer(2).contains("ok")) << run.answer(2).dump();
  const fs::path fcpxml = run.answer(1)["ok"]["yol"].get<std::string>();
  const fs::path xmeml = run.answer(2)["ok"]["yol"].get<std::string>();
  EXPECT_EQ(lint(fcpxml, "fcpxml.dtd"), "");
  EXPECT_EQ(lint(xmeml, "xmeml.dtd"), "");

  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_file(fcpxml.c_str()));
  // Assets and sequences name their format by id, so both checks look up the frame length here. An
  // unknown id yields an empty string, which makes seconds_of throw and is not in the table
  // either.
  std::map<std::string, std::string> frame_of;
  for (const auto& format : doc.select_nodes("//format"))
    frame_of[format.node().attribute("id").value()] =
        format.node().attribute("frameDuration").value();
  int assets = 0;
  for (const auto& found : doc.select_nodes("//asset")) {
    const auto asset = found.node();
    // The asset's name doubles as the file name of the delivered copy, which works because deliver
    // puts the copies directly in `hedef`.
    const Probed p = probe(hedef / asset.attribute("name").value());
    ASSERT_GT(p.frame, 0) << asset.attribute("name").value();
    const double frame = seconds_of(frame_of[asset.attribute("format").value()]);
    EXPECT_NEAR(frame, p.frame, p.frame * 0.001) << asset.attribute("name").value();
    // The length may be off by up to one frame of the file itself. The extra 1e-9 absorbs
    // floating-point error when the difference is exactly one frame.
    EXPECT_NEAR(seconds_of(asset.attribute("duration").value()), p.duration, p.frame + 1e-9)
        << asset.attribute("name").value();
    ++assets;
  }
  // Without this count a document with no assets would pass, as the loop would check nothing.
  EXPECT_EQ(assets, static_cast<int>(rates.size()));
  // Compared as text, not as numbers: a 24 fps timeline has to be written "100/2400s", and the
  // equal "1/24s" would fail.
  const std::set<std::string> table = {"1001/24000s", "100/2400s",   "100/2500s",  "1001/30000s",
                                       "100/3000s",   "1001/48000s", "100/4800s",  "100/5000s",
                                       "1001/60000s", "100/6000s",   "100/10000s", "1001/120000s",
                                       "100/12000s",  "100/24000s"};
  int sequences = 0;
  for (const auto& found : doc.select_nodes("//sequence")) {
    EXPECT_TRUE(table.contains(frame_of[found.node().attribute("format").value()]))
        << frame_of[found.node().attribute("format").value()];
    ++sequences;
  }
  EXPECT_GT(sequences, 0);

  pugi::xml_document x;
  ASSERT_TRUE(x.load_file(xmeml.c_str()));
  int files = 0;
  // Only elements that carry an address are taken, so a bare reference to a file described
  // elsewhere is passed over and the final count means one full description per clip.
  for (const auto& found : x.select_nodes("//file[pathurl]")) {
    const auto file = found.node();
    const Probed p = probe(hedef / file.child_value("name"));
    const auto rate = file.child("rate");
    const double base = std::stod(rate.child_value("timebase"));
    const bool ntsc = std::string_view(rate.child_value("ntsc")) == "TRUE";
    // xmeml splits a rate into a whole timebase and an NTSC flag: 30 with TRUE is 1001/30000 s a
    // frame, 25 with FALSE is 0.04 s. Durations are frame counts, so 60 frames at the first rate
    // are 2.002 s.
    const double frame = ntsc ? 1001.0 / (base * 1000.0) : 1.0 / base;
    EXPECT_NEAR(std::stod(file.child_value("duration")) * frame, p.duration, frame + 1e-9)
        << file.child_value("name");
    // The flag is expected when neither the frame in milliseconds nor the rate is whole. At 24 fps
    // the frame is 41.67 ms but the rate is whole, so FALSE; at 12.5 the rate is not whole but the
    // frame is 80 ms, so FALSE; at 30000/1001 both are fractional, so TRUE.
    EXPECT_EQ(ntsc, p.frame * 1000 != std::round(p.frame * 1000) &&
                        std::round(1 / p.frame) != 1 / p.frame)
        << file.child_value("name");
    ++files;
  }
  EXPECT_EQ(files, static_cast<int>(rates.size()));
}

TEST_F(LinkInterchangeTest, MarkersPastTheEndLandInsideTheClipOrNowhere) {
  const auto clips = import_rates({"24"}, "3");
  const fs::path hedef = home_.path() / "teslim";
  deliver(clips, hedef);
  // Two note lines, joined by a newline, each with a time in brackets. In a 3 s clip the first
  // ("very late") lies past the end and the second ("early") at 1 s is inside.
  exec("UPDATE files SET note = '[0:02:01] çok geç' || char(10) || '[0:01] erken' WHERE id = " +
       std::to_string(clips[0].id));
  // The first range starts inside the clip at 2.5 s and runs past its end at 3 s; the second is a
  // point wholly outside, at 8 s. Both are expected in the projects, pulled inside, unlike the
  // late note line, which is dropped.
  const auto run = home_.run({
      request(1, "add_clip_range", {{"fileId", clips[0].id}, {"startMs", 2500}, {"endMs", 9000}}),
      request(2, "add_clip_range", {{"fileId", clips[0].id}, {"startMs", 8000}, {"endMs", 8000}}),
      request(3, "link_hazirla", link_args(clips, hedef, "Late", "fcpxml")),
      request(4, "link_hazirla", link_args(clips, hedef, "Late", "xmeml")),
  });
  ASSERT_EQ(run.status, 0) << run.log;
  for (int i = 1; i <= 4; ++i)
    ASSERT_TRUE(run.answer(i).contains("ok")) << i << run.answer(i).dump() << run.log;

  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_file(run.answer(3)["ok"]["yol"].get<std::string>().c_str()));
  // The clip as a direct child of the event, not one placed in a sequence. Its markers are timed
  // on the same clock as its `start`, so the end is start plus duration and not duration alone.
  const auto clip = doc.select_node("//event/asset-clip").node();
  ASSERT_TRUE(clip);
  const double start = seconds_of(clip.attribute("start").value());
  const double end = start + seconds_of(clip.attribute("duration").value());
  int inside = 0;
  for (const char* kind : {"marker", "rating"})
    for (const auto& found : clip.select_nodes(kind)) {
      const double s = seconds_of(found.node().attribute("start").value());
      const double d = seconds_of(found.node().attribute("duration").value());
      // A start must lie strictly before the end, while the extent may touch it. For a clip from 0
      // to 3 s at 24 fps, a one-frame marker at 71/24 s passes and one at 3 s does not.
      EXPECT_LT(s, end) << kind;
      EXPECT_LE(s + d, end + 1e-9) << kind;
      ++inside;
    }
  EXPECT_GE(inside, 2);

  pugi::xml_document x;
  ASSERT_TRUE(x.load_file(run.answer(4)["ok"]["yol"].get<std::string>().c_str()));
  const auto master = x.select_node("//clip[ismasterclip='TRUE']").node();
  ASSERT_TRUE(master);
  // Counted in frames, as are the markers' in and out: 3 s at 24 fps is 72, so the last frame a
  // marker can start on is 71.
  const long duration = std::stol(master.child_value("duration"));
  int markers = 0;
  for (const auto& found : master.select_nodes("marker")) {
    const auto marker = found.node();
    EXPECT_NE(std::string(marker.child_value("name")), "çok geç");
    EXPECT_LT(std::stol(marker.child_value("in")), duration) << marker.child_value("name");
    EXPECT_LE(std::stol(marker.child_value("out")), duration) << marker.child_value("name");
    ++markers;
  }
  EXPECT_EQ(markers, 3);  // the range, the point, and "erken"
}

TEST_F(LinkInterchangeTest, AProjectNameAnExfatDriveTakesIsWrittenAndAnswered) {
  // The copies stay under home_, and only the projects go to the drive, so the test is about the
  // file name and not about copying media onto exFAT.
  const auto clips = import_rates({"25"}, "1");
  deliver(clips, home_.path() / "teslim");
  corvak::testing::ImageMount drive("exfat", "", scratch_.path() / "exfat", "16M");
  if (!drive.mounted()) GTEST_SKIP() << drive.why_not();
  // exFAT forbids the characters <, >, " and ?, and each becomes a hyphen, while & stays. The
  // second name also loses its trailing dot and space: "Day?1. " ends up as "Day-1".
  const auto run = home_.run(
      {request(1, "link_hazirla", link_args(clips, drive.path(), "Tek <1> & \"bir\"", "resolve")),
       request(2, "link_hazirla", link_args(clips, drive.path(), "Day?1. ", "xmeml"))});
  ASSERT_EQ(run.status, 0) << run.log;
  ASSERT_TRUE(run.answer(1).contains("ok")) << run.answer(1).dump() << run.log;
  EXPECT_EQ(run.answer(1)["ok"]["yol"], (drive.path() / "Tek -1- & -bir-.fcpxml").string());
  EXPECT_TRUE(fs::exists(drive.path() / "Tek -1- & -bir-.fcpxml"));
  EXPECT_TRUE(fs::exists(drive.path() / "Tek -1- & -bir- \u2014 Resolve.csv"));
  ASSERT_TRUE(run.answer(2).contains("ok")) << run.answer(2).dump();
  EXPECT_EQ(run.answer(2)["ok"]["yol"], (drive.path() / "Day-1.xml").string());
}

// The history as the public ASC MHL tool reads it for a verify: the newest
// generation's ignore patterns, every file below the root either listed by
// some generation or ignored, every listed file there and not ignored.
struct HistoryReading {
  std::vector<std::string> unlisted;        // files neither listed nor ignored
  std::vector<std::string> listed_ignored;  // listed files a pattern hides
  std::vector<std::string> listed_missing;
  // Taken from the last manifest in name order; empty if there is none.
  std::string newest_process;
};

bool ignored(const std::vector<std::string>& patterns, const fs::path& relative, bool is_dir) {
  // A trailing slash limits a pattern to directories. Matching uses the last path component only,
  // so a pattern such as "*.tmp" hides files at every depth. The pattern is copied because the
  // slash is cut off before the match.
  for (std::string pattern : patterns) {
    const bool dirs_only = pattern.ends_with('/');
    if (dirs_only) pattern.pop_back();
    if (dirs_only && !is_dir) continue;
    if (::fnmatch(pattern.c_str(), relative.filename().c_str(), 0) == 0) return true;
  }
  return false;
}

HistoryReading read_history(const fs::path& root) {
  HistoryReading reading;
  std::set<std::string> listed;
  std::vector<fs::path> manifests;
  for (const auto& e : fs::directory_iterator(root / "ascmhl"))
    if (e.path().extension() == ".mhl") manifests.push_back(e.path());
  // ASC MHL manifest names begin with a zero-padded generation number, so name order is generation
  // order. The loop below counts on the newest one coming last.
  std::ranges::sort(manifests);
  std::vector<std::string> patterns;
  for (const auto& m : manifests) {
    pugi::xml_document doc;
    EXPECT_TRUE(doc.load_file(m.c_str())) << m;
    for (const auto& p : doc.select_nodes("/hashlist/hashes/hash/path"))
      listed.insert(p.node().child_value());
    // Listed paths add up over all generations, but patterns are replaced at each step, so only
    // those of the newest manifest are left for the walk.
    patterns.clear();
    for (const auto& p : doc.select_nodes("/hashlist/processinfo/ignore/pattern"))
      patterns.push_back(p.node().child_value());
    reading.newest_process = doc.select_node("/hashlist/processinfo/process").node().child_value();
  }
  std::set<std::string> seen;
  // The iterator is kept in hand, not hidden in a range-for, because skipping a directory needs a
  // call on it. An ignored directory is not entered, so the files below it count as ignored even
  // if their own names match no pattern.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const fs::path relative = it->path().lexically_relative(root);
    const bool is_dir = it->is_directory();
    if (ignored(patterns, relative, is_dir)) {
      if (is_dir) it.disable_recursion_pending();
      continue;
    }
    if (is_dir) continue;
    seen.insert(relative.generic_string());
    if (!listed.contains(relative.generic_string()))
      reading.unlisted.push_back(relative.generic_string());
  }
  // A path that is on disk but was not seen by the walk was hidden by a pattern. Existence is
  // tested first, so a missing file is not reported as ignored as well.
  for (const auto& path : listed) {
    if (!fs::exists(root / path))
      reading.listed_missing.push_back(path);
    else if (!seen.contains(path))
      reading.listed_ignored.push_back(path);
  }
  return reading;
}

TEST_F(LinkInterchangeTest, ADeliveryStillVerifiesOnceProjectsAndASheetAreWrittenIntoIt) {
  corvak::testing::TmpfsMount target("3G");
  if (!target.mounted()) GTEST_SKIP() << "mounting tmpfs needs root";
  const auto ids = import_clips(3);
  ASSERT_EQ(ids.size(), 3u);
  const json rules = corvak::testing::export_rules();
  // The export's destination plus its profile name: the projects must land in the folder that
  // holds the delivery's `ascmhl` history.
  const fs::path root = target / "teslim" / "Teslim";
  json link = {{"ids", ids},
               {"hedef", root.string()},
               {"proje", "Teslim 2"},
               {"bicim", "resolve"},
               {"sozluk", kWords}};
  json other = link;
  other["proje"] = "Kurgu";
  other["bicim"] = "fcpxml";
  const auto delivered = home_.run({
      request(1, "export_apply",
              {{"ids", ids},
               {"rules", rules},
               {"dest", (target / "teslim").string()},
               {"dest2", nullptr},
               {"profile", "Teslim"},
               {"baglam", {{"kapanis", "yok"}}}}),
  });
  ASSERT_TRUE(delivered.answer(1).contains("ok")) << delivered.answer(1).dump() << delivered.log;
  // A project, then two more side by side, one with its sheet: each gets a
  // generation of its own.
  const auto first = home_.run({request(1, "link_hazirla", other)});
  ASSERT_TRUE(first.answer(1).contains("ok")) << first.answer(1).dump() << first.log;
  // "Kurgu" already exists from the run before, so this request has to take "Kurgu 2", while the
  // other writes two files, the project and its sheet.
  const auto run = home_.run({
      request(1, "link_hazirla", other),
      request(2, "link_hazirla", link),
  });
  ASSERT_EQ(run.status, 0) << run.log;
  for (int i : {1, 2})
    ASSERT_TRUE(run.answer(i).contains("ok")) << i << run.answer(i).dump() << run.log;
  ASSERT_TRUE(fs::exists(root / "Teslim 2.fcpxml"));
  ASSERT_TRUE(fs::exists(root / "Teslim 2 \u2014 Resolve.csv"));
  ASSERT_TRUE(fs::exists(root / "Kurgu.fcpxml"));
  ASSERT_TRUE(fs::exists(root / "Kurgu 2.fcpxml"));

  const HistoryReading reading = read_history(root);
  EXPECT_EQ(reading.unlisted, std::vector<std::string>{}) << run.log;
  EXPECT_EQ(reading.listed_ignored, std::vector<std::string>{});
  EXPECT_EQ(reading.listed_missing, std::vector<std::string>{});
  // Hashes made where the files lie, as ASC MHL names it.
  EXPECT_EQ(reading.newest_process, "in-place");
  const auto checked = home_.run({request(1, "mhl_dogrula", {{"yol", root.string()}})});
  const json verified = checked.answer(1)["ok"];
  // Three clips plus four written files: Kurgu.fcpxml, Kurgu 2.fcpxml, Teslim 2.fcpxml and the
  // Resolve sheet.
  EXPECT_EQ(verified["toplam"], 3 + 4) << verified.dump();
  EXPECT_EQ(verified["saglam"], 3 + 4) << verified.dump();
  // Every manifest and the chain still pass the published schemas.
  const fs::path schemas = fs::path(CORVAK_SOURCE_DIR) / "tests" / "fixtures" / "ascmhl";
  for (const auto& e : fs::directory_iterator(root / "ascmhl")) {
    // Manifests and the chain file have different schemas; any other file gets an empty name and
    // is skipped.
    const std::string schema = e.path().extension() == ".mhl"              ? "ASCMHL.xsd"
                               : e.path().filename() == "ascmhl_chain.xml" ? "ASCMHLDirectory.xsd"
                                                                           : "";
    if (schema.empty()) continue;
    const std::string command = "xmllint --noout --schema '" + (schemas / schema).string() + "' '" +
                                e.path().string() + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << e.path();
  }
}

}  // namespace
}  // namespace corvak
