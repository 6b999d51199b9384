#pragma once
// corvak-elisareti: thumbs-up gestures at regular times of a video. The
// hand-pose detector is an interface; no hand-pose model can be had on this
// platform, so the only backend finds no hand.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace corvak::tools::elisareti {

inline constexpr int64_t ESIK_ARALIK_MS = 150;
inline constexpr int EN_COK_ORNEK = 4000;
inline constexpr float ESIK_GUVEN = 0.3f;
inline constexpr double ESIK_BASPARMAK_UZAMA = 1.35;
inline constexpr double ESIK_PARMAK_KIVRIM = 1.05;

enum class Eklem { bilek, basparmak_uc, orta_kok, isaret_uc, orta_uc, yuzuk_uc, serce_uc };

struct Nokta {
  double x = 0, y = 0;  // normalised to the frame, y upwards
};
struct EklemNoktasi {
  Nokta konum;
  float guven = 0;
};

// One hand as a detector sees it: the joints it recognised.
class ElGozlemi {
 public:
  virtual ~ElGozlemi() = default;
  virtual std::optional<EklemNoktasi> eklem(Eklem e) const = 0;
};

// A hand-pose detector: at most one hand per frame.
class ElPozuAlgilayici {
 public:
  virtual ~ElPozuAlgilayici() = default;
  // nullptr: no hand found (or the detector failed, which counts the same).
  virtual std::unique_ptr<ElGozlemi> algila(const cv::Mat& frame) = 0;
};

// The backend of this platform: never finds a hand.
std::unique_ptr<ElPozuAlgilayici> platform_algilayici();

std::optional<Nokta> nokta(const ElGozlemi& g, Eklem e);
double uzaklik(Nokta a, Nokta b);
bool basparmakYukariMi(const ElGozlemi& g);
bool kareyiSinifla(ElPozuAlgilayici& algilayici, const cv::Mat& frame);

struct Plan {
  int ornekSayisi = 1;
  double gercekAralikMs = 0;
  std::vector<int64_t> zamanlar_ms;
};
Plan ornek_plani(double sureSaniye, int64_t istenenAralikMs);
double zamanAsimiSaniye(int ornekSayisi);
int64_t aralik_oku(int argc, char** argv);

}  // namespace corvak::tools::elisareti
