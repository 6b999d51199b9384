#pragma once
// corvak-ocr: text recognition and text boxes of still pictures, on
// Tesseract in place of the platform's recogniser.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace corvak::tools::ocr {

// The recognition tags of the language registry and the Tesseract model
// that reads each; one table for the whole tool.
struct TagModel {
  const char* tag;
  const char* traineddata;
};
const std::vector<TagModel>& tag_table();
std::optional<std::string> traineddata_for(const std::string& tag);

// Tags whose model is installed in `tessdata`, in table order.
std::vector<std::string> supported_tags(const std::string& tessdata);
// Where Tesseract's models lie: TESSDATA_PREFIX, else Debian's folder.
std::string tessdata_dir();

std::optional<std::string> visionEtiketi(const std::string& code,
                                         const std::vector<std::string>& desteklenen);
std::vector<std::string> dilleriCozumle(const std::vector<std::string>& argumanlar,
                                        const std::vector<std::string>& desteklenen);
bool dil_algila(const std::vector<std::string>& diller);

struct Okuma {
  std::string metin;
  std::optional<std::string> hata;
  std::vector<std::string> diller;
  bool algila = false;
  int rev = 0;
};

struct Settings {
  std::vector<std::string> okumaDilleri;
  bool dilAlgila = false;
  std::string osJ;
};

// The text of kept lines: confidence at least 0.4, more than one character
// after trimming, at least 0.005 of the picture high.
struct TextLine {
  std::string text;
  double confidence = 0;  // 0..1
  double height = 0;      // fraction of the picture height
};
std::string join_kept_lines(const std::vector<TextLine>& lines);

// Frames are read with their shorter side at most this many pixels: large
// words stay well above what the engine reads best, and a 1080p frame costs
// a third.
inline constexpr int kReadingHeight = 480;
// The engine's word confidence (0..1) a word needs to be kept. Its scale is
// not the line scale of join_kept_lines: over busy pictures the sparse mode
// reports shapes as words of 0.4 to 0.75, and clear words read above 0.85.
inline constexpr double kWordConfidence = 0.8;
// A word of at most this many letters and figures needs more: over moving
// pictures the engine reads bits of texture as two or three letters ("wae",
// "vO") at 0.8 to 0.89, while short words a person reads ("ON", "34") stand
// above 0.9.
inline constexpr std::size_t kShortWordSigns = 3;
inline constexpr double kShortWordConfidence = 0.9;
// A word of only letters and figures, longer than kShortWordSigns, read less
// surely than kWordConfidence but at least this, counts where it holds a sure
// word whole in the same place: that word is a piece of it.
inline constexpr double kWholeWordConfidence = 0.6;

// One word as the engine read it; `line` counts the lines of one reading.
struct ReadWord {
  std::string text;
  double confidence = 0;  // 0..1
  double height = 0;      // fraction of the picture height
  int line = 0;
  cv::Rect box;  // where it stands in the reading plane (all planes share one size)
};
// The planes a frame is read in, the shorter side scaled to at most
// kReadingHeight: grey;
// or, for a picture in colour, grey and the least and the largest of the
// three channels, where white or black letters stand out of any coloured
// ground;
// or, for a picture almost without colour (its channels' spread averaging
// below 4) of which at least kLeastColouredShare is spread by at least
// kColouredSpread, that spread and then grey: a yellow word over black and
// white detail stands alone in the spread;
// then bright_strokes of each of those (the channels smoothed), in the same
// order: the first half of the list plain, the second half their strokes.
std::vector<cv::Mat> reading_planes(const cv::Mat& rgb);
inline constexpr int kColouredSpread = 96;
inline constexpr double kLeastColouredShare = 0.0005;
// The strokes planes are read only while the plain ones of the frame took
// less than this; the application gives a reading 20 s.
inline constexpr std::chrono::milliseconds kStrokesBudget{8000};
// No plane's words are read past this much of a frame's reading: the planes
// read by then answer, rather than a reader killed at the application's 20 s.
inline constexpr std::chrono::milliseconds kReadingBudget{15000};
// The strokes planes are thresholded by Sauvola's local measure (the
// engine's "thresholding_method" 2), the plain ones by the engine's global
// Otsu: over the plain planes a local threshold makes shapes of every
// texture and reads fewer words.
inline constexpr const char* kStrokesThresholding = "2";
// What stands brighter than the ground around it, dark on white: the plane
// less its opening by reconstruction, stretched to the full range. Broad flat
// areas (bars, bands, sky) are rebuilt whole and vanish however thin a strip
// of them is, so a coloured word over colour bars, which no global threshold
// parts from the bars, is left alone on white.
cv::Mat bright_strokes(const cv::Mat& plane);
// The lines of the words kept over all readings of one frame: words of at
// least kWordConfidence (kShortWordConfidence when short), each word once, a
// word another reading saw longer dropped, as is one standing where another
// reading saw a longer or surer word, and a mark beside a single sign; lines
// in the order of the readings. A word whose box comes within kFrameEdge
// pixels of a side of the plane (of size `plane`) is cut by the frame and
// dropped.
std::vector<TextLine> merge_readings(const std::vector<std::vector<ReadWord>>& readings,
                                     cv::Size plane);
inline constexpr int kFrameEdge = 3;

std::string isletim_surumu();
// One reply line (without the line feed) for one trimmed request line.
std::string serve_line(const std::string& request, const Settings& settings);
// Ends the engines before Tesseract's own caches go at process exit.
void release_engines();

}  // namespace corvak::tools::ocr
