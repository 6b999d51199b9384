// The native player's commands through corvak-driver, which has no window:
// every refusal comes before any player is touched, the commands that need
// no player succeed, and an open answers that the web view has no parent.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "support/driver_run.h"

namespace corvak::komut {
namespace {
namespace fs = std::filesystem;
using json = nlohmann::json;

// The full error text, prefix and JSON key together, that a refused yerel_komut answers with.
const std::string kUnknown = "corvak:error:{\"key\":\"error.unknown\"}";

// What one driver run left behind: standard output parsed line by line, and standard error as
// plain text. Answers are found by id, not by position; an id without an answer gives null.
struct Outcome {
  std::vector<json> lines;
  std::string err;
  json answer(int id) const {
    for (const auto& l : lines)
      if (l.contains("id") && l["id"] == id) return l;
    return nullptr;
  }
};

// All requests at once, with the driver's standard error kept.
Outcome run_driver(const testing::DriverHome& home, const std::vector<json>& requests) {
  std::string input;
  for (const auto& r : requests) input += r.dump() + "\n";
  const fs::path in = home.path() / "in.jsonl", out = home.path() / "out.jsonl",
                 err = home.path() / "err.txt";
  // The unnamed stream is destroyed at the end of this statement, which writes the file out before
  // the driver reads it.
  std::ofstream(in) << input;
  // The variables stand in front of the command and so apply to the driver alone. The quotes keep
  // paths with spaces in one piece.
  const std::string command = "CORVAK_DRIVER_SQL=1 " + home.environment() + "'" +
                              CORVAK_BINARY_DIR + "/bin/corvak-driver' < '" + in.string() +
                              "' > '" + out.string() + "' 2> '" + err.string() + "'";
  // system returns after the driver has exited, so both output files are complete when they are
  // read below.
  EXPECT_EQ(std::system(command.c_str()), 0);
  Outcome o;
  std::ifstream lines(out);
  for (std::string line; std::getline(lines, line);) o.lines.push_back(json::parse(line));
  std::ifstream e(err);
  o.err.assign(std::istreambuf_iterator<char>(e), {});
  return o;
}

json frame(double x, double y, double w, double h) {
  return {{"x", x}, {"y", y}, {"w", w}, {"h", h}};
}

// Works on its own copy of base: a key present in both takes the value from more. So with(open,
// {{"w", -1}}) changes the width and keeps the path and the other fields of open.
json with(json base, const json& more) {
  for (auto& [k, v] : more.items()) base[k] = v;
  return base;
}

TEST(NativePlayerThroughTheDriver, RefusalsAndAnswersWithoutAWindow) {
  testing::DriverHome home;
  const fs::path clip = home.path() / "footage" / "a.mp4";
  fs::create_directories(clip.parent_path());
  std::ofstream(clip) << "not really a clip";
  // This file exists on disk but gets no row, so its refusal depends on the catalogue and not on a
  // missing file.
  const fs::path stranger = home.path() / "footage" / "b.mp4";
  std::ofstream(stranger) << "not catalogued";

  std::vector<json> requests;
  // An empty err means that success is expected and ok is compared; otherwise only the error text
  // is.
  struct Expect {
    int id;
    json ok;          // the answer when it succeeds
    std::string err;  // else the error text
  };
  std::vector<Expect> expected;
  int id = 1;
  // Stores a request and its expectation under the same id; the 0 the callers pass is overwritten
  // here.
  auto ask = [&](const std::string& cmd, const json& args, Expect e) {
    e.id = id;
    requests.push_back({{"id", id++}, {"cmd", cmd}, {"args", args}});
    expected.push_back(e);
  };
  // Goes first so that the clip has its row before any player command, and so that it takes index
  // 0. The counted ids start at 1, which makes requests[e.id] the request with that id in the
  // messages below. The size 17 is the length of the text written to the clip.
  requests.push_back({{"id", 999},
                      {"sql", "INSERT INTO files (path, file_name, size, created_at) VALUES ('" +
                                  clip.string() + "', 'a.mp4', 17, 0)"}});
  // The frame has no width and no height, yet a request built on it gets as far as the missing
  // window: only negative sizes are refused as a frame.
  const json open = with(frame(0, 0, 0, 0), {{"yol", clip.string()}, {"acilis", 1}});

  // Nothing is open: an all-zero snapshot, and closing twice works.
  ask("yerel_durum", json::object(),
      {0, json{{"acilis", 0},
               {"an", 0.0},
               {"sure", 0.0},
               {"oynuyor", false},
               {"hazir", false},
               {"goruntu_hazir", false},
               {"dusen_kare", nullptr}}});
  ask("yerel_kapat", json::object(), {0, nullptr});
  ask("yerel_kapat", json::object(), {0, nullptr});
  // Entries that cannot be prepared, such as the empty path, do not make the whole list fail.
  ask("yerel_hazirla", {{"yollar", {clip.string(), "", "/etc/passwd"}}}, {0, nullptr});

  // yerel_ac: the direction, the frame, the path, then the missing window.
  ask("yerel_ac", with(open, {{"gecisYon", 3}, {"hareketAz", true}}),
      {0, nullptr, "yerel oynatıcı: geçersiz geçiş yönü"});
  ask("yerel_ac", with(open, {{"w", -1}}), {0, nullptr, "yerel oynatıcı: geçersiz çerçeve"});
  // In turn: a file without a row, a web address, a relative path and a folder.
  for (const std::string& yol : {stranger.string(), std::string("https://example.com/a.mp4"),
                                 std::string("footage/a.mp4"), home.path().string()})
    ask("yerel_ac", with(open, {{"yol", yol}}),
        {0, nullptr, "yerel oynatıcı: oynatılabilir bir katalog dosyası değil"});
  ask("yerel_ac", with(open, {{"gecisYon", 1}}),
      {0, nullptr, "yerel oynatıcı: web görünümünün üst görünümü yok"});
  ask("yerel_konum", with(frame(1, 2, 3, 4), {{"gorunur", true}, {"yuzey", "Space"}}),
      {0, nullptr, "yerel oynatıcı: web görünümünün üst görünümü yok"});
  // The negative width is reported instead of the missing window, so the frame is checked first
  // here too.
  ask("yerel_konum", with(frame(1, 2, -3, 4), {{"gorunur", true}}),
      {0, nullptr, "yerel oynatıcı: geçersiz çerçeve"});

  // yerel_komut: refusals are error.unknown; accepted actions do nothing here.
  for (const json& refused :
       {json{{"tur", "hiz"}, {"deger", 0}}, json{{"tur", "hiz"}, {"deger", -1}},
        json{{"tur", "hiz"}, {"deger", 1e39}}, json{{"tur", "kare"}, {"deger", 2}},
        json{{"tur", "kare"}, {"deger", 0.5}}, json{{"tur", "dongu"}, {"deger", 2}},
        json{{"tur", "ses"}}, json{{"tur", "ara"}, {"deger", -1}}, json{{"tur", "dur"}}})
    ask("yerel_komut", refused, {0, nullptr, kUnknown});
  // A ses of 1.5 or -2 is accepted; the ses refused above has no deger at all. The refused hiz of
  // 1e39 is positive but larger than a float can hold.
  for (const json& accepted :
       {json{{"tur", "oynat"}}, json{{"tur", "ses"}, {"deger", 1.5}},
        json{{"tur", "ses"}, {"deger", -2}}, json{{"tur", "hdr"}, {"deger", 0}},
        json{{"tur", "hdr"}, {"deger", 1}}, json{{"tur", "hiz"}, {"deger", 2}},
        json{{"tur", "doldur"}, {"deger", 1}}, json{{"tur", "lut"}, {"lut", nullptr}}})
    ask("yerel_komut", accepted, {0, nullptr});

  // The LUT payload's checks.
  auto cube = [](std::uint64_t n, std::size_t values) {
    // The edge length and the number of values are given separately, so that they can disagree. A
    // matching cube has n * n * n * 3 values.
    return json{{"boyut", n},
                {"veri", json(std::vector<double>(values, 0.5))},
                {"alt", {0, 0, 0}},
                {"ust", {1, 1, 1}}};
  };
  // The largest size accepted here: 65 * 65 * 65 * 3 = 823875 values.
  ask("yerel_komut", {{"tur", "lut"}, {"lut", cube(65, 823'875)}}, {0, nullptr});
  // The first two have the right number of values, so their sizes 66 and 1 are what is refused.
  // The third has a valid size but 23 values instead of 2 * 2 * 2 * 3 = 24.
  for (const json& bad : {cube(66, 66 * 66 * 66 * 3), cube(1, 3), cube(2, 23)})
    ask("yerel_komut", {{"tur", "lut"}, {"lut", bad}}, {0, nullptr, kUnknown});
  json nan_cube = cube(2, 24);
  nan_cube["veri"][5] = nullptr;  // NaN reaches JSON as null
  ask("yerel_komut", {{"tur", "lut"}, {"lut", nan_cube}}, {0, nullptr, kUnknown});
  json flat_blue = cube(2, 24);
  // Blue now runs from 0 to 0, an empty input range, while red and green stay valid.
  flat_blue["ust"] = {1, 1, 0};
  ask("yerel_komut", {{"tur", "lut"}, {"lut", flat_blue}}, {0, nullptr, kUnknown});

  const Outcome o = run_driver(home, requests);
  ASSERT_EQ(o.answer(999).value("ok", json("missing")), nullptr) << o.answer(999).dump();
  for (const auto& e : expected) {
    const json a = o.answer(e.id);
    if (e.err.empty()) {
      EXPECT_TRUE(a.contains("ok")) << requests[e.id].dump() << " -> " << a.dump();
      // The presence check guards the lookup: reading a missing key from a const json is
      // undefined.
      if (a.contains("ok")) EXPECT_EQ(a["ok"], e.ok) << requests[e.id].dump();
    } else {
      EXPECT_EQ(a.value("err", json()), e.err) << requests[e.id].dump() << " -> " << a.dump();
    }
  }
  // The answers above all carry the same error.unknown, so the reason for a refusal shows only on
  // standard error. Each text includes its line end, so nothing may follow it on the line.
  for (const std::string& line :
       {"[yerel oynatıcı] yerel_komut: bilinmeyen tür 'dur'\n",
        "[yerel oynatıcı] yerel_komut: hiz için sıfırdan büyük bir değer gerekli\n",
        "[yerel oynatıcı] yerel_komut: ses için 0–1 arası bir değer gerekli\n",
        "[yerel oynatıcı] yerel LUT: geçersiz boyut veya RGB sayısı\n",
        "[yerel oynatıcı] yerel LUT: sonlu olmayan RGB değeri\n",
        "[yerel oynatıcı] yerel LUT: geçersiz giriş aralığı\n"})
    EXPECT_NE(o.err.find(line), std::string::npos) << line << "\n" << o.err;
}

}  // namespace
}  // namespace corvak::komut
