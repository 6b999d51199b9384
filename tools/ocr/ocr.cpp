#include "ocr.h"

#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include <opencv2/imgproc.hpp>

#include "corvak_tool/conventions.h"
#include "corvak_tool/picture.h"
#include "corvak_tool/text_layout.h"

namespace corvak::tools::ocr {

namespace fs = std::filesystem;
using tools::jsonKacis;

const std::vector<TagModel>& tag_table() {
  static const std::vector<TagModel> table = {
      {"en-US", "eng"},        {"zh-Hans", "chi_sim"},  {"zh-Hant", "chi_tra"},
      {"de-DE", "deu"},        {"es-ES", "spa"},        {"ru-RU", "rus"},
      {"ko-KR", "kor"},        {"fr-FR", "fra"},        {"ja-JP", "jpn"},
      {"pt-BR", "por"},        {"tr-TR", "tur"},        {"pl-PL", "pol"},
      {"nl-NL", "nld"},        {"ar-SA", "ara"},        {"ars-SA", "ara"},
      {"it-IT", "ita"},        {"id-ID", "ind"},        {"vi-VT", "vie"},
      {"uk-UA", "ukr"},        {"ms-MY", "msa"},        {"cs-CZ", "ces"},
      {"ro-RO", "ron"},        {"da-DK", "dan"},        {"no-NO", "nor"},
      {"nb-NO", "nor"},        {"th-TH", "tha"},        {"nn-NO", "nor"},
      {"yue-Hans", "chi_sim"}, {"yue-Hant", "chi_tra"}, {"sv-SE", "swe"},
  };
  return table;
}

std::optional<std::string> traineddata_for(const std::string& tag) {
  for (const auto& row : tag_table()) {
    if (tag == row.tag) return std::string(row.traineddata);
  }
  return std::nullopt;
}

std::string tessdata_dir() {
  if (const char* prefix = std::getenv("TESSDATA_PREFIX"); prefix && *prefix) return prefix;
  for (const char* dir :
       {"/usr/share/tesseract-ocr/5/tessdata", "/usr/share/tesseract-ocr/4.00/tessdata"}) {
    if (fs::is_directory(dir)) return dir;
  }
  return "/usr/share/tesseract-ocr/5/tessdata";
}

std::vector<std::string> supported_tags(const std::string& tessdata) {
  std::vector<std::string> tags;
  for (const auto& row : tag_table()) {
    std::error_code ec;
    if (fs::is_regular_file(fs::path(tessdata) / (std::string(row.traineddata) + ".traineddata"),
                            ec)) {
      tags.push_back(row.tag);
    }
  }
  return tags;
}

namespace {
std::string base_of(const std::string& code) {
  size_t start = 0;
  while (start < code.size() && code[start] == '-') ++start;  // empty pieces are skipped
  size_t dash = code.find('-', start);
  return code.substr(start, dash == std::string::npos ? std::string::npos : dash - start);
}

std::string trim(const std::string& s, const char* chars) {
  size_t a = s.find_first_not_of(chars);
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(chars);
  return s.substr(a, b - a + 1);
}

size_t scalar_count(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}
}  // namespace

std::optional<std::string> visionEtiketi(const std::string& code,
                                         const std::vector<std::string>& desteklenen) {
  for (const auto& tag : desteklenen) {
    if (tag == code) return tag;
  }
  std::string base = base_of(code);
  for (const auto& tag : desteklenen) {
    if (base_of(tag) == base) return tag;
  }
  return std::nullopt;
}

std::vector<std::string> dilleriCozumle(const std::vector<std::string>& argumanlar,
                                        const std::vector<std::string>& desteklenen) {
  std::vector<std::string> out;
  auto it = std::find(argumanlar.begin(), argumanlar.end(), "--diller");
  if (it == argumanlar.end() || it + 1 == argumanlar.end()) return out;
  const std::string& list = *(it + 1);
  size_t start = 0;
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    std::string piece = trim(list.substr(start, comma - start), " \t");
    start = comma + 1;
    if (piece.empty()) continue;
    auto tag = visionEtiketi(piece, desteklenen);
    if (tag && std::find(out.begin(), out.end(), *tag) == out.end()) out.push_back(*tag);
  }
  return out;
}

bool dil_algila(const std::vector<std::string>& diller) {
  return std::count_if(diller.begin(), diller.end(),
                       [](const std::string& d) { return d.rfind("en", 0) != 0; }) > 1;
}

