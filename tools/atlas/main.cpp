// corvak-atlas: the frame-analysis helper. The mode is chosen from the
// command line; without a mode word it reads sheet jobs from standard input.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "atlas.h"
#include "corvak_tool/conventions.h"
#include "corvak_tool/json_lines.h"
#include "corvak_tool/text_layout.h"

namespace {

using namespace corvak;

// Answers one job per input line until the input ends. A line that is no job is reported on stderr
// and gets no answer; a job that fails does get one, with ok false. An exception from a job leaves
// the loop and ends the program through main.
int job_loop() {
  std::string line;
  while (std::getline(std::cin, line)) {
    // Accepts lines that end in CR LF, since getline removes only the LF.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    auto job = tools::atlas::is_oku(line);
    if (!job) {
      std::fprintf(stderr, "gecersiz is: %s\n", line.c_str());
      std::fflush(stderr);
      continue;
    }
    tools::atlas::yaz(tools::atlas::calistir(*job));
  }
  return 0;
}

// Takes exactly the sheet path and four integers: cell width, cell height, columns and cell count.
// Exit code 2 means unusable arguments, 1 a failed analysis or output.
int yuz(const std::vector<std::string>& a) {
  if (a.size() != 6) return 2;
  long long v[4];
  for (int k = 0; k < 4; ++k) {
    auto n = tools::parse_int64(a[2 + k]);
    if (!n) return 2;
    v[k] = *n;
  }
  auto result = tools::atlas::yuzSay(a[1], v[0], v[1], v[2], v[3]);
  if (!result) {
    std::fprintf(stderr, "yuz analizi basarisiz: %s\n", result.error().c_str());
    return 1;
  }
  std::string line = tools::atlas::yuz_json(*result) + "\n";
  // Both the write and the flush are checked, as buffered output may fail only when it is flushed,
  // on a full disk for instance.
  return std::fwrite(line.data(), 1, line.size(), stdout) == line.size() && std::fflush(stdout) == 0
             ? 0
             : 1;
}

// Chooses the mode by the first word. Except for --yuz, which checks its own count, a mode word
// with too few arguments matches no branch and the program goes on to read jobs from standard
// input.
int run(const std::vector<std::string>& a) {
  const size_t n = a.size();
  if (n >= 1 && a[0] == "--yuz") return yuz(a);
  if (n >= 2 && a[0] == "--sinama")
    return tools::atlas::goruntuYaz(tools::atlas::test_resmi(), a[1], 0.82) ? 0 : 1;
  if (n >= 4 && a[0] == "--kareler") {
    auto width = tools::parse_int64(a[3]);
    // Widths above 65536 are refused before the narrowing to int below.
    if (!width || *width <= 0 || *width > 1 << 16) return 2;
    auto times = n >= 5 ? tools::atlas::zaman_listesi(a[4]) : std::vector<double>{};
    if (times.empty()) return 2;
    std::optional<double> tolerance;
    if (n >= 6) {
      auto t = tools::parse_number(a[5]);
      // A missing, unreadable or negative tolerance leaves the value unset, which kareler_modu
      // takes as exact; --yogun refuses such a value instead.
      if (t && *t >= 0) tolerance = *t;
    }
    return tools::atlas::kareler_modu(a[1], a[2], static_cast<int>(*width), times, tolerance);
  }
  if (n >= 5 && a[0] == "--yogun") {
    auto tolerance = tools::parse_number(a[4]);
    if (!tolerance || *tolerance < 0) return 2;
    auto times = tools::atlas::zaman_listesi(a[3]);
    if (times.empty()) return 2;
    bool model = false, yazi = false;
    // The two words may come in either order, and unknown ones are ignored.
    for (size_t k = 5; k < n; ++k) {
      model = model || a[k] == "model";
      yazi = yazi || a[k] == "yazi";
    }
    return tools::atlas::yogun_modu(a[1], a[2], times, *tolerance, model, yazi);
  }
  if (n >= 3 && a[0] == "--tek") {
    tools::atlas::Is job;
    job.src = a[1];
    job.out = a[2];
    // An empty argument counts as absent, so a cover path can be given without an alternative
    // video by passing "" in its place.
    auto optional_arg = [&](size_t k) -> std::optional<std::string> {
      if (k < n && !a[k].empty()) return a[k];
      return std::nullopt;
    };
    job.alt = optional_arg(3);
    job.kapak = optional_arg(4);
    job.model = optional_arg(5);
    tools::atlas::yaz(tools::atlas::calistir(job));
    // The exit code is 0 even if the job failed; the outcome is in the printed answer.
    return 0;
  }
  return job_loop();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // Only the dense scan with text boxes runs Tesseract; the other modes spare
  // themselves the restart that makes it single-threaded.
  if (!args.empty() && args[0] == "--yogun" &&
      std::find(args.begin(), args.end(), "yazi") != args.end()) {
    corvak::tools::limit_tesseract_threads(argv);
  }
  const char* pre = std::getenv("CORVAK_GORSEL_ONISLEM");
  // Has to be set before run, since modelKareCiz reads it for each model square.
  corvak::tools::atlas::set_sikistir(pre && std::string(pre) == "sikistir");
  // Exceptions from any mode end here as a diagnostic and exit code 1.
  try {
    return run(args);
  } catch (const std::exception& e) {
    corvak::tools::diag("corvak-atlas", e.what());
    return 1;
  }
}
