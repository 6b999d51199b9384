#pragma once
// corvak-sesortami: sound-scene labels per window of a clip's audio. No
// sound classifier model is available here, so the labels come from a
// signal-processing classifier of our own over a few measures per window.
#include <cstdint>
#include <expected>
#include <string>
#include <variant>
#include <vector>

namespace corvak::tools::ruruvazed {

inline constexpr double PENCERE_SN = 1.5;
inline constexpr double ORTUSME = 0.5;
inline constexpr double ESIK_YAZ = 0.1;

// The labels this classifier gives, spelled as the application reads them.
const std::vector<std::string>& etiketler();

// Window lengths a classifier accepts: a list, or a range.
struct Sureler {
  std::vector<double> allowed;
};
struct Aralik {
  double start = 0, end = 0;
};
using PencereKisiti = std::variant<Sureler, Aralik, std::monostate>;
// The window length nearest to x that the constraint allows; `current` when
// the constraint gives no choice.
double uygunPencere(const PencereKisiti& kisit, double x, double current);
PencereKisiti pencere_kisiti();  // this classifier's

// Measures of one analysis window.
struct Olcumler {
  double rms = 0;             // whole-window level, linear full scale
  double flatness = 0;        // spectral flatness, 0 (tonal) .. 1 (white)
  double centroid = 0;        // Hz
  double rolloff = 0;         // Hz below which 85 % of the energy lies
  double low_share = 0;       // share of energy below 250 Hz
  double modulation = 0;      // share of the envelope's change at 2-8 Hz (syllables)
  double level_spread = 0;    // deviation of the frame level in dB
  double voiced = 0;          // share of frames with a clear pitch
  double pitch_strength = 0;  // mean periodicity of the pitched frames
  double pitch_steady = 0;    // share of pitched neighbours within 1/6 semitone
  double flux = 0;            // mean spectral change between frames
};

struct Etiket {
  std::string label;
  double confidence = 0;
};
struct Pencere {
  int64_t bas_ms = 0;
  int64_t son_ms = 0;
  std::vector<Etiket> labels;
};

std::vector<Etiket> classify(const Olcumler& m);

// Measures of every window of `window_s` seconds at hops of window_s * (1 - overlap).
struct Analiz {
  std::vector<std::pair<double, Olcumler>> windows;  // start seconds, measures
};
std::expected<Analiz, std::string> analyse_file(const std::string& path, double window_s,
                                                double overlap);
// The same over samples in memory (mono, -1..1).
Analiz analyse_samples(const std::vector<float>& samples, double rate, double window_s,
                       double overlap);

// Output texts.
std::string confidence_text(double c);  // rounded to 2 decimals, always with a point
std::string pencere_text(const Pencere& p);
std::string labels_line();
std::string windows_line(const std::vector<Pencere>& windows);

}  // namespace corvak::tools::ruruvazed