std::string join_kept_lines(const std::vector<TextLine>& lines) {
  std::string out;
  for (const auto& line : lines) {
    if (!(line.confidence >= 0.4) || line.height < 0.005) continue;
    std::string text = trim(line.text, " \t\r\n");
    if (scalar_count(text) <= 1) continue;
    if (!out.empty()) out.push_back(' ');
    out += text;
  }
  return out;
}

std::string isletim_surumu() {
  // The distribution's point release (Debian: /etc/debian_version), as
  // major.minor.patch.
  std::string version;
  std::ifstream debian("/etc/debian_version");
  std::getline(debian, version);
  if (version.empty() || !std::isdigit(static_cast<unsigned char>(version[0]))) {
    std::ifstream os("/etc/os-release");
    std::string line;
    while (std::getline(os, line)) {
      if (line.rfind("VERSION_ID=", 0) == 0) version = trim(line.substr(11), "\"");
    }
  }
  int parts[3] = {0, 0, 0};
  std::sscanf(version.c_str(), "%d.%d.%d", &parts[0], &parts[1], &parts[2]);
  return std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." + std::to_string(parts[2]);
}

namespace {

int engine_revision() {
  int major = 0;
  std::sscanf(tesseract::TessBaseAPI::Version(), "%d", &major);
  return major;
}

// One engine per language set, kept for the life of the process: starting
// Tesseract costs far more than one reading.
std::map<std::string, std::unique_ptr<tesseract::TessBaseAPI>>& engines_by_models() {
  static std::map<std::string, std::unique_ptr<tesseract::TessBaseAPI>> engines;
  return engines;
}

std::expected<tesseract::TessBaseAPI*, std::string> engine_for(
    const std::vector<std::string>& diller) {
  auto& engines = engines_by_models();
  std::string models;
  for (const auto& tag : diller) {
    auto model = traineddata_for(tag);
    if (!model || models.find(*model) != std::string::npos) continue;
    if (!models.empty()) models.push_back('+');
    models += *model;
  }
  if (models.empty()) models = "eng";
  auto& slot = engines[models];
  if (!slot) {
    auto api = std::make_unique<tesseract::TessBaseAPI>();
    if (api->Init(tessdata_dir().c_str(), models.c_str(), tesseract::OEM_LSTM_ONLY) != 0) {
      engines.erase(models);
      return std::unexpected("tesseract could not load " + models);
    }
    // Frames hold a few words anywhere, not pages: the sparse mode finds them
    // over busy pictures where the page layout takes them for a drawing.
    api->SetPageSegMode(tesseract::PSM_SPARSE_TEXT);
    slot = std::move(api);
  }
  return slot.get();
}

}  // namespace

cv::Mat bright_strokes(const cv::Mat& plane) {
  // Strokes of large words stay below a twentieth of the shorter side at the
  // reading size; flat ground is wider than that almost everywhere.
  const int shorter = std::min(plane.rows, plane.cols);
  const int side = std::max(7, int(std::lround(shorter / 19.0))) | 1;
  cv::Mat ground;
  cv::erode(plane, ground, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(side, side)));
  // The ground grown back inside the picture until it settles: only what
  // the erosion wiped out entirely (the strokes) stays below the picture.
  const cv::Mat step = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3));
  cv::Mat grown, settled;
  for (int i = 0; i < plane.rows + plane.cols; ++i) {
    if (i % 8 == 0) settled = ground.clone();
    cv::dilate(ground, grown, step);
    cv::min(grown, plane, ground);
    if (i % 8 == 7 && cv::countNonZero(ground != settled) == 0) break;
  }
  cv::Mat strokes = plane - ground;
  // Stretched to the full range, but not from noise: what stands less than
  // this far above its ground is no letter a person reads.
  constexpr double kLeastStroke = 32;
  double most = 0;
  cv::minMaxLoc(strokes, nullptr, &most);
  if (most < kLeastStroke) return cv::Mat(plane.size(), CV_8UC1, cv::Scalar(255));
  strokes.convertTo(strokes, CV_8UC1, 255.0 / most);
  return 255 - strokes;
}

