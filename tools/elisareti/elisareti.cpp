/*
 * Decides from hand keypoints whether a frame shows a raised thumb, and plans the moments at which
 * a video is sampled. A detector turns the frame into an observation, whose points count only from
 * a confidence threshold upwards; no hand or a missing point gives false.
 */
#include "elisareti.h"

#include <algorithm>
#include <cmath>

#include "corvak_tool/conventions.h"

namespace corvak::tools::elisareti {

namespace {
class HicEl final : public ElPozuAlgilayici {
 public:
  std::unique_ptr<ElGozlemi> algila(const cv::Mat&) override { return nullptr; }
};
}  // namespace

std::unique_ptr<ElPozuAlgilayici> platform_algilayici() { return std::make_unique<HicEl>(); }

std::optional<Nokta> nokta(const ElGozlemi& g, Eklem e) {
  auto p = g.eklem(e);
  // Written this way round, the test also drops a NaN confidence.
  if (!p || !(p->guven >= ESIK_GUVEN)) return std::nullopt;
  return p->konum;
}

double uzaklik(Nokta a, Nokta b) { return std::hypot(a.x - b.x, a.y - b.y); }

bool basparmakYukariMi(const ElGozlemi& g) {
  auto bilek = nokta(g, Eklem::bilek), basparmak = nokta(g, Eklem::basparmak_uc),
       kok = nokta(g, Eklem::orta_kok);
  auto isaret = nokta(g, Eklem::isaret_uc), orta = nokta(g, Eklem::orta_uc),
       yuzuk = nokta(g, Eklem::yuzuk_uc), serce = nokta(g, Eklem::serce_uc);
  if (!bilek || !basparmak || !kok || !isaret || !orta || !yuzuk || !serce) return false;
  // Distances are divided by the length from bilek to orta_kok, so the thresholds do not depend on
  // the hand's size in the frame; a length near 0 is refused before the division.
  double s = uzaklik(*bilek, *kok);
  if (!(s > 0.001)) return false;
  if (uzaklik(*bilek, *basparmak) / s < ESIK_BASPARMAK_UZAMA) return false;
  for (const Nokta& uc : {*isaret, *orta, *yuzuk, *serce}) {
    if (uzaklik(*bilek, uc) / s > ESIK_PARMAK_KIVRIM) return false;
  }
  return bilek->y < basparmak->y;
}

bool kareyiSinifla(ElPozuAlgilayici& algilayici, const cv::Mat& frame) {
  auto el = algilayici.algila(frame);
  return el && basparmakYukariMi(*el);
}

Plan ornek_plani(double sureSaniye, int64_t istenenAralikMs) {
  Plan p;
  // Both ends are sampled, hence the + 1: 10.5 s at 1000 ms asks for 12 samples, and if
  // EN_COK_ORNEK allows them they stand 10500 / 11, about 954.5 ms, apart.
  double ham = std::ceil(sureSaniye * 1000 / static_cast<double>(istenenAralikMs)) + 1;
  double n = std::min(ham, double(EN_COK_ORNEK));
  p.ornekSayisi = n >= 2 ? static_cast<int>(n) : 1;
  p.gercekAralikMs = p.ornekSayisi >= 2 ? sureSaniye * 1000 / (p.ornekSayisi - 1) : 0;
  for (int i = 0; i < p.ornekSayisi; ++i)
    p.zamanlar_ms.push_back(std::llround(p.gercekAralikMs * i));
  return p;
}

double zamanAsimiSaniye(int ornekSayisi) { return std::max(ornekSayisi * 0.15, 30.0); }

int64_t aralik_oku(int argc, char** argv) {
  if (argc < 3) return ESIK_ARALIK_MS;
  auto v = tools::parse_int64(argv[2]);
  // A step of 0 cannot divide the video; it means the default like a bad one.
  if (!v || *v == 0) return ESIK_ARALIK_MS;
  return *v;
}

}  // namespace corvak::tools::elisareti
