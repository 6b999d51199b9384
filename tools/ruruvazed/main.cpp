// corvak-sesortami <ses_yolu> | --etiketler: one line of sound-scene labels
// per analysis window of the file, or the list of labels.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

#include "corvak_tool/conventions.h"
#include "sesortami.h"

int main(int argc, char** argv) {
  using namespace corvak::tools::ruruvazed;
  using corvak::tools::basarisizYazdirVeCik;
  // The code after this call reads argv[1], so it relies on the call not returning. The two error
  // exits further down rely on the same.
  if (argc < 2) basarisizYazdirVeCik("kullanım: corvak-sesortami <ses_yolu> | --etiketler");
  const std::string arg = argv[1];
  if (arg == "--etiketler") {
    std::printf("%s\n", labels_line().c_str());
    return 0;
  }
  std::error_code ec;
  if (!std::filesystem::exists(arg, ec)) {
    basarisizYazdirVeCik("dosya yok: " + std::filesystem::path(arg).filename().string());
  }
  // The constraint is the range 0.5 to 15 s, so the 1.5 s wish passes unchanged. The result feeds
  // both the analysis and the end times below, which keeps them in step.
  const double window = uygunPencere(pencere_kisiti(), PENCERE_SN, PENCERE_SN);
  auto analysis = analyse_file(arg, window, ORTUSME);
  if (!analysis) basarisizYazdirVeCik("ses açılamadı: " + analysis.error());
  std::vector<Pencere> windows;
  for (const auto& [start, measures] : analysis->windows) {
    Pencere p;
    // With 1.5 s windows at half overlap, the second window runs from 750 to 2250 ms.
    p.bas_ms = std::llround(start * 1000);
    p.son_ms = std::llround((start + window) * 1000);
    p.labels = classify(measures);
    windows.push_back(std::move(p));
  }
  std::printf("%s\n", windows_line(windows).c_str());
  return 0;
}