std::vector<cv::Mat> reading_planes(const cv::Mat& rgb) {
  cv::Mat picture = rgb;
  // The shorter side: a portrait frame keeps its words as large as a landscape one.
  const int shorter = std::min(rgb.rows, rgb.cols);
  if (shorter > kReadingHeight) {
    const double scale = double(kReadingHeight) / shorter;
    const cv::Size size(std::max(1, int(std::lround(rgb.cols * scale))),
                        std::max(1, int(std::lround(rgb.rows * scale))));
    cv::resize(rgb, picture, size, 0, 0, cv::INTER_AREA);
  }
  cv::Mat gray;
  cv::cvtColor(picture, gray, cv::COLOR_RGB2GRAY);
  std::vector<cv::Mat> channels;
  cv::split(picture, channels);
  cv::Mat lo = cv::min(cv::min(channels[0], channels[1]), channels[2]);
  cv::Mat hi = cv::max(cv::max(channels[0], channels[1]), channels[2]);
  // A picture without colour gives the same three planes: one reading does.
  // Where only a little of it is coloured (a yellow word over black and white
  // detail), the colour itself is read, and first: there the word stands
  // alone, while the detail may take grey past the reading's time.
  cv::Mat spread = hi - lo;
  std::vector<cv::Mat> planes{gray};
  if (cv::mean(spread)[0] >= 4.0) {
    planes = {gray, lo, hi};
  } else if (cv::countNonZero(spread >= kColouredSpread) >=
             kLeastColouredShare * double(spread.total())) {
    planes = {spread, gray};
  }
  // Bright letters over detail (grey); white letters over colourful detail
  // and speckle (least channel); coloured letters over bars (largest
  // channel). A speck of a pixel or two is smoothed away first where it
  // would otherwise stand as bright as a stroke.
  const std::size_t plain = planes.size();
  for (std::size_t p = 0; p < plain; ++p) {
    if (planes[p].data == gray.data) {
      planes.push_back(bright_strokes(gray));
      continue;
    }
    cv::Mat smooth;
    cv::medianBlur(planes[p], smooth, 3);
    planes.push_back(bright_strokes(smooth));
  }
  return planes;
}

std::vector<TextLine> merge_readings(const std::vector<std::vector<ReadWord>>& readings,
                                     cv::Size plane) {
  auto folded = [](const std::string& s) {
    std::string out;
    for (unsigned char c : s)
      if (c >= 0x80 || std::isalnum(c)) out.push_back(c < 0x80 ? char(std::tolower(c)) : char(c));
    return out;
  };
  struct Kept {
    std::string key;
    const ReadWord* word;
    std::size_t reading;
  };
  // Letters and figures; of the characters beyond ASCII, all but the marks
  // of U+0080..U+00BF (« » ¢) and the general punctuation (“ ” — …).
  auto signs = [](const std::string& text) {
    std::size_t n = 0;
    for (std::size_t k = 0; k < text.size(); ++k) {
      const auto c = static_cast<unsigned char>(text[k]);
      if (c < 0x80) {
        n += std::isalnum(c) != 0;
        continue;
      }
      if ((c & 0xC0) == 0x80) continue;
      const auto next = k + 1 < text.size() ? static_cast<unsigned char>(text[k + 1]) : 0;
      n += !(c == 0xC2 || (c == 0xE2 && (next == 0x80 || next == 0x81)));
    }
    return n;
  };
  // A word the side of the frame cuts ("CTORY" where the picture scrolls
  // FACTORY out of it) is a piece, not the word a person reads.
  auto cut_by_frame = [&](const cv::Rect& box) {
    if (plane.empty() || box.empty()) return false;
    return box.x <= kFrameEdge || box.y <= kFrameEdge || box.br().x >= plane.width - kFrameEdge ||
           box.br().y >= plane.height - kFrameEdge;
  };
  std::vector<Kept> kept;
  std::vector<Kept> wholes;
  for (std::size_t r = 0; r < readings.size(); ++r)
    for (const auto& w : readings[r]) {
      if (cut_by_frame(w.box)) continue;
      const std::size_t n = signs(w.text);
      if (w.confidence >= (n <= kShortWordSigns ? kShortWordConfidence : kWordConfidence))
        kept.push_back({folded(w.text), &w, r});
      else if (w.confidence >= kWholeWordConfidence && n > kShortWordSigns &&
               n == scalar_count(w.text))
        wholes.push_back({folded(w.text), &w, r});
    }
  // Two readings of one place: most of the smaller box lies inside the other.
  auto same_place = [](const cv::Rect& a, const cv::Rect& b) {
    const double smaller = std::min(a.area(), b.area());
    return smaller > 0 && (a & b).area() >= 0.5 * smaller;
  };
  // A less sure reading that holds a sure word whole where that word stands
  // ("BEACH" at 0.67 around "CH" at 0.95): the sure letters bear the rest
  // out, and the word is the whole one.
  const std::size_t sure = kept.size();
  for (const auto& whole : wholes)
    for (std::size_t i = 0; i < sure; ++i)
      if (whole.key.size() > kept[i].key.size() &&
          whole.key.find(kept[i].key) != std::string::npos &&
          same_place(whole.word->box, kept[i].word->box)) {
        kept.push_back(whole);
        break;
      }
  // A word another reading saw whole, or saw longer, is dropped: the same
  // letters read again, or read in part over a busy background.
  std::vector<bool> drop(kept.size(), false);
  for (std::size_t i = 0; i < kept.size(); ++i) {
    // No letters, or a mark beside one sign ("“4"): a shape, not a word.
    const std::size_t n = signs(kept[i].word->text);
    if (kept[i].key.empty() || (n < 2 && n < scalar_count(kept[i].word->text))) {
      drop[i] = true;
      continue;
    }
    for (std::size_t j = 0; j < kept.size() && !drop[i]; ++j) {
      if (i == j || drop[j]) continue;
      const bool inside = kept[j].key.find(kept[i].key) != std::string::npos;
      if (inside && (kept[j].key.size() > kept[i].key.size() || j < i)) drop[i] = true;
      // The same place read otherwise by another plane ("GARP" where another
      // saw "CARPET"): the longer reading, or the surer of two as long, holds.
      const auto& a = *kept[i].word;
      const auto& b = *kept[j].word;
      if (kept[i].reading != kept[j].reading && same_place(a.box, b.box)) {
        const std::size_t na = signs(a.text), nb = signs(b.text);
        if (nb > na ||
            (nb == na && (b.confidence > a.confidence || (b.confidence == a.confidence && j < i))))
          drop[i] = true;
      }
    }
  }
  std::vector<TextLine> lines;
  std::size_t last_reading = SIZE_MAX;
  int last_line = -1;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (drop[i]) continue;
    const ReadWord& w = *kept[i].word;
    if (lines.empty() || kept[i].reading != last_reading || w.line != last_line) {
      lines.push_back({w.text, w.confidence, w.height});
    } else {
      TextLine& line = lines.back();
      line.text += " " + w.text;
      line.confidence = std::min(line.confidence, w.confidence);
      line.height = std::max(line.height, w.height);
    }
    last_reading = kept[i].reading;
    last_line = w.line;
  }
  return lines;
}

