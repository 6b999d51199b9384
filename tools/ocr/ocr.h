#pragma once
// corvak-ocr: text recognition and text boxes of still pictures, on
// Tesseract in place of the platform's recogniser.
#include <optional>
#include <string>
#include <vector>

namespace corvak::ocr {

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

std::optional<std::string> visionEtiketi(const std::string& code, const std::vector<std::string>& desteklenen);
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

std::string isletim_surumu();
// One reply line (without the line feed) for one trimmed request line.
std::string serve_line(const std::string& request, const Settings& settings);
// Ends the engines before Tesseract's own caches go at process exit.
void release_engines();

}  // namespace corvak::ocr
