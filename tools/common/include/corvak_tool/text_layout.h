#pragma once
// Text regions of a picture through Tesseract's layout analysis (no
// recognition): the stand-in for the platform's text-rectangle detector,
// shared by corvak-atlas --yogun and corvak-ocr "tespit:".
#include <array>
#include <expected>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace corvak::tools {

// [x, y, width, height] normalised to the picture, origin bottom-left.
using TextBox = std::array<double, 4>;

// Makes Tesseract single-threaded: the application runs several helpers at
// once. OpenMP reads its limit when the library loads, before main, so the
// program starts itself again with OMP_THREAD_LIMIT=1 when it is not set.
// Call first thing in main; returns only when the limit is in force (or the
// restart failed, in which case the program goes on as it is).
void limit_tesseract_threads(char** argv);

// Text lines in reading order; the error text when the engine cannot run.
std::expected<std::vector<TextBox>, std::string> detect_text_boxes(const cv::Mat& rgb);

// A box in pixels (left, top, right, bottom of a picture of w x h) as a
// normalised bottom-left box.
TextBox normalised_box(int left, int top, int right, int bottom, int w, int h);

}  // namespace corvak::tools