namespace {

std::expected<std::vector<TextLine>, std::string> recognise(
    const cv::Mat& rgb, const std::vector<std::string>& diller) {
  auto engine = engine_for(diller);
  if (!engine) return std::unexpected(engine.error());
  tesseract::TessBaseAPI* api = *engine;
  std::vector<std::vector<ReadWord>> readings;
  const auto planes = reading_planes(rgb);
  const auto started = std::chrono::steady_clock::now();
  for (std::size_t p = 0; p < planes.size(); ++p) {
    // The strokes planes only while the frame is well within the reader's
    // time limit: a machine busy enough to slow every reading gets the plain
    // ones for each frame rather than a reader killed in the middle.
    if (p >= planes.size() / 2 && std::chrono::steady_clock::now() - started > kStrokesBudget)
      break;
    const cv::Mat& plane = planes[p];
    const auto left = kReadingBudget - (std::chrono::steady_clock::now() - started);
    if (left <= std::chrono::milliseconds(0)) break;
    // A strokes plane holds each letter as dark as it stood above its ground,
    // and a big word over a busy picture stands higher in some letters than
    // in others: one threshold for the plane keeps only those ("PLE" of
    // TEMPLE over the fractal), the letters' own neighbourhood keeps all.
    // White ground gives no shapes of its own either way.
    api->SetVariable("thresholding_method", p >= planes.size() / 2 ? kStrokesThresholding : "0");
    api->SetImage(plane.data, plane.cols, plane.rows, 1, static_cast<int>(plane.step[0]));
    api->SetSourceResolution(300);
    // A plane that would take the frame past the reader's time limit is given
    // up, and the frame answers with what the planes before it read. The
    // engine looks at the deadline between words, not while it finds the
    // page's layout, so a plane can still run somewhat past it.
    tesseract::ETEXT_DESC monitor;
    monitor.set_deadline_msecs(static_cast<std::int32_t>(
        std::max<std::int64_t>(1, std::chrono::ceil<std::chrono::milliseconds>(left).count())));
    if (api->Recognize(&monitor) != 0) {
      api->Clear();
      if (monitor.deadline_exceeded()) break;
      return std::unexpected("recognition failed");
    }
    std::vector<ReadWord> words;
    int line = 0;
    std::unique_ptr<tesseract::ResultIterator> it(api->GetIterator());
    if (it && !it->Empty(tesseract::RIL_WORD)) {
      do {
        if (it->IsAtBeginningOf(tesseract::RIL_TEXTLINE)) ++line;
        std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_WORD));
        if (!text) continue;
        int l, t, r, b;
        const bool boxed = it->BoundingBox(tesseract::RIL_WORD, &l, &t, &r, &b);
        const double height = boxed ? double(b - t) / plane.rows : 0;
        words.push_back({text.get(), it->Confidence(tesseract::RIL_WORD) / 100.0, height, line,
                         boxed ? cv::Rect(l, t, r - l, b - t) : cv::Rect()});
      } while (it->Next(tesseract::RIL_WORD));
    }
    api->Clear();
    readings.push_back(std::move(words));
  }
  return merge_readings(readings, planes.front().size());
}

