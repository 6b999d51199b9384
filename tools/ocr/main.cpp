// corvak-ocr: one picture path (or "tespit:" and a path) per input line, one
// JSON reply line per request, until standard input ends.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "corvak_tool/conventions.h"
#include "corvak_tool/json_lines.h"
#include "corvak_tool/text_layout.h"
#include "ocr.h"

int main(int argc, char** argv) {
  corvak::tools::limit_tesseract_threads(argv);
  using namespace corvak::tools::ocr;
  const auto desteklenen = supported_tags(tessdata_dir());
  std::vector<std::string> argumanlar(argv, argv + argc);
  for (const auto& a : argumanlar) {
    if (a == "--destekli-diller") {
      std::string line;
      for (const auto& t : desteklenen) line += (line.empty() ? "" : ",") + t;
      std::printf("%s\n", line.c_str());
      return 0;
    }
  }
  Settings s;
  s.okumaDilleri = dilleriCozumle(argumanlar, desteklenen);
  s.dilAlgila = dil_algila(s.okumaDilleri);
  s.osJ = corvak::tools::jsonKacis(isletim_surumu());
  corvak::tools::LineWriter out;
  corvak::tools::for_each_line(std::cin, [&](const std::string& line) {
    const size_t a = line.find_first_not_of(" \t\r");
    if (a == std::string::npos) return true;
    const size_t b = line.find_last_not_of(" \t\r");
    const std::string request = line.substr(a, b - a + 1);
    std::string reply;
    try {
      reply = serve_line(request, s);
    } catch (const std::exception& e) {
      // A request never ends the tool: answer it as a picture that failed.
      reply = "{\"path\":\"" + corvak::tools::jsonKacis(request) + "\",\"text\":\"\",\"hata\":\"" +
              corvak::tools::jsonKacis(std::string("vision: ") + e.what()) + "\",\"os\":\"" +
              s.osJ + "\"}";
    }
    (void)out.write_raw(reply);
    return true;
  });
  release_engines();
  return 0;
}
