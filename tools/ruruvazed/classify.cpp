// The labelling rules over the window measures, and the output texts.
#include <algorithm>
#include <charconv>
#include <cmath>

#include "corvak_tool/conventions.h"
#include "sesortami.h"

namespace corvak::tools::ruruvazed {

const std::vector<std::string>& etiketler() {
  static const std::vector<std::string> labels = {"speech", "music", "wind_noise_microphone",
                                                  "crowd"};
  return labels;
}

double uygunPencere(const PencereKisiti& kisit, double x, double current) {
  if (const auto* list = std::get_if<Sureler>(&kisit)) {
    if (list->allowed.empty()) return current;
    double choice = list->allowed.front();
    for (double d : list->allowed) {
      if (std::abs(d - x) < std::abs(choice - x)) choice = d;
    }
    return choice;
  }
  if (const auto* range = std::get_if<Aralik>(&kisit)) {
    if (x < range->start) return range->start;
    if (x > range->end) return range->end;
    return x;
  }
  return current;
}

PencereKisiti pencere_kisiti() { return Aralik{0.5, 15.0}; }

namespace {
double ramp(double x, double a, double b) { return std::clamp((x - a) / (b - a), 0.0, 1.0); }
double falls(double x, double a, double b) { return 1.0 - ramp(x, a, b); }

// Windows under -50 dBFS are silence and get no label at all.
constexpr double kSilence = 0.003;
// The best score stays under 1: these are rules, not a trained model.
constexpr double kTop = 0.95;
}  // namespace

// Each score is a product of ramps, so one measure far from its kind is
// enough to keep the label away. Music and crowd are held to the strictest
// tests: a false one later drops real transcript lines.
std::vector<Etiket> classify(const Olcumler& m) {
  if (!(m.rms >= kSilence)) return {};
  // Wind on the microphone: rumble below 250 Hz, no pitch.
  double wind =
      ramp(m.low_share, 0.6, 0.85) * falls(m.centroid, 300, 600) * falls(m.voiced, 0.3, 0.6);
  // Tones held steady, pitched throughout, a spectrum that barely changes.
  double music = ramp(m.voiced, 0.75, 0.95) * ramp(m.pitch_strength, 0.9, 0.97) *
                 ramp(m.pitch_steady, 0.7, 0.88) * falls(m.flux, 0.15, 0.3) *
                 falls(m.level_spread, 10, 20);
  // One voice: syllables and pauses (a wide level spread), clearly pitched
  // in part of the frames, not in all of them.
  double speech = ramp(m.level_spread, 6, 12) * ramp(m.voiced, 0.2, 0.4) *
                  falls(m.voiced, 0.9, 0.98) * ramp(m.pitch_strength, 0.6, 0.8) *
                  falls(m.low_share, 0.5, 0.8) * (0.6 + 0.4 * ramp(m.modulation, 0.3, 0.6));
  // Many voices at once: never quiet, pitched but blurred, a voice-band
  // spectrum that keeps changing.
  double crowd = falls(m.level_spread, 5, 9) * ramp(m.voiced, 0.15, 0.3) *
                 ramp(m.pitch_strength, 0.6, 0.68) * falls(m.pitch_strength, 0.8, 0.88) *
                 ramp(m.centroid, 400, 700) * falls(m.centroid, 2500, 3500) *
                 falls(m.low_share, 0.4, 0.6) * ramp(m.flux, 0.2, 0.26);
  std::vector<Etiket> out;
  auto add = [&](const char* label, double score) {
    if (std::isfinite(score)) out.push_back({label, kTop * score});
  };
  add("speech", speech);
  add("music", music);
  add("wind_noise_microphone", wind);
  add("crowd", crowd);
  std::stable_sort(out.begin(), out.end(),
                   [](const Etiket& a, const Etiket& b) { return a.confidence > b.confidence; });
  return out;
}

std::string confidence_text(double c) {
  double r = std::round(c * 100) / 100;
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, r);
  std::string s(buf, res.ptr);
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

std::string pencere_text(const Pencere& p) {
  std::string items;
  for (const auto& e : p.labels) {
    if (!(e.confidence >= ESIK_YAZ)) continue;
    if (!items.empty()) items.push_back(',');
    items += "\"" + tools::jsonKacis(e.label) + "\":" + confidence_text(e.confidence);
  }
  return "[" + std::to_string(p.bas_ms) + "," + std::to_string(p.son_ms) + ",{" + items + "}]";
}

std::string labels_line() {
  std::string list;
  for (const auto& l : etiketler())
    list += (list.empty() ? "\"" : ",\"") + tools::jsonKacis(l) + "\"";
  return "{\"ok\":true,\"etiketler\":[" + list + "]}";
}

std::string windows_line(const std::vector<Pencere>& windows) {
  std::string list;
  for (const auto& w : windows) list += (list.empty() ? "" : ",") + pencere_text(w);
  return "{\"ok\":true,\"pencereler\":[" + list + "]}";
}

}  // namespace corvak::tools::ruruvazed