std::expected<cv::Mat, std::string> load(const std::string& path) {
  auto bytes = tools::read_file(path, size_t(256) << 20);
  if (!bytes) return std::unexpected(bytes.error());
  return tools::decode_picture(*bytes);
}

void teshis(const std::string& text) {
  std::string line = text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

Okuma kareyiOku(const std::string& path, const Settings& s) {
  Okuma o;
  auto picture = load(path);
  if (!picture) {
    o.hata = "goruntu acilamadi";
    return o;
  }
  auto lines = recognise(*picture, s.okumaDilleri);
  o.diller = s.okumaDilleri;
  o.algila = s.dilAlgila;
  if (!lines && s.okumaDilleri.size() >= 2) {
    std::vector<std::string> first = {s.okumaDilleri.front()};
    lines = recognise(*picture, first);
    o.diller = first;
    o.algila = false;
  }
  if (!lines) {
    teshis("ocr basarisiz: " + lines.error());
    Okuma failed;
    failed.hata = "vision: " + lines.error();
    return failed;
  }
  o.rev = engine_revision();
  o.metin = join_kept_lines(*lines);
  return o;
}

std::string join(const std::vector<std::string>& v, const char* sep) {
  std::string out;
  for (const auto& s : v) {
    if (!out.empty()) out += sep;
    out += s;
  }
  return out;
}

std::string tespitEt(const std::string& path) {
  std::string p = "{\"path\":\"" + jsonKacis(path) + "\"";
  auto picture = load(path);
  if (!picture) return p + ",\"hata\":\"goruntu acilamadi\"}";
  auto boxes = tools::detect_text_boxes(*picture);
  if (!boxes) {
    teshis("tespit basarisiz: " + boxes.error());
    return p + ",\"hata\":\"" + jsonKacis("vision: " + boxes.error()) + "\"}";
  }
  std::string list;
  for (size_t i = 0; i < boxes->size() && i < 32; ++i) {
    const auto& b = (*boxes)[i];
    if (i) list.push_back(',');
    list += tools::format("[%.4f,%.4f,%.4f,%.4f]", b[0], b[1], b[2], b[3]);
  }
  auto hash = tools::dhash(*picture);
  return p + ",\"kutular\":[" + list + "],\"dhash\":\"" + (hash ? *hash : "") +
         "\",\"netlik\":" + tools::format("%.4f", tools::netlik(*picture)) + "}";
}

}  // namespace

void release_engines() { engines_by_models().clear(); }

std::string serve_line(const std::string& request, const Settings& s) {
  if (request.rfind("tespit:", 0) == 0) return tespitEt(request.substr(7));
  Okuma o = kareyiOku(request, s);
  std::string p = "{\"path\":\"" + jsonKacis(request) + "\"";
  if (o.hata)
    return p + ",\"text\":\"\",\"hata\":\"" + jsonKacis(*o.hata) + "\",\"os\":\"" + s.osJ + "\"}";
  return p + ",\"text\":\"" + jsonKacis(o.metin) + "\",\"dil\":\"" +
         jsonKacis(join(o.diller, ",")) + "\",\"algila\":" + (o.algila ? "true" : "false") +
         ",\"rev\":" + std::to_string(o.rev) + ",\"os\":\"" + s.osJ + "\"}";
}

}  // namespace corvak::tools::ocr
