// corvak-elisareti <video_yolu> [aralik_ms]: one line with a thumbs-up flag
// per sampled moment of the video.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>

#include "corvak_tool/conventions.h"
#include "corvak_tool/video.h"
#include "elisareti.h"

// Prints one JSON line, such as {"ok":true,"ornekler":[[0,false],[150,false]]}, with a pair of
// milliseconds and flag for each planned moment. A moment without a frame still gets its pair, so
// the list has plan.ornekSayisi entries.
int main(int argc, char** argv) {
  using namespace corvak::tools::elisareti;
  using corvak::tools::basarisizYazdirVeCik;
  if (argc < 2) basarisizYazdirVeCik("kullanım: corvak-elisareti <video_yolu> [aralik_ms]");
  const std::string videoYolu = argv[1];
  const int64_t istenenAralikMs = aralik_oku(argc, argv);
  auto container = corvak::tools::read_container_facts(videoYolu);
  // Written as !(duration > 0) so that NaN is rejected along with zero and negative values;
  // isfinite rejects infinity.
  if (!container || !(container->duration > 0) || !std::isfinite(container->duration)) {
    basarisizYazdirVeCik("video süresi okunamadı ya da sıfır: " + videoYolu);
  }
  if (!container->has_video) basarisizYazdirVeCik("video akışı yok: " + videoYolu);
  const Plan plan = ornek_plani(container->duration, istenenAralikMs);

  std::vector<double> times;
  for (int64_t ms : plan.zamanlar_ms) times.push_back(ms / 1000.0);
  std::mutex kilit;
  std::vector<cv::Mat> kareler(plan.ornekSayisi);
  const double sinirSn = zamanAsimiSaniye(plan.ornekSayisi);
  bool finished = corvak::tools::grab_frames(
      videoYolu, {}, times,
      [&](corvak::tools::GrabAnswer&& a) {
        int index = 0;
        if (plan.ornekSayisi > 1) {
          // Turns the requested second back into its slot: with a spacing of 333.3 ms, 0.667 s
          // becomes 667, and 667 / 333.3 = 2.001 rounds to 2. A single sample skips this and uses
          // slot 0.
          index = static_cast<int>(
              std::llround(std::llround(a.requested * 1000) / plan.gercekAralikMs));
          index = std::clamp(index, 0, plan.ornekSayisi - 1);
        }
        std::lock_guard g(kilit);
        if (a.ok && !a.picture.empty()) kareler[index] = std::move(a.picture);
      },
      sinirSn);
  // A timeout is not fatal: the notice goes to stderr and the frames that did arrive are still
  // classified.
  if (!finished) {
    std::fprintf(stderr, "zaman asimi (%d sn): %s\n", static_cast<int>(sinirSn),
                 std::filesystem::path(videoYolu).filename().c_str());
  }
  std::vector<cv::Mat> sonKareler;
  {
    std::lock_guard g(kilit);
    sonKareler = kareler;
  }
  auto algilayici = platform_algilayici();
  std::string ornekler;
  for (int j = 0; j < plan.ornekSayisi; ++j) {
    bool flag = !sonKareler[j].empty() && kareyiSinifla(*algilayici, sonKareler[j]);
    if (j) ornekler.push_back(',');
    ornekler += "[" + std::to_string(plan.zamanlar_ms[j]) + "," + (flag ? "true" : "false") + "]";
  }
  std::printf("{\"ok\":true,\"ornekler\":[%s]}\n", ornekler.c_str());
  return 0;
}
