/*
 * Finds the text lines of an RGB picture with Tesseract's layout analysis alone, without reading
 * the text, and returns their boxes as fractions of the picture. Each thread keeps its own engine,
 * started by its first valid picture and reused after that. The thread limit belongs at process
 * start, since setting it replaces the running program.
 */
#include "corvak_tool/text_layout.h"

#include <tesseract/baseapi.h>

#include <unistd.h>

#include <cstdlib>
#include <memory>

#include <opencv2/imgproc.hpp>

namespace corvak::tools {

void limit_tesseract_threads(char** argv) {
  const char* limit = std::getenv("OMP_THREAD_LIMIT");
  if (limit && std::string(limit) == "1") return;
  // The OpenMP runtime reads this variable as it loads, so the program runs itself again; the
  // second run finds "1" and returns above.
  setenv("OMP_THREAD_LIMIT", "1", 1);
  execv("/proc/self/exe", argv);
}

// Input is in pixels from the top left, output from the bottom left: in a 200x100 picture, 20, 10,
// 120, 30 becomes 0.1, 0.7, 0.5, 0.2.
TextBox normalised_box(int left, int top, int right, int bottom, int w, int h) {
  double W = std::max(w, 1), H = std::max(h, 1);
  return {left / W, (H - bottom) / H, (right - left) / W, (bottom - top) / H};
}

namespace {
struct LayoutEngine {
  std::unique_ptr<tesseract::TessBaseAPI> api;
  bool ready = false;
};

LayoutEngine& layout_engine() {
  // One engine per thread: TessBaseAPI is not shareable across threads.
  thread_local LayoutEngine engine = [] {
    LayoutEngine e;
    e.api = std::make_unique<tesseract::TessBaseAPI>();
    e.ready = e.api->Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY) == 0;
    if (e.ready) e.api->SetPageSegMode(tesseract::PSM_AUTO);
    return e;
  }();
  return engine;
}
}  // namespace

std::expected<std::vector<TextBox>, std::string> detect_text_boxes(const cv::Mat& rgb) {
  if (rgb.empty() || rgb.type() != CV_8UC3) return std::unexpected("no picture");
  LayoutEngine& engine = layout_engine();
  if (!engine.ready) return std::unexpected("tesseract could not start (eng traineddata missing?)");
  cv::Mat gray;
  cv::cvtColor(rgb, gray, cv::COLOR_RGB2GRAY);
  engine.api->SetImage(gray.data, gray.cols, gray.rows, 1, static_cast<int>(gray.step[0]));
  // Frames carry no resolution; saying one keeps Tesseract from guessing aloud.
  engine.api->SetSourceResolution(300);
  std::vector<TextBox> boxes;
  std::unique_ptr<tesseract::PageIterator> it(engine.api->AnalyseLayout());
  if (it) {
    do {
      // In a do-while, continue still runs Next, so a noise block cannot stall the loop.
      if (it->BlockType() == tesseract::PT_NOISE) continue;
      int l, t, r, b;
      if (it->BoundingBox(tesseract::RIL_TEXTLINE, &l, &t, &r, &b) && r > l && b > t) {
        boxes.push_back(normalised_box(l, t, r, b, gray.cols, gray.rows));
      }
    } while (it->Next(tesseract::RIL_TEXTLINE));
  }
  engine.api->Clear();
  return boxes;
}

}  // namespace corvak::tools
